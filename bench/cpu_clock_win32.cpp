// The harness's CPU clock: the Linux process CPU clock under Wine
// (tests/support/wine_cpu_clock.h), GetProcessTimes elsewhere.
#include <windows.h>

#include "contender.h"
#include "tests/support/wine_cpu_clock.h"

namespace ostrel_bench {
namespace {

bool UseLinuxClock() {
  static const bool usable = ostrel_wine::LinuxCpuClockUsable(ostrel_wine::kProcessCpuClock);
  return usable;
}

}  // namespace

double CpuSeconds() {
  if (UseLinuxClock()) return ostrel_wine::LinuxCpuSeconds(ostrel_wine::kProcessCpuClock);
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return ostrel_wine::FileTimeSeconds(kernel, user);
}

const char* CpuClockName() {
  return UseLinuxClock() ? "the Linux process CPU clock (under Wine)" : "GetProcessTimes";
}

}  // namespace ostrel_bench
