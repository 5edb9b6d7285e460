#include "check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/chain_text.h"
#include "bundle.h"
#include "context/ostrel_context.h"
#include "outcome.h"
#include "session.h"

namespace ostrel_host {
namespace {

// Calls per stream: enough for atempo's first window and for filters that
// hold a few pictures back.
constexpr int kVideoCalls = 12;
constexpr int kAudioCalls = 48;
constexpr int kBlockSamples = 1024;
// A chain that looks ahead (loudnorm 3 s, dynaudnorm many seconds) gives its
// first output late: the tone runs until the first changed block, and then
// for kAudioCalls in all from there, or for this long without one.
constexpr int kMostAudioSeconds = 30;
// The stamps the library gives video frames: 25 a second.
constexpr int kVideoFramesPerSecond = 25;

// Filters of FFmpeg 4.3 the bundle leaves out, and what to use instead.
struct AbsentFilter {
  const char* name;
  const char* why;
};
const AbsentFilter kAbsentFilters[] = {
    {"rubberband", "needs Rubber Band, which is GPL: the LGPL bundle is built without it; the tempo argument (atempo) or asetrate plus aresample instead"},
    {"ladspa", "needs LADSPA, which the bundle is built without"},
    {"lv2", "needs lilv, which the bundle is built without"},
    {"bs2b", "needs libbs2b, which the bundle is built without; crossfeed instead"},
    {"sofalizer", "needs libmysofa, which the bundle is built without; headphone instead"},
    {"vidstabdetect", "needs libvidstab, which the bundle is built without (it writes a file of its own); deshake instead"},
    {"vidstabtransform", "needs libvidstab, which the bundle is built without; deshake instead"},
    {"frei0r", "needs frei0r, which the bundle is built without (it finds plugins through the environment)"},
    {"lensfun", "needs liblensfun, which the bundle is built without; lenscorrection instead"},
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Absent(const std::string& name) {
  for (const AbsentFilter& filter : kAbsentFilters) {
    if (name == filter.name) return std::string(": it ") + filter.why;
  }
  // Names are compared exactly: a case or a space makes another name.
  std::string folded;
  for (char c : name) {
    if (c != ' ' && c != '\t') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (folded != name && !folded.empty()) return " (names are exact: no spaces, lower case, e.g. \"" + folded + "\")";
  return "";
}

void PrintMessages(const std::vector<LogLine>& lines, const char* indent) {
  for (const LogLine& line : lines) {
    std::printf("%sFFmpeg %s: %s\n", indent, line.level <= AV_LOG_ERROR ? "error" : "warning", line.text.c_str());
  }
}

// A moving picture, so that a filter of time changes it too.
void DrawPicture(std::vector<std::uint8_t>* picture, int width, int height, int index) {
  std::uint8_t* y = picture->data();
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      y[static_cast<std::size_t>(row) * width + column] = static_cast<std::uint8_t>(16 + (column + row + 4 * index) % 220);
    }
  }
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = luma / 4;
  for (std::size_t i = 0; i < chroma; ++i) {
    (*picture)[luma + i] = static_cast<std::uint8_t>(96 + (i + index) % 64);
    (*picture)[luma + chroma + i] = static_cast<std::uint8_t>(160 - (i / 7 + index) % 64);
  }
}

struct CallCounts {
  int calls = 0;
  int returned_one = 0;
  int changed = 0;          // returned 1 and came back different
  int first_one = 0;        // the call (from 1) that first returned 1; 0 if none
  int first_changed = 0;    // the call that first came back changed; 0 if none
  int unchanged_after = 0;  // returned 1 unchanged after the first change
};

void Count(CallCounts* counts, int result, bool changed) {
  ++counts->calls;
  if (result != 1) return;
  ++counts->returned_one;
  if (counts->first_one == 0) counts->first_one = counts->calls;
  if (changed) {
    ++counts->changed;
    if (counts->first_changed == 0) counts->first_changed = counts->calls;
  } else if (counts->first_changed != 0) {
    ++counts->unchanged_after;
  }
}

// `held_all`: the graph still holds everything it was given, so no output
// yet says nothing of what the text does.
void PrintCalls(const CallCounts& counts, const char* what, bool held_all = false) {
  std::printf("  calls: %d, %d returned 1, %d of them gave back a changed %s\n", counts.calls, counts.returned_one,
              counts.changed, what);
  if (counts.first_changed != 0) {
    std::printf("  delay: the first changed %s came back at call %d (%d call%s late)\n", what,
                counts.first_changed, counts.first_changed - 1, counts.first_changed == 2 ? "" : "s");
  } else if (counts.returned_one > 0 && !held_all) {
    std::printf("  note: every %s that returned 1 came back exactly as it went in: the text changes nothing here\n",
                what);
  }
  if (counts.unchanged_after > 0) {
    std::printf("  note: %d %ss came back unchanged despite 1 after the first change\n", counts.unchanged_after, what);
  }
}

enum Verdict { kWorks = 0, kPartly = 1, kFails = 2 };

Verdict CheckVideo(const OstrelSession& session, CodecBundle& bundle, const CheckSettings& settings) {
  std::printf("video %s on %dx%d I420 pictures\n", Quoted(settings.filter).c_str(), settings.width, settings.height);
  bundle.TakeLog();
  CodecBundle::VideoOutput output;
  const bool builds = bundle.ConfigureVideo(settings.filter, settings.width, settings.height, &output);
  const std::vector<LogLine> build_messages = bundle.TakeLog();

  std::unique_ptr<StreamContext> context = session.NewContext();
  if (context == nullptr) return std::printf("  CreateOstrelContext returned NULL\n"), kFails;
  const std::size_t bytes = static_cast<std::size_t>(settings.width) * settings.height * 3 / 2;
  std::vector<std::uint8_t> picture(bytes);
  std::vector<std::uint8_t> before(bytes);
  CallCounts counts;
  for (int call = 0; call < kVideoCalls; ++call) {
    DrawPicture(&picture, settings.width, settings.height, call);
    before = picture;
    VideoFrameInfo frame{};
    frame.width = settings.width;
    frame.height = settings.height;
    frame.data = picture.data();
    const int result = session.api().ProcessVideo(context->get(), &frame, settings.filter.c_str());
    Count(&counts, result, picture != before);
  }
  int held_frames = 0;
  const bool delay_read = session.api().GetOstrelDelay(context->get(), &held_frames, nullptr) == 1;
  context.reset();
  const std::vector<LogLine> call_messages = bundle.TakeLog();

  if (!builds) {
    std::printf("  builds: no, FFmpeg does not take the description\n");
    PrintMessages(build_messages.empty() ? call_messages : build_messages, "    ");
    if (settings.filter.find('\\') != std::string::npos || settings.filter.find('\'') != std::string::npos) {
      std::printf("    (quoting and escaping: docs/filter-text.md)\n");
    }
    PrintCalls(counts, "picture");
    return kFails;
  }
  std::printf("  builds: yes; its output is %s %dx%d\n", output.pixel_format.c_str(), output.width, output.height);
  Verdict verdict = kWorks;
  if (output.pixel_format != "yuv420p") {
    std::printf("  note: the library converts the %s pictures to yuv420p, as format=yuv420p at the end would\n",
                output.pixel_format.c_str());
  }
  if (output.width != settings.width || output.height != settings.height) {
    std::printf("  note: the output's size is not the frame's: the library fits it into the %dx%d frame "
                "(display aspect kept, centred, black bars)\n",
                settings.width, settings.height);
  }
  PrintMessages(call_messages, "  ");
  PrintCalls(counts, "picture");
  if (delay_read) {
    std::printf("  held back at the end: %d frame%s (%d call%s, %d ms at the library's %d frames a second)\n",
                held_frames, held_frames == 1 ? "" : "s", held_frames, held_frames == 1 ? "" : "s",
                held_frames * 1000 / kVideoFramesPerSecond, kVideoFramesPerSecond);
  }
  if (counts.returned_one == 0) {
    std::printf("  the library returned 0 on every call (a picture or graph beyond its limits, or no output in %d calls)\n",
                kVideoCalls);
    return kFails;
  }
  if (counts.changed == 0) verdict = std::max(verdict, kPartly);
  return verdict;
}

void DrawTone(std::vector<std::int16_t>* block, int channels, int sample_rate, std::int64_t first) {
  const double step = 2.0 * 3.14159265358979323846 * 440.0 / sample_rate;
  for (int i = 0; i < kBlockSamples; ++i) {
    const auto value = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(step * double(first + i))));
    for (int c = 0; c < channels; ++c) (*block)[static_cast<std::size_t>(i) * channels + c] = value;
  }
}

Verdict CheckAudio(const OstrelSession& session, CodecBundle& bundle, const CheckSettings& settings) {
  std::printf("audio chain %s at %d Hz, %d channel%s, 16-bit, tempo %d%%\n", Quoted(settings.chain).c_str(),
              settings.sample_rate, settings.channels, settings.channels == 1 ? "" : "s", settings.tempo_percent);
  Verdict verdict = kWorks;
  const std::vector<ChainItem> items = ExplainChain(bundle, settings.chain);
  int number = 0;
  for (const ChainItem& item : items) {
    std::printf("  item %d %s: %s%s%s\n", ++number, Quoted(item.text).c_str(), item.used ? "used" : "skipped",
                item.reason.empty() ? "" : ", ", item.reason.c_str());
    PrintMessages(item.messages, "    ");
    if (!item.used || !item.reason.empty()) verdict = kPartly;
  }
  if (items.empty()) std::printf("  no items: atempo alone\n");
  if (settings.tempo_percent < kLowestTempoPercent || settings.tempo_percent > kHighestTempoPercent) {
    std::printf("  tempo %d%% is outside atempo's range, %d%% to %d%%: the graph cannot be built\n",
                settings.tempo_percent, kLowestTempoPercent, kHighestTempoPercent);
  }
  if (settings.sample_rate < kLowestSampleRate || settings.sample_rate > kHighestSampleRate) {
    std::printf("  rate %d Hz is outside what the library takes, %d Hz to %d Hz: every block is refused\n",
                settings.sample_rate, kLowestSampleRate, kHighestSampleRate);
  }

  std::unique_ptr<StreamContext> context = session.NewContext();
  if (context == nullptr) return std::printf("  CreateOstrelContext returned NULL\n"), kFails;
  bundle.TakeLog();
  std::vector<std::int16_t> block(static_cast<std::size_t>(kBlockSamples) * settings.channels);
  CallCounts counts;
  const std::int64_t most_calls =
      (std::int64_t{kMostAudioSeconds} * settings.sample_rate + kBlockSamples - 1) / kBlockSamples;
  const auto more_calls = [&](std::int64_t call) {
    if (counts.first_changed != 0) return call < counts.first_changed - 1 + kAudioCalls;
    return call < std::max<std::int64_t>(most_calls, kAudioCalls);
  };
  for (std::int64_t call = 0; more_calls(call); ++call) {
    DrawTone(&block, settings.channels, settings.sample_rate, call * kBlockSamples);
    const std::vector<std::int16_t> before = block;
    AudioBlockInfo info{};
    info.channels = settings.channels;
    info.bits_per_sample = 16;
    info.nb_samples = kBlockSamples;
    info.data = block.data();
    const int result = session.api().ProcessAudio(context->get(), &info, settings.sample_rate,
                                                  settings.tempo_percent, settings.chain.c_str());
    Count(&counts, result, block != before);
  }
  int held_samples = 0;
  const bool delay_read = session.api().GetOstrelDelay(context->get(), nullptr, &held_samples) == 1;
  context.reset();
  const std::vector<LogLine> messages = bundle.TakeLog();
  if (counts.returned_one == 0) {
    std::printf("  builds: no, the library returned 0 on every block\n");
    PrintMessages(messages, "    ");
    return kFails;
  }
  std::printf("  builds: yes; its output is the block's own format, %d Hz, %d channel%s\n", settings.sample_rate,
              settings.channels, settings.channels == 1 ? "" : "s");
  PrintMessages(messages, "  ");
  const std::int64_t pushed = std::int64_t{counts.calls} * kBlockSamples;
  const bool held_all = delay_read && counts.first_changed == 0 && held_samples >= pushed - 2 * kBlockSamples;
  PrintCalls(counts, "block", held_all);
  const double milliseconds_per_block = 1000.0 * kBlockSamples / settings.sample_rate;
  if (counts.first_changed > 1) {
    // Those blocks returned 1 as they went in: a player plays them raw.
    std::printf("  note: the %d block%s before it played as %s went in: a player hears the unprocessed tone for "
                "the first %.0f ms\n",
                counts.first_changed - 1, counts.first_changed == 2 ? "" : "s",
                counts.first_changed == 2 ? "it" : "they", (counts.first_changed - 1) * milliseconds_per_block);
  } else if (held_all) {
    std::printf("  note: the graph holds every block it was given: a player hears the tone unprocessed for %d s "
                "and more\n", kMostAudioSeconds);
  } else if (counts.first_changed == 0) {
    std::printf("  note: no block came back changed in %d s of audio (%d calls)\n", kMostAudioSeconds, counts.calls);
  }
  if (delay_read) {
    std::printf("  held back at the end: %d samples (%.1f calls of %d, %.0f ms)\n", held_samples,
                static_cast<double>(held_samples) / kBlockSamples, kBlockSamples,
                1000.0 * held_samples / settings.sample_rate);
  }
  if (counts.changed == 0) verdict = std::max(verdict, kPartly);
  return verdict;
}

}  // namespace

std::vector<ChainItem> ExplainChain(CodecBundle& bundle, const std::string& chain) {
  std::vector<ChainItem> items;
  const auto known = [&bundle](const char* name) { return bundle.Find(name) != nullptr; };
  ostrel::SplitChain(chain.c_str(), ::kMaxChainFilters, known, [&](const ostrel::ChainItem& split) {
    ChainItem item;
    item.text = split.text;
    const std::string name = split.name;
    switch (split.skip) {
      case ostrel::ChainSkip::kNoEquals:
        item.reason = "a bare name without \"=\": the chain takes only name=options items (e.g. \"" + name +
                      "=" + "...\" with one of its options, even a default)";
        break;
      case ostrel::ChainSkip::kNoName: item.reason = "no filter name before \"=\""; break;
      case ostrel::ChainSkip::kNoOptions:
        item.reason = "no options after \"=\": the chain skips an item without them";
        break;
      case ostrel::ChainSkip::kPastLimit:
        item.reason = "past the chain's limit of " + std::to_string(::kMaxChainFilters) + " filters";
        break;
      case ostrel::ChainSkip::kUnknownFilter:
        item.reason = "the bundle has no filter " + Quoted(name) + Absent(name);
        break;
      case ostrel::ChainSkip::kNone: {
        bundle.TakeLog();
        const bool taken = bundle.Initialises(split.name, split.options);
        item.messages = bundle.TakeLog();
        if (!taken) {
          item.reason = "FFmpeg rejects its options";
          if (name == "amovie" || name == "movie") {
            item.reason += " (the bundle's libavformat has no demuxers or protocols: it opens no file)";
          }
        } else {
          item.used = true;
          if (CodecBundle::InputType(bundle, bundle.Find(split.name)) == AVMEDIA_TYPE_VIDEO) {
            item.reason = "but it is a video filter: the audio graph cannot link it and does not build";
          }
        }
        break;
      }
    }
    // A quote or bracket left open is the mark of a comma the text meant to
    // keep inside an option.
    const auto count = [&](char c) { return std::count(item.text.begin(), item.text.end(), c); };
    if (count('\'') % 2 != 0 || count('(') != count(')') || count('[') != count(']')) {
      item.reason += std::string(item.reason.empty() ? "" : "; ") +
                     "a quote or bracket left open: the chain splits at every comma, inside quotes too, "
                     "so an item cannot hold one";
    }
    const int used = item.used ? 1 : 0;
    items.push_back(std::move(item));
    return used;
  });
  return items;
}

const char* CheckExitHelp() {
  return "Exit codes of check:\n"
         "  0  every text builds, every chain item is used, and the output changes\n"
         "  1  a text does not build, or the library returned 0 on every call\n"
         "  2  bad command line\n"
         "  4  the library could not be loaded, or InitOstrel failed\n"
         "  5  it builds, but a chain item is skipped, or nothing came back changed\n";
}

int RunCheck(const CheckSettings& settings) {
  std::string error;
  const fs::path file = ChosenLibraryFile(settings.library);
  std::unique_ptr<OstrelSession> session = OstrelSession::Start(file, &error);
  if (session == nullptr) return Fail(kExitLibrary, file.u8string(), error);
  const fs::path folder = CodecFolderBeside(file);
  std::unique_ptr<CodecBundle> bundle = CodecBundle::Open(folder, &error);
  if (bundle == nullptr) return Fail(kExitLibrary, folder.u8string(), error);
  std::printf("library %s, codec folder %s\n", file.u8string().c_str(), folder.u8string().c_str());

  Verdict verdict = kWorks;
  if (settings.has_filter) verdict = std::max(verdict, CheckVideo(*session, *bundle, settings));
  if (settings.has_chain) verdict = std::max(verdict, CheckAudio(*session, *bundle, settings));
  bundle.reset();
  session.reset();
  const char* words[] = {"works", "works in part", "does not work"};
  const int codes[] = {kExitOk, 5, kExitProcessingFailed};
  std::printf("result: %s (exit %d)\n", words[verdict], codes[verdict]);
  return codes[verdict];
}

}  // namespace ostrel_host
