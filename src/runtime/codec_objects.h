// Owners for FFmpeg objects that free them through the entry-point table.
// Filter instances belong to their graph and are held as plain pointers.
#pragma once

#include <memory>

#include "runtime/codec_runtime.h"

namespace ostrel {

struct FrameDeleter {
  void operator()(AVFrame* frame) const { Codec().av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct InOutDeleter {
  void operator()(AVFilterInOut* list) const { Codec().avfilter_inout_free(&list); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

struct AvMemoryDeleter {
  void operator()(void* block) const { Codec().av_free(block); }
};
template <typename T>
using AvMemoryPtr = std::unique_ptr<T, AvMemoryDeleter>;

inline FramePtr AllocateFrame() { return FramePtr(Codec().av_frame_alloc()); }

// The sink's next frame, or null with `*result` saying why: the sink's own
// answer (AVERROR(EAGAIN) for none yet, AVERROR_EOF at the end, an error) or
// AVERROR(ENOMEM) when no frame could be allocated. `*result` is the sink's
// non-negative answer with a frame.
inline FramePtr PullFrame(AVFilterContext* sink, int* result) {
  FramePtr frame = AllocateFrame();
  if (frame == nullptr) {
    *result = AVERROR(ENOMEM);
    return nullptr;
  }
  *result = Codec().av_buffersink_get_frame(sink, frame.get());
  if (*result < 0) frame.reset();
  return frame;
}

}  // namespace ostrel
