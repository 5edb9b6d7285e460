// The audio path's per-call work: ProcessAudio and what GetOstrelDelay reads.
#pragma once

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

// Input samples pushed into the audio half's graph and not yet given back,
// at the block's rate; 0 without a graph.
int AudioSamplesHeld(const OstrelContext& context);

}  // namespace ostrel
