// The "resample" write-back: atempo's output, read as a signal at the
// stream's rate divided by the tempo, resampled band-limited to the block's
// length, so the pitch moves by exactly 1 / tempo and the block keeps its
// duration. It follows a tempo that changes from block to block, carrying its
// history across, and knows nothing of FFmpeg.
#pragma once

#include <cstdint>

#include "audio/pcm_sample.h"

namespace ostrel {

struct PitchResampler;

// A resampler for interleaved frames of `channels` samples; null when memory
// ran out. Its buffers grow with the longest frame it is given.
PitchResampler* CreatePitchResampler(int channels);
void DestroyPitchResampler(PitchResampler* resampler);

// Appends `input_samples` frames of atempo's output. False, nothing taken,
// when memory for them ran out.
bool FeedPitchResampler(PitchResampler& resampler, PcmFormat format, const std::uint8_t* input,
                        int input_samples);

// Whether it holds less than its band's low edge before a block of
// `block_samples` at `tempo`: short of what it keeps in reserve.
bool PitchResamplerShort(const PitchResampler& resampler, int block_samples, double tempo);

// Whether it was given anything yet: until then it writes no block.
bool PitchResamplerStarted(const PitchResampler& resampler);

// Writes exactly `block_samples` frames over `block`, reading `1 / tempo`
// input frames per output frame on average. The rate follows what it is
// given: a slow correction keeps the input it holds near one filter's reach,
// a small margin and one block in reserve, so atempo's rounding of frame
// lengths never piles up, and a call whose graph gave nothing is served from
// the reserve. The first block starts from silence as far back as that.
void WritePitchBlock(PitchResampler& resampler, PcmFormat format, std::uint8_t* block, int block_samples,
                     double tempo);

// atempo output frames the resampler has taken and not yet written out, in
// the units of AudioHalf::samples_pulled (a delay adds them back).
double PitchResamplerHeldSamples(const PitchResampler& resampler);

}  // namespace ostrel
