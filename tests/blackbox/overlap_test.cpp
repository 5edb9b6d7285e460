// InitOstrel and UninitOstrel on one thread while another is inside
// ProcessAudio, ProcessVideo or a context's creation or destruction, as when
// one plugin of a player unloads the library while another still plays. Each
// case has its own copy of the library, so its own run-time to release and
// load again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pictures.h"
#include "test_support.h"
#include "tone_blocks.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ostrel_test {
namespace {

// Valgrind runs one thread at a time, so the calls meet far less often there,
// and each load costs it about ten seconds: two rounds show what it has to
// show (no invalid access, no lost byte, no race).
int Rounds() { return RunningUnderValgrind() ? 2 : 100; }

// What the other thread saw. Kept in atomics and checked on the test's own
// thread once it has stopped.
struct Tally {
  std::atomic<long> calls{0};
  std::atomic<long> processed{0};  // results of 1
  std::atomic<long> refused{0};    // results of 0
  std::atomic<long> other{0};      // any other result, or no context
  std::atomic<long> touched{0};    // a 0 that changed the host's buffer
  std::atomic<long> wrong{0};      // a 1 whose picture is not the mirror image

  void Count(int result, bool buffer_unchanged, bool buffer_as_asked) {
    if (result == 1) {
      ++processed;
      if (!buffer_as_asked) ++wrong;
    } else if (result == 0) {
      ++refused;
      if (!buffer_unchanged) ++touched;
    } else {
      ++other;
    }
  }
};

const Picture& Source() {
  static const Picture source = PatternPicture(64, 32);
  return source;
}

const Picture& SourceMirrored() {
  static const Picture mirrored = Mirrored(Source());
  return mirrored;
}

void MirrorOnce(const Exports& api, OstrelContext* context, Tally& tally) {
  Picture picture = Source();
  VideoFrameInfo frame = picture.info();
  const int result = api.ProcessVideo(context, &frame, "hflip");
  tally.Count(result, picture.bytes == Source().bytes, picture.bytes == SourceMirrored().bytes);
}

void PlayOneBlock(const Exports& api, OstrelContext* context, int index, Tally& tally) {
  std::vector<std::int16_t> samples = ToneBlock(index);
  AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
  const int result = api.ProcessAudio(context, &block, 44100, 150, "volume=0.5");
  tally.Count(result, samples == ToneBlock(index), true);
}

// Runs `count` blocks through a context with another chain than the other
// thread's, so that its graph is built anew, and returns what came back.
std::vector<std::int16_t> RunBlocks(const Exports& api, OstrelContext* context, int count) {
  std::vector<std::int16_t> all;
  for (int i = 0; i < count; ++i) {
    std::vector<std::int16_t> samples = ToneBlock(i);
    AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
    EXPECT_EQ(api.ProcessAudio(context, &block, 44100, 150, "volume=0.25"), 1) << i;
    all.insert(all.end(), samples.begin(), samples.end());
  }
  return all;
}

// The library's warnings and errors, the last few of them, so that a load that
// fails says why (which file, which function) in the failure's message.
class RecentWarnings {
 public:
  static void OSTREL_CALL Take(void* opaque, int, const char* message) {
    auto* self = static_cast<RecentWarnings*>(opaque);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(message);
    if (self->lines_.size() > 8) self->lines_.pop_front();
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += "\n  " + line;
    return text.empty() ? " (nothing logged)" : text;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

// What the other thread does over and over.
enum class Work {
  kAudio,        // blocks through one context
  kVideo,        // frames through one context
  kContextLife,  // create a context, mirror one frame, destroy it
};

struct WorkCase {
  const char* name;
  Work work;
};

// By name: gtest's default would print the padding bytes too.
void PrintTo(const WorkCase& work_case, std::ostream* out) { *out << work_case.name; }

class OverlapFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = layout_.LoadWithCodecFolder(&error);
    ASSERT_NE(library_, nullptr) << error;
    api().SetOstrelLogCallback(&RecentWarnings::Take, &warnings_, 24);
  }

  const Exports& api() const { return library_->api(); }

  // Starts the other thread on `work`, with `context` for the work that
  // keeps one.
  void Start(Work work, OstrelContext* context) {
    worker_ = std::thread([this, work, context] {
      const Exports& api = this->api();
      for (int index = 0; !stop_.load(); ++index) {
        if (work == Work::kAudio) {
          PlayOneBlock(api, context, index, tally_);
        } else if (work == Work::kVideo) {
          MirrorOnce(api, context, tally_);
        } else {
          OstrelContext* own = api.CreateOstrelContext();
          if (own == nullptr) {
            ++tally_.other;
          } else {
            MirrorOnce(api, own, tally_);
            api.DestroyOstrelContext(own);
          }
        }
        ++tally_.calls;
      }
    });
  }

  void Stop() {
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
  }

  void TearDown() override {
    Stop();
    if (library_ != nullptr) api().SetOstrelLogCallback(nullptr, nullptr, 0);
  }

  // Waits until the other thread has started a call since this one was
  // called and finished it, so that every change meets a thread at work.
  // False after a minute without one: the other thread is stuck.
  bool WaitForACall() {
    const long target = tally_.calls.load() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (tally_.calls.load() < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  CodecLayout layout_;
  std::unique_ptr<LoadedLibrary> library_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  Tally tally_;
  RecentWarnings warnings_;
};

class Overlap : public OverlapFixture, public ::testing::WithParamInterface<WorkCase> {};
using OverlappingChanges = OverlapFixture;

// Every UninitOstrel meets the other thread inside a call, and so does every
// InitOstrel that loads again. Calls return 0 or 1 as they always do, a 0
// leaves the buffer as it was, and after the last InitOstrel the context the
// other thread used processes as a fresh one does.
TEST_P(Overlap, UninitAndInitMeetCallsOnAnotherThread) {
  const Work work = GetParam().work;
  ASSERT_EQ(api().InitOstrel(), 1);
  OstrelContext* context = work == Work::kContextLife ? nullptr : api().CreateOstrelContext();
  ASSERT_TRUE(work == Work::kContextLife || context != nullptr);
  Start(work, context);
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(WaitForACall()) << "round " << round;
    api().UninitOstrel();
    ASSERT_TRUE(WaitForACall()) << "round " << round;
    ASSERT_EQ(api().InitOstrel(), 1) << "round " << round << ", the library said:" << warnings_.Text();
  }
  ASSERT_TRUE(WaitForACall());
  Stop();

  EXPECT_EQ(tally_.other.load(), 0);
  EXPECT_EQ(tally_.touched.load(), 0);
  EXPECT_EQ(tally_.wrong.load(), 0);
  // Calls between a release and the next load are refused; those after a
  // load go through.
  EXPECT_GE(tally_.refused.load(), rounds);
  EXPECT_GT(tally_.processed.load(), 0);

  if (work == Work::kAudio) {
    OstrelContext* fresh = api().CreateOstrelContext();
    EXPECT_EQ(RunBlocks(api(), context, 6), RunBlocks(api(), fresh, 6));
    api().DestroyOstrelContext(fresh);
  } else {
    OstrelContext* video = context != nullptr ? context : api().CreateOstrelContext();
    Tally after;
    MirrorOnce(api(), video, after);
    EXPECT_EQ(after.processed.load(), 1);
    EXPECT_EQ(after.wrong.load(), 0);
    if (video != context) api().DestroyOstrelContext(video);
  }
  api().DestroyOstrelContext(context);
  api().UninitOstrel();
}

INSTANTIATE_TEST_SUITE_P(OtherThread, Overlap,
                         ::testing::Values(WorkCase{"Audio", Work::kAudio},
                                           WorkCase{"Video", Work::kVideo},
                                           WorkCase{"ContextLife", Work::kContextLife}),
                         [](const ::testing::TestParamInfo<WorkCase>& info) {
                           return std::string(info.param.name);
                         });

// Two threads releasing and loading at once, while a third processes: the
// changes wait for each other, and the last InitOstrel leaves a run-time the
// context works with.
TEST_F(OverlappingChanges, InitAndUninitOnTwoThreadsAgainstEachOther) {
  ASSERT_EQ(api().InitOstrel(), 1);
  OstrelContext* context = api().CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  Start(Work::kVideo, context);
  const int rounds = Rounds();
  std::atomic<long> failed_loads{0};
  auto change = [&] {
    for (int round = 0; round < rounds; ++round) {
      api().UninitOstrel();
      // The other changer may release right after this load; only a load
      // that fails outright is wrong.
      if (api().InitOstrel() != 1) ++failed_loads;
    }
  };
  std::thread other_changer(change);
  change();
  other_changer.join();
  ASSERT_TRUE(WaitForACall());
  Stop();
  EXPECT_EQ(failed_loads.load(), 0) << "the library said:" << warnings_.Text();
  EXPECT_EQ(tally_.other.load(), 0);
  EXPECT_EQ(tally_.touched.load(), 0);
  EXPECT_EQ(tally_.wrong.load(), 0);

  ASSERT_EQ(api().InitOstrel(), 1);
  Tally after;
  MirrorOnce(api(), context, after);
  EXPECT_EQ(after.processed.load(), 1);
  EXPECT_EQ(after.wrong.load(), 0);
  api().DestroyOstrelContext(context);
  api().UninitOstrel();
}

#if defined(_WIN32)
// Windows ends every other thread, wherever it is, before it unloads the
// DLLs at exit. A plugin whose own unloading calls UninitOstrel then must
// not wait for a call those threads never finish. The case runs in a child
// process of this program: a thread processing frames without pause, and an
// exit that unloads a DLL (tests/support/exit_probe_win32.cpp) which calls
// UninitOstrel and then ends the process with a code of its own.
constexpr wchar_t kExitChildVariable[] = L"OSTREL_TEST_EXIT_CHILD";
constexpr UINT kExitWithoutProbe = 3;
constexpr DWORD kExitAfterUninit = 7;

fs::path ProgramFolder() {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  return fs::path(std::wstring(program, length)).parent_path();
}

TEST(OverlapAtExit, DISABLED_Child) {
  if (GetEnvironmentVariableW(kExitChildVariable, nullptr, 0) == 0) GTEST_SKIP();
  CodecLayout layout;
  std::string error;
  // Left loaded: the exit unloads it.
  LoadedLibrary* library = layout.LoadWithCodecFolder(&error).release();
  ASSERT_NE(library, nullptr) << error;
  const Exports& api = library->api();
  ASSERT_EQ(api.InitOstrel(), 1);
  OstrelContext* context = api.CreateOstrelContext();
  std::atomic<long> calls{0};
  std::thread([&api, context, &calls] {
    Picture picture = PatternPicture(1280, 720);
    for (;;) {
      VideoFrameInfo frame = picture.info();
      api.ProcessVideo(context, &frame, "hqdn3d,hqdn3d,hqdn3d");
      ++calls;
    }
  }).detach();
  HMODULE probe = LoadLibraryW((ProgramFolder() / "ostrel_exit_probe.dll").wstring().c_str());
  ASSERT_NE(probe, nullptr);
  using SetUninitAtExit = void (*)(PFN_UninitOstrel);
  auto set_uninit = reinterpret_cast<SetUninitAtExit>(
      reinterpret_cast<void*>(GetProcAddress(probe, "SetUninitAtExit")));
  ASSERT_NE(set_uninit, nullptr);
  while (calls.load() < 2) std::this_thread::yield();
  set_uninit(api.UninitOstrel);
  ExitProcess(kExitWithoutProbe);
}

TEST(OverlapAtExit, UninitFromUnloadingAtExitDoesNotWaitForStoppedThreads) {
  wchar_t program[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(program) +
                         L"\" --gtest_filter=OverlapAtExit.DISABLED_Child --gtest_also_run_disabled_tests";
  ASSERT_TRUE(SetEnvironmentVariableW(kExitChildVariable, L"1"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(kExitChildVariable, nullptr);
  ASSERT_TRUE(started);
  const DWORD waited = WaitForSingleObject(child.hProcess, 60 * 1000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "UninitOstrel waited for a thread the exit had stopped";
  EXPECT_EQ(code, kExitAfterUninit) << "the exit did not reach the probe";
}
#endif

}  // namespace
}  // namespace ostrel_test
