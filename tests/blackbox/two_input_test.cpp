// Filters with two video inputs (overlay, blend, psnr, ssim) take their
// frames from framesync, which copies the main frame into a buffer of the
// link's pool before the filter writes on it; dedot copies the frame it
// cleans the same way. Pooled buffers come back for later frames, so each
// row runs twelve frames of 640x360 (a luma plane of 225 KiB) for a buffer
// handed out twice, or a copy left short, to show in the pictures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pictures.h"
#include "reference_video.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr int kWidth = 640, kHeight = 360, kFrames = 12;

struct TwoInputCase {
  const char* label;
  const char* description;
  // The filter leaves the main picture as it was (a frame over itself, or a
  // measuring filter): what comes out must be what went in, whatever
  // FFmpeg's code does on both sides.
  bool gives_main_back;
};

void PrintTo(const TwoInputCase& row, std::ostream* os) { *os << row.description; }

class TwoInputFilters : public ::testing::TestWithParam<TwoInputCase> {};

TEST_P(TwoInputFilters, MatchADirectGraphFrameAfterFrame) {
  const TwoInputCase& row = GetParam();
  ReferenceVideoGraph reference(kWidth, kHeight, row.description);
  ASSERT_TRUE(reference.ok()) << row.description;
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  int compared = 0;
  for (int i = 0; i < kFrames; ++i) {
    const Picture sent = NoisePicture(kWidth, kHeight, 40 + i);
    const std::vector<Picture> expected = reference.Process(sent);
    ASSERT_LE(expected.size(), 1u) << "frame " << i;
    Picture picture = sent;
    VideoFrameInfo frame = picture.info();
    const int result = api.ProcessVideo(context, &frame, row.description);
    ASSERT_EQ(result, expected.empty() ? 0 : 1) << "frame " << i;
    if (expected.empty()) continue;
    ++compared;
    EXPECT_TRUE(picture.bytes == expected[0].bytes) << row.description << ", frame " << i;
    if (row.gives_main_back) EXPECT_TRUE(picture.bytes == sent.bytes) << row.description << ", frame " << i;
  }
  api.DestroyOstrelContext(context);
  // Delays of a frame or two at most: most frames are compared.
  EXPECT_GE(compared, kFrames - 2) << row.description;
}

INSTANTIATE_TEST_SUITE_P(
    Framesync, TwoInputFilters,
    ::testing::Values(
        TwoInputCase{"OverlayOverItself", "split[a][b];[a][b]overlay", true},
        TwoInputCase{"OverlaySmallAtOffset", "split[a][b];[b]scale=160:90,hflip[p];[a][p]overlay=x=20:y=30", false},
        TwoInputCase{"OverlayOfASource", "color=c=red@0.5:s=200x100[s];[in][s]overlay=x=100:y=50", false},
        TwoInputCase{"BlendNormal", "split[a][b];[a][b]blend", true},
        TwoInputCase{"BlendAverageMirrored", "split[a][b];[b]hflip[c];[a][c]blend=all_mode=average", false},
        TwoInputCase{"Psnr", "split[a][b];[a][b]psnr", true},
        TwoInputCase{"Ssim", "split[a][b];[b]vflip[c];[a][c]ssim", true},
        // The overlaid frames are held by tmix while later frames take
        // buffers from the same pool.
        TwoInputCase{"OverlayHeldByTmix", "split[a][b];[b]hflip[c];[a][c]overlay=x=8:y=8,tmix=frames=3", false},
        TwoInputCase{"Dedot", "dedot", false}),
    [](const ::testing::TestParamInfo<TwoInputCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ostrel_test
