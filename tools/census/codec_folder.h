// The census's own view of the codec folder: the FFmpeg libraries beside the
// library, opened with dlopen and read with dlsym, for listing the filters
// and for building graphs without the library (to tell why one does not
// build, and to check a crash against plain libavfilter).
#pragma once

#include <cstdint>

#include "direct_graph.h"
#include "src/runtime/codec_library.h"

#include <filesystem>
#include <string>
#include <vector>

namespace census {

namespace fs = std::filesystem;

// Every FFmpeg function the census calls: the direct graphs' list.
using CodecFunctions = ostrel_direct::DirectFunctions;

// The lostrel-N folder the library beside `library_file` would load, by the
// library's own rule (src/runtime/codec_library.h). Empty when there is none.
fs::path FindCodecFolder(const fs::path& library_file);

// The file of one FFmpeg library in `folder` under the names the library
// loads it by: the bundle's private name before FFmpeg's usual one. Empty
// when neither is there.
fs::path FindCodecFile(const fs::path& folder, const ostrel::CodecLibraryFiles& files);

// Every library of the codec folder, loaded by full path (dependencies
// first), and the census's functions resolved from libavfilter, libavutil
// and libavcodec.
// Stays loaded for the life of the process.
class CodecFolder {
 public:
  // False, with `error` set, when a library does not load or lacks a function.
  bool Open(const fs::path& folder, std::string* error);
  const CodecFunctions& f() const { return functions_; }
  const fs::path& avfilter_file() const { return avfilter_file_; }

 private:
  CodecFunctions functions_;
  fs::path avfilter_file_;
};

// Collects FFmpeg's error messages while it is installed (one at a time).
class LogCapture {
 public:
  explicit LogCapture(const CodecFunctions& f);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The first message at error level or worse that says more than "the
  // filter failed", trimmed; empty when there was none.
  std::string reason() const;

 private:
  const CodecFunctions& f_;
};

}  // namespace census
