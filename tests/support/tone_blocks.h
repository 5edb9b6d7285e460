// Stereo 16-bit blocks of a sawtooth-like tone that continues from block to
// block, for tests that need audio the library changes but not a measured one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel_test {

inline std::vector<std::int16_t> ToneBlock(int index, int samples = 1024) {
  std::vector<std::int16_t> block(std::size_t(2) * samples);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<std::int16_t>(((index * samples + static_cast<int>(i / 2)) * 37) % 8000 - 4000);
  }
  return block;
}

}  // namespace ostrel_test
