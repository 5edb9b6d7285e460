#pragma once

#include <cstdint>

#include "ostrel.h"

struct OstrelContext;

namespace ostrel {

int ProcessAudio(OstrelContext* context, AudioBlockInfo* block, int sample_rate,
                 int tempo_percent, const char* filter_chain);

// Spreads `output_samples` frames of `bytes_per_frame` bytes over
// `block_samples` positions: position i takes output frame (i * M) / N.
void WriteBackSamples(std::uint8_t* block, int block_samples, const std::uint8_t* output,
                      int output_samples, int bytes_per_frame);

}  // namespace ostrel
