// Wine answers GetProcessTimes and GetThreadTimes from tick counts that
// advance in 10 ms steps: useless for calls of half a millisecond. A Wine
// process is a Linux process, though, and the kernel keeps nanosecond CPU
// clocks of it and of each of its threads that the i386 system call
// clock_gettime reaches directly. 32-bit Windows builds only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace ostrel_wine {

constexpr long kProcessCpuClock = 2;  // CLOCK_PROCESS_CPUTIME_ID
constexpr long kThreadCpuClock = 3;   // CLOCK_THREAD_CPUTIME_ID

struct LinuxTimespec32 {
  std::int32_t seconds;
  std::int32_t nanoseconds;
};

inline long LinuxClockGettime(long clock, LinuxTimespec32* now) {
  constexpr long kLinuxClockGettime = 265;  // i386 system call number
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(kLinuxClockGettime), "b"(clock), "c"(now) : "memory");
  return result;
}

inline bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether `clock` can be read: under Wine only, where the system call goes
// to the Linux kernel.
inline bool LinuxCpuClockUsable(long clock) {
  LinuxTimespec32 now{};
  return UnderWine() && LinuxClockGettime(clock, &now) == 0;
}

inline double LinuxCpuSeconds(long clock) {
  LinuxTimespec32 now{};
  LinuxClockGettime(clock, &now);
  return double(now.seconds) + double(now.nanoseconds) * 1e-9;
}

// What GetProcessTimes or GetThreadTimes give, in seconds.
inline double FileTimeSeconds(const FILETIME& kernel, const FILETIME& user) {
  auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return double(ticks(kernel) + ticks(user)) * 1e-7;
}

}  // namespace ostrel_wine
