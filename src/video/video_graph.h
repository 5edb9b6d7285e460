// The video half's graph: buffer -> description -> buffersink, with the
// fitting filters before the sink when the description's picture has
// another size or sample aspect than the host's frame; built from the
// half's stored parameters, checked against the graph limits, and ended.
#pragma once

#include "context/ostrel_context.h"

namespace ostrel {

// Frames are stamped with their index in the time base of 1/25, at the
// declared 25 frames per second, as FFmpeg's own tools stamp them: filters
// of time (fps, select, setpts, fade, yadif's double rate) depend on it.
constexpr int kSourceFrameRate = 25;

// Builds the graph from the half's stored width, height, description and
// slice threads, in place of any graph it had; the half ends ready, failed
// with nothing built, or waiting to retry when memory ran out.
bool BuildVideoGraph(VideoHalf& half);

// Ends the half's graph, if it has one, with what belongs to it: the input
// pool, the account and the picture fitter. They are freed through the
// libraries when those are loaded and of the half's load; otherwise they are
// only forgotten, never called (the pool's idle blocks and the records are
// the library's own and go; what the graph holds stays allocated). The
// graph's fields and counts are cleared and the half is left in
// `next_state`; the stored parameters and what was learnt of the stream
// stay.
void EndGraph(VideoHalf& half, HalfState next_state);

}  // namespace ostrel
