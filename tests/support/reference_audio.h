// A tempo graph built directly with the FFmpeg libraries the shared run-time
// loaded, to compute the exact bytes the library must hand back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel_test {

struct ChainFilter {
  std::string name;
  std::string options;
};

class ReferenceTempoGraph {
 public:
  // sample_fmt is FFmpeg's code (1 s16, 2 s32, 3 flt). With chain filters an
  // aformat back to the block's format, layout and rate follows them, as in
  // the library's graph. A frame_size above 0 adds the library's cut into
  // frames of that many samples (asetnsamples, no padding) before atempo,
  // for a chain that hands on frames of other lengths.
  ReferenceTempoGraph(int sample_fmt, int channels, int sample_rate, double tempo,
                      const std::vector<ChainFilter>& chain, int frame_size = 0);
  ~ReferenceTempoGraph();
  ReferenceTempoGraph(const ReferenceTempoGraph&) = delete;
  ReferenceTempoGraph& operator=(const ReferenceTempoGraph&) = delete;

  bool ok() const { return ok_; }

  // Hands the graph's atempo a new tempo as a command ("tempo", "%f").
  bool SendTempo(double tempo);

  // Pushes one block, stamped with the samples pushed before it, and pulls
  // one frame. Returns the block as the library
  // must write it back: unchanged when the sink has no output yet, else the
  // output spread over the block's positions.
  std::vector<std::uint8_t> Process(const std::vector<std::uint8_t>& block, int nb_samples);

 private:
  struct Impl;
  Impl* impl_;
  bool ok_ = false;
};

}  // namespace ostrel_test
