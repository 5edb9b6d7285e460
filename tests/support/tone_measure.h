// Measurements of a tone that came back from the library, on the demo's own
// analysis (host/tone_analysis.h): its pitch, its THD+N, and how sharply it
// bends from one sample to the next.
#pragma once

#include <vector>

#include "host/tone_analysis.h"

namespace ostrel_test {

using ostrel_host::FundamentalHz;
using ostrel_host::ThdPlusNoiseDb;

// The largest second difference of `samples`, against the largest a sine of
// `amplitude` at `highest_hz` has (amplitude * (2 pi f / rate)^2). A smooth
// tone stays near 1 or below; a click, a repeated or a skipped sample goes
// well above.
double SharpestBend(const std::vector<float>& samples, double amplitude, double highest_hz, int sample_rate);

}  // namespace ostrel_test
