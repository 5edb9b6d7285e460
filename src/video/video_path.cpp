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

// Writes the output picture over the host's planes with the output's own row
// length. An output larger than the host's frame is cropped to it, so no plane
// is written past its end.
void CopyBack(const AVFrame& out, const VideoFrameInfo& frame) {
  std::uint8_t* const y_plane = frame.data;
  std::uint8_t* const u_plane = frame.data + std::ptrdiff_t{frame.width} * frame.height;
  std::uint8_t* const v_plane = frame.data + std::ptrdiff_t{frame.width} * frame.height * 5 / 4;
  const int luma_width = std::min(out.width, frame.width);
  const int luma_height = std::min(out.height, frame.height);
  // An odd output size has chroma planes of the rounded-up halves; the
  // host's size is even, so its own halves are exact.
  const int chroma_width = std::min((out.width + 1) / 2, frame.width / 2);
  const int chroma_height = std::min((out.height + 1) / 2, frame.height / 2);
  CopyPlane(y_plane, out.data[0], out.linesize[0], luma_width, luma_height);
  CopyPlane(u_plane, out.data[1], out.linesize[1], chroma_width, chroma_height);
  CopyPlane(v_plane, out.data[2], out.linesize[2], chroma_width, chroma_height);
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

// The host's frame copied into a buffer of the half's pool, which the frame
// then holds; null when no buffer can be had.
FramePtr PooledInputFrame(OstrelContext* context, const VideoFrameInfo& frame) {
  const CodecEntryPoints& codec = Codec();
  const InputLayout layout = LayoutFor(frame.width, frame.height);
  if (context->video_pool == nullptr) {
    if (layout.size > INT32_MAX) return nullptr;
    context->video_pool = codec.av_buffer_pool_init(static_cast<int>(layout.size), nullptr);
    if (context->video_pool == nullptr) return nullptr;
  }
  FramePtr frame_in = AllocateFrame();
  if (frame_in == nullptr) return nullptr;
  frame_in->buf[0] = codec.av_buffer_pool_get(context->video_pool);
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
// counts kept for it included; the stored size and description stay.
void ClearVideoGraphFields(OstrelContext* context) {
  context->video_pool = nullptr;
  context->video_graph = nullptr;
  context->video_src = nullptr;
  context->video_sink = nullptr;
  context->video_ready = 0;
  context->video_ended = 0;
  context->video_frame_index = 0;
  context->video_pushed = 0;
}

// A description can make pictures far larger than any real stream's
// ("scale=-95:116k" turns a 32x242 frame into 15295x116000, 2.6 GB a frame,
// which a 32-bit process cannot even map); a graph with any link beyond
// 16384x16384 pixels is refused before a frame is made.
constexpr std::int64_t kLargestPicturePixels = std::int64_t{16384} * 16384;

bool PicturesWithinLimit(const AVFilterGraph& graph) {
  for (unsigned i = 0; i < graph.nb_filters; ++i) {
    const AVFilterContext& filter = *graph.filters[i];
    for (unsigned j = 0; j < filter.nb_outputs; ++j) {
      const AVFilterLink* link = filter.outputs[j];
      if (link == nullptr || link->type != AVMEDIA_TYPE_VIDEO) continue;
      if (std::int64_t{link->w} * link->h > kLargestPicturePixels) return false;
    }
  }
  return true;
}

// Builds buffer -> description -> buffersink into the half. On failure what
// was made is left for the caller to release.
bool ConfigureVideoGraph(OstrelContext* context) {
  const CodecEntryPoints& codec = Codec();
  context->video_graph = codec.avfilter_graph_alloc();
  if (context->video_graph == nullptr) return false;
  // Run every filter on the caller's thread instead of a pool per graph.
  context->video_graph->nb_threads = 1;

  const AVFilter* buffer = codec.avfilter_get_by_name("buffer");
  const AVFilter* buffersink = codec.avfilter_get_by_name("buffersink");
  if (buffer == nullptr || buffersink == nullptr) return false;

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

  // libavfilter 7 does not hand this opaque record to the sink, so the sink
  // accepts every pixel format; the copy-back tests the output's format.
  static enum AVPixelFormat pix_fmts[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  AvMemoryPtr<AVBufferSinkParams> params(codec.av_buffersink_params_alloc());
  if (params == nullptr) return false;
  params->pixel_fmts = pix_fmts;
  const int sink_result = codec.avfilter_graph_create_filter(
      &context->video_sink, buffersink, "out", nullptr, params.get(), context->video_graph);
  params.reset();
  if (sink_result < 0) return false;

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
  inputs->filter_ctx = context->video_sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  if (outputs->name == nullptr || inputs->name == nullptr) return false;

  // The parse takes the lists and hands back what it left unconnected.
  AVFilterInOut* open_inputs = inputs.release();
  AVFilterInOut* open_outputs = outputs.release();
  const int parse_result = codec.avfilter_graph_parse_ptr(
      context->video_graph, context->video_filters, &open_inputs, &open_outputs, nullptr);
  inputs.reset(open_inputs);
  outputs.reset(open_outputs);
  if (parse_result < 0) return false;

  if (codec.avfilter_graph_config(context->video_graph, nullptr) < 0) return false;
  if (!PicturesWithinLimit(*context->video_graph)) return false;
  context->video_ready = 1;
  return true;
}

}  // namespace

void ReleaseVideoGraph(OstrelContext* context) {
  // The pool goes once the graph has let go of its last buffer, here or
  // below.
  if (context->video_pool != nullptr) Codec().av_buffer_pool_uninit(&context->video_pool);
  if (context->video_graph != nullptr) Codec().avfilter_graph_free(&context->video_graph);
  ClearVideoGraphFields(context);
}

void ForgetVideoGraph(OstrelContext* context) {
  ClearVideoGraphFields(context);
  // A size no frame has makes the next call rebuild.
  context->width = 0;
  context->height = 0;
}

bool BuildVideoGraph(OstrelContext* context) {
  ReleaseVideoGraph(context);
  if (ConfigureVideoGraph(context)) return true;
  ReleaseVideoGraph(context);
  return false;
}

int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description) {
  if (context == nullptr || frame == nullptr || description == nullptr) return 0;
  if (!CodecReady() || frame->data == nullptr || !FrameSizeAccepted(*frame)) return 0;

  const bool rebuild = context->width != frame->width || context->height != frame->height ||
                       (context->video_filters != nullptr &&
                        CompareIgnoringCase(context->video_filters, description) != 0);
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
  // one is pushed only once the graph has asked for it.
  const bool push = context->video_pushed == 0 ||
                    codec.av_buffersrc_get_nb_failed_requests(context->video_src) > 0;
  // Had before the push, so that a frame pushed is always pulled.
  FramePtr frame_out = AllocateFrame();
  if (frame_out == nullptr) return 0;
  if (push) {
    FramePtr frame_in = PooledInputFrame(context, *frame);
    if (frame_in == nullptr) return 0;
    frame_in->pts = pts;
    // The source takes the frame's reference to the pooled buffer.
    if (codec.av_buffersrc_add_frame(context->video_src, frame_in.get()) < 0) {
      context->video_pushed = 0;
      return 0;
    }
    context->video_pushed = 1;
  }

  const int pulled = codec.av_buffersink_get_frame(context->video_sink, frame_out.get());
  if (pulled == AVERROR_EOF) context->video_ended = 1;
  // A push or pull that fails (out of memory) leaves the graph's request for
  // a frame pending, never made again, with the source's count of requests
  // cleared: the next call pushes as after a build, or the half would wait
  // for a request forever.
  if (pulled < 0 && pulled != AVERROR(EAGAIN) && pulled != AVERROR_EOF) context->video_pushed = 0;
  if (pulled < 0) return 0;
  if (frame_out->format == AV_PIX_FMT_YUV420P) CopyBack(*frame_out, *frame);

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
  return 1;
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
