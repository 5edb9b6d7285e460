// The video path against the real FFmpeg bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pictures.h"
#include "reference_video.h"
#include "context_fixture.h"
#include "guarded_frame.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

class VideoPath : public ContextFixture<> {};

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

// FFmpeg's graph syntax tells letter case apart, so a change of case is a
// change: "HFLIP" names no filter, and "hue=H" takes radians where "hue=h"
// takes degrees.
TEST_F(VideoPath, LetterCaseChangeRebuilds) {
  const Picture source = PatternPicture(32, 16);
  Picture first = source;
  ASSERT_EQ(Process(first, "hflip"), 1);
  Picture second = source;
  EXPECT_EQ(Process(second, "HFLIP"), 0);
  EXPECT_EQ(second.bytes, source.bytes);
  Picture third = source;
  ASSERT_EQ(Process(third, "hflip"), 1);
  ExpectMirrored(third, source, true);

  for (const char* description : {"hue=h=90", "hue=H=90"}) {
    ReferenceVideoGraph reference(32, 16, description);
    ASSERT_TRUE(reference.ok()) << description;
    const std::vector<Picture> expected = reference.Process(source);
    ASSERT_EQ(expected.size(), 1u) << description;
    Picture picture = source;
    ASSERT_EQ(Process(picture, description), 1) << description;
    EXPECT_EQ(picture.bytes, expected[0].bytes) << description;
  }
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

// A picture larger than the frame is scaled down into it, never written
// past it: pad's white right and bottom halves end up in the frame's right
// and bottom halves.
TEST_F(VideoPath, LargerOutputIsFittedInsideTheBuffer) {
  const int width = 64, height = 32;
  const Picture source = PatternPicture(width, height);
  GuardedFrame buffer(source);
  ASSERT_EQ(api_.ProcessVideo(context_, buffer.info(), "pad=iw*2:ih*2:0:0:color=white"), 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x < width / 2 + 2 && y < height / 2 + 2) continue;  // the picture and the scaler's reach
      ASSERT_EQ(buffer.data()[y * width + x], 235) << x << "," << y;
    }
  }
  ASSERT_EQ(api_.ProcessVideo(context_, buffer.info(), "scale=iw*3:ih*3"), 1);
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

// A 0x0 frame passes the size checks and its build fails (the source takes
// no empty picture): nothing is read or written, whether the half is fresh
// or has a graph, and the next frame of the same description builds at its
// own size.
TEST_F(VideoPath, EmptyFrameFailsItsBuildAndTheNextFrameBuilds) {
  std::uint8_t byte = 42;
  VideoFrameInfo empty{};
  empty.data = &byte;
  const Picture source = PatternPicture(32, 16);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(api_.ProcessVideo(context_, &empty, "hflip"), 0) << "round " << round;
    EXPECT_EQ(byte, 42);
    int held = -1;
    ASSERT_EQ(api_.GetOstrelDelay(context_, &held, nullptr), 1);
    EXPECT_EQ(held, 0) << "round " << round;
    Picture picture = source;
    ASSERT_EQ(Process(picture, "hflip"), 1) << "round " << round;
    ExpectMirrored(picture, source, true);
  }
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
    // The centre: a field of separatefields comes back between two bars.
    const int source = SourceOf(picture.bytes[std::size_t(kHeight / 2) * kWidth + kWidth / 2], call);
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

// The library against a direct graph of the same description on the same
// frames, each in a fresh buffer of av_frame_get_buffer's and stamped with its
// index in the time base of 1/25: filters of time give what FFmpeg gives for
// the same frames; a filter that still holds earlier frames keeps them as
// they were, never overwritten by the next call's copy into the pooled
// buffers; output in another pixel format comes back as libavfilter's own
// conversion makes it, exactly as if the description ended in
// format=yuv420p.
struct DirectCase {
  const char* label;
  const char* description;
  const char* direct;  // what the direct graph runs: null for `description`
  int width, height, frames;
  bool holds;  // a call may give no picture while the graph holds frames back
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.label; }

class DirectGraph : public VideoPath, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectGraph, GivesTheDirectGraphsBytes) {
  const DirectCase& c = GetParam();
  ReferenceVideoGraph reference(c.width, c.height, c.direct != nullptr ? c.direct : c.description);
  ASSERT_TRUE(reference.ok());
  for (int i = 0; i < c.frames; ++i) {
    const Picture sent = PatternPicture(c.width, c.height, i);
    const std::vector<Picture> expected = reference.Process(sent);
    if (c.holds) {
      ASSERT_LE(expected.size(), 1u) << i;
    } else {
      ASSERT_EQ(expected.size(), 1u) << i;
    }
    Picture picture = sent;
    ASSERT_EQ(Process(picture, c.description), expected.empty() ? 0 : 1) << "frame " << i;
    EXPECT_EQ(picture.bytes, expected.empty() ? sent.bytes : expected[0].bytes) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DirectGraph,
    ::testing::Values(
        // Expressions of time.
        DirectCase{"FadeIn", "fade=in:0:10", nullptr, 64, 36, 30, false},
        DirectCase{"FadeOut", "fade=out:10:10", nullptr, 64, 36, 30, false},
        DirectCase{"HueOfTime", "hue=H=PI*t", nullptr, 64, 36, 30, false},
        DirectCase{"FadeAfterSetpts", "setpts=2*PTS,fade=in:st=0.4:d=0.4", nullptr, 64, 36, 30, false},
        // Held frames.
        DirectCase{"Tmix", "tmix=frames=3", nullptr, 64, 36, 20, true},
        DirectCase{"Tblend", "tblend=all_mode=difference", nullptr, 64, 36, 20, true},
        DirectCase{"BlendWithTpad", "split[a][b];[b]tpad=start=2:start_mode=clone[d];[a][d]blend=all_mode=average",
                   nullptr, 64, 36, 20, true},
        // Other pixel formats.
        DirectCase{"FormatCurves", "curves=preset=vintage", "curves=preset=vintage,format=yuv420p", 96, 54, 3, false},
        DirectCase{"FormatEdgedetect", "edgedetect", "edgedetect,format=yuv420p", 96, 54, 3, false},
        DirectCase{"FormatGray", "format=gray", "format=gray,format=yuv420p", 96, 54, 3, false},
        DirectCase{"FormatColorbalance", "colorbalance=rs=0.3", "colorbalance=rs=0.3,format=yuv420p", 96, 54, 3, false},
        DirectCase{"FormatLutrgb", "lutrgb=r=negval", "lutrgb=r=negval,format=yuv420p", 96, 54, 3, false},
        DirectCase{"FormatYuv444p", "format=yuv444p,hflip", "format=yuv444p,hflip,format=yuv420p", 96, 54, 3, false},
        DirectCase{"FormatRgb24Last", "hflip,format=rgb24", "hflip,format=rgb24,format=yuv420p", 96, 54, 3, false},
        DirectCase{"FormatExplicitLabels", "[in]format=rgb24,hflip[out]", "[in]format=rgb24,hflip,format=yuv420p[out]", 96, 54, 3, false},
        DirectCase{"FormatExplicitLabelsAtI420", "[in]hflip[out]", "[in]hflip[out]", 96, 54, 3, false},
        // Widths whose rows and chroma rows are no multiple of 32: the
        // pooled input must be laid out as av_frame_get_buffer lays out a
        // frame, its rows on 32-byte boundaries with their padding, which
        // the SIMD routines read and write in whole aligned groups (limiter's
        // SSE2 stores fault on rows aligned to less than 16 bytes). Not here:
        // filters whose groups run past the width into padding valgrind
        // sees as uninitialised (bwdif, atadenoise; cpu_paths_test.cpp crops
        // for those).
        DirectCase{"RowsGradfun", "gradfun=3.5:8", nullptr, 98, 54, 3, false},
        DirectCase{"RowsRemovegrain", "removegrain=m0=4:m1=12:m2=20", nullptr, 98, 54, 3, false},
        DirectCase{"RowsEq", "eq=contrast=1.3:brightness=0.05", nullptr, 98, 54, 3, false},
        DirectCase{"RowsHqdn3d", "hqdn3d", nullptr, 98, 54, 3, false},
        DirectCase{"RowsBlend", "split[a][b];[a][b]blend=all_mode=multiply", nullptr, 98, 54, 3, false},
        DirectCase{"RowsOverlay", "split[a][b];[b]crop=40:20:3:2[c];[a][c]overlay=x=5:y=3", nullptr, 98, 54, 3, false},
        DirectCase{"RowsMaskedmerge", "split=3[a][b][c];[a][b][c]maskedmerge", nullptr, 98, 54, 3, false},
        DirectCase{"RowsLimiter", "limiter=min=40:max=200", nullptr, 98, 54, 3, false},
        DirectCase{"RowsYadif", "yadif", nullptr, 98, 54, 6, true},
        DirectCase{"RowsInterlace", "interlace", nullptr, 98, 54, 6, true},
        DirectCase{"RowsHflipNarrow", "hflip", nullptr, 34, 18, 3, false},
        DirectCase{"RowsGradfunNarrow", "gradfun", nullptr, 34, 18, 3, false}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.label); });

// An odd output size has chroma planes of the rounded-up halves: 161x121
// luma comes with 81x61 chroma. Of the host's aspect, it is scaled back over
// the whole frame.
TEST_F(VideoPath, OddOutputSizeIsFittedOverTheWholeFrame) {
  constexpr int kWidth = 322, kHeight = 242;
  Picture picture(kWidth, kHeight);
  const std::size_t luma = std::size_t(kWidth) * kHeight;
  std::fill(picture.bytes.begin(), picture.bytes.begin() + luma, 60);
  std::fill(picture.bytes.begin() + luma, picture.bytes.begin() + luma * 5 / 4, 100);
  std::fill(picture.bytes.begin() + luma * 5 / 4, picture.bytes.end(), 150);
  GuardedFrame buffer(picture);
  // Scaling keeps flat planes flat; the lut marks what was written.
  ASSERT_EQ(api_.ProcessVideo(context_, buffer.info(), "scale=161:121,lutyuv=y=val+1:u=val+1:v=val+1"), 1);
  const std::uint8_t* y = buffer.data();
  const std::uint8_t* u = y + luma;
  const std::uint8_t* v = u + luma / 4;
  EXPECT_EQ(std::count(y, u, 61), static_cast<std::ptrdiff_t>(luma));
  EXPECT_EQ(std::count(u, v, 101), static_cast<std::ptrdiff_t>(luma / 4));
  EXPECT_EQ(std::count(v, v + luma / 4, 151), static_cast<std::ptrdiff_t>(luma / 4));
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
  EXPECT_EQ(run(48, "TRIM=end_frame=3", 4), 0);   // another text: no such filter
  EXPECT_EQ(run(48, "trim=end_frame=2", 8), 2);   // a new description
  EXPECT_EQ(run(48, "select=lt(n\\,4)", 8), 4);  // no end, no output past 4
}

// Y, U, V of the bars around a picture that does not fill the frame.
constexpr std::uint8_t kBar[3] = {16, 128, 128};

// A strip that already fills one side of the frame keeps its own pixels,
// centred between bars along the other side.
struct StripCase {
  const char* label;
  const char* description;
  int x, y, width, height;  // where the strip lands, in luma pixels
  int source_x, source_y;   // where it came from
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.label; }

class FittedStrip : public VideoPath, public ::testing::WithParamInterface<StripCase> {};

TEST_P(FittedStrip, KeepsItsPixelsBetweenExactBars) {
  const StripCase& c = GetParam();
  const Picture source = PatternPicture(64, 48);
  Picture picture = source;
  ASSERT_EQ(Process(picture, c.description), 1);
  for (int index = 0; index < 3; ++index) {
    const int sub = index == 0 ? 1 : 2;
    for (int y = 0; y < picture.plane_height(index); ++y) {
      for (int x = 0; x < picture.plane_width(index); ++x) {
        const bool inside = x >= c.x / sub && x < (c.x + c.width) / sub && y >= c.y / sub &&
                            y < (c.y + c.height) / sub;
        const std::uint8_t expected =
            inside ? source.at(index, x - c.x / sub + c.source_x / sub, y - c.y / sub + c.source_y / sub)
                   : kBar[index];
        ASSERT_EQ(picture.at(index, x, y), expected) << "plane " << index << " at " << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bars, FittedStrip,
    ::testing::Values(StripCase{"Letterbox", "crop=64:24:0:10", 0, 12, 64, 24, 0, 10},
                      StripCase{"Pillarbox", "crop=32:48:6:0", 16, 0, 32, 48, 6, 0}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.label); });

// A smooth gradient in every plane: what a scaler makes of it is the same
// gradient, sampled where the fitted picture maps each pixel, within a level
// or two; a picture written with the wrong row length or the wrong origin
// misses it by tens.
double Gradient(int index, double u, double v) {
  switch (index) {
    case 0: return 16 + 0.6 * u + 0.5 * v;
    case 1: return 60 + 0.8 * u + 0.4 * v;
    default: return 200 - 0.6 * u - 0.3 * v;
  }
}

Picture GradientPicture(int width, int height) {
  Picture picture(width, height);
  for (int index = 0; index < 3; ++index) {
    for (int y = 0; y < picture.plane_height(index); ++y) {
      for (int x = 0; x < picture.plane_width(index); ++x) {
        picture.plane(index)[std::size_t(y) * picture.plane_width(index) + x] =
            static_cast<std::uint8_t>(Gradient(index, x, y) + 0.5);
      }
    }
  }
  return picture;
}

struct ScaledCase {
  const char* label;
  const char* description;
  // The source pixel the frame's top-left pixel shows, and source pixels per
  // frame pixel, in luma units.
  double origin_x, origin_y, step;
};

void PrintTo(const ScaledCase& c, std::ostream* os) { *os << c.label; }

class FittedPicture : public VideoPath, public ::testing::WithParamInterface<ScaledCase> {};

TEST_P(FittedPicture, FollowsTheGradientItWasMadeOf) {
  const ScaledCase& c = GetParam();
  constexpr int kWidth = 256, kHeight = 144;
  constexpr int kMargin = 3;  // the scaler's edge, where the gradient stops
  const Picture source = GradientPicture(kWidth, kHeight);
  Picture picture = source;
  ASSERT_EQ(Process(picture, c.description), 1);
  for (int index = 0; index < 3; ++index) {
    const int sub = index == 0 ? 1 : 2;
    double total = 0, worst = 0;
    int count = 0;
    for (int y = kMargin; y < picture.plane_height(index) - kMargin; ++y) {
      for (int x = kMargin; x < picture.plane_width(index) - kMargin; ++x) {
        const double u = c.origin_x / sub + (x + 0.5) * c.step - 0.5;
        const double v = c.origin_y / sub + (y + 0.5) * c.step - 0.5;
        const double error = std::abs(picture.at(index, x, y) - Gradient(index, u, v));
        total += error;
        worst = std::max(worst, error);
        ++count;
      }
    }
    EXPECT_LT(total / count, 1.0) << "plane " << index << ": mean error";
    EXPECT_LT(worst, 3.0) << "plane " << index << ": largest error";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, FittedPicture,
    ::testing::Values(ScaledCase{"Upscale", "scale=iw*2:ih*2", 0, 0, 1},
                      ScaledCase{"Downscale", "scale=iw/2:ih/2", 0, 0, 1},
                      ScaledCase{"OddSize", "scale=385:217", 0, 0, 1},
                      ScaledCase{"HalfWidthAtTwiceTheSampleAspect", "scale=iw/2:ih,setsar=2", 0, 0, 1},
                      ScaledCase{"Zoom", "crop=iw/2:ih/2:iw/4:ih/4", 64, 36, 0.5}),
    [](const ::testing::TestParamInfo<ScaledCase>& info) { return std::string(info.param.label); });

// A graph that asks for every frame and keeps it is given no more once what
// it holds reaches its budget (128 MiB here): the calls then return 0
// untouched and memory stays flat. Without the budget these would grow by a
// frame a call, 1 GiB over 3000 calls at 640x360 and over 900 MiB over 300
// at 1080p. What the graph holds counts however it came by it: the host's
// frames, or copies a filter in front of the holder made (hflip's, eq's, the
// RGB conversion thumbnail asks for), which once grew by 722 MiB over 2000
// calls at 640x360, and hflip,reverse at 1080p filled a 32-bit address
// space in 800.
struct HolderCase {
  const char* label;
  const char* description;
  int width, height, calls;
  // Beyond the budget: the pool's idle blocks, and a copying graph's copy in
  // flight beside what it keeps.
  int slack_mib = 24;
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.label; }

class HoldingGraph : public VideoPath, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(HoldingGraph, StopsAtItsBudgetAndStaysFlat) {
  const HolderCase& c = GetParam();
  constexpr std::int64_t kBudget = std::int64_t{128} << 20;
  constexpr std::int64_t kAllowedGrowth = std::int64_t{6} << 20;
  const Picture sent = PatternPicture(c.width, c.height);
  Picture picture = sent;
  const std::int64_t before = MemoryInUse();
  std::int64_t after_warm_up = 0;
  int last_one = -1;
  for (int call = 0; call < c.calls; ++call) {
    if (call == c.calls / 4) after_warm_up = MemoryInUse();
    const int result = Process(picture, c.description);
    ASSERT_TRUE(result == 0 || result == 1) << call;
    if (result == 1) {
      last_one = call;
      picture = sent;  // the picture may have been written; start the next call from the host's own
    } else {
      ASSERT_EQ(picture.bytes, sent.bytes) << "call " << call << " returned 0 but wrote";
    }
  }
  // Once full the graph gives nothing more.
  EXPECT_LT(last_one, c.calls / 4);
  if (MemoryGrowthMeasurable()) {
    const std::int64_t end = MemoryInUse();
    EXPECT_LT(end - after_warm_up, kAllowedGrowth)
        << "grew by " << ((end - after_warm_up) >> 20) << " MiB after the warm-up";
    EXPECT_LT(end - before, kBudget + (std::int64_t{c.slack_mib} << 20))
        << "grew by " << ((end - before) >> 20) << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HoldingGraph,
    ::testing::Values(HolderCase{"Reverse", "reverse", 640, 360, 3000},
                      HolderCase{"EndlessLoop", "loop=loop=-1:size=32767", 640, 360, 3000},
                      HolderCase{"SplitConcat", "split[a][b];[a][b]concat", 640, 360, 3000},
                      HolderCase{"Reverse1080p", "reverse", 1920, 1080, 300},
                      HolderCase{"EndlessLoop1080p", "loop=loop=-1:size=32767", 1920, 1080, 300},
                      HolderCase{"SplitConcat1080p", "split[a][b];[a][b]concat", 1920, 1080, 300},
                      HolderCase{"FlipReverse", "hflip,reverse", 640, 360, 3000, 32},
                      HolderCase{"FlipSplitConcat", "hflip,split[a][b];[a][b]concat", 640, 360, 3000, 32},
                      HolderCase{"EqEndlessLoop", "eq=gamma=1.1,loop=loop=-1:size=32767", 640, 360, 3000, 32},
                      HolderCase{"FlipReverse1080p", "hflip,reverse", 1920, 1080, 300, 32},
                      HolderCase{"FlipSplitConcat1080p", "hflip,split[a][b];[a][b]concat", 1920, 1080, 300, 32},
                      HolderCase{"Thumbnail1080p", "thumbnail", 1920, 1080, 300, 32}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.label); });

// What a holding graph gathered goes back with it: a new description at the
// same size works at once, and the holder built again gathers its budget
// from what the first one gave back (the heap's, as the working set under
// Wine does not shrink), not on top of it.
TEST_F(VideoPath, ANewDescriptionLetsGoOfWhatTheHolderGathered) {
  const Picture sent = PatternPicture(640, 360);
  Picture picture = sent;
  const std::int64_t before = MemoryInUse();
  for (int call = 0; call < 400; ++call) ASSERT_EQ(Process(picture, "reverse"), 0) << call;
  const std::int64_t full = MemoryInUse();
  Picture flipped = sent;
  ASSERT_EQ(Process(flipped, "hflip"), 1);
  ExpectMirrored(flipped, sent, true);
  for (int call = 0; call < 400; ++call) ASSERT_EQ(Process(picture, "reverse"), 0) << call;
  const std::int64_t full_again = MemoryInUse();
  if (MemoryGrowthMeasurable()) {
    EXPECT_GT(full - before, std::int64_t{100} << 20) << "the holder gathered its budget";
    EXPECT_LT(full_again - full, std::int64_t{8} << 20) << "grew from " << full << " to " << full_again << " bytes";
  }
}

// A rebuild keeps a few of the input buffers a holder gathered at the same
// size and none at another size: the rest go back to the heap while the
// context lives on, so a second stream's holder gathers its own budget from
// them instead of beside them (the heap's, since the working set under Wine
// does not shrink).
struct RebuildCase {
  const char* label;
  int width, height;                  // while the first stream's holder fills up
  int rebuilt_width, rebuilt_height;  // its next picture, with a new description
  int calls;                          // enough to fill the 128 MiB budget
};

void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.label; }

class RebuiltPool : public VideoPath, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(RebuiltPool, KeepsNoneOfWhatTheHolderGathered) {
  const RebuildCase& c = GetParam();
  const Picture sent = PatternPicture(c.width, c.height);
  auto fill = [&](OstrelContext* context) {
    for (int call = 0; call < c.calls; ++call) {
      Picture picture = sent;
      VideoFrameInfo frame = picture.info();
      ASSERT_EQ(api_.ProcessVideo(context, &frame, "reverse"), 0) << call;
    }
  };
  fill(context_);
  const std::int64_t full = MemoryInUse();
  const Picture rebuilt_sent = PatternPicture(c.rebuilt_width, c.rebuilt_height);
  Picture flipped = rebuilt_sent;
  ASSERT_EQ(Process(flipped, "hflip"), 1);
  ExpectMirrored(flipped, rebuilt_sent, true);

  OstrelContext* second = api_.CreateOstrelContext();
  ASSERT_NE(second, nullptr);
  fill(second);
  const std::int64_t both = MemoryInUse();
  api_.DestroyOstrelContext(second);
  // How much the first holder grew the process depends on what earlier
  // tests left free in the heap; the second one's growth does not.
  if (MemoryGrowthMeasurable()) {
    EXPECT_LT(both - full, std::int64_t{48} << 20)
        << "the second holder grew the process from " << (full >> 20) << " to " << (both >> 20) << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RebuiltPool,
    ::testing::Values(RebuildCase{"SameSize", 640, 360, 640, 360, 400},
                      RebuildCase{"Smaller", 640, 360, 320, 180, 400},
                      RebuildCase{"Larger", 320, 180, 640, 360, 1600}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ostrel_test
