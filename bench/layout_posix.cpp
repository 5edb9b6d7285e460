#include "host_library.h"

namespace ostrel_bench {

std::string LayoutDirectory() { return OSTREL_BENCH_LAYOUT; }

}  // namespace ostrel_bench
