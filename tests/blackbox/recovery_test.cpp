// A half that failed while memory ran short builds again once memory is
// back, at most one second of media later, and then gives what a graph
// built without the shortage gives; and a picture that changes size while
// the graph runs is fitted into the frame on every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "address_squeeze.h"
#include "squeeze_steps.h"
#include "pictures.h"
#include "reference_audio.h"
#include "reference_video.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

// Calls before, under and after the squeeze. Under it the address space is
// all but gone, as the player's was when a stream stopped for good. One
// call before: the graph is built and has taken a frame, but a filter that
// keeps frames has not yet made every buffer it will need.
constexpr int kCallsBefore = 1;
constexpr int kCallsSqueezed = 8;
constexpr int kCallsAfter = 60;
// How much address space the squeeze leaves (ostrel_squeeze::RecoverySteps):
// with none a graph cannot be built; with a little more it builds but its
// frames fail, and that window moves from run to run with what the heap
// already holds.
// One second of media: a build after a failure under the squeeze is
// followed by the next at the latest this many calls after the squeeze (and
// a filter's lead later, its first picture).
constexpr int kVideoRetryFrames = 25;
// Blocks of 512 KiB (8 channels of float), past what either platform's
// heap serves from what it already holds, so that the squeeze reaches them.
constexpr int kRate = 48000;
constexpr int kBlockSamples = 16384;
constexpr int kChannels = 8;
constexpr int kAudioRetryBlocks = (kRate + kBlockSamples - 1) / kBlockSamples;

// Builds of a half, counted from what FFmpeg logs: each build's source
// describes itself at its initialisation ("w:.. h:.. pixfmt:..", "tb:..
// samplefmt:.."), at a level the default log hides but a callback still
// gets. Counting allocates nothing, so it runs under a squeeze too.
int g_source_inits = 0;

void CountSourceInits(void*, int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  if (std::strstr(line, "pixfmt:") != nullptr || std::strstr(line, "samplefmt:") != nullptr) ++g_source_inits;
}

using LogCallback = void (*)(void*, int, const char*, va_list);
using SetLogCallback = void (*)(LogCallback);

class SourceInitCounter {
 public:
  SourceInitCounter()
      : set_(reinterpret_cast<SetLogCallback>(SharedCodecSymbol("avutil", "av_log_set_callback"))),
        default_(reinterpret_cast<LogCallback>(SharedCodecSymbol("avutil", "av_log_default_callback"))) {
    g_source_inits = 0;
    if (ok()) set_(CountSourceInits);
  }
  ~SourceInitCounter() {
    if (ok()) set_(default_);
  }
  bool ok() const { return set_ != nullptr && default_ != nullptr; }

 private:
  SetLogCallback set_;
  LogCallback default_;
};

struct RecoveryCase {
  const char* label;
  const char* description;  // video; null for the audio half
  // Frames a graph takes before its first picture.
  int lead = 0;
  // Graphs configured per build: two when the fitting filters follow.
  int configurations = 1;
  int width = 960, height = 540;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.label; }

std::string Where(double mib, bool built_before, int call = -1) {
  std::string where = std::to_string(mib) + " MiB left, " + (built_before ? "built before" : "built squeezed");
  if (call >= 0) where += ", call " + std::to_string(call) + " after the squeeze";
  return where;
}

std::vector<std::uint8_t> ToneBlock(int index) {
  std::vector<std::uint8_t> bytes(std::size_t(kBlockSamples) * kChannels * sizeof(float));
  for (int i = 0; i < kBlockSamples * kChannels; ++i) {
    const double t = (double(index) * kBlockSamples + i / kChannels) / kRate;
    const auto sample = static_cast<float>(0.4 * std::sin(2 * 3.141592653589793 * (440 + 30 * (i % kChannels)) * t));
    std::memcpy(&bytes[std::size_t(i) * sizeof(float)], &sample, sizeof(float));
  }
  return bytes;
}

class RecoveryAfterSqueeze : public ::testing::TestWithParam<RecoveryCase> {
 protected:
  const Exports& api_ = SharedRuntime();

  // One stream through a squeeze: `call(i)` makes call i on `context` and
  // gives its result; `results` gets every call's. Calls from `lead` on
  // before the squeeze must give 1. Nothing allocates while the squeeze is on.
  template <typename Call>
  void RunThroughSqueeze(double mib, bool built_before, int lead, Call call, std::vector<int>* results,
                         int* squeezed_failures, int* builds) {
    const int total = kCallsBefore + kCallsSqueezed + kCallsAfter;
    std::vector<int> all(total, -7);
    OstrelContext* context = api_.CreateOstrelContext();
    ASSERT_NE(context, nullptr);
    if (built_before) {
      for (int i = 0; i < kCallsBefore; ++i) all[i] = call(context, i);
    }
    {
      SourceInitCounter counter;
      ASSERT_TRUE(counter.ok());
      {
        AddressSqueeze squeeze(mib);
        ASSERT_TRUE(squeeze.active());
        for (int i = kCallsBefore; i < kCallsBefore + kCallsSqueezed; ++i) all[i] = call(context, i);
      }
      for (int i = kCallsBefore + kCallsSqueezed; i < total; ++i) all[i] = call(context, i);
      *builds = g_source_inits;
    }
    api_.DestroyOstrelContext(context);
    if (built_before) {
      for (int i = lead; i < kCallsBefore; ++i) ASSERT_EQ(all[i], 1) << "call " << i << " before the squeeze";
    }
    *squeezed_failures = 0;
    for (int i = kCallsBefore; i < kCallsBefore + kCallsSqueezed; ++i) *squeezed_failures += all[i] != 1;
    *results = all;
  }

  // `outputs` get the pictures and blocks as the calls left them.
  void RunVideo(const RecoveryCase& c, double mib, bool built_before, std::vector<Picture>* outputs, std::vector<int>* results,
                int* squeezed_failures, int* builds) {
    const int total = kCallsBefore + kCallsSqueezed + kCallsAfter;
    std::vector<Picture> work;
    work.reserve(total);
    for (int i = 0; i < total; ++i) work.push_back(NoisePicture(c.width, c.height, std::uint32_t(i + 1)));
    RunThroughSqueeze(
        mib, built_before, c.lead,
        [&](OstrelContext* context, int i) {
          VideoFrameInfo frame = work[i].info();
          return api_.ProcessVideo(context, &frame, c.description);
        },
        results, squeezed_failures, builds);
    *outputs = std::move(work);
  }

  void RunAudio(double mib, bool built_before, std::vector<std::vector<std::uint8_t>>* outputs, std::vector<int>* results,
                int* squeezed_failures, int* builds) {
    const int total = kCallsBefore + kCallsSqueezed + kCallsAfter;
    std::vector<std::vector<std::uint8_t>> work;
    for (int i = 0; i < total; ++i) work.push_back(ToneBlock(i));
    RunThroughSqueeze(
        mib, built_before, 0,
        [&](OstrelContext* context, int i) {
          AudioBlockInfo block{kChannels, 32, 1, kBlockSamples, work[i].data()};
          return api_.ProcessAudio(context, &block, kRate, 100, "");
        },
        results, squeezed_failures, builds);
    *outputs = std::move(work);
  }
};

// The call from which on the stream was processed again: the one after the
// last that failed. It must come within one second of media of the squeeze's
// end, and every call from it on must give 1.
int Recovered(const std::vector<int>& results, int first_call, int bound, const std::string& where) {
  int start = first_call;
  for (int i = first_call; i < static_cast<int>(results.size()); ++i) {
    if (results[i] != 1) start = i + 1;
  }
  EXPECT_LT(start, static_cast<int>(results.size())) << where << ": never processed again";
  EXPECT_LT(start - (kCallsBefore + kCallsSqueezed), bound) << where << ": later than one second";
  return start;
}

TEST_P(RecoveryAfterSqueeze, ProcessesAgainWithinASecondOfMedia) {
  if (*AddressSqueeze::Unavailable() != '\0') GTEST_SKIP() << AddressSqueeze::Unavailable();
  const RecoveryCase& c = GetParam();
  const int total = kCallsBefore + kCallsSqueezed + kCallsAfter;
  int failed_calls = 0;
  for (double mib : ostrel_squeeze::RecoverySteps()) {
    for (bool built_before : {false, true}) {
      const std::string where = Where(mib, built_before);
      const int first_call = built_before ? 0 : kCallsBefore;
      std::vector<int> results;
      int squeezed_failures = 0, builds = 0;
      // From the call the graph was last built at, what a graph built there
      // without any shortage gives: a direct tempo graph, or a context that
      // never saw the squeeze.
      if (c.description == nullptr) {
        std::vector<std::vector<std::uint8_t>> outputs;
        RunAudio(mib, built_before, &outputs, &results, &squeezed_failures, &builds);
        // From the squeeze on: a first build, the next at once after a
        // failure, then one per second of media at most.
        const int seconds = (kCallsSqueezed + kCallsAfter) * kBlockSamples / kRate;
        EXPECT_LE(builds, 2 + seconds) << where << ": builds";
        failed_calls += squeezed_failures;
        Recovered(results, first_call, kAudioRetryBlocks, where);
        // A call that gave 0 released the graph (or had none); one that gave
        // -1 pushed nothing into it. So the graph the stream ends in was
        // built at the call after the last 0 and took the blocks of every
        // call that gave 1 since.
        int built_at = first_call;
        for (int i = first_call; i < total; ++i) {
          if (results[i] == 0) built_at = i + 1;
        }
        ReferenceTempoGraph reference(3, kChannels, kRate, 1.0, {});
        ASSERT_TRUE(reference.ok());
        for (int i = built_at; i < total; ++i) {
          if (results[i] != 1) continue;
          ASSERT_EQ(outputs[i], reference.Process(ToneBlock(i), kBlockSamples)) << where << ", call " << i;
        }
      } else {
        std::vector<Picture> outputs;
        RunVideo(c, mib, built_before, &outputs, &results, &squeezed_failures, &builds);
        // Likewise; a fitted graph is configured twice a build.
        const int seconds = (kCallsSqueezed + kCallsAfter) / kVideoRetryFrames;
        EXPECT_LE(builds, (2 + seconds) * c.configurations) << where << ": builds";
        failed_calls += squeezed_failures;
        const int start = Recovered(results, first_call, kVideoRetryFrames + c.lead, where);
        OstrelContext* fresh = api_.CreateOstrelContext();
        ASSERT_NE(fresh, nullptr);
        // A filter that keeps `lead` frames gives the same from then on,
        // whether its graph was built again or went on without the frames
        // it missed.
        for (int i = start; i < total; ++i) {
          Picture expected = NoisePicture(c.width, c.height, std::uint32_t(i + 1));
          VideoFrameInfo frame = expected.info();
          const int result = api_.ProcessVideo(fresh, &frame, c.description);
          if (i < start + c.lead) continue;
          ASSERT_EQ(result, 1);
          ASSERT_EQ(outputs[i].bytes, expected.bytes) << where << ", call " << i;
        }
        api_.DestroyOstrelContext(fresh);
      }
    }
  }
  // Small graphs can run on what the heap already holds, whose free space
  // differs from run to run: when no call failed, nothing was shown.
  if (failed_calls == 0) GTEST_SKIP() << "no call failed under the squeeze: the heap had room";
}

INSTANTIATE_TEST_SUITE_P(
    Halves, RecoveryAfterSqueeze,
    ::testing::Values(RecoveryCase{"AudioEmptyChain", nullptr}, RecoveryCase{"VideoFormat", "format=yuv444p"},
                      // Fitted: the description's picture is not the frame's size.
                      RecoveryCase{"VideoFitted", "scale=320:240", 0, 2},
                      // Keeps the frame before: its output buffer is first
                      // needed at the second frame, under the squeeze, and
                      // the filter's error stays as its link's status.
                      RecoveryCase{"VideoTemporal", "tblend=all_mode=average", 1}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.label); });

struct BuildCase {
  const char* label;
  const char* description;
  int builds;  // over kBuildCalls calls of the same frame size
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.label; }

constexpr int kBuildCalls = 60;

class FailedBuilds : public ::testing::TestWithParam<BuildCase> {};

// A description refused for its own sake is built once and not again: no
// reparse per call, nor once a second (the builds that ran out of memory,
// which are, are counted under the squeeze above). Every call returns 0
// with the frame untouched, and a new description builds at once.
TEST_P(FailedBuilds, AreNotBuiltAgain) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  const Picture source = PatternPicture(64, 64);
  int builds = 0;
  {
    SourceInitCounter counter;
    ASSERT_TRUE(counter.ok());
    for (int i = 0; i < kBuildCalls; ++i) {
      Picture picture = source;
      VideoFrameInfo frame = picture.info();
      ASSERT_EQ(api.ProcessVideo(context, &frame, GetParam().description), 0) << i;
      ASSERT_EQ(picture.bytes, source.bytes) << i;
    }
    builds = g_source_inits;
  }
  EXPECT_EQ(builds, GetParam().builds);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
  api.DestroyOstrelContext(context);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedBuilds,
    ::testing::Values(BuildCase{"UnknownOption", "hflip=no_such_option=1", 1},
                      BuildCase{"UnknownFilter", "nosuchfilter", 1},
                      BuildCase{"EmptyItem", "hflip,,vflip", 1},
                      BuildCase{"OpenOutput", "hflip[x]", 1},
                      BuildCase{"BeyondTheGraphLimits", "scale=16386:16384,scale=32:242", 1},
                      BuildCase{"TablesBeyondTheGraphLimits", "v360=e:flat:interp=lanczos:w=8192:h=8192", 1}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.label); });

// Pictures whose size changes from frame to frame: each call writes the
// frame's own picture fitted as the fitting step fits one, its display
// aspect kept, centred between black bars.
struct ResizingCase {
  const char* label;
  const char* description;
};

void PrintTo(const ResizingCase& c, std::ostream* os) { *os << c.label; }

constexpr int kFrameWidth = 320, kFrameHeight = 180;
constexpr int kResizingCalls = 30;

// The fit of a square-pixel picture into the frame, and the picture fitted
// by a graph of its own (bicubic, as the fitting step scales).
Picture FittedReference(const Picture& picture) {
  int width = kFrameWidth, height = kFrameHeight;
  if (std::int64_t{picture.width} * kFrameHeight >= std::int64_t{kFrameWidth} * picture.height) {
    height = 2 * static_cast<int>(double(kFrameWidth) * picture.height / picture.width / 2 + 0.5);
  } else {
    width = 2 * static_cast<int>(double(kFrameHeight) * picture.width / picture.height / 2 + 0.5);
  }
  char description[256];
  std::snprintf(description, sizeof description, "scale=%d:%d:flags=bicubic,pad=%d:%d:%d:%d:color=black", width,
                height, kFrameWidth, kFrameHeight, (kFrameWidth - width) / 4 * 2, (kFrameHeight - height) / 4 * 2);
  ReferenceVideoGraph fit(picture.width, picture.height, description);
  EXPECT_TRUE(fit.ok()) << description;
  std::vector<Picture> fitted = fit.Process(picture);
  EXPECT_EQ(fitted.size(), 1u) << description;
  return fitted.empty() ? Picture(kFrameWidth, kFrameHeight) : fitted[0];
}

class ResizingPictures : public ::testing::TestWithParam<ResizingCase> {};

TEST_P(ResizingPictures, AreFittedOnEveryCall) {
  const Exports& api = SharedRuntime();
  const char* description = GetParam().description;
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  ReferenceVideoGraph reference(kFrameWidth, kFrameHeight, description);
  ASSERT_TRUE(reference.ok());
  int sizes_seen = 0, last_width = 0;
  for (int i = 0; i < kResizingCalls; ++i) {
    const Picture source = PatternPicture(kFrameWidth, kFrameHeight, i);
    const std::vector<Picture> made = reference.Process(source);
    ASSERT_EQ(made.size(), 1u) << "call " << i;
    if (made[0].width != last_width) ++sizes_seen;
    last_width = made[0].width;
    const Picture expected = made[0].width == kFrameWidth && made[0].height == kFrameHeight
                                 ? made[0]
                                 : FittedReference(made[0]);
    Picture picture = source;
    VideoFrameInfo frame = picture.info();
    ASSERT_EQ(api.ProcessVideo(context, &frame, description), 1) << "call " << i;
    ASSERT_EQ(picture.bytes, expected.bytes) << "call " << i << ", picture " << made[0].width << "x"
                                             << made[0].height;
  }
  // The case does what it is named for: the size changed as the calls went.
  EXPECT_GT(sizes_seen, 5);
  api.DestroyOstrelContext(context);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizingPictures,
    ::testing::Values(
        // The first picture at the frame's size, then wider (letterboxed).
        ResizingCase{"WideningFromTheFrameSize", "scale=w=2*trunc(iw*(1+0.25*sin(t))/2):h=ih:eval=frame,setsar=1"},
        // Narrower after the first (pillarboxed, its own pixels kept).
        ResizingCase{"NarrowingFromTheFrameSize",
                     "scale=w=2*trunc(iw*(1-0.25*sin(t))/2):h=ih:eval=frame,setsar=1"},
        // Of another size from the first picture on, so built with the
        // fitting filters, which the first change makes useless.
        ResizingCase{"ResizingFromAnotherSize",
                     "scale=w=2*trunc(iw*(1.3+0.25*sin(t))/2):h=ih:eval=frame,setsar=1"}),
    [](const ::testing::TestParamInfo<ResizingCase>& info) { return std::string(info.param.label); });

// A smooth picture, brighter with each frame, whose corners survive any
// scaling within a few levels.
Picture GradientLikePicture(int frame) {
  Picture picture(kFrameWidth, kFrameHeight);
  for (int index = 0; index < 3; ++index) {
    for (int y = 0; y < picture.plane_height(index); ++y) {
      for (int x = 0; x < picture.plane_width(index); ++x) {
        picture.plane(index)[std::size_t(y) * picture.plane_width(index) + x] =
            static_cast<std::uint8_t>(30 + index * 20 + x / 4 + y / 3 + frame * 3);
      }
    }
  }
  return picture;
}

// Sizes that keep the display aspect (the scaler sets the sample aspect to
// match): every call gives the frame's own picture again, filling the frame,
// and no call repeats the one before.
TEST(ResizingPicturesKeepingTheAspect, FillTheFrameWithEachNewPicture) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  for (const char* description :
       {"scale=w=iw*(1+0.2*sin(t)):h=-2:eval=frame", "scale=w=iw*(1.5+0.2*sin(t)):h=-2:eval=frame"}) {
    std::vector<std::uint8_t> previous;
    for (int i = 0; i < kResizingCalls; ++i) {
      const Picture source = GradientLikePicture(i);
      Picture picture = source;
      VideoFrameInfo frame = picture.info();
      ASSERT_EQ(api.ProcessVideo(context, &frame, description), 1) << description << ", call " << i;
      ASSERT_NE(picture.bytes, previous) << description << ", call " << i;
      // No bars: the picture's corners are the source's, give or take the
      // scaler's rounding, not black.
      for (int y : {2, kFrameHeight - 3}) {
        for (int x : {2, kFrameWidth - 3}) {
          EXPECT_NEAR(picture.at(0, x, y), source.at(0, x, y), 12) << description << ", call " << i;
        }
      }
      previous = picture.bytes;
    }
  }
  api.DestroyOstrelContext(context);
}

}  // namespace
}  // namespace ostrel_test
