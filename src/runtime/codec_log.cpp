#include "runtime/codec_log.h"

namespace ostrel {

// TODO(log): store the callback, connect av_log_set_callback, format lines.
void SetLogCallback(OstrelLogCallback, void*, int) {}
void ConnectLoadedLogger() {}
void LogReason(int, const char*, ...) {}

}  // namespace ostrel
