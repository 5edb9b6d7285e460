#include <ctime>

#include "contender.h"

namespace ostrel_bench {

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

const char* CpuClockName() { return "CLOCK_PROCESS_CPUTIME_ID"; }

}  // namespace ostrel_bench
