// The census's own view of the codec folder: the FFmpeg libraries beside the
// library, opened with dlopen and read with dlsym, for listing the filters
// and for building graphs without the library (to tell why one does not
// build, and to check a crash against plain libavfilter).
#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <filesystem>
#include <string>
#include <vector>

namespace census {

namespace fs = std::filesystem;

// (library, function): every FFmpeg function the census calls.
#define CENSUS_CODEC_FUNCTIONS(X)           \
  X(avfilter, av_filter_iterate)            \
  X(avfilter, avfilter_get_by_name)         \
  X(avfilter, avfilter_pad_count)           \
  X(avfilter, avfilter_pad_get_type)        \
  X(avfilter, avfilter_graph_alloc)         \
  X(avfilter, avfilter_graph_free)          \
  X(avfilter, avfilter_graph_alloc_filter)  \
  X(avfilter, avfilter_graph_create_filter) \
  X(avfilter, avfilter_graph_parse_ptr)     \
  X(avfilter, avfilter_graph_config)        \
  X(avfilter, avfilter_init_str)            \
  X(avfilter, avfilter_link)                \
  X(avfilter, avfilter_inout_alloc)         \
  X(avfilter, avfilter_inout_free)          \
  X(avfilter, av_buffersrc_add_frame)       \
  X(avfilter, av_buffersink_get_frame)      \
  X(avutil, av_strdup)                      \
  X(avutil, av_strerror)                    \
  X(avutil, av_log_set_callback)            \
  X(avutil, av_log_default_callback)        \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_frame_get_buffer)            \
  X(avutil, av_get_pix_fmt_name)            \
  X(avutil, av_get_sample_fmt_name)         \
  X(avutil, av_get_default_channel_layout)

struct CodecFunctions {
#define CENSUS_DECLARE(library, function) decltype(&::function) function = nullptr;
  CENSUS_CODEC_FUNCTIONS(CENSUS_DECLARE)
#undef CENSUS_DECLARE
};

// The lostrel-N folder the library beside `library_file` would load: N from
// 20 down to 2, the first that is a directory. Empty when there is none.
fs::path FindCodecFolder(const fs::path& library_file);

// The file of one FFmpeg library in `folder`, found by pattern: a private
// name (libavfilter-<suffix>.so.7) before the plain one (libavfilter.so.7).
// Empty when neither is there.
fs::path FindCodecFile(const fs::path& folder, const std::string& base, int major);

// Every library of the codec folder, loaded by full path (dependencies
// first), and the census's functions resolved from libavfilter and libavutil.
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
