// The memory-pressure campaign: census cases run with the address space
// squeezed to a few MiB above what the process holds, the graph built under
// the limit or built before it, each run in a child process with a time
// limit. Any crash, abort, hang or unexpected exit is a finding.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace census {

namespace fs = std::filesystem;

struct SqueezeOptions {
  fs::path library;
  int jobs = 1;
  bool short_form = false;
  std::vector<double> steps;  // MiB left; empty: the form's own
  int calls = 12;             // calls per run, all of them under the limit
  double time_limit_seconds = 15;
};

// The cases known to have faulted under pressure, run at every step by
// both forms (and by the suites' squeezed table).
const std::vector<std::string>& SqueezeKnownCases();

// The cases the campaign runs, "video<TAB>text" or "audio<TAB>text" a line,
// the known ones first (for the win32 harness, tests/squeeze/).
int PrintSqueezePlan(const fs::path& library, bool short_form);

// Returns 0 when no run found anything.
int RunSqueezeCampaign(const SqueezeOptions& options);

}  // namespace census
