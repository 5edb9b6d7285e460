// The video half's life cycle as the exports drive it: each call's frame in
// and picture out, the delay, the reset, the end with the context, and the
// scaler's warm-up at each load. The graph itself is video_graph.h's, the
// frames' way in and out video_frames.h's.
#pragma once

#include "ostrel.h"

struct OstrelContext;

namespace ostrel {

// Runs the host's frame through the context's video half: validates the
// call, builds the graph when the half has none or the call brings another
// size, description or count of slice threads, pushes the frame when the
// graph wants it, and writes the graph's next picture back. 1 when a picture
// was written, 0 otherwise with the frame untouched. Needs no precondition
// of the caller: without a loaded run-time it returns 0, and a graph of an
// earlier load is forgotten, unfreed and uncalled, before anything else.
int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description);

// Frames pushed into the video half's graph and not yet given back as
// pictures; 0 without a graph.
int VideoFramesHeld(const OstrelContext& context);

// Drops everything the video half's graph holds, as for a seek: the next call
// builds afresh, and no picture after it depends on a frame before it.
void ResetVideoHalf(OstrelContext* context);

// Ends the half's graph (video_graph.h's EndGraph) and frees the stored
// description: all the video half holds, for DestroyOstrelContext.
void DestroyVideoHalf(OstrelContext* context);

// Scales one small picture through a graph of its own and frees it, so that
// libswscale's one-time set-up happens now. Called once per load.
void PrepareScaler();

}  // namespace ostrel
