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

inline FramePtr AllocateFrame() { return FramePtr(Codec().av_frame_alloc()); }

}  // namespace ostrel
