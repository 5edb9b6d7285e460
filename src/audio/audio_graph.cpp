#include "audio/audio_graph.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "audio/chain_text.h"
#include "context/ostrel_context.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

constexpr int kArgsSize = 512;
constexpr int kItemSize = 260;

// Above this tempo atempo reads its input in steps longer than its ring
// buffer (three windows) and aborts the process on a frame longer than that.
constexpr float kLargestUncutTempo = 6.0f;

void AddChainFilters(OstrelContext* context) {
  char line[kItemSize];
  char filter_name[kItemSize];
  char filter_parameter[kItemSize];
  const char* pList = context->audio_filters;
  while (NextToken(&pList, ",", line, kItemSize)) {
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) continue;
    *equals = '\0';
    std::strcpy(filter_name, line);
    std::strcpy(filter_parameter, equals + 1);
    if (filter_name[0] == '\0' || filter_parameter[0] == '\0') continue;
    if (context->chain_count >= kMaxChainFilters) continue;
    AVFilterContext* instance =
        CreateChainFilter(context->audio_graph, filter_name, filter_parameter);
    if (instance != nullptr) context->chain[context->chain_count++] = instance;
  }
}

// One more filter of the graph, created with `args`; null when it cannot be.
AVFilterContext* AddGraphFilter(OstrelContext* context, const char* filter_name, const char* args) {
  const CodecEntryPoints& codec = Codec();
  const AVFilter* filter = codec.avfilter_get_by_name(filter_name);
  if (filter == nullptr) return nullptr;
  AVFilterContext* instance = codec.avfilter_graph_alloc_filter(context->audio_graph, filter, filter_name);
  if (instance == nullptr) return nullptr;
  // A failed instance stays in the graph, to be freed with it.
  return codec.avfilter_init_str(instance, args) >= 0 ? instance : nullptr;
}

// Chain filters may change the sample format, layout or rate (volume hands
// on floats, for one; aresample or asetrate may take the rate below what
// atempo can run at); this pins what reaches atempo, and so the sink, to the
// block's own, so that libavfilter converts and the write-back reads what it
// expects.
bool AddFormatFilter(OstrelContext* context, int sample_rate, const char* format_name,
                     std::uint64_t channel_layout) {
  char args[kArgsSize];
  std::snprintf(args, sizeof args, "sample_fmts=%s:sample_rates=%d:channel_layouts=0x%" PRIx64,
                format_name, sample_rate, channel_layout);
  context->format_filter = AddGraphFilter(context, "aformat", args);
  return context->format_filter != nullptr;
}

bool AddFrameSizeFilter(OstrelContext* context, int sample_rate) {
  char args[kArgsSize];
  std::snprintf(args, sizeof args, "nb_out_samples=%d:pad=0", TempoWindow(sample_rate));
  context->frame_size_filter = AddGraphFilter(context, "asetnsamples", args);
  return context->frame_size_filter != nullptr;
}

bool Link(AVFilterContext* from, AVFilterContext* to) {
  return Codec().avfilter_link(from, 0, to, 0) >= 0;
}

}  // namespace

int TempoWindow(int sample_rate) {
  const int minimum = sample_rate / 24;
  if (minimum <= 0) return 0;
  int window = 1;
  while (window < minimum) window *= 2;
  return window;
}

AVFilterContext* CreateChainFilter(AVFilterGraph* graph, const char* name, const char* options) {
  const CodecEntryPoints& codec = Codec();
  const AVFilter* filter = codec.avfilter_get_by_name(name);
  if (filter == nullptr) return nullptr;
  // The instance takes the filter's own name, so repeated filters share it.
  AVFilterContext* instance = codec.avfilter_graph_alloc_filter(graph, filter, name);
  if (instance == nullptr) return nullptr;
  if (codec.avfilter_init_str(instance, options) < 0) {
    codec.avfilter_free(instance);
    return nullptr;
  }
  return instance;
}

void ReleaseAudioGraph(OstrelContext* context) {
  if (context->audio_graph == nullptr) return;
  const CodecEntryPoints& codec = Codec();
  for (int i = 0; i < context->chain_count; ++i) codec.avfilter_free(context->chain[i]);
  context->chain_count = 0;
  codec.avfilter_free(context->format_filter);
  codec.avfilter_free(context->frame_size_filter);
  codec.avfilter_free(context->audio_sink);
  codec.avfilter_free(context->tempo_filter);
  codec.avfilter_free(context->audio_src);
  codec.avfilter_graph_free(&context->audio_graph);
  context->format_filter = nullptr;
  context->frame_size_filter = nullptr;
  context->audio_src = nullptr;
  context->audio_sink = nullptr;
  context->tempo_filter = nullptr;
  context->audio_graph = nullptr;
  context->audio_ready = 0;
}

void ForgetAudioGraph(OstrelContext* context) {
  context->chain_count = 0;
  context->format_filter = nullptr;
  context->frame_size_filter = nullptr;
  context->audio_src = nullptr;
  context->audio_sink = nullptr;
  context->tempo_filter = nullptr;
  context->audio_graph = nullptr;
  context->audio_ready = 0;
  // No block has this format, so the next call rebuilds.
  context->sample_fmt = -1;
}

void DiscardAudioGraph(OstrelContext* context) {
  if (context->audio_graph == nullptr) return;
  Codec().avfilter_graph_free(&context->audio_graph);
  context->audio_graph = nullptr;
}

bool BuildAudioGraph(OstrelContext* context, int sample_rate) {
  const CodecEntryPoints& codec = Codec();
  if (context->audio_graph != nullptr) ReleaseAudioGraph(context);
  context->samples_pushed = 0;
  context->samples_pulled = 0;
  // atempo asserts on a window of zero, which would end the host process.
  if (TempoWindow(sample_rate) == 0) return false;
  context->audio_graph = codec.avfilter_graph_alloc();
  if (context->audio_graph == nullptr) return false;
  // Run every filter on the caller's thread instead of a pool per graph.
  context->audio_graph->nb_threads = 1;

  const AVFilter* abuffer = codec.avfilter_get_by_name("abuffer");
  const AVFilter* abuffersink = codec.avfilter_get_by_name("abuffersink");
  const AVFilter* atempo = codec.avfilter_get_by_name("atempo");
  if (abuffer == nullptr || abuffersink == nullptr || atempo == nullptr) return false;

  const std::uint64_t channel_layout =
      static_cast<std::uint64_t>(codec.av_get_default_channel_layout(context->channels));
  const char* format_name =
      codec.av_get_sample_fmt_name(static_cast<AVSampleFormat>(context->sample_fmt));
  if (format_name == nullptr) return false;

  char args[kArgsSize];
  std::snprintf(args, sizeof args,
                "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx", sample_rate,
                sample_rate, format_name, static_cast<unsigned long long>(channel_layout));
  if (codec.avfilter_graph_create_filter(&context->audio_src, abuffer, "in", args, nullptr,
                                         context->audio_graph) < 0) {
    return false;
  }
  if (codec.avfilter_graph_create_filter(&context->audio_sink, abuffersink, "out", nullptr,
                                         nullptr, context->audio_graph) < 0) {
    return false;
  }

  context->tempo_filter = codec.avfilter_graph_alloc_filter(context->audio_graph, atempo, "atempo");
  if (context->tempo_filter == nullptr) return false;
  std::snprintf(args, sizeof args, "tempo=%f", static_cast<double>(context->tempo));
  if (codec.avfilter_init_str(context->tempo_filter, args) < 0) return false;

  AddChainFilters(context);
  if (context->chain_count > 0 && !AddFormatFilter(context, sample_rate, format_name, channel_layout)) {
    return false;
  }
  if (context->tempo > kLargestUncutTempo && !AddFrameSizeFilter(context, sample_rate)) return false;

  AVFilterContext* previous = context->audio_src;
  for (int i = 0; i < context->chain_count; ++i) {
    if (!Link(previous, context->chain[i])) return false;
    previous = context->chain[i];
  }
  for (AVFilterContext* filter : {context->format_filter, context->frame_size_filter}) {
    if (filter == nullptr) continue;
    if (!Link(previous, filter)) return false;
    previous = filter;
  }
  if (!Link(previous, context->tempo_filter)) return false;
  if (!Link(context->tempo_filter, context->audio_sink)) return false;

  if (codec.avfilter_graph_config(context->audio_graph, nullptr) < 0) return false;
  // A chain that relabels or resamples the stream far outside real rates
  // ("asetrate=1" makes each block 1024 seconds long) would make every call
  // convert millions of samples back to the block's rate.
  if (context->chain_count > 0) {
    const int chain_rate = context->chain[context->chain_count - 1]->outputs[0]->sample_rate;
    if (chain_rate < kLowestSampleRate || chain_rate > kHighestSampleRate) return false;
  }
  context->audio_ready = 1;
  return true;
}

}  // namespace ostrel
