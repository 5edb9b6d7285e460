// The video path against the real FFmpeg bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pictures.h"
#include "reference_video.h"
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

// Luma levels that mark frames, 16 + index mod 200, and the index of the
// frame a level marks among the calls up to `call`.
int Marker(int index) { return 16 + index % 200; }
int SourceOf(int level, int call) {
  int source = call - ((call % 200 - (level - 16)) % 200 + 200) % 200;
  return source;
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

TEST_F(VideoPath, PicturesBeyond16384SquaredAreRefusedBeforeAnyFrame) {
  const Picture source = PatternPicture(32, 242);
  Picture picture = source;
  // 15295x116000 after the scale, 2.6 GB a frame; and one pixel column past
  // the limit in the middle of a graph.
  EXPECT_EQ(Process(picture, "scale=-95:116k,vflip"), 0);
  EXPECT_EQ(Process(picture, "scale=16386:16384,scale=32:242"), 0);
  EXPECT_EQ(picture.bytes, source.bytes);
  EXPECT_EQ(Process(picture, "scale=8192:8192,scale=32:242"), 1);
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

// A picture of one level in the luma plane and neutral chroma: the level
// marks the frame, and filters that move or mix rows keep it.
Picture MarkedPicture(int width, int height, int index) {
  Picture picture(width, height);
  const std::size_t luma = std::size_t(width) * height;
  std::fill(picture.bytes.begin(), picture.bytes.begin() + luma, static_cast<std::uint8_t>(Marker(index)));
  std::fill(picture.bytes.begin() + luma, picture.bytes.end(), 128);
  return picture;
}

// How a graph's flow shows to the host over a long run of calls.
struct FlowCase {
  const char* label;
  const char* description;
  int calls;
  // Share of calls that return 1.
  double least_share;
  double most_share;
  // A picture handed back is the one pushed this many calls earlier at most,
  // and never an older one than the picture before it; -1: the graph loops
  // over its first `loop_size` pictures instead.
  int most_delay;
  int loop_size;
  // Calls before the pictures are checked (a fade alters them at first).
  int checked_from;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.label; }

class GraphFlow : public VideoPath, public ::testing::WithParamInterface<FlowCase> {};

// Enough calls at 640x360 that a frame kept per call would show as tens of
// megabytes; the resident set must stay within a few.
TEST_P(GraphFlow, MemoryStaysFlatAndPicturesComeInOrder) {
  const FlowCase& c = GetParam();
  constexpr int kWidth = 640, kHeight = 360;
  constexpr std::int64_t kAllowedGrowth = std::int64_t{6} << 20;
  int returned = 0, previous_source = -1;
  std::int64_t memory_after_warm_up = 0;
  for (int call = 0; call < c.calls; ++call) {
    const Picture sent = MarkedPicture(kWidth, kHeight, call);
    Picture picture = sent;
    const int result = Process(picture, c.description);
    ASSERT_TRUE(result == 0 || result == 1) << call;
    if (call == c.calls / 4) memory_after_warm_up = MemoryInUse();
    if (result == 0) {
      ASSERT_EQ(picture.bytes, sent.bytes) << "call " << call << " returned 0 but wrote";
      continue;
    }
    ++returned;
    if (call < c.checked_from) continue;
    const int source = SourceOf(picture.bytes[0], call);
    if (c.most_delay >= 0) {
      ASSERT_GE(source, call - c.most_delay) << "call " << call;
      ASSERT_GE(source, previous_source) << "call " << call;
    } else {
      ASSERT_LT(source % 200, c.loop_size) << "call " << call;
    }
    previous_source = source;
  }
  const double share = static_cast<double>(returned) / c.calls;
  EXPECT_GE(share, c.least_share);
  EXPECT_LE(share, c.most_share);
  if (MemoryGrowthMeasurable()) {
    const std::int64_t growth = MemoryInUse() - memory_after_warm_up;
    EXPECT_LT(growth, kAllowedGrowth) << "grew by " << (growth >> 20) << " MiB over " << c.calls << " calls";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, GraphFlow,
    ::testing::Values(
        // Two pictures a frame: the first of each call is shown, the other dropped.
        FlowCase{"YadifDoubleRate", "yadif=mode=1", 400, 0.99, 1.0, 1, 0, 0},
        FlowCase{"TinterlaceDoubleRate", "tinterlace=mode=interlacex2", 400, 0.99, 1.0, 1, 0, 0},
        FlowCase{"SeparateFields", "separatefields", 400, 0.99, 1.0, 1, 0, 0},
        FlowCase{"Fps50", "fps=50", 400, 0.99, 1.0, 1, 0, 0},
        // Ends after five frames: nothing more is pushed, every later call returns 0.
        FlowCase{"TrimEnds", "trim=end_frame=5", 400, 5.0 / 400, 5.0 / 400, 0, 0, 0},
        // Stops taking input once it holds its frames and repeats them.
        FlowCase{"LoopWithoutEnd", "loop=loop=-1:size=10", 400, 1.0, 1.0, -1, 10, 0},
        // Time-based: 12 of every 25 frames at the declared 25 per second.
        FlowCase{"Fps12", "fps=12", 400, 0.47, 0.49, 3, 0, 0},
        FlowCase{"FadeIn", "fade=in:0:25", 400, 1.0, 1.0, 0, 0, 25}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.label); });

// With a double-rate filter each call hands back the first picture the
// graph makes of it: for yadif that is the picture single-rate mode makes.
TEST_F(VideoPath, DoubleRateYadifShowsWhatSingleRateShows) {
  OstrelContext* single = api_.CreateOstrelContext();
  for (int i = 0; i < 12; ++i) {
    const Picture sent = PatternPicture(64, 36, i);
    Picture doubled = sent, once = sent;
    VideoFrameInfo frame = once.info();
    const int single_result = api_.ProcessVideo(single, &frame, "yadif=mode=0");
    ASSERT_EQ(Process(doubled, "yadif=mode=1"), single_result) << i;
    EXPECT_EQ(doubled.bytes, once.bytes) << i;
  }
  api_.DestroyOstrelContext(single);
}

// Frames carry their index in the time base of 1/25, so filters of time give
// what FFmpeg gives for the same frames.
class TimedFilters : public VideoPath, public ::testing::WithParamInterface<const char*> {};

TEST_P(TimedFilters, MatchADirectGraphByteForByte) {
  const char* description = GetParam();
  ReferenceVideoGraph reference(64, 36, description);
  ASSERT_TRUE(reference.ok());
  for (int i = 0; i < 30; ++i) {
    const Picture sent = PatternPicture(64, 36, i);
    const std::vector<Picture> expected = reference.Process(sent);
    ASSERT_EQ(expected.size(), 1u) << i;
    Picture picture = sent;
    ASSERT_EQ(Process(picture, description), 1) << i;
    EXPECT_EQ(picture.bytes, expected[0].bytes) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Expressions, TimedFilters,
                         ::testing::Values("fade=in:0:10", "fade=out:10:10", "hue=H=PI*t",
                                           "setpts=2*PTS,fade=in:st=0.4:d=0.4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// The host's pixels go into pooled buffers; a filter that still holds
// earlier frames must keep them as they were, never see them overwritten by
// the next call's copy.
class HeldFrames : public VideoPath, public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldFrames, MatchADirectGraphWithAFreshBufferPerFrame) {
  const char* description = GetParam();
  ReferenceVideoGraph reference(64, 36, description);
  ASSERT_TRUE(reference.ok());
  for (int i = 0; i < 20; ++i) {
    const Picture sent = PatternPicture(64, 36, i);
    const std::vector<Picture> expected = reference.Process(sent);
    ASSERT_LE(expected.size(), 1u) << i;
    Picture picture = sent;
    const int result = Process(picture, description);
    ASSERT_EQ(result, expected.empty() ? 0 : 1) << "frame " << i;
    EXPECT_EQ(picture.bytes, expected.empty() ? sent.bytes : expected[0].bytes) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, HeldFrames,
    ::testing::Values("tmix=frames=3", "tblend=all_mode=difference",
                      "split[a][b];[b]tpad=start=2:start_mode=clone[d];[a][d]blend=all_mode=average"),
    [](const ::testing::TestParamInfo<const char*>& info) {
      std::string name;
      for (const char* c = info.param; *c != '\0' && *c != ';'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

// An odd output size has chroma planes of the rounded-up halves: 161x121
// luma comes with 81x61 chroma, all of it written.
TEST_F(VideoPath, OddOutputSizeWritesItsLastChromaColumnAndRow) {
  constexpr int kWidth = 322, kHeight = 242;
  Picture picture(kWidth, kHeight);
  const std::size_t luma = std::size_t(kWidth) * kHeight;
  std::fill(picture.bytes.begin(), picture.bytes.begin() + luma, 60);
  std::fill(picture.bytes.begin() + luma, picture.bytes.begin() + luma * 5 / 4, 100);
  std::fill(picture.bytes.begin() + luma * 5 / 4, picture.bytes.end(), 150);
  const Picture sent = picture;
  GuardedBuffer buffer(picture.bytes.size());
  std::copy(picture.bytes.begin(), picture.bytes.end(), buffer.data());
  VideoFrameInfo frame{};
  frame.width = kWidth;
  frame.height = kHeight;
  frame.data = buffer.data();
  // Scaling keeps flat planes flat; the lut marks what was written.
  ASSERT_EQ(api_.ProcessVideo(context_, &frame, "scale=161:121,lutyuv=y=val+1:u=val+1:v=val+1"), 1);
  const std::uint8_t* u = buffer.data() + luma;
  const std::uint8_t* v = u + luma / 4;
  auto count = [](const std::uint8_t* plane, std::size_t bytes, std::uint8_t value) {
    return static_cast<std::size_t>(std::count(plane, plane + bytes, value));
  };
  EXPECT_EQ(count(buffer.data(), luma, 61), 161u * 121u);
  EXPECT_EQ(count(u, luma / 4, 101), 81u * 61u);
  EXPECT_EQ(count(v, luma / 4, 151), 81u * 61u);
  // Rows of the output's own length from the start of each plane.
  EXPECT_EQ(u[81 * 61 - 1], 101);
  EXPECT_EQ(u[81 * 61], 100);
  EXPECT_EQ(v[81 * 61 - 1], 151);
}

// At the end of the stream the half stops: 0, untouched, until a parameter
// change rebuilds the graph, which then runs as new.
TEST_F(VideoPath, EndOfStreamHoldsUntilAParameterChange) {
  auto run = [&](int width, const char* description, int calls) {
    int ones = 0;
    for (int i = 0; i < calls; ++i) {
      const Picture sent = PatternPicture(width, 16, i);
      Picture picture = sent;
      const int result = Process(picture, description);
      if (result == 0) {
        EXPECT_EQ(picture.bytes, sent.bytes) << i;
      }
      ones += result;
    }
    return ones;
  };
  EXPECT_EQ(run(32, "trim=end_frame=3", 8), 3);
  EXPECT_EQ(run(32, "trim=end_frame=3", 4), 0);
  EXPECT_EQ(run(48, "trim=end_frame=3", 8), 3);   // a new size
  EXPECT_EQ(run(48, "TRIM=end_frame=3", 4), 0);   // no change: still ended
  EXPECT_EQ(run(48, "trim=end_frame=2", 8), 2);   // a new description
  EXPECT_EQ(run(48, "select=lt(n\\,4)", 8), 4);  // no end, no output past 4
}

}  // namespace
}  // namespace ostrel_test
