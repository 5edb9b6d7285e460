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

// delogo's SSE2 rows: runs of eight and odd ends, the frame show=1 draws,
// chroma rounding, an aspect ratio that weights rows and columns apart, one
// near the limit of its doubles and one past it (the C code's).
INSTANTIATE_TEST_SUITE_P(Delogo, CpuPaths,
                         ::testing::Values(
                             CpuPathCase{"delogo=x=20:y=20:w=100:h=50", 192, 108},
                             CpuPathCase{"delogo=x=3:y=5:w=183:h=99:show=1", 192, 108},
                             CpuPathCase{"delogo=x=9:y=2:w=12:h=7", 64, 36},
                             CpuPathCase{"setsar=16/11,delogo=x=10:y=9:w=121:h=77,setsar=1", 192, 108},
                             CpuPathCase{"setsar=r=1/5000000:max=5000000,"
                                         "delogo=x=5:y=5:w=150:h=90,setsar=1", 192, 108},
                             CpuPathCase{"setsar=r=100000000:max=100000000,"
                                         "delogo=x=5:y=5:w=150:h=90,setsar=1", 192, 108},
                             CpuPathCase{"crop=181:101:1:1,delogo=x=7:y=6:w=163:h=87,"
                                         "pad=192:108", 192, 108},
                             CpuPathCase{"crop=97:59:2:1,delogo=x=30:y=11:w=59:h=41:show=1,"
                                         "pad=128:64", 128, 64},
                             CpuPathCase{"delogo=x=1:y=1:w=1278:h=718", 1280, 720}),
                         RowName);

// convolution's 3x3 routine: four pixels a turn and the rest one by one,
// saturation at both ends, a bias, planes of other sizes beside it, and
// 16-bit planes, which must keep the C code.
INSTANTIATE_TEST_SUITE_P(Convolution, CpuPaths,
                         ::testing::Values(
                             CpuPathCase{"convolution=0m='1 2 1 2 4 2 1 2 1':1m='1 2 1 2 4 2 1 2 1':"
                                         "2m='1 2 1 2 4 2 1 2 1':0rdiv=1/16:1rdiv=1/16:2rdiv=1/16",
                             192, 108},
                             CpuPathCase{"convolution=0m='0 -1 0 -1 5 -1 0 -1 0':"
                                         "1m='-1 -1 -1 -1 9 -1 -1 -1 -1':2m='1 1 1 1 1 1 1 1 1':"
                                         "2rdiv=1/7:1bias=17",
                             64, 36},
                             CpuPathCase{"crop=181:101:1:1,convolution=0m='0 -1 0 -1 5 -1 0 -1 0':"
                                         "1m='1 0 -1 2 0 -2 1 0 -1':1bias=128:"
                                         "2m='1 2 1 2 4 2 1 2 1 1 2 1 2 4 2 1 2 1 1 2 1 2 4 2 1',"
                                         "pad=192:108",
                             192, 108},
                             CpuPathCase{"crop=13:9:1:1,convolution=0m='3 -1 2 -1 1 -1 2 -1 3':"
                                         "1m='3 -1 2 -1 1 -1 2 -1 3':0rdiv=0.3:1rdiv=0.3,pad=16:12",
                             16, 12},
                             CpuPathCase{"format=yuv420p16le,convolution=0m='0 -1 0 -1 5 -1 0 -1 0':"
                                         "1m='0 -1 0 -1 5 -1 0 -1 0':2m='0 -1 0 -1 5 -1 0 -1 0',"
                                         "format=yuv420p",
                             64, 36}),
                         RowName);

// The 16-bit blend kernels, each mode on a frame and its mirror image, at a
// width of whole vectors and an odd one; the lut rows carry the low bytes,
// which the conversion back to 8 bits drops, into the picture.
INSTANTIATE_TEST_SUITE_P(Blend16, CpuPaths,
                         ::testing::Values(
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]hflip[c];[a][c]blend=all_mode=addition,"
                                         "format=yuv420p", 64, 36},
                             CpuPathCase{"crop=61:35:1:1,format=yuv420p16le,split[a][b];[b]hflip[c];"
                                         "[a][c]blend=all_mode=and,format=yuv420p,pad=64:36", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]hflip[c];[a][c]blend=all_mode=average,"
                                         "format=yuv420p", 64, 36},
                             CpuPathCase{"crop=61:35:1:1,format=yuv420p16le,split[a][b];[b]hflip[c];"
                                         "[a][c]blend=all_mode=or,format=yuv420p,pad=64:36", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]hflip[c];[a][c]blend=all_mode=subtract,"
                                         "format=yuv420p", 64, 36},
                             CpuPathCase{"crop=61:35:1:1,format=yuv420p16le,split[a][b];[b]hflip[c];"
                                         "[a][c]blend=all_mode=xor,format=yuv420p,pad=64:36", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]hflip[c];[a][c]blend=all_mode=darken,"
                                         "format=yuv420p", 64, 36},
                             CpuPathCase{"crop=61:35:1:1,format=yuv420p16le,split[a][b];[b]hflip[c];"
                                         "[a][c]blend=all_mode=lighten,format=yuv420p,pad=64:36", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]hflip[c];[a][c]blend=all_mode=grainextract,"
                                         "format=yuv420p", 64, 36},
                             CpuPathCase{"crop=61:35:1:1,format=yuv420p16le,split[a][b];[b]hflip[c];"
                                         "[a][c]blend=all_mode=grainmerge,format=yuv420p,pad=64:36", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]hflip[c];[a][c]blend=all_mode=phoenix,"
                                         "format=yuv420p", 64, 36},
                             CpuPathCase{"crop=61:35:1:1,format=yuv420p16le,split[a][b];[b]hflip[c];"
                                         "[a][c]blend=all_mode=difference,format=yuv420p,pad=64:36", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]hflip[c];[a][c]blend=all_mode=extremity,"
                                         "format=yuv420p", 64, 36},
                             CpuPathCase{"crop=61:35:1:1,format=yuv420p16le,split[a][b];[b]hflip[c];"
                                         "[a][c]blend=all_mode=negation,format=yuv420p,pad=64:36", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]vflip[c];[a][c]blend=all_mode=average,"
                                         "lutyuv=y='bitand(val,255)*256':u='bitand(val,255)*256':"
                                         "v='bitand(val,255)*256',format=yuv420p", 64, 36},
                             CpuPathCase{"format=yuv420p16le,split[a][b];[b]vflip[c];[a][c]blend=all_mode=grainmerge,"
                                         "lutyuv=y='bitand(val,255)*256':u='bitand(val,255)*256':"
                                         "v='bitand(val,255)*256',format=yuv420p", 64, 36}),
                         RowName);

// Filters that hold frames back or make two of each: every push's pictures
// are compared, and the library's call gives the first of them (or 0).
class CpuPathsOverCalls : public ::testing::TestWithParam<CpuPathCase> {};

constexpr int kPushes = 4;

std::vector<std::vector<Picture>> DirectOutputPerPush(const CpuPathCase& row, int cpu_flags) {
  CpuFlagsForced forced(cpu_flags);
  EXPECT_TRUE(forced.ok());
  ReferenceVideoGraph graph(row.width, row.height, row.description);
  EXPECT_TRUE(graph.ok()) << row.description;
  std::vector<std::vector<Picture>> pushes;
  if (!graph.ok()) return pushes;
  for (int i = 0; i < kPushes; ++i) pushes.push_back(graph.Process(NoisePicture(row.width, row.height, 7 + i)));
  return pushes;
}

TEST_P(CpuPathsOverCalls, GiveTheCPathsBytes) {
  const CpuPathCase& row = GetParam();
  const std::vector<std::vector<Picture>> c_path = DirectOutputPerPush(row, 0);
  ASSERT_EQ(c_path.size(), std::size_t(kPushes)) << row.description;
  ASSERT_FALSE(c_path.back().empty()) << row.description;
  const std::vector<std::vector<Picture>> simd_path = DirectOutputPerPush(row, -1);
  ASSERT_EQ(simd_path.size(), c_path.size());
  for (std::size_t i = 0; i < c_path.size(); ++i) {
    ASSERT_EQ(simd_path[i].size(), c_path[i].size()) << row.description << ", push " << i;
    for (std::size_t j = 0; j < c_path[i].size(); ++j) {
      EXPECT_TRUE(simd_path[i][j].bytes == c_path[i][j].bytes)
          << row.description << ", push " << i << ", picture " << j;
    }
  }

  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  for (int i = 0; i < kPushes; ++i) {
    Picture picture = NoisePicture(row.width, row.height, 7 + i);
    VideoFrameInfo frame = picture.info();
    const int result = api.ProcessVideo(context, &frame, row.description);
    ASSERT_EQ(result, c_path[i].empty() ? 0 : 1) << row.description << ", call " << i;
    if (result == 1) {
      EXPECT_TRUE(picture.bytes == c_path[i][0].bytes) << row.description << ", library call " << i;
    }
  }
  api.DestroyOstrelContext(context);
}

// w3fdif's high-frequency pass of its complex filter, on line lengths that
// are and are not a multiple of eight.
INSTANTIATE_TEST_SUITE_P(Filters, CpuPathsOverCalls,
                         ::testing::Values(CpuPathCase{"w3fdif", 192, 108},
                                           CpuPathCase{"w3fdif=deint=all:filter=complex", 64, 36},
                                           CpuPathCase{"crop=181:101:1:1,w3fdif,pad=192:108", 192, 108},
                                           CpuPathCase{"crop=53:29:3:5,w3fdif,pad=64:36", 64, 36}),
                         RowName);
// removegrain: every mode with a SIMD routine, at an even size and with odd
// planes, then mixed modes per plane at sizes whose rows leave 0, 1, 3, 7, 8,
// 11, 13, 14 or 15 pixels after the routines' whole sixteen-pixel steps.
const CpuPathCase kRemovegrainRows[] = {
    {"removegrain=m0=1:m1=1:m2=1", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=1:m1=1:m2=1,pad=96:54", 96, 54},
    {"removegrain=m0=2:m1=2:m2=2", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=2:m1=2:m2=2,pad=96:54", 96, 54},
    {"removegrain=m0=3:m1=3:m2=3", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=3:m1=3:m2=3,pad=96:54", 96, 54},
    {"removegrain=m0=4:m1=4:m2=4", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=4:m1=4:m2=4,pad=96:54", 96, 54},
    {"removegrain=m0=5:m1=5:m2=5", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=5:m1=5:m2=5,pad=96:54", 96, 54},
    {"removegrain=m0=6:m1=6:m2=6", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=6:m1=6:m2=6,pad=96:54", 96, 54},
    {"removegrain=m0=7:m1=7:m2=7", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=7:m1=7:m2=7,pad=96:54", 96, 54},
    {"removegrain=m0=8:m1=8:m2=8", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=8:m1=8:m2=8,pad=96:54", 96, 54},
    {"removegrain=m0=9:m1=9:m2=9", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=9:m1=9:m2=9,pad=96:54", 96, 54},
    {"removegrain=m0=11:m1=11:m2=11", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=11:m1=11:m2=11,pad=96:54", 96, 54},
    {"removegrain=m0=12:m1=12:m2=12", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=12:m1=12:m2=12,pad=96:54", 96, 54},
    {"removegrain=m0=15:m1=15:m2=15", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=15:m1=15:m2=15,pad=96:54", 96, 54},
    {"removegrain=m0=16:m1=16:m2=16", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=16:m1=16:m2=16,pad=96:54", 96, 54},
    {"removegrain=m0=17:m1=17:m2=17", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=17:m1=17:m2=17,pad=96:54", 96, 54},
    {"removegrain=m0=18:m1=18:m2=18", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=18:m1=18:m2=18,pad=96:54", 96, 54},
    {"removegrain=m0=19:m1=19:m2=19", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=19:m1=19:m2=19,pad=96:54", 96, 54},
    {"removegrain=m0=20:m1=20:m2=20", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=20:m1=20:m2=20,pad=96:54", 96, 54},
    {"removegrain=m0=23:m1=23:m2=23", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=23:m1=23:m2=23,pad=96:54", 96, 54},
    {"removegrain=m0=24:m1=24:m2=24", 96, 54},
    {"crop=93:53:1:1,removegrain=m0=24:m1=24:m2=24,pad=96:54", 96, 54},
    {"removegrain=m0=4:m1=17:m2=2", 162, 90},
    {"crop=137:77:3:5,removegrain=m0=20:m1=4:m2=24,pad=146:84", 146, 84},
    {"crop=211:39:0:1,removegrain=m0=3:m1=18:m2=6,pad=218:42", 218, 42},
    {"crop=51:21:1:1,removegrain=m0=15:m1=9:m2=23,pad=58:24", 58, 24},
    // Chroma rows of 17 pixels, too short for one step: the C code alone.
    {"removegrain=m0=4:m1=17:m2=7", 34, 18},
};
INSTANTIATE_TEST_SUITE_P(Removegrain, CpuPaths, ::testing::ValuesIn(kRemovegrainRows), RowName);

}  // namespace
}  // namespace ostrel_test
