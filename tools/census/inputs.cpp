#include "inputs.h"

#include <algorithm>
#include <cmath>

namespace census {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

std::vector<std::vector<std::uint8_t>> MakePictures() {
  std::vector<std::vector<std::uint8_t>> pictures(kPictureCycle);
  for (int t = 0; t < kPictureCycle; ++t) {
    std::vector<std::uint8_t>& p = pictures[static_cast<std::size_t>(t)];
    p.resize(kFrameBytes);
    std::uint8_t* y = p.data();
    std::uint8_t* u = y + kWidth * kHeight;
    std::uint8_t* v = u + kWidth * kHeight / 4;
    const int box_x = (t * 23) % (kWidth - 64), box_y = (t * 11) % (kHeight - 64);
    for (int row = 0; row < kHeight; ++row) {
      for (int col = 0; col < kWidth; ++col) {
        const bool in_box = col >= box_x && col < box_x + 64 && row >= box_y && row < box_y + 64;
        y[row * kWidth + col] =
            in_box ? 235 : static_cast<std::uint8_t>(16 + (col + 2 * row + 7 * t) % 200);
      }
    }
    for (int row = 0; row < kHeight / 2; ++row) {
      for (int col = 0; col < kWidth / 2; ++col) {
        u[row * kWidth / 2 + col] = static_cast<std::uint8_t>(64 + (2 * col + 3 * t) % 128);
        v[row * kWidth / 2 + col] = static_cast<std::uint8_t>(64 + (2 * row + 5 * t) % 128);
      }
    }
  }
  return pictures;
}

void FillTone(std::int16_t* block, std::int64_t start) {
  for (int i = 0; i < kBlockSamples; ++i) {
    const double n = static_cast<double>(start + i);
    block[2 * i] = static_cast<std::int16_t>(13000 * std::sin(2 * kPi * 440 * n / kSampleRate));
    block[2 * i + 1] = static_cast<std::int16_t>(10000 * std::sin(2 * kPi * 660 * n / kSampleRate));
  }
}

double MedianClockCost(double (*read)()) {
  std::vector<double> gaps;
  for (int i = 0; i < 101; ++i) {
    const double start = read();
    gaps.push_back(read() - start);
  }
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return gaps[gaps.size() / 2];
}

}  // namespace census
