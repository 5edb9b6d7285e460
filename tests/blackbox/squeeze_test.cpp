// Graphs under memory pressure: what a 32-bit player meets once its address
// space is nearly gone. FFmpeg's allocations then fail at any point of a
// graph's build or of a frame, and a filter that does not check one takes
// the player down (the bundle's patches 0028-0035). Each description runs
// with only 0.5-16 MiB of address space left, its graph built under the
// squeeze and built before it; every call must answer 0 or 1. The pictures
// are noise, so that palettegen's histogram grows with every frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "address_squeeze.h"
#include "pictures.h"
#include "squeeze_cases.h"
#include "squeeze_steps.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

using ostrel_squeeze::KnownSqueezeCase;

// The control's small picture, the census's size.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Calls under the squeeze: pullup and the palette pair fault at the second
// to fourth frame, fieldmatch after two good ones.
constexpr int kCalls = 6;

// The steps a case walks (squeeze_steps.h).
const std::vector<double>& StepsFor(const KnownSqueezeCase& c) {
  return c.coarse ? ostrel_squeeze::CoarseSteps() : ostrel_squeeze::FineSteps();
}

struct Outcome {
  double mib = 0;
  bool built_before = false;
  bool squeezed = false;
  int results[kCalls + 1] = {};
};

}  // namespace
}  // namespace ostrel_test

namespace ostrel_squeeze {
void PrintTo(const KnownSqueezeCase& c, std::ostream* os) { *os << c.label; }
}  // namespace ostrel_squeeze

namespace ostrel_test {
namespace {

// Runs the description once per step and phase; nothing here allocates
// while a squeeze is on.
std::vector<Outcome> RunSteps(const KnownSqueezeCase& c) {
  const char* description = c.description;
  const Exports& api = SharedRuntime();
  std::vector<Picture> inputs, work;
  for (int i = 0; i <= kCalls; ++i) {
    inputs.push_back(NoisePicture(c.width, c.height, static_cast<std::uint32_t>(i + 1)));
    work.push_back(inputs.back());
  }
  const std::vector<double>& steps = StepsFor(c);
  std::vector<Outcome> outcomes;
  outcomes.reserve(2 * steps.size());
  for (double mib : steps) {
    for (bool built_before : {false, true}) {
      Outcome o;
      o.mib = mib;
      o.built_before = built_before;
      OstrelContext* context = api.CreateOstrelContext();
      if (context == nullptr) {
        ADD_FAILURE() << "CreateOstrelContext returned NULL";
        return outcomes;
      }
      VideoFrameInfo first = work[0].info();
      o.results[0] = built_before ? api.ProcessVideo(context, &first, description) : 1;
      {
        AddressSqueeze squeeze(mib);
        o.squeezed = squeeze.active();
        for (int i = 1; i <= kCalls; ++i) {
          std::memcpy(work[i].bytes.data(), inputs[i].bytes.data(), inputs[i].bytes.size());
          VideoFrameInfo frame = work[i].info();
          o.results[i] = api.ProcessVideo(context, &frame, description);
        }
      }
      api.DestroyOstrelContext(context);
      outcomes.push_back(o);
    }
  }
  return outcomes;
}

// Every step squeezed, and every call answered 0 or 1.
void ExpectZeroOrOneAtEveryStep(const KnownSqueezeCase& c, const std::vector<Outcome>& outcomes) {
  ASSERT_EQ(outcomes.size(), 2 * StepsFor(c).size());
  for (const Outcome& o : outcomes) {
    EXPECT_TRUE(o.squeezed) << o.mib << " MiB";
    for (int i = 0; i <= kCalls; ++i) {
      EXPECT_TRUE(o.results[i] == 0 || o.results[i] == 1)
          << o.mib << " MiB left, " << (o.built_before ? "built before" : "built squeezed") << ", call " << i
          << ": " << o.results[i];
    }
  }
}

class SqueezedGraphs : public ::testing::TestWithParam<KnownSqueezeCase> {};

TEST_P(SqueezedGraphs, AnswerZeroOrOneAtEveryStep) {
  if (*AddressSqueeze::Unavailable() != '\0') GTEST_SKIP() << AddressSqueeze::Unavailable();
  ExpectZeroOrOneAtEveryStep(GetParam(), RunSteps(GetParam()));
}

// The known cases, with their pictures (squeeze_cases.cpp).
INSTANTIATE_TEST_SUITE_P(
    KnownFaults, SqueezedGraphs, ::testing::ValuesIn(ostrel_squeeze::KnownSqueezeCases()),
    [](const ::testing::TestParamInfo<KnownSqueezeCase>& info) { return std::string(info.param.label); });

// The text filters read a font, and ass and subtitles a script, while the
// graph builds and draw into every picture after: squeezed at the coarse
// steps as any graph, and with room (16 MiB left, built before) each draws,
// so the steps below run the filter itself rather than a refusal of its
// options. "{font}", "{fonts}" and "{script}" stand for the bundled font,
// its folder and the case's script, written to a temporary file.
struct TextSqueezeCase {
  const char* label;
  const char* description;
  const char* script_name;  // null: no script
  const char* script;
};

void PrintTo(const TextSqueezeCase& c, std::ostream* os) { *os << c.label; }

std::string Substituted(std::string text, const char* placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, std::strlen(placeholder), value);
    at += value.size();
  }
  return text;
}

class SqueezedTextFilters : public ::testing::TestWithParam<TextSqueezeCase> {};

TEST_P(SqueezedTextFilters, AnswerZeroOrOneAtEveryStepAndDrawWithRoom) {
  if (*AddressSqueeze::Unavailable() != '\0') GTEST_SKIP() << AddressSqueeze::Unavailable();
  const TextSqueezeCase& c = GetParam();
  const fs::path fonts = CodecFolder() / "fonts";
  ASSERT_TRUE(fs::is_regular_file(fonts / "DejaVuSans.ttf")) << fonts;
  const fs::path script = TemporaryRoot() / (std::string("ostrel-squeeze-") + (c.script_name ? c.script_name : "none"));
  if (c.script_name != nullptr) std::ofstream(script, std::ios::binary) << c.script;
  std::string description = Substituted(c.description, "{font}", GraphPath(fonts / "DejaVuSans.ttf"));
  description = Substituted(description, "{fonts}", GraphPath(fonts));
  description = Substituted(description, "{script}", GraphPath(script));

  const KnownSqueezeCase squeezed{c.label, description.c_str(), kWidth, kHeight, true};
  const std::vector<Outcome> outcomes = RunSteps(squeezed);
  std::error_code ignored;
  fs::remove(script, ignored);
  ExpectZeroOrOneAtEveryStep(squeezed, outcomes);
  ASSERT_FALSE(outcomes.empty());
  const Outcome& roomiest = outcomes.back();
  ASSERT_TRUE(roomiest.built_before);
  for (int i = 0; i <= kCalls; ++i) EXPECT_EQ(roomiest.results[i], 1) << roomiest.mib << " MiB left, call " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Text, SqueezedTextFilters,
    ::testing::Values(
        TextSqueezeCase{"Drawtext", "drawtext=fontfile={font}:text=Ostrel:fontsize=32:fontcolor=white:x=20:y=20",
                        nullptr, nullptr},
        TextSqueezeCase{"Ass", "ass=filename={script}:fontsdir={fonts}", "squeeze.ass",
                        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
                        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, BackColour, Bold, Italic, "
                        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV\n"
                        "Style: Default,DejaVu Sans,36,&H00FFFFFF,&H00000000,0,0,1,2,0,2,20,20,20\n\n"
                        "[Events]\nFormat: Layer, Start, End, Style, Text\n"
                        "Dialogue: 0,0:00:00.00,0:10:00.00,Default,Ostrel\n"},
        TextSqueezeCase{"Subtitles", "subtitles=filename={script}:fontsdir={fonts}:force_style='FontName=DejaVu Sans'",
                        "squeeze.srt", "1\n00:00:00,000 --> 00:10:00,000\nOstrel\n\n"}),
    [](const ::testing::TestParamInfo<TextSqueezeCase>& info) { return std::string(info.param.label); });

// The squeeze is real and leaves room: hflip, which needs no table, runs at
// 16 MiB left whichever way its graph was built, and at 0.5 MiB a graph
// built under the squeeze for 1080p pictures (planes of 2 MiB, more than
// either platform's heap hands out from what it already holds) is refused.
TEST(SqueezeControl, HflipRunsWithRoomAndIsRefusedWithout) {
  if (*AddressSqueeze::Unavailable() != '\0') GTEST_SKIP() << AddressSqueeze::Unavailable();
  const Exports& api = SharedRuntime();
  Picture small = PatternPicture(kWidth, kHeight, 1), large = PatternPicture(1920, 1080, 1);
  Picture small_work = small, large_work = large;
  auto run = [&](double mib, bool built_before, bool big, int* ones) {
    Picture& input = big ? large : small;
    Picture& work = big ? large_work : small_work;
    OstrelContext* context = api.CreateOstrelContext();
    ASSERT_NE(context, nullptr);
    VideoFrameInfo frame = work.info();
    if (built_before) ASSERT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
    int results[kCalls] = {};
    {
      AddressSqueeze squeeze(mib);
      ASSERT_TRUE(squeeze.active());
      for (int& result : results) {
        std::memcpy(work.bytes.data(), input.bytes.data(), input.bytes.size());
        result = api.ProcessVideo(context, &frame, "hflip");
      }
    }
    api.DestroyOstrelContext(context);
    *ones = 0;
    for (int result : results) *ones += result == 1;
  };
  int ones = 0;
  run(16, false, false, &ones);
  EXPECT_EQ(ones, kCalls) << "built squeezed at 16 MiB";
  run(16, true, false, &ones);
  EXPECT_EQ(ones, kCalls) << "built before, 16 MiB";
  run(0.5, false, true, &ones);
  EXPECT_EQ(ones, 0) << "1080p built squeezed at 0.5 MiB";
}

// v360's remap tables for these output sizes pass av_malloc()'s INT_MAX
// bound (2 GiB and more on a 64x64 frame): configuration must fail and
// the call answer 0 with the frame untouched, where unpatched 4.3.7 filled
// the tables through NULL. No squeeze: this runs under the sanitizers too.
struct SizeCase {
  const char* label;
  const char* description;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class V360Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(V360Sizes, AreRefusedWithTheFrameUntouched) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  for (int call = 0; call < 2; ++call) {
    const Picture source = PatternPicture(64, 64, call);
    Picture picture = source;
    VideoFrameInfo frame = picture.info();
    EXPECT_EQ(api.ProcessVideo(context, &frame, GetParam().description), 0) << "call " << call;
    EXPECT_EQ(picture.bytes, source.bytes) << "call " << call;
  }
  api.DestroyOstrelContext(context);
}

INSTANTIATE_TEST_SUITE_P(
    TablesPastTheAllocationLimit, V360Sizes,
    ::testing::Values(SizeCase{"Bilinear16384", "v360=e:flat:w=16384:h=16384"},
                      SizeCase{"Lanczos8192", "v360=e:flat:interp=lanczos:w=8192:h=8192"}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ostrel_test
