// GetOstrelDelay and ResetOstrelContext against the real FFmpeg bundle: what
// a graph holds back, read against what its output shows, and a reset after
// which every output is exactly a fresh direct graph's (reference_video.h,
// reference_audio.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "address_squeeze.h"
#include "pictures.h"
#include "reference_audio.h"
#include "reference_video.h"
#include "context_fixture.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr int kS16 = 1;
constexpr int kRate = 44100;
constexpr int kBlock = 1024;
constexpr int kWidth = 64, kHeight = 36;
constexpr double kPi = 3.14159265358979323846;

// Interleaved stereo 16-bit blocks of a sine, continuing from block to block.
class Tone {
 public:
  explicit Tone(double frequency, double amplitude = 0.4)
      : step_(2 * kPi * frequency / kRate), amplitude_(amplitude) {}
  std::vector<std::uint8_t> Next() {
    std::vector<std::uint8_t> block(std::size_t(kBlock) * 2 * 2);
    for (int i = 0; i < kBlock; ++i, phase_ += step_) {
      for (int c = 0; c < 2; ++c) {
        const auto sample = static_cast<std::int16_t>(std::lround(amplitude_ * 32767 * std::sin(phase_ + 0.3 * c)));
        std::memcpy(block.data() + (std::size_t(i) * 2 + c) * 2, &sample, 2);
      }
    }
    return block;
  }

 private:
  double step_;
  double amplitude_;
  double phase_ = 0;
};

struct Delay {
  int video = -1;
  int audio = -1;
};

class DelayAndReset : public ContextFixture<> {
 protected:
  int Video(Picture& picture, const char* description) {
    VideoFrameInfo frame = picture.info();
    return api_.ProcessVideo(context_, &frame, description);
  }
  int Audio(std::vector<std::uint8_t>& block, int tempo, const char* chain) {
    AudioBlockInfo info{2, 16, 0, kBlock, block.data()};
    return api_.ProcessAudio(context_, &info, kRate, tempo, chain);
  }
  Delay Read() {
    Delay delay;
    EXPECT_EQ(api_.GetOstrelDelay(context_, &delay.video, &delay.audio), 1);
    return delay;
  }
};

TEST_F(DelayAndReset, DelayTakesNullPointersAndAFreshContextHoldsNothing) {
  int video = -1, audio = -1;
  EXPECT_EQ(api_.GetOstrelDelay(nullptr, &video, &audio), 0);
  EXPECT_EQ(video, -1);
  EXPECT_EQ(audio, -1);
  EXPECT_EQ(api_.GetOstrelDelay(context_, nullptr, nullptr), 1);
  EXPECT_EQ(api_.GetOstrelDelay(context_, &video, nullptr), 1);
  EXPECT_EQ(video, 0);
  EXPECT_EQ(api_.GetOstrelDelay(context_, nullptr, &audio), 1);
  EXPECT_EQ(audio, 0);
  // Each half answers for itself: audio running leaves the video count at 0.
  Tone tone(440);
  std::vector<std::uint8_t> block = tone.Next();
  ASSERT_EQ(Audio(block, 150, ""), 1);
  const Delay delay = Read();
  EXPECT_EQ(delay.video, 0);
  EXPECT_EQ(delay.audio, kBlock);
}

struct VideoDelayCase {
  const char* label;
  const char* description;
  int held;  // frames held once the graph gives pictures
};

void PrintTo(const VideoDelayCase& c, std::ostream* os) { *os << c.label; }

class VideoDelay : public DelayAndReset, public ::testing::WithParamInterface<VideoDelayCase> {};

// Before its first picture a graph holds every frame it took; from then on
// what its filters keep back. Counted by the pictures' stamps, a filter that
// makes two of a frame holds no more than one that makes one.
TEST_P(VideoDelay, CountsTheFramesBehindThePictureGiven) {
  const VideoDelayCase& c = GetParam();
  for (int call = 0; call < 12; ++call) {
    Picture picture = PatternPicture(kWidth, kHeight, call);
    const int result = Video(picture, c.description);
    const int expected = std::min(call + 1, c.held);
    EXPECT_EQ(result, call + 1 > c.held ? 1 : 0) << "call " << call;
    EXPECT_EQ(Read().video, expected) << "call " << call;
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, VideoDelay,
                         ::testing::Values(VideoDelayCase{"Hflip", "hflip", 0},
                                           VideoDelayCase{"Yadif", "yadif", 1},
                                           VideoDelayCase{"YadifDoubleRate", "yadif=mode=1", 1},
                                           VideoDelayCase{"TmixOfThree", "tmix=frames=3", 2}),
                         [](const ::testing::TestParamInfo<VideoDelayCase>& info) { return std::string(info.param.label); });

struct AudioDelayCase {
  const char* label;
  const char* chain;
  int tempo;
  // What the chain hands on at once: until its next frame the graph holds
  // up to that much more than at the first output.
  int chain_frame;
};

void PrintTo(const AudioDelayCase& c, std::ostream* os) { *os << c.label; }

class AudioDelay : public DelayAndReset, public ::testing::WithParamInterface<AudioDelayCase> {};

// The samples pushed before the first block that comes back changed are what
// the graph held back: the delay read then is within two blocks of it, and
// while the stream goes on it neither drifts away nor grows beyond one of
// the chain's frames more.
TEST_P(AudioDelay, MatchesWhatTheFirstOutputShows) {
  const AudioDelayCase& c = GetParam();
  Tone tone(440);
  long before_first = -1;
  for (long call = 0; call < 30L * kRate / kBlock && before_first < 0; ++call) {
    std::vector<std::uint8_t> block = tone.Next();
    const auto sent = block;
    ASSERT_EQ(Audio(block, c.tempo, c.chain), 1) << "call " << call;
    if (block != sent) before_first = call * kBlock;
    if (before_first < 0) {
      ASSERT_EQ(Read().audio, (call + 1) * kBlock) << "call " << call;
    }
  }
  ASSERT_GE(before_first, 0) << "no output in 30 s";
  EXPECT_NEAR(Read().audio, before_first, 2 * kBlock);
  for (int call = 1; call <= 400; ++call) {
    std::vector<std::uint8_t> block = tone.Next();
    ASSERT_EQ(Audio(block, c.tempo, c.chain), 1);
    const int held = Read().audio;
    EXPECT_GE(held, before_first - 2 * kBlock) << call << " calls after the first output";
    EXPECT_LE(held, before_first + 2 * kBlock + c.chain_frame) << call << " calls after the first output";
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, AudioDelay,
                         ::testing::Values(AudioDelayCase{"AtempoAlone", "", 100, 0},
                                           AudioDelayCase{"AtempoAt150", "", 150, 0},
                                           AudioDelayCase{"Loudnorm", "loudnorm=I=-16", 100, kRate / 10},
                                           AudioDelayCase{"DynaudnormAt150", "dynaudnorm=f=250", 150, kRate / 4}),
                         [](const ::testing::TestParamInfo<AudioDelayCase>& info) { return std::string(info.param.label); });

struct VideoResetCase {
  const char* label;
  const char* description;
};

void PrintTo(const VideoResetCase& c, std::ostream* os) { *os << c.label; }

class VideoReset : public DelayAndReset, public ::testing::WithParamInterface<VideoResetCase> {};

// Filters with a history (frames kept, stamps read) give after a reset
// exactly what a graph that never saw the earlier frames gives.
TEST_P(VideoReset, StartsAsAFreshGraph) {
  const VideoResetCase& c = GetParam();
  for (int call = 0; call < 15; ++call) {
    Picture picture = NoisePicture(kWidth, kHeight, call + 1);
    Video(picture, c.description);
  }
  api_.ResetOstrelContext(context_);
  EXPECT_EQ(Read().video, 0);
  ReferenceVideoGraph reference(kWidth, kHeight, c.description);
  ASSERT_TRUE(reference.ok());
  for (int call = 0; call < 15; ++call) {
    const Picture sent = PatternPicture(kWidth, kHeight, call);
    const std::vector<Picture> expected = reference.Process(sent);
    Picture picture = sent;
    ASSERT_EQ(Video(picture, c.description), expected.empty() ? 0 : 1) << "call " << call;
    EXPECT_EQ(picture.bytes, expected.empty() ? sent.bytes : expected[0].bytes) << "call " << call;
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, VideoReset,
                         ::testing::Values(VideoResetCase{"Tmix", "tmix=frames=3"},
                                           VideoResetCase{"Yadif", "yadif"},
                                           VideoResetCase{"FadeByStamp", "fade=in:0:10"}),
                         [](const ::testing::TestParamInfo<VideoResetCase>& info) { return std::string(info.param.label); });

struct AudioResetCase {
  const char* label;
  const char* chain;
  std::vector<ChainFilter> filters;
  int tempo_before;  // the tempo of the stream before the reset
  int tempo;
};

void PrintTo(const AudioResetCase& c, std::ostream* os) { *os << c.label; }

class AudioReset : public DelayAndReset, public ::testing::WithParamInterface<AudioResetCase> {};

TEST_P(AudioReset, StartsAsAFreshGraph) {
  const AudioResetCase& c = GetParam();
  Tone before(330, 0.8);
  for (int call = 0; call < 60; ++call) {
    std::vector<std::uint8_t> block = before.Next();
    ASSERT_EQ(Audio(block, c.tempo_before, c.chain), 1) << "call " << call;
  }
  ASSERT_GT(Read().audio, 0);
  api_.ResetOstrelContext(context_);
  EXPECT_EQ(Read().audio, 0);
  ReferenceTempoGraph reference(kS16, 2, kRate, c.tempo / 100.0, c.filters);
  ASSERT_TRUE(reference.ok());
  Tone after(440);
  int changed = 0;
  for (int call = 0; call < 80; ++call) {
    std::vector<std::uint8_t> block = after.Next();
    const std::vector<std::uint8_t> expected = reference.Process(block, kBlock);
    changed += expected != block;
    ASSERT_EQ(Audio(block, c.tempo, c.chain), 1) << "call " << call;
    ASSERT_EQ(block, expected) << "call " << call;
  }
  EXPECT_GT(changed, 60);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, AudioReset,
    ::testing::Values(AudioResetCase{"EchoAt100", "aecho=0.8:0.9:500:0.5", {{"aecho", "0.8:0.9:500:0.5"}}, 100, 100},
                      AudioResetCase{"EchoAt150AfterTempo120", "aecho=0.8:0.9:500:0.5",
                                     {{"aecho", "0.8:0.9:500:0.5"}}, 120, 150},
                      AudioResetCase{"FadeInByStamp", "afade=t=in:d=1", {{"afade", "t=in:d=1"}}, 150, 150}),
    [](const ::testing::TestParamInfo<AudioResetCase>& info) { return std::string(info.param.label); });

// A graph that ended (its trim ran out) or whose text does not build is
// where a change of parameters would leave it: after a reset an ended one
// gives its stretch again, a failing one fails again, and resets in a row,
// or before any call, change nothing.
TEST_F(DelayAndReset, ResetsAnEndedGraphAndLeavesAFailingTextFailing) {
  api_.ResetOstrelContext(nullptr);
  api_.ResetOstrelContext(context_);
  api_.ResetOstrelContext(context_);
  std::vector<int> first_round;
  for (int round = 0; round < 2; ++round) {
    std::vector<int> results;
    for (int call = 0; call < 8; ++call) {
      Picture picture = PatternPicture(kWidth, kHeight, call);
      results.push_back(Video(picture, "trim=end_frame=3"));
      std::vector<std::uint8_t> block(std::size_t(kBlock) * 4, 0);
      results.push_back(Audio(block, 100, "atrim=end_sample=4096"));
    }
    // Both gave something and ended.
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[14], 0);
    EXPECT_EQ(results[15], 0);
    if (round == 0) first_round = results;
    EXPECT_EQ(results, first_round);
    EXPECT_EQ(Read().video, 0);
    EXPECT_EQ(Read().audio, 0);
    api_.ResetOstrelContext(context_);
    api_.ResetOstrelContext(context_);
  }
  for (int round = 0; round < 2; ++round) {
    Picture picture = PatternPicture(kWidth, kHeight);
    const auto sent = picture.bytes;
    EXPECT_EQ(Video(picture, "nosuchfilter"), 0);
    EXPECT_EQ(picture.bytes, sent);
    api_.ResetOstrelContext(context_);
  }
  Picture picture = PatternPicture(kWidth, kHeight);
  EXPECT_EQ(Video(picture, "hflip"), 1);
}

// A failed half's wait for its retry belongs to the stream before the reset:
// a build that fails after it is tried again at the very next call. With no
// address space left a conversion to yuv444p of 960x540 pictures cannot be
// built (recovery_test.cpp).
TEST_F(DelayAndReset, DropsTheWaitOfAHalfThatFailed) {
  if (*AddressSqueeze::Unavailable() != '\0') GTEST_SKIP() << AddressSqueeze::Unavailable();
  Picture picture = NoisePicture(960, 540);
  VideoFrameInfo frame = picture.info();
  const char* description = "format=yuv444p";
  int squeezed[3] = {};
  {
    AddressSqueeze squeeze(0);
    ASSERT_TRUE(squeeze.active());
    // The first failure is retried at once; that retry sets a second's wait.
    squeezed[0] = api_.ProcessVideo(context_, &frame, description);
    squeezed[1] = api_.ProcessVideo(context_, &frame, description);
    api_.ResetOstrelContext(context_);
    squeezed[2] = api_.ProcessVideo(context_, &frame, description);
  }
  for (int result : squeezed) EXPECT_EQ(result, 0);
  EXPECT_EQ(api_.ProcessVideo(context_, &frame, description), 1);
}

// Without a loaded run-time (before InitOstrel, after UninitOstrel) a reset
// drops nothing of FFmpeg's and the delay reads 0; the context then works
// after the next InitOstrel.
TEST(DelayAndResetLoad, SafeWithoutARuntime) {
  CodecLayout layout;
  layout.AddCodecFolder("lostrel-4");
  std::unique_ptr<LoadedLibrary> library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  const Exports& api = library->api();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  api.ResetOstrelContext(context);
  Delay delay;
  EXPECT_EQ(api.GetOstrelDelay(context, &delay.video, &delay.audio), 1);
  EXPECT_EQ(delay.video, 0);
  EXPECT_EQ(delay.audio, 0);
  for (int load = 0; load < 2; ++load) {
    ASSERT_EQ(api.InitOstrel(), 1);
    Tone tone(440);
    for (int call = 0; call < 3; ++call) {
      Picture picture = PatternPicture(kWidth, kHeight, call);
      VideoFrameInfo frame = picture.info();
      EXPECT_EQ(api.ProcessVideo(context, &frame, "tmix=frames=3"), call < 2 ? 0 : 1) << "load " << load;
      std::vector<std::uint8_t> block = tone.Next();
      AudioBlockInfo info{2, 16, 0, kBlock, block.data()};
      EXPECT_EQ(api.ProcessAudio(context, &info, kRate, 150, "aecho=0.8:0.9:500:0.5"), 1) << "load " << load;
    }
    EXPECT_EQ(api.GetOstrelDelay(context, &delay.video, &delay.audio), 1);
    EXPECT_EQ(delay.video, 2);
    EXPECT_GT(delay.audio, 0);
    api.UninitOstrel();
    api.ResetOstrelContext(context);
    api.ResetOstrelContext(context);
    EXPECT_EQ(api.GetOstrelDelay(context, &delay.video, &delay.audio), 1);
    EXPECT_EQ(delay.video, 0);
    EXPECT_EQ(delay.audio, 0);
  }
  api.DestroyOstrelContext(context);
}

}  // namespace
}  // namespace ostrel_test
