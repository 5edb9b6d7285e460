// Collects every repetition of every contest and, at the end, prints the
// tables of medians and ratios against their targets and writes them as JSON.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace ostrel_bench {

// A ratio whose per-repetition values spread (largest over smallest) wider
// than this, and straddle its target, is marked noisy: shown, not judged.
constexpr double kNoisySpread = 1.10;

class SummaryReporter : public benchmark::BenchmarkReporter {
 public:
  explicit SummaryReporter(std::string json_path) : json_path_(std::move(json_path)) {}

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  // True when some contest failed.
  bool failed() const { return !errors_.empty(); }

  // Per contest, per repetition: each contender's microseconds per unit.
  using Repetitions = std::vector<std::map<std::string, double>>;

 private:
  std::string json_path_;
  std::map<std::string, Repetitions> contests_;
  std::map<std::string, std::string> errors_;
  int runs_seen_ = 0;
};

}  // namespace ostrel_bench
