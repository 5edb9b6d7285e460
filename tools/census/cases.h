// What the census runs: each filter with its defaults where a path can run
// it, the option sets a few filters need to build or to be seen at work,
// wiring through split for filters of several video pads, and the filters
// whose flow the short form watches. Also the FFmpeg faults the census knows.
#pragma once

#include <string>
#include <vector>

#include "case_run.h"
#include "catalogue.h"

namespace census {

struct Case {
  std::string filter;  // the filter the row is about
  Path path = Path::video;
  std::string text;    // description or chain, as the host passes it
  std::string origin;  // "defaults", "options" or "wired"
  std::string note;    // what the option set shows
  bool time_based = false;  // reads timestamps: must emit once they are there
  bool flow = false;        // one of the flow cases the short form always runs
};

// A filter no path can run as it stands, and why.
struct Unrunnable {
  std::string filter;
  std::string reason;
};

struct Plan {
  std::vector<Case> cases;
  std::vector<Unrunnable> unrunnable;
};

// Every filter of `filters`: its cases, or why it has none. Option sets for
// filters missing from this bundle are left out.
Plan FullPlan(const std::vector<FilterInfo>& filters);

// The flow cases and a fixed sample of the rest (every `stride`-th case of
// the full plan, by name, and the player staples).
Plan ShortPlan(const std::vector<FilterInfo>& filters, int stride);

// A fault of FFmpeg 4.3.7 itself that a case runs into, with how to see it
// without the library.
struct KnownFault {
  Path path;
  std::string text;        // the case it shows in
  std::string what;        // what FFmpeg does wrong
  std::string reproducer;  // plain-libavfilter form
};

const std::vector<KnownFault>& KnownFaults();
const KnownFault* FindKnownFault(Path path, const std::string& text);

}  // namespace census
