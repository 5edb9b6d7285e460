#include "video/video_path.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/ostrel_context.h"
#include "context/text.h"
#include "runtime/codec_objects.h"
#include "runtime/platform.h"
#include "video/graph_limits.h"
#include "video/input_pool.h"

namespace ostrel {
namespace {

constexpr int kArgsSize = 512;
constexpr int kFrameRate = 25;

// A graph may make several pictures of one input frame (yadif=mode=1,
// fps=50) or make them without end (loop once full). The host takes one per
// call; after it, up to this many more that the graph makes without new
// input are pulled and dropped, so what waits stays bounded.
constexpr int kMostSurplusFrames = 3;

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

int Align(int value, int alignment) { return (value + alignment - 1) / alignment * alignment; }

// Where the planes of a pooled input frame sit: the layout av_frame_get_buffer
// gives a YUV420P frame (rows aligned to 32 bytes, the height padded to 32
// rows, 32 bytes between planes), which libavfilter's source used to copy
// the host's pixels into, so filters see the frames they always saw.
struct InputLayout {
  int linesize[3];
  std::size_t offset[3];
  std::size_t size;
};

constexpr int kRowAlignment = 32;
constexpr int kPlanePadding = 32;

InputLayout LayoutFor(int width, int height) {
  InputLayout layout{};
  layout.linesize[0] = Align(width, kRowAlignment);
  layout.linesize[1] = layout.linesize[2] = Align((layout.linesize[0] + 1) / 2, kRowAlignment);
  const std::size_t padded_height = static_cast<std::size_t>(Align(height, 32));
  const std::size_t luma = std::size_t(layout.linesize[0]) * padded_height;
  const std::size_t chroma = std::size_t(layout.linesize[1]) * ((padded_height + 1) / 2);
  layout.offset[0] = 0;
  layout.offset[1] = luma + kPlanePadding;
  layout.offset[2] = luma + chroma + 2 * kPlanePadding;
  layout.size = luma + 2 * chroma + 4 * kPlanePadding;
  return layout;
}

// What libavfilter keeps beside each frame it holds (the frame and its
// references), counted with the frame's bytes.
constexpr std::int64_t kFrameBookkeeping = 1024;

// What the graph may hold of the host's input before it is given no more:
// 128 MiB, or 32 frames where that is more. A graph that takes every frame
// and keeps it (reverse, loop with a size beyond the stream, the second
// input of concat) would otherwise grow by a frame per call. 128 MiB is 42
// frames at 1080p (362 at 640x360), far above what temporal filters keep
// (tmix and atadenoise a window of a few frames, minterpolate a handful), and
// still leaves a 32-bit process room for several such streams; the frame
// count decides from about 1440p up, where fewer frames would starve those
// windows.
constexpr std::int64_t kHeldInputBytes = std::int64_t{128} << 20;
constexpr std::int64_t kHeldInputFrames = 32;

std::int64_t FrameCharge(const InputPool& pool) {
  return static_cast<std::int64_t>(InputBlockBytes(pool)) + kFrameBookkeeping;
}

bool WithinHeldInputBudget(const InputPool* pool) {
  if (pool == nullptr) return true;
  const std::int64_t charge = FrameCharge(*pool);
  const std::int64_t budget = std::max(kHeldInputBytes, kHeldInputFrames * charge);
  return HeldInputBytes(*pool) + charge <= budget;
}

// The host's frame copied into a buffer of the half's pool, which the frame
// then holds; null when no buffer can be had.
FramePtr PooledInputFrame(OstrelContext* context, const VideoFrameInfo& frame) {
  const InputLayout layout = LayoutFor(frame.width, frame.height);
  if (context->video_pool == nullptr) {
    if (layout.size > INT32_MAX) return nullptr;
    context->video_pool = CreateInputPool(layout.size);
    if (context->video_pool == nullptr) return nullptr;
  }
  FramePtr frame_in = AllocateFrame();
  if (frame_in == nullptr) return nullptr;
  frame_in->buf[0] = TakeInputBuffer(*context->video_pool, kFrameBookkeeping);
  if (frame_in->buf[0] == nullptr) return nullptr;
  const int plane_widths[3] = {frame.width, frame.width / 2, frame.width / 2};
  const int plane_heights[3] = {frame.height, frame.height / 2, frame.height / 2};
  const std::uint8_t* source = frame.data;
  for (int plane = 0; plane < 3; ++plane) {
    std::uint8_t* destination = frame_in->buf[0]->data + layout.offset[plane];
    frame_in->data[plane] = destination;
    frame_in->linesize[plane] = layout.linesize[plane];
    CopyRows(destination, layout.linesize[plane], source, plane_widths[plane], plane_widths[plane],
             plane_heights[plane]);
    source += std::size_t(plane_widths[plane]) * std::size_t(plane_heights[plane]);
  }
  frame_in->extended_data = frame_in->data;
  frame_in->width = frame.width;
  frame_in->height = frame.height;
  frame_in->format = AV_PIX_FMT_YUV420P;
  return frame_in;
}

bool StoreVideoParameters(OstrelContext* context, const VideoFrameInfo& frame,
                          const char* description) {
  context->width = frame.width;
  context->height = frame.height;
  std::free(context->video_filters);
  context->video_filters = CopyText(description);
  if (context->video_filters == nullptr) {
    // Without the text the next call could not tell a change: forget the
    // size too, so it rebuilds.
    ReleaseVideoGraph(context);
    context->width = 0;
    context->height = 0;
    return false;
  }
  return true;
}

// Everything of the half that belongs to one graph, the ready flag and the
// counts kept for it included; the stored size, the description and the
// input pool stay.
void ClearVideoGraphFields(OstrelContext* context) {
  context->video_graph = nullptr;
  context->video_src = nullptr;
  context->video_sink = nullptr;
  context->video_ready = 0;
  context->video_ended = 0;
  context->video_frame_index = 0;
  context->video_pushed = 0;
}

// Where the description's picture goes in the host's frame when its size
// differs: scaled to `width`x`height` with its display aspect kept, at
// `x`,`y`, black around it.
struct PictureFit {
  int width;
  int height;
  int x;
  int y;
};

// The scaler flags of the fitting step only; the conversion libavfilter
// inserts for another pixel format keeps its own. Bicubic is sharper than
// scale's bilinear default at about the same cost (1.5 ms for a 1440x810
// picture scaled to 1080p, measured); lanczos costs 40 % more and rings at
// sharp edges, spline over twice as much.
constexpr const char* kFitScalerFlags = "bicubic";

// Even numbers nearest to `value`, within [2, limit]: I420 planes of the
// host's frame halve exactly only at even offsets and sizes.
int EvenWithin(double value, int limit) {
  const double even = 2.0 * static_cast<double>(static_cast<std::int64_t>(value / 2.0 + 0.5));
  return static_cast<int>(std::max(2.0, std::min(even, static_cast<double>(limit))));
}

// Fits a picture of `link`'s size and sample aspect ratio into the host's
// frame as a player fits one into its window: the whole picture, its
// display aspect kept, centred. One side fills the frame; a picture whose
// side already fills it keeps its own size along the other.
PictureFit FitInto(int width, int height, const AVFilterLink& link) {
  AVRational sar = link.sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  const double display_width = static_cast<double>(link.w) * sar.num / sar.den;
  PictureFit fit{};
  if (display_width * height >= static_cast<double>(width) * link.h) {
    fit.width = width;
    fit.height = EvenWithin(static_cast<double>(width) * link.h / display_width, height);
  } else {
    fit.height = height;
    fit.width = EvenWithin(static_cast<double>(height) * display_width / link.h, width);
  }
  fit.x = (width - fit.width) / 4 * 2;
  fit.y = (height - fit.height) / 4 * 2;
  return fit;
}

// Appends scale and pad in front of the sink for `fit`; the description then
// ends in the scaler's input, which is returned; null on failure.
AVFilterContext* AddFittingFilters(OstrelContext* context, const PictureFit& fit) {
  const CodecEntryPoints& codec = Codec();
  const AVFilter* scale = codec.avfilter_get_by_name("scale");
  const AVFilter* pad = codec.avfilter_get_by_name("pad");
  if (scale == nullptr || pad == nullptr) return nullptr;
  char args[kArgsSize];
  AVFilterContext* scaler = nullptr;
  std::snprintf(args, sizeof args, "w=%d:h=%d:flags=%s", fit.width, fit.height, kFitScalerFlags);
  if (codec.avfilter_graph_create_filter(&scaler, scale, "fit_scale", args, nullptr, context->video_graph) < 0) {
    return nullptr;
  }
  AVFilterContext* padder = nullptr;
  std::snprintf(args, sizeof args, "w=%d:h=%d:x=%d:y=%d:color=black", context->width, context->height, fit.x,
                fit.y);
  if (codec.avfilter_graph_create_filter(&padder, pad, "fit_pad", args, nullptr, context->video_graph) < 0) {
    return nullptr;
  }
  if (codec.avfilter_link(scaler, 0, padder, 0) < 0) return nullptr;
  if (codec.avfilter_link(padder, 0, context->video_sink, 0) < 0) return nullptr;
  return scaler;
}

// A sink that takes YUV420P only, so that libavfilter converts any other
// output itself, as if the description ended in format=yuv420p. The format
// list has to be set on the instance before its initialisation: handed to
// avfilter_graph_create_filter as the opaque record, libavfilter 7 drops it.
AVFilterContext* CreateSink(AVFilterGraph* graph) {
  const CodecEntryPoints& codec = Codec();
  const AVFilter* buffersink = codec.avfilter_get_by_name("buffersink");
  if (buffersink == nullptr) return nullptr;
  AVFilterContext* sink = codec.avfilter_graph_alloc_filter(graph, buffersink, "out");
  if (sink == nullptr) return nullptr;
  static const enum AVPixelFormat kSinkFormats[] = {AV_PIX_FMT_YUV420P};
  if (codec.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const std::uint8_t*>(kSinkFormats),
                           static_cast<int>(sizeof kSinkFormats), AV_OPT_SEARCH_CHILDREN) < 0 ||
      codec.avfilter_init_str(sink, nullptr) < 0) {
    return nullptr;  // the graph frees the instance
  }
  return sink;
}

// Builds buffer -> description -> buffersink into the half, with the fitting
// filters before the sink when `fit` is given. On failure what was made is
// left for the caller to release.
bool ConfigureVideoGraph(OstrelContext* context, const PictureFit* fit) {
  const CodecEntryPoints& codec = Codec();
  context->video_graph = codec.avfilter_graph_alloc();
  if (context->video_graph == nullptr) return false;
  // Run every filter on the caller's thread instead of a pool per graph.
  context->video_graph->nb_threads = 1;

  const AVFilter* buffer = codec.avfilter_get_by_name("buffer");
  if (buffer == nullptr) return false;

  char args[kArgsSize];
  // Frames are stamped with their index in the time base of 1/25, at the
  // declared 25 frames per second, as FFmpeg's own tools stamp them: filters
  // of time (fps, select, setpts, fade, yadif's double rate) depend on it.
  std::snprintf(args, sizeof args,
                "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:frame_rate=%d/%d:pixel_aspect=%d/%d",
                context->width, context->height, 0, 1, kFrameRate, kFrameRate, 1, 1, 1);
  if (codec.avfilter_graph_create_filter(&context->video_src, buffer, "in", args, nullptr,
                                         context->video_graph) < 0) {
    return false;
  }

  context->video_sink = CreateSink(context->video_graph);
  if (context->video_sink == nullptr) return false;
  AVFilterContext* description_end = context->video_sink;
  if (fit != nullptr) {
    description_end = AddFittingFilters(context, *fit);
    if (description_end == nullptr) return false;
  }

  // The description's first filter takes its input from the source's open
  // output, which the parser knows by its label "in"; its last filter feeds
  // the sink's open input, labelled "out". From the description's side the
  // source's pad is an output and the sink's an input, hence the names.
  InOutPtr outputs(codec.avfilter_inout_alloc());
  InOutPtr inputs(codec.avfilter_inout_alloc());
  if (outputs == nullptr || inputs == nullptr) return false;
  outputs->name = codec.av_strdup("in");
  outputs->filter_ctx = context->video_src;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = codec.av_strdup("out");
  inputs->filter_ctx = description_end;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  if (outputs->name == nullptr || inputs->name == nullptr) return false;

  if (!DescriptionWithinLimits(context->video_filters)) return false;
  // The parse takes the lists and hands back what it left unconnected.
  AVFilterInOut* open_inputs = inputs.release();
  AVFilterInOut* open_outputs = outputs.release();
  const int parse_result = codec.avfilter_graph_parse_ptr(
      context->video_graph, context->video_filters, &open_inputs, &open_outputs, nullptr);
  inputs.reset(open_inputs);
  outputs.reset(open_outputs);
  if (parse_result < 0) return false;
  // The source, the sink and the fitting filters are the library's own.
  const unsigned own_filters = fit != nullptr ? 4u : 2u;
  if (!ParsedGraphWithinLimits(*context->video_graph, own_filters)) return false;

  if (codec.avfilter_graph_config(context->video_graph, nullptr) < 0) return false;
  if (!ConfiguredGraphWithinLimits(*context->video_graph)) return false;
  context->video_ready = 1;
  return true;
}

// Enough for a graph that keeps a frame or two beside the one it works on.
constexpr int kBlocksKeptOverARebuild = 4;

// Frees the graph; the input pool stays for the next graph of the size.
void FreeGraph(OstrelContext* context) {
  if (context->video_graph != nullptr) Codec().avfilter_graph_free(&context->video_graph);
  ClearVideoGraphFields(context);
}

}  // namespace

void ReleaseVideoGraph(OstrelContext* context) {
  // The graph lets go of its buffers first; a pool still referenced goes
  // with its last buffer.
  FreeGraph(context);
  ReleaseInputPool(context->video_pool);
  context->video_pool = nullptr;
}

void ForgetVideoGraph(OstrelContext* context) {
  ClearVideoGraphFields(context);
  // The pool's idle blocks are the library's own; what the forgotten graph
  // holds is never released.
  ReleaseInputPool(context->video_pool);
  context->video_pool = nullptr;
  // A size no frame has makes the next call rebuild.
  context->width = 0;
  context->height = 0;
}

bool BuildVideoGraph(OstrelContext* context) {
  FreeGraph(context);
  // Blocks of another frame size are of no use to the new graph; at the
  // same size a few stay, so that a new description does not start on
  // fresh pages, but not all that a holding graph had gathered.
  if (context->video_pool != nullptr) {
    if (InputBlockBytes(*context->video_pool) != LayoutFor(context->width, context->height).size) {
      ReleaseInputPool(context->video_pool);
      context->video_pool = nullptr;
    } else {
      TrimInputPool(*context->video_pool, kBlocksKeptOverARebuild);
    }
  }
  bool built = ConfigureVideoGraph(context, nullptr);
  if (built) {
    // The size of the description's picture is only known once the graph is
    // configured; one of another size is built again with the fitting
    // filters, the same size stays exactly as the description makes it.
    const AVFilterLink& output = *context->video_sink->inputs[0];
    if (output.w != context->width || output.h != context->height) {
      const PictureFit fit = FitInto(context->width, context->height, output);
      FreeGraph(context);
      built = ConfigureVideoGraph(context, &fit);
    }
  }
  if (built) return true;
  ReleaseVideoGraph(context);
  return false;
}

int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description) {
  if (context == nullptr || frame == nullptr || description == nullptr) return 0;
  if (!CodecReady() || frame->data == nullptr || !FrameSizeAccepted(*frame)) return 0;

  // FFmpeg's graph syntax tells letter case apart ("hue=h" is in degrees,
  // "hue=H" in radians), so the comparison does too.
  const bool rebuild = context->width != frame->width || context->height != frame->height ||
                       (context->video_filters != nullptr && std::strcmp(context->video_filters, description) != 0);
  if (rebuild) {
    if (!StoreVideoParameters(context, *frame, description)) return 0;
    if (!BuildVideoGraph(context)) return 0;
  }
  // After the end of the stream nothing is pushed or pulled until a rebuild.
  if (context->video_ready == 0 || context->video_ended != 0) return 0;

  const CodecEntryPoints& codec = Codec();
  const std::int64_t pts = context->video_frame_index++;
  // A graph that stops taking input without ending (loop=loop=-1 once its
  // frames are gathered) never asks the source for more; pushing anyway
  // would queue every host frame in front of it. So after the first frame
  // one is pushed only once the graph has asked for it, and only while what
  // the graph holds of the host's frames stays within its budget: a graph
  // that asks for every frame and keeps it (reverse) gets no more once full,
  // and more again once it lets go.
  const bool push = (context->video_pushed == 0 ||
                     codec.av_buffersrc_get_nb_failed_requests(context->video_src) > 0) &&
                    WithinHeldInputBudget(context->video_pool);
  if (push) {
    FramePtr frame_in = PooledInputFrame(context, *frame);
    if (frame_in == nullptr) return 0;
    frame_in->pts = pts;
    // The source takes the frame's reference to the pooled buffer.
    if (codec.av_buffersrc_add_frame(context->video_src, frame_in.get()) < 0) return 0;
    context->video_pushed = 1;
  }

  FramePtr frame_out = AllocateFrame();
  if (frame_out == nullptr) return 0;
  const int pulled = codec.av_buffersink_get_frame(context->video_sink, frame_out.get());
  if (pulled == AVERROR_EOF) context->video_ended = 1;
  if (pulled < 0) return 0;
  // The sink takes YUV420P only and the fitting filters make the host's
  // size; a filter that changes its frames' size after configuration gets
  // nothing written rather than a sheared picture.
  const bool fits = frame_out->format == AV_PIX_FMT_YUV420P && frame_out->width == frame->width &&
                    frame_out->height == frame->height;
  if (fits) CopyBack(*frame_out, *frame);

  // The host sees the first picture the graph hands out in the call; what it
  // makes beyond that without new input is dropped, so nothing piles up. A
  // graph that took no frame this call is not drained: one that repeats
  // frames of its own hands them out one per call.
  if (push) {
    for (int i = 0; i < kMostSurplusFrames; ++i) {
      codec.av_frame_unref(frame_out.get());
      const int surplus = codec.av_buffersink_get_frame(context->video_sink, frame_out.get());
      if (surplus == AVERROR_EOF) context->video_ended = 1;
      if (surplus < 0) break;
    }
  }
  return fits ? 1 : 0;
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
  ReleaseVideoGraph(&context);
  std::free(context.video_filters);
}

}  // namespace ostrel
