// The harness's CPU clock. Wine answers GetProcessTimes from the kernel's
// tick counts, which advance in 10 ms steps: useless for turns of half a
// millisecond. A Wine process is a Linux process, though, and the kernel
// keeps a nanosecond CPU clock for it that the i386 system call
// clock_gettime reaches directly. Outside Wine the harness falls back to
// GetProcessTimes.
#include <windows.h>

#include <cstdint>

#include "contender.h"

namespace ostrel_bench {
namespace {

constexpr long kLinuxClockGettime = 265;   // i386 system call number
constexpr long kLinuxProcessCpuClock = 2;  // CLOCK_PROCESS_CPUTIME_ID

struct LinuxTimespec32 {
  std::int32_t seconds;
  std::int32_t nanoseconds;
};

long LinuxClockGettime(long clock, LinuxTimespec32* now) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(kLinuxClockGettime), "b"(clock), "c"(now) : "memory");
  return result;
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool UseLinuxClock() {
  static const bool usable = [] {
    LinuxTimespec32 now{};
    return UnderWine() && LinuxClockGettime(kLinuxProcessCpuClock, &now) == 0;
  }();
  return usable;
}

double WindowsProcessSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return double(ticks(kernel) + ticks(user)) * 1e-7;
}

}  // namespace

double CpuSeconds() {
  if (!UseLinuxClock()) return WindowsProcessSeconds();
  LinuxTimespec32 now{};
  LinuxClockGettime(kLinuxProcessCpuClock, &now);
  return double(now.seconds) + double(now.nanoseconds) * 1e-9;
}

const char* CpuClockName() {
  return UseLinuxClock() ? "the Linux process CPU clock (under Wine)" : "GetProcessTimes";
}

}  // namespace ostrel_bench
