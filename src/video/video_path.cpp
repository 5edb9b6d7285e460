#include "video/video_path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "context/graph_account.h"
#include "context/half_load.h"
#include "context/half_retry.h"
#include "context/held_buffer.h"
#include "context/ostrel_context.h"
#include "context/text.h"
#include "runtime/codec_log.h"
#include "runtime/codec_objects.h"
#include "runtime/platform.h"
#include "video/graph_limits.h"
#include "video/input_pool.h"
#include "video/picture_fit.h"

namespace ostrel {
namespace {

constexpr int kArgsSize = 512;
constexpr int kFrameRate = 25;

// A graph may make several pictures of one input frame (yadif=mode=1,
// fps=50) or make them without end (loop once full). The host takes one per
// call; after it, up to this many more that the graph makes without new
// input are pulled and dropped, so what waits stays bounded.
constexpr int kMostSurplusFrames = 3;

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

// The host's I420 layout is only unambiguous for even sizes, and its buffer
// size must be representable.
bool FrameSizeAccepted(const VideoFrameInfo& frame) {
  if (frame.width < 0 || frame.height < 0) return false;
  if (frame.width % 2 != 0 || frame.height % 2 != 0) return false;
  const std::int64_t luma_bytes = std::int64_t{frame.width} * frame.height;
  return luma_bytes <= INT32_MAX && luma_bytes * 3 / 2 <= INT32_MAX;
}

// Copies `rows` rows of `row_bytes`; each side's rows step by its own
// (signed) line size. Rows that follow each other without a gap on both
// sides go in one copy, which is measurably faster than a copy a row.
void CopyRows(std::uint8_t* destination, int destination_linesize, const std::uint8_t* source,
              int source_linesize, int row_bytes, int rows) {
  if (rows <= 0 || row_bytes <= 0) return;
  if (destination_linesize == row_bytes && source_linesize == row_bytes) {
    platform::CopyBytes(destination, source, std::size_t(row_bytes) * std::size_t(rows));
    return;
  }
  for (int r = 0; r < rows; ++r) {
    platform::CopyBytes(destination + std::ptrdiff_t{r} * destination_linesize,
                        source + std::ptrdiff_t{r} * source_linesize, static_cast<std::size_t>(row_bytes));
  }
}

// Copies `rows` rows of `row_bytes` from a plane of the output frame to a
// packed destination.
void CopyPlane(std::uint8_t* destination, const std::uint8_t* source, int linesize, int row_bytes,
               int rows) {
  CopyRows(destination, row_bytes, source, linesize, row_bytes, rows);
}

// Writes the output picture, already at the host's size and in its format,
// over the host's planes.
void CopyBack(const AVFrame& out, const VideoFrameInfo& frame) {
  std::uint8_t* const y_plane = frame.data;
  std::uint8_t* const u_plane = frame.data + std::ptrdiff_t{frame.width} * frame.height;
  std::uint8_t* const v_plane = frame.data + std::ptrdiff_t{frame.width} * frame.height * 5 / 4;
  CopyPlane(y_plane, out.data[0], out.linesize[0], frame.width, frame.height);
  CopyPlane(u_plane, out.data[1], out.linesize[1], frame.width / 2, frame.height / 2);
  CopyPlane(v_plane, out.data[2], out.linesize[2], frame.width / 2, frame.height / 2);
}

std::int64_t Align(std::int64_t value, std::int64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Where the planes of a pooled input frame sit: the layout av_frame_get_buffer
// gives a YUV420P frame (rows aligned to 32 bytes, the height padded to 32
// rows, 32 bytes between planes), so filters see their input laid out as
// FFmpeg lays out a frame it allocates itself. Computed in 64 bits on every
// platform: a size near the int range must not wrap before it is compared
// with it.
struct InputLayout {
  std::int64_t linesize[3];
  std::int64_t offset[3];
  std::int64_t size;
};

constexpr std::int64_t kRowAlignment = 32;
constexpr std::int64_t kPlanePadding = 32;

InputLayout LayoutFor(int width, int height) {
  InputLayout layout{};
  layout.linesize[0] = Align(width, kRowAlignment);
  layout.linesize[1] = layout.linesize[2] = Align((layout.linesize[0] + 1) / 2, kRowAlignment);
  const std::int64_t padded_height = Align(height, 32);
  const std::int64_t luma = layout.linesize[0] * padded_height;
  const std::int64_t chroma = layout.linesize[1] * ((padded_height + 1) / 2);
  layout.offset[0] = 0;
  layout.offset[1] = luma + kPlanePadding;
  layout.offset[2] = luma + chroma + 2 * kPlanePadding;
  layout.size = luma + 2 * chroma + 4 * kPlanePadding;
  return layout;
}

// What the graph may hold before it is given no more input: 128 MiB, or 32
// frames where that is more. What it holds is the host's frames it still
// references and whatever libavutil allocated for it (graph_account.h): a
// filter that copies in front of one that keeps frames (hflip,reverse; the
// RGB conversion before thumbnail) holds copies, not the host's buffers. A
// graph that takes every frame and keeps it (reverse, loop with a size
// beyond the stream, the second input of concat) would otherwise grow by a
// frame per call. 128 MiB is 42 frames at 1080p (362 at 640x360), far above
// what temporal filters keep (tmix and atadenoise a window of a few frames,
// minterpolate a handful), and still leaves a 32-bit process room for
// several such streams; the frame count decides from about 1440p up, where
// fewer frames would starve those windows.
constexpr std::int64_t kHeldInputBytes = std::int64_t{128} << 20;
constexpr std::int64_t kHeldInputFrames = 32;

// What a stream may hold whatever the other streams of the process hold:
// 16 MiB, or 10 frames where that is more, enough for every temporal
// filter's window (atadenoise keeps 9). Beyond it a graph grows only while
// all of them together stay within kProcessHeldBytes.
constexpr std::int64_t kHeldShareBytes = std::int64_t{16} << 20;
constexpr std::int64_t kHeldShareFrames = 10;

std::int64_t FrameCharge(const InputPool& pool) {
  return static_cast<std::int64_t>(InputBlockBytes(pool)) + kFrameBookkeeping;
}

bool WithinHeldInputBudget(const VideoHalf& half) {
  if (half.pool == nullptr) return true;
  const std::int64_t charge = FrameCharge(*half.pool);
  const std::int64_t budget = std::max(kHeldInputBytes, kHeldInputFrames * charge);
  const std::int64_t share = std::min(budget, std::max(kHeldShareBytes, kHeldShareFrames * charge));
  const std::int64_t held = HeldInputBytes(*half.pool) + GraphAccountBytes(half.account);
  return held + charge <= budget && WithinProcessBudget(held, charge, share);
}

// The host's frame copied into a buffer of the half's pool, which the frame
// then holds; null when no buffer can be had.
FramePtr PooledInputFrame(VideoHalf& half, const VideoFrameInfo& frame) {
  const InputLayout layout = LayoutFor(frame.width, frame.height);
  if (half.pool == nullptr) {
    if (layout.size > INT32_MAX) return nullptr;
    half.pool = CreateInputPool(static_cast<std::size_t>(layout.size));
    if (half.pool == nullptr) return nullptr;
  }
  FramePtr frame_in = AllocateFrame();
  if (frame_in == nullptr) return nullptr;
  frame_in->buf[0] = TakeInputBuffer(*half.pool, kFrameBookkeeping);
  if (frame_in->buf[0] == nullptr) return nullptr;
  const int plane_widths[3] = {frame.width, frame.width / 2, frame.width / 2};
  const int plane_heights[3] = {frame.height, frame.height / 2, frame.height / 2};
  const std::uint8_t* source = frame.data;
  for (int plane = 0; plane < 3; ++plane) {
    // The pool's blocks hold layout.size bytes, which fits an int, and so
    // does every offset and line size inside one.
    std::uint8_t* destination = frame_in->buf[0]->data + layout.offset[plane];
    const int linesize = static_cast<int>(layout.linesize[plane]);
    frame_in->data[plane] = destination;
    frame_in->linesize[plane] = linesize;
    CopyRows(destination, linesize, source, plane_widths[plane], plane_widths[plane], plane_heights[plane]);
    source += std::size_t(plane_widths[plane]) * std::size_t(plane_heights[plane]);
  }
  frame_in->extended_data = frame_in->data;
  frame_in->width = frame.width;
  frame_in->height = frame.height;
  frame_in->format = AV_PIX_FMT_YUV420P;
  return frame_in;
}

// Everything of the half that belongs to one graph and the counts kept for
// it; the stored size, the description, the input pool and the state stay.
void ClearVideoGraphFields(VideoHalf& half) {
  half.video_graph = nullptr;
  half.video_src = nullptr;
  half.video_sink = nullptr;
  half.fit_scaler = nullptr;
  half.frame_index = 0;
  half.pushed = false;
  half.frames_pushed = 0;
  half.newest_pushed = 0;
  half.pictures_given = 0;
  half.given_through = 0;
}

// Frees the graph, if there is one, and clears its fields; the input pool
// stays for the next graph of the size.
void FreeGraph(VideoHalf& half) {
  if (half.video_graph != nullptr) Codec().avfilter_graph_free(&half.video_graph);
  ClearVideoGraphFields(half);
}

// Frees whatever graph the half has through the libraries loaded now, and
// its input pool, and leaves the half in `state` with every graph field
// cleared. The graph lets go of its buffers first; a pool still referenced
// goes with its last buffer.
void ReleaseVideoGraph(VideoHalf& half, HalfState state) {
  FreeGraph(half);
  ReleaseInputPool(half.pool);
  half.pool = nullptr;
  CloseGraphAccount(half.account, false);
  half.account = nullptr;
  ReleasePictureFitter(half.fitter);
  half.fitter = nullptr;
  half.state = state;
}

// Drops whatever graph the half has without a call into FFmpeg, for a graph
// of libraries no longer loaded, with the same fields cleared as by
// ReleaseVideoGraph; the next call rebuilds. The pool's idle blocks are the
// library's own and go; what the forgotten graph holds is never released.
void ForgetVideoGraph(VideoHalf& half) {
  ClearVideoGraphFields(half);
  ReleaseInputPool(half.pool);
  half.pool = nullptr;
  CloseGraphAccount(half.account, true);
  half.account = nullptr;
  ForgetPictureFitter(half.fitter);
  half.fitter = nullptr;
  half.state = HalfState::kNoGraph;
  half.rebuild = true;
}

// Whether the call can be served at all: a frame with pixels, of a size the
// host's I420 layout describes, and a loaded run-time.
bool CallAccepted(const VideoFrameInfo* frame, const char* description) {
  return frame != nullptr && description != nullptr && CodecReady() && frame->data != nullptr &&
         FrameSizeAccepted(*frame);
}

// Why a frame is not taken, or null when it is.
const char* FrameRefusal(const VideoFrameInfo* frame, const char* description) {
  if (frame == nullptr) return "no frame";
  if (description == nullptr) return "no description";
  if (!CodecReady()) return "the codec libraries are not loaded";
  if (frame->data == nullptr) return "no picture data";
  if (!FrameSizeAccepted(*frame)) return "size not even, negative or too large";
  return nullptr;
}

// Whether the graph, or its absence, no longer matches the call. FFmpeg's
// graph syntax tells letter case apart ("hue=h" is in degrees, "hue=H" in
// radians), so the comparison does too. A fresh half has no text to compare
// and a stored size of 0x0.
bool ParametersChanged(const VideoHalf& half, const VideoFrameInfo& frame, const char* description) {
  return half.rebuild || half.width != frame.width || half.height != frame.height ||
         (half.video_filters != nullptr && std::strcmp(half.video_filters, description) != 0);
}

// Stores the call's size and description as the ones of the next build.
// False when the text cannot be copied: the half then has no graph and
// rebuilds on the next call, since without the text it could not tell a
// change.
bool StoreVideoParameters(VideoHalf& half, const VideoFrameInfo& frame, const char* description) {
  half.width = frame.width;
  half.height = frame.height;
  half.fit_each_picture = false;
  std::free(half.video_filters);
  half.video_filters = CopyText(description);
  if (half.video_filters == nullptr) {
    ReleaseVideoGraph(half, HalfState::kNoGraph);
    half.rebuild = true;
    return false;
  }
  half.rebuild = false;
  return true;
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

// The slice threads each of the half's graphs gets (SetOstrelOption's
// "video_threads"); a fresh record's 0 means 1.
int VideoGraphThreads(const VideoHalf& half) { return half.threads > 1 ? half.threads : 1; }

// Allocates the half's graph with the "buffer" source and the sink; stops at
// the first part that fails, what was made left for the release.
int CreateSourceAndSink(VideoHalf& half) {
  const CodecEntryPoints& codec = Codec();
  half.video_graph = codec.avfilter_graph_alloc();
  if (half.video_graph == nullptr) return AVERROR(ENOMEM);
  // One thread, the caller's, unless the host asked for slice threads.
  // libavfilter starts a graph's pool as its first filter is allocated, so
  // both fields are set before the source; the pool ends with the graph.
  half.video_graph->nb_threads = VideoGraphThreads(half);
  half.video_graph->thread_type = half.video_graph->nb_threads > 1 ? AVFILTER_THREAD_SLICE : 0;

  const AVFilter* buffer = codec.avfilter_get_by_name("buffer");
  if (buffer == nullptr) return AVERROR_FILTER_NOT_FOUND;
  char args[kArgsSize];
  // Frames are stamped with their index in the time base of 1/25, at the
  // declared 25 frames per second, as FFmpeg's own tools stamp them: filters
  // of time (fps, select, setpts, fade, yadif's double rate) depend on it.
  std::snprintf(args, sizeof args,
                "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:frame_rate=%d/%d:pixel_aspect=%d/%d",
                half.width, half.height, 0, 1, kFrameRate, kFrameRate, 1, 1, 1);
  const int created =
      codec.avfilter_graph_create_filter(&half.video_src, buffer, "in", args, nullptr, half.video_graph);
  if (created < 0) return created;
  int error = 0;
  half.video_sink = CreateSink(half.video_graph, &error);
  return error;
}

// Parses the description between the source's output and `description_end`
// and checks what it made against the graph limits; `own_filters` is how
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

  if (!DescriptionWithinLimits(half.video_filters)) return RefuseBuild("far more ',' and ';' than 256 filters take");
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

// Enough for a graph that keeps a frame or two beside the one it works on.
constexpr int kBlocksKeptOverARebuild = 4;

// Builds the graph from the half's width, height and video_filters, in place
// of any graph it had; the half ends ready, failed with nothing built, or
// waiting to retry when memory ran out.
bool BuildVideoGraph(VideoHalf& half) {
  FreeGraph(half);
  refused_because = nullptr;
  ForgetFfmpegError();
  // Blocks of another frame size are of no use to the new graph; at the
  // same size a few stay, so that a new description does not start on
  // fresh pages, but not all that a holding graph had gathered.
  if (half.pool != nullptr) {
    if (static_cast<std::int64_t>(InputBlockBytes(*half.pool)) != LayoutFor(half.width, half.height).size) {
      ReleaseInputPool(half.pool);
      half.pool = nullptr;
    } else {
      TrimInputPool(*half.pool, kBlocksKeptOverARebuild);
    }
  }
  int error = ConfigureVideoGraph(half, nullptr);
  if (error >= 0 && !half.fit_each_picture) {
    // The size and sample aspect of the description's picture are only
    // known once the graph is configured; one of another size, or of pixels
    // not square (setsar, setdar), is built again with the fitting filters,
    // since the host's frame has square pixels; the same size of square
    // pixels stays exactly as the description makes it.
    const AVFilterLink& output = *half.video_sink->inputs[0];
    const AVRational sar = output.sample_aspect_ratio;
    if (output.w != half.width || output.h != half.height || !SquarePixels(sar.num, sar.den)) {
      const PictureFit fit = FitInto(half.width, half.height, output.w, output.h, sar.num, sar.den);
      const int fitted_width = output.w, fitted_height = output.h;
      FreeGraph(half);
      error = ConfigureVideoGraph(half, &fit);
      half.fitted_width = fitted_width;
      half.fitted_height = fitted_height;
      half.fitted_sar_num = sar.num;
      half.fitted_sar_den = sar.den;
    }
  }
  if (error < 0) {
    LogBuildRefusal(half, error);
    ReleaseVideoGraph(half, StateAfterFailedBuild(error));
    return false;
  }
  half.state = HalfState::kReady;
  half.budget_logged = false;
  return true;
}

// Whether this call's frame goes into the graph. A graph that stops taking
// input without ending (loop=loop=-1 once its frames are gathered) never
// asks the source for more; pushing anyway would queue every host frame in
// front of it. So after the first frame one is pushed only once the graph
// has asked for it, and only while what the graph holds of the host's frames
// stays within its budget: a graph that asks for every frame and keeps it
// (reverse) gets no more once full, and more again once it lets go.
bool FrameWanted(const VideoHalf& half) {
  return (!half.pushed || Codec().av_buffersrc_get_nb_failed_requests(half.video_src) > 0) &&
         WithinHeldInputBudget(half);
}

// Copies the host's frame into the graph, stamped with its index; false
// when no buffer can be had, the graph left as it was, or when the source
// refuses the frame: the graph has then lost a frame of the stream and is
// released to be built again.
bool PushFrame(VideoHalf& half, const VideoFrameInfo& frame, std::int64_t pts) {
  FramePtr frame_in = PooledInputFrame(half, frame);
  if (frame_in == nullptr) return false;
  frame_in->pts = pts;
  // The source takes the frame's reference to the pooled buffer.
  if (Codec().av_buffersrc_add_frame(half.video_src, frame_in.get()) < 0) {
    frame_in.reset();
    ReleaseVideoGraph(half, HalfState::kRetrying);
    return false;
  }
  half.pushed = true;
  ++half.frames_pushed;
  half.newest_pushed = pts;
  return true;
}

// Notes that the host got `picture`: the source frame it stands for is read
// from its stamp in the sink's time base, so that a filter that makes two
// pictures of a frame (yadif=mode=1, fps=50) or one of two (framestep=2)
// counts by the frames it took, not by the pictures it made.
void NotePictureGiven(VideoHalf& half, const AVFrame& picture) {
  ++half.pictures_given;
  const AVRational time_base = half.video_sink->inputs[0]->time_base;
  if (picture.pts == AV_NOPTS_VALUE || time_base.num <= 0 || time_base.den <= 0) {
    half.given_through = -1;
    return;
  }
  const double source_frame = static_cast<double>(picture.pts) * time_base.num * kFrameRate / time_base.den;
  // A stamp between two source frames stands for the earlier one; the
  // margin keeps an exact one from rounding down below itself.
  half.given_through = static_cast<std::int64_t>(std::floor(source_frame + 1e-6));
}

// Pulls and drops what the graph makes beyond the picture the host got, up
// to kMostSurplusFrames, reusing `frame_out`. True when the sink reported
// the end of the stream meanwhile.
bool DropSurplusFrames(VideoHalf& half, AVFrame* frame_out) {
  const CodecEntryPoints& codec = Codec();
  for (int i = 0; i < kMostSurplusFrames; ++i) {
    codec.av_frame_unref(frame_out);
    const int surplus = codec.av_buffersink_get_frame(half.video_sink, frame_out);
    if (surplus == AVERROR_EOF) return true;
    if (surplus < 0) break;
  }
  return false;
}

// What a pull came to: a picture written, none, or a picture that changed
// size while the graph ran, which the fitting filters at the graph's end
// made nothing right of.
enum class Pulled { kWritten, kNone, kResized };

// Whether the fitting filters of the graph were handed a picture of another
// size or sample aspect than they were made for. A scale with eval=frame
// resizes its output link for each picture, and the fitting scaler, which
// takes the link's size and sample aspect from each picture, keeps the
// output size it was made for and so stretches it. The host's frames carry
// no sample aspect (0/1), and pictures made of them by a scale none either:
// that says nothing new, so only a known one that differs counts.
bool PictureResized(const VideoHalf& half) {
  if (half.fit_scaler == nullptr) return false;
  const AVFilterLink& input = *half.fit_scaler->inputs[0];
  const AVRational sar = input.sample_aspect_ratio;
  return input.w != half.fitted_width || input.h != half.fitted_height ||
         (sar.num > 0 && !SameSampleAspect(sar.num, sar.den, half.fitted_sar_num, half.fitted_sar_den));
}

// Writes `picture` (YUV420P, which the sink takes only) over the host's
// frame: as it is at the frame's size with square pixels, fitted on its own
// otherwise (a description whose picture changes size or sample aspect while
// the graph runs). A picture the graph's fitting filters made is at the
// frame's size already; their rounding to even sizes may leave its sample
// aspect a hair off square, which is not fitted again. False when the fit
// could not be made; `picture` may be left empty.
bool WritePicture(VideoHalf& half, AVFrame* picture, const VideoFrameInfo& frame) {
  if (picture->format != AV_PIX_FMT_YUV420P) return false;
  const bool square =
      half.fit_scaler != nullptr || SquarePixels(picture->sample_aspect_ratio.num, picture->sample_aspect_ratio.den);
  if (picture->width == frame.width && picture->height == frame.height && square) {
    CopyBack(*picture, frame);
    return true;
  }
  FramePtr fitted = AllocateFrame();
  if (fitted == nullptr) return false;
  if (FitPicture(&half.fitter, picture, frame.width, frame.height, VideoGraphThreads(half), fitted.get()) < 0) {
    return false;
  }
  const bool fits = fitted->format == AV_PIX_FMT_YUV420P && fitted->width == frame.width &&
                    fitted->height == frame.height;
  if (fits) CopyBack(*fitted, frame);
  return fits;
}

// Takes the graph's next picture into `frame_out` and writes it over the
// host's frame. A half whose sink reports the end is left ended; one whose
// sink reports an error (out of memory, which libavfilter keeps as the
// link's status, so that every later pull would fail the same way) is
// released to be built again.
Pulled PullAndWriteBack(VideoHalf& half, const VideoFrameInfo& frame, bool pushed, FramePtr frame_out) {
  const int pulled = Codec().av_buffersink_get_frame(half.video_sink, frame_out.get());
  if (pulled == AVERROR_EOF) {
    ReleaseVideoGraph(half, HalfState::kEnded);
    return Pulled::kNone;
  }
  if (pulled == AVERROR(EAGAIN)) return Pulled::kNone;
  if (pulled < 0) {
    frame_out.reset();
    ReleaseVideoGraph(half, HalfState::kRetrying);
    return Pulled::kNone;
  }
  if (PictureResized(half)) return Pulled::kResized;
  const bool written = WritePicture(half, frame_out.get(), frame);
  if (written) NotePictureGiven(half, *frame_out);

  // The host sees the first picture the graph hands out in the call; what it
  // makes beyond that without new input is dropped, so nothing piles up. A
  // graph that took no frame this call is not drained: one that repeats
  // frames of its own hands them out one per call.
  const bool ended = pushed && DropSurplusFrames(half, frame_out.get());
  frame_out.reset();
  if (ended) ReleaseVideoGraph(half, HalfState::kEnded);
  return written ? Pulled::kWritten : Pulled::kNone;
}

// Brings the half to a graph for the call: a build when the parameters
// changed, and for a half waiting to retry once its wait has run out. False
// when the half takes no frame this call.
bool FollowParameters(VideoHalf& half, const VideoFrameInfo& frame, const char* description) {
  if (ParametersChanged(half, frame, description)) {
    return StoreVideoParameters(half, frame, description) && BuildVideoGraph(half);
  }
  if (half.state == HalfState::kRetrying && TakeRetry(half, kFrameRate)) return BuildVideoGraph(half);
  return half.ready();
}

// One push and one pull of the call's frame, stamped `pts`.
Pulled PushAndPull(VideoHalf& half, const VideoFrameInfo& frame, std::int64_t pts) {
  const bool push = FrameWanted(half);
  if (!push && !half.budget_logged && !WithinHeldInputBudget(half)) {
    half.budget_logged = true;
    LogReason(kLogWarning, "video graph \"%.200s\" holds its budget of frames: no more are pushed until it lets go",
              half.video_filters);
  }
  // Had before the push, so that a frame pushed is always pulled.
  FramePtr frame_out = AllocateFrame();
  if (frame_out == nullptr) return Pulled::kNone;
  if (push && !PushFrame(half, frame, pts)) return Pulled::kNone;
  return PullAndWriteBack(half, frame, push, std::move(frame_out));
}

}  // namespace

int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description) {
  if (context == nullptr) return 0;
  if (!CallAccepted(frame, description)) {
    if (LogSet()) {
      LogReasonOnChange(&context->video.refusal_logged, kLogWarning, "ProcessVideo refused a %dx%d frame: %s",
                        frame != nullptr ? frame->width : 0, frame != nullptr ? frame->height : 0,
                        FrameRefusal(frame, description));
    }
    return 0;
  }
  VideoHalf& half = context->video;
  half.refusal_logged = 0;
  AdoptCurrentLoad(half, ForgetVideoGraph);
  NoteMediaPassed(half, 1);
  if (!FollowParameters(half, *frame, description)) return 0;
  // What libavutil allocates while the graph runs is the graph's.
  if (half.account == nullptr) half.account = OpenGraphAccount();
  const AccountSelection selection(half.account);
  const std::int64_t pts = half.frame_index++;
  Pulled pulled = PushAndPull(half, *frame, pts);
  if (pulled == Pulled::kResized) {
    // From now on the graph ends in the description's own picture and each
    // one is fitted as it comes. The rebuilt graph takes the call's frame
    // again, at the same stamp, so the stream's timing goes on unbroken.
    half.fit_each_picture = true;
    if (!BuildVideoGraph(half)) return 0;
    half.frame_index = pts + 1;
    pulled = PushAndPull(half, *frame, pts);
  }
  return pulled == Pulled::kWritten ? 1 : 0;
}

void ReleaseVideoGraphOfCurrentLoad(OstrelContext* context) {
  ReleaseGraphOfCurrentLoad(context->video, ReleaseVideoGraph, ForgetVideoGraph);
}

int VideoFramesHeld(const OstrelContext& context) {
  const VideoHalf& half = context.video;
  if (!half.ready() || half.frames_pushed == 0) return 0;
  std::int64_t held = half.frames_pushed;
  if (half.pictures_given > 0) {
    // By stamp, the frames pushed after the one the last picture stands for;
    // without a stamp, by count, which a filter that drops or repeats
    // pictures skews.
    held = half.given_through >= 0 ? half.newest_pushed - half.given_through
                                   : half.frames_pushed - half.pictures_given;
  }
  return static_cast<int>(std::clamp<std::int64_t>(held, 0, std::min<std::int64_t>(half.frames_pushed, INT32_MAX)));
}

void ResetVideoHalf(OstrelContext* context) {
  VideoHalf& half = context->video;
  // Frees the graph, its input pool, the account and the picture fitter, or
  // forgets them when the libraries that made them are gone; either way the
  // next call builds from its own parameters, stamps starting at 0.
  ReleaseVideoGraphOfCurrentLoad(context);
  half.rebuild = true;
  // Nothing learnt from the stream before stays: a failed build is tried at
  // once, and the graph is built with the fitting filters again.
  half.retry_wait = 0;
  half.fit_each_picture = false;
  half.fitted_width = 0;
  half.fitted_height = 0;
  half.fitted_sar_num = 0;
  half.fitted_sar_den = 0;
}

void PrepareScaler() {
  // libswscale fills its shared conversion tables, unguarded, when it sets
  // up its first scaler; doing that here, once per load, leaves two graph
  // builds on two threads nothing to race on.
  constexpr int kSide = 16;
  std::uint8_t pixels[kSide * kSide * 3 / 2] = {};
  VideoFrameInfo frame{};
  frame.width = kSide;
  frame.height = kSide;
  frame.data = pixels;
  OstrelContext context{};
  ostrel::ProcessVideo(&context, &frame, "scale=8:8");
  ReleaseVideoGraphOfCurrentLoad(&context);
  std::free(context.video.video_filters);
}

}  // namespace ostrel
