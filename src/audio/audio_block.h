#pragma once

#include <cstdint>

#include "ostrel.h"

struct OstrelContext;

namespace ostrel {

int ProcessAudio(OstrelContext* context, AudioBlockInfo* block, int sample_rate,
                 int tempo_percent, const char* filter_chain);

// AVSampleFormat for the block's depth: S16 for 16 bits, FLT for 32-bit float,
// S32 for 32-bit integer; -1 for a depth the library does not take.
int SampleFormatFor(const AudioBlockInfo& block);

// Spreads `output_samples` frames of `bytes_per_frame` bytes over
// `block_samples` positions: position i takes output frame (i * M) / N.
void WriteBackSamples(std::uint8_t* block, int block_samples, const std::uint8_t* output,
                      int output_samples, int bytes_per_frame);

}  // namespace ostrel
