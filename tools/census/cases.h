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
  std::string role;    // why the filter needs more than its name, when it does
  bool time_based = false;  // reads timestamps: must emit once they are there
  bool flow = false;        // one of the flow cases the short form always runs
  bool staple = false;      // a player's everyday filter, in the short form's sample
  // Keeps the host's frames until the stream ends: its warm-up runs until the
  // library's held-input budget is full, so the measured calls show whether
  // memory then stays flat.
  bool holds = false;
};

// An option set whose filter this bundle does not have (the LGPL bundle
// leaves out the GPL-only filters).
struct Absent {
  std::string filter;
  std::string text;
};

struct Plan {
  std::vector<Case> cases;
  std::vector<Absent> absent;
};

// Every filter of `filters` runs at least once: with its defaults on the
// path its pads belong to (wired through split, or into overlay, when it
// has several video pads or none in), then with each option set of its own.
Plan FullPlan(const std::vector<FilterInfo>& filters);

// The flow cases, the staples and every `stride`-th other case of the full
// plan.
Plan ShortPlan(const std::vector<FilterInfo>& filters, int stride);

// A fault of FFmpeg 4.3.7 itself that a case runs into, with how to see it
// without the library.
struct KnownFault {
  Path path;
  std::string text;   // the case it shows in
  std::string what;   // what unpatched FFmpeg 4.3.7 does
  std::string patch;  // the file of scripts/ffmpeg-patches/ that mends it in the bundle
};

const std::vector<KnownFault>& KnownFaults();
const KnownFault* FindKnownFault(Path path, const std::string& text);

}  // namespace census
