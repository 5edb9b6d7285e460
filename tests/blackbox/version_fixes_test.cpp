// Filters whose FFmpeg 4.3.7 output was wrong, mended in the bundle to what
// later FFmpeg (Debian 12's 5.1) computes: each case runs flat pictures
// through the library and wants the levels Debian's ffmpeg 5.1 gave for them.
// The census's reference column (scripts/census.sh --full) finds such
// filters by running every case through Debian's ffmpeg as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "pictures.h"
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

class ColorbalanceLevels : public ::testing::TestWithParam<BalanceCase> {
 protected:
  void SetUp() override {
    context_ = api_.CreateOstrelContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override { api_.DestroyOstrelContext(context_); }

  const Exports& api_ = SharedRuntime();
  OstrelContext* context_ = nullptr;
};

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

}  // namespace
}  // namespace ostrel_test
