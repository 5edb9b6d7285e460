// When a half that failed builds again (HalfState::kRetrying). Both halves
// count the media the host hands them, so the bound holds whatever the
// call rate: at most one build after a failure per second of media.
#pragma once

#include <cstdint>

#include "context/ostrel_context.h"

namespace ostrel {

// Counts `amount` of the stream (frames or samples) as passed.
template <typename Half>
void NoteMediaPassed(Half& half, std::int64_t amount) {
  if (amount <= 0) return;
  half.retry_wait = half.retry_wait > amount ? half.retry_wait - amount : 0;
}

// True when a failed half may build now; the build then holds off the next
// one for `one_second` of media.
template <typename Half>
bool TakeRetry(Half& half, std::int64_t one_second) {
  if (half.retry_wait > 0) return false;
  half.retry_wait = one_second;
  return true;
}

}  // namespace ostrel
