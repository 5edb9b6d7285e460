// The Windows DLL's side of the rows measured on both platforms: the harness
// (win32_harness.cpp) runs under Wine in a child process for the whole run,
// and each of its contenders is a proxy here that asks it for a turn and
// takes the CPU time the harness measured. So the DLL's contenders take
// alternating turns in contests of this program, in the same run and the
// same shuffled order of repetitions as the Linux rows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "allocation_counter.h"
#include "contender.h"
#include "thread_space.h"

namespace ostrel_bench {

// Sets the harness executable (--win32_harness); without it no row has a
// Windows side. Wine's settings (WINEPREFIX, WINEARCH, WINEDEBUG) come from
// the environment.
void ConfigureWin32Harness(std::string harness);
bool Win32HarnessConfigured();

// One of the harness's contenders, started with the harness on first use:
// `path` "video" or "audio", `case_index` into kVideoCases or kAudioCases,
// `name` library, direct or two_copies. Null, with a message on standard
// error, when the harness or the contender cannot be set up.
std::unique_ptr<Contender> OpenWin32Contender(const char* path, std::size_t case_index, const char* name);

// Runs `units` units of a contender from OpenWin32Contender, counting what
// the DLL and its FFmpeg DLLs allocate meanwhile; false on a failure.
bool CountWin32Allocations(Contender& contender, int units, AllocationCounts* counts);

// MeasureThreadSpace (thread_space.h) done by the harness; false on a failure.
bool MeasureWin32ThreadSpace(int streams, int threads, ThreadSpace* out);

// How the harness measures, once it has started ("" before).
std::string Win32HarnessClock();

}  // namespace ostrel_bench
