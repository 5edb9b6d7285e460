// The most memory this process has held so far. One implementation per
// platform.
#pragma once

#include <cstdint>

namespace size_sweep {

// Linux: the peak resident set; Windows: the peak of committed private
// memory. In KiB; -1 when it cannot be read.
std::int64_t PeakMemoryKib();

}  // namespace size_sweep
