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
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "pictures.h"
#include "test_support.h"
#include "tone_blocks.h"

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

// The library's calls a sequence is made of. Video calls hflip their own
// picture and audio calls take their own block, each the next of the run's.
enum class Call {
  kCreate,        // the run's context
  kCreateSecond,  // a second context
  kVideo,
  kOtherVideo,    // a description that builds the same graph under another text
  kAudio,
  kOtherAudio,    // likewise for the chain
  kResampleWriteBack,  // "audio_write_back" set to "resample"
  kAudioUntilFirstOutput,  // the blocks before the one that gives the first output
  kDestroy,
};

// One main call sequence: `before` with allocations let through, `failing`
// with the Nth and every later allocation failing, then `next`. `allowed`
// holds the results the failing call may give (CreateOstrelContext: 1 for a
// context, 0 for NULL; DestroyOstrelContext gives none and counts as 1),
// `reached` those that some failure point must give, so that a failure is
// told apart.
struct AllocationCase {
  const char* name;
  std::vector<Call> before;
  Call failing;
  Call next;
  std::set<int> allowed;
  std::set<int> reached;
  // Builds a graph while allocations fail (not on Windows, see above).
  bool builds = false;
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

constexpr int kPictures = 3;
constexpr int kBlocks = 6;

// Everything one run uses, made before recording starts so that the test's
// own allocations stay out of the count.
struct SequenceRun {
  std::vector<Picture> sources;
  std::vector<Picture> pictures;
  std::vector<std::vector<std::int16_t>> block_sources;
  std::vector<std::vector<std::int16_t>> blocks;
  int next_picture = 0;
  int next_block = 0;
  OstrelContext* context = nullptr;
  OstrelContext* second_context = nullptr;
  std::vector<int> before_results;
  int failed_call = 1;  // the result of the call that was failing
  int failed_slot = -1;  // the picture or block it was given
  int next_call = 1;    // the result of the call after it
  int next_slot = -1;
  AllocationRecord record{};

  SequenceRun() {
    for (int i = 0; i < kPictures; ++i) sources.push_back(PatternPicture(kWidth, kHeight, i));
    pictures = sources;
    for (int i = 0; i < kBlocks; ++i) block_sources.push_back(ToneBlock(i));
    blocks = block_sources;
    before_results.reserve(8);  // filled while recording, so never reallocated
  }
};

// The block of a context with audio_write_back=resample that gives the first
// output; found once, outside any recording.
int FirstResampledOutput(const Exports& api) {
  static int first = -1;
  if (first >= 0) return first;
  OstrelContext* context = api.CreateOstrelContext();
  if (api.SetOstrelOption(context, "audio_write_back", "resample") == 1) {
    for (int i = 0; i + 1 < kBlocks && first < 0; ++i) {
      std::vector<std::int16_t> block = ToneBlock(i);
      AudioBlockInfo info{2, 16, 0, kSamples, block.data()};
      api.ProcessAudio(context, &info, kRate, kTempo, kChain);
      if (block != ToneBlock(i)) first = i;
    }
  }
  api.DestroyOstrelContext(context);
  return first;
}

// Runs `call` on the run's state; its result, and in `slot` the picture or
// block it used (-1 for none).
int Run(const Exports& api, Call call, SequenceRun& run, int* slot) {
  *slot = -1;
  switch (call) {
    case Call::kCreate:
      run.context = api.CreateOstrelContext();
      return run.context != nullptr;
    case Call::kCreateSecond:
      run.second_context = api.CreateOstrelContext();
      return run.second_context != nullptr;
    case Call::kVideo:
    case Call::kOtherVideo: {
      *slot = run.next_picture++;
      VideoFrameInfo frame = run.pictures[*slot].info();
      return api.ProcessVideo(run.context, &frame, call == Call::kVideo ? kDescription : kOtherDescription);
    }
    case Call::kAudio:
    case Call::kOtherAudio: {
      *slot = run.next_block++;
      AudioBlockInfo block{2, 16, 0, kSamples, run.blocks[*slot].data()};
      return api.ProcessAudio(run.context, &block, kRate, kTempo, call == Call::kAudio ? kChain : kOtherChain);
    }
    case Call::kResampleWriteBack:
      return api.SetOstrelOption(run.context, "audio_write_back", "resample");
    case Call::kAudioUntilFirstOutput: {
      const int blocks = FirstResampledOutput(api);
      int result = blocks >= 0;
      for (int i = 0; i < blocks; ++i) {
        int used = -1;
        if (Run(api, Call::kAudio, run, &used) != 1) result = 0;
      }
      return result;
    }
    case Call::kDestroy:
      api.DestroyOstrelContext(run.context);
      run.context = nullptr;
      return 1;
  }
  return -2;
}

// One run of `sequence`, the allocation `first_failure` of its failing call
// and every later one failing. Nothing here allocates but the library.
void Execute(const Exports& api, const AllocationCase& sequence, long long first_failure, SequenceRun& run) {
  StartRecordingAllocations();
  int slot = -1;
  for (Call call : sequence.before) run.before_results.push_back(Run(api, call, run, &slot));
  FailAllocationsFrom(first_failure);
  run.failed_call = Run(api, sequence.failing, run, &run.failed_slot);
  LetAllocationsThrough();
  run.next_call = Run(api, sequence.next, run, &run.next_slot);
  api.DestroyOstrelContext(run.context);
  api.DestroyOstrelContext(run.second_context);
  run.record = StopRecordingAllocations();
}

bool IsVideo(Call call) { return call == Call::kVideo || call == Call::kOtherVideo; }
bool IsAudio(Call call) { return call == Call::kAudio || call == Call::kOtherAudio; }

class AllocationFailure : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationFailure, EveryFailurePointGivesADocumentedResultAndRecovers) {
  const Exports& api = SharedRuntime();
  ASSERT_EQ(PrepareFailingAllocator(SharedCodecFolder().parent_path().u8string().c_str()), 1);
  // Every failure point has FFmpeg explain itself on the standard error.
  using SetLogLevel = void (*)(int);
  auto set_log_level = reinterpret_cast<SetLogLevel>(SharedCodecSymbol("avutil", "av_log_set_level"));
  ASSERT_NE(set_log_level, nullptr);
  set_log_level(-8);  // AV_LOG_QUIET
  const AllocationCase& sequence = GetParam();
  if (!kBuildsSurviveFailedAllocations && sequence.builds) {
    GTEST_SKIP() << "the C run-time's scanf does not survive a failed allocation";
  }
  ASSERT_GE(FirstResampledOutput(api), 0);
  {
    // Once without failures: what FFmpeg sets up once per process is made
    // here, and the sequence itself must work.
    SequenceRun warm_up;
    Execute(api, sequence, kMostAllocations, warm_up);
    ASSERT_EQ(warm_up.record.failed, 0);
    ASSERT_EQ(warm_up.before_results, std::vector<int>(sequence.before.size(), 1));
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
    ASSERT_EQ(run.before_results, std::vector<int>(sequence.before.size(), 1));
    results.insert(run.failed_call);
    ASSERT_EQ(sequence.allowed.count(run.failed_call), 1u) << "result " << run.failed_call;
    if (IsVideo(sequence.failing)) {
      const Picture& source = run.sources[run.failed_slot];
      ASSERT_EQ(run.pictures[run.failed_slot].bytes, run.failed_call == 1 ? Mirrored(source).bytes : source.bytes);
    }
    if (IsAudio(sequence.failing) && run.failed_call != 1) {
      ASSERT_EQ(run.blocks[run.failed_slot], run.block_sources[run.failed_slot]) << "block touched";
    }
    ASSERT_EQ(run.next_call, 1) << "the call after the failure";
    if (IsVideo(sequence.next)) {
      ASSERT_EQ(run.pictures[run.next_slot].bytes, Mirrored(run.sources[run.next_slot]).bytes);
    }
  }
  ASSERT_LT(first_failure, kMostAllocations);
  std::cout << sequence.name << ": " << first_failure << " failure points, results";
  for (int result : results) std::cout << " " << result;
  std::cout << "\n";
  for (int result : sequence.reached) {
    EXPECT_EQ(results.count(result), 1u) << "no failure point gave " << result;
  }
}

const std::set<int> kVideoResults = {0, 1};
const std::set<int> kAudioResults = {-1, 0, 1};
// Audio blocks processed before the failing one in AudioProcess: past the
// blocks atempo gathers before it gives output.
const std::vector<Call> kAudioBefore(4, Call::kAudio);

std::vector<Call> With(std::vector<Call> calls, const std::vector<Call>& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AllocationFailure,
    ::testing::Values(
        AllocationCase{"Create", {}, Call::kCreate, Call::kCreateSecond, {0}, {0}},
        AllocationCase{"VideoBuild", {Call::kCreate}, Call::kVideo, Call::kOtherVideo, kVideoResults, {0}, true},
        AllocationCase{"VideoProcess", {Call::kCreate, Call::kVideo}, Call::kVideo, Call::kVideo, kVideoResults, {}},
        AllocationCase{"AudioBuild", {Call::kCreate}, Call::kAudio, Call::kOtherAudio, kAudioResults, {-1}, true},
        AllocationCase{"AudioProcess", With({Call::kCreate}, kAudioBefore), Call::kAudio, Call::kAudio,
                       kAudioResults, {-1}},
        // The call that gives the first output with the resampling
        // write-back, where the resampler is made and first fed.
        AllocationCase{"AudioResample", {Call::kCreate, Call::kResampleWriteBack, Call::kAudioUntilFirstOutput},
                       Call::kAudio, Call::kAudio, kAudioResults, {-1}},
        AllocationCase{"Destroy", {Call::kCreate, Call::kVideo, Call::kAudio}, Call::kDestroy, Call::kCreateSecond,
                       {1}, {}}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel_test
