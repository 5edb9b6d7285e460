// SetOstrelOption's "audio_write_back": "resample" resamples atempo's output
// band-limited to the block's length, so a tempo moves the pitch by exactly
// 100 / tempo without the images of "nearest"'s repeated and skipped samples;
// a tempo that changes every block keeps working without a rebuild, and every
// call after the first output gives a whole block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "tone_measure.h"

namespace ostrel_test {
namespace {

constexpr int kChannels = 2;
constexpr int kBlock = 1024;
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr double kPi = 3.14159265358979323846;
// Bytes after the block that no call may touch.
constexpr std::size_t kGuardBytes = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

enum class Format { kS16, kS32, kFloat };

int SampleBytes(Format format) { return format == Format::kS16 ? 2 : 4; }

// One stream of a 1 kHz stereo tone through one context, block by block; the
// left channel of what comes back is kept from the first block that changed.
class ToneStream {
 public:
  ToneStream(const Exports& api, Format format, int rate, const char* write_back, int block = kBlock)
      : api_(api), format_(format), rate_(rate), block_(block), context_(api.CreateOstrelContext()) {
    if (context_ != nullptr && write_back != nullptr) Set(write_back);
  }

  // Sets the option; a change rebuilds, so the stream starts over.
  void Set(const char* write_back) {
    option_taken_ = api_.SetOstrelOption(context_, "audio_write_back", write_back) == 1;
    whole_blocks_ = std::strcmp(write_back, "resample") == 0;
    given_back_ = false;
  }
  ~ToneStream() { api_.DestroyOstrelContext(context_); }
  ToneStream(const ToneStream&) = delete;
  ToneStream& operator=(const ToneStream&) = delete;

  bool valid() const { return context_ != nullptr && option_taken_; }
  OstrelContext* context() const { return context_; }

  // The tone's next block, in the stream's format.
  std::vector<std::uint8_t> NextBlock() {
    const int bytes = SampleBytes(format_);
    std::vector<std::uint8_t> block(std::size_t(block_) * kChannels * bytes);
    for (int i = 0; i < block_; ++i, phase_ += 2 * kPi * kToneHz / rate_) {
      for (int c = 0; c < kChannels; ++c) {
        const double value = kAmplitude * std::sin(phase_ + 0.25 * c);
        std::uint8_t* at = block.data() + (std::size_t(i) * kChannels + c) * bytes;
        if (format_ == Format::kS16) {
          const auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
          std::memcpy(at, &sample, 2);
        } else if (format_ == Format::kS32) {
          const auto sample = static_cast<std::int32_t>(std::llround(value * 2147483647.0));
          std::memcpy(at, &sample, 4);
        } else {
          const auto sample = static_cast<float>(value);
          std::memcpy(at, &sample, 4);
        }
      }
    }
    return block;
  }

  // Runs `block` through the context in place; the result of ProcessAudio.
  // Fails the test when a byte past the block changed, or, with "resample",
  // when a block came back untouched after an earlier one changed. ("nearest"
  // leaves a block untouched when atempo has no frame for the call.)
  int Process(std::vector<std::uint8_t>& block, int tempo) {
    const std::size_t length = block.size();
    std::vector<std::uint8_t> buffer(block);
    buffer.resize(length + kGuardBytes, kGuardByte);
    AudioBlockInfo info{kChannels, format_ == Format::kS16 ? 16 : 32, format_ == Format::kFloat ? 1 : 0, block_,
                        buffer.data()};
    const int result = api_.ProcessAudio(context_, &info, rate_, tempo, "");
    EXPECT_TRUE(std::all_of(buffer.begin() + std::ptrdiff_t(length), buffer.end(),
                            [](std::uint8_t b) { return b == kGuardByte; }))
        << "call " << calls_ << " wrote past its block";
    const bool changed = !std::equal(block.begin(), block.end(), buffer.begin());
    if (whole_blocks_ && given_back_ && !changed) ADD_FAILURE() << "call " << calls_ << " gave no block back after the first output";
    given_back_ = given_back_ || changed;
    block.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(length));
    if (given_back_ && calls_ >= keep_from_) Keep(block);
    ++calls_;
    return result;
  }

  // The next block at `tempo`, processed; the call's result.
  int Step(int tempo) {
    std::vector<std::uint8_t> block = NextBlock();
    return Process(block, tempo);
  }

  const std::vector<float>& left() const { return left_; }
  // Keeps what comes back from the `call`th call on only.
  void KeepFrom(int call) { keep_from_ = call; }

 private:
  void Keep(const std::vector<std::uint8_t>& block) {
    const int bytes = SampleBytes(format_);
    for (int i = 0; i < block_; ++i) {
      const std::uint8_t* at = block.data() + std::size_t(i) * kChannels * bytes;
      if (format_ == Format::kS16) {
        std::int16_t sample;
        std::memcpy(&sample, at, 2);
        left_.push_back(float(sample / 32768.0));
      } else if (format_ == Format::kS32) {
        std::int32_t sample;
        std::memcpy(&sample, at, 4);
        left_.push_back(float(sample / 2147483648.0));
      } else {
        float sample;
        std::memcpy(&sample, at, 4);
        left_.push_back(sample);
      }
    }
  }

  const Exports& api_;
  Format format_;
  int rate_;
  int block_;
  OstrelContext* context_;
  bool option_taken_ = true;
  bool whole_blocks_ = false;
  bool given_back_ = false;
  int calls_ = 0;
  int keep_from_ = 0;
  double phase_ = 0;
  std::vector<float> left_;
};

// The part of `samples` after the first second, where atempo has settled.
std::vector<float> Settled(const std::vector<float>& samples, int rate) {
  if (samples.size() <= std::size_t(rate)) return {};
  return std::vector<float>(samples.begin() + rate, samples.end());
}

struct ToneCase {
  const char* label;
  const char* write_back;  // null: the option never set
  Format format;
  int rate;
  int tempo;
  double thdn_at_most;   // dB
  double thdn_at_least;  // dB; shows the measure sees what "nearest" does
  int block = kBlock;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.label; }

class WriteBackTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(WriteBackTone, MovesThePitchByTheTempoWithinItsThdn) {
  const ToneCase& c = GetParam();
  ToneStream stream(SharedRuntime(), c.format, c.rate, c.write_back, c.block);
  ASSERT_TRUE(stream.valid());
  // One second to settle, then 65536 samples to measure.
  const int calls = (c.rate + 65536) / c.block + 8;
  for (int call = 0; call < calls; ++call) ASSERT_EQ(stream.Step(c.tempo), 1) << "call " << call;
  const std::vector<float> settled = Settled(stream.left(), c.rate);
  ASSERT_GE(settled.size(), 65536u);
  const double expected_hz = kToneHz * 100.0 / c.tempo;
  const double hz = FundamentalHz(settled, c.rate);
  const double thdn = ThdPlusNoiseDb(settled, c.rate);
  std::printf("[ measured ] %s: %.2f Hz (expected %.2f), THD+N %.1f dB\n", c.label, hz, expected_hz, thdn);
  EXPECT_NEAR(hz, expected_hz, expected_hz * 0.002);
  EXPECT_LE(thdn, c.thdn_at_most);
  EXPECT_GE(thdn, c.thdn_at_least);
}

INSTANTIATE_TEST_SUITE_P(
    Tempi, WriteBackTone,
    ::testing::Values(ToneCase{"Resample150", "resample", Format::kS16, 44100, 150, -45.0, -200.0},
                      ToneCase{"Resample150Float48k", "resample", Format::kFloat, 48000, 150, -45.0, -200.0},
                      ToneCase{"Resample75At48k", "resample", Format::kS16, 48000, 75, -45.0, -200.0},
                      ToneCase{"Resample75S32At48k", "resample", Format::kS32, 48000, 75, -45.0, -200.0},
                      ToneCase{"Resample60", "resample", Format::kS16, 44100, 60, -45.0, -200.0},
                      ToneCase{"Resample90", "resample", Format::kS16, 44100, 90, -45.0, -200.0},
                      ToneCase{"Resample200", "resample", Format::kS16, 44100, 200, -45.0, -200.0},
                      // Above 600 % the graph cuts a block longer than atempo's
                      // window into several frames.
                      ToneCase{"Resample1000In4096", "resample", Format::kS16, 44100, 1000, -45.0, -200.0, 4096},
                      // At 44.1 kHz a 1 kHz period is 44.1 samples, and atempo
                      // splices its fragments at whole samples: at 75 % that
                      // alone leaves -30 dB, whatever the write-back does.
                      ToneCase{"Resample75", "resample", Format::kS16, 44100, 75, -29.0, -200.0},
                      ToneCase{"Nearest150", "nearest", Format::kS16, 44100, 150, 0.0, -40.0},
                      ToneCase{"Nearest75At48k", "nearest", Format::kS16, 48000, 75, 0.0, -40.0},
                      ToneCase{"Default150", nullptr, Format::kS16, 44100, 150, 0.0, -40.0}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.label); });

// 75 % up to 150 % and back, one percent a block, so every block is a tempo
// change sent to the running graph.
int DragTempo(int call) {
  const int cycle = call % 150;
  return cycle < 75 ? 75 + cycle : 225 - cycle;
}

struct DragCase {
  const char* label;
  const char* write_back;
  Format format;
  double bend_at_most;   // SharpestBend against a 1333 Hz tone
  double bend_at_least;  // shows the measure sees what "nearest" does
  double pitch_within;   // share of the tempo's pitch
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.label; }

class WriteBackDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(WriteBackDrag, FollowsATempoChangedEveryBlockWithoutClicks) {
  const DragCase& c = GetParam();
  constexpr int kRate = 44100;
  ToneStream stream(SharedRuntime(), c.format, kRate, c.write_back);
  ASSERT_TRUE(stream.valid());
  constexpr int kCalls = 2 * 150 + 50;
  for (int call = 0; call < kCalls; ++call) ASSERT_EQ(stream.Step(DragTempo(call)), 1) << "call " << call;
  const std::vector<float>& left = stream.left();
  const int first_output = kCalls - int(left.size() / kBlock);
  const std::vector<float> settled = Settled(left, kRate);
  const double bend = SharpestBend(settled, kAmplitude, kToneHz * 100.0 / 75, kRate);
  // The pitch of each 2048 samples follows the tempo of their blocks, give
  // or take the few blocks atempo and the resampler hold. With a command
  // every block atempo gives no frame at one call in 25 to 50 and keeps it,
  // so the resampler leans (at most 5 %) to refill its reserve.
  double worst = 0.0;
  for (std::size_t at = kRate; at + 2048 <= left.size(); at += 2048) {
    const int call = first_output + int(at / kBlock);
    const double hz = FundamentalHz(std::vector<float>(left.begin() + at, left.begin() + at + 2048), kRate);
    double nearest = 1e9;
    for (int back = 0; back <= 6; ++back) {
      for (int within = 0; within < 2; ++within) {
        const double expected = kToneHz * 100.0 / DragTempo(std::max(0, call + within - back));
        nearest = std::min(nearest, std::fabs(hz - expected) / expected);
      }
    }
    worst = std::max(worst, nearest);
  }
  std::printf("[ measured ] %s: sharpest bend %.2f of a 1333 Hz tone's, pitch off the tempo by at most %.2f %%\n",
              c.label, bend, worst * 100);
  EXPECT_LE(bend, c.bend_at_most);
  EXPECT_GE(bend, c.bend_at_least);
  EXPECT_LE(worst, c.pitch_within);
}

INSTANTIATE_TEST_SUITE_P(
    Drags, WriteBackDrag,
    ::testing::Values(DragCase{"ResampleS16", "resample", Format::kS16, 1.5, 0.0, 0.06},
                      DragCase{"ResampleFloat", "resample", Format::kFloat, 1.5, 0.0, 0.06},
                      DragCase{"NearestS16", "nearest", Format::kS16, 1e9, 2.0, 1.0}),
    [](const ::testing::TestParamInfo<DragCase>& info) { return std::string(info.param.label); });

// Schedules that push atempo to its edges (drops from 400 %, tempi in the
// thousands, blocks shorter than the tempo) with "resample": every call
// completes, writes its whole block and nothing past it, and after the first
// output gives a block every time (ToneStream checks the last two).
struct ScheduleCase {
  const char* label;
  int block;
  std::vector<std::pair<int, int>> steps;  // tempo, blocks
  int rounds;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.label; }

class WriteBackSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(WriteBackSchedule, CompletesEveryCallWithAWholeBlock) {
  const ScheduleCase& c = GetParam();
  ToneStream stream(SharedRuntime(), Format::kS16, 44100, "resample", c.block);
  ASSERT_TRUE(stream.valid());
  stream.KeepFrom(1 << 30);
  int call = 0;
  for (int round = 0; round < c.rounds; ++round) {
    for (const auto& [tempo, blocks] : c.steps) {
      for (int b = 0; b < blocks; ++b, ++call) ASSERT_EQ(stream.Step(tempo), 1) << "call " << call << " at " << tempo;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, WriteBackSchedule,
    ::testing::Values(ScheduleCase{"From400To100", 1024, {{100, 1}, {400, 6}, {100, 40}}, 3},
                      ScheduleCase{"From1500To601In4096", 4096, {{1500, 12}, {601, 12}}, 5},
                      ScheduleCase{"From10000To700", 2048, {{10000, 20}, {700, 20}}, 3},
                      ScheduleCase{"Blocks40At9138", 40, {{9138, 300}}, 1},
                      ScheduleCase{"Blocks40From9138To700", 40, {{9138, 100}, {700, 100}}, 2}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.label); });

// A change of the option rebuilds the graph: what follows is what a fresh
// context with the new value makes of the same blocks. Setting the value the
// context has is no change: the stream plays on as if never set. The next
// call compares the value with the one its graph was built for, so a value
// set away and back between two calls (`via`) is no change either.
struct SwitchCase {
  const char* label;
  const char* first;
  const char* second;
  bool rebuilds;
  const char* via = nullptr;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.label; }

class WriteBackSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(WriteBackSwitch, RebuildsExactlyWhenTheValueChanges) {
  const SwitchCase& c = GetParam();
  const Exports& api = SharedRuntime();
  constexpr int kRate = 44100, kTempo = 150, kBefore = 40, kAfter = 40;
  ToneStream switched(api, Format::kS16, kRate, c.first);
  ToneStream reference(api, Format::kS16, kRate, c.rebuilds ? c.second : c.first);
  ASSERT_TRUE(switched.valid() && reference.valid());
  for (int call = 0; call < kBefore; ++call) {
    std::vector<std::uint8_t> block = switched.NextBlock();
    std::vector<std::uint8_t> same = block;
    ASSERT_EQ(switched.Process(block, kTempo), 1);
    if (!c.rebuilds) {
      ASSERT_EQ(reference.Process(same, kTempo), 1);
    }
  }
  if (c.via != nullptr) {
    switched.Set(c.via);
    ASSERT_TRUE(switched.valid());
  }
  switched.Set(c.second);
  ASSERT_TRUE(switched.valid());
  for (int call = 0; call < kAfter; ++call) {
    std::vector<std::uint8_t> block = switched.NextBlock();
    std::vector<std::uint8_t> same = block;
    ASSERT_EQ(switched.Process(block, kTempo), 1);
    ASSERT_EQ(reference.Process(same, kTempo), 1);
    ASSERT_EQ(block, same) << "block " << call << " after the switch";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, WriteBackSwitch,
    ::testing::Values(SwitchCase{"NearestToResample", "nearest", "resample", true},
                      SwitchCase{"ResampleToNearest", "resample", "nearest", true},
                      SwitchCase{"ResampleToResample", "resample", "resample", false},
                      SwitchCase{"DefaultToNearest", nullptr, "nearest", false},
                      SwitchCase{"ResampleToNearestAndBack", "resample", "resample", false, "nearest"},
                      SwitchCase{"NearestToResampleAndBack", "nearest", "nearest", false, "resample"}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.label); });

// A long drag holds no more memory at its end than after its first quarter,
// and its pitch is still the tempo's: held input that crept would show as a
// drift, and the skips it would force as a worse THD+N.
TEST(WriteBackLongRun, HoldsMemoryAndPitchFlat) {
  constexpr int kRate = 44100, kCalls = 10000;
  ToneStream stream(SharedRuntime(), Format::kS16, kRate, "resample");
  ASSERT_TRUE(stream.valid());
  stream.KeepFrom(kCalls - 64);
  std::int64_t after_warm_up = 0;
  for (int call = 0; call < kCalls; ++call) {
    if (call == 2000) after_warm_up = MemoryInUse();
    // The drag, then a held 150 % to measure at the end.
    ASSERT_EQ(stream.Step(call < kCalls - 100 ? DragTempo(call) : 150), 1) << "call " << call;
  }
  const std::int64_t end = MemoryInUse();
  const std::vector<float>& left = stream.left();
  ASSERT_EQ(left.size(), 65536u);
  const std::vector<float>& last = left;
  const double hz = FundamentalHz(last, kRate);
  const double thdn = ThdPlusNoiseDb(last, kRate);
  std::printf("[ measured ] after %d calls: %.2f Hz, THD+N %.1f dB, memory %+lld KiB since call 2000\n", kCalls,
              hz, thdn, static_cast<long long>((end - after_warm_up) / 1024));
  if (MemoryGrowthMeasurable()) {
    EXPECT_LT(end - after_warm_up, 4 << 20);
  }
  EXPECT_NEAR(hz, kToneHz / 1.5, kToneHz / 1.5 * 0.002);
  EXPECT_LE(thdn, -45.0);
}

}  // namespace
}  // namespace ostrel_test
