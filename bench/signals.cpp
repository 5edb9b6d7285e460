#include "signals.h"

#include <cmath>

namespace ostrel_bench {
namespace {

constexpr int kSignalSeconds = 4;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

ProgrammeSignal::ProgrammeSignal(SampleKind kind) : kind_(kind) {
  const int frames = kSignalSeconds * kSampleRate;
  bytes_.resize(std::size_t(frames) * kChannels * bytes_per_sample());
  block_count_ = std::size_t(frames) / kBlockSamples;
  std::uint32_t noise_state = 0x12345678u;
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / kSampleRate;
    const double pluck_age = std::fmod(t, 0.5);
    const double pluck = 0.3 * std::exp(-pluck_age * 12.0) * std::sin(2 * kPi * 660.0 * pluck_age);
    for (int c = 0; c < kChannels; ++c) {
      const double drift = 1.0 + 0.02 * std::sin(2 * kPi * 0.25 * t + c);
      noise_state = noise_state * 1664525u + 1013904223u;
      const double noise = (double(noise_state >> 8) / double(1u << 24) - 0.5) * 0.01;
      const double value = 0.25 * std::sin(2 * kPi * 220.0 * drift * t) +
                           0.15 * std::sin(2 * kPi * 331.0 * drift * t + c) + pluck + noise;
      const std::size_t at = (std::size_t(i) * kChannels + c) * bytes_per_sample();
      if (kind == SampleKind::s16) {
        const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
        std::memcpy(&bytes_[at], &sample, sizeof sample);
      } else {
        const auto sample = static_cast<float>(value);
        std::memcpy(&bytes_[at], &sample, sizeof sample);
      }
    }
  }
}

std::vector<std::uint8_t> MakePicture(int width, int height) {
  std::vector<std::uint8_t> picture(std::size_t(width) * height * 3 / 2);
  std::uint8_t* y = picture.data();
  std::uint8_t* u = y + std::size_t(width) * height;
  std::uint8_t* v = u + std::size_t(width / 2) * (height / 2);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) y[std::size_t(r) * width + c] = std::uint8_t((r * 3 + c * 5) ^ (c >> 3));
  }
  for (int r = 0; r < height / 2; ++r) {
    for (int c = 0; c < width / 2; ++c) {
      u[std::size_t(r) * (width / 2) + c] = std::uint8_t(128 + ((r + c) & 63) - 32);
      v[std::size_t(r) * (width / 2) + c] = std::uint8_t(128 + ((r * 2 - c) & 63) - 32);
    }
  }
  return picture;
}

}  // namespace ostrel_bench
