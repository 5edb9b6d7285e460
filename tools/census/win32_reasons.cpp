#include "win32_reasons.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace census {
namespace {

struct Reason {
  const char* filter;
  const char* why;
};

// One row per filter, sorted by name (the lookup relies on it, and it keeps
// additions from different hands apart). Each reason says what was measured.
constexpr Reason kReasons[] = {
    {"acompressor", "mingw-w64's x87 exp/log (4.3×/8.2× glibc's): 19.6 of the 61 µs Linux call; predicts +86 µs of the +66 µs measured"},
    {"acontrast", "mingw-w64's sinf, x87 fsin through sin (11× glibc's): the filter's loop alone takes 285 µs a block under Wine, 15 µs on Linux; +270 of the +285 µs measured"},
    {"acrusher", "mingw-w64's x87 roundf (two fldcw a call) and sin: 29 % and 27 % of the Wine profile outside the input, against 3 % and 19 % of the Linux call"},
    {"afftdn", "mingw-w64's x87 fmax: 26 % of the Wine profile outside the input, against 2 % of the Linux call; the rest is its own filter_channel (49 %); its FFT is the same SSE/AVX code on both"},
    {"apulsator", "mingw-w64's x87 sin for its LFO (4.3× glibc's): 31 of the 72 µs Linux call; predicts +105 µs of the +106 µs measured"},
    {"asoftclip", "tanhf, which mingw-w64 sends to Wine's msvcrt tanh (7.7× glibc's tanhf): 22 of the 52 µs Linux call; predicts +149 µs of the +166 µs measured"},
    {"astats", "mingw-w64's isnan is inline x87 fxam (70 in af_astats.o, none on x86-64; 6.3 against 0.94 ns a test in a loop): 3 a sample and channel predict +33 µs of the +49 µs measured"},
    {"atrim", "after its end a call returns at once: 0.1 against 0.4 µs is the call's own cost under Wine, no filtering"},
    {"compand", "mingw-w64's x87 exp/log (4.3×/8.2× glibc's): 30 of the 68 µs Linux call; predicts +117 µs of the +131 µs measured"},
    {"mcompand", "mingw-w64's x87 exp/log (4.3×/8.2× glibc's): 75 of the 257 µs Linux call; predicts +297 µs of the +314 µs measured"},
    {"surround", "mingw-w64's x87 powf/atanf/cosf/hypotf (15×/10×/11×/20× glibc's): 249 of the 388 µs Linux call; predicts +2.8 ms of the +2.2 ms measured"},
};

constexpr bool Before(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kReasons); ++i) {
    if (!Before(kReasons[i - 1].filter, kReasons[i].filter)) return false;
  }
  return true;
}
// A merge that puts a row out of place would make the lookup miss rows.
static_assert(Sorted(), "kReasons must be sorted by filter name, one row per filter");

}  // namespace

std::string Win32Reason(const std::string& filter) {
  const auto found = std::lower_bound(std::begin(kReasons), std::end(kReasons), filter,
                                      [](const Reason& r, const std::string& name) { return r.filter < name; });
  if (found == std::end(kReasons) || filter != found->filter) return "";
  return found->why;
}

}  // namespace census
