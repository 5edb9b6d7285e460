#include "win32_timing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace census {
namespace {

using Clock = std::chrono::steady_clock;

// A Windows process that says nothing for this long after its start is
// taken for one that cannot start.
constexpr double kStartLimitSeconds = 60;

// The drive letter a Wine prefix gives the Linux root.
std::string WinePath(const fs::path& file) {
  std::string path = "Z:" + fs::absolute(file).string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

struct Batch {
  fs::path cases_file;
  fs::path log_file;            // the Windows process's stderr
  std::vector<std::size_t> of;  // the plan's index of each of the batch's lines
};

class Worker {
 public:
  Worker(const Win32TimingOptions& options, const Batch& batch, Win32TimingRun* run, std::mutex* lock)
      : options_(options), batch_(batch), run_(run), lock_(lock) {}

  void Run() {
    std::size_t from = 0;
    while (from < batch_.of.size()) {
      const std::size_t next = RunProcess(from);
      if (next == kGiveUp) return;
      from = next;
    }
  }

 private:
  static constexpr std::size_t kGiveUp = static_cast<std::size_t>(-1);

  Win32Timing& Of(std::size_t line) { return run_->timings[batch_.of[line]]; }

  void FailFrom(std::size_t from, const std::string& why) {
    for (std::size_t line = from; line < batch_.of.size(); ++line) Of(line).failure = why;
  }

  // One Windows process over the batch from line `from`; returns the line the
  // next process starts at, or kGiveUp.
  std::size_t RunProcess(std::size_t from) {
    int out[2];
    // Close-on-exec: a process another worker starts meanwhile must not keep
    // this pipe open, or a death here would read as a hang.
    if (pipe2(out, O_CLOEXEC) != 0) {
      FailFrom(from, std::string("pipe: ") + std::strerror(errno));
      return kGiveUp;
    }
    std::vector<std::string> arguments = options_.launcher;
    for (const std::string& a : {options_.program.string(), std::string("--library"), WinePath(options_.library),
                                 std::string("--cases"), WinePath(batch_.cases_file), std::string("--from"),
                                 std::to_string(from), std::string("--budget"),
                                 std::to_string(options_.budget_seconds)}) {
      arguments.push_back(a);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      dup2(out[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      // FFmpeg's messages go to stderr; Wine writes to /dev/null 20 times
      // slower than to a file (bbox: 0.84 ms a call against 0.04), which
      // would time Wine, not the filter. The Linux runs write to a pipe.
      const int log = open(batch_.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log >= 0 ? log : null, STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      FailFrom(from, std::string("fork: ") + std::strerror(errno));
      return kGiveUp;
    }
    setpgid(pid, pid);
    {
      std::lock_guard<std::mutex> hold(*lock_);
      ++run_->processes;
    }

    const Clock::time_point started = Clock::now();
    Clock::time_point case_started = started;
    bool ready = false, ended = false, timed_out = false;
    long current = -1;  // the batch line under way
    std::string pending, error;
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      const int polled = poll(&p, 1, 250);
      if (polled > 0) {
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, newline);
          pending.erase(0, newline + 1);
          Read(line, &ready, &ended, &current, &case_started, &error);
        }
      }
      const bool late = current >= 0 ? Since(case_started) > options_.time_limit_seconds
                                      : !ready && Since(started) > kStartLimitSeconds;
      if (late) {
        timed_out = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        break;
      }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    if (ended) return batch_.of.size();
    if (!ready) {
      FailFrom(from, "the Windows program did not start (" +
                         (error.empty() ? timed_out ? "no answer" : Describe(status) : error) + ")");
      return kGiveUp;
    }
    if (current < 0) {
      // Between cases: the next process goes on after the last one reported.
      std::size_t done = from;
      while (done < batch_.of.size() && (Of(done).measured || !Of(done).failure.empty())) ++done;
      if (done == from) {
        FailFrom(from, "the Windows program " + Describe(status));
        return kGiveUp;
      }
      return done;
    }
    Of(static_cast<std::size_t>(current)).failure =
        timed_out ? "time-out (killed after " + std::to_string(static_cast<int>(options_.time_limit_seconds)) + " s)"
                  : "died (" + Describe(status) + ")";
    return static_cast<std::size_t>(current) + 1;
  }

  void Read(const std::string& line, bool* ready, bool* ended, long* current, Clock::time_point* case_started,
            std::string* error) {
    long index = 0;
    double cpu_us = 0;
    int measured = 0;
    char stopped[16] = "";
    if (line.rfind("ready ", 0) == 0) {
      *ready = true;
      std::lock_guard<std::mutex> hold(*lock_);
      run_->clock = line.substr(6);
    } else if (line.rfind("error ", 0) == 0) {
      *error = line.substr(6);
    } else if (std::sscanf(line.c_str(), "begin %ld", &index) == 1) {
      *current = index;
      *case_started = Clock::now();
    } else if (std::sscanf(line.c_str(), "case %ld cpu_us=%lf measured=%d stopped=%15s", &index, &cpu_us,
                           &measured, stopped) == 4 &&
               index >= 0 && static_cast<std::size_t>(index) < batch_.of.size()) {
      Win32Timing& t = Of(static_cast<std::size_t>(index));
      t.measured = measured > 0;
      t.cpu_us = cpu_us;
      t.calls = measured;
      t.over_budget = std::strcmp(stopped, "none") != 0;
      t.from_warmup = std::strcmp(stopped, "warmup") == 0;
      if (!t.measured) t.failure = "no call measured";
      *current = -1;
    } else if (line == "end") {
      *ended = true;
    }
  }

  const Win32TimingOptions& options_;
  const Batch& batch_;
  Win32TimingRun* run_;
  std::mutex* lock_;
};

}  // namespace

Win32TimingRun TimeOnWin32(const Win32TimingOptions& options, const std::vector<Win32TimingCase>& cases) {
  const Clock::time_point start = Clock::now();
  Win32TimingRun run;
  run.timings.resize(cases.size());
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(options.jobs), cases.size()));

  char folder_template[] = "/tmp/ostrel-census-win32-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) {
    for (Win32Timing& t : run.timings) t.failure = "no temporary folder";
    return run;
  }
  const fs::path folder = folder_template;
  // Every worker-th case to each worker, so that the slow cases of a filter
  // family spread over the processes.
  std::vector<Batch> batches(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    batches[w].cases_file = folder / ("cases-" + std::to_string(w) + ".txt");
    batches[w].log_file = folder / ("stderr-" + std::to_string(w) + ".txt");
    std::ofstream file(batches[w].cases_file, std::ios::binary);
    for (std::size_t i = w; i < cases.size(); i += workers) {
      const Win32TimingCase& c = cases[i];
      file << (c.path == Path::video ? "video" : "audio") << '\t' << c.warmup << '\t' << c.calls << '\t' << c.text << '\n';
      batches[w].of.push_back(i);
    }
  }
  std::mutex lock;
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] { Worker(options, batches[w], &run, &lock).Run(); });
  }
  for (std::thread& t : threads) t.join();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  run.wall_seconds = Since(start);
  return run;
}

}  // namespace census
