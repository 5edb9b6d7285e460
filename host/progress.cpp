#include "progress.h"

#include <cstdio>

#include "platform.h"

namespace ostrel_host {

ProgressBar::ProgressBar(std::string label, double media_seconds)
    : label_(std::move(label)),
      shown_(media_seconds > kMinimumSeconds && platform::StandardErrorIsTerminal()) {}

ProgressBar::~ProgressBar() {
  // Left early (an error follows): end the bar's line where it stands.
  if (shown_) std::fputc('\n', stderr);
}

void ProgressBar::Update(double fraction) {
  if (!shown_) return;
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const int percent = static_cast<int>(fraction * 100.0);
  // Redrawn only when the figure changes, so a long run writes ~100 lines.
  if (percent != drawn_percent_) Draw(percent);
}

void ProgressBar::Finish() {
  if (!shown_) return;
  if (drawn_percent_ != 100) Draw(100);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressBar::Draw(int percent) {
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, percent);
  std::fflush(stderr);
  drawn_percent_ = percent;
}

}  // namespace ostrel_host
