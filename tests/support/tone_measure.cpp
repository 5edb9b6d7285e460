#include "tone_measure.h"

#include <algorithm>
#include <cmath>

namespace ostrel_test {

double SharpestBend(const std::vector<float>& samples, double amplitude, double highest_hz, int sample_rate) {
  constexpr double kPi = 3.14159265358979323846;
  const double w = 2.0 * kPi * highest_hz / sample_rate;
  const double bound = amplitude * w * w;
  double sharpest = 0.0;
  for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
    sharpest = std::max(sharpest, std::fabs(double(samples[i + 1]) - 2.0 * samples[i] + samples[i - 1]));
  }
  return sharpest / bound;
}

}  // namespace ostrel_test
