// The census's audio comparison against ffmpeg 5.1 (reference_run.cpp): the
// library's stream of blocks against ffmpeg's whole stream, as the best
// signal-to-error ratio over a few shifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace census {

struct AudioComparison {
  double snr_db = 0;           // infinity: the same values
  std::ptrdiff_t lag = 0;      // in values: the library's i + lag against ffmpeg's i
  std::size_t compared = 0;    // values compared
  int left_out_blocks = 0;     // blocks left out of the library's stream (0: as it came)
};

// Joined blocks are compared only when at least this many are left.
constexpr std::size_t kLeastJoinedBlocks = 16;

// `library`: every block as it came back, `leading_unchanged` of them before
// the first changed one; `changed`: the blocks that came back changed,
// joined, and `unchanged` the number of the others; `reference`: ffmpeg's
// stream. All interleaved stereo s16 in the census's blocks.
AudioComparison CompareAudio(const std::vector<std::int16_t>& library, int leading_unchanged,
                             const std::vector<std::int16_t>& changed, int unchanged,
                             const std::vector<std::int16_t>& reference);

}  // namespace census
