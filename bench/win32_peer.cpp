#include "win32_peer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace ostrel_bench {
namespace {

class Harness {
 public:
  explicit Harness(const std::string& program) {
    // A harness that dies must show as a failed row, not end the program.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return;
    if (pipe(from_child) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string wine = "wine";
    std::string file = program;
    std::vector<char*> arguments = {wine.data(), file.data(), nullptr};
    const int spawned = posix_spawnp(&child_, wine.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    to_ = fdopen(to_child[1], "w");
    from_ = fdopen(from_child[0], "r");
    if (spawned != 0) {
      child_ = 0;
      std::fprintf(stderr, "ostrel_bench: cannot start wine: %s\n", std::strerror(spawned));
      return;
    }
    const std::string ready = Receive();
    if (ready.rfind("ready ", 0) != 0) {
      std::fprintf(stderr, "ostrel_bench: %s under Wine did not start (said \"%s\")\n", program.c_str(),
                   ready.c_str());
      return;
    }
    clock_ = ready.substr(6);
    ok_ = true;
  }

  ~Harness() {
    if (to_ != nullptr) std::fclose(to_);  // end of input ends the harness
    if (from_ != nullptr) std::fclose(from_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }

  bool ok() const { return ok_; }
  const std::string& clock() const { return clock_; }

  // One request, one line of answer; "" when the harness is gone.
  std::string Ask(const std::string& request) {
    if (!ok_) return "";
    if (std::fputs((request + "\n").c_str(), to_) < 0 || std::fflush(to_) != 0) {
      ok_ = false;
      return "";
    }
    const std::string answer = Receive();
    if (answer.empty()) ok_ = false;
    return answer;
  }

 private:
  std::string Receive() {
    std::string line;
    char chunk[256];
    while (from_ != nullptr && std::fgets(chunk, sizeof chunk, from_) != nullptr) {
      line += chunk;
      if (!line.empty() && line.back() == '\n') break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

  pid_t child_ = 0;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  bool ok_ = false;
  std::string clock_;
};

std::string& HarnessProgram() {
  static std::string program;
  return program;
}

// Kept for the whole run; ended at exit.
std::unique_ptr<Harness>& Instance() {
  static std::unique_ptr<Harness> harness;
  return harness;
}

Harness* Started() {
  std::unique_ptr<Harness>& harness = Instance();
  if (harness == nullptr && !HarnessProgram().empty()) harness = std::make_unique<Harness>(HarnessProgram());
  return harness != nullptr && harness->ok() ? harness.get() : nullptr;
}

class Win32Contender : public Contender {
 public:
  Win32Contender(Harness& harness, long id) : harness_(harness), id_(id) {}
  ~Win32Contender() override { harness_.Ask("close " + std::to_string(id_)); }

  bool CountAllocations(int units, AllocationCounts* counts) {
    const std::string answer = harness_.Ask("count " + std::to_string(id_) + " " + std::to_string(units));
    if (std::sscanf(answer.c_str(), "ok %lld %lld %lld %lld", &counts->allocations, &counts->large,
                    &counts->bytes, &counts->frees) == 4) {
      return true;
    }
    std::fprintf(stderr, "ostrel_bench: win32 harness: %s\n", answer.empty() ? "gone" : answer.c_str());
    return false;
  }

  bool Run(int units) override { return Timed(units) >= 0; }

  double Timed(int units) override {
    const std::string answer = harness_.Ask("run " + std::to_string(id_) + " " + std::to_string(units));
    long long nanoseconds = 0;
    if (std::sscanf(answer.c_str(), "ok %lld", &nanoseconds) != 1) {
      std::fprintf(stderr, "ostrel_bench: win32 harness: %s\n", answer.empty() ? "gone" : answer.c_str());
      return -1;
    }
    return double(nanoseconds) * 1e-9;
  }

 private:
  Harness& harness_;
  long id_;
};

}  // namespace

void ConfigureWin32Harness(std::string harness) { HarnessProgram() = std::move(harness); }

bool Win32HarnessConfigured() { return !HarnessProgram().empty(); }

std::unique_ptr<Contender> OpenWin32Contender(const char* path, std::size_t case_index, const char* name) {
  Harness* harness = Started();
  if (harness == nullptr) return nullptr;
  const std::string answer =
      harness->Ask(std::string("open ") + path + " " + std::to_string(case_index) + " " + name);
  long id = 0;
  if (std::sscanf(answer.c_str(), "ok %ld", &id) != 1) {
    std::fprintf(stderr, "ostrel_bench: win32 harness: %s %zu %s: %s\n", path, case_index, name,
                 answer.empty() ? "gone" : answer.c_str());
    return nullptr;
  }
  return std::make_unique<Win32Contender>(*harness, id);
}

bool CountWin32Allocations(Contender& contender, int units, AllocationCounts* counts) {
  auto* remote = dynamic_cast<Win32Contender*>(&contender);
  return remote != nullptr && remote->CountAllocations(units, counts);
}

bool MeasureWin32ThreadSpace(int streams, int threads, ThreadSpace* out) {
  Harness* harness = Started();
  if (harness == nullptr) return false;
  const std::string answer = harness->Ask("space " + std::to_string(streams) + " " + std::to_string(threads));
  long long single = 0, threaded = 0, after = 0, reserve = 0;
  if (std::sscanf(answer.c_str(), "ok %lld %lld %lld %d %d %d %lld", &single, &threaded, &after,
                  &out->single_threads, &out->threaded_threads, &out->after_threads, &reserve) != 7) {
    std::fprintf(stderr, "ostrel_bench: win32 harness: space: %s\n", answer.empty() ? "gone" : answer.c_str());
    return false;
  }
  out->single_bytes = single;
  out->threaded_bytes = threaded;
  out->after_bytes = after;
  out->stack_reserve = reserve;
  return true;
}

std::string Win32HarnessClock() { return Instance() != nullptr ? Instance()->clock() : ""; }

}  // namespace ostrel_bench
