// Contract checks of the exports that need no particular graph.
#include <gtest/gtest.h>

#include <vector>

#include "pictures.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

TEST(Boundary, NullArgumentsReturnZeroAndTouchNothing) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  Picture picture = PatternPicture(32, 16);
  const auto original_picture = picture.bytes;
  VideoFrameInfo frame = picture.info();
  std::vector<std::int16_t> samples(2 * 1024, 11);
  AudioBlockInfo block{2, 16, 0, 1024, samples.data()};

  EXPECT_EQ(api.ProcessVideo(nullptr, &frame, "hflip"), 0);
  EXPECT_EQ(api.ProcessVideo(context, nullptr, "hflip"), 0);
  EXPECT_EQ(api.ProcessVideo(context, &frame, nullptr), 0);
  VideoFrameInfo no_pixels = frame;
  no_pixels.data = nullptr;
  EXPECT_EQ(api.ProcessVideo(context, &no_pixels, "hflip"), 0);
  EXPECT_EQ(picture.bytes, original_picture);

  EXPECT_EQ(api.ProcessAudio(nullptr, &block, 44100, 150, ""), 0);
  EXPECT_EQ(api.ProcessAudio(context, nullptr, 44100, 150, ""), 0);
  AudioBlockInfo no_samples = block;
  no_samples.data = nullptr;
  EXPECT_EQ(api.ProcessAudio(context, &no_samples, 44100, 150, ""), 0);
  EXPECT_EQ(samples, std::vector<std::int16_t>(samples.size(), 11));

  api.DestroyOstrelContext(context);
  api.DestroyOstrelContext(nullptr);
}

TEST(Boundary, ContextsAreIndependent) {
  const Exports& api = SharedRuntime();
  OstrelContext* flipping = api.CreateOstrelContext();
  OstrelContext* passing = api.CreateOstrelContext();
  Picture a = PatternPicture(16, 8);
  Picture b = PatternPicture(16, 8);
  const auto original = b.bytes;
  VideoFrameInfo fa = a.info(), fb = b.info();
  EXPECT_EQ(api.ProcessVideo(flipping, &fa, "hflip"), 1);
  EXPECT_EQ(api.ProcessVideo(passing, &fb, "null"), 1);
  EXPECT_NE(a.bytes, original);
  EXPECT_EQ(b.bytes, original);
  api.DestroyOstrelContext(flipping);
  api.DestroyOstrelContext(passing);
}

TEST(Boundary, GraphsRunOnTheCallersThread) {
  // Left at its default, libavfilter starts a pool of slice threads per graph.
  const Exports& api = SharedRuntime();
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  OstrelContext* context = api.CreateOstrelContext();
  Picture picture = PatternPicture(1920, 1080);
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip,scale=iw/2:ih/2,hqdn3d"), 1);
  std::vector<std::int16_t> samples(2 * 1024, 100);
  AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
  EXPECT_EQ(api.ProcessAudio(context, &block, 44100, 150, "volume=0.5,highpass=f=200"), 1);
  EXPECT_EQ(ThreadCount(), before);
  api.DestroyOstrelContext(context);
}

// This case is for the sanitizer and memcheck runs of the suite: a leak or a
// bad free of a context that never processed anything shows only there. Run
// plainly, it fails only when a context cannot be made.
TEST(Boundary, ContextWithoutCallsIsDestroyedCleanly) {
  const Exports& api = SharedRuntime();
  for (int i = 0; i < 100; ++i) {
    OstrelContext* context = api.CreateOstrelContext();
    ASSERT_NE(context, nullptr) << i;
    api.DestroyOstrelContext(context);
  }
}

}  // namespace
}  // namespace ostrel_test
