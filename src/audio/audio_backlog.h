// What waits in the audio graph between calls, counted from what went in and
// what came out, and the surplus dropped so that it stays bounded.
#pragma once

#include "context/ostrel_context.h"

struct AVFrame;

namespace ostrel {

// Counts a block of `samples` pushed into the graph.
void NotePushed(AudioHalf& half, int samples);

// Counts a frame taken from the sink, written back or dropped, as the input
// it stands for: atempo makes one output sample of `tempo` input samples.
void NoteFrameTaken(AudioHalf& half, const AVFrame& frame);

// A sink with nothing to give holds no surplus: what the graph still has is
// atempo's look-ahead and whatever a chain filter gathers before it hands
// on (dynaudnorm, loudnorm), which must not count as waiting output, or the
// first burst after it would be dropped.
void NoteDrySink(AudioHalf& half);

// Moves the running graph to `tempo` without a rebuild, so that nothing it
// holds is lost. What waits in it was counted at the old tempo and stays as
// counted. False when atempo refuses the tempo; the graph is then unchanged.
bool RetuneTempo(AudioHalf& half, float tempo);

// What reached the sink so far was cut and stretched for the old tempo and
// frame size: counted from here, the new ones' frames are compared with what
// they should give, not with a count of the old ones.
void RecountSinkFrames(AudioHalf& half);

// Pulls and drops output frames while more than the allowed backlog waits in
// the graph, keeping the delay bounded. Usually that is one frame now and
// then; a chain that cuts the stream into small frames needs more. True when
// the graph signalled its end meanwhile.
bool DropSurplusFrames(AudioHalf& half, int block_samples);

}  // namespace ostrel
