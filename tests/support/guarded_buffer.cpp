#include "guarded_buffer.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ostrel_test {

#if defined(_WIN32)

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  const std::size_t usable = (size + page - 1) / page * page;
  mapping_size_ = usable + page;
  mapping_ = VirtualAlloc(nullptr, mapping_size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
  auto* base = static_cast<std::uint8_t*>(mapping_);
  DWORD old_protection = 0;
  if (!VirtualProtect(base + usable, page, PAGE_NOACCESS, &old_protection)) {
    VirtualFree(mapping_, 0, MEM_RELEASE);
    throw std::runtime_error("VirtualProtect failed");
  }
  data_ = base + usable - size;
}

GuardedBuffer::~GuardedBuffer() { VirtualFree(mapping_, 0, MEM_RELEASE); }

#else

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t usable = (size + page - 1) / page * page;
  mapping_size_ = usable + page;
  mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::runtime_error("mmap failed");
  auto* base = static_cast<std::uint8_t*>(mapping_);
  if (mprotect(base + usable, page, PROT_NONE) != 0) {
    munmap(mapping_, mapping_size_);
    throw std::runtime_error("mprotect failed");
  }
  data_ = base + usable - size;
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapping_size_); }

#endif

}  // namespace ostrel_test
