// Every filter of the bundle (av_filter_iterate), with what decides which
// path, if any, can run it: its pads and their media, and whether it takes
// options at all (a chain item is always name=options).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "codec_folder.h"

namespace census {

struct FilterInfo {
  std::string name;
  std::string description;
  bool has_options = false;      // a private class: name=options can name it
  bool dynamic_pads = false;     // its pads are made by its options
  bool pads_known = true;        // false: dynamic pads and the defaults do not build
  int video_inputs = 0, audio_inputs = 0, video_outputs = 0, audio_outputs = 0;
  std::string defaults_error;    // why an instance with its defaults fails (dynamic pads only)

  int inputs() const { return video_inputs + audio_inputs; }
  int outputs() const { return video_outputs + audio_outputs; }
};

// Lists the filters; filters with dynamic pads are instantiated with their
// defaults to count them.
std::vector<FilterInfo> ListFilters(const CodecFunctions& f);

// One filter a line, tab-separated, and back.
void WriteCatalogue(std::ostream& out, const std::vector<FilterInfo>& filters);
std::vector<FilterInfo> ReadCatalogue(std::istream& in);

}  // namespace census
