// ostrel_tempo_campaign: random tempo schedules through the built library
// (tests/support/tempo_schedule.h), as a program of its own so that the
// long form runs on Linux and as a win32 exe under Wine alike. Prints the
// seed first and each stream's seed and parameters to --trace, so that a
// process that dies names what it was doing; ends with one summary line.
//
// Usage: ostrel_tempo_campaign --library FILE [--seed N] [--calls N]
//                              [--squeeze 0|1] [--trace FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/library.h"
#include "tempo_schedule.h"

int main(int argc, char** argv) {
  std::string library, trace_file;
  ostrel_test::TempoCampaignOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--library") library = argv[i + 1];
    else if (option == "--seed") options.seed = std::strtoull(argv[i + 1], nullptr, 0);
    else if (option == "--calls") options.calls = std::strtoll(argv[i + 1], nullptr, 0);
    else if (option == "--squeeze") options.squeeze = std::atoi(argv[i + 1]) != 0;
    else if (option == "--trace") trace_file = argv[i + 1];
    else {
      std::fprintf(stderr, "ostrel_tempo_campaign: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (library.empty() || options.calls < 1) {
    std::fprintf(stderr,
                 "usage: ostrel_tempo_campaign --library FILE [--seed N] [--calls N] [--squeeze 0|1] [--trace FILE]\n");
    return 2;
  }
  std::string error;
  auto loaded = ostrel_host::OstrelLibrary::Load(library, &error);
  if (loaded == nullptr) {
    std::fprintf(stderr, "ostrel_tempo_campaign: %s: %s\n", library.c_str(), error.c_str());
    return 2;
  }
  const ostrel_host::OstrelApi& api = loaded->api();
  if (api.InitOstrel() != 1) {
    std::fprintf(stderr, "ostrel_tempo_campaign: InitOstrel returned 0\n");
    return 2;
  }
  if (!trace_file.empty()) {
    options.trace = std::fopen(trace_file.c_str(), "w");
    if (options.trace == nullptr) {
      std::fprintf(stderr, "ostrel_tempo_campaign: cannot write %s\n", trace_file.c_str());
      return 2;
    }
  }
  std::printf("tempo campaign: seed %llu, %lld calls, squeeze %s\n", static_cast<unsigned long long>(options.seed),
              static_cast<long long>(options.calls), options.squeeze ? "on" : "off");
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const ostrel_test::TempoCampaignFigures f = ostrel_test::RunTempoCampaign(api, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (options.trace != nullptr) std::fclose(options.trace);
  api.UninitOstrel();
  std::printf(
      "tempo campaign: seed %llu: %lld calls in %lld streams, %lld tempo steps, %.1f s; %lld returned 1 (%lld "
      "processed), %lld returned 0, %lld returned -1; %lld under a squeeze%s; %lld findings\n",
      static_cast<unsigned long long>(options.seed), static_cast<long long>(f.calls), static_cast<long long>(f.streams),
      static_cast<long long>(f.tempo_steps), seconds, static_cast<long long>(f.completed),
      static_cast<long long>(f.processed), static_cast<long long>(f.refused),
      static_cast<long long>(f.no_frame),
      static_cast<long long>(f.squeezed_calls),
      options.squeeze && !f.squeeze_available ? " (no squeeze here)" : "", static_cast<long long>(f.findings));
  if (f.findings != 0) std::printf("finding: %s\n", f.finding.c_str());
  return f.findings == 0 ? 0 : 1;
}
