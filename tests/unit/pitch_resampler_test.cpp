// The "resample" write-back's resampler on its own, fed a clean tone in the
// frame lengths atempo gives: its own THD+N and pitch, which the black-box
// tests cannot see past atempo's, and what it holds over a long run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/pitch_resampler.h"
#include "host/tone_analysis.h"
#include "tone_measure.h"

namespace ostrel {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 1024;
constexpr double kPi = 3.14159265358979323846;

struct FeedCase {
  const char* label;
  double tempo;
  int block_samples;
  // Frames given at call `call`: atempo's patterns.
  std::function<int(int call, double per_call)> frames;
  double thdn_at_most;  // dB, of the output's settled part; 100 where the lean bends the pitch
  double delivered;     // the share of the tempo's frames the pattern gives
  double pitch_within;  // share of the expected pitch
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.label; }

int Rounded(int, double per_call) { return static_cast<int>(std::lround(per_call)); }
// Lengths that add up to the tempo's exactly, as atempo's rounding does.
int Alternating(int call, double per_call) {
  return static_cast<int>(std::floor((call + 1) * per_call) - std::floor(call * per_call));
}
// Nothing at one call in 37, as atempo does while its tempo moves; the frame
// is never given back, so the resampler has to lean to refill its reserve.
int DryNowAndThen(int call, double per_call) { return call % 37 == 36 ? 0 : Alternating(call, per_call); }
// An extra frame now and then, as from a chain that lengthens the stream.
int SurplusNowAndThen(int call, double per_call) {
  return Alternating(call, per_call) * (call % 20 == 19 ? 2 : 1);
}

class PitchResamplerFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(PitchResamplerFeed, GivesTheTempoPitchCleanlyAndHoldsABoundedAmount) {
  const FeedCase& c = GetParam();
  PitchResampler* resampler = CreatePitchResampler(2);
  ASSERT_NE(resampler, nullptr);
  const double per_call = c.block_samples / c.tempo;
  constexpr int kCalls = 2500;
  std::vector<float> input, left;
  std::vector<float> block(std::size_t(c.block_samples) * 2);
  double phase = 0, least_held = 1e18, most_held = 0;
  for (int call = 0; call < kCalls; ++call) {
    const int frames = c.frames(call, per_call);
    input.resize(std::size_t(frames) * 2);
    for (int i = 0; i < frames; ++i, phase += 2 * kPi * 1000.0 / kRate) {
      input[2 * i] = input[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase));
    }
    ASSERT_TRUE(FeedPitchResampler(*resampler, PcmFormat::kFloat, reinterpret_cast<const std::uint8_t*>(input.data()),
                                   frames));
    ASSERT_TRUE(PitchResamplerStarted(*resampler) || frames == 0);
    WritePitchBlock(*resampler, PcmFormat::kFloat, reinterpret_cast<std::uint8_t*>(block.data()), c.block_samples,
                    c.tempo);
    const double held = PitchResamplerHeldSamples(*resampler);
    if (call >= kCalls / 4) {
      least_held = std::min(least_held, held);
      most_held = std::max(most_held, held);
    }
    for (int i = 0; i < c.block_samples; ++i) left.push_back(block[2 * i]);
  }
  DestroyPitchResampler(resampler);
  // What it holds stays within a few blocks: no creep, no pile-up.
  EXPECT_LE(most_held, 7 * per_call);
  EXPECT_GE(least_held, 0.0);
  const std::vector<float> last(left.end() - 65536, left.end());
  const double hz = ostrel_host::FundamentalHz(last, kRate);
  const double thdn = ostrel_host::ThdPlusNoiseDb(last, kRate);
  std::printf("[ measured ] %s: %.3f Hz, THD+N %.1f dB, held %.0f..%.0f input frames\n", c.label, hz, thdn,
              least_held, most_held);
  // The rate follows what it is given.
  const double expected_hz = 1000.0 / c.tempo * c.delivered;
  EXPECT_NEAR(hz, expected_hz, expected_hz * c.pitch_within);
  EXPECT_LE(thdn, c.thdn_at_most);
  // However it leans, it bends smoothly: no click, no repeated sample.
  EXPECT_LE(ostrel_test::SharpestBend(last, 0.5, 1.1 * 1000.0 / c.tempo, kRate), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PitchResamplerFeed,
    ::testing::Values(FeedCase{"Rounded150", 1.5, kBlock, Rounded, -80.0, 683.0 / (1024 / 1.5), 0.001},
                      FeedCase{"Alternating150", 1.5, kBlock, Alternating, -80.0, 1.0, 0.001},
                      FeedCase{"Alternating75", 0.75, kBlock, Alternating, -80.0, 1.0, 0.001},
                      FeedCase{"Alternating50", 0.5, kBlock, Alternating, -80.0, 1.0, 0.001},
                      FeedCase{"Alternating400", 4.0, kBlock, Alternating, -80.0, 1.0, 0.001},
                      FeedCase{"Alternating150In441", 1.5, 441, Alternating, -80.0, 1.0, 0.001},
                      FeedCase{"DryNowAndThen150", 1.5, kBlock, DryNowAndThen, 100.0, 36.0 / 37, 0.03},
                      FeedCase{"SurplusNowAndThen150", 1.5, kBlock, SurplusNowAndThen, 100.0, 21.0 / 20, 0.03}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.label); });

// Frames far shorter than a block, a block of one sample, a tempo at
// atempo's top: whatever comes, it writes exactly the block and reads
// nothing it was not given (AddressSanitizer watches the last).
TEST(PitchResampler, WritesExactlyTheBlockFromAnyFrames) {
  struct Run {
    double tempo;
    int block_samples;
    int frames;
  };
  for (const Run& run : {Run{100.0, 2048, 20}, Run{100.0, 1, 0}, Run{0.5, 1, 2}, Run{1.5, 7, 5}, Run{2.0, 3000, 1}}) {
    PitchResampler* resampler = CreatePitchResampler(1);
    ASSERT_NE(resampler, nullptr);
    std::vector<std::int16_t> input(std::size_t(run.frames) + 1, 1000);
    std::vector<std::int16_t> block(std::size_t(run.block_samples) + 16, 0x5A5A);
    for (int call = 0; call < 200; ++call) {
      ASSERT_TRUE(FeedPitchResampler(*resampler, PcmFormat::kS16,
                                     reinterpret_cast<const std::uint8_t*>(input.data()), run.frames));
      WritePitchBlock(*resampler, PcmFormat::kS16, reinterpret_cast<std::uint8_t*>(block.data()),
                      run.block_samples, run.tempo);
    }
    EXPECT_TRUE(std::all_of(block.begin() + run.block_samples, block.end(), [](std::int16_t v) { return v == 0x5A5A; }))
        << run.tempo << " / " << run.block_samples;
    EXPECT_LE(PitchResamplerHeldSamples(*resampler), 5.0 * run.block_samples / run.tempo + 200) << run.tempo;
    DestroyPitchResampler(resampler);
  }
}

}  // namespace
}  // namespace ostrel
