// What a graph holds, however it came by it, has a budget: what a chain that
// lengthens the audio piles up, and what all the graphs of a process hold
// together (video graphs that copy in front of a holder are among the
// holders of video_test.cpp). Measured as the process's memory over many
// calls, as those do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
}

#include "pictures.h"
#include "stack_thread.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

class Context {
 public:
  Context() : context_(api_.CreateOstrelContext()) {}
  ~Context() { api_.DestroyOstrelContext(context_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool valid() const { return context_ != nullptr; }

  int Process(Picture& picture, const char* description) {
    VideoFrameInfo frame = picture.info();
    return api_.ProcessVideo(context_, &frame, description);
  }

  int Process(std::vector<std::uint8_t>& samples, int nb_samples, const char* chain) {
    AudioBlockInfo block{2, 16, 0, nb_samples, samples.data()};
    return api_.ProcessAudio(context_, &block, 44100, 100, chain);
  }

 private:
  const Exports& api_ = SharedRuntime();
  OstrelContext* context_;
};

// The bundle's libavutil, as the library loaded it: what it charges to an
// account and when it credits it.
class BufferAccount : public ::testing::Test {
 protected:
  template <typename Function>
  static Function* Resolve(const char* name) {
    return reinterpret_cast<Function*>(SharedCodecSymbol("avutil", name));
  }

  void SetUp() override {
    SharedRuntime();
    ASSERT_NE(select_, nullptr) << "the bundle's libavutil charges no account";
    parent_ = AVBufferAccount{};
    account_ = AVBufferAccount{};
    account_.parent = &parent_;
  }

  decltype(&av_buffer_account_select) select_ =
      Resolve<decltype(av_buffer_account_select)>("av_buffer_account_select");
  decltype(&av_buffer_alloc) alloc_ = Resolve<decltype(av_buffer_alloc)>("av_buffer_alloc");
  decltype(&av_buffer_create) create_ = Resolve<decltype(av_buffer_create)>("av_buffer_create");
  decltype(&av_buffer_unref) unref_ = Resolve<decltype(av_buffer_unref)>("av_buffer_unref");
  decltype(&av_buffer_realloc) realloc_ = Resolve<decltype(av_buffer_realloc)>("av_buffer_realloc");
  decltype(&av_buffer_pool_init) pool_init_ = Resolve<decltype(av_buffer_pool_init)>("av_buffer_pool_init");
  decltype(&av_buffer_pool_get) pool_get_ = Resolve<decltype(av_buffer_pool_get)>("av_buffer_pool_get");
  decltype(&av_buffer_pool_uninit) pool_uninit_ =
      Resolve<decltype(av_buffer_pool_uninit)>("av_buffer_pool_uninit");
  decltype(&av_audio_fifo_alloc) fifo_alloc_ = Resolve<decltype(av_audio_fifo_alloc)>("av_audio_fifo_alloc");
  decltype(&av_audio_fifo_write) fifo_write_ = Resolve<decltype(av_audio_fifo_write)>("av_audio_fifo_write");
  decltype(&av_audio_fifo_free) fifo_free_ = Resolve<decltype(av_audio_fifo_free)>("av_audio_fifo_free");
  AVBufferAccount parent_{};
  AVBufferAccount account_{};
};

void KeepData(void*, std::uint8_t*) {}

TEST_F(BufferAccount, ChargesWhatLibavutilAllocatesAndCreditsItsReleaseOnAnyThread) {
  AVBufferAccount* const before = select_(&account_);
  AVBufferRef* owned = alloc_(1000);
  static std::uint8_t wrapped_bytes[64];
  AVBufferRef* wrapped = create_(wrapped_bytes, sizeof wrapped_bytes, KeepData, nullptr, 0);
  EXPECT_EQ(select_(before), &account_);
  ASSERT_NE(owned, nullptr);
  ASSERT_NE(wrapped, nullptr);
  // Data wrapped with a callback of the caller's is the caller's to count.
  EXPECT_EQ(account_.bytes, 1000);
  EXPECT_EQ(account_.buffers, 1);
  EXPECT_EQ(parent_.bytes, 1000);

  // Resized in place or moved, the charge follows the size, with no account
  // selected any more.
  ASSERT_GE(realloc_(&owned, 5000), 0);
  EXPECT_EQ(account_.bytes, 5000);
  unref_(&wrapped);
  EXPECT_EQ(account_.buffers, 1);

  // Released on another thread, the data is credited where it was charged.
  ASSERT_TRUE(RunOnThreadWithStack(kPlayerThreadStack, [&] { unref_(&owned); }));
  EXPECT_EQ(account_.bytes, 0);
  EXPECT_EQ(account_.buffers, 0);
  EXPECT_EQ(parent_.bytes, 0);
  EXPECT_EQ(parent_.buffers, 0);
}

TEST_F(BufferAccount, APoolsBufferCountsWhileHandedOutOnly) {
  AVBufferPool* pool = pool_init_(4096, alloc_);
  ASSERT_NE(pool, nullptr);
  AVBufferAccount* const before = select_(&account_);
  AVBufferRef* first = pool_get_(pool);
  AVBufferRef* second = pool_get_(pool);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(account_.bytes, 2 * 4096);
  unref_(&first);
  // Back in the pool, kept for reuse, it holds nothing of the account's.
  EXPECT_EQ(account_.bytes, 4096);
  AVBufferRef* again = pool_get_(pool);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(account_.bytes, 2 * 4096);
  select_(before);
  unref_(&second);
  unref_(&again);
  pool_uninit_(&pool);
  EXPECT_EQ(account_.bytes, 0);
  EXPECT_EQ(account_.buffers, 0);
}

// A filter makes its FIFO as its graph is configured, with no account
// selected; the first growth under one charges all of it.
TEST_F(BufferAccount, AnAudioFifoIsChargedOnceItGrowsUnderAnAccount) {
  AVAudioFifo* fifo = fifo_alloc_(AV_SAMPLE_FMT_S16, 2, 1024);
  ASSERT_NE(fifo, nullptr);
  std::vector<std::int16_t> samples(2 * 4096);
  void* planes[1] = {samples.data()};
  ASSERT_EQ(fifo_write_(fifo, planes, 1024), 1024);
  EXPECT_EQ(account_.bytes, 0);
  AVBufferAccount* const before = select_(&account_);
  ASSERT_EQ(fifo_write_(fifo, planes, 4096), 4096);
  select_(before);
  // Grown to twice what it then held, 2 x (1024 + 4096) frames of 4 bytes.
  EXPECT_EQ(account_.bytes, 2 * (1024 + 4096) * 4);
  EXPECT_EQ(account_.buffers, 1);
  fifo_free_(fifo);
  EXPECT_EQ(account_.bytes, 0);
  EXPECT_EQ(account_.buffers, 0);
}

// A graph that copies but keeps nothing holds nothing between calls: every
// call gives the flipped picture, long after a holder's budget would be
// full (362 frames at 640x360), however many copies each call makes.
TEST(CopyingGraph, WithinTheBudgetEveryCallIsProcessed) {
  Context context;
  ASSERT_TRUE(context.valid());
  const Picture sent = PatternPicture(640, 360);
  const Picture mirrored = Mirrored(sent);
  for (int call = 0; call < 600; ++call) {
    Picture picture = sent;
    ASSERT_EQ(context.Process(picture, "hflip,hflip,hflip"), 1) << call;
    ASSERT_EQ(picture.bytes, mirrored.bytes) << call;
  }
}

// Holding graphs of many streams together: each stream may hold its share
// (16 MiB of 640x360 frames, 45 of them as hflip makes them) whatever the
// others hold, and
// beyond it only while all of them stay within the process's budget, 512 MiB
// in a 32-bit process. Eight streams fill it first; eight that start after
// them still get their share, and a stream that holds nothing is processed
// on every call. hflip,split,concat passes on every frame it takes, so a
// stream is processed exactly while it is given frames.
TEST(ManyHoldingStreams, EachGetsItsShareAndTogetherTheyStayWithinTheProcessBudget) {
  constexpr bool kNarrow = sizeof(void*) == 4;
  constexpr std::int64_t kProcessBudget = 512 * kMiB;
  constexpr std::int64_t kShare = 16 * kMiB;
  constexpr int kShareFrames = 40;
  constexpr int kStreams = 8;
  // Enough for the first streams to pass the 32-bit budget together
  // (200 x 8 frames, 550 MiB) without reaching their own.
  const int first_calls = kNarrow ? 200 : 40;
  constexpr int kLateCalls = 60;
  const char* const kHolder = "hflip,split[a][b];[a][b]concat";
  const Picture sent = PatternPicture(640, 360);
  const Picture mirrored = Mirrored(sent);
  Context plain;
  ASSERT_TRUE(plain.valid());

  const std::int64_t before = MemoryInUse();
  std::vector<Context> first(kStreams), late(kStreams);
  auto run = [&](std::vector<Context>& streams, int calls, std::vector<int>& processed) {
    processed.assign(streams.size(), 0);
    for (int call = 0; call < calls; ++call) {
      for (std::size_t s = 0; s < streams.size(); ++s) {
        ASSERT_TRUE(streams[s].valid());
        Picture picture = sent;
        const int result = streams[s].Process(picture, kHolder);
        ASSERT_TRUE(result == 0 || result == 1);
        processed[s] += result;
      }
      Picture picture = sent;
      ASSERT_EQ(plain.Process(picture, "hflip"), 1) << "the plain stream at call " << call;
      ASSERT_EQ(picture.bytes, mirrored.bytes);
    }
  };
  std::vector<int> first_processed, late_processed;
  run(first, first_calls, first_processed);
  const std::int64_t full = MemoryInUse();
  run(late, kLateCalls, late_processed);
  const std::int64_t end = MemoryInUse();
  for (int s = 0; s < kStreams; ++s) {
    EXPECT_GE(first_processed[s], std::min(kShareFrames, first_calls)) << "first stream " << s;
    EXPECT_GE(late_processed[s], kShareFrames) << "late stream " << s;
  }
  if (!kNarrow) {
    // Far from the 64-bit process budget, nothing stops.
    for (int s = 0; s < kStreams; ++s) EXPECT_EQ(first_processed[s], first_calls) << s;
  }
  std::printf("[ measured ] %d + %d holding streams: %d..%d and %d..%d calls processed; memory +%lld MiB, "
              "then +%lld MiB\n",
              kStreams, kStreams, *std::min_element(first_processed.begin(), first_processed.end()),
              *std::max_element(first_processed.begin(), first_processed.end()),
              *std::min_element(late_processed.begin(), late_processed.end()),
              *std::max_element(late_processed.begin(), late_processed.end()),
              static_cast<long long>((full - before) >> 20), static_cast<long long>((end - full) >> 20));
  if (kNarrow && MemoryGrowthMeasurable()) {
    EXPECT_LT(full - before, kProcessBudget + 32 * kMiB) << "grew by " << ((full - before) >> 20) << " MiB";
    EXPECT_LT(end - before, kProcessBudget + kStreams * kShare + 32 * kMiB)
        << "grew by " << ((end - before) >> 20) << " MiB";
  }
}

// Chains that make more audio than they are given (or keep what they are
// given in a store of their own) hold a block per call without a bound:
// 8.5 MiB per 1000 calls before, the delay growing with it.
struct LengtheningCase {
  const char* label;
  const char* chain;
  // Whether the chain passes sound on; aloop stops taking blocks once its
  // store reaches the budget and gives nothing after.
  bool passes_sound;
  // Samples a block: aloop's are long enough for its store to reach the
  // budget (81 MiB of its own at 44.1 kHz stereo, 8 of the host's blocks)
  // within the warm-up.
  int block;
};

void PrintTo(const LengtheningCase& c, std::ostream* os) { *os << c.label; }

class LengtheningChain : public ::testing::TestWithParam<LengtheningCase> {};

// 20000 calls: silence, then a tone for the last 100 calls, which must be
// heard within a few calls of its start however long the chain has run;
// memory after the first quarter stays flat, and within the budget.
TEST_P(LengtheningChain, MemoryAndDelayStayFlat) {
  const LengtheningCase& c = GetParam();
  constexpr int kCalls = 20000, kToneCalls = 100, kMostDelayCalls = 12;
  const int kBlock = c.block;
  constexpr double kStep = 2 * 3.14159265358979323846 * 440.0 / 44100;
  Context context;
  ASSERT_TRUE(context.valid());
  const std::int64_t before = MemoryInUse();
  std::int64_t after_warm_up = 0;
  int first_heard = -1;
  double phase = 0;
  for (int call = 0; call < kCalls; ++call) {
    if (call == kCalls / 4) after_warm_up = MemoryInUse();
    std::vector<std::uint8_t> block(kBlock * 4, 0);
    const bool tone = call >= kCalls - kToneCalls;
    if (tone) {
      auto* samples = reinterpret_cast<std::int16_t*>(block.data());
      for (int i = 0; i < kBlock; ++i, phase += kStep) {
        samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(12000 * std::sin(phase));
      }
    }
    const int result = context.Process(block, kBlock, c.chain);
    ASSERT_TRUE(result == 0 || result == 1) << call;
    if (tone && first_heard < 0 && result == 1) {
      const auto* samples = reinterpret_cast<const std::int16_t*>(block.data());
      for (int i = 0; i < 2 * kBlock; ++i) {
        if (std::abs(samples[i]) > 1000) {
          first_heard = call - (kCalls - kToneCalls);
          break;
        }
      }
    }
  }
  if (c.passes_sound) {
    EXPECT_GE(first_heard, 0) << "the tone never came out";
    EXPECT_LE(first_heard, kMostDelayCalls) << "the tone came out " << first_heard << " calls late";
  }
  if (MemoryGrowthMeasurable()) {
    const std::int64_t end = MemoryInUse();
    EXPECT_LT(end - after_warm_up, 2 * kMiB) << "grew by " << ((end - after_warm_up) >> 10) << " KiB after the warm-up";
    // aloop's store doubles as it grows, and the doubling that passes the
    // budget is already made when the next block is held back.
    constexpr std::int64_t kOwnBudget = std::int64_t{120} * 44100 * 2 * 8;
    EXPECT_LT(end - before, 2 * kOwnBudget + 8 * kMiB + 16 * kMiB) << "grew by " << ((end - before) >> 20) << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, LengtheningChain,
    ::testing::Values(LengtheningCase{"RateRelabelledDown", "asetrate=22050", true, 1024},
                      LengtheningCase{"OwnTempoBelowOne", "atempo=tempo=0.5", true, 1024},
                      LengtheningCase{"ResampledUpAndRelabelled", "aresample=88200,asetrate=44100", true, 1024},
                      LengtheningCase{"EndlessLoopOfHugeSize", "aloop=loop=-1:size=2000000000", false, 8192}),
    [](const ::testing::TestParamInfo<LengtheningCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ostrel_test
