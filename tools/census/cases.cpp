#include "cases.h"

#include <algorithm>
#include <map>
#include <set>

namespace census {
namespace {

struct OptionSet {
  const char* filter;
  Path path;
  const char* text;
  const char* note;
  bool time_based;
  bool flow;
};

// Flow cases: filters whose output does not follow one frame in, one out.
const OptionSet kOptionSets[] = {
    {"yadif", Path::video, "yadif=mode=1", "double-rate deinterlace", false, true},
    {"tinterlace", Path::video, "tinterlace=mode=interlacex2", "double rate", false, true},
    {"separatefields", Path::video, "separatefields", "double rate, half height", false, true},
    {"trim", Path::video, "trim=end_frame=5", "ends the stream after 5 frames", false, true},
    {"loop", Path::video, "loop=loop=-1:size=25", "stops taking input", false, true},
    {"fps", Path::video, "fps=12", "drops to 12 of 25", true, true},
    {"fps", Path::video, "fps=50", "doubles to 50", true, true},
    {"select", Path::video, "select=lt(t\\,1)", "the first second", true, true},
    {"fade", Path::video, "fade=in:0:25", "fades in over 25 frames", true, true},
    {"hue", Path::video, "hue=H=PI*t", "hue turning with time", true, true},
    {"atrim", Path::audio, "atrim=end_sample=8192", "ends the stream after 8192 samples", false, true},
    {"aloop", Path::audio, "aloop=loop=-1:size=4096", "stops taking input", false, true},
    {"afade", Path::audio, "afade=t=in:d=1", "fades in over a second", true, true},
};

}  // namespace

Plan FullPlan(const std::vector<FilterInfo>& filters) {
  std::multimap<std::string, const OptionSet*> sets;
  for (const OptionSet& set : kOptionSets) sets.emplace(set.filter, &set);
  Plan plan;
  for (const FilterInfo& info : filters) {
    const auto range = sets.equal_range(info.name);
    for (auto it = range.first; it != range.second; ++it) {
      const OptionSet& set = *it->second;
      plan.cases.push_back({info.name, set.path, set.text, "options", set.note, set.time_based, set.flow});
    }
    const bool video_only = info.audio_inputs == 0 && info.audio_outputs == 0;
    const bool audio_only = info.video_inputs == 0 && info.video_outputs == 0;
    if (!info.pads_known) {
      if (range.first == range.second) {
        plan.unrunnable.push_back({info.name, "its defaults do not build: " + info.defaults_error});
      }
      continue;
    }
    if (info.inputs() == 0) {
      if (range.first == range.second) {
        plan.unrunnable.push_back({info.name, "source: makes frames of its own and takes none"});
      }
      continue;
    }
    if (info.outputs() == 0) {
      plan.unrunnable.push_back({info.name, "sink: gives no output"});
      continue;
    }
    if (!video_only && !audio_only) {
      if (range.first == range.second) {
        plan.unrunnable.push_back({info.name, info.video_outputs > 0 && info.audio_inputs > 0
                                                  ? "turns audio into video: no path carries both"
                                                  : "turns video into audio: no path carries both"});
      }
      continue;
    }
    if (video_only) {
      if (info.video_inputs == 1 && info.video_outputs == 1) {
        plan.cases.push_back({info.name, Path::video, info.name, "defaults", "", false, false});
        continue;
      }
      // Several pads: the host's frame split to every input, the first
      // output to the host, the others to nullsink.
      std::string text = "[in]";
      if (info.video_inputs > 1) {
        text += "split=" + std::to_string(info.video_inputs);
        for (int i = 0; i < info.video_inputs; ++i) text += "[i" + std::to_string(i) + "]";
        text += ";";
        for (int i = 0; i < info.video_inputs; ++i) text += "[i" + std::to_string(i) + "]";
      }
      text += info.name + "[out]";
      for (int i = 1; i < info.video_outputs; ++i) text += "[o" + std::to_string(i) + "]";
      for (int i = 1; i < info.video_outputs; ++i) text += ";[o" + std::to_string(i) + "]nullsink";
      plan.cases.push_back({info.name, Path::video, text, "wired", "", false, false});
      continue;
    }
    if (info.audio_inputs != 1 || info.audio_outputs != 1) {
      if (range.first == range.second) {
        plan.unrunnable.push_back(
            {info.name, "several inputs or outputs: a chain item has one of each"});
      }
      continue;
    }
    if (!info.has_options) {
      plan.unrunnable.push_back(
          {info.name, "takes no options, and a chain item is name=options: the library skips it"});
      continue;
    }
    // The context's own option, which leaves the filter's at their defaults.
    plan.cases.push_back({info.name, Path::audio, info.name + "=threads=1", "defaults", "", false, false});
  }
  return plan;
}

Plan ShortPlan(const std::vector<FilterInfo>& filters, int stride) {
  const Plan full = FullPlan(filters);
  Plan plan;
  int index = 0;
  for (const Case& c : full.cases) {
    if (c.flow || (stride > 0 && index % stride == 0)) plan.cases.push_back(c);
    if (!c.flow) ++index;
  }
  return plan;
}

const std::vector<KnownFault>& KnownFaults() {
  static const std::vector<KnownFault> faults;
  return faults;
}

const KnownFault* FindKnownFault(Path path, const std::string& text) {
  for (const KnownFault& fault : KnownFaults()) {
    if (fault.path == path && fault.text == text) return &fault;
  }
  return nullptr;
}

}  // namespace census
