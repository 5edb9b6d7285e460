// The benchmark program. Besides Google Benchmark's own flags it takes
// --summary_out=FILE for the tables' figures and verdicts as JSON.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "rows.h"
#include "summary.h"

int main(int argc, char** argv) {
  std::string summary_path;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr const char kSummaryFlag[] = "--summary_out=";
    if (std::strncmp(argv[i], kSummaryFlag, sizeof kSummaryFlag - 1) == 0) {
      summary_path = argv[i] + sizeof kSummaryFlag - 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  ostrel_bench::RegisterAudioContests();
  ostrel_bench::RegisterPeerContests();
  ostrel_bench::RegisterVideoContests();
  ostrel_bench::RegisterWriteBackContests();
  ostrel_bench::RegisterStartupContests();

  ostrel_bench::SummaryReporter summary(summary_path);
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return summary.failed() ? 1 : 0;
}
