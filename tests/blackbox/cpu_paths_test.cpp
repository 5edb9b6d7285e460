// The bundle's SIMD routines give what its C routines give. Each row is run
// through a direct graph with every CPU feature turned off (the C path),
// through one with the processor's own features, and through the library;
// all three must agree byte for byte. A crop inside the description gives the
// filter planes of odd sizes; the pad after it restores the host's size.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "pictures.h"
#include "reference_video.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

struct CpuPathCase {
  const char* description;
  int width;
  int height;
  // A filter with a window of frames (atadenoise) gives its first picture
  // only after it holds `held` frames; the row runs that many frames more.
  int held = 0;
};

using ForceCpuFlags = void (*)(int flags);

// Every filter reads the flags when its graph is configured, so a graph
// built while they are forced keeps that path for its life.
class CpuFlagsForced {
 public:
  explicit CpuFlagsForced(int flags)
      : force_(reinterpret_cast<ForceCpuFlags>(SharedCodecSymbol("avutil", "av_force_cpu_flags"))) {
    if (force_ != nullptr) force_(flags);
  }
  ~CpuFlagsForced() {
    if (force_ != nullptr) force_(-1);  // back to what the processor has
  }
  CpuFlagsForced(const CpuFlagsForced&) = delete;
  CpuFlagsForced& operator=(const CpuFlagsForced&) = delete;
  bool ok() const { return force_ != nullptr; }

 private:
  ForceCpuFlags force_;
};

constexpr int kFrames = 3;

std::vector<Picture> DirectOutput(const CpuPathCase& row, int cpu_flags) {
  CpuFlagsForced forced(cpu_flags);
  EXPECT_TRUE(forced.ok());
  ReferenceVideoGraph graph(row.width, row.height, row.description);
  EXPECT_TRUE(graph.ok()) << row.description;
  std::vector<Picture> pictures;
  if (!graph.ok()) return pictures;
  for (int i = 0; i < kFrames + row.held; ++i) {
    for (Picture& picture : graph.Process(NoisePicture(row.width, row.height, 7 + i))) {
      pictures.push_back(std::move(picture));
    }
  }
  return pictures;
}

class CpuPaths : public ::testing::TestWithParam<CpuPathCase> {};

TEST_P(CpuPaths, GiveTheCPathsBytes) {
  const CpuPathCase& row = GetParam();
  const std::vector<Picture> c_path = DirectOutput(row, 0);
  ASSERT_EQ(c_path.size(), std::size_t(kFrames)) << row.description;
  const std::vector<Picture> simd_path = DirectOutput(row, -1);
  ASSERT_EQ(simd_path.size(), c_path.size());
  for (std::size_t i = 0; i < c_path.size(); ++i) {
    EXPECT_TRUE(simd_path[i].bytes == c_path[i].bytes) << row.description << ", frame " << i;
  }

  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  for (int i = 0; i < kFrames + row.held; ++i) {
    Picture picture = NoisePicture(row.width, row.height, 7 + i);
    VideoFrameInfo frame = picture.info();
    // While the filter holds its first frames, the call gives no picture.
    ASSERT_EQ(api.ProcessVideo(context, &frame, row.description), i < row.held ? 0 : 1)
        << row.description << ", call " << i;
    if (i < row.held) continue;
    EXPECT_TRUE(picture.bytes == c_path[i - row.held].bytes)
        << row.description << ", library frame " << i - row.held;
  }
  api.DestroyOstrelContext(context);
}

std::string RowName(const ::testing::TestParamInfo<CpuPathCase>& info) {
  std::string name;
  for (const char* c = info.param.description; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// The rows print as their descriptions: the bytes gtest would print include
// the struct's padding, which valgrind reports as uninitialised.
void PrintTo(const CpuPathCase& row, std::ostream* os) {
  *os << row.description << " at " << row.width << "x" << row.height;
}

// One row per routine and size class; the crop rows give odd plane sizes.
// The x86_64 assembly reads whole groups of 16 bytes past a plane's width,
// so rows whose width is not a multiple of 16 crop it from a wider picture
// (at 0:0, the groups then read the picture's own pixels): valgrind reports
// lanes computed from a fresh frame's uninitialised padding.
INSTANTIATE_TEST_SUITE_P(Filters, CpuPaths,
                         ::testing::Values(CpuPathCase{"hflip", 64, 36},
                                           CpuPathCase{"crop=61:33:1:1,hflip,pad=64:36", 64, 36},
                                           // atadenoise: both algorithms, odd widths for the
                                           // pixels after the last group of eight, the largest
                                           // thresholds and window, and a threshold of 0, which
                                           // the C rows take as no limit.
                                           CpuPathCase{"atadenoise", 64, 36, 4},
                                           CpuPathCase{"atadenoise=a=s", 64, 36, 4},
                                           CpuPathCase{"crop=61:33:1:1,atadenoise,pad=64:36", 64, 36, 4},
                                           CpuPathCase{"crop=61:33:1:1,atadenoise=a=s,pad=64:36", 64, 36, 4},
                                           CpuPathCase{"atadenoise=0a=0.3:0b=5:1a=0.3:1b=5:2a=0.3:2b=5:s=129",
                                                       64, 36, 64},
                                           CpuPathCase{"crop=130:74:0:0,atadenoise=0a=0.3:0b=5:1a=0.3:1b=5:2a=0.3:"
                                                       "2b=5:a=s:s=15,pad=160:80",
                                                       160, 80, 7},
                                           CpuPathCase{"atadenoise=0a=0:1a=0:2a=0:0b=2:1b=2:2b=2", 64, 36, 4},
                                           CpuPathCase{"crop=45:29:3:2,atadenoise=s=5:0a=0.1:0b=1,pad=64:36",
                                                       64, 36, 2},
                                           // colorspace: yuv2rgb, multiply3x3 and rgb2yuv; with
                                           // fast=1 or a range change alone, yuv2yuv; dithering
                                           // (C) after the SIMD yuv2rgb; a chroma width of 31.
                                           CpuPathCase{"colorspace=all=bt709:iall=bt601-6-625", 64, 36},
                                           CpuPathCase{"crop=62:34:1:1,colorspace=all=bt709:iall=bt601-6-625,"
                                                       "pad=64:36",
                                                       64, 36},
                                           CpuPathCase{"colorspace=all=bt709:iall=bt601-6-625:fast=1", 64, 36},
                                           CpuPathCase{"crop=62:34:1:1,colorspace=all=bt709:iall=bt601-6-625:"
                                                       "fast=1,pad=64:36",
                                                       64, 36},
                                           CpuPathCase{"colorspace=all=bt709:iall=bt601-6-625:dither=fsb", 64, 36},
                                           CpuPathCase{"crop=98:66:0:0,setparams=colorspace=smpte170m:"
                                                       "color_primaries=smpte170m:color_trc=smpte170m:range=tv,"
                                                       "colorspace=all=bt709,pad=128:72",
                                                       128, 72},
                                           CpuPathCase{"colorspace=all=bt709:iall=bt709:irange=tv:range=pc", 64, 36},
                                           CpuPathCase{"crop=130:74:0:0,colorspace=all=bt2020:iall=bt709:irange=pc:"
                                                       "range=tv,pad=160:80",
                                                       160, 80},
                                           // The 4:4:4 and 4:2:2 routines, between conversions
                                           // by a bit-exact swscale (its default SIMD is not).
                                           CpuPathCase{"scale=flags=bitexact+accurate_rnd,format=yuv444p,colorspace=all=bt709:"
                                                       "iall=bt601-6-625," "scale=flags=bitexact+accurate_rnd,format=yuv420p",
                                                       98, 66},
                                           CpuPathCase{"scale=flags=bitexact+accurate_rnd,format=yuv422p,colorspace=all=bt709:"
                                                       "iall=bt601-6-625," "scale=flags=bitexact+accurate_rnd,format=yuv420p",
                                                       98, 66},
                                           CpuPathCase{"scale=flags=bitexact+accurate_rnd,format=yuv444p,colorspace=all=bt709:"
                                                       "iall=bt601-6-625:fast=1," "scale=flags=bitexact+accurate_rnd,format=yuv420p",
                                                       98, 66},
                                           CpuPathCase{"scale=flags=bitexact+accurate_rnd,format=yuv422p,colorspace=all=bt709:"
                                                       "iall=bt601-6-625:fast=1," "scale=flags=bitexact+accurate_rnd,format=yuv420p",
                                                       98, 66}),
                         RowName);

}  // namespace
}  // namespace ostrel_test
