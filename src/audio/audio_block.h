#pragma once

#include <cstdint>

#include "ostrel.h"

struct OstrelContext;

namespace ostrel {

// Runs the host's block through the context's audio half: validates the
// call, follows the stream (a tempo alone retunes the running graph, any
// other change rebuilds it), pushes the block while the graph takes input,
// and writes the graph's next frame back at the block's own length. 1 when
// the block was written, or went in and plays unchanged while the graph has
// no output yet; 0 otherwise, the block untouched; -1 when memory ran out.
// Needs no precondition of the caller: without a loaded run-time it returns
// 0, and a graph of an earlier load is forgotten, unfreed and uncalled,
// before anything else.
int ProcessAudio(OstrelContext* context, AudioBlockInfo* block, int sample_rate,
                 int tempo_percent, const char* filter_chain);

// Frees the audio half's graph through the libraries loaded now when they
// made it; a graph of an earlier load, or one left after the libraries went,
// is dropped without a call into FFmpeg. Either way the half holds no graph
// and rebuilds on its next call. For DestroyOstrelContext, and for
// UninitOstrel while the libraries are still loaded.
void ReleaseAudioGraphOfCurrentLoad(OstrelContext* context);

// Input samples pushed into the audio half's graph and not yet given back,
// at the block's rate; 0 without a graph.
int AudioSamplesHeld(const OstrelContext& context);

// Drops everything the audio half's graph holds, as for a seek: the next call
// builds afresh, and no block after it depends on one before it.
void ResetAudioHalf(OstrelContext* context);

// Spreads `output_samples` frames of `bytes_per_frame` bytes over
// `block_samples` positions: position i takes output frame (i * M) / N.
void WriteBackSamples(std::uint8_t* block, int block_samples, const std::uint8_t* output,
                      int output_samples, int bytes_per_frame);

}  // namespace ostrel
