// The census as a whole: the filters listed in a child process, every case
// run in its own, deaths checked against plain libavfilter, and either the
// table for player developers (full) or a pass/fail line per case (short).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace census {

namespace fs = std::filesystem;

struct CensusOptions {
  fs::path library;
  fs::path output;            // the full form's table
  int jobs = 1;
  bool short_form = false;
  int warmup = -1, calls = -1;  // -1: the form's own
  double budget_seconds = -1;
  // The full form's win32 timing: every case also through this ostrel.dll
  // under Wine by this program (both empty: not measured).
  fs::path win32_program, win32_library;
  fs::path ffmpeg;            // the full form's reference (Debian's 5.1); empty: none
  // Only the cases of these filters (empty: every case), for checking a few
  // rows without the whole run.
  std::vector<std::string> only;
};

// Returns the exit code: 0 when the short form passed or the full table
// was written.
int RunCensus(const CensusOptions& options);

}  // namespace census
