// What a call gives the host: the graph's next frame written over the block
// at the block's own length, by the nearest mapping or the resampler.
#pragma once

#include <cstdint>

#include "context/ostrel_context.h"
#include "ostrel.h"

namespace ostrel {

// Takes the graph's next frame, drops what waits beyond the allowed backlog
// and writes the frame over the block. 1 when it was written, or when
// nothing came yet of a block that went in (`pushed`; it then plays
// unchanged); -1 when the resampler's memory ran out; 0 otherwise. With
// "resample", a call after the first output whose graph has nothing yet is
// written from the resampler's reserve. A half whose sink reports the end is
// left ended; one whose sink reports an error (out of memory, which
// libavfilter keeps as the link's status, so that every later pull would
// fail the same way) is released to be built again.
int PullAndWriteBack(AudioHalf& half, const AudioBlockInfo& block, bool pushed);

// Input samples that the write-back itself keeps from one call to the next.
// The nearest write-back spreads each output frame over its block and keeps
// nothing; the resampling one holds atempo's output it has not yet written
// out (its reserve and filter history), each sample standing for `tempo`
// input samples.
std::int64_t WriteBackSamplesHeld(const AudioHalf& half);

// Spreads `output_samples` frames of `bytes_per_frame` bytes over
// `block_samples` positions: position i takes output frame (i * M) / N.
void WriteBackSamples(std::uint8_t* block, int block_samples, const std::uint8_t* output,
                      int output_samples, int bytes_per_frame);

}  // namespace ostrel
