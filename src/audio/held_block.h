// The host's samples as the graph takes them: a copy the graph holds by
// reference. Its release comes back here, so the half always knows how much
// of the host's input the graph still holds.
#pragma once

#include <cstdint>

struct AVFrame;
struct AudioHalf;

namespace ostrel {

// What the graph may hold of the host's input before it is given no more:
// the blocks' bytes and 1 KiB of bookkeeping (frame, references) for each.
// A graph that stops taking input without ending (aloop once it loops), or
// waits for more than it will ever get (asetnsamples=n=100000000), would
// otherwise queue every block it is given. Normal graphs hold a block or
// two; the limit leaves room for filters that wait for long stretches.
constexpr std::int64_t kHeldInputLimit = std::int64_t{8} << 20;

// What the graph may hold of memory libavutil allocated for it (copies a
// chain filter works on, its look-ahead, aloop's store of samples) before it
// is given no more: 120 s of the stream as doubles, at least 64 MiB.
// Look-ahead filters hold far more than the host's blocks, in proportion to
// the stream: measured at 44.1 kHz stereo, dynaudnorm=p=0.9 up to 18 MiB
// (its 500 ms frames as doubles) and loudnorm up to 44 MiB (frames cut from
// a link pool sized for its 3 s first frame), about half of the 81 MiB this
// gives there. Beyond it only a filter that keeps what it is given (aloop
// with a size beyond the stream) grows.
std::int64_t HeldGraphLimit(int sample_rate, int channels);

// Points `frame` (filled over the host's `size` bytes of packed samples) at a
// copy of them that the frame owns by reference, counted in the half's
// held_input until the graph releases it. False, the frame unchanged, when
// memory runs out.
bool AttachBlockCopy(AudioHalf* half, AVFrame* frame, int size);

}  // namespace ostrel
