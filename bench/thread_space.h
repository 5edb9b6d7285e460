// What slice threads cost a process: its address space and threads with
// `streams` contexts whose video graphs run on `threads` threads, against
// the same streams on one thread. Measured in the process it runs in (the
// Windows harness under Wine does the win32 side).
#pragma once

#include <cstdint>

namespace ostrel_bench {

struct ThreadSpace {
  std::int64_t single_bytes = 0;    // address space taken, the streams' graphs on one thread
  std::int64_t threaded_bytes = 0;  // the same graphs rebuilt at `threads`
  std::int64_t after_bytes = 0;     // once the contexts are destroyed
  int single_threads = 0;
  int threaded_threads = 0;
  int after_threads = 0;
  std::int64_t stack_reserve = 0;  // what the platform reserves for a new thread's stack
};

// False when a context or a call failed.
bool MeasureThreadSpace(int streams, int threads, ThreadSpace* out);

// The platform halves (thread_space_posix.cpp, thread_space_win32.cpp).
std::int64_t AddressSpaceInUse();  // reserved or committed, in bytes
int ProcessThreads();
std::int64_t DefaultStackReserve();

}  // namespace ostrel_bench
