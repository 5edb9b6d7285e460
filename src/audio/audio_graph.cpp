#include "audio/audio_graph.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio/audio_half.h"
#include "audio/audio_rates.h"
#include "audio/chain_text.h"
#include "context/half_retry.h"
#include "context/ostrel_context.h"
#include "runtime/codec_log.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

constexpr int kArgsSize = 512;

// Above this tempo atempo reads its input in steps longer than its ring
// buffer (three windows) and aborts the process on a frame longer than a
// window.
constexpr float kLargestUncutTempo = 6.0f;

// Why the build under way was refused by the library's own checks, for its
// reason line; null when FFmpeg refused it.
thread_local const char* refused_because = nullptr;
int RefuseBuild(const char* why) {
  refused_because = why;
  return kRefused;
}

// A chain item left out of the graph, and why, in one line.
void LogSkippedItem(const char* item, const char* why) {
  LogReason(kLogWarning, "audio chain item \"%.260s\" skipped: %s", item, why);
}

// The one way the graph's filters are made: an instance of `filter_name`
// called `instance_name`, initialised with `args`. An instance that does not
// initialise is freed at once, so null means the graph holds nothing of it;
// `*error` then says why (AVERROR(ENOMEM) when memory ran out).
AVFilterContext* CreateFilter(AVFilterGraph* graph, const char* filter_name,
                              const char* instance_name, const char* args, int* error) {
  const CodecEntryPoints& codec = Codec();
  *error = AVERROR_FILTER_NOT_FOUND;
  const AVFilter* filter = codec.avfilter_get_by_name(filter_name);
  if (filter == nullptr) return nullptr;
  *error = AVERROR(ENOMEM);
  AVFilterContext* instance = codec.avfilter_graph_alloc_filter(graph, filter, instance_name);
  if (instance == nullptr) return nullptr;
  *error = codec.avfilter_init_str(instance, args);
  if (*error < 0) {
    codec.avfilter_free(instance);
    return nullptr;
  }
  *error = 0;
  return instance;
}

// One chain item the splitter left in: its listed rates checked, its
// instance made and kept. 1 when it went in, 0 when skipped, or the error
// that fails the build.
int AddChainItem(AudioHalf& half, const ChainItem& item) {
  if (!ListedRatesTaken(half.audio_graph, item.name, item.options)) {
    return RefuseBuild("a chain item lists a rate outside 24..768000 Hz");
  }
  // The instance takes the filter's own name, so repeated filters share it.
  int error = 0;
  AVFilterContext* instance = CreateFilter(half.audio_graph, item.name, item.name, item.options, &error);
  // Only a plain out-of-memory fails the build: any other refusal of an
  // item is the item's own, and skipped as always (amovie, for one,
  // answers with libavformat's code for a file it cannot open).
  if (error == AVERROR(ENOMEM)) return error;
  if (instance == nullptr) {
    if (LogWanted(kLogWarning)) {
      char code[128];
      Codec().av_strerror(error, code, sizeof code);
      LogReason(kLogWarning, "audio chain item \"%.260s\" skipped: options refused (%s)", item.text, code);
    }
    return 0;
  }
  half.chain[half.chain_count++] = instance;
  if (!NamedRatesTaken(instance)) return RefuseBuild("a chain item sets a rate outside 24..768000 Hz");
  return 1;
}

// Splits the chain text and creates its filters. Bad items are skipped; an
// item that names a rate outside what a graph takes fails the build before
// libavfilter sizes any resampler for it, and one whose instance ran out of
// memory fails it too: skipped, it would leave a graph that builds without
// a filter the chain names.
int AddChainFilters(AudioHalf& half) {
  const auto known = [](const char* name) { return Codec().avfilter_get_by_name(name) != nullptr; };
  return SplitChain(half.audio_filters, kMaxChainFilters, known, [&half](const ChainItem& item) {
    if (item.skip != ChainSkip::kNone) {
      LogSkippedItem(item.text, ChainSkipText(item.skip));
      return 0;
    }
    return AddChainItem(half, item);
  });
}

// Chain filters may change the sample format, layout or rate (volume hands
// on floats, for one); this pins what reaches atempo, and so the sink, to the
// block's own, so that libavfilter converts and the write-back reads what it
// expects.
int AddFormatFilter(AudioHalf& half, int sample_rate, const char* format_name,
                    std::uint64_t channel_layout) {
  char args[kArgsSize];
  std::snprintf(args, sizeof args, "sample_fmts=%s:sample_rates=%d:channel_layouts=0x%" PRIx64,
                format_name, sample_rate, channel_layout);
  int error = 0;
  half.format_filter = CreateFilter(half.audio_graph, "aformat", "aformat", args, &error);
  return error;
}

// atempo makes one output frame of round(n / tempo) samples per n samples
// it is given, and a call pulls one frame: cut into block-sized frames, a
// chain's long frames or bursts give output on every call, and frames that
// already are block-sized pass through untouched (libavfilter hands on the
// same frame). No padding: the stream's last samples go on as they are.
int AddFrameSizeFilter(AudioHalf& half, int frame_size) {
  char args[kArgsSize];
  std::snprintf(args, sizeof args, "nb_out_samples=%d:pad=0", frame_size);
  int error = 0;
  half.frame_size_filter =
      CreateFilter(half.audio_graph, "asetnsamples", "asetnsamples", args, &error);
  half.frame_size = frame_size;
  return error;
}

int Link(AVFilterContext* from, AVFilterContext* to) {
  return Codec().avfilter_link(from, 0, to, 0);
}

// The graph with its source, sink and atempo, which every build has, for
// the block's format `format_name` and `channel_layout`.
int CreateEnds(AudioHalf& half, int sample_rate, const char* format_name, std::uint64_t channel_layout) {
  const CodecEntryPoints& codec = Codec();
  half.audio_graph = codec.avfilter_graph_alloc();
  if (half.audio_graph == nullptr) return AVERROR(ENOMEM);
  // Run every filter on the caller's thread instead of a pool per graph.
  half.audio_graph->nb_threads = 1;

  char args[kArgsSize];
  std::snprintf(args, sizeof args,
                "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx", sample_rate,
                sample_rate, format_name, static_cast<unsigned long long>(channel_layout));
  int error = 0;
  half.audio_src = CreateFilter(half.audio_graph, "abuffer", "in", args, &error);
  if (half.audio_src == nullptr) return error;
  half.audio_sink = CreateFilter(half.audio_graph, "abuffersink", "out", nullptr, &error);
  if (half.audio_sink == nullptr) return error;
  std::snprintf(args, sizeof args, "tempo=%f", static_cast<double>(half.tempo));
  half.tempo_filter = CreateFilter(half.audio_graph, "atempo", "atempo", args, &error);
  return half.tempo_filter == nullptr ? error : 0;
}

// source -> chain -> [aformat] -> asetnsamples -> atempo -> sink.
int LinkInOrder(AudioHalf& half) {
  int error = 0;
  AVFilterContext* previous = half.audio_src;
  for (int i = 0; i < half.chain_count; ++i) {
    if ((error = Link(previous, half.chain[i])) < 0) return error;
    previous = half.chain[i];
  }
  for (AVFilterContext* filter : {half.format_filter, half.frame_size_filter}) {
    if (filter == nullptr) continue;
    if ((error = Link(previous, filter)) < 0) return error;
    previous = filter;
  }
  if ((error = Link(previous, half.tempo_filter)) < 0) return error;
  return Link(half.tempo_filter, half.audio_sink);
}

// Everything but the configuration; 0, or the error of the first step that
// fails.
int CreateAndLink(AudioHalf& half, int sample_rate, int block_samples) {
  const CodecEntryPoints& codec = Codec();
  // atempo asserts on a window of zero, which would end the host process.
  if (TempoWindow(sample_rate) == 0) return RefuseBuild("the rate is too low for atempo");
  const std::uint64_t channel_layout =
      static_cast<std::uint64_t>(codec.av_get_default_channel_layout(half.channels));
  const char* format_name =
      codec.av_get_sample_fmt_name(static_cast<AVSampleFormat>(half.sample_fmt));
  if (format_name == nullptr) return RefuseBuild("no sample format");

  int error = CreateEnds(half, sample_rate, format_name, channel_layout);
  if (error < 0) return error;
  if ((error = AddChainFilters(half)) < 0) return error;
  if (half.chain_count > 0 && (error = AddFormatFilter(half, sample_rate, format_name, channel_layout)) < 0) {
    return error;
  }
  if ((error = AddFrameSizeFilter(half, FrameSizeFor(block_samples, half.tempo, sample_rate))) < 0) {
    return error;
  }
  return LinkInOrder(half);
}

// One line for a build that failed with `error`: the chain, the block's
// stream and why, the library's check or FFmpeg's code and the error it
// logged.
void LogBuildRefusal(const AudioHalf& half, int error) {
  if (!LogWanted(kLogWarning)) return;
  char code[128] = "";
  if (refused_because == nullptr) Codec().av_strerror(error, code, sizeof code);
  const char* said = refused_because == nullptr ? LastFfmpegError() : "";
  LogReason(kLogWarning, "audio graph \"%.200s\" at %d Hz, %d channels, tempo %.2f refused: %s%s%s%s",
            half.audio_filters, half.sample_rate, half.channels, static_cast<double>(half.tempo),
            refused_because != nullptr ? refused_because : code, said[0] != '\0' ? " (FFmpeg: " : "", said,
            said[0] != '\0' ? ")" : "");
}

// Logs why the build failed and ends what it made in the state the failure
// calls for; false, for the build to return.
bool EndRefusedBuild(AudioHalf& half, int error) {
  LogBuildRefusal(half, error);
  EndGraph(half, StateAfterFailedBuild(error));
  return false;
}

}  // namespace

bool SameGraphShape(float tempo, float other_tempo) {
  return (tempo > kLargestUncutTempo) == (other_tempo > kLargestUncutTempo);
}

int FrameSizeFor(int block_samples, float tempo, int sample_rate) {
  if (tempo > kLargestUncutTempo && block_samples > TempoWindow(sample_rate)) {
    return TempoWindow(sample_rate);
  }
  return block_samples;
}

bool SetFrameSize(AudioHalf& half, int frame_size) {
  // asetnsamples reads its size afresh whenever it cuts a frame; samples it
  // holds are cut to the new size from then on.
  if (half.frame_size_filter == nullptr ||
      Codec().av_opt_set_int(half.frame_size_filter, "nb_out_samples", frame_size,
                             AV_OPT_SEARCH_CHILDREN) < 0) {
    return false;
  }
  half.frame_size = frame_size;
  return true;
}

bool SendTempo(AudioHalf& half, float tempo) {
  if (half.tempo_filter == nullptr) return false;
  char args[kArgsSize];
  std::snprintf(args, sizeof args, "%f", static_cast<double>(tempo));
  // To our own instance: a chain may hold an atempo of its own, under the
  // same instance name.
  return Codec().avfilter_process_command(half.tempo_filter, "tempo", args, nullptr, 0, 0) >= 0;
}

int TempoWindow(int sample_rate) {
  const int minimum = sample_rate / 24;
  if (minimum <= 0) return 0;
  int window = 1;
  while (window < minimum) window *= 2;
  return window;
}

bool BuildAudioGraph(AudioHalf& half, int sample_rate, int block_samples) {
  EndGraph(half, HalfState::kNoGraph);
  refused_because = nullptr;
  ForgetFfmpegError();
  int error = CreateAndLink(half, sample_rate, block_samples);
  if (error >= 0) error = Codec().avfilter_graph_config(half.audio_graph, nullptr);
  if (error < 0) return EndRefusedBuild(half, error);
  half.state = HalfState::kReady;
  half.budget_logged = false;
  return true;
}

}  // namespace ostrel
