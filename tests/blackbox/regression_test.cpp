// Inputs the fuzz targets (fuzz/) found to end the host process, replayed
// through the exports. Each used to abort inside FFmpeg's atempo
// (av_assert0), which takes the player down with it; each must now give a
// result the interface allows, leave the block untouched unless the call
// completed, and leave the context usable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace ostrel_test {
namespace {

struct AbortCase {
  const char* label;
  int sample_rate;
  int tempo_percent;
  const char* chain;
  int nb_samples;  // stereo 16-bit
  int calls;
  bool refused;  // no graph can take it: every call must return 0
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.label; }

class AtempoAborts : public ::testing::TestWithParam<AbortCase> {
 protected:
  void SetUp() override {
    context_ = api_.CreateOstrelContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override { api_.DestroyOstrelContext(context_); }

  // One call on a buffer of exactly the block's size, followed by an
  // inaccessible page; returns the result after checking what it may be.
  int Call(int nb_samples, int rate, int tempo, const char* chain, int seed) {
    GuardedBuffer buffer(std::size_t(nb_samples) * 2 * 2);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<std::uint8_t>(i * 7 + seed);
    const std::vector<std::uint8_t> before(buffer.data(), buffer.data() + buffer.size());
    AudioBlockInfo block{2, 16, 0, nb_samples, buffer.data()};
    const int result = api_.ProcessAudio(context_, &block, rate, tempo, chain);
    EXPECT_TRUE(result == 1 || result == 0 || result == -1) << result;
    if (result != 1) EXPECT_EQ(std::memcmp(buffer.data(), before.data(), before.size()), 0);
    return result;
  }

  const Exports& api_ = SharedRuntime();
  OstrelContext* context_ = nullptr;
};

TEST_P(AtempoAborts, GiveAnAllowedResultAndLeaveTheContextUsable) {
  const AbortCase& c = GetParam();
  for (int call = 0; call < c.calls; ++call) {
    const int result = Call(c.nb_samples, c.sample_rate, c.tempo_percent, c.chain, call);
    if (c.refused) EXPECT_EQ(result, 0) << "call " << call;
  }
  for (int call = 0; call < 4; ++call) EXPECT_EQ(Call(1024, 44100, 150, "", call), 1) << "call " << call;
}

// atempo sizes its window as rate / 24 and asserts it is not zero; with a
// tempo above 6 it reads its input in steps larger than its ring buffer and
// asserts it did not overshoot, which input frames over three windows do.
INSTANTIATE_TEST_SUITE_P(
    FuzzFindings, AtempoAborts,
    ::testing::Values(
        AbortCase{"RateOfOneHertz", 1, 150, "", 1024, 3, true},
        AbortCase{"RateJustBelowAtempoWindow", 23, 150, "", 1024, 3, true},
        AbortCase{"ChainResamplesBelowAtempoWindow", 44100, 150, "aresample=2", 1024, 4, false},
        AbortCase{"ChainRelabelsRateBelowAtempoWindow", 44100, 150, "asetrate=r=20", 1024, 4, false},
        // Not an abort: each 1 Hz block is 1024 s of sound, which took
        // seconds per call to convert back to the block's rate.
        AbortCase{"ChainRelabelsRateToOneHertz", 44100, 150, "asetrate=r=1", 1024, 3, true},
        AbortCase{"LargeBlocksAtTempo1000", 44100, 1000, "", 8192, 4, false},
        AbortCase{"LargerBlocksAtTempo5000", 44100, 5000, "", 32768, 4, false},
        AbortCase{"ChainGathersLargeFramesAtTempo1000", 44100, 1000, "asetnsamples=n=16384", 1024, 24, false}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ostrel_test
