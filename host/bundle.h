// The FFmpeg libraries the Ostrel library loaded from its codec folder, as
// this process already holds them: the host's diagnostics call into the very
// same modules (never a copy of their own), to capture FFmpeg's messages and
// to look filters up and try them.
#pragma once

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/pixdesc.h>
}

namespace ostrel_host {

namespace fs = std::filesystem;

struct LogLine {
  int level = 0;  // FFmpeg's: 16 error, 24 warning, 32 info
  std::string text;
};

class CodecBundle {
 public:
  // The bundle's libavutil and libavfilter in `folder`, as the library loaded
  // them (null, with `error` set, when this process holds no such module or
  // one lacks a function). Installs a log callback on that libavutil which
  // keeps FFmpeg's errors and warnings for TakeLog(); the destructor puts
  // FFmpeg's own default back before the modules are let go.
  static std::unique_ptr<CodecBundle> Open(const fs::path& folder, std::string* error);
  ~CodecBundle();
  CodecBundle(const CodecBundle&) = delete;
  CodecBundle& operator=(const CodecBundle&) = delete;

  // The messages logged since the last call, in order.
  std::vector<LogLine> TakeLog();

  // Whether the bundle has a filter of that name, and its media type
  // (AVMEDIA_TYPE_AUDIO or _VIDEO, of its first pad; UNKNOWN for a source or
  // sink without one).
  const AVFilter* Find(const char* name) const { return get_by_name_(name); }
  static AVMediaType InputType(const CodecBundle& bundle, const AVFilter* filter);

  // Initialises `name` with `options` on a graph of its own, as the library
  // does for a chain item; true when FFmpeg takes them.
  bool Initialises(const char* name, const char* options) const;

  // Builds buffer -> description -> buffersink for a YUV420P picture of
  // width x height as the library does and reads what the sink is given.
  // False when the graph does not build.
  struct VideoOutput {
    std::string pixel_format;
    int width = 0;
    int height = 0;
  };
  bool ConfigureVideo(const std::string& description, int width, int height, VideoOutput* out) const;

 private:
  CodecBundle() = default;
  static void Capture(void* object, int level, const char* format, va_list arguments);

  void* avutil_ = nullptr;
  void* avfilter_ = nullptr;
  decltype(&av_log_set_callback) set_callback_ = nullptr;
  decltype(&av_log_default_callback) default_callback_ = nullptr;
  decltype(&av_log_format_line) format_line_ = nullptr;
  decltype(&av_strdup) strdup_ = nullptr;
  decltype(&av_get_pix_fmt_name) pix_fmt_name_ = nullptr;
  decltype(&avfilter_get_by_name) get_by_name_ = nullptr;
  decltype(&avfilter_pad_get_type) pad_type_ = nullptr;
  decltype(&avfilter_pad_count) pad_count_ = nullptr;
  decltype(&avfilter_graph_alloc) graph_alloc_ = nullptr;
  decltype(&avfilter_graph_free) graph_free_ = nullptr;
  decltype(&avfilter_graph_alloc_filter) alloc_filter_ = nullptr;
  decltype(&avfilter_init_str) init_str_ = nullptr;
  decltype(&avfilter_graph_create_filter) create_filter_ = nullptr;
  decltype(&avfilter_inout_alloc) inout_alloc_ = nullptr;
  decltype(&avfilter_inout_free) inout_free_ = nullptr;
  decltype(&avfilter_graph_parse_ptr) parse_ptr_ = nullptr;
  decltype(&avfilter_graph_config) graph_config_ = nullptr;
  decltype(&av_buffersink_get_format) sink_format_ = nullptr;
  decltype(&av_buffersink_get_w) sink_w_ = nullptr;
  decltype(&av_buffersink_get_h) sink_h_ = nullptr;
};

}  // namespace ostrel_host
