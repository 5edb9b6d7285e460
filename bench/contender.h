// One side of a measured row: something that does units of work (blocks,
// frames, calls) and reports the CPU time they took. Shared by the benchmark
// program and the Windows harness it drives under Wine, so it carries no
// Google Benchmark.
#pragma once

#include <memory>
#include <string>

namespace ostrel_bench {

// Process CPU time in seconds, with (at least) microsecond resolution.
double CpuSeconds();
// What CpuSeconds reads, for the table's notes.
const char* CpuClockName();

class Contender {
 public:
  virtual ~Contender() = default;
  // Does `units` units of work; false on a failure.
  virtual bool Run(int units) = 0;
  // The seconds `units` units took: process CPU time around Run, unless the
  // contender measures elsewhere (a child process); negative on a failure.
  virtual double Timed(int units) {
    const double start = CpuSeconds();
    if (!Run(units)) return -1;
    return CpuSeconds() - start;
  }
};

// Keeps the compiler from dropping or merging stores to memory across it.
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

}  // namespace ostrel_bench
