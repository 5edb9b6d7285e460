// What a player waits for once: InitOstrel in a fresh process, and a graph
// build on the first call of a new context (or after any change of format,
// tempo, chain or size), each next to the same done directly.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_contenders.h"
#include "contest.h"
#include "direct_audio.h"
#include "direct_video.h"
#include "host_library.h"

extern char** environ;

namespace ostrel_bench {
namespace {

// Runs ostrel_bench_probe once per unit and takes the time the probe itself
// measured, since the work happens in the child. The environment goes without
// loader settings, which a host would not have set for a plug-in.
class FreshProcess : public Contender {
 public:
  FreshProcess(const char* mode, std::string target) : mode_(mode), target_(std::move(target)) {}

  bool Run(int units) override { return Timed(units) >= 0; }

  double Timed(int units) override {
    double total = 0;
    for (int i = 0; i < units; ++i) {
      const double seconds = RunProbe();
      if (seconds < 0) return -1;
      total += seconds;
    }
    return total;
  }

 private:
  double RunProbe() const {
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) == 0 || std::strncmp(*entry, "LD_PRELOAD=", 11) == 0)
        continue;
      environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    std::string probe = OSTREL_BENCH_PROBE;
    std::string mode = mode_;
    std::string target = target_;
    std::vector<char*> arguments = {probe.data(), mode.data(), target.data(), nullptr};
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, probe.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    std::string output;
    char chunk[128];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(pipe_ends[0], chunk, sizeof chunk)) > 0)
      output.append(chunk, std::size_t(got));
    close(pipe_ends[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    long long nanoseconds = 0;
    if (std::sscanf(output.c_str(), "%lld", &nanoseconds) != 1) return -1;
    return nanoseconds * 1e-9;
  }

  const char* mode_;
  std::string target_;
};

// A new context's first block: the graph is built, then the block pushed.
class LibraryAudioFirstBlock : public Contender {
 public:
  LibraryAudioFirstBlock() : buffer_(Signal(SampleKind::flt).block_bytes()) {
    block_.channels = kChannels;
    block_.bits_per_sample = 32;
    block_.is_float = 1;
    block_.nb_samples = kBlockSamples;
    block_.data = buffer_.data();
  }
  bool Run(int units) override {
    const HostExports& api = Library();
    int failures = 0;
    for (int i = 0; i < units; ++i) {
      Signal(SampleKind::flt).CopyBlock(0, buffer_.data());
      HostContext context;
      failures += api.ProcessAudio(context.get(), &block_, kSampleRate, kTempoPercent, "") != 1;
    }
    return failures == 0;
  }

 private:
  std::vector<std::uint8_t> buffer_;
  AudioBlockInfo block_{};
};

class DirectAudioFirstBlock : public Contender {
 public:
  explicit DirectAudioFirstBlock(bool push) : push_(push), buffer_(Signal(SampleKind::flt).block_bytes()) {}
  bool Run(int units) override {
    int failures = 0;
    for (int i = 0; i < units; ++i) {
      Signal(SampleKind::flt).CopyBlock(0, buffer_.data());
      DirectAudioLoop loop(SampleKind::flt, kTempoPercent, "");
      failures += !loop.ok() || (push_ && loop.Process(buffer_.data(), kBlockSamples) < 0);
    }
    return failures == 0;
  }

 private:
  bool push_;
  std::vector<std::uint8_t> buffer_;
};

constexpr int kBuildWidth = 1920;
constexpr int kBuildHeight = 1080;
constexpr const char* kBuildDescription = "hflip";

class LibraryVideoFirstFrame : public Contender {
 public:
  LibraryVideoFirstFrame() : picture_(MakePicture(kBuildWidth, kBuildHeight)) {
    frame_.width = kBuildWidth;
    frame_.height = kBuildHeight;
    frame_.data = picture_.data();
  }
  bool Run(int units) override {
    const HostExports& api = Library();
    int failures = 0;
    for (int i = 0; i < units; ++i) {
      HostContext context;
      failures += api.ProcessVideo(context.get(), &frame_, kBuildDescription) != 1;
    }
    return failures == 0;
  }

 private:
  std::vector<std::uint8_t> picture_;
  VideoFrameInfo frame_{};
};

class DirectVideoFirstFrame : public Contender {
 public:
  explicit DirectVideoFirstFrame(bool push) : push_(push), picture_(MakePicture(kBuildWidth, kBuildHeight)) {}
  bool Run(int units) override {
    int failures = 0;
    for (int i = 0; i < units; ++i) {
      DirectVideoLoop loop(kBuildWidth, kBuildHeight, kBuildDescription);
      failures += !loop.ok() || (push_ && loop.Process(picture_.data()) != 1);
    }
    return failures == 0;
  }

 private:
  bool push_;
  std::vector<std::uint8_t> picture_;
};

}  // namespace

void RegisterStartupContests() {
  RegisterContest(
      {kStartupContest, 1, 1, [] {
         std::vector<Entrant> entrants;
         entrants.push_back({"library", std::make_unique<FreshProcess>("library", LayoutLibrary())});
         entrants.push_back({"direct", std::make_unique<FreshProcess>("direct", LayoutCodecFolder())});
         return entrants;
       }});
  RegisterContest(
      {kAudioBuildContest, 8, 2, [] {
         std::vector<Entrant> entrants;
         entrants.push_back({"library_first_block", std::make_unique<LibraryAudioFirstBlock>()});
         entrants.push_back({"direct_first_block", std::make_unique<DirectAudioFirstBlock>(true)});
         entrants.push_back({"direct_graph_only", std::make_unique<DirectAudioFirstBlock>(false)});
         return entrants;
       }});
  RegisterContest(
      {kVideoBuildContest, 2, 1, [] {
         std::vector<Entrant> entrants;
         entrants.push_back({"library_first_frame", std::make_unique<LibraryVideoFirstFrame>()});
         entrants.push_back({"direct_first_frame", std::make_unique<DirectVideoFirstFrame>(true)});
         entrants.push_back({"direct_graph_only", std::make_unique<DirectVideoFirstFrame>(false)});
         return entrants;
       }});
}

}  // namespace ostrel_bench
