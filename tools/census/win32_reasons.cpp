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
    {"aloop", "not reproduced alone: 33.4 → 36.4 µs (1.09×; the looping case 37.8 → 46.0 µs, 1.22×); the census ran 8 Wine processes at once, and a call this cheap is mostly the call itself"},
    {"anequalizer", "not reproduced alone: 34.4 → 44.2 µs (1.28×); the census ran 8 Wine processes at once, and a call this cheap is mostly the call itself"},
    {"aperms", "not reproduced alone: 30.8 → 37.2 µs (1.21×), as anull and volume (1.19×); the census ran 8 Wine processes at once"},
    {"apulsator", "mingw-w64's x87 sin for its LFO (4.3× glibc's): 31 of the 72 µs Linux call; predicts +105 µs of the +106 µs measured"},
    {"arealtime", "it sleeps a block's length a call and computes next to nothing, yet the sleep costs CPU on both platforms, not broken down: anull takes 28 µs on Linux and 36 µs under Wine, arealtime alone 115 and 141 µs (1.23×; 1.40–1.98× in census runs of 4–8 Wine processes at once)"},
    {"asendcmd", "not reproduced alone: 34.4 → 38.8 µs (1.13×) with its command, 33.1 → 39.5 µs without; the census ran 8 Wine processes at once"},
    {"asoftclip", "tanhf, which mingw-w64 sends to Wine's msvcrt tanh (7.7× glibc's tanhf): 22 of the 52 µs Linux call; predicts +149 µs of the +166 µs measured"},
    {"astats", "mingw-w64's isnan is inline x87 fxam (70 in af_astats.o, none on x86-64; 6.3 against 0.94 ns a test in a loop): 3 a sample and channel predict +33 µs of the +49 µs measured"},
    {"atrim", "after its end a call returns at once: 0.1 against 0.4 µs is the call's own cost under Wine, no filtering"},
    {"blend", "normal mode is a plane copy and the other 8-bit kernels have SSE2 on x86_32 too; framesync's per-call copy of the top frame into fresh pages (see overlay) went with patch 0180: alone 156 → 60 µs (normal, 1.17×), 254 → 79 µs (average, 1.07×)"},
    {"cellauto", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 655 → 452 µs, 1.14×"},
    {"color", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 282 → 68 µs, 1.06×"},
    {"colorspace", "with iall= overriding the frames' unspecified transfer it rebuilt its gamma tables (65 536 pow calls, mingw-w64's x87 pow 66 % of the Wine profile) every frame; patch 0181 keeps them: alone 7.24 → 1.81 ms against 2.43 → 1.44 ms on Linux, 1.25×"},
    {"compand", "mingw-w64's x87 exp/log (4.3×/8.2× glibc's): 30 of the 68 µs Linux call; predicts +117 µs of the +131 µs measured"},
    {"concat", "the second segment waits for the first to end; once the library's budget for held frames is full every call returns 0 at once: alone 0.65–0.89 against 0.96–1.04 µs, the call's own cost, no filtering"},
    {"dedot", "av_frame_make_writable copied a whole frame into fresh pages each call (see overlay), into the link's pool since patch 0180; its C loops have SIMD nowhere: alone 1005 → 883 µs, 1.40×"},
    {"entropy", "not reproduced alone: 257 → 290 µs (1.13×); the census ran 8 Wine processes at once"},
    {"geq", "no libm call, no allocation: av_expr_eval's per-pixel walk of the expression in 32-bit code, SIMD nowhere: 10.3 → 18.5 ms"},
    {"gradients", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 5.70 → 4.33 ms, 1.01×"},
    {"haldclutsrc", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 389 → 197 µs, 1.02×"},
    {"lenscorrection", "two 64-bit products a pixel (int64 radius × offset), imul/mul/adc/shrd chains in 32-bit code against one imul; no libm, SIMD nowhere: 736 → 2006 µs"},
    {"lumakey", "its plain C row loop, do_lumakey_slice8, is 71 % of the Wine profile (3000 calls); no SIMD on either platform, so the gap is 32-bit code generation, not broken down further"},
    {"lutyuv", "not reproduced alone: 163 → 170 µs (1.04×); the census ran 8 Wine processes at once"},
    {"maskedmin", "1.45× alone (406 → 589 µs), under the threshold; it takes its frames without framesync's copy"},
    {"maskfun", "not reproduced alone: 36 → 47 µs (1.30×); the census ran several Wine processes at once"},
    {"mcompand", "mingw-w64's x87 exp/log (4.3×/8.2× glibc's): 75 of the 257 µs Linux call; predicts +297 µs of the +314 µs measured"},
    {"mptestsrc", "its ring2 pattern (30 frames in every 300) calls hypot 65 536 times a frame, which mingw-w64 sends to msvcrt's _hypot (Wine's): 43 % of the Wine profile in msvcrt's __hypot, _x87_sqrt and _sqrt_validate, 10 % in mingw's hypot, against 9 % of the Linux one in glibc's; at the loop bench's 78.8 against 6.7 ns a call that predicts +473 µs of the +480 µs measured; after patch 0180 took overlay's copy off (917 → 723 µs alone), 243 → 723 µs"},
    {"nullsrc", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 283 → 67 µs, 1.04×"},
    {"overlay", "the yuv420 blend rows have SSE4 on x86_32 too; framesync copied the main frame into a new, unpooled frame each call, and Wine's heap gives every block of 128 KiB or more fresh pages (190 µs a 640×360 copy against 12 µs on Linux); patch 0180 copies into the link's frame pool: alone 321 → 141 µs (split, 1.30×), 335 → 134 µs (scaled picture, 1.14×)"},
    {"owdenoise", "no libm call, no allocation, SIMD nowhere: C double-precision wavelet loops in 32-bit code, 196 → 368 ms, not broken down further"},
    {"pal100bars", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 256 → 77 µs, 1.06×"},
    {"pal75bars", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 270 → 76 µs, 1.06×"},
    {"psnr", "sse_line has SSE2 on x86_32 too; framesync's per-call copy into fresh pages (see overlay) went with patch 0180: alone 243 → 75 µs, 1.26×"},
    {"realtime", "it sleeps 40 ms a call (the frames are stamped 25 a second) and computes next to nothing, yet the sleep costs CPU on both platforms, not broken down: null takes 22 µs on Linux and 27 µs under Wine, realtime alone 114 and 154 µs (1.35×; 1.56–1.75× in census runs of 4–8 Wine processes at once)"},
    {"repeatfields", "not reproduced alone: 183 → 175 µs (0.96×); the census ran 8 Wine processes at once"},
    {"rotate", "not reproduced alone: 50 → 73 µs (1.46×); the census ran several Wine processes at once"},
    {"rubberband", "the default pitch does not resample (323 → 510 µs alone): mingw-w64's x87 atan2 (4.4× glibc's) is 29 % of its Wine profile, glibc's 24 % of the Linux one. pitch=1.2 resamples, and Rubber Band's resampler called mingw-w64's x87 floor once a filter tap (59 % of the Wine profile); built with -fno-trapping-math (build-deps.sh) 32-bit gcc inlines it: 2851 → 1135 µs alone against 1136 µs on Linux, the same samples"},
    {"separatefields", "64 → 148 µs alone; no libm, no allocation in the filter (frames are clones), 41 % of the Linux call is memmove; the win32 side not broken down"},
    {"showinfo", "alone 416 → 626 µs (1.50×), at the threshold; two log lines a frame, not broken down further"},
    {"signalstats", "libm under mingw: hypot 10×, atan2f 3.8×, fmod 3.5× Linux's, one each a chroma pixel: 30 → 132 ns a pixel, 92 % of the 6.3 ms gap (2.16 → 8.50 ms)"},
    {"signature", "six call sites of libgcc's __udivdi3 (64-bit division) in vf_signature.o, one div on x86_64; 338 → 731 µs alone, not timed per routine"},
    {"smptebars", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 270 → 77 µs, 1.07×"},
    {"smptehdbars", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 272 → 77 µs, 1.06×"},
    {"ssim", "ssim_4x4_line's SSSE3 code is x86_64-only (C on x86_32); framesync's per-call copy into fresh pages (see overlay) went with patch 0180: alone 598 → 424 µs against 124 µs on Linux"},
    {"surround", "mingw-w64's x87 powf/atanf/cosf/hypotf (15×/10×/11×/20× glibc's): 249 of the 388 µs Linux call; predicts +2.8 ms of the +2.2 ms measured"},
    {"testsrc", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 613 → 459 µs, 1.13×"},
    {"testsrc2", "a memcpy call a pixel of each filled rectangle's first row (ff_fill_rectangle) and more: 9 800 of up to 16 bytes and 4 300 of up to 64 a frame (counted on Linux), 5–8 ns more each in Wine's msvcrt memcpy than glibc's, predict +92 µs of the +93 µs measured; after patch 0180 took overlay's copy off (430 → 259 µs), 167 → 259 µs"},
    {"threshold", "not reproduced alone: 41 → 45 µs (1.09×); its SSE4 rows have an x86_32 version and it takes its frames without framesync's copy"},
    {"yaepblur", "four 64-bit divisions a pixel, each a call to libgcc's __udivdi3 on 32-bit (one div on x86_64): 2.77 → 5.67 ms"},
    {"yuvtestsrc", "the source itself plus overlay, whose per-call copy of the main frame into fresh pages patch 0180 moved into the link's pool: alone 360 → 185 µs, 1.06×"},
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
