#include "bundle.h"

#include <algorithm>
#include <cstdio>

#include "library.h"

namespace ostrel_host {
namespace {

// FFmpeg calls the log callback from whichever thread logs; one capture at a
// time, as the host runs one check at a time.
std::mutex capture_lock;
std::vector<LogLine>* capture_lines = nullptr;
std::string capture_partial;
decltype(&av_log_format_line) capture_format = nullptr;

template <typename Function>
bool Resolve(void* module, const char* name, Function* out, std::string* missing) {
  *out = reinterpret_cast<Function>(platform::FindExport(module, name));
  if (*out == nullptr) *missing += (missing->empty() ? "" : ", ") + std::string(name);
  return *out != nullptr;
}

}  // namespace

void CodecBundle::Capture(void* object, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_WARNING) return;
  std::lock_guard<std::mutex> hold(capture_lock);
  if (capture_lines == nullptr || capture_format == nullptr) return;
  char text[1024];
  static int print_prefix = 1;
  capture_format(object, level, format, arguments, text, sizeof text, &print_prefix);
  capture_partial += text;
  // FFmpeg may build one line from several calls; a line ends with '\n'.
  if (capture_partial.empty() || capture_partial.back() != '\n') return;
  while (!capture_partial.empty() && (capture_partial.back() == '\n' || capture_partial.back() == '\r')) {
    capture_partial.pop_back();
  }
  capture_lines->push_back({level, capture_partial});
  capture_partial.clear();
}

std::unique_ptr<CodecBundle> CodecBundle::Open(const fs::path& folder, std::string* error) {
  std::unique_ptr<CodecBundle> bundle(new CodecBundle());
  bundle->avutil_ = FindLoadedModule(folder, "avutil").module;
  bundle->avfilter_ = FindLoadedModule(folder, "avfilter").module;
  if (bundle->avutil_ == nullptr || bundle->avfilter_ == nullptr) {
    *error = "this process holds no libavutil and libavfilter loaded from " + folder.u8string();
    return nullptr;
  }
  std::string missing;
  void* util = bundle->avutil_;
  void* filter = bundle->avfilter_;
  Resolve(util, "av_log_set_callback", &bundle->set_callback_, &missing);
  Resolve(util, "av_log_default_callback", &bundle->default_callback_, &missing);
  Resolve(util, "av_log_format_line", &bundle->format_line_, &missing);
  Resolve(util, "av_strdup", &bundle->strdup_, &missing);
  Resolve(util, "av_get_pix_fmt_name", &bundle->pix_fmt_name_, &missing);
  Resolve(filter, "avfilter_get_by_name", &bundle->get_by_name_, &missing);
  Resolve(filter, "avfilter_pad_get_type", &bundle->pad_type_, &missing);
  Resolve(filter, "avfilter_pad_count", &bundle->pad_count_, &missing);
  Resolve(filter, "avfilter_graph_alloc", &bundle->graph_alloc_, &missing);
  Resolve(filter, "avfilter_graph_free", &bundle->graph_free_, &missing);
  Resolve(filter, "avfilter_graph_alloc_filter", &bundle->alloc_filter_, &missing);
  Resolve(filter, "avfilter_init_str", &bundle->init_str_, &missing);
  Resolve(filter, "avfilter_graph_create_filter", &bundle->create_filter_, &missing);
  Resolve(filter, "avfilter_inout_alloc", &bundle->inout_alloc_, &missing);
  Resolve(filter, "avfilter_inout_free", &bundle->inout_free_, &missing);
  Resolve(filter, "avfilter_graph_parse_ptr", &bundle->parse_ptr_, &missing);
  Resolve(filter, "avfilter_graph_config", &bundle->graph_config_, &missing);
  Resolve(filter, "av_buffersink_get_format", &bundle->sink_format_, &missing);
  Resolve(filter, "av_buffersink_get_w", &bundle->sink_w_, &missing);
  Resolve(filter, "av_buffersink_get_h", &bundle->sink_h_, &missing);
  if (!missing.empty()) {
    *error = "the bundle's libraries lack " + missing;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(capture_lock);
    capture_format = bundle->format_line_;
  }
  bundle->TakeLog();
  bundle->set_callback_(&CodecBundle::Capture);
  return bundle;
}

CodecBundle::~CodecBundle() {
  if (set_callback_ != nullptr && default_callback_ != nullptr) set_callback_(default_callback_);
  {
    std::lock_guard<std::mutex> hold(capture_lock);
    capture_format = nullptr;
    capture_lines = nullptr;
  }
  platform::CloseModule(avfilter_);
  platform::CloseModule(avutil_);
}

std::vector<LogLine> CodecBundle::TakeLog() {
  static std::vector<LogLine> lines;
  std::lock_guard<std::mutex> hold(capture_lock);
  std::vector<LogLine> taken;
  taken.swap(lines);
  capture_lines = &lines;
  return taken;
}

AVMediaType CodecBundle::InputType(const CodecBundle& bundle, const AVFilter* filter) {
  if (filter->inputs != nullptr && bundle.pad_count_(filter->inputs) > 0) return bundle.pad_type_(filter->inputs, 0);
  if (filter->outputs != nullptr && bundle.pad_count_(filter->outputs) > 0) {
    return bundle.pad_type_(filter->outputs, 0);
  }
  return AVMEDIA_TYPE_UNKNOWN;
}

bool CodecBundle::Initialises(const char* name, const char* options) const {
  const AVFilter* filter = get_by_name_(name);
  if (filter == nullptr) return false;
  AVFilterGraph* graph = graph_alloc_();
  if (graph == nullptr) return false;
  AVFilterContext* instance = alloc_filter_(graph, filter, name);
  const bool taken = instance != nullptr && init_str_(instance, options) >= 0;
  graph_free_(&graph);
  return taken;
}

bool CodecBundle::ConfigureVideo(const std::string& description, int width, int height, VideoOutput* out) const {
  AVFilterGraph* graph = graph_alloc_();
  if (graph == nullptr) return false;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  char args[256];
  std::snprintf(args, sizeof args,
                "video_size=%dx%d:pix_fmt=0:time_base=1/25:frame_rate=25/1:pixel_aspect=1/1", width, height);
  bool built = create_filter_(&source, get_by_name_("buffer"), "in", args, nullptr, graph) >= 0 &&
               create_filter_(&sink, get_by_name_("buffersink"), "out", nullptr, nullptr, graph) >= 0;
  AVFilterInOut* outputs = built ? inout_alloc_() : nullptr;
  AVFilterInOut* inputs = built ? inout_alloc_() : nullptr;
  if (outputs != nullptr && inputs != nullptr) {
    outputs->name = strdup_("in");
    outputs->filter_ctx = source;
    inputs->name = strdup_("out");
    inputs->filter_ctx = sink;
    built = outputs->name != nullptr && inputs->name != nullptr &&
            parse_ptr_(graph, description.c_str(), &inputs, &outputs, nullptr) >= 0 &&
            graph_config_(graph, nullptr) >= 0;
  } else {
    built = false;
  }
  inout_free_(&inputs);
  inout_free_(&outputs);
  if (built) {
    const char* format = pix_fmt_name_(static_cast<AVPixelFormat>(sink_format_(sink)));
    out->pixel_format = format != nullptr ? format : "unknown";
    out->width = sink_w_(sink);
    out->height = sink_h_(sink);
  }
  graph_free_(&graph);
  return built;
}

}  // namespace ostrel_host
