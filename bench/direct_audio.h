// The audio job done straight on libavfilter: the graph the library builds,
// with the same filter arguments, and the same work per block.
#pragma once

#include <cstdint>
#include <string>

#include "ffmpeg.h"
#include "signals.h"

namespace ostrel_bench {

class DirectAudioLoop {
 public:
  // abuffer -> chain filters -> atempo [-> aformat when there is a chain] ->
  // abuffersink, one thread. `chain` is "name=options,..." or empty.
  DirectAudioLoop(SampleKind kind, int tempo_percent, const std::string& chain);

  bool ok() const { return ok_; }

  // Pushes one block, pulls one frame and spreads it back over the block.
  // 1 when written back, 0 while atempo has no output yet, -1 on failure.
  int Process(void* block, int nb_samples);

 private:
  bool Build(SampleKind kind, int tempo_percent, const std::string& chain);

  GraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  std::uint64_t channel_layout_ = 0;
  int bytes_per_frame_ = 0;
  bool ok_ = false;
};

// Position i of the block takes output frame i * M / N (truncating), stepped
// without a division per sample.
void SpreadOutput(std::uint8_t* block, int block_samples, const std::uint8_t* output, int output_samples,
                  int bytes_per_frame);

}  // namespace ostrel_bench
