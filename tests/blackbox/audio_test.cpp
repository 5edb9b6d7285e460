// The audio path against the real FFmpeg bundle. Expected bytes come from a
// tempo graph built directly on the same libraries (reference_audio.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "reference_audio.h"
#include "context_fixture.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr int kS16 = 1, kS32 = 2, kFlt = 3;
constexpr int kRate = 44100;
constexpr int kBlock = 1024;
constexpr double kPi = 3.14159265358979323846;

int BitsFor(int sample_fmt) { return sample_fmt == kS16 ? 16 : 32; }

// Interleaved blocks of a sine in one of the three formats, continuing from
// block to block; every channel gets a slightly different phase.
class SineSource {
 public:
  SineSource(int sample_fmt, int channels, double frequency, double amplitude = 0.5, int rate = kRate)
      : sample_fmt_(sample_fmt), channels_(channels), step_(2 * kPi * frequency / rate), amplitude_(amplitude) {}

  std::vector<std::uint8_t> Next(int nb_samples) {
    const int bytes = BitsFor(sample_fmt_) / 8;
    std::vector<std::uint8_t> block(std::size_t(nb_samples) * channels_ * bytes);
    for (int i = 0; i < nb_samples; ++i, phase_ += step_) {
      for (int c = 0; c < channels_; ++c) {
        const double value = amplitude_ * std::sin(phase_ + 0.3 * c);
        std::uint8_t* at = block.data() + (std::size_t(i) * channels_ + c) * bytes;
        if (sample_fmt_ == kS16) {
          const auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
          std::memcpy(at, &sample, 2);
        } else if (sample_fmt_ == kS32) {
          const auto sample = static_cast<std::int32_t>(std::lround(value * 2147483647.0));
          std::memcpy(at, &sample, 4);
        } else {
          const auto sample = static_cast<float>(value);
          std::memcpy(at, &sample, 4);
        }
      }
    }
    return block;
  }

 private:
  int sample_fmt_;
  int channels_;
  double step_;
  double amplitude_;
  double phase_ = 0;
};

class AudioPath : public ContextFixture<> {
 protected:
  int Process(std::vector<std::uint8_t>& bytes, int sample_fmt, int channels, int nb_samples, int tempo,
              const char* chain, int rate = kRate) {
    AudioBlockInfo block{channels, BitsFor(sample_fmt), sample_fmt == kFlt ? 1 : 0, nb_samples, bytes.data()};
    return api_.ProcessAudio(context_, &block, rate, tempo, chain);
  }

  // Feeds blocks until one comes back changed; false if none does.
  bool WarmUp(SineSource& source, int sample_fmt, int channels, int tempo, const char* chain, int rate = kRate,
              int calls = 20) {
    for (int call = 0; call < calls; ++call) {
      std::vector<std::uint8_t> block = source.Next(kBlock);
      const auto before = block;
      if (Process(block, sample_fmt, channels, kBlock, tempo, chain, rate) != 1) return false;
      if (block != before) return true;
    }
    return false;
  }
};

struct ChainCase {
  const char* label;
  int sample_fmt;
  std::string text;
  std::vector<ChainFilter> expected;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.label; }

std::string Repeat(const std::string& item, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i ? "," : "") + item;
  return text;
}

// An item of 300 characters whose first 259 are "volume=0.5000…0"; the rest,
// were it read, would make the options invalid.
const std::string kLongVolume = "0.5" + std::string(249, '0');
const std::string kLongItem = "volume=" + kLongVolume + "1" + std::string(40, 'x');

std::vector<ChainCase> ChainCases() {
  const std::vector<ChainFilter> thirty_two(32, ChainFilter{"volume", "0.99"});
  return {
      {"Empty", kFlt, "", {}},
      {"TwoFilters", kFlt, "volume=0.5,highpass=f=200", {{"volume", "0.5"}, {"highpass", "f=200"}}},
      {"BareNameSkipped", kFlt, "volume,volume=0.5", {{"volume", "0.5"}}},
      {"EmptyNameSkipped", kFlt, "=0.5", {}},
      {"EmptyOptionsSkipped", kFlt, "volume=", {}},
      {"UnknownFilterSkipped", kFlt, "nosuchfilter=1,volume=0.5", {{"volume", "0.5"}}},
      {"RejectedOptionsSkipped", kFlt, "volume=nonsense,volume=0.5", {{"volume", "0.5"}}},
      {"LeadingSpaceNamesNoFilter", kFlt, " volume=0.5", {}},
      {"LetterCaseNamesNoFilter", kFlt, "Volume=0.5", {}},
      {"AdjacentAndTrailingCommas", kFlt, ",volume=0.5,,volume=0.8,", {{"volume", "0.5"}, {"volume", "0.8"}}},
      {"FortyItemsGiveThirtyTwo", kFlt, Repeat("volume=0.99", 40), thirty_two},
      {"SkippedItemsDoNotCount", kFlt, Repeat("nosuch=1", 5) + "," + Repeat("volume=0.99", 35), thirty_two},
      {"LongItemReadAsFirst259", kFlt, kLongItem + ",volume=0.25", {{"volume", kLongVolume}, {"volume", "0.25"}}},
      {"S16Plain", kS16, "", {}},
      {"S16FormatChangingChain", kS16, "volume=0.5,highpass=f=200", {{"volume", "0.5"}, {"highpass", "f=200"}}},
      {"S32Plain", kS32, "", {}},
      {"S32FormatChangingChain", kS32, "volume=0.7", {{"volume", "0.7"}}},
      {"ChannelChangingChain", kS16, "pan=mono|c0=c0", {{"pan", "mono|c0=c0"}}},
  };
}

class ChainTexts : public AudioPath, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainTexts, GiveExactlyTheBytesOfTheExpectedGraph) {
  const ChainCase& c = GetParam();
  ReferenceTempoGraph reference(c.sample_fmt, 2, kRate, 1.5, c.expected);
  ASSERT_TRUE(reference.ok());
  SineSource source(c.sample_fmt, 2, 440);
  int changed = 0;
  for (int call = 0; call < 60; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const std::vector<std::uint8_t> expected = reference.Process(block, kBlock);
    changed += expected != block;
    ASSERT_EQ(Process(block, c.sample_fmt, 2, kBlock, 150, c.text.c_str()), 1) << "call " << call;
    ASSERT_EQ(block, expected) << "call " << call;
  }
  EXPECT_GT(changed, 50);
}

INSTANTIATE_TEST_SUITE_P(Texts, ChainTexts, ::testing::ValuesIn(ChainCases()),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.label); });

// Runs of stereo 16-bit blocks that must give exactly a direct graph's bytes
// on every call, with one change of tempo or chain in some of them.
struct ExactRunCase {
  const char* label;
  int calls;
  int tempo;
  const char* chain;  // null is the empty chain
  std::vector<ChainFilter> filters;
  // From `step_call` on the run goes on at `step_tempo` with `step_chain`:
  // the direct graph gets the tempo as a command, or is built afresh with
  // `step_filters`.
  int step_call = -1;
  int step_tempo = 0;
  const char* step_chain = nullptr;
  bool step_by_command = false;
  std::vector<ChainFilter> step_filters = {};
  // Blocks from the step on (the whole run without one) that the graph changed.
  int least_changed = 0;
};

void PrintTo(const ExactRunCase& c, std::ostream* os) { *os << c.label; }

class ExactRuns : public AudioPath, public ::testing::WithParamInterface<ExactRunCase> {};

TEST_P(ExactRuns, EqualTheDirectGraph) {
  const ExactRunCase& c = GetParam();
  auto reference = std::make_unique<ReferenceTempoGraph>(kS16, 2, kRate, c.tempo / 100.0, c.filters);
  ASSERT_TRUE(reference->ok());
  SineSource source(kS16, 2, 440);
  int changed = 0;
  for (int call = 0; call < c.calls; ++call) {
    const bool stepped = c.step_call >= 0 && call >= c.step_call;
    if (call == c.step_call) {
      if (c.step_by_command) {
        ASSERT_TRUE(reference->SendTempo(static_cast<float>(c.step_tempo / 100.0)));
      } else {
        reference = std::make_unique<ReferenceTempoGraph>(kS16, 2, kRate, c.step_tempo / 100.0, c.step_filters);
        ASSERT_TRUE(reference->ok());
      }
    }
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const std::vector<std::uint8_t> expected = reference->Process(block, kBlock);
    changed += (c.step_call < 0 || stepped) && expected != block;
    ASSERT_EQ(Process(block, kS16, 2, kBlock, stepped ? c.step_tempo : c.tempo, stepped ? c.step_chain : c.chain), 1)
        << "call " << call;
    ASSERT_EQ(block, expected) << "call " << call;
  }
  EXPECT_GE(changed, c.least_changed);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExactRuns,
    ::testing::Values(
        // Above 600 % the frames atempo is given are cut to at most one of
        // its windows; a block no longer than a window passes that stage as
        // it is, so the output is exactly a direct graph's without it.
        ExactRunCase{"Tempo601", 60, 601, "", {}, -1, 0, nullptr, false, {}, 51},
        ExactRunCase{"Tempo800", 60, 800, "", {}, -1, 0, nullptr, false, {}, 51},
        ExactRunCase{"NullChainIsTheEmptyChain", 20, 150, nullptr, {}},
        // A tempo step continues in the same graph, as the direct graph does
        // given the command: every block after it is processed.
        ExactRunCase{"TempoStepByCommand", 120, 150, "", {}, 40, 151, "", true, {}, 80},
        // "Volume" names no filter: the graph runs without it until the name
        // is corrected, and from then on with it, as a fresh graph.
        ExactRunCase{"ChainCorrectedOnlyInLetterCase", 40, 150, "Volume=0.5", {}, 20, 150, "volume=0.5", false,
                     {{"volume", "0.5"}}}),
    [](const ::testing::TestParamInfo<ExactRunCase>& info) { return std::string(info.param.label); });

TEST_F(AudioPath, FirstCallsReturnOneWithTheBlockUnchanged) {
  SineSource source(kS16, 2, 440);
  std::vector<std::uint8_t> block = source.Next(kBlock);
  const auto original = block;
  EXPECT_EQ(Process(block, kS16, 2, kBlock, 150, ""), 1);
  EXPECT_EQ(block, original);
}

// Counts sign changes of the first channel over the blocks after start-up.
double Fundamental(int sample_fmt, const std::vector<std::vector<std::uint8_t>>& blocks) {
  std::vector<double> samples;
  for (const auto& block : blocks) {
    for (int i = 0; i < kBlock; ++i) {
      const std::uint8_t* at = block.data() + std::size_t(i) * 2 * (BitsFor(sample_fmt) / 8);
      if (sample_fmt == kS16) {
        std::int16_t v;
        std::memcpy(&v, at, 2);
        samples.push_back(v);
      } else {
        float v;
        std::memcpy(&v, at, 4);
        samples.push_back(v);
      }
    }
  }
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return crossings / 2.0 / (double(samples.size()) / kRate);
}

struct PitchCase {
  const char* label;
  int sample_fmt;
  int tempo_percent;
};

void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.label; }

class PitchShift : public AudioPath, public ::testing::WithParamInterface<PitchCase> {};

// The block keeps its length while atempo changes the duration, so every
// frequency comes back divided by the tempo.
TEST_P(PitchShift, SineComesBackAtItsFrequencyOverTheTempo) {
  const PitchCase& c = GetParam();
  SineSource source(c.sample_fmt, 2, 440);
  std::vector<std::vector<std::uint8_t>> output;
  for (int call = 0; call < 200; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    ASSERT_EQ(Process(block, c.sample_fmt, 2, kBlock, c.tempo_percent, ""), 1);
    if (call >= 10) output.push_back(block);
  }
  const double expected = 440.0 * 100 / c.tempo_percent;
  EXPECT_NEAR(Fundamental(c.sample_fmt, output), expected, expected * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Tempi, PitchShift,
                         ::testing::Values(PitchCase{"S16At150", kS16, 150}, PitchCase{"FloatAt150", kFlt, 150},
                                           PitchCase{"S16At50", kS16, 50}, PitchCase{"S16At300", kS16, 300}),
                         [](const ::testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.label); });

struct ParameterChange {
  const char* label;
  int sample_fmt, channels, rate, tempo;
  const char* chain;
  bool rebuilds;
};

void PrintTo(const ParameterChange& c, std::ostream* os) { *os << c.label; }

class ParameterChanges : public AudioPath, public ::testing::WithParamInterface<ParameterChange> {};

// After a rebuild atempo starts gathering again, so the next block comes
// back unchanged; without one, output keeps flowing. A tempo alone reaches
// the running atempo as a command, except across 6, where the graph's shape
// changes.
TEST_P(ParameterChanges, RebuildExactlyWhenTheyShould) {
  const ParameterChange& c = GetParam();
  SineSource warm(kS16, 2, 440);
  ASSERT_TRUE(WarmUp(warm, kS16, 2, 150, "volume=0.5"));
  SineSource source(c.sample_fmt, c.channels, 440);
  std::vector<std::uint8_t> block = source.Next(kBlock);
  const auto before = block;
  ASSERT_EQ(Process(block, c.sample_fmt, c.channels, kBlock, c.tempo, c.chain, c.rate), 1);
  EXPECT_EQ(block == before, c.rebuilds);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ParameterChanges,
    ::testing::Values(ParameterChange{"NothingChanged", kS16, 2, kRate, 150, "volume=0.5", false},
                      ParameterChange{"ChainLetterCaseOnly", kS16, 2, kRate, 150, "VOLUME=0.5", true},
                      ParameterChange{"ChainText", kS16, 2, kRate, 150, "volume=0.6", true},
                      ParameterChange{"Rate", kS16, 2, 48000, 150, "volume=0.5", true},
                      ParameterChange{"ChannelCount", kS16, 1, kRate, 150, "volume=0.5", true},
                      ParameterChange{"TempoByOnePercent", kS16, 2, kRate, 151, "volume=0.5", false},
                      ParameterChange{"TempoByHalf", kS16, 2, kRate, 76, "volume=0.5", false},
                      ParameterChange{"TempoAcrossSix", kS16, 2, kRate, 700, "volume=0.5", true},
                      ParameterChange{"FloatSamples", kFlt, 2, kRate, 150, "volume=0.5", true},
                      ParameterChange{"IntegerThirtyTwoBits", kS32, 2, kRate, 150, "volume=0.5", true}),
    [](const ::testing::TestParamInfo<ParameterChange>& info) { return std::string(info.param.label); });

// What the calls of a long run must give once a graph has settled.
enum class Settled {
  kEnded,         // 0, block untouched: the graph signalled its end
  kTakesNothing,  // 0, block untouched: the graph holds all it will take
  kFlowing,       // 1, block changed: the graph makes output without input
  kAsFFmpeg,      // every block as a direct FFmpeg graph driven the same way gives it
};

struct FlowCase {
  const char* label;
  const char* chain;
  Settled settled;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.label; }

class Flow : public AudioPath, public ::testing::WithParamInterface<FlowCase> {};

// Long enough for the held input to reach its limit, then 10 000 calls in
// which what a graph keeps must not grow: a graph pushed into after its end,
// or given input it does not take, grows by about 5 KiB a call.
TEST_P(Flow, KeepsMemoryFlatAndGivesWhatTheGraphMakes) {
  const FlowCase& c = GetParam();
  constexpr int kWarmUpCalls = 3000;
  constexpr int kMeasuredCalls = 10000;
  ReferenceTempoGraph reference(kS16, 2, kRate, 1.5, {{"afade", "t=in:d=1"}});
  ASSERT_TRUE(reference.ok());
  SineSource source(kS16, 2, 440);
  std::int64_t settled_from = 0;
  long audible_blocks = 0;
  for (int call = 0; call < kWarmUpCalls + kMeasuredCalls; ++call) {
    if (call == kWarmUpCalls) settled_from = MemoryInUse();
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const auto before = block;
    const int result = Process(block, kS16, 2, kBlock, 150, c.chain);
    if (c.settled == Settled::kAsFFmpeg) {
      ASSERT_EQ(result, 1) << "call " << call;
      const auto expected = reference.Process(before, kBlock);
      ASSERT_EQ(block, expected) << "call " << call;
      audible_blocks += std::any_of(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; });
      continue;
    }
    if (call < kWarmUpCalls) continue;
    if (c.settled == Settled::kFlowing) {
      ASSERT_EQ(result, 1) << "call " << call;
      EXPECT_NE(block, before) << "call " << call;
    } else {
      ASSERT_EQ(result, 0) << "call " << call;
      ASSERT_EQ(block, before) << "call " << call;
    }
  }
  const std::int64_t growth = MemoryInUse() - settled_from;
  EXPECT_LT(growth, std::int64_t{4} << 20) << growth / 1024 << " KiB over " << kMeasuredCalls << " calls";
  // A fade that never saw a timestamp stays silent from the third block on.
  if (c.settled == Settled::kAsFFmpeg) {
    EXPECT_GT(audible_blocks, kWarmUpCalls);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LongRuns, Flow,
    ::testing::Values(FlowCase{"TrimEnds", "atrim=end_sample=8192", Settled::kEnded},
                      FlowCase{"EndlessLoop", "aloop=loop=-1:size=4096", Settled::kFlowing},
                      FlowCase{"GathersMoreThanItIsGiven", "asetnsamples=n=100000000", Settled::kTakesNothing},
                      FlowCase{"FadeIn", "afade=t=in:d=1", Settled::kAsFFmpeg}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.label); });

TEST_F(AudioPath, EndedStreamGivesItsLastOutputThenNothingUntilAParameterChanges) {
  SineSource source(kS16, 2, 440);
  int completed = 0;
  for (int call = 0; call < 40; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const auto before = block;
    const int result = Process(block, kS16, 2, kBlock, 150, "atrim=end_sample=8192");
    if (result == 1) {
      ASSERT_EQ(completed, call) << "a call completed after the end";
      ++completed;
    } else {
      ASSERT_EQ(result, 0);
      ASSERT_EQ(block, before);
    }
  }
  // 8192 samples are eight blocks; atempo hands them on over about as many calls.
  EXPECT_GE(completed, 8);
  EXPECT_LE(completed, 12);
  EXPECT_TRUE(WarmUp(source, kS16, 2, 150, "atrim=end_sample=81920"));
}

struct RateCase {
  const char* label;
  const char* chain;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

class ChainRates : public AudioPath, public ::testing::WithParamInterface<RateCase> {};

// Refused before libavfilter sizes a resampler for them: left to
// libavfilter, building the first of these takes about 10 s and 950 MB
// before it fails.
TEST_P(ChainRates, OutsideWhatAGraphTakesAreRefusedCheaplyUntilAParameterChanges) {
  const RateCase& c = GetParam();
  SineSource source(kS16, 2, 440);
  const std::int64_t before_build = MemoryInUse();
  for (int call = 0; call < 3; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const auto before = block;
    EXPECT_EQ(Process(block, kS16, 2, kBlock, 150, c.chain), 0) << "call " << call;
    EXPECT_EQ(block, before) << "call " << call;
  }
  const std::int64_t growth = MemoryInUse() - before_build;
  EXPECT_LT(growth, std::int64_t{8} << 20) << growth / 1024 << " KiB";
  EXPECT_TRUE(WarmUp(source, kS16, 2, 150, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainRates,
    ::testing::Values(RateCase{"RelabelledFarAbove", "asetrate=151e7"},
                      RateCase{"ResampledFarAbove", "aresample=151e7"},
                      RateCase{"ResampledByOptionName", "volume=0.5,aresample=osr=1000000"},
                      RateCase{"ResampledBelow", "aresample=2"},
                      RateCase{"FarAboveInsideTheChain", "asetrate=151e7,aresample=44100"},
                      RateCase{"BelowInsideTheChain", "asetrate=r=1,aresample=44100"},
                      RateCase{"ListedBelow", "aformat=r=1"},
                      RateCase{"ListedLaterInTheList", "aformat=sample_fmts=s16:r=768000|1"},
                      RateCase{"ListedPositionally", "aformat=s16:8000|1510000000"}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.label); });

TEST_F(AudioPath, ChainRatesInsideWhatAGraphTakesAreKept) {
  SineSource source(kS16, 2, 440);
  for (const char* chain : {"aresample=768000", "asetrate=r=24,aresample=44100", "aformat=r=8000|48000",
                            "aresample=osr=22050"}) {
    EXPECT_TRUE(WarmUp(source, kS16, 2, 150, chain, kRate, 40)) << chain;
  }
}

struct RefusedBlockCase {
  const char* label;
  int bits;                    // bits_per_sample of the refused blocks
  const char* chain;           // the running graph's chain
  const char* refused_chain;   // the chain the refused blocks carry
  std::vector<int> rates;      // rates of the refused blocks
};

void PrintTo(const RefusedBlockCase& c, std::ostream* os) { *os << c.label; }

class RefusedBlocks : public AudioPath, public ::testing::WithParamInterface<RefusedBlockCase> {};

// A block the library cannot take is refused untouched, and the graph
// running before it still processes the next block.
TEST_P(RefusedBlocks, AreUntouchedAndLeaveTheGraph) {
  const RefusedBlockCase& c = GetParam();
  SineSource source(kS16, 2, 440);
  ASSERT_TRUE(WarmUp(source, kS16, 2, 150, c.chain));
  for (int rate : c.rates) {
    std::vector<std::uint8_t> bytes = source.Next(kBlock);
    bytes.resize(kBlock * 2 * 4, 0x5A);
    const auto before = bytes;
    AudioBlockInfo block{2, c.bits, 0, kBlock, bytes.data()};
    EXPECT_EQ(api_.ProcessAudio(context_, &block, rate, 150, c.refused_chain), 0) << rate;
    EXPECT_EQ(bytes, before) << rate;
  }
  std::vector<std::uint8_t> block = source.Next(kBlock);
  const auto before = block;
  ASSERT_EQ(Process(block, kS16, 2, kBlock, 150, c.chain), 1);
  EXPECT_NE(block, before);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedBlocks,
    ::testing::Values(
        RefusedBlockCase{"Depth8", 8, "", "", {kRate}}, RefusedBlockCase{"Depth24", 24, "", "", {kRate}},
        RefusedBlockCase{"Depth12", 12, "", "", {kRate}}, RefusedBlockCase{"Depth64", 64, "", "", {kRate}},
        RefusedBlockCase{"Depth0", 0, "", "", {kRate}}, RefusedBlockCase{"DepthNegative", -16, "", "", {kRate}},
        // Far above real rates a rate-changing chain would make libavfilter
        // build resamplers for seconds before refusing the block.
        RefusedBlockCase{"Rates", 16, "volume=0.5", "aresample=22050", {0, -44100, 23, 768001, 64000000, 2147483647}}),
    [](const ::testing::TestParamInfo<RefusedBlockCase>& info) { return std::string(info.param.label); });

TEST_F(AudioPath, HighestRateTakenStillWorks) {
  // atempo's window is 32768 samples there.
  SineSource source(kS16, 2, 440);
  EXPECT_TRUE(WarmUp(source, kS16, 2, 150, "aresample=22050", 768000, 80));
}

struct LowRateCase {
  const char* label;
  int rate;
  const char* chain;
  bool taken;
};

void PrintTo(const LowRateCase& c, std::ostream* os) { *os << c.label; }

class LowestBlockRate : public AudioPath, public ::testing::WithParamInterface<LowRateCase> {};

// atempo runs at the block's rate and cannot configure below 120 Hz (its
// window, rate / 24 rounded up to a power of two, must be 8 samples or
// more). A block below is refused before any graph is built, so the graph
// running at another rate goes on as if the block had not come.
TEST_P(LowestBlockRate, IsWhereAtempoRuns) {
  const LowRateCase& c = GetParam();
  if (c.taken) {
    SineSource source(kS16, 2, 10, 0.5, c.rate);
    EXPECT_TRUE(WarmUp(source, kS16, 2, 150, c.chain, c.rate, 40));
    return;
  }
  OstrelContext* undisturbed = api_.CreateOstrelContext();
  ASSERT_NE(undisturbed, nullptr);
  SineSource source(kS16, 2, 440);
  for (int call = 0; call < 12; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    std::vector<std::uint8_t> expected = block;
    if (call == 6) {
      std::vector<std::uint8_t> low = block;
      EXPECT_EQ(Process(low, kS16, 2, kBlock, 150, c.chain, c.rate), 0);
      EXPECT_EQ(low, block);
    }
    ASSERT_EQ(Process(block, kS16, 2, kBlock, 150, c.chain), 1) << "call " << call;
    AudioBlockInfo info{2, 16, 0, kBlock, expected.data()};
    ASSERT_EQ(api_.ProcessAudio(undisturbed, &info, kRate, 150, c.chain), 1) << "call " << call;
    EXPECT_EQ(block, expected) << "call " << call;
  }
  api_.DestroyOstrelContext(undisturbed);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LowestBlockRate,
    ::testing::Values(LowRateCase{"Below24", 23, "", false}, LowRateCase{"At24", 24, "", false},
                      LowRateCase{"At100", 100, "", false}, LowRateCase{"At119", 119, "", false},
                      LowRateCase{"At119WithChain", 119, "volume=0.5", false},
                      LowRateCase{"At119ResampledUp", 119, "aresample=44100", false},
                      LowRateCase{"At120", 120, "", true}, LowRateCase{"At120WithChain", 120, "volume=0.5", true},
                      LowRateCase{"At121", 121, "", true}),
    [](const ::testing::TestParamInfo<LowRateCase>& info) { return std::string(info.param.label); });

// A host's period need not be a multiple of 16 bytes: 441 stereo 16-bit
// samples (1764 bytes) are the 10 ms Windows' shared-mode audio hands out at
// 44.1 kHz, 1023 mono floats are 4092 bytes, one stereo sample 4. Each block
// lies in a buffer that ends at an inaccessible page and must come back as
// the direct graph gives it.
struct AnyLengthCase {
  const char* label;
  int sample_fmt;
  int channels;
  int nb_samples;
  int tempo_percent;
  const char* chain;
  std::vector<ChainFilter> expected;
  int calls;
};

void PrintTo(const AnyLengthCase& c, std::ostream* os) { *os << c.label; }

class AnyLengthBlocks : public AudioPath, public ::testing::WithParamInterface<AnyLengthCase> {};

TEST_P(AnyLengthBlocks, AreProcessedExactlyAsTheDirectGraph) {
  const AnyLengthCase& c = GetParam();
  ReferenceTempoGraph reference(c.sample_fmt, c.channels, kRate, c.tempo_percent / 100.0, c.expected);
  ASSERT_TRUE(reference.ok());
  SineSource source(c.sample_fmt, c.channels, 440);
  GuardedBuffer buffer(std::size_t(c.nb_samples) * c.channels * BitsFor(c.sample_fmt) / 8);
  int changed = 0;
  for (int call = 0; call < c.calls; ++call) {
    const std::vector<std::uint8_t> input = source.Next(c.nb_samples);
    const std::vector<std::uint8_t> expected = reference.Process(input, c.nb_samples);
    changed += expected != input;
    std::memcpy(buffer.data(), input.data(), input.size());
    AudioBlockInfo block{c.channels, BitsFor(c.sample_fmt), c.sample_fmt == kFlt ? 1 : 0, c.nb_samples,
                         buffer.data()};
    ASSERT_EQ(api_.ProcessAudio(context_, &block, kRate, c.tempo_percent, c.chain), 1) << "call " << call;
    ASSERT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size()), expected)
        << "call " << call;
  }
  EXPECT_GT(changed, c.calls / 2);
}

const std::vector<ChainFilter> kVolumeHighpass = {{"volume", "0.5"}, {"highpass", "f=200"}};

INSTANTIATE_TEST_SUITE_P(
    Lengths, AnyLengthBlocks,
    ::testing::Values(
        AnyLengthCase{"Stereo16Bit441At100WithChain", kS16, 2, 441, 100, "volume=0.5,highpass=f=200", kVolumeHighpass, 200},
        AnyLengthCase{"Stereo16Bit441At150WithChain", kS16, 2, 441, 150, "volume=0.5,highpass=f=200", kVolumeHighpass, 200},
        AnyLengthCase{"Stereo16Bit441At150", kS16, 2, 441, 150, "", {}, 200},
        AnyLengthCase{"Stereo32Bit441At150WithChain", kS32, 2, 441, 150, "volume=0.5,highpass=f=200", kVolumeHighpass, 200},
        AnyLengthCase{"MonoFloat1023At100WithChain", kFlt, 1, 1023, 100, "volume=0.5,highpass=f=200", kVolumeHighpass, 100},
        AnyLengthCase{"MonoFloat1023At150WithChain", kFlt, 1, 1023, 150, "volume=0.5,highpass=f=200", kVolumeHighpass, 100},
        AnyLengthCase{"MonoFloat1023At150", kFlt, 1, 1023, 150, "", {}, 100},
        AnyLengthCase{"Stereo16BitOneSampleAt100WithChain", kS16, 2, 1, 100, "volume=0.5,highpass=f=200", kVolumeHighpass, 12000},
        AnyLengthCase{"Stereo16BitOneSampleAt150WithChain", kS16, 2, 1, 150, "volume=0.5,highpass=f=200", kVolumeHighpass, 12000}),
    [](const ::testing::TestParamInfo<AnyLengthCase>& info) { return std::string(info.param.label); });

// A stream whose blocks are refused, each returned 0 and untouched, and that
// then recovers: the first block it takes again starts a fresh graph.
struct RefusedCase {
  const char* label;
  const char* running_chain;  // a graph running before the refusals; null for none
  int channels, tempo;        // of the refused blocks, with running_chain's chain
  const char* chain;
  int refused_calls;
  int recovered_tempo;  // with `chain` again
  std::vector<ChainFilter> filters;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class RefusedThenRecovers : public AudioPath, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedThenRecovers, UntouchedUntilAParameterChangesThenAsAFreshGraph) {
  const RefusedCase& c = GetParam();
  SineSource stereo(kS16, 2, 440);
  if (c.running_chain != nullptr) {
    ASSERT_TRUE(WarmUp(stereo, kS16, 2, 150, c.running_chain));
  }
  SineSource refused(kS16, c.channels, 440);
  for (int call = 0; call < c.refused_calls; ++call) {
    std::vector<std::uint8_t> block = (c.channels == 2 ? stereo : refused).Next(kBlock);
    const auto before = block;
    EXPECT_EQ(Process(block, kS16, c.channels, kBlock, c.tempo, c.chain), 0) << "call " << call;
    EXPECT_EQ(block, before) << "call " << call;
  }
  ReferenceTempoGraph reference(kS16, 2, kRate, c.recovered_tempo / 100.0, c.filters);
  ASSERT_TRUE(reference.ok());
  int changed = 0;
  for (int call = 0; call < 20; ++call) {
    std::vector<std::uint8_t> block = stereo.Next(kBlock);
    const auto expected = reference.Process(block, kBlock);
    changed += expected != block;
    ASSERT_EQ(Process(block, kS16, 2, kBlock, c.recovered_tempo, c.chain), 1) << "call " << call;
    ASSERT_EQ(block, expected) << "call " << call;
  }
  EXPECT_GT(changed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedThenRecovers,
    ::testing::Values(
        // atempo takes 0.5 to 100.
        RefusedCase{"TempoAtempoRejects", nullptr, 2, 10, "", 3, 150, {}},
        RefusedCase{"TempoAtempoRejectsAfterAGraph", "volume=0.5", 2, 40, "volume=0.5", 2, 120, {{"volume", "0.5"}}},
        // Nine channels have no default layout: the source cannot be
        // created. Rebuilding after that, from a graph with chain filters,
        // frees each instance once (the sanitizer build would catch a double
        // free).
        RefusedCase{"ChannelCountWithoutLayout", "volume=0.5,volume=0.9", 9, 150, "volume=0.5,volume=0.9", 2, 150,
                    {{"volume", "0.5"}, {"volume", "0.9"}}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.label); });

TEST_F(AudioPath, TempoFromPercentComparesExactly) {
  // Were the tempo recomputed with more precision than it is stored, every
  // call would rebuild and no output would ever arrive.
  for (int tempo : {151, 133, 77, 299, 800}) {
    SineSource source(kS16, 2, 440);
    EXPECT_TRUE(WarmUp(source, kS16, 2, tempo, "")) << tempo;
  }
}

// Calls until the tone that follows a stretch of silence shows in the output.
int CallsUntilSound(const std::function<int(std::vector<std::uint8_t>&)>& process) {
  SineSource tone(kS16, 2, 440);
  for (int call = 1; call <= 200; ++call) {
    std::vector<std::uint8_t> block = tone.Next(kBlock);
    const auto before = block;
    if (process(block) != 1) return -1;
    if (block == before) continue;
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
      if (block[i] != 0 || block[i + 1] != 0) return call;
    }
  }
  return -1;
}

struct DelayCase {
  const char* label;
  int tempo;
  const char* chain;
  long silent_calls;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.label; }

class BoundedDelay : public AudioPath, public ::testing::WithParamInterface<DelayCase> {};

// How many calls a tone takes to show after a long stretch of silence must
// stay what it is on a fresh graph: what waits in the graph is bounded.
TEST_P(BoundedDelay, StaysWhatAFreshGraphHas) {
  const DelayCase& c = GetParam();
  auto process = [&](std::vector<std::uint8_t>& block) { return Process(block, kS16, 2, kBlock, c.tempo, c.chain); };
  const int fresh = CallsUntilSound(process);
  ASSERT_GT(fresh, 0);
  std::vector<std::uint8_t> silence(kBlock * 2 * 2, 0);
  for (long call = 0; call < c.silent_calls; ++call) {
    std::fill(silence.begin(), silence.end(), 0);
    ASSERT_EQ(Process(silence, kS16, 2, kBlock, c.tempo, c.chain), 1);
  }
  const int after = CallsUntilSound(process);
  ASSERT_GT(after, 0);
  EXPECT_LE(after, fresh + 4) << "fresh graph: " << fresh << " calls";
}

INSTANTIATE_TEST_SUITE_P(
    Delay, BoundedDelay,
    ::testing::Values(
        // At tempo 140 atempo's frames (731 samples) fall short of the 731.43
        // it produces per block; without dropping the surplus the wait would
        // grow by a frame about every 40 s.
        DelayCase{"AtTempo140OverHalfAnHour", 140, "", 30L * 60 * kRate / kBlock},
        // One-sample frames: dropping a single surplus frame per call would
        // let the wait, and the memory it takes, grow by almost a block every
        // call.
        DelayCase{"TinyChainFrames", 150, "asetnsamples=n=1", 300}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.label); });

TEST_F(AudioPath, NothingIsDroppedAtTempo150OverHalfAnHour) {
  // At tempo 150 the wait drains instead of growing: every block must match
  // a graph that is pulled exactly once per push.
  ReferenceTempoGraph reference(kS16, 2, kRate, 1.5, {});
  ASSERT_TRUE(reference.ok());
  SineSource source(kS16, 2, 440);
  const long blocks = 30L * 60 * kRate / kBlock;
  long unchanged = 0;
  for (long call = 0; call < blocks; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const auto expected = reference.Process(block, kBlock);
    unchanged += expected == block;
    ASSERT_EQ(Process(block, kS16, 2, kBlock, 150, ""), 1);
    ASSERT_EQ(block, expected) << "call " << call;
  }
  // About one block in 2049 comes back unchanged when the sink runs dry.
  EXPECT_LT(unchanged, blocks / 1000);
}


// Stereo 16-bit blocks of a slow rise from -0.9 to 0.9 of full scale over
// `blocks` blocks, with a quiet tone on top for atempo to align on: the
// mean of a block says where in the input it came from, so audio played
// twice shows as a mean lower than an earlier one.
class RampSource {
 public:
  explicit RampSource(int blocks) : step_(1.8 / (double(blocks) * kBlock)) {}

  std::vector<std::uint8_t> Next() {
    std::vector<std::uint8_t> block(std::size_t(kBlock) * 2 * 2);
    for (int i = 0; i < kBlock; ++i, ++sample_) {
      const double value = -0.9 + step_ * double(sample_) + 0.02 * std::sin(2 * kPi * 440 * double(sample_) / kRate);
      const auto level = static_cast<std::int16_t>(std::lround(value * 32767));
      std::memcpy(block.data() + std::size_t(i) * 4, &level, 2);
      std::memcpy(block.data() + std::size_t(i) * 4 + 2, &level, 2);
    }
    return block;
  }

 private:
  double step_;
  long sample_ = 0;
};

double MeanOfFirstChannel(const std::vector<std::uint8_t>& block) {
  double sum = 0;
  for (int i = 0; i < kBlock; ++i) {
    std::int16_t v;
    std::memcpy(&v, block.data() + std::size_t(i) * 4, 2);
    sum += v;
  }
  return sum / kBlock;
}

// A slider dragged through 100, 150, 76 and back, a step every 4 blocks:
// each step used to rebuild the graph, leaving the block after it raw and
// the next ones replaying audio from before the step.
TEST_F(AudioPath, TempoDragPlaysOnWithoutRawOrReplayedBlocks) {
  constexpr int kBlocks = 288;
  const int tempi[] = {100, 150, 76, 100};
  RampSource source(kBlocks);
  int first_output = -1;
  int unprocessed_after_change = 0;
  double highest_mean = -1e9;
  for (int call = 0; call < kBlocks; ++call) {
    const int tempo = tempi[(call / 4) % 4];
    std::vector<std::uint8_t> block = source.Next();
    const auto before = block;
    ASSERT_EQ(Process(block, kS16, 2, kBlock, tempo, "volume=0.9"), 1) << "call " << call;
    if (block == before) {
      unprocessed_after_change += call >= 4;
      continue;
    }
    if (first_output < 0) first_output = call;
    const double mean = MeanOfFirstChannel(block) / 0.9;
    // Each block plays on by 0.76 to 1.5 blocks of input.
    EXPECT_GT(mean, highest_mean)
        << "call " << call << " at tempo " << tempo << " went back to earlier audio";
    highest_mean = std::max(highest_mean, mean);
  }
  ASSERT_GE(first_output, 0);
  EXPECT_LT(first_output, 4);
  EXPECT_LE(unprocessed_after_change, (kBlocks - 4) * 3 / 100);
}

struct TempoRise {
  const char* label;
  int from, to;
  int most_raw;  // blocks after the rise that may come back unchanged
};

void PrintTo(const TempoRise& c, std::ostream* os) { *os << c.label; }

class TempoRises : public AudioPath, public ::testing::WithParamInterface<TempoRise> {};

// atempo gives its output in steps of half a window (1024 samples here), so
// a rise can still leave a block raw while the first step at the new tempo
// gathers its input. The frame it was filling at the old tempo must not add
// to that: sized for the old tempo, it waited for more input than the new
// one needs (these rises left 1, 2, 3 and 7 blocks raw).
TEST_P(TempoRises, LeaveNoMoreRawBlocksThanAtempoNeedsToGatherInput) {
  const TempoRise& c = GetParam();
  SineSource source(kS16, 2, 440);
  ASSERT_TRUE(WarmUp(source, kS16, 2, c.from, ""));
  for (int call = 0; call < 60; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    ASSERT_EQ(Process(block, kS16, 2, kBlock, c.from, ""), 1) << "call " << call;
  }
  int raw = 0;
  for (int call = 0; call < 80; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const auto before = block;
    ASSERT_EQ(Process(block, kS16, 2, kBlock, c.to, ""), 1) << "call " << call;
    raw += block == before;
  }
  EXPECT_LE(raw, c.most_raw);
}

INSTANTIATE_TEST_SUITE_P(Rises, TempoRises,
                         ::testing::Values(TempoRise{"From90To150", 90, 150, 0}, TempoRise{"From76To200", 76, 200, 1},
                                           TempoRise{"From125To300", 125, 300, 1},
                                           TempoRise{"From90To500", 90, 500, 3}),
                         [](const ::testing::TestParamInfo<TempoRise>& info) { return std::string(info.param.label); });

TEST_F(AudioPath, BlockLengthChangeKeepsTheGraphAndThePitch) {
  // The frames atempo is given follow the block, so that each call still
  // writes back one block's worth at the tempo's pitch.
  SineSource source(kS16, 2, 440);
  ASSERT_TRUE(WarmUp(source, kS16, 2, 150, ""));
  constexpr int kShort = 512;
  int raw_while_changing = 0;
  std::vector<std::vector<std::uint8_t>> output;
  for (int call = 0; call < 200; ++call) {
    std::vector<std::uint8_t> block = source.Next(kShort);
    const auto before = block;
    ASSERT_EQ(Process(block, kS16, 2, kShort, 150, ""), 1);
    // The frame atempo was filling when the length changed is a full
    // block's, which the next short blocks take two calls each to fill.
    if (call < 10) {
      raw_while_changing += block == before;
    } else {
      ASSERT_NE(block, before) << "call " << call;
    }
    // Fundamental reads kBlock samples per block: pair the short ones up.
    if (call % 2 == 1) {
      output.back().insert(output.back().end(), block.begin(), block.end());
    } else {
      output.push_back(block);
    }
  }
  EXPECT_LE(raw_while_changing, 2);
  EXPECT_NEAR(Fundamental(kS16, output), 440 / 1.5, 440 / 1.5 * 0.02);
}

struct SteadyChainCase {
  const char* label;
  const char* chain;
};

void PrintTo(const SteadyChainCase& c, std::ostream* os) { *os << c.label; }

class SteadyChains : public AudioPath, public ::testing::WithParamInterface<SteadyChainCase> {};

// Chains that hand on long frames, or frames in bursts, used to leave most
// blocks unprocessed: one frame was pulled per call and spread over it.
TEST_P(SteadyChains, GiveOutputOnAlmostEveryCallWithFlatMemory) {
  const SteadyChainCase& c = GetParam();
  // Under valgrind fewer calls, still past dynaudnorm's look-ahead (its first
  // output comes at about call 690), keep the run short; memory is then not
  // measured.
  const int kCalls = RunningUnderValgrind() ? 1200 : 3000;
  SineSource source(kS16, 2, 440, 0.3);
  int first_output = -1;
  int unchanged = 0;
  std::int64_t settled_from = 0;
  for (int call = 0; call < kCalls; ++call) {
    if (call == kCalls / 3) settled_from = MemoryInUse();
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const auto before = block;
    ASSERT_EQ(Process(block, kS16, 2, kBlock, 150, c.chain), 1) << "call " << call;
    if (block == before) {
      unchanged += first_output >= 0;
    } else if (first_output < 0) {
      first_output = call;
    }
  }
  ASSERT_GE(first_output, 0);
  const int after_first = kCalls - first_output;
  EXPECT_LE(unchanged, after_first * 2 / 100) << "first output at call " << first_output;
  if (!MemoryGrowthMeasurable()) return;
  const std::int64_t growth = MemoryInUse() - settled_from;
  EXPECT_LT(growth, std::int64_t{2} << 20) << growth / 1024 << " KiB over " << kCalls * 2 / 3 << " calls";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, SteadyChains,
    ::testing::Values(SteadyChainCase{"Dynaudnorm", "dynaudnorm=p=0.9"},
                      SteadyChainCase{"Loudnorm", "loudnorm=I=-16:TP=-1.5:LRA=11"},
                      SteadyChainCase{"Superequalizer", "superequalizer=1b=2"},
                      SteadyChainCase{"Adeclick", "adeclick=w=55"},
                      SteadyChainCase{"Surround", "surround=chl_out=stereo"}),
    [](const ::testing::TestParamInfo<SteadyChainCase>& info) { return std::string(info.param.label); });

struct ShareCase {
  const char* label;
  const char* chain;
  double share;  // of the blocks' samples the chain hands on
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.label; }

class DurationChangingChains : public AudioPath, public ::testing::WithParamInterface<ShareCase> {};

// A chain that shortens the stream hands on less than a block per call, so
// only that share of the calls can have a block-sized frame to write back.
TEST_P(DurationChangingChains, FillTheirShareOfTheCalls) {
  const ShareCase& c = GetParam();
  constexpr int kCalls = 1000;
  SineSource source(kS16, 2, 440);
  int first_output = -1;
  int changed = 0;
  for (int call = 0; call < kCalls; ++call) {
    std::vector<std::uint8_t> block = source.Next(kBlock);
    const auto before = block;
    ASSERT_EQ(Process(block, kS16, 2, kBlock, 150, c.chain), 1) << "call " << call;
    if (block == before) continue;
    if (first_output < 0) first_output = call;
    ++changed;
  }
  ASSERT_GE(first_output, 0);
  const double share = double(changed) / (kCalls - first_output);
  EXPECT_NEAR(share, c.share, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DurationChangingChains,
    ::testing::Values(ShareCase{"RateRelabelledUpwards", "asetrate=48000", 44100.0 / 48000},
                      ShareCase{"TempoOfItsOwn", "atempo=tempo=1.25", 1 / 1.25}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ostrel_test
