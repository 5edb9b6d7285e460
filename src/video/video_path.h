#pragma once

#include "ostrel.h"

struct OstrelContext;

namespace ostrel {

int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description);

// Builds buffer -> description -> buffersink from the context's width, height
// and video_filters. A failed build releases what it made at once.
bool BuildVideoGraph(OstrelContext* context);

// Frees the video graph (its instances go with it) and clears the half.
void ReleaseVideoGraph(OstrelContext* context);

// Drops the half's graph without a call into FFmpeg, for a graph that belongs
// to libraries no longer loaded; the next call rebuilds.
void ForgetVideoGraph(OstrelContext* context);

// Scales one small picture through a graph of its own and frees it, so that
// libswscale's one-time set-up happens now. Called once per load.
void PrepareScaler();

}  // namespace ostrel
