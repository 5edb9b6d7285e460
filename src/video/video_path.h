#pragma once

#include "ostrel.h"

struct OstrelContext;

namespace ostrel {

// Runs the host's frame through the context's video half: validates the
// call, rebuilds the graph when the size or the description changed (or the
// half was told to), pushes the frame when the graph wants it, and writes
// the graph's next picture back. 1 when a picture was written, 0 otherwise
// with the frame untouched. Needs no precondition of the caller: without a
// loaded run-time it returns 0, and a graph of an earlier load is forgotten,
// unfreed and uncalled, before anything else.
int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description);

// Frees the video half's graph through the libraries loaded now when they
// made it; a graph of an earlier load, or one left after the libraries went,
// is dropped without a call into FFmpeg. Either way the half holds no graph
// and rebuilds on its next call. For DestroyOstrelContext, and for
// UninitOstrel while the libraries are still loaded.
void ReleaseVideoGraphOfCurrentLoad(OstrelContext* context);

// Frames pushed into the video half's graph and not yet given back as
// pictures; 0 without a graph.
int VideoFramesHeld(const OstrelContext& context);

// Drops everything the video half's graph holds, as for a seek: the next call
// builds afresh, and no picture after it depends on a frame before it.
void ResetVideoHalf(OstrelContext* context);

// Scales one small picture through a graph of its own and frees it, so that
// libswscale's one-time set-up happens now. Called once per load.
void PrepareScaler();

}  // namespace ostrel
