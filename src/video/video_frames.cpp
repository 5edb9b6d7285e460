#include "video/video_frames.h"

#include <algorithm>
#include <cstdint>

#include "context/graph_account.h"
#include "context/held_buffer.h"
#include "runtime/platform.h"
#include "video/input_pool.h"
#include "video/picture_fit.h"

namespace ostrel {
namespace {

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

}  // namespace

bool FrameSizeAccepted(const VideoFrameInfo& frame) {
  if (frame.width < 0 || frame.height < 0) return false;
  if (frame.width % 2 != 0 || frame.height % 2 != 0) return false;
  const std::int64_t luma_bytes = std::int64_t{frame.width} * frame.height;
  return luma_bytes <= INT32_MAX && luma_bytes * 3 / 2 <= INT32_MAX;
}

bool WithinHeldInputBudget(const VideoHalf& half) {
  if (half.pool == nullptr) return true;
  const std::int64_t charge = FrameCharge(*half.pool);
  const std::int64_t budget = std::max(kHeldInputBytes, kHeldInputFrames * charge);
  const std::int64_t share = std::min(budget, std::max(kHeldShareBytes, kHeldShareFrames * charge));
  const std::int64_t held = HeldInputBytes(*half.pool) + GraphAccountBytes(half.account);
  return held + charge <= budget && WithinProcessBudget(held, charge, share);
}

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

// Enough for a graph that keeps a frame or two beside the one it works on.
constexpr int kBlocksKeptOverARebuild = 4;

void KeepPoolForRebuild(VideoHalf& half) {
  if (half.pool == nullptr) return;
  if (static_cast<std::int64_t>(InputBlockBytes(*half.pool)) != LayoutFor(half.width, half.height).size) {
    ReleaseInputPool(half.pool);
    half.pool = nullptr;
  } else {
    TrimInputPool(*half.pool, kBlocksKeptOverARebuild);
  }
}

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
  if (FitPicture(&half.fitter, picture, frame.width, frame.height, half.slice_threads(), fitted.get()) < 0) {
    return false;
  }
  const bool fits = fitted->format == AV_PIX_FMT_YUV420P && fitted->width == frame.width &&
                    fitted->height == frame.height;
  if (fits) CopyBack(*fitted, frame);
  return fits;
}

}  // namespace ostrel
