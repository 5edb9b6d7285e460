// The limits a video graph is held to before its first frame: the number of
// filters a description makes (configuration recurses once per filter, on
// the caller's stack) and the memory its pictures and tables hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "pictures.h"
#include "stack_thread.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

// The documented limits.
constexpr int kMostFilters = 256;
// A description with more ',' and ';' than this is refused unparsed.
constexpr int kMostSeparators = 8 * kMostFilters;

std::string Repeated(const std::string& filter, int count, const char* separator = ",") {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : separator) + filter;
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Outcome {
  int result = -1;
  bool untouched = false;
  double seconds = 0;
};

// One fresh context, one call on `picture`, on a thread with a player's
// 1 MiB stack.
Outcome ProcessOnPlayerThread(int width, int height, const std::string& description) {
  const Exports& api = SharedRuntime();
  Outcome outcome;
  const bool ran = RunOnThreadWithStack(kPlayerThreadStack, [&] {
    OstrelContext* context = api.CreateOstrelContext();
    const Picture source = PatternPicture(width, height);
    Picture picture = source;
    VideoFrameInfo frame = picture.info();
    const auto start = std::chrono::steady_clock::now();
    outcome.result = api.ProcessVideo(context, &frame, description.c_str());
    outcome.seconds = SecondsSince(start);
    outcome.untouched = picture.bytes == source.bytes;
    api.DestroyOstrelContext(context);
  });
  EXPECT_TRUE(ran) << "no thread with a 1 MiB stack";
  return outcome;
}

// Before the cap, a description of 20 000 `null` filters overflowed a 1 MiB
// stack while the graph was configured (and took 5.8 s to build). Refused,
// it is answered before any build: the bound on its time is there to tell a
// refusal from a build, not as a speed target.
TEST(GraphLimits, TwentyThousandFiltersAreRefusedQuicklyOnAPlayersStack) {
  const Outcome outcome = ProcessOnPlayerThread(64, 32, Repeated("null", 20000));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(outcome.untouched);
  EXPECT_LT(outcome.seconds, 1.0);
}

struct CapCase {
  const char* name;
  std::string description;
  int expected;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class FilterCap : public ::testing::TestWithParam<CapCase> {};

// The cap counts every filter the description makes, in every branch, and
// a graph at the cap builds and runs on a 1 MiB stack.
TEST_P(FilterCap, GraphAtTheCapBuildsAndOnePastIsRefused) {
  const CapCase& c = GetParam();
  const Outcome outcome = ProcessOnPlayerThread(64, 32, c.description);
  EXPECT_EQ(outcome.result, c.expected);
  // Every graph here passes the picture through unchanged.
  EXPECT_TRUE(outcome.untouched);
}

// split, the two branches' nulls and blend: 2 + `nulls` filters. blend's
// average of two equal pictures is the picture.
std::string Branches(int nulls) {
  return "split[a][b];[a]" + Repeated("null", nulls / 2) + "[c];[b]" +
         Repeated("null", nulls - nulls / 2) + "[d];[c][d]blend=all_mode=average";
}

// null and a metadata filter that leaves the picture as it is, with
// `separators` ',' in all: one between the filters, the rest quoted in the
// value it adds.
std::string QuotedSeparators(int separators) {
  return "null,metadata=mode=add:key=k:value='" + std::string(separators - 1, ',') + "'";
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, FilterCap,
    ::testing::Values(CapCase{"NullsAtTheCap", Repeated("null", kMostFilters), 1},
                      CapCase{"NullsOnePastTheCap", Repeated("null", kMostFilters + 1), 0},
                      CapCase{"BranchesAtTheCap", Branches(kMostFilters - 2), 1},
                      CapCase{"BranchesOnePastTheCap", Branches(kMostFilters - 1), 0},
                      // Two filters whose separators are mostly quoted: counted
                      // all the same.
                      CapCase{"SeparatorsAtTheLimit", QuotedSeparators(kMostSeparators), 1},
                      CapCase{"SeparatorsOnePastTheLimit", QuotedSeparators(kMostSeparators + 1), 0}),
    [](const ::testing::TestParamInfo<CapCase>& info) { return info.param.name; });

struct BudgetCase {
  const char* name;
  int width;
  int height;
  std::string description;
  int expected;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class MemoryBudget : public ::testing::TestWithParam<BudgetCase> {};

// Graphs whose pictures fit the per-picture limit but add up past the
// budget (512 MiB in a 32-bit process, 1 GiB in a 64-bit one) are refused
// before a frame, and what they made is freed; the graphs of real streams
// build.
TEST_P(MemoryBudget, RefusesGraphsPastTheBudgetAndBuildsEverydayOnes) {
  const BudgetCase& c = GetParam();
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  const Picture source = PatternPicture(c.width, c.height);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  const std::int64_t before = MemoryInUse();
  // A deinterlacer gives its first picture on the second call; a refused
  // graph stays refused.
  const int first = api.ProcessVideo(context, &frame, c.description.c_str());
  if (c.expected == 0) {
    EXPECT_EQ(first, 0);
  }
  const int second = api.ProcessVideo(context, &frame, c.description.c_str());
  EXPECT_EQ(second, c.expected);
  if (c.expected == 0) {
    EXPECT_EQ(picture.bytes, source.bytes);
    // Three 16000x16000 branches kept 1.51 GB for the life of the context.
    if (MemoryGrowthMeasurable()) {
      EXPECT_LT(MemoryInUse() - before, std::int64_t{64} << 20);
    }
  }
  api.DestroyOstrelContext(context);
}

const std::string kThreeHugeBranches =
    "split=3[a][b][c];[a]scale=16000:16000[x];[b]scale=16000:16000[y];"
    "[c]scale=16000:16000[z];[x][y]blend=all_mode=average[xy];[xy][z]blend=all_mode=average";

INSTANTIATE_TEST_SUITE_P(
    Graphs, MemoryBudget,
    ::testing::Values(
        // 601 pictures of 3.1 MB; refused by the filter cap as well.
        BudgetCase{"Hflip600At1080p", 1920, 1080, Repeated("hflip", 600), 0},
        // 101 pictures of 12.4 MB, within the cap: 1.26 GB.
        BudgetCase{"Hflip100At4K", 3840, 2160, Repeated("hflip", 100), 0},
        // Five pictures of 384 MB.
        BudgetCase{"ThreeScaledBranchesBlended", 1920, 1080, kThreeHugeBranches, 0},
        // Two pictures of 403 MB, and hqdn3d's 16-bit copy of one.
        BudgetCase{"Hqdn3dAt16384Squared", 1920, 1080, "scale=16384:16384,hqdn3d", 0},
        BudgetCase{"YadifAt1080p", 1920, 1080, "yadif", 1},
        BudgetCase{"Hqdn3dAt1080p", 1920, 1080, "hqdn3d", 1},
        BudgetCase{"ScaleTo4K", 1920, 1080, "scale=3840:2160", 1},
        BudgetCase{"DeinterlaceDenoiseSharpenAt1080p", 1920, 1080,
                   "yadif,hqdn3d,unsharp,eq=contrast=1.1", 1}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

// v360 allocates its remap tables while the graph is configured, before any
// picture exists: 16384x16384 bilinear tables are 6.4 GB, 8192x8192 lanczos
// ones 6.4 GB, and 8000x8000 took 29 s and 7.4 GB on Linux. Sizes given by
// its options are refused before the configuration; the bound on the time
// tells that from a build.
struct V360Case {
  const char* name;
  int width;
  int height;
  const char* description;
  int expected;
};

void PrintTo(const V360Case& c, std::ostream* os) { *os << c.name; }

class V360Tables : public ::testing::TestWithParam<V360Case> {};

TEST_P(V360Tables, GiantTablesAreRefusedBeforeConfigurationAndSmallOnesBuild) {
  const V360Case& c = GetParam();
  const Outcome outcome = ProcessOnPlayerThread(c.width, c.height, c.description);
  EXPECT_EQ(outcome.result, c.expected);
  if (c.expected == 0) {
    EXPECT_TRUE(outcome.untouched);
    EXPECT_LT(outcome.seconds, 1.0);
  } else {
    EXPECT_FALSE(outcome.untouched);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, V360Tables,
    ::testing::Values(
        V360Case{"Bilinear16384Squared", 64, 64, "v360=e:flat:w=16384:h=16384", 0},
        V360Case{"Lanczos8192Squared", 64, 64, "v360=e:flat:interp=lanczos:w=8192:h=8192", 0},
        V360Case{"Lanczos8KOn1080p", 1920, 1080, "v360=e:flat:interp=lanczos:w=7680:h=4320", 0},
        V360Case{"Bilinear8000Squared", 1920, 1080, "v360=e:flat:w=8000:h=8000", 0},
        V360Case{"Nearest640x360", 1280, 640, "v360=e:flat:interp=near:w=640:h=360", 1},
        V360Case{"Lanczos640x360", 1280, 640, "v360=e:flat:interp=lanczos:w=640:h=360", 1}),
    [](const ::testing::TestParamInfo<V360Case>& info) { return info.param.name; });

// For a flat output given only w or only h, v360 derives the other side from
// the fields of view: w=32767 with v_fov=172.848 makes a height of about
// 524 000, which overflowed its table sizes and crashed the configuration,
// and w=4096 with v_fov=150 (4096x15286, 1.5 GB of tables) took 8 s and
// 1.8 GB before it failed. A derived side past the budget is refused before
// the configuration, one v360 cannot make (no number, below 1, past 32767)
// by v360 itself, and the derivation still gives everyday sizes.
INSTANTIATE_TEST_SUITE_P(
    DerivedSides, V360Tables,
    ::testing::Values(
        V360Case{"HeightPast32767", 64, 32, "v360=e:flat:w=32767:h_fov=90:v_fov=172.848", 0},
        V360Case{"HeightPastTheBudget", 64, 32, "v360=e:flat:w=4096:h_fov=90:v_fov=150", 0},
        V360Case{"WidthPastTheBudget", 64, 32, "v360=e:flat:h=4096:h_fov=150:v_fov=90", 0},
        V360Case{"LanczosHeightPastTheBudget", 64, 32,
                 "v360=e:flat:interp=lanczos:w=4000:h_fov=90:v_fov=90", 0},
        V360Case{"SideBySidePastTheBudget", 64, 32,
                 "v360=e:flat:w=8192:h_fov=90:v_fov=90:out_stereo=sbs", 0},
        V360Case{"HalfTurnVerticalField", 64, 32, "v360=e:flat:w=64:h_fov=90:v_fov=180", 0},
        V360Case{"FullTurnHorizontalField", 64, 32, "v360=e:flat:h=64:h_fov=360:v_fov=90", 0},
        V360Case{"ObtuseVerticalField", 64, 32, "v360=e:flat:w=64:h_fov=90:v_fov=300", 0},
        V360Case{"HeightBelowOne", 64, 32, "v360=e:flat:w=64:h_fov=90:v_fov=0.00001", 0},
        V360Case{"EverydayHeight", 1280, 640, "v360=e:flat:w=320:h_fov=90:v_fov=60", 1},
        V360Case{"EverydayWidth", 1280, 640, "v360=e:flat:h=180:h_fov=120:v_fov=90", 1}),
    [](const ::testing::TestParamInfo<V360Case>& info) { return info.param.name; });

// Sizes, radii and offsets that filters take from their options and that
// once overflowed int or reached swscale unchecked. Each refused case is
// answered before any frame; the others run, and a rectangle swaprect cannot
// place leaves the picture as it was.
struct OptionCase {
  const char* name;
  std::string description;
  int expected;
  bool changes;  // whether a 1 comes with a changed picture
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionSizes : public ::testing::TestWithParam<OptionCase> {};

// scale=w='iw*100000':h=32 (64000000x32) took 39 s and 20 GB on Linux while
// swscale built its filters, before the graph was refused; the bound on the
// time tells a refusal from that. The others crashed or aborted.
TEST_P(OptionSizes, ExtremeValuesAreRefusedOrRunWithoutAFault) {
  const OptionCase& c = GetParam();
  const Outcome outcome = ProcessOnPlayerThread(640, 360, c.description);
  EXPECT_EQ(outcome.result, c.expected);
  EXPECT_EQ(outcome.untouched, !(c.expected == 1 && c.changes));
  if (c.expected == 0) {
    EXPECT_LT(outcome.seconds, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionSizes,
    ::testing::Values(
        OptionCase{"ScaleWidthNoPictureTakes", "scale=w='iw*100000':h=32", 0, false},
        OptionCase{"ScaleHeightNoPictureTakes", "scale=w=32:h='iw*100000'", 0, false},
        OptionCase{"ScaleToTwice", "scale=w=iw*2:h=-1", 1, true},
        OptionCase{"BoxblurRadiusIntMax", "boxblur=luma_radius=2147483647", 0, false},
        OptionCase{"BoxblurRadiusPastInt", "boxblur=luma_radius='2^40'", 0, false},
        OptionCase{"BoxblurRadiusAtItsBound", "boxblur=luma_radius=180:chroma_radius=90", 1, true},
        OptionCase{"XstackOffsetIntMax",
                   "split[a][b];[a][b]xstack=inputs=2:layout=0_0|0_2147483647", 0, false},
        OptionCase{"XstackOffsetSumPastInt",
                   "split[a][b];[a][b]xstack=inputs=2:layout=0_0|0_2000000000+2000000000", 0,
                   false},
        OptionCase{"XstackSideBySide",
                   "split[a][b];[a][b]xstack=inputs=2:layout=0_0|w0_0,scale=640:360", 1, true},
        OptionCase{"SwaprectSizePastInt", "swaprect=w='2^40':h='2^40':x1=0:y1=0:x2=8:y2=8", 1,
                   false},
        OptionCase{"SwaprectNegativeWidth", "swaprect=w=-8:h=8:x1=0:y1=0:x2=16:y2=16", 1, false},
        OptionCase{"SwaprectEveryday", "swaprect=w=8:h=8:x1=0:y1=0:x2=16:y2=16", 1, true}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

struct ExpressionCase {
  const char* name;
  std::string description;
  int expected;
};

void PrintTo(const ExpressionCase& c, std::ostream* os) { *os << c.name; }

class ExpressionDepth : public ::testing::TestWithParam<ExpressionCase> {};

// FFmpeg's expressions are trees one level deeper per term of a chain, and
// evaluating, checking and freeing one recurses once per level: hue with an
// 8000-term sum (16 KB of text) overflowed a 1 MiB stack on win32. The
// bundle refuses an expression more than 1000 levels deep while parsing it;
// one at the bound builds and runs on a player's stack.
TEST_P(ExpressionDepth, DeepExpressionsAreRefusedAndOnesAtTheBoundRunOnAPlayersStack) {
  const ExpressionCase& c = GetParam();
  const Outcome outcome = ProcessOnPlayerThread(64, 32, c.description);
  EXPECT_EQ(outcome.result, c.expected);
  if (c.expected == 0) {
    EXPECT_TRUE(outcome.untouched);
  }
}

std::string Nested(const std::string& open, int depth, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, ExpressionDepth,
    ::testing::Values(
        ExpressionCase{"LongSum", "hue=h='" + Repeated("0", 8000, "+") + "'", 0},
        ExpressionCase{"LongProduct", "hue=h='" + Repeated("1", 20000, "*") + "'", 0},
        ExpressionCase{"LongPower", "hue=h='" + Repeated("1", 20000, "^") + "'", 0},
        ExpressionCase{"LongSequence", "hue=h='" + Repeated("0", 1500, ";") + "'", 0},
        ExpressionCase{"SumOfProducts", "hue=h='" + Repeated("1*0", 8000, "+") + "'", 0},
        ExpressionCase{"NestedParentheses", "hue=h='" + Nested("(", 5000, "0", ")") + "'", 0},
        ExpressionCase{"NestedUnaryMinus", "hue=h='" + Nested("-(", 5000, "0", ")") + "'", 0},
        ExpressionCase{"NestedFunctions", "hue=h='" + Nested("sin(", 5000, "0", ")") + "'", 0},
        ExpressionCase{"LongSumInAScaleWidth",
                       "scale=w='" + Repeated("1", 8000, "+") + "':h=32", 0},
        ExpressionCase{"SumAtTheBound", "hue=h='" + Repeated("0", 1001, "+") + "'", 1},
        ExpressionCase{"ProductAtTheBound", "hue=h='" + Repeated("1", 1000, "*") + "-1'", 1},
        ExpressionCase{"ParenthesesAtTheirBound", "hue=h='" + Nested("(", 99, "0", ")") + "'", 1}),
    [](const ::testing::TestParamInfo<ExpressionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel_test
