#include "catalogue.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>

namespace census {
namespace {

void CountPads(const CodecFunctions& f, const AVFilterPad* pads, int count, int* video, int* audio) {
  for (int i = 0; i < count; ++i) {
    const AVMediaType type = f.avfilter_pad_get_type(pads, i);
    if (type == AVMEDIA_TYPE_VIDEO) ++*video;
    if (type == AVMEDIA_TYPE_AUDIO) ++*audio;
  }
}

// Tabs and line ends would break the one-line record.
std::string Flatten(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::vector<FilterInfo> ListFilters(const CodecFunctions& f) {
  std::vector<FilterInfo> filters;
  void* cursor = nullptr;
  while (const AVFilter* filter = f.av_filter_iterate(&cursor)) {
    FilterInfo info;
    info.name = filter->name;
    info.description = Flatten(filter->description);
    info.has_options = filter->priv_class != nullptr;
    info.dynamic_pads =
        (filter->flags & (AVFILTER_FLAG_DYNAMIC_INPUTS | AVFILTER_FLAG_DYNAMIC_OUTPUTS)) != 0;
    if (!info.dynamic_pads) {
      CountPads(f, filter->inputs, f.avfilter_pad_count(filter->inputs), &info.video_inputs,
                &info.audio_inputs);
      CountPads(f, filter->outputs, f.avfilter_pad_count(filter->outputs), &info.video_outputs,
                &info.audio_outputs);
    } else {
      AVFilterGraph* graph = f.avfilter_graph_alloc();
      AVFilterContext* instance =
          graph != nullptr ? f.avfilter_graph_alloc_filter(graph, filter, "census") : nullptr;
      LogCapture log(f);
      const int result = instance != nullptr ? f.avfilter_init_str(instance, nullptr) : -1;
      if (result >= 0) {
        CountPads(f, instance->input_pads, static_cast<int>(instance->nb_inputs),
                  &info.video_inputs, &info.audio_inputs);
        CountPads(f, instance->output_pads, static_cast<int>(instance->nb_outputs),
                  &info.video_outputs, &info.audio_outputs);
      } else {
        info.pads_known = false;
        info.defaults_error = Flatten(log.reason().c_str());
        if (info.defaults_error.empty()) info.defaults_error = "its defaults do not build";
      }
      f.avfilter_graph_free(&graph);
    }
    filters.push_back(std::move(info));
  }
  std::sort(filters.begin(), filters.end(),
            [](const FilterInfo& a, const FilterInfo& b) { return a.name < b.name; });
  return filters;
}

void WriteCatalogue(std::ostream& out, const std::vector<FilterInfo>& filters) {
  for (const FilterInfo& info : filters) {
    out << info.name << '\t' << info.has_options << '\t' << info.dynamic_pads << '\t'
        << info.pads_known << '\t' << info.video_inputs << '\t' << info.audio_inputs << '\t'
        << info.video_outputs << '\t' << info.audio_outputs << '\t' << info.defaults_error << '\t'
        << info.description << '\n';
  }
}

std::vector<FilterInfo> ReadCatalogue(std::istream& in) {
  std::vector<FilterInfo> filters;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    if (fields.size() < 9) continue;
    FilterInfo info;
    info.name = fields[0];
    info.has_options = fields[1] == "1";
    info.dynamic_pads = fields[2] == "1";
    info.pads_known = fields[3] == "1";
    info.video_inputs = std::stoi(fields[4]);
    info.audio_inputs = std::stoi(fields[5]);
    info.video_outputs = std::stoi(fields[6]);
    info.audio_outputs = std::stoi(fields[7]);
    info.defaults_error = fields[8];
    if (fields.size() > 9) info.description = fields[9];
    filters.push_back(std::move(info));
  }
  return filters;
}

}  // namespace census
