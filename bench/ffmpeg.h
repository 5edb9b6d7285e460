// FFmpeg 4.3 as the direct loops use it, linked from the install prefix:
// owners for its objects, and the direct graphs' functions taken from what is
// linked.
#pragma once

#include <memory>

#include "direct_graph.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

namespace ostrel_bench {

struct GraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphDeleter>;

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct InOutDeleter {
  void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

inline const ostrel_direct::DirectFunctions& LinkedFunctions() {
  static const ostrel_direct::DirectFunctions functions = [] {
    ostrel_direct::DirectFunctions linked;
#define OSTREL_BENCH_LINKED(library, function) linked.function = &::function;
    OSTREL_DIRECT_FUNCTIONS(OSTREL_BENCH_LINKED)
#undef OSTREL_BENCH_LINKED
    return linked;
  }();
  return functions;
}

// Takes what a direct build made.
inline void TakeDirectGraph(ostrel_direct::DirectGraph* direct, GraphPtr* graph, AVFilterContext** source,
                            AVFilterContext** sink) {
  graph->reset(direct->graph);
  *source = direct->source;
  *sink = direct->sink;
  direct->graph = nullptr;
}

}  // namespace ostrel_bench
