#include "context/context_options.h"

#include <cstring>

#include "context/ostrel_context.h"

namespace ostrel {
namespace {

// "1".."16" exactly: no sign, no leading zero, no spaces, no suffix.
bool ParseThreadCount(const char* value, int* threads) {
  const std::size_t length = std::strlen(value);
  if (length == 0 || length > 2 || value[0] == '0') return false;
  int parsed = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    parsed = parsed * 10 + (value[i] - '0');
  }
  if (parsed > kMaxVideoThreads) return false;
  *threads = parsed;
  return true;
}

}  // namespace

bool SetContextOption(OstrelContext& context, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  if (std::strcmp(name, "video_threads") == 0) {
    int threads = 0;
    if (!ParseThreadCount(value, &threads)) return false;
    // The half compares it with the count its graph was built with.
    context.video.threads = threads;
    return true;
  }
  if (std::strcmp(name, "audio_write_back") == 0) {
    AudioWriteBack write_back;
    if (std::strcmp(value, "nearest") == 0) {
      write_back = AudioWriteBack::kNearest;
    } else if (std::strcmp(value, "resample") == 0) {
      write_back = AudioWriteBack::kResample;
    } else {
      return false;
    }
    // The next call compares it with what its graph was built for.
    context.audio.write_back = write_back;
    return true;
  }
  return false;
}

}  // namespace ostrel
