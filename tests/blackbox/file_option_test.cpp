// Filter options that name a file (lut3d's file, curves' psfile, sendcmd's
// and asendcmd's filename, psnr's stats_file) open it only when it is a
// regular file: a FIFO or a device is refused at once, where it used to
// block the calling thread (a FIFO until its other end opened, /dev/zero or
// a pipe nobody writes to for ever). Every call runs under a watchdog, so a
// call that blocks fails its test instead of hanging the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pictures.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel_test {
namespace {

constexpr int kBlock = 1024;
constexpr int kRate = 44100;

// Far beyond what a refusal or a build takes, even under Wine or the
// sanitizers.
constexpr auto kWatchdog = std::chrono::seconds(60);

// Runs `call` on a thread of its own and waits for it at most kWatchdog;
// nothing when it did not return by then. Such a thread cannot be stopped:
// it is left behind with what it holds (the lambda owns its buffers, and
// its context is never freed).
std::optional<int> WithinWatchdog(std::function<int()> call) {
  struct State {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    int result = 0;
  };
  auto state = std::make_shared<State>();
  std::thread([state, call = std::move(call)] {
    const int result = call();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->result = result;
    state->done = true;
    state->done_changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->done_changed.wait_for(lock, kWatchdog, [&] { return state->done; })) return std::nullopt;
  return state->result;
}

// A path as one option value: escaped for the option parser (`\:` for a
// drive's colon, `\\` for a backslash).
std::string OptionValue(const std::string& path) {
  std::string value;
  for (char c : path) {
    if (c == '\\' || c == ':' || c == '\'' || c == '=') value += '\\';
    value += c;
  }
  return value;
}

// The same inside a graph description: quoted for the graph parser too.
std::string DescriptionValue(const std::string& path) { return "'" + OptionValue(path) + "'"; }

enum class Path { kVideo, kAudio };

struct FileOption {
  const char* label;
  Path path;
  const char* before;  // the text up to the path
  const char* after;   // and after it
};

void PrintTo(const FileOption& option, std::ostream* os) { *os << option.label; }

struct SpecialFile {
  const char* label;
  std::string path;
};

void PrintTo(const SpecialFile& file, std::ostream* os) { *os << file.label; }

// Files that are not regular files, made once for the whole program.
#ifdef _WIN32
const std::string& PipeName() {
  // With the extension lut3d wants before it reads.
  static const std::string name =
      "\\\\.\\pipe\\ostrel-file-option-" + std::to_string(GetCurrentProcessId()) + ".cube";
  return name;
}

// The pipe's server end stays open for the program's life, so a client may
// connect and would then wait on a read nobody answers.
const std::string& NamedPipe() {
  static const std::string path = [] {
    const HANDLE pipe = CreateNamedPipeA(PipeName().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    return pipe == INVALID_HANDLE_VALUE ? std::string() : PipeName();
  }();
  return path;
}

std::vector<SpecialFile> SpecialFiles() {
  return {SpecialFile{"NamedPipe", NamedPipe()}, SpecialFile{"NulDevice", "NUL"}, SpecialFile{"Console", "CON"}};
}
#else
// A path made once and removed when the program ends; empty if not made.
struct Made {
  std::string path;
  ~Made() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// Nobody ever opens its other end.
const std::string& Fifo() {
  static const Made fifo = [] {
    const fs::path file = TemporaryRoot() / ("ostrel-file-option-" + std::to_string(getpid()) + ".fifo");
    unlink(file.c_str());
    return Made{mkfifo(file.c_str(), 0600) == 0 ? file.string() : std::string()};
  }();
  return fifo.path;
}

// /dev/zero under a name with an extension, which lut3d wants before it
// reads: it read zeros for ever.
const std::string& DevZeroAsCube() {
  static const Made link = [] {
    const fs::path file = TemporaryRoot() / ("ostrel-file-option-" + std::to_string(getpid()) + "-zero.cube");
    unlink(file.c_str());
    return Made{symlink("/dev/zero", file.c_str()) == 0 ? file.string() : std::string()};
  }();
  return link.path;
}

std::vector<SpecialFile> SpecialFiles() {
  return {SpecialFile{"Fifo", Fifo()}, SpecialFile{"DevZero", "/dev/zero"},
          SpecialFile{"DevZeroAsCube", DevZeroAsCube()}};
}
#endif

class NonRegularFiles : public ::testing::TestWithParam<std::tuple<FileOption, SpecialFile>> {};

TEST_P(NonRegularFiles, AreRefusedAtOnceAndLeaveTheContextUsable) {
  const FileOption& option = std::get<0>(GetParam());
  const SpecialFile& file = std::get<1>(GetParam());
  ASSERT_FALSE(file.path.empty()) << "the special file could not be made";
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);

  std::optional<int> result;
  if (option.path == Path::kVideo) {
    const std::string description = option.before + DescriptionValue(file.path) + option.after;
    auto picture = std::make_shared<Picture>(PatternPicture(64, 32));
    const Picture before = *picture;
    result = WithinWatchdog([&api, context, picture, description] {
      VideoFrameInfo frame = picture->info();
      return api.ProcessVideo(context, &frame, description.c_str());
    });
    ASSERT_TRUE(result.has_value()) << description << ": still blocked after " << kWatchdog.count() << " s";
    EXPECT_EQ(*result, 0) << description;
    EXPECT_EQ(picture->bytes, before.bytes) << description;
  } else {
    // A chain item whose options fail is skipped: the blocks come back as
    // from atempo alone.
    const std::string chain = option.before + OptionValue(file.path) + option.after;
    OstrelContext* plain = api.CreateOstrelContext();
    ASSERT_NE(plain, nullptr);
    auto outputs = std::make_shared<std::vector<std::vector<std::int16_t>>>();
    result = WithinWatchdog([&api, context, plain, outputs, chain] {
      int ones = 0;
      for (int call = 0; call < 6; ++call) {
        std::vector<std::int16_t> block(kBlock * 2);
        for (std::size_t i = 0; i < block.size(); ++i) {
          block[i] = static_cast<std::int16_t>((i * 97 + call * 13) % 20000 - 10000);
        }
        std::vector<std::int16_t> expected = block;
        AudioBlockInfo info{2, 16, 0, kBlock, block.data()};
        ones += api.ProcessAudio(context, &info, kRate, 150, chain.c_str()) == 1;
        AudioBlockInfo reference{2, 16, 0, kBlock, expected.data()};
        api.ProcessAudio(plain, &reference, kRate, 150, "");
        outputs->push_back(block);
        outputs->push_back(expected);
      }
      return ones;
    });
    ASSERT_TRUE(result.has_value()) << chain << ": still blocked after " << kWatchdog.count() << " s";
    EXPECT_GT(*result, 0) << chain;
    for (std::size_t i = 0; i + 1 < outputs->size(); i += 2) {
      EXPECT_EQ((*outputs)[i], (*outputs)[i + 1]) << chain << ", block " << i / 2;
    }
    api.DestroyOstrelContext(plain);
  }

  // The refusal costs the context nothing.
  Picture picture = PatternPicture(64, 32);
  const Picture before = picture;
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
  EXPECT_NE(picture.bytes, before.bytes);
  api.DestroyOstrelContext(context);
}

INSTANTIATE_TEST_SUITE_P(
    Options, NonRegularFiles,
    ::testing::Combine(::testing::Values(FileOption{"Lut3dFile", Path::kVideo, "lut3d=file=", ""},
                                         FileOption{"CurvesPsfile", Path::kVideo, "curves=psfile=", ""},
                                         FileOption{"SendcmdFile", Path::kVideo, "sendcmd=f=", ",null"},
                                         // Written, not read: a FIFO blocked opening it until a reader came.
                                         FileOption{"PsnrStatsFile", Path::kVideo,
                                                    "split[a][b];[a][b]psnr=stats_file=", ""},
                                         FileOption{"AsendcmdFile", Path::kAudio, "asendcmd=f=", ""}),
                       ::testing::ValuesIn(SpecialFiles())),
    [](const ::testing::TestParamInfo<std::tuple<FileOption, SpecialFile>>& info) {
      return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

// Regular files, written by the tests, still work as before.
class RegularFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TemporaryRoot() / ("ostrel-file-option-" + std::string(::testing::UnitTest::GetInstance()
                                                                          ->current_test_info()
                                                                          ->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    context_ = api_.CreateOstrelContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    api_.DestroyOstrelContext(context_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path Write(const char* name, const std::string& text) {
    const fs::path file = folder_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  int Video(Picture& picture, const std::string& description) {
    auto shared = std::make_shared<Picture>(picture);
    const std::optional<int> result = WithinWatchdog([this, shared, description] {
      VideoFrameInfo frame = shared->info();
      return api_.ProcessVideo(context_, &frame, description.c_str());
    });
    if (!result) {
      ADD_FAILURE() << description << ": still blocked after " << kWatchdog.count() << " s";
      context_ = api_.CreateOstrelContext();  // the blocked call keeps the old one
      return -2;
    }
    picture = *shared;
    return *result;
  }

  const Exports& api_ = SharedRuntime();
  OstrelContext* context_ = nullptr;
  fs::path folder_;
};

TEST_F(RegularFiles, Lut3dReadsACubeFile) {
  // Every colour to its opposite.
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) {
    cube += std::to_string(1 - (i & 1)) + " " + std::to_string(1 - ((i >> 1) & 1)) + " " +
            std::to_string(1 - (i >> 2)) + "\n";
  }
  const fs::path file = Write("invert.cube", cube);
  Picture picture(64, 32);
  std::fill(picture.bytes.begin(), picture.bytes.begin() + 64 * 32, std::uint8_t{16});  // black
  std::fill(picture.bytes.begin() + 64 * 32, picture.bytes.end(), std::uint8_t{128});
  const std::string description = "lut3d=file=" + DescriptionValue(file.generic_string());
  ASSERT_EQ(Video(picture, description), 1) << description;
  for (int x = 0; x < 64; x += 9) EXPECT_GE(picture.at(0, x, 5), 230) << "x " << x << ": not white";
}

TEST_F(RegularFiles, SendcmdReadsACommandFile) {
  // From the first frame on, hue takes the saturation away.
  const fs::path file = Write("commands.txt", "0.0 hue s 0;\n");
  Picture picture = PatternPicture(64, 32);
  const std::string description = "sendcmd=f=" + DescriptionValue(file.generic_string()) + ",hue=s=1";
  ASSERT_EQ(Video(picture, description), 1) << description;
  for (int index = 1; index < 3; ++index) {
    for (int x = 0; x < 32; x += 5) {
      EXPECT_NEAR(picture.at(index, x, 3), 128, 1) << "plane " << index << ", x " << x;
    }
  }
}

TEST_F(RegularFiles, PsnrWritesItsStatsFile) {
  const fs::path file = folder_ / "psnr.log";
  Picture picture = PatternPicture(64, 32);
  const Picture before = picture;
  const std::string description = "split[a][b];[a][b]psnr=stats_file=" + DescriptionValue(file.generic_string());
  ASSERT_EQ(Video(picture, description), 1) << description;
  EXPECT_EQ(picture.bytes, before.bytes);  // psnr hands its main input on as it is
  // The file is written when the graph is freed, with the context.
  api_.DestroyOstrelContext(context_);
  context_ = api_.CreateOstrelContext();
  std::ifstream log(file);
  const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text.compare(0, 4, "n:1 "), 0) << text;
}

TEST_F(RegularFiles, AsendcmdReadsACommandFile) {
  // From the start, volume silences the stream.
  const fs::path file = Write("commands.txt", "0.0 volume volume 0;\n");
  const std::string chain = "asendcmd=f=" + OptionValue(file.generic_string()) + ",volume=volume=1";
  auto block = std::make_shared<std::vector<std::int16_t>>(kBlock * 2);
  const std::optional<int> result = WithinWatchdog([this, block, chain] {
    int silent = 0;
    for (int call = 0; call < 12; ++call) {
      for (std::size_t i = 0; i < block->size(); ++i) {
        (*block)[i] = static_cast<std::int16_t>((i * 97 + call) % 20000 - 10000);
      }
      const std::vector<std::int16_t> before = *block;
      AudioBlockInfo info{2, 16, 0, kBlock, block->data()};
      // A block atempo has no output for yet comes back as it went in.
      if (api_.ProcessAudio(context_, &info, kRate, 150, chain.c_str()) != 1 || *block == before) continue;
      bool zero = true;
      for (std::int16_t sample : *block) zero = zero && sample == 0;
      if (!zero) return -1;
      ++silent;
    }
    return silent;
  });
  ASSERT_TRUE(result.has_value()) << chain << ": still blocked";
  ASSERT_NE(*result, -1) << chain << ": a processed block was not silent";
  EXPECT_GT(*result, 0) << chain << ": no block processed";
}

}  // namespace
}  // namespace ostrel_test
