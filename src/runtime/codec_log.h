// Where FFmpeg's messages and the library's own reasons go. By default
// nowhere new: FFmpeg keeps its own logger and the library says nothing. A
// host's callback (SetOstrelLogCallback) takes both, process-wide, on the
// thread of the call that caused them.
#pragma once

#include <atomic>
#include <cstdint>

#include "ostrel.h"

namespace ostrel {

// FFmpeg's level numbers, which the host's max_level is given in.
constexpr int kLogError = 16;
constexpr int kLogWarning = 24;
constexpr int kLogInfo = 32;

// Sets or (callback null) clears the host's callback; may run before any
// load. While libraries are loaded it also points their logger at it, or
// back at FFmpeg's default.
void SetLogCallback(OstrelLogCallback callback, void* opaque, int max_level);

// Points the libraries just loaded at the host's callback, when one is set.
// Called by InitCodecRuntime once the entry points are resolved.
void ConnectLoadedLogger();

// Points the libraries' logger back at FFmpeg's default before they are
// released, and forgets their entry points. Nothing when none were connected.
void DisconnectLoadedLogger();

// The last line at error level FFmpeg delivered on this thread since
// ForgetFfmpegError, "" when none: a refused build's reason quotes it
// (FFmpeg says why a description does not parse only in its log).
void ForgetFfmpegError();
const char* LastFfmpegError();

// Whether a callback is set that takes `level`: for a reason that costs
// something to put into words.
bool LogWanted(int level);

// Whether any callback is set, in one load: for call sites that run on every
// refused call, which without a callback then cost nothing more.
extern std::atomic<bool> log_callback_set;
inline bool LogSet() { return log_callback_set.load(std::memory_order_relaxed); }

// Delivers one of the library's own reasons, printf-formatted, when a
// callback is set and takes `level`.
void LogReason(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// LogReason for a refusal that repeats on every call while its parameters
// stay (a block the library does not take): delivered when the message
// differs from the one `*last` remembers for the stream, which then
// remembers it. Set `*last` to 0 when the stream is taken again.
void LogReasonOnChange(std::uint32_t* last, int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace ostrel
