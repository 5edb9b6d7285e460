// Runs this program again as child processes, each with a time limit and
// no core file, several at a time, and reads back what each wrote.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace census {

struct ChildJob {
  std::vector<std::string> arguments;  // after the program's own name
  double time_limit_seconds = 60;
  bool wants_progress = false;         // pass --progress FILE
};

struct ChildOutcome {
  int exit_code = -1;       // when it exited
  int signal = 0;           // when a signal ended it (SIGKILL after a time-out)
  bool timed_out = false;
  int progress = 0;         // the call under way when it ended (with wants_progress)
  double wall_seconds = 0;
  std::map<std::string, std::string> values;  // its key=value lines, the last of each key
  std::string stderr_tail;  // the end of what it wrote to stderr
  std::string stdout_text;

  bool ended_normally() const { return !timed_out && signal == 0; }
  std::string value(const std::string& key, const std::string& otherwise = "") const;
  long long number(const std::string& key, long long otherwise = 0) const;
  double real(const std::string& key, double otherwise = 0) const;
};

// Runs every job, at most `parallel` at once; `done` is called (in the
// calling thread) as each one ends. Outcomes are in the jobs' order.
std::vector<ChildOutcome> RunChildren(const std::vector<ChildJob>& jobs, int parallel,
                                      const std::function<void(std::size_t, const ChildOutcome&)>& done);

// The line of stderr that best says why a child died: an assertion, then
// the last line.
std::string DeathLine(const std::string& stderr_tail);

// How a child died (a time-out after `limit` seconds, an abort, a crash, with
// the call under way), or empty when it ended by itself.
std::string Death(const ChildOutcome& o, double limit);

}  // namespace census
