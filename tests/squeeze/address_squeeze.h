// Memory pressure around a few calls: while an AddressSqueeze lives, the
// process can take only about `mib` MiB more address space, as a 32-bit
// player can once 4K streams and its own decoders have taken the rest.
// POSIX lowers the soft RLIMIT_AS to the process's size plus `mib`; Windows
// reserves the free address space, largest blocks first, until only `mib`
// MiB of it is left. Code running under one must not allocate for itself:
// prepare every buffer first and check results after it is gone.
// The suites, the one-process harness (squeeze_main.cpp) and the census's
// children all squeeze through this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel_test {

class AddressSqueeze {
 public:
  explicit AddressSqueeze(double mib);
  ~AddressSqueeze();
  AddressSqueeze(const AddressSqueeze&) = delete;
  AddressSqueeze& operator=(const AddressSqueeze&) = delete;

  bool active() const { return active_; }
  // The address space the squeeze left free, and what was free before it.
  std::uint64_t left_bytes() const { return left_; }
  std::uint64_t free_before_bytes() const { return free_before_; }

  // Empty when a squeeze works in this process; otherwise why not (under
  // AddressSanitizer the shadow memory needs far more address space than
  // any limit near the process's size leaves; valgrind maps its own).
  static const char* Unavailable();

 private:
  bool active_ = false;
  std::uint64_t left_ = 0, free_before_ = 0;
  struct Reservation {
    std::uintptr_t start = 0;
    std::size_t size = 0;
  };
  std::uint64_t saved_limit_ = 0;       // POSIX: the soft limit to restore
  std::vector<Reservation> reserved_;   // Windows: what was reserved
};

}  // namespace ostrel_test
