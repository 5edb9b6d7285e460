#include <windows.h>

#include "address_squeeze.h"

namespace ostrel_test {

const char* AddressSqueeze::Unavailable() { return ""; }

// The address space is filled by asking the system for reservations,
// largest first, rather than by reserving what VirtualQuery calls free:
// Wine hands out ranges beyond those (its own reserved areas) once the
// rest is full. One contiguous block of `mib` is held while the rest is
// filled, then released, so that what is left is one block of that size
// (and holes under the allocation granularity, which nothing can reserve).
AddressSqueeze::AddressSqueeze(double mib) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const SIZE_T granularity = system.dwAllocationGranularity;
  const SIZE_T keep = static_cast<SIZE_T>(mib * 1024 * 1024) / granularity * granularity;
  reserved_.reserve(32768);
  void* hold = keep > 0 ? VirtualAlloc(nullptr, keep, MEM_RESERVE, PAGE_NOACCESS) : nullptr;
  if (keep > 0 && hold == nullptr) return;
  std::uint64_t total = 0;
  for (SIZE_T size = SIZE_T{1} << 30; size >= granularity; size /= 2) {
    while (reserved_.size() < reserved_.capacity()) {
      void* got = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
      if (got == nullptr) break;
      reserved_.push_back({reinterpret_cast<std::uintptr_t>(got), size});
      total += size;
    }
  }
  if (hold != nullptr) VirtualFree(hold, 0, MEM_RELEASE);
  free_before_ = total + keep;
  left_ = keep;
  active_ = !reserved_.empty();
}

AddressSqueeze::~AddressSqueeze() {
  for (const Reservation& range : reserved_) VirtualFree(reinterpret_cast<void*>(range.start), 0, MEM_RELEASE);
}

}  // namespace ostrel_test
