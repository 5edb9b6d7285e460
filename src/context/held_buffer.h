// Memory of the library's own for the buffers it hands libavfilter the
// host's input in, shared by both paths. It is never FFmpeg's, so it never
// has to be freed through libraries other than the ones whose graph held it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Buffers start on this boundary, as av_malloc's blocks and the frames
// libavfilter makes do, and vector code may read this far past their end.
constexpr std::size_t kHeldBufferAlignment = 64;

// What libavfilter keeps beside each frame it holds (the frame and its
// references), counted with the frame's bytes against a path's budget so
// that small frames cannot pile up in large numbers.
constexpr std::int64_t kFrameBookkeeping = 1024;

// `bytes` bytes starting on a kHeldBufferAlignment boundary, with as many
// free bytes before them for a header of the caller's and as many spare
// bytes after them; `*allocation` is what std::free takes. Null on
// exhaustion.
std::uint8_t* AllocateHeldBuffer(std::size_t bytes, void** allocation);

}  // namespace ostrel
