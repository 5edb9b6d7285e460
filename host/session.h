// One run of the library as a player holds it: loaded once, InitOstrel once,
// a context per stream, UninitOstrel and unload at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "library.h"

namespace ostrel_host {

namespace fs = std::filesystem;

// FFmpeg's level for a --log-level value: a name (quiet, error, warning,
// info, verbose, debug) or a number from -8 to 56; false for anything else.
bool ParseLogLevel(const std::string& text, int* level);

// The library file to load: `option` (--library) when given, else the
// environment's OSTREL_HOST_LIBRARY, else the platform's file name beside
// this executable, as a player ships it.
fs::path ChosenLibraryFile(const std::string& option);

// The folder the library takes its codecs from: the highest lostrel-N (N from
// 20 down to 2) that is a folder beside the library file, as the library
// itself searches; empty when there is none.
fs::path CodecFolderBeside(const fs::path& library_file);

// A stream's context; destroyed with DestroyOstrelContext.
class StreamContext {
 public:
  StreamContext(const OstrelApi& api, OstrelContext* context) : api_(&api), context_(context) {}
  ~StreamContext() { api_->DestroyOstrelContext(context_); }
  StreamContext(const StreamContext&) = delete;
  StreamContext& operator=(const StreamContext&) = delete;
  OstrelContext* get() const { return context_; }

 private:
  const OstrelApi* api_;
  OstrelContext* context_;
};

class OstrelSession {
 public:
  // Loads `library_file` and calls InitOstrel. Null on failure, with `error`
  // telling what failed and, for InitOstrel, where the codec folder was sought.
  // With `log_level` of 0 or more, the library's log (its own reasons and
  // FFmpeg's messages up to that level) goes to stderr once it is
  // initialised; below 0 FFmpeg keeps its own logging.
  static std::unique_ptr<OstrelSession> Start(const fs::path& library_file, std::string* error,
                                              int log_level = -1);
  // Every StreamContext must be gone by now: UninitOstrel releases FFmpeg.
  ~OstrelSession();
  OstrelSession(const OstrelSession&) = delete;
  OstrelSession& operator=(const OstrelSession&) = delete;

  const OstrelApi& api() const { return library_->api(); }
  const fs::path& library_file() const { return library_->file(); }
  // Null when CreateOstrelContext returns NULL.
  std::unique_ptr<StreamContext> NewContext() const;

 private:
  explicit OstrelSession(std::unique_ptr<OstrelLibrary> library) : library_(std::move(library)) {}
  std::unique_ptr<OstrelLibrary> library_;
};

}  // namespace ostrel_host
