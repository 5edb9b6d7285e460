#pragma once

#include "ostrel.h"

struct OstrelContext;

namespace ostrel {

int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description);

// Builds buffer -> description -> buffersink from the context's width, height
// and video_filters. A failed build leaves the graph for the next rebuild or
// destruction to free.
bool BuildVideoGraph(OstrelContext* context);

// Frees the video graph (its instances go with it) and clears the half.
void ReleaseVideoGraph(OstrelContext* context);

}  // namespace ostrel
