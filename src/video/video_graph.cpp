#include "video/video_graph.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "context/graph_account.h"
#include "context/half_retry.h"
#include "runtime/codec_log.h"
#include "runtime/codec_objects.h"
#include "runtime/codec_runtime.h"
#include "video/graph_limits.h"
#include "video/input_pool.h"
#include "video/picture_fit.h"
#include "video/video_frames.h"

namespace ostrel {
namespace {

constexpr int kArgsSize = 512;

// Why the build under way was refused by the library's own limits, for its
// reason line; null when FFmpeg refused it.
thread_local const char* refused_because = nullptr;
int RefuseBuild(const char* why) {
  refused_because = why;
  return kRefused;
}

// One line for a build that failed with `error`, naming the description, the
// size and why: the limit, or FFmpeg's code and the error it logged.
void LogBuildRefusal(const VideoHalf& half, int error) {
  if (!LogWanted(kLogWarning)) return;
  char code[128] = "";
  if (refused_because == nullptr) Codec().av_strerror(error, code, sizeof code);
  const char* said = refused_because == nullptr ? LastFfmpegError() : "";
  LogReason(kLogWarning, "video graph \"%.200s\" at %dx%d refused: %s%s%s%s", half.video_filters, half.width,
            half.height, refused_because != nullptr ? refused_because : code, said[0] != '\0' ? " (FFmpeg: " : "",
            said, said[0] != '\0' ? ")" : "");
}

// Logs why the build failed and ends what it made in the state the failure
// calls for; false, for the build to return.
bool EndRefusedBuild(VideoHalf& half, int error) {
  LogBuildRefusal(half, error);
  EndGraph(half, StateAfterFailedBuild(error));
  return false;
}

// A sink that takes YUV420P only, so that libavfilter converts any other
// output itself, as if the description ended in format=yuv420p. The format
// list has to be set on the instance before its initialisation: handed to
// avfilter_graph_create_filter as the opaque record, libavfilter 7 drops it.
AVFilterContext* CreateSink(AVFilterGraph* graph, int* error) {
  const CodecEntryPoints& codec = Codec();
  *error = AVERROR_FILTER_NOT_FOUND;
  const AVFilter* buffersink = codec.avfilter_get_by_name("buffersink");
  if (buffersink == nullptr) return nullptr;
  *error = AVERROR(ENOMEM);
  AVFilterContext* sink = codec.avfilter_graph_alloc_filter(graph, buffersink, "out");
  if (sink == nullptr) return nullptr;
  static const enum AVPixelFormat kSinkFormats[] = {AV_PIX_FMT_YUV420P};
  *error = codec.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const std::uint8_t*>(kSinkFormats),
                                static_cast<int>(sizeof kSinkFormats), AV_OPT_SEARCH_CHILDREN);
  if (*error >= 0) *error = codec.avfilter_init_str(sink, nullptr);
  if (*error < 0) return nullptr;  // the graph frees the instance
  *error = 0;
  return sink;
}

// Allocates the half's graph with the "buffer" source and the sink; stops at
// the first part that fails, what was made left for the release.
int CreateSourceAndSink(VideoHalf& half) {
  const CodecEntryPoints& codec = Codec();
  half.video_graph = codec.avfilter_graph_alloc();
  if (half.video_graph == nullptr) return AVERROR(ENOMEM);
  // One thread, the caller's, unless the host asked for slice threads.
  // libavfilter starts a graph's pool as its first filter is allocated, so
  // both fields are set before the source; the pool ends with the graph.
  half.video_graph->nb_threads = half.graph_threads;
  half.video_graph->thread_type = half.video_graph->nb_threads > 1 ? AVFILTER_THREAD_SLICE : 0;

  const AVFilter* buffer = codec.avfilter_get_by_name("buffer");
  if (buffer == nullptr) return AVERROR_FILTER_NOT_FOUND;
  char args[kArgsSize];
  std::snprintf(args, sizeof args,
                "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:frame_rate=%d/%d:pixel_aspect=%d/%d",
                half.width, half.height, 0, 1, kSourceFrameRate, kSourceFrameRate, 1, 1, 1);
  const int created =
      codec.avfilter_graph_create_filter(&half.video_src, buffer, "in", args, nullptr, half.video_graph);
  if (created < 0) return created;
  int error = 0;
  half.video_sink = CreateSink(half.video_graph, &error);
  return error;
}

// Parses the description between the source's output and `description_end`
// and checks what it made against the graph limits (the description's own
// text was checked before the build began); `own_filters` is how
// many filters of the graph are the library's own.
int ParseDescription(VideoHalf& half, AVFilterContext* description_end, unsigned own_filters) {
  const CodecEntryPoints& codec = Codec();
  // The description's first filter takes its input from the source's open
  // output, which the parser knows by its label "in"; its last filter feeds
  // the sink's open input, labelled "out". From the description's side the
  // source's pad is an output and the sink's an input, hence the names.
  InOutPtr outputs(codec.avfilter_inout_alloc());
  InOutPtr inputs(codec.avfilter_inout_alloc());
  if (outputs == nullptr || inputs == nullptr) return AVERROR(ENOMEM);
  outputs->name = codec.av_strdup("in");
  outputs->filter_ctx = half.video_src;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = codec.av_strdup("out");
  inputs->filter_ctx = description_end;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  if (outputs->name == nullptr || inputs->name == nullptr) return AVERROR(ENOMEM);

  // The parse takes the lists and hands back what it left unconnected.
  AVFilterInOut* open_inputs = inputs.release();
  AVFilterInOut* open_outputs = outputs.release();
  const int parse_result =
      codec.avfilter_graph_parse_ptr(half.video_graph, half.video_filters, &open_inputs, &open_outputs, nullptr);
  inputs.reset(open_inputs);
  outputs.reset(open_outputs);
  if (parse_result < 0) {
    // A failed parse frees every filter of the graph, the source and the
    // sink included; the graph itself stays for the release.
    half.video_src = nullptr;
    half.video_sink = nullptr;
    return parse_result;
  }
  return ParsedGraphWithinLimits(*half.video_graph, own_filters)
             ? 0
             : RefuseBuild("more than 256 filters, or v360 tables past the memory budget");
}

// Builds buffer -> description -> buffersink into the half, with the fitting
// filters before the sink when `fit` is given, and configures it. On failure
// what was made is left for the caller to release.
int ConfigureVideoGraph(VideoHalf& half, const PictureFit* fit) {
  int error = CreateSourceAndSink(half);
  if (error < 0) return error;
  AVFilterContext* description_end = half.video_sink;
  half.fit_scaler = nullptr;
  if (fit != nullptr) {
    description_end = AddFittingFilters(half.video_graph, *fit, half.width, half.height, half.video_sink, &error);
    if (description_end == nullptr) return error;
    half.fit_scaler = description_end;
  }
  // The source, the sink and the fitting filters are the library's own.
  error = ParseDescription(half, description_end, fit != nullptr ? 4u : 2u);
  if (error < 0) return error;
  error = Codec().avfilter_graph_config(half.video_graph, nullptr);
  if (error < 0) return error;
  return ConfiguredGraphWithinLimits(*half.video_graph)
             ? 0
             : RefuseBuild("a picture beyond 16384x16384 pixels, or pictures and tables past the memory budget");
}

// Ends the graph a build replaces. What outlives a rebuild stays with the
// half: the account (selected for the thread while a call runs), the picture
// fitter, and the input pool, readied for the stored size.
void EndGraphForRebuild(VideoHalf& half) {
  InputPool* const pool = std::exchange(half.pool, nullptr);
  AVBufferAccount* const account = std::exchange(half.account, nullptr);
  PictureFitter* const fitter = std::exchange(half.fitter, nullptr);
  EndGraph(half, HalfState::kNoGraph);
  half.pool = pool;
  half.account = account;
  half.fitter = fitter;
  KeepPoolForRebuild(half);
}

// The size and sample aspect of the description's picture are only known
// once the graph is configured; one of another size, or of pixels not square
// (setsar, setdar), is built again with the fitting filters, since the
// host's frame has square pixels; the same size of square pixels stays
// exactly as the description makes it.
int FitDescriptionPicture(VideoHalf& half) {
  const AVFilterLink& output = *half.video_sink->inputs[0];
  const AVRational sar = output.sample_aspect_ratio;
  if (output.w == half.width && output.h == half.height && SquarePixels(sar.num, sar.den)) return 0;
  const PictureFit fit = FitInto(half.width, half.height, output.w, output.h, sar.num, sar.den);
  // Taken before the graph whose output link this is goes.
  const FittedPicture fitted = {output.w, output.h, sar.num, sar.den};
  EndGraphForRebuild(half);
  const int error = ConfigureVideoGraph(half, &fit);
  half.fitted = fitted;
  return error;
}

}  // namespace

bool BuildVideoGraph(VideoHalf& half) {
  refused_because = nullptr;
  ForgetFfmpegError();
  // The text is checked before anything is allocated for it.
  int error = DescriptionWithinLimits(half.video_filters)
                  ? 0
                  : RefuseBuild("far more ',' and ';' than 256 filters take");
  EndGraphForRebuild(half);
  if (error >= 0) error = ConfigureVideoGraph(half, nullptr);
  if (error >= 0 && !half.fit_each_picture) error = FitDescriptionPicture(half);
  if (error < 0) return EndRefusedBuild(half, error);
  half.state = HalfState::kReady;
  half.budget_logged = false;
  return true;
}

void EndGraph(VideoHalf& half, HalfState next_state) {
  // A graph of an earlier load, or one left after the libraries went, sits
  // in code that may be gone or elsewhere now.
  const bool ours = CodecReady() && half.load == CurrentLoad();
  if (ours && half.video_graph != nullptr) Codec().avfilter_graph_free(&half.video_graph);
  half.video_graph = nullptr;
  half.video_src = nullptr;
  half.video_sink = nullptr;
  half.fit_scaler = nullptr;
  half.counts = {};
  // The graph let go of its buffers first; a pool still referenced goes with
  // its last buffer.
  ReleaseInputPool(half.pool);
  half.pool = nullptr;
  CloseGraphAccount(half.account, !ours);
  half.account = nullptr;
  if (ours) {
    ReleasePictureFitter(half.fitter);
  } else {
    ForgetPictureFitter(half.fitter);
  }
  half.fitter = nullptr;
  half.state = next_state;
}

}  // namespace ostrel
