#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace census {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Enough for any case at 360p; a graph that keeps growing fails here instead
// of taking the machine's memory.
constexpr rlim_t kAddressSpaceLimit = rlim_t{4} << 30;
constexpr std::size_t kStderrTail = 4096;

struct Running {
  std::size_t job = 0;
  pid_t pid = -1;
  Clock::time_point start;
  bool killed = false;
  fs::path out_file, err_file, progress_file;
};

std::string ReadFile(const fs::path& file, std::size_t tail = 0) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  if (tail > 0) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(size > static_cast<std::streamoff>(tail) ? size - static_cast<std::streamoff>(tail) : 0);
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t Start(const ChildJob& job, const Running& files) {
  std::vector<std::string> arguments{"/proc/self/exe"};
  arguments.insert(arguments.end(), job.arguments.begin(), job.arguments.end());
  if (job.wants_progress) {
    arguments.push_back("--progress");
    arguments.push_back(files.progress_file.string());
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: its own output files, no core file, bounded memory.
  const int out = open(files.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(files.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0) _exit(126);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(out);
  close(err);
  const struct rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const struct rlimit memory{kAddressSpaceLimit, kAddressSpaceLimit};
  setrlimit(RLIMIT_AS, &memory);
  execv(argv[0], argv.data());
  _exit(127);
}

ChildOutcome Finish(const Running& running, int status) {
  ChildOutcome outcome;
  outcome.wall_seconds = std::chrono::duration<double>(Clock::now() - running.start).count();
  outcome.timed_out = running.killed;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.stdout_text = ReadFile(running.out_file);
  std::stringstream lines(outcome.stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) outcome.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  outcome.stderr_tail = ReadFile(running.err_file, kStderrTail);
  const std::string progress = ReadFile(running.progress_file);
  outcome.progress = progress.empty() ? 0 : std::atoi(progress.c_str());
  std::error_code ignored;
  fs::remove(running.out_file, ignored);
  fs::remove(running.err_file, ignored);
  fs::remove(running.progress_file, ignored);
  return outcome;
}

}  // namespace

std::string ChildOutcome::value(const std::string& key, const std::string& otherwise) const {
  const auto it = values.find(key);
  return it != values.end() ? it->second : otherwise;
}

long long ChildOutcome::number(const std::string& key, long long otherwise) const {
  const auto it = values.find(key);
  return it != values.end() ? std::atoll(it->second.c_str()) : otherwise;
}

double ChildOutcome::real(const std::string& key, double otherwise) const {
  const auto it = values.find(key);
  return it != values.end() ? std::atof(it->second.c_str()) : otherwise;
}

std::vector<ChildOutcome> RunChildren(const std::vector<ChildJob>& jobs, int parallel,
                                      const std::function<void(std::size_t, const ChildOutcome&)>& done) {
  std::vector<ChildOutcome> outcomes(jobs.size());
  char pattern[] = "/tmp/ostrel-census-XXXXXX";
  const char* made = mkdtemp(pattern);
  const fs::path scratch = made != nullptr ? fs::path(made) : fs::temp_directory_path();
  std::vector<Running> running;
  std::size_t next = 0;
  if (parallel < 1) parallel = 1;
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && static_cast<int>(running.size()) < parallel) {
      Running child;
      child.job = next;
      const std::string stem = std::to_string(next);
      child.out_file = scratch / (stem + ".out");
      child.err_file = scratch / (stem + ".err");
      child.progress_file = scratch / (stem + ".progress");
      child.start = Clock::now();
      child.pid = Start(jobs[next], child);
      if (child.pid < 0) {
        outcomes[next].exit_code = 126;
        outcomes[next].stderr_tail = std::string("fork: ") + std::strerror(errno);
        done(next, outcomes[next]);
      } else {
        running.push_back(child);
      }
      ++next;
    }
    bool reaped = false;
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      const pid_t result = waitpid(it->pid, &status, WNOHANG);
      if (result == it->pid) {
        outcomes[it->job] = Finish(*it, status);
        done(it->job, outcomes[it->job]);
        it = running.erase(it);
        reaped = true;
        continue;
      }
      const double age = std::chrono::duration<double>(Clock::now() - it->start).count();
      if (!it->killed && age > jobs[it->job].time_limit_seconds) {
        kill(it->pid, SIGKILL);
        it->killed = true;
      }
      ++it;
    }
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::error_code ignored;
  if (made != nullptr) fs::remove_all(scratch, ignored);
  return outcomes;
}

std::string DeathLine(const std::string& stderr_tail) {
  std::stringstream lines(stderr_tail);
  std::string line, last, assertion;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line.find("Assertion") != std::string::npos) assertion = line;
    last = line;
  }
  return !assertion.empty() ? assertion : last;
}

namespace {

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace

std::string Death(const ChildOutcome& o, double limit) {
  char text[96];
  if (o.timed_out) {
    std::snprintf(text, sizeof text, "time-out at call %d (killed after %.0f s)", o.progress, limit);
    return text;
  }
  if (o.signal != 0) {
    const std::string kind = o.signal == SIGABRT ? "abort" : "crash";
    return kind + " (" + SignalName(o.signal) + ") at call " + std::to_string(o.progress);
  }
  return {};
}

}  // namespace census
