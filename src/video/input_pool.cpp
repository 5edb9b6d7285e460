#include "video/input_pool.h"

#include <cstdlib>
#include <new>

#include "context/graph_account.h"
#include "context/held_buffer.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

struct Block {
  InputPool* pool;
  void* allocation;
  Block* next_idle;
  std::int64_t charge;
};
static_assert(sizeof(Block) <= kHeldBufferAlignment, "the header fits before the pixels");

}  // namespace

struct InputPool {
  std::size_t block_bytes = 0;
  std::int64_t held_bytes = 0;
  std::int64_t blocks_out = 0;
  Block* idle = nullptr;
  bool released = false;
};

namespace {

std::uint8_t* PixelsOf(Block* block) { return reinterpret_cast<std::uint8_t*>(block) + kHeldBufferAlignment; }

Block* NewBlock(InputPool& pool) {
  void* allocation = nullptr;
  std::uint8_t* pixels = AllocateHeldBuffer(pool.block_bytes, &allocation);
  if (pixels == nullptr) return nullptr;
  auto* block = reinterpret_cast<Block*>(pixels - kHeldBufferAlignment);
  *block = Block{&pool, allocation, nullptr, 0};
  return block;
}

void FreeBlocks(Block* block) {
  while (block != nullptr) {
    Block* next = block->next_idle;
    std::free(block->allocation);
    block = next;
  }
}

// libavfilter's last reference to a block is gone.
void ReturnBlock(void* opaque, std::uint8_t* /*data*/) {
  auto* block = static_cast<Block*>(opaque);
  InputPool* pool = block->pool;
  pool->held_bytes -= block->charge;
  ChargeProcessInput(-block->charge);
  --pool->blocks_out;
  if (pool->released) {
    std::free(block->allocation);
    if (pool->blocks_out == 0) delete pool;
    return;
  }
  block->next_idle = pool->idle;
  pool->idle = block;
}

}  // namespace

InputPool* CreateInputPool(std::size_t block_bytes) {
  auto* pool = new (std::nothrow) InputPool;
  if (pool != nullptr) pool->block_bytes = block_bytes;
  return pool;
}

std::size_t InputBlockBytes(const InputPool& pool) { return pool.block_bytes; }

AVBufferRef* TakeInputBuffer(InputPool& pool, std::int64_t charge_extra) {
  Block* block = pool.idle;
  if (block != nullptr) {
    pool.idle = block->next_idle;
  } else {
    block = NewBlock(pool);
    if (block == nullptr) return nullptr;
  }
  AVBufferRef* buffer =
      Codec().av_buffer_create(PixelsOf(block), static_cast<int>(pool.block_bytes), ReturnBlock, block, 0);
  if (buffer == nullptr) {
    block->next_idle = pool.idle;
    pool.idle = block;
    return nullptr;
  }
  block->charge = static_cast<std::int64_t>(pool.block_bytes) + charge_extra;
  pool.held_bytes += block->charge;
  ChargeProcessInput(block->charge);
  ++pool.blocks_out;
  return buffer;
}

std::int64_t HeldInputBytes(const InputPool& pool) { return pool.held_bytes; }

void TrimInputPool(InputPool& pool, int kept) {
  Block** link = &pool.idle;
  for (int i = 0; i < kept && *link != nullptr; ++i) link = &(*link)->next_idle;
  FreeBlocks(*link);
  *link = nullptr;
}

void ReleaseInputPool(InputPool* pool) {
  if (pool == nullptr) return;
  FreeBlocks(pool->idle);
  pool->idle = nullptr;
  if (pool->blocks_out == 0) {
    delete pool;
    return;
  }
  pool->released = true;
}

}  // namespace ostrel
