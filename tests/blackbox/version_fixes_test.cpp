// Filters whose FFmpeg 4.3.7 output was wrong, mended in the bundle to what
// later FFmpeg (Debian 12's 5.1) computes: each table runs small pictures
// through the library and wants the levels Debian's ffmpeg 5.1 gave for them.
// The census's reference column (scripts/census.sh --full) finds such
// filters by running every case through Debian's ffmpeg as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"
#include "context_fixture.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

// A flat picture of one colour, given as Y, U, V.
struct Flat {
  int y, u, v;
};

constexpr int kColourCount = 8;
constexpr Flat kColours[kColourCount] = {
    {40, 128, 128}, {100, 128, 128}, {128, 128, 128}, {180, 128, 128},
    {225, 128, 128}, {81, 90, 240}, {145, 54, 34}, {170, 166, 16},
};

// What Debian 12's ffmpeg 5.1 gives for each colour with the description
// and ",format=yuv420p" (ffmpeg -f rawvideo -pix_fmt yuv420p -s 64x48 -vf
// ...), read at the middle of each plane.
struct BalanceCase {
  const char* label;
  const char* description;
  Flat later[kColourCount];
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.label; }

// Levels the round trip through RGB may move by; FFmpeg 4.3.7's fault moved
// them by over 50.
constexpr int kTolerance = 2;

class ColorbalanceLevels : public ParamContextFixture<BalanceCase> {};

TEST_P(ColorbalanceLevels, MatchLaterFfmpeg) {
  const BalanceCase& c = GetParam();
  for (int i = 0; i < kColourCount; ++i) {
    const Flat& colour = kColours[i];
    Picture picture(64, 48);
    const int levels[3] = {colour.y, colour.u, colour.v};
    for (int index = 0; index < 3; ++index) {
      std::fill(picture.plane(index),
                picture.plane(index) + picture.plane_width(index) * picture.plane_height(index),
                static_cast<std::uint8_t>(levels[index]));
    }
    VideoFrameInfo frame = picture.info();
    ASSERT_EQ(api_.ProcessVideo(context_, &frame, c.description), 1);
    const int wanted[3] = {c.later[i].y, c.later[i].u, c.later[i].v};
    for (int index = 0; index < 3; ++index) {
      const int w = picture.plane_width(index), h = picture.plane_height(index);
      const auto [low, high] = std::minmax_element(picture.plane(index), picture.plane(index) + w * h);
      // A flat picture stays flat (libswscale's dither may move a level),
      // so the middle stands for every pixel.
      EXPECT_LE(*high - *low, 1) << "plane " << index;
      EXPECT_NEAR(picture.at(index, w / 2, h / 2), wanted[index], kTolerance)
          << "plane " << index << " of Y/U/V " << colour.y << "/" << colour.u << "/" << colour.v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ColorbalanceLevels,
    ::testing::Values(
        // No adjustment: every colour comes back as it went in.
        BalanceCase{"Defaults", "colorbalance",
                    {{39, 128, 128}, {99, 128, 128}, {128, 128, 128}, {179, 128, 128},
                     {225, 128, 128}, {81, 90, 239}, {144, 54, 35}, {170, 166, 16}}},
        BalanceCase{"RedShadows", "colorbalance=rs=.3",
                    {{53, 120, 151}, {99, 128, 128}, {128, 128, 128}, {179, 128, 128},
                     {225, 128, 128}, {81, 90, 239}, {144, 54, 35}, {170, 166, 16}}},
        BalanceCase{"GreenMidtonesDown", "colorbalance=gm=-.5",
                    {{39, 128, 128}, {94, 131, 132}, {128, 128, 128}, {179, 128, 128},
                     {225, 128, 128}, {81, 90, 239}, {144, 54, 35}, {170, 166, 16}}},
        BalanceCase{"BlueHighlightsRedShadows", "colorbalance=bh=.6:rs=-.2",
                    {{32, 132, 116}, {109, 169, 121}, {138, 175, 120}, {186, 157, 123},
                     {226, 133, 127}, {91, 137, 231}, {155, 101, 26}, {170, 166, 16}}},
        BalanceCase{"EveryRange", "colorbalance=rs=.2:gm=.3:bh=-.4",
                    {{49, 122, 143}, {97, 98, 130}, {121, 97, 133}, {172, 97, 133},
                     {218, 97, 133}, {81, 90, 239}, {144, 54, 35}, {163, 134, 21}}}),
    [](const ::testing::TestParamInfo<BalanceCase>& info) { return std::string(info.param.label); });

// A horizontal grey ramp, Y 60 + 2x over 64 columns (60..186): normalize
// stretches each RGB channel's range onto blackpt..whitept.
constexpr int kRampColumns[] = {0, 8, 16, 24, 32, 40, 48, 56, 63};
constexpr int kRampPoints = sizeof kRampColumns / sizeof kRampColumns[0];

// What Debian 12's ffmpeg 5.1 gives for the ramp (-sws_flags bilinear, the
// conversions' flags in the library) at those columns of every row; chroma
// stays 128.
struct NormalizeCase {
  const char* label;
  const char* description;
  int later[kRampPoints];
};

void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.label; }

class NormalizeLevels : public ParamContextFixture<NormalizeCase> {};

TEST_P(NormalizeLevels, MatchLaterFfmpeg) {
  const NormalizeCase& c = GetParam();
  Picture picture(64, 48);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) picture.plane(0)[y * picture.width + x] = static_cast<std::uint8_t>(60 + 2 * x);
  }
  std::fill(picture.plane(1), picture.plane(1) + picture.width * picture.height / 2, std::uint8_t{128});
  VideoFrameInfo frame = picture.info();
  ASSERT_EQ(api_.ProcessVideo(context_, &frame, c.description), 1);
  for (int row : {0, picture.height / 2, picture.height - 1}) {
    for (int i = 0; i < kRampPoints; ++i) {
      EXPECT_NEAR(picture.at(0, kRampColumns[i], row), c.later[i], kTolerance)
          << "column " << kRampColumns[i] << ", row " << row;
    }
  }
  for (int index = 1; index < 3; ++index) {
    EXPECT_NEAR(picture.at(index, 16, 12), 128, kTolerance) << "plane " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, NormalizeLevels,
    ::testing::Values(
        NormalizeCase{"Defaults", "normalize", {16, 43, 72, 100, 128, 156, 184, 212, 235}},
        NormalizeCase{"HalfStrength", "normalize=strength=0.5", {38, 59, 81, 104, 125, 148, 171, 191, 211}},
        NormalizeCase{"OwnPoints", "normalize=blackpt=0x202020:whitept=0xe0e0e0",
                      {43, 64, 86, 107, 127, 148, 170, 190, 208}}),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.label); });

// Levels Debian 12's ffmpeg 5.1 gives at points of a small picture: for
// lenscorrection on the border (which FFmpeg 4.3.7 blacked out), inside it
// and in the chroma planes; for edgedetect the weak edges beside strong ones
// inside the picture (4.3.7 dropped them to black and looked at neighbours
// outside the plane instead); for dblur each row's first columns (4.3.7
// started every row's recursion from the top row's edge). fftfilt with its
// defaults keeps every coefficient: 5.1 gives a smooth picture back byte for
// byte, where 4.3.7's truncation left 63 of its luma pixels a level low.
enum class Source { pattern, noise, gradient };

struct PatternPoint {
  int plane, x, y, level;
};

struct PatternCase {
  const char* label;
  const char* description;
  Source source;    // PatternPicture, NoisePicture (seed 1) or GradientPicture, 64x48
  bool unchanged;   // 5.1 gives the picture back byte for byte
  int tolerance;    // levels float code compiled for another processor may move
  std::vector<PatternPoint> later;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.label; }

// Level 40 + 2x + y, raised by 30 for each plane after the first.
Picture GradientPicture(int width, int height) {
  Picture picture(width, height);
  for (int index = 0; index < 3; ++index) {
    for (int y = 0; y < picture.plane_height(index); ++y) {
      for (int x = 0; x < picture.plane_width(index); ++x) {
        picture.plane(index)[y * picture.plane_width(index) + x] =
            static_cast<std::uint8_t>(40 + 2 * x + y + 30 * index);
      }
    }
  }
  return picture;
}

Picture SourcePicture(Source source) {
  switch (source) {
    case Source::noise: return NoisePicture(64, 48, 1);
    case Source::gradient: return GradientPicture(64, 48);
    case Source::pattern: break;
  }
  return PatternPicture(64, 48);
}

class PatternLevels : public ParamContextFixture<PatternCase> {};

TEST_P(PatternLevels, MatchLaterFfmpeg) {
  const PatternCase& c = GetParam();
  const Picture source = SourcePicture(c.source);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  ASSERT_EQ(api_.ProcessVideo(context_, &frame, c.description), 1);
  if (c.unchanged) {
    EXPECT_EQ(picture.bytes, source.bytes);
  }
  for (const PatternPoint& point : c.later) {
    EXPECT_NEAR(picture.at(point.plane, point.x, point.y), point.level, c.tolerance)
        << "plane " << point.plane << " at " << point.x << "," << point.y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, PatternLevels,
    ::testing::Values(
        PatternCase{"LenscorrectionDefaults", "lenscorrection", Source::pattern, true, 0,
                    {{0, 0, 0, 16}, {0, 63, 0, 17}, {0, 0, 47, 187}, {0, 63, 47, 188}, {0, 32, 0, 20},
                     {0, 0, 24, 108}, {0, 32, 24, 112}, {0, 10, 40, 166}, {1, 0, 0, 66}, {1, 31, 23, 142},
                     {2, 31, 0, 113}, {2, 16, 12, 164}}},
        PatternCase{"LenscorrectionPincushion", "lenscorrection=k1=-0.2:k2=-0.1", Source::pattern, false, 0,
                    {{0, 0, 0, 177}, {0, 63, 0, 45}, {0, 0, 47, 159}, {0, 63, 47, 54}, {0, 32, 0, 46},
                     {0, 0, 24, 143}, {0, 32, 24, 112}, {0, 10, 40, 161}, {1, 0, 0, 153}, {1, 31, 23, 75},
                     {2, 31, 0, 124}, {2, 16, 12, 164}}},
        // The first seven points are weak edges 4.3.7 left black (16).
        PatternCase{"EdgedetectDefaults", "edgedetect", Source::noise, false, 0,
                    {{0, 54, 5, 57}, {0, 3, 9, 57}, {0, 3, 15, 50}, {0, 31, 27, 57}, {0, 12, 29, 59},
                     {0, 53, 41, 47}, {0, 4, 16, 57}, {0, 1, 1, 235}, {0, 10, 1, 159}, {0, 0, 0, 16},
                     {1, 5, 5, 128}, {2, 20, 20, 128}}},
        // 4.3.7 was 20 to 40 levels off on the first column below the top
        // rows, 17 to 27 on the chroma planes' first columns.
        PatternCase{"DblurDefaults", "dblur", Source::pattern, false, 1,
                    {{0, 0, 4, 93}, {0, 0, 6, 115}, {0, 0, 7, 124}, {0, 3, 6, 112}, {0, 0, 24, 125},
                     {0, 0, 40, 100}, {0, 32, 24, 126}, {0, 63, 24, 104}, {1, 1, 5, 132}, {1, 2, 4, 128},
                     {2, 0, 12, 76}, {2, 31, 12, 115}}},
        PatternCase{"FftfiltDefaults", "fftfilt", Source::gradient, true, 0, {}}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.label); });

// vibrato reads its 5 ms delay line from the first sample on. FFmpeg 4.3.7
// left it as allocated, so a stream began with whatever memory it got: in a
// player that ran a stream before, the freed samples of that one. Here one
// context runs a loud tone, and a second one must then turn silence into
// silence.
TEST(VibratoStart, IsSilentAfterAnotherStream) {
  const Exports& api = SharedRuntime();
  constexpr int kSamples = 1024;
  std::vector<std::int16_t> block(kSamples * 2);
  AudioBlockInfo info{2, 16, 0, kSamples, block.data()};
  OstrelContext* loud = api.CreateOstrelContext();
  ASSERT_NE(loud, nullptr);
  for (int call = 0; call < 20; ++call) {
    for (int i = 0; i < kSamples * 2; ++i) block[i] = static_cast<std::int16_t>((i * 7919 + call * 31) % 60000 - 30000);
    api.ProcessAudio(loud, &info, 44100, 100, "vibrato=f=7:d=1");
  }
  api.DestroyOstrelContext(loud);

  OstrelContext* quiet = api.CreateOstrelContext();
  ASSERT_NE(quiet, nullptr);
  for (int call = 0; call < 8; ++call) {
    std::fill(block.begin(), block.end(), std::int16_t{0});
    ASSERT_EQ(api.ProcessAudio(quiet, &info, 44100, 100, "vibrato=f=7:d=1"), 1) << "call " << call;
    const auto [low, high] = std::minmax_element(block.begin(), block.end());
    EXPECT_EQ(*low, 0) << "call " << call;
    EXPECT_EQ(*high, 0) << "call " << call;
  }
  api.DestroyOstrelContext(quiet);
}

}  // namespace
}  // namespace ostrel_test
