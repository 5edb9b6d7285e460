// The host's callback is one immutable record (callback, opaque, max_level),
// replaced whole, so a message never pairs one callback with another's
// opaque. A delivery takes a reference to the record under a short spin lock
// and calls the host without any lock held; a change swaps the record and
// then waits until no other thread still delivers through the old one, so
// that once SetLogCallback returns the old callback is called no more. A
// callback that sets a new one from inside itself is not waited for (it
// would wait for itself); nor is a thread the system stopped for the
// process's exit. A host that calls SetLogCallback while holding a lock its
// own callback takes deadlocks, as with any callback that must be quiet
// once cleared.
#include "runtime/codec_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/codec_runtime.h"
#include "runtime/platform.h"

namespace ostrel {

// Whether any callback is set: the cheap test every reason and message makes
// first.
std::atomic<bool> log_callback_set{false};

namespace {

struct LogSink {
  OstrelLogCallback callback;
  void* opaque;
  int max_level;
  int references;  // the current pointer's own, and one per delivery; under sink_lock
};

// Guards `current` and every record's reference count: held for a few
// instructions, never while the host's callback runs.
std::atomic_flag sink_lock = ATOMIC_FLAG_INIT;
LogSink* current = nullptr;
// Changed with every SetLogCallback, so that a half line gathered for one
// callback is not handed to the next.
std::atomic<unsigned> sink_generation{0};

void LockSinks() {
  for (unsigned round = 0; sink_lock.test_and_set(std::memory_order_acquire); ++round) {
    platform::PauseWhileWaiting(round);
  }
}
void UnlockSinks() { sink_lock.clear(std::memory_order_release); }

// The record a delivery on this thread is using, so that a change made from
// inside the callback does not wait for itself.
thread_local LogSink* delivering = nullptr;

// A reference to the current record when it takes `level`; null otherwise.
LogSink* AcquireSink(int level) {
  if (!log_callback_set.load(std::memory_order_acquire)) return nullptr;
  LockSinks();
  LogSink* sink = current;
  if (sink != nullptr && level <= sink->max_level) {
    ++sink->references;
  } else {
    sink = nullptr;
  }
  UnlockSinks();
  return sink;
}

void ReleaseSink(LogSink* sink) {
  LockSinks();
  const bool last = --sink->references == 0;
  UnlockSinks();
  if (last) delete sink;
}

// A callback still set when the library is unloaded (or the process ends)
// is let go: the current pointer's reference is dropped, and a delivery
// still under way on another thread at exit frees the record itself.
struct ReleasedAtUnload {
  ~ReleasedAtUnload() {
    log_callback_set.store(false, std::memory_order_release);
    LockSinks();
    LogSink* sink = current;
    current = nullptr;
    UnlockSinks();
    if (sink != nullptr) ReleaseSink(sink);
  }
} released_at_unload;

void Deliver(LogSink* sink, int level, const char* message) {
  // Released however the callback leaves, or a change would wait for it.
  struct Delivery {
    LogSink* sink;
    LogSink* outer;
    ~Delivery() {
      delivering = outer;
      ReleaseSink(sink);
    }
  } delivery{sink, delivering};
  delivering = sink;
  sink->callback(sink->opaque, level, message);
}

// The bundle's logger entry points, copied from the table while the
// libraries are loaded, so that a change of callback on any thread reaches
// them without the loading lock (an InitOstrel holds that lock while it
// waits for processing calls, which may be inside the host's callback).
// `wiring_lock` orders those changes against the load and the release.
std::atomic_flag wiring_lock = ATOMIC_FLAG_INIT;
decltype(&::av_log_set_callback) set_ffmpeg_callback = nullptr;
std::atomic<decltype(&::av_log_default_callback)> ffmpeg_default{nullptr};
decltype(&::av_log_format_line2) format_ffmpeg_line = nullptr;
bool ffmpeg_redirected = false;

void LockWiring() {
  for (unsigned round = 0; wiring_lock.test_and_set(std::memory_order_acquire); ++round) {
    platform::PauseWhileWaiting(round);
  }
}
void UnlockWiring() { wiring_lock.clear(std::memory_order_release); }

// FFmpeg's lines are delivered whole. A message without a final newline is
// the start of a line that later messages finish, so it is kept until the
// newline comes, with whether the next piece gets the "[name @ 0x...]"
// prefix. FFmpeg's own logger keeps that state once for the process; here
// each thread has its own, so that two graphs' lines never run into each
// other. A line longer than the buffer is delivered in pieces.
constexpr std::size_t kLineSize = 1024;
struct PartialLine {
  char text[kLineSize];
  std::size_t length;
  int print_prefix;
  int level;
  unsigned generation;
};
thread_local PartialLine partial = {{0}, 0, 1, 0, 0};
thread_local char last_error[256];

void DeliverLine(int level, const char* text) {
  if (text[0] == '\0') return;
  if (level <= kLogError) {
    const std::size_t length = std::min(std::strlen(text), sizeof last_error - 1);
    std::memcpy(last_error, text, length);
    last_error[length] = '\0';
  }
  if (LogSink* sink = AcquireSink(level)) Deliver(sink, level, text);
}

void FlushPartial() {
  partial.text[partial.length] = '\0';
  DeliverLine(partial.level, partial.text);
  partial.length = 0;
}

void FfmpegMessage(void* avcl, int level, const char* format, va_list arguments) {
  // FFmpeg keeps colour hints above the level's low byte.
  const int plain_level = level >= 0 ? (level & 0xff) : level;
  if (!log_callback_set.load(std::memory_order_acquire)) {
    // Cleared while this message was on its way: FFmpeg's own logger takes it.
    if (auto fallback = ffmpeg_default.load(std::memory_order_acquire)) fallback(avcl, level, format, arguments);
    return;
  }
  if (format_ffmpeg_line == nullptr) return;
  LogSink* probe = AcquireSink(plain_level);
  if (probe == nullptr) return;  // above max_level: dropped as FFmpeg's own logger drops it
  ReleaseSink(probe);
  const unsigned generation = sink_generation.load(std::memory_order_acquire);
  if (partial.generation != generation) {
    partial.length = 0;
    partial.print_prefix = 1;
    partial.generation = generation;
  }
  char piece[kLineSize];
  format_ffmpeg_line(avcl, level, format, arguments, piece, static_cast<int>(sizeof piece), &partial.print_prefix);
  if (partial.length == 0) partial.level = plain_level;
  for (const char* c = piece; *c != '\0'; ++c) {
    // FFmpeg ends a line with either, as its own logger does.
    if (*c == '\n' || *c == '\r') {
      FlushPartial();
      continue;
    }
    if (partial.length + 1 >= kLineSize) FlushPartial();
    if (partial.length == 0) partial.level = plain_level;
    partial.text[partial.length++] = *c;
  }
}

// Points the bundle's logger at FfmpegMessage while a callback is set, back
// at its default otherwise; under wiring_lock.
void WireFfmpeg(bool callback_set) {
  if (set_ffmpeg_callback == nullptr || callback_set == ffmpeg_redirected) return;
  set_ffmpeg_callback(callback_set ? FfmpegMessage : ffmpeg_default.load(std::memory_order_relaxed));
  ffmpeg_redirected = callback_set;
}

}  // namespace

void SetLogCallback(OstrelLogCallback callback, void* opaque, int max_level) {
  // Out of memory the callback is cleared: nothing is better than the old one.
  LogSink* replacement = callback != nullptr ? new (std::nothrow) LogSink{callback, opaque, max_level, 1} : nullptr;
  LockWiring();
  LockSinks();
  LogSink* previous = current;
  current = replacement;
  sink_generation.fetch_add(1, std::memory_order_acq_rel);
  log_callback_set.store(replacement != nullptr, std::memory_order_release);
  UnlockSinks();
  WireFfmpeg(replacement != nullptr);
  UnlockWiring();
  if (previous == nullptr) return;

  // The pointer's own reference, and this thread's delivery through it when
  // the change comes from inside the callback, are not waited for.
  const int own = 1 + (delivering == previous ? 1 : 0);
  for (unsigned round = 0;; ++round) {
    LockSinks();
    const bool idle = previous->references <= own;
    UnlockSinks();
    if (idle || platform::OtherThreadsStoppedForExit()) break;
    platform::PauseWhileWaiting(round);
  }
  ReleaseSink(previous);
}

void ConnectLoadedLogger() {
  const CodecEntryPoints& codec = Codec();
  LockWiring();
  set_ffmpeg_callback = codec.av_log_set_callback;
  format_ffmpeg_line = codec.av_log_format_line2;
  ffmpeg_default.store(codec.av_log_default_callback, std::memory_order_release);
  ffmpeg_redirected = false;
  WireFfmpeg(log_callback_set.load(std::memory_order_acquire));
  UnlockWiring();
}

void DisconnectLoadedLogger() {
  LockWiring();
  // The libraries may stay mapped after their release (another reference to
  // the file): their logger must not point into this library then.
  WireFfmpeg(false);
  set_ffmpeg_callback = nullptr;
  format_ffmpeg_line = nullptr;
  ffmpeg_default.store(nullptr, std::memory_order_release);
  UnlockWiring();
}

void ForgetFfmpegError() { last_error[0] = '\0'; }
const char* LastFfmpegError() { return last_error; }

bool LogWanted(int level) {
  if (!log_callback_set.load(std::memory_order_acquire)) return false;
  LogSink* sink = AcquireSink(level);
  if (sink == nullptr) return false;
  ReleaseSink(sink);
  return true;
}

namespace {

constexpr char kReasonPrefix[] = "ostrel: ";

void FormatReason(char (&message)[kLineSize], const char* format, va_list arguments) {
  std::memcpy(message, kReasonPrefix, sizeof kReasonPrefix);
  std::vsnprintf(message + sizeof kReasonPrefix - 1, sizeof message - (sizeof kReasonPrefix - 1), format,
                 arguments);
}

// FNV-1a, never 0 (which stands for "nothing refused").
std::uint32_t MessageKey(const char* message) {
  std::uint32_t hash = 2166136261u;
  for (const char* c = message; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  return hash != 0 ? hash : 1;
}

// Formats and delivers one reason; with `last`, only when it differs from
// the one that key stands for.
void DeliverReason(std::uint32_t* last, int level, const char* format, va_list arguments) {
  LogSink* sink = AcquireSink(level);
  if (sink == nullptr) return;
  char message[kLineSize];
  FormatReason(message, format, arguments);
  if (last != nullptr) {
    const std::uint32_t key = MessageKey(message);
    if (key == *last) {
      ReleaseSink(sink);
      return;
    }
    *last = key;
  }
  Deliver(sink, level, message);
}

}  // namespace

void LogReason(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DeliverReason(nullptr, level, format, arguments);
  va_end(arguments);
}

void LogReasonOnChange(std::uint32_t* last, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DeliverReason(last, level, format, arguments);
  va_end(arguments);
}

}  // namespace ostrel
