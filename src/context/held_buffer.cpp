#include "context/held_buffer.h"

#include <cstdlib>

namespace ostrel {

std::uint8_t* AllocateHeldBuffer(std::size_t bytes, void** allocation) {
  constexpr std::size_t kAlignment = kHeldBufferAlignment;
  *allocation = std::malloc(kAlignment - 1 + kAlignment + bytes + kAlignment);
  if (*allocation == nullptr) return nullptr;
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(*allocation) + kAlignment - 1) / kAlignment * kAlignment;
  return reinterpret_cast<std::uint8_t*>(start + kAlignment);
}

}  // namespace ostrel
