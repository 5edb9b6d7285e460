// SetOstrelOption's "video_threads": the values it refuses, the slice threads
// a graph then runs on (none without the option, gone with the graph), and
// pictures equal to the ones a single thread makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "address_squeeze.h"
#include "pictures.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The process's threads once they reach `expected`, or the last count seen
// after a while: a worker that was joined can stay listed for a moment (under
// Wine longer), so a count taken at once would fail at random.
int SettledThreadCount(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = ThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

int Process(const Exports& api, OstrelContext* context, Picture& picture, const char* description) {
  VideoFrameInfo frame = picture.info();
  return api.ProcessVideo(context, &frame, description);
}

struct Refusal {
  const char* name;  // of the case
  bool null_context;
  const char* option;
  const char* value;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class VideoThreadsRefusal : public ::testing::TestWithParam<Refusal> {};

// A refused value leaves the one set before in force, graph and all: the
// pool of 3 threads the graph runs on stays, and so does the count after a
// rebuild for another description.
TEST_P(VideoThreadsRefusal, ReturnsZeroAndKeepsTheValueSetBefore) {
  const Refusal& refusal = GetParam();
  const Exports& api = SharedRuntime();
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "3"), 1);
  Picture picture = PatternPicture(kWidth, kHeight);
  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  ASSERT_EQ(SettledThreadCount(before + 2), before + 2);

  EXPECT_EQ(api.SetOstrelOption(refusal.null_context ? nullptr : context, refusal.option, refusal.value), 0);
  EXPECT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(SettledThreadCount(before + 2), before + 2);
  EXPECT_EQ(Process(api, context, picture, "gblur=sigma=1"), 1);
  EXPECT_EQ(SettledThreadCount(before + 2), before + 2);

  api.DestroyOstrelContext(context);
  EXPECT_EQ(SettledThreadCount(before), before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, VideoThreadsRefusal,
    ::testing::Values(Refusal{"NullContext", true, "video_threads", "4"},
                      Refusal{"UnknownName", false, "video_thread", "4"},
                      Refusal{"NullName", false, nullptr, "4"},
                      Refusal{"Zero", false, "video_threads", "0"},
                      Refusal{"Seventeen", false, "video_threads", "17"},
                      Refusal{"Negative", false, "video_threads", "-1"},
                      Refusal{"LeadingSpace", false, "video_threads", " 4"},
                      Refusal{"Suffix", false, "video_threads", "4x"},
                      Refusal{"LeadingZero", false, "video_threads", "04"},
                      Refusal{"Empty", false, "video_threads", ""},
                      Refusal{"NullValue", false, "video_threads", nullptr}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// No thread is made unless the option asks for more than one, a graph of N
// threads runs N - 1 workers beside the caller, and they end with their
// graph: at a reset, at a rebuild back to one thread, with the context.
TEST(VideoThreads, WorkersLiveExactlyAsLongAsTheirGraph) {
  const Exports& api = SharedRuntime();
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  Picture picture = PatternPicture(kWidth, kHeight);

  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(ThreadCount(), before) << "without the option";
  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "1"), 1);
  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(ThreadCount(), before) << "at \"1\"";

  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "4"), 1);
  EXPECT_EQ(ThreadCount(), before) << "set, before the next call builds";
  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(SettledThreadCount(before + 3), before + 3) << "at \"4\"";
  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(ThreadCount(), before + 3) << "the same graph, the same pool";

  api.ResetOstrelContext(context);
  EXPECT_EQ(SettledThreadCount(before), before) << "after a reset";
  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(SettledThreadCount(before + 3), before + 3) << "rebuilt after the reset";

  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "1"), 1);
  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(SettledThreadCount(before), before) << "rebuilt at \"1\"";

  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "16"), 1);
  ASSERT_EQ(Process(api, context, picture, "gblur"), 1);
  EXPECT_EQ(SettledThreadCount(before + 15), before + 15) << "at \"16\"";
  api.DestroyOstrelContext(context);
  EXPECT_EQ(SettledThreadCount(before), before) << "after the context";
}

// A picture that changes size while the graph runs is fitted by a graph of
// its own, which gets a pool of the same size; both end with the context.
TEST(VideoThreads, ThePictureFitterRunsOnAPoolOfItsOwn) {
  const Exports& api = SharedRuntime();
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "4"), 1);
  const char* widening = "scale=w=2*trunc(iw*(1+0.25*sin(t))/2):h=ih:eval=frame,setsar=1";
  for (int call = 0; call < 6; ++call) {
    Picture picture = PatternPicture(kWidth, kHeight, call);
    ASSERT_EQ(Process(api, context, picture, widening), 1) << "call " << call;
  }
  EXPECT_EQ(SettledThreadCount(before + 6), before + 6);
  api.DestroyOstrelContext(context);
  EXPECT_EQ(SettledThreadCount(before), before);
}

// UninitOstrel frees the graphs of the contexts kept across it, pools
// included; the next load builds them again with the threads still set.
TEST(VideoThreads, WorkersEndAtUninitAndComeBackAfterInit) {
  CodecLayout layout;
  layout.AddCodecFolder("lostrel-4");
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  const Exports& api = library->api();
  ASSERT_EQ(api.InitOstrel(), 1);
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  Picture picture = PatternPicture(kWidth, kHeight);
  ASSERT_EQ(Process(api, context, picture, "hqdn3d"), 1);
  const int before = ThreadCount();

  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "5"), 1);
  ASSERT_EQ(Process(api, context, picture, "hqdn3d"), 1);
  EXPECT_EQ(SettledThreadCount(before + 4), before + 4);
  api.UninitOstrel();
  EXPECT_EQ(SettledThreadCount(before), before) << "after UninitOstrel";
  ASSERT_EQ(api.InitOstrel(), 1);
  ASSERT_EQ(Process(api, context, picture, "hqdn3d"), 1);
  EXPECT_EQ(SettledThreadCount(before + 4), before + 4) << "after InitOstrel";
  api.DestroyOstrelContext(context);
  EXPECT_EQ(SettledThreadCount(before), before);
  api.UninitOstrel();
}

// Workers that cannot be started, for want of address space for their
// stacks, leave the graph on the calling thread: the picture still comes
// back, and no thread is left behind. 1.5 MiB leaves room for the graph but
// not for one stack (8 MiB under glibc, 2 MiB by the test program's header
// on Windows).
TEST(VideoThreads, AGraphWhoseWorkersCannotStartRunsOnTheCallersThread) {
  if (*AddressSqueeze::Unavailable() != '\0') GTEST_SKIP() << AddressSqueeze::Unavailable();
  const Exports& api = SharedRuntime();
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  const Picture source = PatternPicture(320, 180);
  Picture expected = source;
  OstrelContext* reference = api.CreateOstrelContext();
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(Process(api, reference, expected, "hflip"), 1);
  api.DestroyOstrelContext(reference);

  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "16"), 1);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  int result = -2;
  {
    AddressSqueeze squeeze(1.5);
    ASSERT_TRUE(squeeze.active());
    result = api.ProcessVideo(context, &frame, "hflip");
  }
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(picture.bytes == expected.bytes);
  EXPECT_EQ(SettledThreadCount(before), before);
  api.DestroyOstrelContext(context);
}

// A 3D LUT of 9 points a side that bends each channel differently, so that
// every slice of the picture reads a different region of the table.
std::string CubeText() {
  constexpr int kSize = 9;
  std::string text = "LUT_3D_SIZE 9\n";
  char line[96];
  for (int b = 0; b < kSize; ++b) {
    for (int g = 0; g < kSize; ++g) {
      for (int r = 0; r < kSize; ++r) {
        const double x = r / 8.0, y = g / 8.0, z = b / 8.0;
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::sqrt(x), y * y, 0.5 * (x + z));
        text += line;
      }
    }
  }
  return text;
}

// A path as a value inside a graph description: escaped for the option
// parser (a drive's colon, a backslash) and quoted for the graph parser.
std::string DescriptionValue(const std::string& path) {
  std::string value = "'";
  for (char c : path) {
    if (c == '\\' || c == ':' || c == '\'' || c == '=') value += '\\';
    value += c;
  }
  return value + "'";
}

struct SliceCase {
  const char* name;
  const char* description;  // "{cube}" stands for the LUT file's path
};

void PrintTo(const SliceCase& slice_case, std::ostream* out) { *out << slice_case.description; }

// Pictures of a context at 3 and at 16 threads against those of a context
// left at its default, call by call over frames of noise (which gives the
// denoisers' temporal state something to hold).
class VideoThreadsBytes : public ::testing::TestWithParam<SliceCase> {
 protected:
  static void SetUpTestSuite() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    cube_ = TemporaryRoot() / ("ostrel-video-threads-" + std::to_string(stamp) + ".cube");
    std::ofstream(cube_, std::ios::binary) << CubeText();
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove(cube_, ignored);
  }

  static std::string Description() {
    std::string text = GetParam().description;
    const std::string::size_type at = text.find("{cube}");
    if (at != std::string::npos) text.replace(at, 6, DescriptionValue(cube_.string()));
    return text;
  }

  struct Call {
    int result;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Call& other) const { return result == other.result && bytes == other.bytes; }
  };

  // The calls of one context over `frames` frames; `threads` null leaves the
  // option unset.
  static std::vector<Call> Run(const char* threads, int frames) {
    const Exports& api = SharedRuntime();
    OstrelContext* context = api.CreateOstrelContext();
    if (threads != nullptr) {
      EXPECT_EQ(api.SetOstrelOption(context, "video_threads", threads), 1);
    }
    const std::string description = Description();
    std::vector<Call> calls;
    for (int call = 0; call < frames; ++call) {
      Picture picture = NoisePicture(kWidth, kHeight, 1 + call);
      const int result = Process(api, context, picture, description.c_str());
      calls.push_back({result, picture.bytes});
    }
    api.DestroyOstrelContext(context);
    return calls;
  }

  static fs::path cube_;
};

fs::path VideoThreadsBytes::cube_;

TEST_P(VideoThreadsBytes, EqualToOneThread) {
  // atadenoise holds its first 4 frames back.
  constexpr int kFrames = 10;
  const std::vector<Call> single = Run(nullptr, kFrames);
  int processed = 0;
  for (const Call& call : single) processed += call.result == 1;
  ASSERT_GE(processed, kFrames / 2) << Description() << " gives too few pictures to compare";
  for (const char* threads : {"3", "16"}) {
    const std::vector<Call> threaded = Run(threads, kFrames);
    for (int call = 0; call < kFrames; ++call) {
      EXPECT_TRUE(threaded[call] == single[call]) << threads << " threads, call " << call;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, VideoThreadsBytes,
    ::testing::Values(SliceCase{"Lut3d", "lut3d=file={cube}"},
                      SliceCase{"Lut3dTetrahedral", "lut3d=file={cube}:interp=tetrahedral"},
                      SliceCase{"Colorspace", "colorspace=all=bt709:iall=bt601-6-625"},
                      SliceCase{"Rotate", "rotate=0.3"},
                      SliceCase{"RotateInTime", "rotate=0.1*t*PI:c=blue"},
                      SliceCase{"Atadenoise", "atadenoise"},
                      SliceCase{"Hqdn3d", "hqdn3d"},
                      SliceCase{"Eq", "eq=contrast=1.3:brightness=0.05:saturation=1.4:gamma=1.2"},
                      SliceCase{"Gblur", "gblur=sigma=2.5"},
                      SliceCase{"Unsharp", "unsharp=7:7:2.5:5:5:1"},
                      SliceCase{"Nlmeans", "nlmeans=s=2:p=3:r=7"},
                      SliceCase{"Convolution", "convolution='0 -1 0 -1 5 -1 0 -1 0'"},
                      SliceCase{"Yadif", "yadif"},
                      // Its slices raced on one buffer (patch 0080).
                      SliceCase{"Greyedge", "greyedge"},
                      SliceCase{"ScaledLarger", "scale=1280:720"},
                      SliceCase{"ScaledSmallerWithRotate", "scale=320:180,rotate=0.2"},
                      SliceCase{"FittedPictureByPicture",
                                "scale=w=2*trunc(iw*(1+0.25*sin(t))/2):h=ih:eval=frame,setsar=1"}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

// A change of the option while the stream runs rebuilds at the next call, as
// a change of description does: each stretch gives the pictures of a graph
// started afresh at its first frame, on the threads it asked for.
TEST(VideoThreads, AChangeMidStreamRebuildsAtTheNextCall) {
  const Exports& api = SharedRuntime();
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  constexpr int kStretch = 4;
  const char* description = "hqdn3d=8:6:12:9";
  struct Stretch {
    const char* threads;
    int workers;
  };
  const Stretch stretches[] = {{nullptr, 0}, {"4", 3}, {"1", 0}, {"7", 6}};
  OstrelContext* stream = api.CreateOstrelContext();
  ASSERT_NE(stream, nullptr);
  int frame = 0;
  for (const Stretch& stretch : stretches) {
    if (stretch.threads != nullptr) {
      ASSERT_EQ(api.SetOstrelOption(stream, "video_threads", stretch.threads), 1);
    }
    // The same frames through a context that never had the option.
    OstrelContext* fresh = api.CreateOstrelContext();
    ASSERT_NE(fresh, nullptr);
    for (int call = 0; call < kStretch; ++call, ++frame) {
      Picture picture = NoisePicture(kWidth, kHeight, 100 + frame);
      Picture expected = picture;
      ASSERT_EQ(Process(api, stream, picture, description), 1) << "frame " << frame;
      ASSERT_EQ(Process(api, fresh, expected, description), 1) << "frame " << frame;
      EXPECT_TRUE(picture.bytes == expected.bytes) << "frame " << frame;
      // The fresh context's graph runs on the caller's thread alone.
      EXPECT_EQ(SettledThreadCount(before + stretch.workers), before + stretch.workers) << "frame " << frame;
    }
    api.DestroyOstrelContext(fresh);
  }
  api.DestroyOstrelContext(stream);
  EXPECT_EQ(SettledThreadCount(before), before);
}


// The half compares the count with the one its graph was built with, not
// with the last value set: one set and set back before the next call leaves
// the graph running, one that differs rebuilds there. tblend gives nothing
// for the first frame of a graph, so a rebuild shows as a call that returns
// 0.
TEST(VideoThreads, OnlyACountOtherThanTheGraphsRebuilds) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  Picture picture = PatternPicture(kWidth, kHeight);
  ASSERT_EQ(Process(api, context, picture, "tblend"), 0) << "the graph's first frame";
  ASSERT_EQ(Process(api, context, picture, "tblend"), 1);

  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "4"), 1);
  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "1"), 1);
  EXPECT_EQ(Process(api, context, picture, "tblend"), 1) << "set back: the same graph";

  ASSERT_EQ(api.SetOstrelOption(context, "video_threads", "4"), 1);
  EXPECT_EQ(Process(api, context, picture, "tblend"), 0) << "rebuilt on 4 threads";
  EXPECT_EQ(Process(api, context, picture, "tblend"), 1);
  api.DestroyOstrelContext(context);
}

}  // namespace
}  // namespace ostrel_test
