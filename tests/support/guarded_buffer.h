// Memory laid out as a host's buffer at its worst: exactly the size asked
// for, followed by an inaccessible page, so one byte read or written past
// the end faults. Self-contained, so that the tests and the fuzz targets
// (a separate clang build) compile the same file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel_test {

class GuardedBuffer {
 public:
  // Throws std::runtime_error when the memory cannot be mapped. A size of 0
  // gives a pointer to the inaccessible page itself.
  explicit GuardedBuffer(std::size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ostrel_test
