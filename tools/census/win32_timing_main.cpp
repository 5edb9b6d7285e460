// ostrel_census_win32.exe: the census's cases through the 32-bit DLL, timed.
// The Linux census (win32_timing.cpp) runs it under Wine with a file of
// cases, one a line: PATH<TAB>WARMUP<TAB>CALLS<TAB>TEXT, PATH video or audio,
// the same cases, inputs and numbers of calls as its own runs. For each case
// from --from on, one context makes the warm-up calls and the measured ones,
// and the program prints
//   begin N
//   case N cpu_us=MICROSECONDS measured=CALLS stopped=none|budget|warmup
// where MICROSECONDS is the CPU time of one measured call, the calling
// thread's, the clock's own cost taken off. A case whose time budget runs
// out before its measured calls ("warmup") gives the warm-up calls' figure
// instead, the first call (the graph's build) left out. It starts with "ready CLOCK" and
// ends with "end"; a case that kills it leaves its "begin" line last.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/library.h"
#include "inputs.h"
#include "tests/support/wine_cpu_clock.h"

namespace {

using namespace census;

// The calling thread's CPU time: under Wine the Linux thread CPU clock,
// since Wine's GetThreadTimes advances in 10 ms steps.
bool UseLinuxClock() {
  static const bool usable = ostrel_wine::LinuxCpuClockUsable(ostrel_wine::kThreadCpuClock);
  return usable;
}

double ThreadCpuSeconds() {
  if (UseLinuxClock()) return ostrel_wine::LinuxCpuSeconds(ostrel_wine::kThreadCpuClock);
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return ostrel_wine::FileTimeSeconds(kernel, user);
}

double ClockCost() {
  static const double cost = MedianClockCost(ThreadCpuSeconds);
  return cost;
}

// With the coarse clock, calls go on past the planned ones until the
// measured calls have taken this much CPU time, so the ticks' step is a
// small part of it.
constexpr double kCoarseClockSeconds = 0.5;

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct TimingCase {
  Path path = Path::video;
  int warmup = 0, calls = 0;
  std::string text;
};

bool ReadCases(const char* file, std::vector<TimingCase>* cases) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TimingCase c;
    std::size_t at = 0;
    std::string fields[3];
    for (std::string& field : fields) {
      const std::size_t tab = line.find('\t', at);
      if (tab == std::string::npos) return false;
      field = line.substr(at, tab - at);
      at = tab + 1;
    }
    c.path = fields[0] == "audio" ? Path::audio : Path::video;
    c.warmup = std::atoi(fields[1].c_str());
    c.calls = std::atoi(fields[2].c_str());
    c.text = line.substr(at);
    cases->push_back(c);
  }
  return true;
}

struct Timing {
  double cpu_seconds = 0;
  int measured = 0;
  bool over_budget = false;
  double warmup_seconds = 0;  // calls 2 to the warm-up's end
  int warmup_calls = 0;
};

// `call(i)` makes the input of call i and returns the library's call,
// which `Run` times alone when the clock is fine enough.
template <typename Input, typename Process>
Timing Run(const TimingCase& c, double budget_seconds, Input input, Process process) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const bool fine = UseLinuxClock();
  Timing t;
  double loop_start = 0;
  for (int i = 1;; ++i) {
    const bool measured = i > c.warmup;
    if (measured && t.measured >= c.calls && (fine || t.cpu_seconds >= kCoarseClockSeconds)) break;
    if (i == c.warmup + 1) loop_start = ThreadCpuSeconds();
    input(i);
    if (fine) {
      const double before = ThreadCpuSeconds();
      process();
      const double taken = std::max(0.0, ThreadCpuSeconds() - before - ClockCost());
      if (measured) {
        t.cpu_seconds += taken;
      } else if (i > 1) {
        t.warmup_seconds += taken;
        ++t.warmup_calls;
      }
    } else {
      process();
    }
    if (measured) {
      ++t.measured;
      if (!fine) t.cpu_seconds = ThreadCpuSeconds() - loop_start;
    }
    if (std::chrono::duration<double>(Clock::now() - start).count() > budget_seconds) {
      t.over_budget = true;
      break;
    }
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  const char* library_file = nullptr;
  const char* cases_file = nullptr;
  std::size_t from = 0;
  double budget = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--library") == 0) library_file = argv[i + 1];
    else if (std::strcmp(argv[i], "--cases") == 0) cases_file = argv[i + 1];
    else if (std::strcmp(argv[i], "--from") == 0) from = std::size_t(std::atol(argv[i + 1]));
    else if (std::strcmp(argv[i], "--budget") == 0) budget = std::atof(argv[i + 1]);
  }
  std::vector<TimingCase> cases;
  if (library_file == nullptr || cases_file == nullptr || !ReadCases(cases_file, &cases)) {
    std::fputs("usage: ostrel_census_win32 --library DLL --cases FILE [--from N] [--budget SECONDS]\n", stderr);
    return 2;
  }
  std::string error;
  std::unique_ptr<ostrel_host::OstrelLibrary> library =
      ostrel_host::OstrelLibrary::Load(ostrel_host::fs::path(library_file), &error);
  if (library == nullptr) {
    Say("error " + error);
    return 2;
  }
  const ostrel_host::OstrelApi& api = library->api();
  if (api.InitOstrel() != 1) {
    Say("error InitOstrel returned 0");
    return 2;
  }
  ClockCost();
  Say(std::string("ready ") + (UseLinuxClock() ? "linux-thread-cpu" : "GetThreadTimes"));

  const auto pictures = MakePictures();
  std::vector<std::uint8_t> frame_data(kFrameBytes);
  std::vector<std::int16_t> samples(kBlockSamples * kChannels);
  for (std::size_t index = from; index < cases.size(); ++index) {
    const TimingCase& c = cases[index];
    Say("begin " + std::to_string(index));
    OstrelContext* context = api.CreateOstrelContext();
    if (context == nullptr) {
      Say("error CreateOstrelContext returned NULL");
      return 2;
    }
    Timing t;
    if (c.path == Path::video) {
      VideoFrameInfo frame{};
      frame.width = kWidth;
      frame.height = kHeight;
      frame.data = frame_data.data();
      t = Run(
          c, budget,
          [&](int i) {
            std::memcpy(frame_data.data(), pictures[std::size_t((i - 1) % kPictureCycle)].data(), kFrameBytes);
          },
          [&] { api.ProcessVideo(context, &frame, c.text.c_str()); });
    } else {
      AudioBlockInfo block{kChannels, 16, 0, kBlockSamples, samples.data()};
      t = Run(
          c, budget, [&](int i) { FillTone(samples.data(), std::int64_t{i - 1} * kBlockSamples); },
          [&] { api.ProcessAudio(context, &block, kSampleRate, 100, c.text.c_str()); });
    }
    api.DestroyOstrelContext(context);
    char line[160];
    if (t.measured == 0 && t.warmup_calls > 0) {
      std::snprintf(line, sizeof line, "case %zu cpu_us=%.3f measured=%d stopped=warmup", index,
                    t.warmup_seconds * 1e6 / t.warmup_calls, t.warmup_calls);
    } else {
      std::snprintf(line, sizeof line, "case %zu cpu_us=%.3f measured=%d stopped=%s", index,
                    t.measured > 0 ? t.cpu_seconds * 1e6 / t.measured : 0.0, t.measured,
                    t.over_budget ? "budget" : "none");
    }
    Say(line);
  }
  api.UninitOstrel();
  Say("end");
  return 0;
}
