// When a half that failed builds again (HalfState::kRetrying). Both halves
// count the media the host hands them, so the bound holds whatever the
// call rate: at most one build after a failure per second of media.
#pragma once

#include <cerrno>
#include <cstdint>

#include "context/ostrel_context.h"
#include "runtime/codec_runtime.h"

namespace ostrel {

// Whether a failed build was refused for its own sake, so that the same
// parameters fail the same way every time: FFmpeg's codes for a bad
// description or option, an unknown filter, a value out of range, a file it
// names that is not there. Anything else counts as a shortage worth a retry:
// memory running out surfaces as AVERROR(ENOMEM) in most of libavfilter but
// as a bare -1 from libswscale's set-up, among others.
inline bool RefusedForItsOwnSake(int error) {
  switch (error) {
    case AVERROR(EINVAL):
    case AVERROR(ENOSYS):
    case AVERROR(ERANGE):
    case AVERROR(EDOM):
    case AVERROR(ENOENT):
    case AVERROR(E2BIG):
    case AVERROR_OPTION_NOT_FOUND:
    case AVERROR_FILTER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
    case AVERROR_BUG:
    case AVERROR_BUG2:
      return true;
    default:
      return false;
  }
}

// What the paths' build steps answer for the library's own refusals (an
// atempo tempo out of range, a rate a graph does not take, the graph
// limits), which have no FFmpeg code: refused for their own sake too.
constexpr int kRefused = AVERROR(EINVAL);

// The state a half that failed a build with `error` is left in.
inline HalfState StateAfterFailedBuild(int error) {
  return RefusedForItsOwnSake(error) ? HalfState::kFailed : HalfState::kRetrying;
}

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
