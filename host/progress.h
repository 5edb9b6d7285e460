// A progress bar on standard error, for inputs long enough to be worth one
// and only when standard error is a terminal.
#pragma once

#include <string>

namespace ostrel_host {

class ProgressBar {
 public:
  // Shown when `media_seconds` exceeds kMinimumSeconds and standard error is
  // a terminal.
  ProgressBar(std::string label, double media_seconds);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  static constexpr double kMinimumSeconds = 5.0;

  void Update(double fraction);
  // Draws 100% and ends the line.
  void Finish();

 private:
  void Draw(int percent);
  std::string label_;
  bool shown_;
  int drawn_percent_ = -1;
};

}  // namespace ostrel_host
