// The demo: a generated tone and test picture through both paths, with the
// effect measured and drawn into summary.png.
#pragma once

#include <string>

namespace ostrel_host {

struct DemoSettings {
  std::string folder = "ostrel-demo";
  int tempo_percent = 150;
  std::string chain = "volume=0.8";
  std::string filter = "hflip";
  std::string library;  // --library, or empty
};

int RunDemo(const DemoSettings& settings);

}  // namespace ostrel_host
