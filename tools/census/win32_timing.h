// The census's cases timed through the 32-bit DLL under Wine: a batch of
// cases per Windows process (ostrel_census_win32.exe, win32_timing_main.cpp),
// several processes at once. A case that kills its process or outlasts its
// time limit is noted, and a new process goes on with the next one, so one
// bad case costs one Wine start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "case_run.h"

namespace census {

struct Win32TimingOptions {
  std::vector<std::string> launcher = {"wine"};  // what runs the program
  fs::path program;   // ostrel_census_win32.exe
  fs::path library;   // ostrel.dll, beside its lostrel-4 folder
  int jobs = 1;       // Windows processes at once
  double budget_seconds = 30;       // a case stops its calls past this ...
  double time_limit_seconds = 70;   // ... and its process is killed past this
};

struct Win32TimingCase {
  Path path = Path::video;
  std::string text;
  int warmup = 0, calls = 0;
};

struct Win32Timing {
  bool measured = false;  // cpu_us holds a figure
  double cpu_us = 0;      // CPU time of one measured call, the calling thread's
  int calls = 0;          // measured calls
  bool over_budget = false;
  bool from_warmup = false;  // over budget before the measured calls: the
                             // figure is of the warm-up calls after the first
  std::string failure;    // why there is no figure
};

struct Win32TimingRun {
  std::vector<Win32Timing> timings;  // in the cases' order
  std::string clock;                 // the clock the program read
  int processes = 0;                 // Windows processes started
  double wall_seconds = 0;
};

// Runs every case once through the DLL; cases the DLL could not run carry
// their failure.
Win32TimingRun TimeOnWin32(const Win32TimingOptions& options, const std::vector<Win32TimingCase>& cases);

}  // namespace census
