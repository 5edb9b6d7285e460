// SetOstrelLogCallback: the library's own reasons for what it skips and
// refuses, FFmpeg's messages from the bundle's libavutil as whole lines up to
// the level asked for, nothing once cleared, nothing redirected while no
// callback is set, and changes racing with messages on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pictures.h"
#include "player_ffmpeg.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr int kError = 16;
constexpr int kWarning = 24;
constexpr int kInfo = 32;
constexpr int kVerbose = 40;
constexpr int kDebug = 48;

using AvLog = void (*)(void* context, int level, const char* format, ...);
using AvLogCallback = void (*)(void*, int, const char*, va_list);
using AvLogSetCallback = void (*)(AvLogCallback);

struct Line {
  int level;
  std::string text;
};

// What a callback was given, from any thread.
class LogRecord {
 public:
  static void OSTREL_CALL Take(void* opaque, int level, const char* message) {
    auto* record = static_cast<LogRecord*>(opaque);
    std::lock_guard<std::mutex> hold(record->mutex_);
    record->lines_.push_back({level, message != nullptr ? message : "(null)"});
  }
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }
  // Lines holding `part`.
  int Count(const std::string& part) const {
    int count = 0;
    for (const Line& line : lines()) count += line.text.find(part) != std::string::npos;
    return count;
  }
  std::string Dump() const {
    std::string all;
    for (const Line& line : lines()) all += std::to_string(line.level) + " " + line.text + "\n";
    return all.empty() ? "(nothing)\n" : all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

std::string CodecFileNamed(const char* library) {
  for (const std::string& name : CodecLibraryFileNames()) {
    if (name.find(library) != std::string::npos) return name;
  }
  return {};
}

// Whether the libavfilter of `folder` logs through the libavutil of the same
// folder, the one the library points at the host's callback. Windows binds a
// DLL's imports to a loaded module of the same name, wherever it came from,
// and the dynamic linker binds by soname: with another copy of the bundle in
// the process (another layout; under Wine every test runs in one process)
// libavfilter's messages may go through that copy's libavutil instead.
bool AvfilterLogsThroughItsOwnAvutil(const fs::path& folder) {
  std::error_code failed;
  for (const auto& [function, provider] : CodecImportBindings(folder / CodecFileNamed("avfilter"))) {
    // "av_log", or on Windows "avutil-ostrel-56.dll!av_log".
    const std::size_t bang = function.rfind('!');
    if (function.substr(bang == std::string::npos ? 0 : bang + 1) != "av_log") continue;
    return fs::equivalent(provider.parent_path(), folder, failed);
  }
  return false;
}

constexpr const char* kSharedAvutil =
    "another copy of the bundle's libavutil serves this layout's libavfilter (see "
    "AvfilterLogsThroughItsOwnAvutil)";

// A library copy of its own with a complete codec folder, so that its
// process-wide log is the test's alone.
class OwnLibrary {
 public:
  OwnLibrary() {
    folder_ = layout_.AddCodecFolder("lostrel-4");
    std::string error;
    library_ = LoadedLibrary::Load(layout_.library(), &error);
    if (library_ == nullptr) throw std::runtime_error("cannot load the library: " + error);
  }
  ~OwnLibrary() {
    api().SetOstrelLogCallback(nullptr, nullptr, 0);
    api().UninitOstrel();
  }
  const Exports& api() const { return library_->api(); }
  const fs::path& folder() const { return folder_; }
  // A function of the bundle's libavutil as this copy loaded it.
  template <typename Function>
  Function Avutil(const char* name) const {
    return reinterpret_cast<Function>(LoadedLibrarySymbol(folder_ / CodecFileNamed("avutil"), name));
  }
  // InitOstrel, then FFmpeg's av_log as this copy loaded it; null, with a
  // failure recorded, when either step fails.
  AvLog InitAndAvLog() const {
    if (api().InitOstrel() != 1) {
      ADD_FAILURE() << "InitOstrel did not return 1";
      return nullptr;
    }
    const auto av_log = Avutil<AvLog>("av_log");
    if (av_log == nullptr) ADD_FAILURE() << "the bundle's libavutil has no av_log";
    return av_log;
  }

 private:
  CodecLayout layout_;
  fs::path folder_;
  std::unique_ptr<LoadedLibrary> library_;
};

int RunVideo(const Exports& api, OstrelContext* context, int width, int height, const char* description) {
  Picture picture = PatternPicture(width > 0 ? width : 2, height > 0 ? height : 2);
  VideoFrameInfo frame = picture.info();
  frame.width = width;
  frame.height = height;
  return api.ProcessVideo(context, &frame, description);
}

int RunAudio(const Exports& api, OstrelContext* context, AudioBlockInfo block, int rate, int tempo,
             const char* chain) {
  std::vector<std::int32_t> samples(std::size_t(1024) * 8, 0);
  block.data = samples.data();
  return api.ProcessAudio(context, &block, rate, tempo, chain);
}

std::string Repeated(const std::string& item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i > 0 ? "," : "") + item;
  return text;
}

// One reason per row: what the call is, and a part of the one line it must
// give. Each call is made three times with the same parameters: the reason
// arrives once.
struct ReasonCase {
  const char* label;
  bool video;
  int width, height;       // video
  AudioBlockInfo block;    // audio, data filled in
  int rate, tempo;         // audio
  std::string text;        // description or chain
  std::string expected;
};

// By label: gtest would print the rows' bytes, padding included.
void PrintTo(const ReasonCase& row, std::ostream* out) { *out << row.label; }

const AudioBlockInfo kStereo16{2, 16, 0, 1024, nullptr};

ReasonCase Audio(const char* label, std::string chain, std::string expected, AudioBlockInfo block = kStereo16,
                 int rate = 44100, int tempo = 100) {
  return {label, false, 0, 0, block, rate, tempo, std::move(chain), std::move(expected)};
}
ReasonCase Video(const char* label, std::string description, std::string expected, int width = 64,
                 int height = 36) {
  return {label, true, width, height, {}, 0, 0, std::move(description), std::move(expected)};
}

class Reasons : public ::testing::TestWithParam<ReasonCase> {
 protected:
  static void SetUpTestSuite() {
    library_ = new OwnLibrary;
    ASSERT_EQ(library_->api().InitOstrel(), 1);
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  static OwnLibrary* library_;
};
OwnLibrary* Reasons::library_ = nullptr;

TEST_P(Reasons, ArriveOnceAsOneLineAtWarningLevel) {
  const ReasonCase& row = GetParam();
  const Exports& api = library_->api();
  LogRecord record;
  api.SetOstrelLogCallback(LogRecord::Take, &record, kWarning);
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  for (int call = 0; call < 3; ++call) {
    if (row.video) {
      EXPECT_EQ(RunVideo(api, context, row.width, row.height, row.text.c_str()), 0) << "call " << call;
    } else {
      RunAudio(api, context, row.block, row.rate, row.tempo, row.text.c_str());
    }
  }
  api.DestroyOstrelContext(context);
  api.SetOstrelLogCallback(nullptr, nullptr, 0);
  EXPECT_EQ(record.Count(row.expected), 1) << record.Dump();
  for (const Line& line : record.lines()) {
    EXPECT_LE(line.level, kWarning) << line.text;
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
    if (line.text.find(row.expected) != std::string::npos) {
      EXPECT_EQ(line.level, kWarning);
      EXPECT_EQ(line.text.rfind("ostrel: ", 0), 0u) << line.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Log, Reasons,
    ::testing::Values(
        Audio("ChainUnknownFilter", "volume=0.5,nosuchfilter=1",
              "audio chain item \"nosuchfilter=1\" skipped: unknown filter"),
        Audio("ChainBareName", "volume=0.5,dynaudnorm", "audio chain item \"dynaudnorm\" skipped: no '='"),
        Audio("ChainEmptyOptions", "aformat=,volume=0.5", "audio chain item \"aformat=\" skipped: empty options"),
        Audio("ChainEmptyName", "=3,volume=0.5", "audio chain item \"=3\" skipped: empty filter name"),
        Audio("ChainRefusedOptions", "volume=bogus", "audio chain item \"volume=bogus\" skipped: options refused"),
        Audio("ChainPastItemLimit", Repeated("volume=1", 32) + ",treble=g=1",
              "audio chain item \"treble=g=1\" skipped: past the limit of 32 filters"),
        Audio("ChainRateOutOfRange", "asetrate=r=1", "refused: a chain item sets a rate outside 24..768000 Hz"),
        Audio("ChainListedRateOutOfRange", "aformat=r=8000|1510000000",
              "refused: a chain item lists a rate outside 24..768000 Hz"),
        Audio("TempoAtempoRefuses", "", "audio graph \"\" at 44100 Hz, 2 channels, tempo 0.40 refused: ",
              kStereo16, 44100, 40),
        Audio("BlockDepth", "", "ProcessAudio refused a block of 1024 samples, 2 channels, 24 bits at 44100 Hz: "
                                "depth not 16 or 32 bits", {2, 24, 0, 1024, nullptr}),
        Audio("BlockRate", "", "ProcessAudio refused a block of 1024 samples, 2 channels, 16 bits at 100 Hz: "
                               "rate outside 120..768000 Hz", kStereo16, 100),
        Audio("BlockChannels", "", "audio graph \"\" at 44100 Hz, 0 channels, tempo 1.00 refused: ",
              {0, 16, 0, 1024, nullptr}),
        Video("DescriptionDoesNotParse", "nosuchfilter", "video graph \"nosuchfilter\" at 64x36 refused: "),
        Video("DescriptionBadOption", "hflip=bogus=1", "video graph \"hflip=bogus=1\" at 64x36 refused: "),
        Video("GraphTooManyFilters", Repeated("null", 257),
              "refused: more than 256 filters, or v360 tables past the memory budget"),
        Video("GraphPastTheBudget", Repeated("hflip", 100),
              "at 3840x2160 refused: a picture beyond 16384x16384 pixels, or pictures and tables past the memory "
              "budget", 3840, 2160),
        Video("V360TablesPastTheBudget", "v360=e:flat:w=16384:h=16384",
              "refused: more than 256 filters, or v360 tables past the memory budget", 64, 64),
        Video("FrameOddSize", "hflip", "ProcessVideo refused a 63x36 frame: size not even", 63, 36)),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.label); });

// FFmpeg says why a description does not parse only in its own log: the
// reason quotes it.
TEST(LogCallback, ParseRefusalQuotesFfmpegsMessage) {
  OwnLibrary library;
  ASSERT_EQ(library.api().InitOstrel(), 1);
  if (!AvfilterLogsThroughItsOwnAvutil(library.folder())) GTEST_SKIP() << kSharedAvutil;
  LogRecord record;
  library.api().SetOstrelLogCallback(LogRecord::Take, &record, kWarning);
  OstrelContext* context = library.api().CreateOstrelContext();
  EXPECT_EQ(RunVideo(library.api(), context, 64, 36, "nosuchfilter"), 0);
  library.api().DestroyOstrelContext(context);
  EXPECT_EQ(record.Count("No such filter: 'nosuchfilter'"), 2) << record.Dump();  // FFmpeg's line and the reason
  EXPECT_EQ(record.Count("ostrel: video graph \"nosuchfilter\" at 64x36 refused: Invalid argument (FFmpeg: "), 1)
      << record.Dump();
}

// Each row sets max_level; the bundle's libavutil is given a message at each
// of FFmpeg's levels, and a description that does not parse gives a reason.
class FfmpegLevels : public ::testing::TestWithParam<int> {};

TEST_P(FfmpegLevels, ArriveUpToMaxLevel) {
  const int max_level = GetParam();
  OwnLibrary library;
  const auto av_log = library.InitAndAvLog();
  ASSERT_NE(av_log, nullptr);
  LogRecord record;
  library.api().SetOstrelLogCallback(LogRecord::Take, &record, max_level);
  constexpr int kLevels[] = {8, kError, kWarning, kInfo, kVerbose, kDebug, 56};
  for (int level : kLevels) av_log(nullptr, level, "a message at level %d\n", level);
  OstrelContext* context = library.api().CreateOstrelContext();
  EXPECT_EQ(RunVideo(library.api(), context, 64, 36, "nosuchfilter"), 0);
  library.api().DestroyOstrelContext(context);
  library.api().SetOstrelLogCallback(nullptr, nullptr, 0);

  for (int level : kLevels) {
    const std::string text = "a message at level " + std::to_string(level);
    EXPECT_EQ(record.Count(text), level <= max_level ? 1 : 0) << text << "\n" << record.Dump();
  }
  for (const Line& line : record.lines()) EXPECT_LE(line.level, max_level) << line.text;
  EXPECT_EQ(record.Count("ostrel: video graph \"nosuchfilter\""), max_level >= kWarning ? 1 : 0) << record.Dump();
}

INSTANTIATE_TEST_SUITE_P(Log, FfmpegLevels, ::testing::Values(8, kError, kWarning, kInfo, kDebug),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "MaxLevel" + std::to_string(info.param);
                         });

// FFmpeg finishes a line over several messages; the callback gets it whole.
TEST(LogCallback, PartialFfmpegLinesArriveJoined) {
  OwnLibrary library;
  const auto av_log = library.InitAndAvLog();
  ASSERT_NE(av_log, nullptr);
  LogRecord record;
  library.api().SetOstrelLogCallback(LogRecord::Take, &record, kInfo);
  av_log(nullptr, kWarning, "first part, ");
  av_log(nullptr, kWarning, "second part %d\n", 2);
  av_log(nullptr, kWarning, "one line\nand the start of another ");
  av_log(nullptr, kWarning, "ended\n");
  av_log(nullptr, kWarning, "a progress line\r");
  av_log(nullptr, kDebug, "above the level\n");
  library.api().SetOstrelLogCallback(nullptr, nullptr, 0);
  const std::vector<Line> lines = record.lines();
  ASSERT_EQ(lines.size(), 4u) << record.Dump();
  EXPECT_EQ(lines[0].text, "first part, second part 2");
  EXPECT_EQ(lines[1].text, "one line");
  EXPECT_EQ(lines[2].text, "and the start of another ended");
  EXPECT_EQ(lines[3].text, "a progress line");
  for (const Line& line : lines) EXPECT_EQ(line.level, kWarning);
}

TEST(LogCallback, NothingArrivesOnceCleared) {
  OwnLibrary library;
  const auto av_log = library.InitAndAvLog();
  ASSERT_NE(av_log, nullptr);
  LogRecord record;
  library.api().SetOstrelLogCallback(LogRecord::Take, &record, kDebug);
  av_log(nullptr, kError, "before the clear\n");
  av_log(nullptr, kError, "a line left open ");
  library.api().SetOstrelLogCallback(nullptr, nullptr, kDebug);
  ASSERT_EQ(record.Count("before the clear"), 1) << record.Dump();
  record.clear();
  // FFmpeg's messages, the rest of the open line, and the library's reasons.
  // (Above FFmpeg's default level, so that its logger prints nothing.)
  av_log(nullptr, kVerbose, "after the clear\n");
  OstrelContext* context = library.api().CreateOstrelContext();
  EXPECT_EQ(RunVideo(library.api(), context, 64, 36, "nosuchfilter"), 0);
  EXPECT_EQ(RunVideo(library.api(), context, 63, 36, "hflip"), 0);
  RunAudio(library.api(), context, kStereo16, 44100, 100, "nosuchfilter=1");
  // A new callback does not get the line the old one left open either.
  LogRecord next;
  library.api().SetOstrelLogCallback(LogRecord::Take, &next, kDebug);
  av_log(nullptr, kError, "for the next\n");
  library.api().SetOstrelLogCallback(nullptr, nullptr, 0);
  library.api().DestroyOstrelContext(context);
  EXPECT_EQ(record.lines().size(), 0u) << record.Dump();
  ASSERT_EQ(next.lines().size(), 1u) << next.Dump();
  EXPECT_EQ(next.lines()[0].text, "for the next");
}

// Without a callback the library leaves the bundle's logger alone: a logger a
// test puts there itself keeps getting FFmpeg's messages, and no reason
// appears among them.
LogRecord* spied = nullptr;
void SpyOnFfmpeg(void*, int level, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  LogRecord::Take(spied, level, text);
}

TEST(LogCallback, WithoutOneTheBundlesLoggerIsLeftAlone) {
  OwnLibrary library;
  ASSERT_EQ(library.api().InitOstrel(), 1);
  if (!AvfilterLogsThroughItsOwnAvutil(library.folder())) GTEST_SKIP() << kSharedAvutil;
  const auto set_callback = library.Avutil<AvLogSetCallback>("av_log_set_callback");
  const auto default_callback = library.Avutil<AvLogCallback>("av_log_default_callback");
  ASSERT_NE(set_callback, nullptr);
  LogRecord record;
  spied = &record;
  set_callback(SpyOnFfmpeg);
  OstrelContext* context = library.api().CreateOstrelContext();
  EXPECT_EQ(RunVideo(library.api(), context, 64, 36, "nosuchfilter"), 0);
  EXPECT_EQ(RunVideo(library.api(), context, 63, 36, "hflip"), 0);
  RunAudio(library.api(), context, kStereo16, 44100, 100, "nosuchfilter=1");
  library.api().DestroyOstrelContext(context);
  set_callback(default_callback);
  spied = nullptr;
  EXPECT_EQ(record.Count("No such filter: 'nosuchfilter'"), 1) << record.Dump();
  EXPECT_EQ(record.Count("ostrel:"), 0) << record.Dump();
}

// Set before InitOstrel: the load's failures arrive, and a load that works
// is connected to the callback.
struct InitCase {
  const char* label;
  const char* folder;       // lostrel-N made, or null for none
  const char* left_out;     // a codec library the folder lacks, or null
  std::vector<std::string> expected;
};

void PrintTo(const InitCase& row, std::ostream* out) { *out << row.label; }

class InitReasons : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitReasons, ArriveFromACallbackSetBeforeInit) {
  const InitCase& row = GetParam();
  CodecLayout layout;
  fs::path folder;
  if (row.folder != nullptr) {
    std::set<std::string> left_out;
    if (row.left_out != nullptr) left_out.insert(CodecFileNamed(row.left_out));
    folder = layout.AddCodecFolder(row.folder, left_out);
  }
  std::string error;
  auto library = LoadedLibrary::Load(layout.library(), &error);
  ASSERT_NE(library, nullptr) << error;
  const Exports& api = library->api();
  LogRecord record;
  api.SetOstrelLogCallback(LogRecord::Take, &record, kWarning);
  const bool works = row.expected.empty();
  EXPECT_EQ(api.InitOstrel(), works ? 1 : 0);
  if (works) {
    OstrelContext* context = api.CreateOstrelContext();
    EXPECT_EQ(RunVideo(api, context, 64, 36, "nosuchfilter"), 0);
    api.DestroyOstrelContext(context);
    EXPECT_EQ(record.Count("ostrel: video graph \"nosuchfilter\" at 64x36 refused: "), 1) << record.Dump();
    // FFmpeg's own line, and the reason quoting it, once the load is connected.
    const int expected = AvfilterLogsThroughItsOwnAvutil(folder) ? 2 : 0;
    EXPECT_EQ(record.Count("No such filter: 'nosuchfilter'"), expected) << record.Dump();
    EXPECT_EQ(record.Count("InitOstrel"), 0) << record.Dump();
  } else {
    ASSERT_EQ(record.lines().size(), 1u) << record.Dump();
    EXPECT_EQ(record.lines()[0].level, kWarning);
    for (const std::string& part : row.expected) {
      EXPECT_NE(record.lines()[0].text.find(part), std::string::npos) << part << "\n" << record.Dump();
    }
  }
  api.SetOstrelLogCallback(nullptr, nullptr, 0);
  api.UninitOstrel();
}

const std::string kLayoutFolder = "ostrel-test-";

INSTANTIATE_TEST_SUITE_P(
    Log, InitReasons,
    ::testing::Values(
        InitCase{"NoFolder", nullptr, nullptr,
                 {"ostrel: InitOstrel failed: no folder lostrel-2..lostrel-20 in ", kLayoutFolder}},
        InitCase{"OnlyAFolderOfAnotherName", "lostrel-21", nullptr,
                 {"ostrel: InitOstrel failed: no folder lostrel-2..lostrel-20 in "}},
        InitCase{"FolderWithoutAvcodec", "lostrel-4", "avcodec",
                 {"ostrel: InitOstrel failed: cannot load ", "lostrel-4", "; nor "}},
        InitCase{"FolderWithoutAvutil", "lostrel-4", "avutil",
                 {"ostrel: InitOstrel failed: cannot load ", "lostrel-4", "; nor "}},
        InitCase{"CompleteFolder", "lostrel-4", nullptr, {}}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.label); });

// A callback may clear itself (or set another) from inside: nothing waits
// for itself.
void OSTREL_CALL ClearFromInside(void* opaque, int, const char*);
struct Inside {
  PFN_SetOstrelLogCallback set = nullptr;
  int calls = 0;
};
void OSTREL_CALL ClearFromInside(void* opaque, int, const char*) {
  auto* inside = static_cast<Inside*>(opaque);
  ++inside->calls;
  inside->set(nullptr, nullptr, 0);
}

TEST(LogCallback, MayClearItselfFromInside) {
  OwnLibrary library;
  ASSERT_EQ(library.api().InitOstrel(), 1);
  Inside inside{library.api().SetOstrelLogCallback};
  library.api().SetOstrelLogCallback(ClearFromInside, &inside, kWarning);
  OstrelContext* context = library.api().CreateOstrelContext();
  EXPECT_EQ(RunVideo(library.api(), context, 64, 36, "nosuchfilter"), 0);
  EXPECT_EQ(RunVideo(library.api(), context, 64, 36, "nosuchfilter,hflip"), 0);
  library.api().DestroyOstrelContext(context);
  EXPECT_EQ(inside.calls, 1);
}

// One thread changes the callback while others log through FFmpeg and the
// library's reasons. Each callback's opaque says which record it belongs to
// and whether SetOstrelLogCallback has already returned from replacing it: a
// message with another record's opaque, or one after that return, is a fault.
struct Generation {
  int id = 0;
  std::atomic<bool> replaced{false};
  std::atomic<int> messages{0};
};
std::atomic<int> late_messages{0};
std::atomic<int> mixed_messages{0};

template <int kId>
void OSTREL_CALL CountFor(void* opaque, int, const char*) {
  auto* generation = static_cast<Generation*>(opaque);
  if (generation->id % 2 != kId) mixed_messages.fetch_add(1);
  if (generation->replaced.load()) late_messages.fetch_add(1);
  generation->messages.fetch_add(1);
}

TEST(LogCallback, ChangesRacingWithMessagesStayConsistent) {
  OwnLibrary library;
  const Exports& api = library.api();
  const auto av_log = library.InitAndAvLog();
  ASSERT_NE(av_log, nullptr);
  constexpr int kGenerations = 600;
  std::vector<Generation> generations(kGenerations);
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 2; ++t) {
    loggers.emplace_back([&, t] {
      OstrelContext* context = api.CreateOstrelContext();
      started.fetch_add(1);
      for (int i = 0; !done.load(); ++i) {
        // Above FFmpeg's default level: printed by nothing while no callback is set.
        av_log(nullptr, kVerbose, "thread %d message %d\n", t, i);
        // A refused build every call: the description changes each time.
        if (i % 8 == 0) RunVideo(api, context, 16, 16, i % 16 == 0 ? "nosuchfilter" : "nosuchfilter,null");
      }
      api.DestroyOstrelContext(context);
    });
  }
  late_messages = 0;
  mixed_messages = 0;
  while (started.load() < 2) std::this_thread::yield();
  int delivered = 0;
  for (int g = 0; g < kGenerations; ++g) {
    Generation& generation = generations[g];
    generation.id = g;
    if (g % 3 == 2) {
      api.SetOstrelLogCallback(nullptr, nullptr, 0);
    } else {
      api.SetOstrelLogCallback(g % 2 == 0 ? CountFor<0> : CountFor<1>, &generation, kDebug);
    }
    if (g > 0) generations[g - 1].replaced = true;
    // Let the loggers reach the new callback now and then, so that changes
    // meet deliveries under way.
    for (int round = 0; round < 200 && g % 3 != 2 && generation.messages.load() == 0; ++round) {
      std::this_thread::yield();
    }
  }
  api.SetOstrelLogCallback(nullptr, nullptr, 0);
  generations[kGenerations - 1].replaced = true;
  done = true;
  for (std::thread& thread : loggers) thread.join();
  for (const Generation& generation : generations) delivered += generation.messages.load();
  EXPECT_EQ(mixed_messages.load(), 0);
  EXPECT_EQ(late_messages.load(), 0);
  EXPECT_GT(delivered, 0);
}

}  // namespace
}  // namespace ostrel_test
