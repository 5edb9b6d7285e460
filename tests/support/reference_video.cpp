#include "reference_video.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "test_support.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace ostrel_test {

struct ReferenceVideoGraph::Impl {
#define REFERENCE_FUNCTIONS(X)                                                              \
  X(avfilter, avfilter_graph_alloc) X(avfilter, avfilter_graph_free)                        \
  X(avfilter, avfilter_get_by_name) X(avfilter, avfilter_graph_create_filter)               \
  X(avfilter, avfilter_inout_alloc) X(avfilter, avfilter_inout_free)                        \
  X(avfilter, avfilter_graph_parse_ptr) X(avfilter, avfilter_graph_config)                  \
  X(avfilter, av_buffersrc_add_frame) X(avfilter, av_buffersink_get_frame)                  \
  X(avutil, av_frame_alloc) X(avutil, av_frame_free) X(avutil, av_frame_get_buffer)         \
  X(avutil, av_frame_unref) X(avutil, av_strdup)
#define DECLARE(library, function) decltype(&::function) function = nullptr;
  REFERENCE_FUNCTIONS(DECLARE)
#undef DECLARE

  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  int width = 0;
  int height = 0;
  long long next_pts = 0;

  bool Resolve() {
#define RESOLVE(library, function)                                                         \
  function = reinterpret_cast<decltype(function)>(SharedCodecSymbol(#library, #function)); \
  if (function == nullptr) return false;
    REFERENCE_FUNCTIONS(RESOLVE)
#undef RESOLVE
    return true;
  }

  bool Build(const char* description) {
    graph = avfilter_graph_alloc();
    if (graph == nullptr) return false;
    graph->nb_threads = 1;
    char args[512];
    std::snprintf(args, sizeof args,
                  "video_size=%dx%d:pix_fmt=0:time_base=1/25:frame_rate=25/1:pixel_aspect=1/1", width,
                  height);
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     graph) < 0) {
      return false;
    }
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    const int parsed = avfilter_graph_parse_ptr(graph, description, &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return parsed >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
  }
};

ReferenceVideoGraph::ReferenceVideoGraph(int width, int height, const char* description)
    : impl_(new Impl) {
  impl_->width = width;
  impl_->height = height;
  ok_ = impl_->Resolve() && impl_->Build(description);
}

ReferenceVideoGraph::~ReferenceVideoGraph() {
  if (impl_->graph != nullptr) impl_->avfilter_graph_free(&impl_->graph);
  delete impl_;
}

std::vector<Picture> ReferenceVideoGraph::Process(const Picture& picture) {
  Impl& g = *impl_;
  AVFrame* in = g.av_frame_alloc();
  in->width = g.width;
  in->height = g.height;
  in->format = 0;  // YUV420P
  if (g.av_frame_get_buffer(in, 0) < 0) throw std::runtime_error("reference graph: no frame buffer");
  for (int index = 0; index < 3; ++index) {
    for (int y = 0; y < picture.plane_height(index); ++y) {
      std::memcpy(in->data[index] + static_cast<std::ptrdiff_t>(y) * in->linesize[index],
                  picture.plane(index) + static_cast<std::size_t>(y) * picture.plane_width(index),
                  static_cast<std::size_t>(picture.plane_width(index)));
    }
  }
  in->pts = g.next_pts++;
  if (g.av_buffersrc_add_frame(g.source, in) < 0) throw std::runtime_error("reference graph: push failed");
  g.av_frame_free(&in);

  std::vector<Picture> pictures;
  AVFrame* out = g.av_frame_alloc();
  // Bounded, for graphs that make pictures without end.
  while (pictures.size() < 64 && g.av_buffersink_get_frame(g.sink, out) >= 0) {
    if (out->format == 0) {
      Picture result(out->width, out->height);
      for (int index = 0; index < 3; ++index) {
        for (int y = 0; y < result.plane_height(index); ++y) {
          std::memcpy(result.plane(index) + static_cast<std::size_t>(y) * result.plane_width(index),
                      out->data[index] + static_cast<std::ptrdiff_t>(y) * out->linesize[index],
                      static_cast<std::size_t>(result.plane_width(index)));
        }
      }
      pictures.push_back(std::move(result));
    }
    g.av_frame_unref(out);
  }
  g.av_frame_free(&out);
  return pictures;
}

}  // namespace ostrel_test
