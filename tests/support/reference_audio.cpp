#include "reference_audio.h"

#include <cstdio>
#include <stdexcept>

#include "test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace ostrel_test {

struct ReferenceTempoGraph::Impl {
#define REFERENCE_FUNCTIONS(X)                                                        \
  X(avfilter, avfilter_graph_alloc) X(avfilter, avfilter_graph_free)                  \
  X(avfilter, avfilter_get_by_name) X(avfilter, avfilter_graph_create_filter)         \
  X(avfilter, avfilter_graph_alloc_filter) X(avfilter, avfilter_init_str)             \
  X(avfilter, avfilter_link) X(avfilter, avfilter_graph_config)                       \
  X(avfilter, av_buffersrc_write_frame) X(avfilter, av_buffersink_get_frame)          \
  X(avfilter, avfilter_process_command)                                              \
  X(avutil, av_frame_alloc) X(avutil, av_frame_free) X(avutil, av_get_sample_fmt_name) \
  X(avutil, av_get_default_channel_layout) X(avutil, av_get_bytes_per_sample)         \
  X(avcodec, avcodec_fill_audio_frame)
#define DECLARE(library, function) decltype(&::function) function = nullptr;
  REFERENCE_FUNCTIONS(DECLARE)
#undef DECLARE

  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  AVFilterContext* tempo_filter = nullptr;
  int sample_fmt = 0;
  int channels = 0;
  int sample_rate = 0;
  std::int64_t samples_pushed = 0;

  bool Resolve() {
#define RESOLVE(library, function)                                                     \
  function = reinterpret_cast<decltype(function)>(SharedCodecSymbol(#library, #function)); \
  if (function == nullptr) return false;
    REFERENCE_FUNCTIONS(RESOLVE)
#undef RESOLVE
    return true;
  }

  AVFilterContext* Create(const char* filter, const char* instance, const char* args) {
    AVFilterContext* context = avfilter_graph_alloc_filter(graph, avfilter_get_by_name(filter), instance);
    if (context == nullptr || avfilter_init_str(context, args) < 0) {
      throw std::runtime_error(std::string("reference graph: ") + filter + "=" + (args ? args : ""));
    }
    return context;
  }
};

ReferenceTempoGraph::ReferenceTempoGraph(int sample_fmt, int channels, int sample_rate, double tempo,
                                         const std::vector<ChainFilter>& chain)
    : impl_(new Impl) {
  Impl& g = *impl_;
  if (!g.Resolve()) return;
  g.sample_fmt = sample_fmt;
  g.channels = channels;
  g.sample_rate = sample_rate;
  g.graph = g.avfilter_graph_alloc();
  g.graph->nb_threads = 1;
  const char* format = g.av_get_sample_fmt_name(static_cast<AVSampleFormat>(sample_fmt));
  const auto layout = static_cast<unsigned long long>(g.av_get_default_channel_layout(channels));
  char args[512];
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx",
                sample_rate, sample_rate, format, layout);
  g.source = g.Create("abuffer", "in", args);
  g.sink = g.Create("abuffersink", "out", nullptr);
  std::snprintf(args, sizeof args, "tempo=%f", tempo);
  AVFilterContext* tempo_filter = g.tempo_filter = g.Create("atempo", "atempo", args);
  AVFilterContext* previous = g.source;
  for (const ChainFilter& filter : chain) {
    AVFilterContext* next = g.Create(filter.name.c_str(), filter.name.c_str(), filter.options.c_str());
    if (g.avfilter_link(previous, 0, next, 0) < 0) return;
    previous = next;
  }
  if (!chain.empty()) {
    std::snprintf(args, sizeof args, "sample_fmts=%s:sample_rates=%d:channel_layouts=0x%llx", format,
                  sample_rate, layout);
    AVFilterContext* aformat = g.Create("aformat", "aformat", args);
    if (g.avfilter_link(previous, 0, aformat, 0) < 0) return;
    previous = aformat;
  }
  if (g.avfilter_link(previous, 0, tempo_filter, 0) < 0) return;
  if (g.avfilter_link(tempo_filter, 0, g.sink, 0) < 0) return;
  ok_ = g.avfilter_graph_config(g.graph, nullptr) >= 0;
}

ReferenceTempoGraph::~ReferenceTempoGraph() {
  if (impl_->graph != nullptr) impl_->avfilter_graph_free(&impl_->graph);
  delete impl_;
}

bool ReferenceTempoGraph::SendTempo(double tempo) {
  char args[64];
  std::snprintf(args, sizeof args, "%f", tempo);
  return impl_->avfilter_process_command(impl_->tempo_filter, "tempo", args, nullptr, 0, 0) >= 0;
}

std::vector<std::uint8_t> ReferenceTempoGraph::Process(const std::vector<std::uint8_t>& block,
                                                       int nb_samples) {
  Impl& g = *impl_;
  AVFrame* in = g.av_frame_alloc();
  in->channel_layout = static_cast<std::uint64_t>(g.av_get_default_channel_layout(g.channels));
  in->channels = g.channels;
  in->sample_rate = g.sample_rate;
  in->nb_samples = nb_samples;
  in->format = g.sample_fmt;
  // Samples pushed so far in the source's time base of 1/rate, as FFmpeg's own
  // programs stamp frames before a graph.
  in->pts = g.samples_pushed;
  g.samples_pushed += nb_samples;
  if (g.avcodec_fill_audio_frame(in, g.channels, static_cast<AVSampleFormat>(g.sample_fmt), block.data(),
                                 static_cast<int>(block.size()), 16) < 0 ||
      g.av_buffersrc_write_frame(g.source, in) < 0) {
    g.av_frame_free(&in);
    throw std::runtime_error("reference graph: push failed");
  }
  g.av_frame_free(&in);

  AVFrame* out = g.av_frame_alloc();
  std::vector<std::uint8_t> result = block;
  if (g.av_buffersink_get_frame(g.sink, out) >= 0) {
    const int frame_bytes = g.av_get_bytes_per_sample(static_cast<AVSampleFormat>(g.sample_fmt)) * g.channels;
    for (int i = 0; i < nb_samples; ++i) {
      const long long source_index = static_cast<long long>(i) * out->nb_samples / nb_samples;
      for (int b = 0; b < frame_bytes; ++b) {
        result[static_cast<std::size_t>(i) * frame_bytes + b] =
            out->extended_data[0][source_index * frame_bytes + b];
      }
    }
  }
  g.av_frame_free(&out);
  return result;
}

}  // namespace ostrel_test
