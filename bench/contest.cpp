#include "contest.h"

#include <algorithm>

namespace ostrel_bench {
namespace {

void RunContest(benchmark::State& state, const ContestPlan& plan) {
  std::vector<Entrant> entrants = plan.make();
  for (const Entrant& entrant : entrants) {
    if (entrant.contender == nullptr) {
      state.SkipWithError((entrant.name + " could not be set up").c_str());
      return;
    }
    if (plan.warm_up_units > 0 && !entrant.contender->Run(plan.warm_up_units)) {
      state.SkipWithError((entrant.name + " failed while warming up").c_str());
      return;
    }
  }
  const std::size_t count = entrants.size();
  std::vector<double> seconds(count, 0.0);
  std::size_t first = 0;
  for (auto _ : state) {
    double turn_seconds = 0;
    for (std::size_t turn = 0; turn < count; ++turn) {
      const std::size_t i = (first + turn) % count;
      const double taken = entrants[i].contender->Timed(plan.units_per_turn);
      if (taken < 0) {
        state.SkipWithError((entrants[i].name + " failed").c_str());
        return;
      }
      seconds[i] += taken;
      turn_seconds += taken;
    }
    first = (first + 1) % count;
    state.SetIterationTime(turn_seconds);
  }
  const double units = double(state.iterations()) * plan.units_per_turn;
  for (std::size_t i = 0; i < count; ++i) state.counters[entrants[i].name] = seconds[i] / units * 1e6;
}

}  // namespace

void RegisterContest(ContestPlan plan) {
  const std::string name = plan.name;
  benchmark::RegisterBenchmark(name.c_str(), [plan](benchmark::State& state) { RunContest(state, plan); })
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->ComputeStatistics("min",
                          [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max",
                          [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace ostrel_bench
