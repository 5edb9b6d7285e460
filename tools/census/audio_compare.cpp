#include "audio_compare.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "case_run.h"

namespace census {
namespace {

constexpr int kBlockValues = kBlockSamples * kChannels;

// The error energy of the library's stream against ffmpeg's, the library's
// value i + lag paired with ffmpeg's value i (a negative lag: ffmpeg's
// stream is the later one), over `count` values from ffmpeg's `start` on,
// or over every value both have (count 0); stops once above `enough`.
double ErrorAt(const std::vector<std::int16_t>& library, const std::vector<std::int16_t>& reference,
               std::ptrdiff_t lag, std::size_t start, std::size_t count, double enough, double* signal,
               std::size_t* compared) {
  double error = 0;
  *signal = 0;
  *compared = 0;
  const std::ptrdiff_t library_size = static_cast<std::ptrdiff_t>(library.size());
  const std::size_t end = count == 0 ? reference.size() : std::min(reference.size(), start + count);
  for (std::size_t i = start; i < end && error <= enough; ++i) {
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + lag;
    if (j < 0) continue;
    if (j >= library_size) break;
    const double r = reference[i], e = static_cast<double>(library[static_cast<std::size_t>(j)]) - r;
    *signal += r * r;
    error += e * e;
    ++*compared;
  }
  return error;
}

// The shifts (in values, whole numbers of sample frames, up to `most` frames
// either way) at which a stretch of the library's stream from a quarter of
// the way in is closest to ffmpeg's, the closest first: a chain's look-ahead
// delays the library's stream by what the library held back before the
// chain's first output, and the two versions' look-aheads may differ. The
// tones repeat about every 200 samples, so several shifts come close, and
// the whole streams decide between them.
std::vector<std::ptrdiff_t> CloseLags(const std::vector<std::int16_t>& library,
                                      const std::vector<std::int16_t>& reference, std::ptrdiff_t most) {
  constexpr std::size_t kStretch = 4096 * kChannels;
  constexpr std::size_t kKept = 8;
  const std::size_t start = reference.size() / 4;
  std::vector<std::pair<double, std::ptrdiff_t>> best;
  double signal = 0;
  std::size_t compared = 0;
  for (std::ptrdiff_t frames = -most; frames <= most; ++frames) {
    const std::ptrdiff_t lag = frames * kChannels;
    const double enough = best.size() < kKept ? INFINITY : best.back().first;
    const double error = ErrorAt(library, reference, lag, start, kStretch, enough, &signal, &compared);
    if (compared != kStretch || error >= enough) continue;
    best.emplace_back(error, lag);
    std::sort(best.begin(), best.end());
    if (best.size() > kKept) best.pop_back();
  }
  std::vector<std::ptrdiff_t> lags;
  for (const auto& b : best) lags.push_back(b.second);
  return lags;
}

// Signal to error over the samples both have at `lag`; infinity when they
// are the same.
double SnrDb(const std::vector<std::int16_t>& library, const std::vector<std::int16_t>& reference,
             std::ptrdiff_t lag, std::size_t* compared) {
  double signal = 0;
  const double error = ErrorAt(library, reference, lag, 0, 0, INFINITY, &signal, compared);
  if (error == 0) return INFINITY;
  if (signal == 0) return -INFINITY;
  return 10 * std::log10(signal / error);
}

}  // namespace

AudioComparison CompareAudio(const std::vector<std::int16_t>& library, int leading_unchanged,
                             const std::vector<std::int16_t>& changed, int unchanged,
                             const std::vector<std::int16_t>& reference) {
  AudioComparison best;
  best.snr_db = -INFINITY;
  std::size_t compared = 0;
  // The library hands back blocks unchanged until the chain's first output,
  // then the chain's stream from its start.
  std::vector<std::ptrdiff_t> lags = {0, std::ptrdiff_t{leading_unchanged} * kBlockValues};
  for (const std::ptrdiff_t lag : CloseLags(library, reference, std::ptrdiff_t{leading_unchanged + 8} * kBlockSamples)) {
    lags.push_back(lag);
  }
  for (const std::ptrdiff_t lag : lags) {
    const double snr = SnrDb(library, reference, lag, &compared);
    if (compared > 0 && (snr > best.snr_db || best.compared == 0)) best = {snr, lag, compared, 0};
  }
  // The chain's own stream: a call whose chain had no block-sized frame
  // yet (a look-ahead filling, atempo holding a block more where the
  // signal changes) hands the block back as it went in and delays the rest
  // by a block, so the blocks that came back changed, joined, are the
  // chain's stream. A block the chain left as it was (a fade before its
  // start) is left out too, so this only adds a candidate, and only when
  // enough of the stream is left to judge by.
  if (unchanged > 0 && changed.size() >= kLeastJoinedBlocks * kBlockValues) {
    std::vector<std::ptrdiff_t> joined_lags = {0};
    for (const std::ptrdiff_t lag : CloseLags(changed, reference, std::ptrdiff_t{8} * kBlockSamples)) {
      joined_lags.push_back(lag);
    }
    for (const std::ptrdiff_t lag : joined_lags) {
      const double snr = SnrDb(changed, reference, lag, &compared);
      if (compared > 0 && snr > best.snr_db) best = {snr, lag, compared, unchanged};
    }
  }
  return best;
}

}  // namespace census
