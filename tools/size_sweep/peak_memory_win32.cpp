#include "tools/size_sweep/peak_memory.h"

#include <windows.h>

#include <psapi.h>

namespace size_sweep {

std::int64_t PeakMemoryKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
  return static_cast<std::int64_t>(counters.PeakPagefileUsage / 1024);
}

}  // namespace size_sweep
