#include "tools/size_sweep/peak_memory.h"

#include <sys/resource.h>

namespace size_sweep {

std::int64_t PeakMemoryKib() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace size_sweep
