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

// lenscorrection on PatternPicture(64, 48): what Debian 12's ffmpeg 5.1 gives
// at points on the border (which FFmpeg 4.3.7 blacked out), inside it and in
// the chroma planes.
struct LensPoint {
  int plane, x, y, level;
};

struct LensCase {
  const char* label;
  const char* description;
  bool unchanged;  // 5.1 gives the picture back byte for byte
  LensPoint later[12];
};

void PrintTo(const LensCase& c, std::ostream* os) { *os << c.label; }

class LenscorrectionLevels : public ParamContextFixture<LensCase> {};

TEST_P(LenscorrectionLevels, MatchLaterFfmpeg) {
  const LensCase& c = GetParam();
  const Picture source = PatternPicture(64, 48);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  ASSERT_EQ(api_.ProcessVideo(context_, &frame, c.description), 1);
  if (c.unchanged) {
    EXPECT_EQ(picture.bytes, source.bytes);
  }
  for (const LensPoint& point : c.later) {
    EXPECT_EQ(picture.at(point.plane, point.x, point.y), point.level)
        << "plane " << point.plane << " at " << point.x << "," << point.y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, LenscorrectionLevels,
    ::testing::Values(
        LensCase{"Defaults", "lenscorrection", true,
                 {{0, 0, 0, 16}, {0, 63, 0, 17}, {0, 0, 47, 187}, {0, 63, 47, 188}, {0, 32, 0, 20},
                  {0, 0, 24, 108}, {0, 32, 24, 112}, {0, 10, 40, 166}, {1, 0, 0, 66}, {1, 31, 23, 142},
                  {2, 31, 0, 113}, {2, 16, 12, 164}}},
        LensCase{"Pincushion", "lenscorrection=k1=-0.2:k2=-0.1", false,
                 {{0, 0, 0, 177}, {0, 63, 0, 45}, {0, 0, 47, 159}, {0, 63, 47, 54}, {0, 32, 0, 46},
                  {0, 0, 24, 143}, {0, 32, 24, 112}, {0, 10, 40, 161}, {1, 0, 0, 153}, {1, 31, 23, 75},
                  {2, 31, 0, 124}, {2, 16, 12, 164}}}),
    [](const ::testing::TestParamInfo<LensCase>& info) { return std::string(info.param.label); });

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
