// The audio half's life outside a call: how its graph ends, a reset and the
// half's end with its context.
#pragma once

#include "context/ostrel_context.h"

namespace ostrel {

// Ends whatever graph the half has and leaves the half in `next_state` with
// every field of that graph and its counts cleared; the stored parameters
// stay. The graph is freed through the libraries loaded now when they made
// it; a graph of an earlier load, or one left after the libraries went, is
// only forgotten, without a call into FFmpeg. kNoGraph makes the next call
// build whatever it brings.
void EndGraph(AudioHalf& half, HalfState next_state);

// Drops everything the audio half's graph holds, as for a seek: the next call
// builds afresh, and no block after it depends on one before it.
void ResetAudioHalf(OstrelContext* context);

// Ends the half's graph and frees what the half owns, for
// DestroyOstrelContext; the record itself is the context's.
void DestroyAudioHalf(OstrelContext* context);

}  // namespace ostrel
