#include "audio/held_block.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "context/graph_account.h"
#include "context/held_buffer.h"
#include "context/ostrel_context.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

// Sits on the aligned start of the allocation, right before the samples.
struct BlockHeader {
  AudioHalf* owner;
  std::int64_t charge;
  void* allocation;
};
static_assert(sizeof(BlockHeader) <= kHeldBufferAlignment, "the header fits before the samples");

void ReleaseBlock(void* opaque, std::uint8_t* /*data*/) {
  auto* header = static_cast<BlockHeader*>(opaque);
  header->owner->held_input -= header->charge;
  ChargeProcessInput(-header->charge);
  std::free(header->allocation);
}

}  // namespace

std::int64_t HeldGraphLimit(int sample_rate, int channels) {
  constexpr std::int64_t kSeconds = 120;
  constexpr std::int64_t kLeast = std::int64_t{64} << 20;
  const std::int64_t stream = kSeconds * sample_rate * channels * static_cast<std::int64_t>(sizeof(double));
  return stream > kLeast ? stream : kLeast;
}

bool AttachBlockCopy(AudioHalf* half, AVFrame* frame, int size) {
  constexpr std::size_t kAlignment = kHeldBufferAlignment;
  const std::size_t padded = (static_cast<std::size_t>(size) + kAlignment - 1) / kAlignment * kAlignment;
  void* allocation = nullptr;
  std::uint8_t* samples = AllocateHeldBuffer(padded, &allocation);
  if (samples == nullptr) return false;
  auto* header = reinterpret_cast<BlockHeader*>(samples - kAlignment);
  std::memcpy(samples, frame->data[0], static_cast<std::size_t>(size));
  std::memset(samples + size, 0, padded + kAlignment - static_cast<std::size_t>(size));
  *header = BlockHeader{half, size + kFrameBookkeeping, allocation};

  AVBufferRef* buffer = Codec().av_buffer_create(samples, size, ReleaseBlock, header, 0);
  if (buffer == nullptr) {
    std::free(allocation);
    return false;
  }
  half->held_input += header->charge;
  ChargeProcessInput(header->charge);
  frame->buf[0] = buffer;
  frame->data[0] = samples;
  frame->extended_data = frame->data;
  return true;
}

}  // namespace ostrel
