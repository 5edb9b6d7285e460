// The host's frames on their way into the graph and its pictures on their
// way back: the I420 layout the host hands over, the pooled input frames the
// graph takes, what the half may hold of them, and the copy back.
#pragma once

#include "context/ostrel_context.h"
#include "ostrel.h"
#include "runtime/codec_objects.h"

namespace ostrel {

// The host's I420 layout is only unambiguous for even sizes, and its buffer
// size must be representable.
bool FrameSizeAccepted(const VideoFrameInfo& frame);

// Whether the graph may be given one more input frame: what it holds of the
// host's frames and of libavutil's memory stays within the half's budget
// and the process's.
bool WithinHeldInputBudget(const VideoHalf& half);

// The host's frame copied into a buffer of the half's pool (made at the
// first frame), which the frame then holds; null when no buffer can be had.
FramePtr PooledInputFrame(VideoHalf& half, const VideoFrameInfo& frame);

// Readies the half's pool for a graph at its stored size: a pool of another
// block size goes; one of the same size keeps a few idle blocks, so that a
// new description does not start on fresh pages, but not all that a holding
// graph had gathered.
void KeepPoolForRebuild(VideoHalf& half);

// Writes `picture` (YUV420P, which the sink takes only) over the host's
// frame: as it is at the frame's size with square pixels, fitted on its own
// otherwise (a description whose picture changes size or sample aspect while
// the graph runs). A picture the graph's fitting filters made is at the
// frame's size already; their rounding to even sizes may leave its sample
// aspect a hair off square, which is not fitted again. False when the fit
// could not be made; `picture` may be left empty.
bool WritePicture(VideoHalf& half, AVFrame* picture, const VideoFrameInfo& frame);

}  // namespace ostrel
