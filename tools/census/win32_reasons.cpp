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
    {"blend", "normal mode is a plane copy and the other 8-bit kernels have SSE2 on x86_32 too; the gap is framesync's per-call copy of the top frame into fresh pages (see overlay): 53 → 237 µs (normal), 58 → 156 µs (average)"},
    {"cellauto", "overlay's per-call copy of the main frame into fresh pages (see overlay): 398 → 662 µs"},
    {"color", "overlay's per-call copy of the main frame into fresh pages (see overlay): 60 → 234 µs, the source itself next to nothing"},
    {"colorspace", "after the SSE2 conversions of patch 0131, still 2.53 → 7.13 ms alone at 640×360 (2.82×); its pow calls build tables once; not broken down further"},
    {"compand", "mingw-w64's x87 exp/log (4.3×/8.2× glibc's): 30 of the 68 µs Linux call; predicts +117 µs of the +131 µs measured"},
    {"dedot", "av_frame_make_writable copies a whole frame into fresh pages each call (see overlay); its C loops have SIMD nowhere: 624 → 1002 µs"},
    {"entropy", "not reproduced alone: 257 → 290 µs (1.13×); the census ran 8 Wine processes at once"},
    {"geq", "no libm call, no allocation: av_expr_eval's per-pixel walk of the expression in 32-bit code, SIMD nowhere: 10.3 → 18.5 ms"},
    {"gradients", "its float per-pixel colour work plus overlay's per-call copy of the main frame into fresh pages (see overlay): 3.77 → 7.40 ms, not broken down further"},
    {"haldclutsrc", "overlay's per-call copy of the main frame into fresh pages (see overlay): 210 → 374 µs"},
    {"lenscorrection", "two 64-bit products a pixel (int64 radius × offset), imul/mul/adc/shrd chains in 32-bit code against one imul; no libm, SIMD nowhere: 736 → 2006 µs"},
    {"lumakey", "its plain C row loop, do_lumakey_slice8, is 71 % of the Wine profile (3000 calls); no SIMD on either platform, so the gap is 32-bit code generation, not broken down further"},
    {"lutyuv", "not reproduced alone: 163 → 170 µs (1.04×); the census ran 8 Wine processes at once"},
    {"maskedmin", "1.45× alone (406 → 589 µs), under the threshold; it takes its frames without framesync's copy"},
    {"maskfun", "not reproduced alone: 36 → 47 µs (1.30×); the census ran several Wine processes at once"},
    {"mcompand", "mingw-w64's x87 exp/log (4.3×/8.2× glibc's): 75 of the 257 µs Linux call; predicts +297 µs of the +314 µs measured"},
    {"mptestsrc", "overlay's per-call copy of the main frame into fresh pages (see overlay): 241 → 893 µs"},
    {"nullsrc", "overlay's per-call copy of the main frame into fresh pages (see overlay): 58 → 242 µs"},
    {"overlay", "the yuv420 blend rows have SSE4 on x86_32 too; framesync copies the main frame into a new, unpooled frame each call; Wine's heap gives every block of 128 KiB or more fresh pages, so the copy page-faults: 190 µs for a 640×360 frame against 12 µs on Linux, 54 % of win32 time in the kernel; glibc made to map such blocks afresh (MALLOC_MMAP_THRESHOLD_=131072) takes Linux from 62 to 286 µs on color+overlay; 134 → 305 µs"},
    {"owdenoise", "no libm call, no allocation, SIMD nowhere: C double-precision wavelet loops in 32-bit code, 196 → 368 ms, not broken down further"},
    {"pal100bars", "overlay's per-call copy of the main frame into fresh pages (see overlay)"},
    {"pal75bars", "overlay's per-call copy of the main frame into fresh pages (see overlay)"},
    {"psnr", "sse_line has SSE2 on x86_32 too; the gap is framesync's per-call copy into fresh pages (see overlay): 61 → 246 µs"},
    {"repeatfields", "not reproduced alone: 183 → 175 µs (0.96×); the census ran 8 Wine processes at once"},
    {"separatefields", "64 → 148 µs alone; no libm, no allocation in the filter (frames are clones), 41 % of the Linux call is memmove; the win32 side not broken down"},
    {"showinfo", "alone 416 → 626 µs (1.50×), at the threshold; two log lines a frame, not broken down further"},
    {"signalstats", "libm under mingw: hypot 10×, atan2f 3.8×, fmod 3.5× Linux's, one each a chroma pixel: 30 → 132 ns a pixel, 92 % of the 6.3 ms gap (2.16 → 8.50 ms)"},
    {"signature", "six call sites of libgcc's __udivdi3 (64-bit division) in vf_signature.o, one div on x86_64; 338 → 731 µs alone, not timed per routine"},
    {"smptebars", "overlay's per-call copy of the main frame into fresh pages (see overlay): 60 → 248 µs"},
    {"smptehdbars", "overlay's per-call copy of the main frame into fresh pages (see overlay)"},
    {"ssim", "ssim_4x4_line's SSSE3 code is x86_64-only (C on x86_32), plus framesync's per-call copy into fresh pages (see overlay): 129 → 595 µs"},
    {"surround", "mingw-w64's x87 powf/atanf/cosf/hypotf (15×/10×/11×/20× glibc's): 249 of the 388 µs Linux call; predicts +2.8 ms of the +2.2 ms measured"},
    {"testsrc2", "overlay's per-call copy of the main frame into fresh pages (see overlay): 157 → 456 µs"},
    {"threshold", "not reproduced alone: 41 → 45 µs (1.09×); its SSE4 rows have an x86_32 version and it takes its frames without framesync's copy"},
    {"yaepblur", "four 64-bit divisions a pixel, each a call to libgcc's __udivdi3 on 32-bit (one div on x86_64): 2.77 → 5.67 ms"},
    {"yuvtestsrc", "overlay's per-call copy of the main frame into fresh pages (see overlay): 168 → 359 µs"},
    {"zscale", "with the HDR recipe: mingw-w64's x87 pow, by way of its exp2l and log2l, is 43 % of the Wine profile (pow 21 %, exp2l 15 %, log2l 7 %), for zimg's transfer functions and tonemap"},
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
