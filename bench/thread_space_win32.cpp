#include <windows.h>

#include "thread_space.h"
#include "tests/support/thread_count_win32.h"

namespace ostrel_bench {

// Every region that is not free, reserved or committed, walked with
// VirtualQuery: a thread's stack is reserved whole at its creation, which
// working-set or commit figures would not show.
std::int64_t AddressSpaceInUse() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto* address = static_cast<const char*>(system.lpMinimumApplicationAddress);
  const auto* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
  std::int64_t taken = 0;
  MEMORY_BASIC_INFORMATION region;
  while (address < end && VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State != MEM_FREE) taken += std::int64_t(region.RegionSize);
    address = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return taken;
}

int ProcessThreads() {
  return ostrel_win32::ProcessThreadCount();
}

// A thread made with a stack size of 0, as FFmpeg's w32threads makes its
// workers, reserves what the executable's header says.
std::int64_t DefaultStackReserve() {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return std::int64_t(nt->OptionalHeader.SizeOfStackReserve);
}

}  // namespace ostrel_bench
