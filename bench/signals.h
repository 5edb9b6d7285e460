// The inputs every row shares: one stereo programme signal, cut into the
// blocks a player hands over, and an I420 picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ostrel_bench {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr int kBlockSamples = 1024;
constexpr int kTempoPercent = 150;
// Audio seconds that one block carries, for CPU per audio second.
constexpr double kBlockSeconds = double(kBlockSamples) / kSampleRate;

enum class SampleKind { s16, flt };

// A few seconds of interleaved stereo: two drifting tones, a decaying pluck
// every half second and a little noise, so that atempo's correlation search
// and the peers' transient detection see music-like material.
class ProgrammeSignal {
 public:
  explicit ProgrammeSignal(SampleKind kind);

  SampleKind kind() const { return kind_; }
  int bytes_per_sample() const { return kind_ == SampleKind::s16 ? 2 : 4; }
  std::size_t block_bytes() const { return std::size_t(kBlockSamples) * kChannels * bytes_per_sample(); }

  // Copies block `n` of the signal (wrapping at its end) into `block`.
  void CopyBlock(std::size_t n, void* block) const {
    std::memcpy(block, bytes_.data() + (n % block_count_) * block_bytes(), block_bytes());
  }

 private:
  SampleKind kind_;
  std::vector<std::uint8_t> bytes_;
  std::size_t block_count_ = 0;
};

// A moving-pattern I420 picture, width * height * 3 / 2 bytes.
std::vector<std::uint8_t> MakePicture(int width, int height);

}  // namespace ostrel_bench
