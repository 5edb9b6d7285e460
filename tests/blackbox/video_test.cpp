// The video path against the real FFmpeg bundle.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pictures.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

class VideoPath : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = api_.CreateOstrelContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override { api_.DestroyOstrelContext(context_); }

  int Process(Picture& picture, const char* description) {
    VideoFrameInfo frame = picture.info();
    return api_.ProcessVideo(context_, &frame, description);
  }

  const Exports& api_ = SharedRuntime();
  OstrelContext* context_ = nullptr;
};

void ExpectMirrored(const Picture& result, const Picture& source, bool horizontal) {
  for (int index = 0; index < 3; ++index) {
    const int w = source.plane_width(index), h = source.plane_height(index);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int sx = horizontal ? w - 1 - x : x;
        const int sy = horizontal ? y : h - 1 - y;
        ASSERT_EQ(result.at(index, x, y), source.at(index, sx, sy))
            << "plane " << index << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(VideoPath, HflipMirrorsEveryPlane) {
  const Picture source = PatternPicture(64, 36);
  Picture picture = source;
  ASSERT_EQ(Process(picture, "hflip"), 1);
  ExpectMirrored(picture, source, true);
}

TEST_F(VideoPath, VflipWithItsNegativeLineSizeIsCopiedTopRowFirst) {
  const Picture source = PatternPicture(48, 20);
  Picture picture = source;
  ASSERT_EQ(Process(picture, "vflip"), 1);
  ExpectMirrored(picture, source, false);
}

TEST_F(VideoPath, DoubleFlipIsTheIdentity) {
  const Picture source = PatternPicture(640, 360);
  Picture picture = source;
  ASSERT_EQ(Process(picture, "hflip,hflip"), 1);
  EXPECT_EQ(picture.bytes, source.bytes);
}

TEST_F(VideoPath, CaseOnlyChangeKeepsTheGraph) {
  // "HFLIP" names no filter: were the graph rebuilt, the call would fail.
  const Picture source = PatternPicture(32, 16);
  Picture first = source;
  ASSERT_EQ(Process(first, "hflip"), 1);
  Picture second = source;
  ASSERT_EQ(Process(second, "HFLIP"), 1);
  ExpectMirrored(second, source, true);
}

TEST_F(VideoPath, SizeChangeRebuilds) {
  Picture small = PatternPicture(32, 16);
  ASSERT_EQ(Process(small, "hflip"), 1);
  const Picture source = PatternPicture(64, 32);
  Picture large = source;
  ASSERT_EQ(Process(large, "hflip"), 1);
  ExpectMirrored(large, source, true);
}

TEST_F(VideoPath, DelayingFilterReturnsEarlierPictures) {
  // tblend with all_expr=B outputs the previous frame: one frame of delay.
  std::vector<Picture> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(PatternPicture(32, 16, i));
  Picture first = sent[0];
  EXPECT_EQ(Process(first, "tblend=all_expr=B"), 0);
  EXPECT_EQ(first.bytes, sent[0].bytes);
  for (int i = 1; i < 4; ++i) {
    Picture picture = sent[i];
    ASSERT_EQ(Process(picture, "tblend=all_expr=B"), 1) << i;
    EXPECT_EQ(picture.bytes, sent[i - 1].bytes) << i;
  }
}

TEST_F(VideoPath, SmallerOutputIsWrittenWithItsOwnRowLength) {
  const Picture source = PatternPicture(64, 32);
  Picture picture = source;
  ASSERT_EQ(Process(picture, "crop=32:16:0:0"), 1);
  Picture expected = source;
  for (int index = 0; index < 3; ++index) {
    const int w = source.plane_width(index) / 2, h = source.plane_height(index) / 2;
    std::uint8_t* out = expected.plane(index);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) out[y * w + x] = source.at(index, x, y);
    }
  }
  EXPECT_EQ(picture.bytes, expected.bytes);
}

TEST_F(VideoPath, LargerOutputIsCroppedInsideTheBuffer) {
  // The padded picture keeps the original in its top-left corner, which is
  // exactly what fits the host's frame.
  const int width = 64, height = 32;
  const Picture source = PatternPicture(width, height);
  GuardedBuffer buffer(source.bytes.size());
  std::memcpy(buffer.data(), source.bytes.data(), source.bytes.size());
  VideoFrameInfo frame{};
  frame.width = width;
  frame.height = height;
  frame.data = buffer.data();
  ASSERT_EQ(api_.ProcessVideo(context_, &frame, "pad=iw+64:ih+32:0:0:color=white"), 1);
  EXPECT_EQ(std::memcmp(buffer.data(), source.bytes.data(), source.bytes.size()), 0);
  ASSERT_EQ(api_.ProcessVideo(context_, &frame, "scale=iw*3:ih*3"), 1);
}

TEST_F(VideoPath, OtherPixelFormatCompletesWithoutCopying) {
  const Picture source = PatternPicture(32, 16);
  Picture picture = source;
  EXPECT_EQ(Process(picture, "hflip,format=rgb24"), 1);
  EXPECT_EQ(picture.bytes, source.bytes);
}

TEST_F(VideoPath, FailedBuildStaysFailedUntilTheDescriptionChanges) {
  const Picture source = PatternPicture(32, 16);
  Picture picture = source;
  EXPECT_EQ(Process(picture, "nosuchfilter"), 0);
  EXPECT_EQ(Process(picture, "nosuchfilter"), 0);
  EXPECT_EQ(Process(picture, "hflip=unknown_option=1"), 0);
  EXPECT_EQ(Process(picture, "hflip[x]"), 0);  // the sink's input stays unconnected
  EXPECT_EQ(picture.bytes, source.bytes);
  ASSERT_EQ(Process(picture, "hflip"), 1);
  ExpectMirrored(picture, source, true);
}

TEST_F(VideoPath, FreshContextWithEmptyFrameDoesNotBuild) {
  std::uint8_t byte = 42;
  VideoFrameInfo frame{};
  frame.data = &byte;
  EXPECT_EQ(api_.ProcessVideo(context_, &frame, "null"), 0);
  EXPECT_EQ(byte, 42);
}

struct RefusedSize {
  const char* label;
  int width;
  int height;
};

void PrintTo(const RefusedSize& c, std::ostream* os) { *os << c.label; }

class RefusedSizes : public VideoPath, public ::testing::WithParamInterface<RefusedSize> {};

TEST_P(RefusedSizes, ReturnZeroWithTheBufferUntouched) {
  const RefusedSize& size = GetParam();
  // A buffer far smaller than the claimed size: nothing may be read from it.
  std::vector<std::uint8_t> bytes(64, 77);
  VideoFrameInfo frame{};
  frame.width = size.width;
  frame.height = size.height;
  frame.data = bytes.data();
  EXPECT_EQ(api_.ProcessVideo(context_, &frame, "null"), 0);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, 77));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RefusedSizes,
    ::testing::Values(RefusedSize{"OddWidth", 33, 16}, RefusedSize{"OddHeight", 32, 15},
                      RefusedSize{"NegativeWidth", -32, 16}, RefusedSize{"NegativeHeight", 32, -16},
                      RefusedSize{"BufferSizeOver32Bits", 65536, 32768},
                      RefusedSize{"Largest", INT_MAX - 1, INT_MAX - 1}),
    [](const ::testing::TestParamInfo<RefusedSize>& info) { return std::string(info.param.label); });

TEST_F(VideoPath, RefusedSizeLeavesTheGraphAsItWas) {
  const Picture source = PatternPicture(32, 16);
  Picture picture = source;
  ASSERT_EQ(Process(picture, "tblend=all_expr=B"), 0);
  std::vector<std::uint8_t> bytes(64, 1);
  VideoFrameInfo odd{};
  odd.width = 31;
  odd.height = 16;
  odd.data = bytes.data();
  EXPECT_EQ(api_.ProcessVideo(context_, &odd, "tblend=all_expr=B"), 0);
  Picture next = PatternPicture(32, 16, 1);
  ASSERT_EQ(Process(next, "tblend=all_expr=B"), 1);
  EXPECT_EQ(next.bytes, source.bytes);
}

}  // namespace
}  // namespace ostrel_test
