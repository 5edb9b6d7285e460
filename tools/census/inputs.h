// The host's input the census feeds every case, on either platform: the same
// moving pictures and the same tones, so that the Windows timing program
// (win32_timing_main.cpp) runs each case on what the Linux runs get.
#pragma once

#include <cstdint>
#include <vector>

#include "case_run.h"

namespace census {

constexpr int kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int kBlockBytes = kBlockSamples * kChannels * 2;
// Distinct input pictures, one second at 25 fps, repeated.
constexpr int kPictureCycle = 25;

// Diagonal ramps that shift every frame and a bright square that travels,
// so consecutive frames differ everywhere: kPictureCycle I420 pictures.
std::vector<std::vector<std::uint8_t>> MakePictures();

// Stereo tones (440 Hz left, 660 Hz right) continuing from sample `start`.
void FillTone(std::int16_t* block, std::int64_t start);

// What one reading of a CPU clock adds to a measured call: the median of
// back-to-back readings of `read` (seconds).
double MedianClockCost(double (*read)());

}  // namespace census
