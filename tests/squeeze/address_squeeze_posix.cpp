#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <fstream>

#include "address_squeeze.h"

namespace ostrel_test {

#if defined(__SANITIZE_ADDRESS__)
const char* AddressSqueeze::Unavailable() {
  return "AddressSanitizer's shadow memory needs more address space than RLIMIT_AS would leave";
}
#else
const char* AddressSqueeze::Unavailable() {
  return RUNNING_ON_VALGRIND != 0 ? "valgrind keeps its own large mappings in the process's address space" : "";
}
#endif

AddressSqueeze::AddressSqueeze(double mib) {
  // Large blocks come from new mappings, as in a fresh process, rather than
  // from free heap the tests' earlier pictures left (glibc raises its mmap
  // threshold after large blocks are freed), and the heap's free top goes
  // back: otherwise the heap serves what a full address space would refuse.
  static const bool fixed_threshold = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
  (void)fixed_threshold;
  malloc_trim(0);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  std::uint64_t pages = 0;
  {
    std::ifstream statm("/proc/self/statm");
    if (!(statm >> pages)) return;
  }
  const std::uint64_t size = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t wanted = size + static_cast<std::uint64_t>(mib * 1024 * 1024);
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) return;
  saved_limit_ = limit.rlim_cur;
  free_before_ = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur - size;
  left_ = wanted - size;
  limit.rlim_cur = static_cast<rlim_t>(wanted);
  active_ = setrlimit(RLIMIT_AS, &limit) == 0;
}

AddressSqueeze::~AddressSqueeze() {
  if (!active_) return;
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(saved_limit_);
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace ostrel_test
