// Rows measured side by side. A contest runs its contenders in turns within
// every iteration (a few blocks or frames each, the first to go rotating),
// so that a library call and its baseline share each spell of machine load
// and their ratio holds on a busy machine. An iteration's (manual) time is
// the sum of its turns; each repetition reports every contender's time per
// unit, in microseconds, as a counter named after it.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contender.h"

namespace ostrel_bench {

struct Entrant {
  std::string name;
  std::unique_ptr<Contender> contender;  // null when it could not be set up
};

struct ContestPlan {
  std::string name;
  int units_per_turn = 1;
  int warm_up_units = 0;  // per contender, before the clock starts
  // Fresh contenders for one run, the library's first.
  std::function<std::vector<Entrant>()> make;
};

void RegisterContest(ContestPlan plan);

}  // namespace ostrel_bench
