#include "audio/held_block.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "context/ostrel_context.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

// Sample data starts on this boundary, as in the frames libavfilter makes,
// and is followed by as many spare bytes for vector code that reads a
// little past the last sample.
constexpr std::size_t kAlignment = 64;

// What libavfilter keeps beside each block it holds (the frame and its
// references), counted with the block's bytes against kHeldInputLimit so
// that small blocks cannot pile up in large numbers.
constexpr std::int64_t kBlockBookkeeping = 1024;

// Sits on the aligned start of the allocation, right before the samples.
struct BlockHeader {
  AudioHalf* owner;
  std::int64_t charge;
  void* allocation;
};
static_assert(sizeof(BlockHeader) <= kAlignment, "the header fits before the samples");

// The memory is the library's own, not FFmpeg's, so that it never has to be
// freed through libraries other than the ones whose graph held it.
void ReleaseBlock(void* opaque, std::uint8_t* /*data*/) {
  auto* header = static_cast<BlockHeader*>(opaque);
  header->owner->held_input -= header->charge;
  std::free(header->allocation);
}

}  // namespace

bool AttachBlockCopy(AudioHalf* half, AVFrame* frame, int size) {
  const std::size_t padded = (static_cast<std::size_t>(size) + kAlignment - 1) / kAlignment * kAlignment;
  void* allocation = std::malloc(kAlignment - 1 + kAlignment + padded + kAlignment);
  if (allocation == nullptr) return false;
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(allocation) + kAlignment - 1) / kAlignment * kAlignment;
  auto* header = reinterpret_cast<BlockHeader*>(start);
  auto* samples = reinterpret_cast<std::uint8_t*>(start + kAlignment);
  std::memcpy(samples, frame->data[0], static_cast<std::size_t>(size));
  std::memset(samples + size, 0, padded + kAlignment - static_cast<std::size_t>(size));
  *header = BlockHeader{half, size + kBlockBookkeeping, allocation};

  AVBufferRef* buffer = Codec().av_buffer_create(samples, size, ReleaseBlock, header, 0);
  if (buffer == nullptr) {
    std::free(allocation);
    return false;
  }
  half->held_input += header->charge;
  frame->buf[0] = buffer;
  frame->data[0] = samples;
  frame->extended_data = frame->data;
  return true;
}

}  // namespace ostrel
