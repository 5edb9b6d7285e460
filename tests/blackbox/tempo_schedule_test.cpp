// Tempo schedules as a player's slider makes them, through the exports. A
// step of tempo alone goes to the running atempo as a command; FFmpeg
// 4.3.7's atempo then aligned its next fragment against input planned at
// the old tempo and, after a drop, reached back past the input it still
// held and aborted the host process (400 % for a few blocks, then 100 %;
// any drop between two tempi above 600 %; random schedules within about a
// thousand calls). The bundle's atempo starts a new tempo from where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "address_squeeze.h"
#include "tempo_schedule.h"
#include "context_fixture.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr int kRate = 44100, kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

struct Step {
  int tempo;
  int blocks;
};

struct ScheduleCase {
  const char* label;
  int nb_samples;
  std::vector<Step> steps;
  int rounds;      // the steps are played this many times
  int least_processed;  // blocks of the last step that must come back processed
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.label; }

class TempoSchedules : public ParamContextFixture<ScheduleCase> {
 protected:
  // The next block of a stereo float sine, continuing from the last one.
  std::vector<float> NextBlock(int nb_samples) {
    std::vector<float> block(std::size_t(nb_samples) * kChannels);
    for (int i = 0; i < nb_samples; ++i, phase_ += 2 * kPi * 440 / kRate) {
      for (int c = 0; c < kChannels; ++c) block[std::size_t(i) * kChannels + c] = float(0.5 * std::sin(phase_ + 0.3 * c));
    }
    return block;
  }

  double phase_ = 0;
};

// The longest run of samples at which every channel is exactly zero: the
// sine has none, so a run means a stretch of silence came out.
int LongestSilence(const std::vector<float>& block) {
  int longest = 0, run = 0;
  for (std::size_t i = 0; i + kChannels <= block.size(); i += kChannels) {
    const bool silent = std::all_of(block.begin() + i, block.begin() + i + kChannels, [](float v) { return v == 0.0f; });
    run = silent ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST_P(TempoSchedules, CompleteEveryCallAndPlayOnAfterEachDrop) {
  const ScheduleCase& c = GetParam();
  int call = 0, processed_last = 0, last_blocks = 0;
  for (int round = 0; round < c.rounds; ++round) {
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      const bool last = round + 1 == c.rounds && s + 1 == c.steps.size();
      for (int b = 0; b < step.blocks; ++b, ++call) {
        std::vector<float> block = NextBlock(c.nb_samples);
        const auto sent = block;
        AudioBlockInfo info{kChannels, 32, 1, c.nb_samples, block.data()};
        ASSERT_EQ(api_.ProcessAudio(context_, &info, kRate, step.tempo, ""), 1)
            << "call " << call << " at " << step.tempo << " %";
        if (block == sent) continue;
        EXPECT_LT(LongestSilence(block), 32) << "call " << call << " at " << step.tempo << " % came back silent";
        processed_last += last;
      }
      if (last) last_blocks = step.blocks;
    }
  }
  EXPECT_GE(processed_last, c.least_processed) << "of the last " << last_blocks << " blocks";
}

INSTANTIATE_TEST_SUITE_P(
    Drops, TempoSchedules,
    ::testing::Values(
        // A tempo of 400 % for a few blocks, then back to 100 %.
        ScheduleCase{"From400To100In1024SampleBlocks", 1024, {{100, 1}, {400, 6}, {100, 40}}, 1, 36},
        ScheduleCase{"From400To100In2048SampleBlocks", 2048, {{100, 1}, {400, 3}, {100, 40}}, 1, 36},
        ScheduleCase{"From400To100Repeatedly", 1024, {{400, 6}, {100, 6}}, 25, 5},
        // Drops between tempi above 600 %, where the graph's frames are cut
        // to atempo's window and a step is a command all the same.
        ScheduleCase{"From1500To601In4096SampleBlocks", 4096, {{1500, 12}, {601, 12}}, 20, 10},
        ScheduleCase{"From2000To650In4096SampleBlocks", 4096, {{2000, 12}, {650, 6}}, 20, 5},
        ScheduleCase{"From3000To1200In4096SampleBlocks", 4096, {{3000, 12}, {1200, 6}}, 20, 5},
        ScheduleCase{"From10000To700", 2048, {{10000, 20}, {700, 20}}, 10, 18}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.label); });

// Blocks shorter than half the tempo: atempo sized their output at zero
// samples, after which the graph gave nothing until it was rebuilt, and one
// that came while atempo waited for room to overlap-add looped without end,
// allocating until memory ran out (found by the tempo_schedule fuzz target).
struct ShortBlockCase {
  const char* label;
  int channels, sample_rate;
  std::vector<std::vector<int>> steps;  // tempo, block length, blocks
  int least_processed_last;             // of the last step's blocks
};

void PrintTo(const ShortBlockCase& c, std::ostream* os) { *os << c.label; }

class TempoShortBlocks : public ::testing::TestWithParam<ShortBlockCase> {};

TEST_P(TempoShortBlocks, CompleteAndLeaveTheStreamPlaying) {
  const ShortBlockCase& c = GetParam();
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  int call = 0, processed_last = 0;
  for (std::size_t s = 0; s < c.steps.size(); ++s) {
    const int tempo = c.steps[s][0], nb_samples = c.steps[s][1], blocks = c.steps[s][2];
    for (int b = 0; b < blocks; ++b, ++call) {
      std::vector<std::int16_t> block(std::size_t(nb_samples) * c.channels);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>((call * 7919 + i * 104729) % 30000 - 15000);
      const auto sent = block;
      AudioBlockInfo info{c.channels, 16, 0, nb_samples, block.data()};
      ASSERT_EQ(api.ProcessAudio(context, &info, c.sample_rate, tempo, ""), 1)
          << "call " << call << " at " << tempo << " % with " << nb_samples << " samples";
      processed_last += s + 1 == c.steps.size() && block != sent;
    }
  }
  api.DestroyOstrelContext(context);
  EXPECT_GE(processed_last, c.least_processed_last);
}

INSTANTIATE_TEST_SUITE_P(
    ZeroSampleFrames, TempoShortBlocks,
    ::testing::Values(
        ShortBlockCase{"Steady9138PercentOn40SampleBlocksThen700", 7, 44100,
                       {{9138, 40, 5}, {700, 1024, 40}}, 30},
        ShortBlockCase{"EightSamplesWhileOverlapAddWaits", 1, 8000,
                       {{590, 512, 5}, {610, 512, 5}, {2391, 6168, 1}, {2168, 6304, 16}, {2354, 8, 12}, {700, 1024, 30}},
                       20}),
    [](const ::testing::TestParamInfo<ShortBlockCase>& info) { return std::string(info.param.label); });

// The random campaign's short form (scripts/robustness.sh runs the long
// one): tempi over the whole range, steps every 1-20 blocks, random block
// lengths, channel counts, formats and rates. Without a squeeze every call
// must return 1; under one, 0 and -1 are allowed for that stream.
struct CampaignCase {
  const char* label;
  std::uint64_t seed;
  std::int64_t calls;
  bool squeeze;
};

void PrintTo(const CampaignCase& c, std::ostream* os) { *os << c.label; }

class TempoCampaign : public ::testing::TestWithParam<CampaignCase> {};

TEST_P(TempoCampaign, EndsWithNoFinding) {
  const CampaignCase& c = GetParam();
  if (c.squeeze && *AddressSqueeze::Unavailable() != '\0') GTEST_SKIP() << AddressSqueeze::Unavailable();
  TempoCampaignOptions options;
  options.seed = c.seed;
  options.calls = c.calls;
  options.squeeze = c.squeeze;
  const TempoCampaignFigures f = RunTempoCampaign(SharedRuntime(), options);
  std::printf("tempo campaign seed %llu: %lld calls, %lld streams, %lld steps, %lld processed, %lld squeezed\n",
              static_cast<unsigned long long>(c.seed), static_cast<long long>(f.calls),
              static_cast<long long>(f.streams), static_cast<long long>(f.tempo_steps),
              static_cast<long long>(f.processed), static_cast<long long>(f.squeezed_calls));
  EXPECT_EQ(f.findings, 0) << "seed " << c.seed << ": " << f.finding;
  EXPECT_EQ(f.calls, c.calls);
  if (!c.squeeze) {
    EXPECT_EQ(f.completed, f.calls) << "seed " << c.seed;
  }
  // Well over half the blocks come back processed; high tempi leave more
  // raw while atempo gathers input for a step of up to 50 windows.
  EXPECT_GT(f.processed, f.calls / 3) << "seed " << c.seed;
}

INSTANTIATE_TEST_SUITE_P(ShortForm, TempoCampaign,
                         ::testing::Values(CampaignCase{"Seed1", 1, 2500, false},
                                           CampaignCase{"Seed2", 2, 2500, false},
                                           CampaignCase{"Seed3Squeezed", 3, 2500, true}),
                         [](const ::testing::TestParamInfo<CampaignCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace ostrel_test
