// Buffers for the host's frames as the graph takes them: blocks of one size
// that come back to the pool once nothing in the graph references them, so
// steady state allocates none, and whose releases are counted, so the half
// always knows how much of the host's input the graph still holds.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVBufferRef;

namespace ostrel {

struct InputPool;

// A pool of blocks of `block_bytes` bytes, each starting on a 64-byte
// boundary and followed by 64 spare bytes; null on exhaustion.
InputPool* CreateInputPool(std::size_t block_bytes);

std::size_t InputBlockBytes(const InputPool& pool);

// A reference to a block, counted as held (its bytes and `charge_extra`
// for what libavfilter keeps beside it) until its last reference goes; null
// on exhaustion.
AVBufferRef* TakeInputBuffer(InputPool& pool, std::int64_t charge_extra);

// What the references handed out and not yet released add up to.
std::int64_t HeldInputBytes(const InputPool& pool);

// Frees idle blocks beyond the first `kept`.
void TrimInputPool(InputPool& pool, int kept);

// Gives the pool up: idle blocks are freed now, held ones as they are
// released, the pool itself with the last of them. A pool whose graph belongs
// to libraries no longer loaded never sees those releases; what they hold
// stays allocated.
void ReleaseInputPool(InputPool* pool);

}  // namespace ostrel
