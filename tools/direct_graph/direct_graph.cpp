#include "direct_graph.h"

#include <cstdio>

namespace ostrel_direct {
namespace {

// A graph on one thread with its source "in" (from `source_args`) and its
// sink "out".
int CreateEnds(const DirectFunctions& f, const char* source, const char* source_args, const char* sink,
               DirectGraph* graph) {
  graph->graph = f.avfilter_graph_alloc();
  if (graph->graph == nullptr) return AVERROR(ENOMEM);
  graph->graph->nb_threads = 1;
  const int result = f.avfilter_graph_create_filter(&graph->source, f.avfilter_get_by_name(source), "in",
                                                    source_args, nullptr, graph->graph);
  if (result < 0) return result;
  return f.avfilter_graph_create_filter(&graph->sink, f.avfilter_get_by_name(sink), "out", nullptr, nullptr,
                                        graph->graph);
}

}  // namespace

bool ResolveDirectFunctions(DirectFunctions* functions, DirectResolver resolve, void* user,
                            std::string* missing) {
  missing->clear();
#define OSTREL_DIRECT_RESOLVE(library, function)                                                  \
  functions->function = reinterpret_cast<decltype(&::function)>(resolve(user, #library, #function)); \
  if (functions->function == nullptr) *missing += std::string(missing->empty() ? "" : ", ") + #function;
  OSTREL_DIRECT_FUNCTIONS(OSTREL_DIRECT_RESOLVE)
#undef OSTREL_DIRECT_RESOLVE
  return missing->empty();
}

int BuildDirectVideoGraph(const DirectFunctions& f, int width, int height, const char* description,
                          DirectGraph* graph, DirectStep* failed) {
  *failed = DirectStep::ends;
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:frame_rate=25/1:pixel_aspect=1/1",
                width, height, int{AV_PIX_FMT_YUV420P});
  int result = CreateEnds(f, "buffer", args, "buffersink", graph);
  if (result < 0) return result;

  // The description's open input is the source's output "in", its open
  // output the sink's input "out".
  AVFilterInOut* outputs = f.avfilter_inout_alloc();
  AVFilterInOut* inputs = f.avfilter_inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    f.avfilter_inout_free(&outputs);
    f.avfilter_inout_free(&inputs);
    return AVERROR(ENOMEM);
  }
  outputs->name = f.av_strdup("in");
  outputs->filter_ctx = graph->source;
  inputs->name = f.av_strdup("out");
  inputs->filter_ctx = graph->sink;
  *failed = DirectStep::parse;
  result = f.avfilter_graph_parse_ptr(graph->graph, description, &inputs, &outputs, nullptr);
  f.avfilter_inout_free(&inputs);
  f.avfilter_inout_free(&outputs);
  if (result < 0) return result;
  *failed = DirectStep::configuration;
  return f.avfilter_graph_config(graph->graph, nullptr);
}

int CreateTempoGraphEnds(const DirectFunctions& f, const DirectAudioFormat& format, double tempo,
                         DirectGraph* graph, AVFilterContext** atempo) {
  const auto layout = static_cast<unsigned long long>(f.av_get_default_channel_layout(format.channels));
  char args[256];
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx",
                format.sample_rate, format.sample_rate, f.av_get_sample_fmt_name(format.sample_fmt), layout);
  const int result = CreateEnds(f, "abuffer", args, "abuffersink", graph);
  if (result < 0) return result;
  std::snprintf(args, sizeof args, "tempo=%f", tempo);
  return f.avfilter_graph_create_filter(atempo, f.avfilter_get_by_name("atempo"), "atempo", args, nullptr,
                                        graph->graph);
}

int FinishTempoGraph(const DirectFunctions& f, const DirectAudioFormat& format, DirectGraph* graph,
                     AVFilterContext* last, AVFilterContext* atempo, DirectStep* failed) {
  *failed = DirectStep::aformat;
  if (last != graph->source) {
    const auto layout = static_cast<unsigned long long>(f.av_get_default_channel_layout(format.channels));
    char args[256];
    std::snprintf(args, sizeof args, "sample_fmts=%s:sample_rates=%d:channel_layouts=0x%llx",
                  f.av_get_sample_fmt_name(format.sample_fmt), format.sample_rate, layout);
    AVFilterContext* aformat = nullptr;
    int result = f.avfilter_graph_create_filter(&aformat, f.avfilter_get_by_name("aformat"), "aformat", args,
                                                nullptr, graph->graph);
    if (result < 0) return result;
    result = f.avfilter_link(last, 0, aformat, 0);
    if (result < 0) return result;
    last = aformat;
  }
  *failed = DirectStep::link;
  int result = f.avfilter_link(last, 0, atempo, 0);
  if (result >= 0) result = f.avfilter_link(atempo, 0, graph->sink, 0);
  if (result < 0) return result;
  *failed = DirectStep::configuration;
  return f.avfilter_graph_config(graph->graph, nullptr);
}

}  // namespace ostrel_direct
