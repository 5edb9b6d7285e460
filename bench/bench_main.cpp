// The benchmark program. Besides Google Benchmark's own flags it takes
// --summary_out=FILE for the tables' figures and verdicts as JSON and
// --win32_harness=EXE for the Windows harness that runs the DLL's side of
// the rows measured on both platforms under Wine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "rows.h"
#include "summary.h"
#include "win32_peer.h"

int main(int argc, char** argv) {
  std::string summary_path;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr const char kSummaryFlag[] = "--summary_out=";
    constexpr const char kHarnessFlag[] = "--win32_harness=";
    if (std::strncmp(argv[i], kSummaryFlag, sizeof kSummaryFlag - 1) == 0) {
      summary_path = argv[i] + sizeof kSummaryFlag - 1;
    } else if (std::strncmp(argv[i], kHarnessFlag, sizeof kHarnessFlag - 1) == 0) {
      ostrel_bench::ConfigureWin32Harness(argv[i] + sizeof kHarnessFlag - 1);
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
  ostrel_bench::RegisterThreadsContests();
  ostrel_bench::RegisterWriteBackContests();
  ostrel_bench::RegisterStartupContests();

  ostrel_bench::SummaryReporter summary(summary_path);
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return summary.failed() ? 1 : 0;
}
