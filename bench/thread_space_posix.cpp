#include <sys/resource.h>

#include <fstream>
#include <string>

#include "thread_space.h"

namespace ostrel_bench {
namespace {

// A "Name:   value" line of /proc/self/status; -1 when absent.
long long StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(name) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return -1;
}

}  // namespace

// The mapped size (VmSize), which counts every thread's stack reservation.
std::int64_t AddressSpaceInUse() { return StatusField("VmSize") * 1024; }

int ProcessThreads() { return int(StatusField("Threads")); }

// glibc gives a new thread a stack of RLIMIT_STACK's soft limit (2 MiB when
// it is unlimited).
std::int64_t DefaultStackReserve() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return -1;
  return limit.rlim_cur == RLIM_INFINITY ? 2 << 20 : std::int64_t(limit.rlim_cur);
}

}  // namespace ostrel_bench
