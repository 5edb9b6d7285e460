// The descriptions known to have taken a process down under memory
// pressure: the suites' squeezed table runs them at the fine steps, the
// census's campaign and the one-process harness run them first, at every
// step of either form.
#pragma once

#include <vector>

namespace ostrel_squeeze {

struct KnownSqueezeCase {
  const char* label;        // the suites' test name
  const char* description;  // the video description
  int width;                // the suites' picture
  int height;
  bool coarse;  // the coarse steps only in the suites: for a filter slow per frame
};

const std::vector<KnownSqueezeCase>& KnownSqueezeCases();

}  // namespace ostrel_squeeze
