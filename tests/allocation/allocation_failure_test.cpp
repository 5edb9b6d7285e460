// Memory running out inside the library's calls: each main call sequence is
// run with the Nth allocation of one call failing, and every later one until
// that call returns, for N = 0, 1, ... until the call asks for no more than N.
// Every run must give a documented result (CreateOstrelContext: a context or
// NULL; ProcessVideo: 1 or 0; ProcessAudio: 1, 0 or -1) with the buffer
// untouched when it is not 1, leave no block behind once the context is
// destroyed, and the next call must work as if nothing had happened.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <vector>

#include "failing_allocator.h"
#include "pictures.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

// Small pictures and blocks: every one of a thousand failure points is a
// build of its own.
constexpr int kWidth = 32, kHeight = 16;
constexpr int kSamples = 1024, kRate = 44100, kTempo = 150;
constexpr const char* kDescription = "hflip";
constexpr const char* kChain = "volume=0.5";
// A build that fails is not tried again until the parameters change: after a
// failing build the next call names these, which build the same graphs.
constexpr const char* kOtherDescription = "null,hflip";
constexpr const char* kOtherChain = "anull,volume=0.5";
#if defined(_WIN32)
// mingw-w64's scanf (__mingw_sformat), which FFmpeg's option parsing calls,
// writes through a null pointer when an allocation of its own fails: a build
// under failing allocations ends the process there, outside the library and
// FFmpeg.
constexpr bool kBuildsSurviveFailedAllocations = false;
#else
constexpr bool kBuildsSurviveFailedAllocations = true;
#endif
// Far above what any sequence asks for: a loop that reaches it never ends.
constexpr long long kMostAllocations = 200000;

Picture Mirrored(const Picture& source) {
  Picture mirrored(source.width, source.height);
  for (int index = 0; index < 3; ++index) {
    for (int y = 0; y < source.plane_height(index); ++y) {
      for (int x = 0; x < source.plane_width(index); ++x) {
        mirrored.plane(index)[std::size_t(y) * source.plane_width(index) + x] =
            source.at(index, source.plane_width(index) - 1 - x, y);
      }
    }
  }
  return mirrored;
}

std::vector<std::int16_t> ToneBlock(int index) {
  std::vector<std::int16_t> samples(2 * kSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(((index * kSamples + static_cast<int>(i / 2)) * 37) % 8000 - 4000);
  }
  return samples;
}

enum class Sequence { Create, VideoBuild, VideoProcess, AudioBuild, AudioProcess, AudioResample, Destroy };

// Everything one run uses, made before recording starts so that the test's
// own allocations stay out of the count.
struct SequenceRun {
  Picture first_picture = PatternPicture(kWidth, kHeight, 2);
  Picture source = PatternPicture(kWidth, kHeight, 0);
  Picture second_source = PatternPicture(kWidth, kHeight, 1);
  Picture picture = source;
  Picture second_picture = second_source;
  std::vector<std::vector<std::int16_t>> sources;
  std::vector<std::vector<std::int16_t>> blocks;
  OstrelContext* context = nullptr;
  OstrelContext* second_context = nullptr;
  int failed_call = 1;  // the result of the call that was failing
  int next_call = 1;    // the result of the call after it
  AllocationRecord record{};

  SequenceRun() {
    for (int i = 0; i < 6; ++i) sources.push_back(ToneBlock(i));
    blocks = sources;
  }
};

int Video(const Exports& api, OstrelContext* context, Picture& picture, const char* description = kDescription) {
  VideoFrameInfo frame = picture.info();
  return api.ProcessVideo(context, &frame, description);
}

int Audio(const Exports& api, OstrelContext* context, std::vector<std::int16_t>& samples,
          const char* chain = kChain) {
  AudioBlockInfo block{2, 16, 0, kSamples, samples.data()};
  return api.ProcessAudio(context, &block, kRate, kTempo, chain);
}

// Audio blocks processed before the failing one in AudioProcess: past the
// blocks atempo gathers before it gives output.
constexpr int kAudioBefore = 4;

// AudioResample fails the call that gives the first output with
// "audio_write_back" set to "resample", where the resampler is made and
// first fed: the warm-up run finds which call that is.
int resample_first_output = -1;

// One run of `sequence`, the allocation `first_failure` of its failing call
// and every later one failing. Nothing here allocates but the library.
void Execute(const Exports& api, Sequence sequence, long long first_failure, SequenceRun& run) {
  StartRecordingAllocations();
  switch (sequence) {
    case Sequence::Create:
      FailAllocationsFrom(first_failure);
      run.context = api.CreateOstrelContext();
      LetAllocationsThrough();
      run.failed_call = run.context != nullptr;
      run.second_context = api.CreateOstrelContext();
      run.next_call = run.second_context != nullptr;
      break;
    case Sequence::VideoBuild:
    case Sequence::VideoProcess:
      run.context = api.CreateOstrelContext();
      if (sequence == Sequence::VideoProcess && Video(api, run.context, run.first_picture) != 1) break;
      FailAllocationsFrom(first_failure);
      run.failed_call = Video(api, run.context, run.picture);
      LetAllocationsThrough();
      run.next_call = Video(api, run.context, run.second_picture,
                            sequence == Sequence::VideoBuild ? kOtherDescription : kDescription);
      break;
    case Sequence::AudioBuild:
    case Sequence::AudioProcess: {
      run.context = api.CreateOstrelContext();
      const int before = sequence == Sequence::AudioProcess ? kAudioBefore : 0;
      for (int i = 0; i < before; ++i) {
        if (Audio(api, run.context, run.blocks[i]) != 1) break;
      }
      FailAllocationsFrom(first_failure);
      run.failed_call = Audio(api, run.context, run.blocks[before]);
      LetAllocationsThrough();
      run.next_call =
          Audio(api, run.context, run.blocks[before + 1], sequence == Sequence::AudioBuild ? kOtherChain : kChain);
      break;
    }
    case Sequence::AudioResample: {
      run.context = api.CreateOstrelContext();
      if (api.SetOstrelOption(run.context, "audio_write_back", "resample") != 1) break;
      if (resample_first_output < 0) {
        for (int i = 0; i + 1 < static_cast<int>(run.blocks.size()); ++i) {
          Audio(api, run.context, run.blocks[i]);
          if (run.blocks[i] != run.sources[i]) {
            resample_first_output = i;
            break;
          }
        }
        run.failed_call = resample_first_output >= 0;
        run.next_call = Audio(api, run.context, run.blocks[resample_first_output + 1]);
        break;
      }
      for (int i = 0; i < resample_first_output; ++i) Audio(api, run.context, run.blocks[i]);
      FailAllocationsFrom(first_failure);
      run.failed_call = Audio(api, run.context, run.blocks[resample_first_output]);
      LetAllocationsThrough();
      run.next_call = Audio(api, run.context, run.blocks[resample_first_output + 1]);
      break;
    }
    case Sequence::Destroy:
      run.context = api.CreateOstrelContext();
      Video(api, run.context, run.picture);
      Audio(api, run.context, run.blocks[0]);
      FailAllocationsFrom(first_failure);
      api.DestroyOstrelContext(run.context);
      LetAllocationsThrough();
      run.context = nullptr;
      run.second_context = api.CreateOstrelContext();
      run.next_call = run.second_context != nullptr;
      break;
  }
  api.DestroyOstrelContext(run.context);
  api.DestroyOstrelContext(run.second_context);
  run.record = StopRecordingAllocations();
}

const char* Name(Sequence sequence) {
  switch (sequence) {
    case Sequence::Create: return "Create";
    case Sequence::VideoBuild: return "VideoBuild";
    case Sequence::VideoProcess: return "VideoProcess";
    case Sequence::AudioBuild: return "AudioBuild";
    case Sequence::AudioProcess: return "AudioProcess";
    case Sequence::AudioResample: return "AudioResample";
    case Sequence::Destroy: break;
  }
  return "Destroy";
}

class AllocationFailure : public ::testing::TestWithParam<Sequence> {};

TEST_P(AllocationFailure, EveryFailurePointGivesADocumentedResultAndRecovers) {
  const Exports& api = SharedRuntime();
  ASSERT_EQ(PrepareFailingAllocator(SharedCodecFolder().parent_path().u8string().c_str()), 1);
  // Every failure point has FFmpeg explain itself on the standard error.
  using SetLogLevel = void (*)(int);
  auto set_log_level = reinterpret_cast<SetLogLevel>(SharedCodecSymbol("avutil", "av_log_set_level"));
  ASSERT_NE(set_log_level, nullptr);
  set_log_level(-8);  // AV_LOG_QUIET
  const Sequence sequence = GetParam();
  if (!kBuildsSurviveFailedAllocations && (sequence == Sequence::VideoBuild || sequence == Sequence::AudioBuild)) {
    GTEST_SKIP() << "the C run-time's scanf does not survive a failed allocation";
  }
  {
    // Once without failures: what FFmpeg sets up once per process is made
    // here, and the sequence itself must work.
    SequenceRun warm_up;
    Execute(api, sequence, kMostAllocations, warm_up);
    ASSERT_EQ(warm_up.record.failed, 0);
    ASSERT_EQ(warm_up.failed_call, 1);
    ASSERT_EQ(warm_up.next_call, 1);
  }
  std::set<int> results;
  long long first_failure = 0;
  for (; first_failure < kMostAllocations; ++first_failure) {
    SequenceRun run;
    Execute(api, sequence, first_failure, run);
    SCOPED_TRACE(testing::Message() << "allocation " << first_failure << " failing");
    ASSERT_EQ(run.record.live, 0) << "blocks left behind";
    if (run.record.failed == 0) break;  // the call asked for no more than that
    results.insert(run.failed_call);
    switch (sequence) {
      case Sequence::Create:
      case Sequence::Destroy:
        ASSERT_EQ(run.next_call, 1) << "no context after the failure";
        break;
      case Sequence::VideoBuild:
      case Sequence::VideoProcess:
        ASSERT_TRUE(run.failed_call == 0 || run.failed_call == 1) << run.failed_call;
        ASSERT_EQ(run.picture.bytes, run.failed_call == 1 ? Mirrored(run.source).bytes : run.source.bytes);
        ASSERT_EQ(run.next_call, 1) << "the call after the failure";
        ASSERT_EQ(run.second_picture.bytes, Mirrored(run.second_source).bytes);
        break;
      case Sequence::AudioBuild:
      case Sequence::AudioProcess: {
        ASSERT_TRUE(run.failed_call >= -1 && run.failed_call <= 1) << run.failed_call;
        const std::size_t at = sequence == Sequence::AudioProcess ? kAudioBefore : 0;
        if (run.failed_call != 1) {
          ASSERT_EQ(run.blocks[at], run.sources[at]) << "block touched";
        }
        ASSERT_EQ(run.next_call, 1) << "the call after the failure";
        break;
      }
      case Sequence::AudioResample: {
        ASSERT_TRUE(run.failed_call >= -1 && run.failed_call <= 1) << run.failed_call;
        const std::size_t at = static_cast<std::size_t>(resample_first_output);
        if (run.failed_call != 1) {
          ASSERT_EQ(run.blocks[at], run.sources[at]) << "block touched";
        }
        ASSERT_EQ(run.next_call, 1) << "the call after the failure";
        break;
      }
    }
  }
  ASSERT_LT(first_failure, kMostAllocations);
  std::cout << Name(sequence) << ": " << first_failure << " failure points, results";
  for (int result : results) std::cout << " " << result;
  std::cout << "\n";
  // The results that tell a failure apart are reached.
  if (sequence == Sequence::Create) {
    EXPECT_EQ(results, (std::set<int>{0}));
  }
  if (sequence == Sequence::VideoBuild) {
    EXPECT_EQ(results.count(0), 1u);
  }
  if (sequence == Sequence::AudioBuild || sequence == Sequence::AudioProcess ||
      sequence == Sequence::AudioResample) {
    EXPECT_EQ(results.count(-1), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, AllocationFailure,
                         ::testing::Values(Sequence::Create, Sequence::VideoBuild, Sequence::VideoProcess,
                                           Sequence::AudioBuild, Sequence::AudioProcess, Sequence::AudioResample,
                                           Sequence::Destroy),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return Name(info.param); });

}  // namespace
}  // namespace ostrel_test
