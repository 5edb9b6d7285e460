// The six functions read no environment variable: every getenv and
// secure_getenv made between InitOstrel and UninitOstrel is recorded, and
// none may come from the library or from its codec folder. Each row loads a
// fresh copy of the library and its folder, so that what a module reads
// once per load (FFmpeg's own logger, before its first line) is seen in
// every row.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "getenv_recorder.h"
#include "pictures.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

struct EnvironmentCase {
  const char* label;
  const char* needs_filter;  // what the bundle must have for the row (BundleHas), or null
  const char* video;         // a description run over a few frames, or null
  const char* audio_chain;   // a chain run over a few blocks, or null
  int tempo_percent;
  const char* video_threads;  // SetOstrelOption's "video_threads", or null
  bool log_callback;          // with a host's log callback set
  int expected;               // every call's result
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.label; }

void OSTREL_CALL DropLine(void*, int, const char*) {}

// A filter of the bundle, or with a leading "--" an option its FFmpeg was
// configured with (an external library behind a filter's option).
bool BundleHas(const std::string& what) {
  if (what.compare(0, 2, "--") == 0) {
    using Configuration = const char* (*)();
    const auto configuration = reinterpret_cast<Configuration>(SharedCodecSymbol("avfilter", "avfilter_configuration"));
    return configuration != nullptr && std::string(configuration()).find(what) != std::string::npos;
  }
  using GetByName = const void* (*)(const char*);
  const auto get_by_name = reinterpret_cast<GetByName>(SharedCodecSymbol("avfilter", "avfilter_get_by_name"));
  return get_by_name != nullptr && get_by_name(what.c_str()) != nullptr;
}

// A subtitle file of one line shown through the first second, for `ass`.
std::string SubtitleFile(const fs::path& folder) {
  const fs::path file = folder / "line.ass";
  std::ofstream out(file);
  out << "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 36\n\n"
         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Alignment\n"
         "Style: Default,Sans,12,&H00FFFFFF,2\n\n"
         "[Events]\nFormat: Layer, Start, End, Style, Text\n"
         "Dialogue: 0,0:00:00.00,0:00:01.00,Default,ostrel\n";
  return file.string();
}

bool FromLayout(const EnvironmentRead& read, const CodecLayout& layout) {
  const std::string folder = layout.directory().string() + "/";
  return read.caller.compare(0, folder.size(), folder) == 0;
}

class EnvironmentReads : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentReads, NoneFromTheLibraryOrItsCodecFolder) {
  const EnvironmentCase& c = GetParam();
  if (c.needs_filter != nullptr && !BundleHas(c.needs_filter)) {
    GTEST_SKIP() << "the bundle has no " << c.needs_filter;
  }
  CodecLayout layout;
  layout.AddCodecFolder("lostrel-4");
  std::string description = c.video != nullptr ? c.video : "";
  if (description == "ass") description = "ass=filename=" + SubtitleFile(layout.directory());
  if (description == "drawtext") {
    description = "drawtext=text=ostrel:fontfile=" + (layout.directory() / "lostrel-4/fonts/DejaVuSans.ttf").string();
  }
  std::string error;
  std::unique_ptr<LoadedLibrary> library = LoadedLibrary::Load(layout.library(), &error);
  ASSERT_NE(library, nullptr) << error;
  const Exports& api = library->api();

  std::vector<int> results;
  StartRecordingEnvironmentReads();
  if (api.InitOstrel() == 1) {
    if (c.log_callback) api.SetOstrelLogCallback(DropLine, nullptr, 48);
    OstrelContext* context = api.CreateOstrelContext();
    if (context != nullptr) {
      if (c.video_threads != nullptr) results.push_back(api.SetOstrelOption(context, "video_threads", c.video_threads));
      for (int i = 0; i < 4 && c.video != nullptr; ++i) {
        Picture picture = PatternPicture(64, 36, i);
        VideoFrameInfo frame = picture.info();
        results.push_back(api.ProcessVideo(context, &frame, description.c_str()));
      }
      std::vector<std::int16_t> samples(2 * 1024);
      for (int i = 0; i < 4 && c.audio_chain != nullptr; ++i) {
        for (std::size_t s = 0; s < samples.size(); ++s) samples[s] = static_cast<std::int16_t>((s * 97 + i) % 2000);
        AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
        results.push_back(api.ProcessAudio(context, &block, 44100, c.tempo_percent, c.audio_chain));
      }
      api.DestroyOstrelContext(context);
    }
    if (c.log_callback) api.SetOstrelLogCallback(nullptr, nullptr, 0);
    api.UninitOstrel();
  } else {
    results.push_back(-2);
  }
  const std::vector<EnvironmentRead> reads = StopRecordingEnvironmentReads();

  for (const EnvironmentRead& read : reads) {
    if (FromLayout(read, layout)) {
      ADD_FAILURE() << "read " << read.name << " from " << read.caller;
    } else {
      std::cout << "  (outside the library: " << read.name << " from "
                << (read.caller.empty() ? "an unknown module" : read.caller) << ")\n";
    }
  }
  ASSERT_FALSE(results.empty());
  const int expected_option = c.video_threads != nullptr ? 1 : c.expected;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i == 0 ? expected_option : c.expected) << "call " << i;
  }
}

// A library loaded later binds getenv through the same global lookup as
// dlsym(RTLD_DEFAULT): the recorder sees what such a library asks for.
TEST(EnvironmentRecorder, SeesCallsBoundThroughTheGlobalLookup) {
  using Getenv = char* (*)(const char*);
  const auto global_getenv = reinterpret_cast<Getenv>(dlsym(RTLD_DEFAULT, "getenv"));
  ASSERT_NE(global_getenv, nullptr);
  StartRecordingEnvironmentReads();
  global_getenv("OSTREL_RECORDER_PROBE");
  const std::vector<EnvironmentRead> reads = StopRecordingEnvironmentReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].name, "OSTREL_RECORDER_PROBE");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EnvironmentReads,
    ::testing::Values(
        EnvironmentCase{"Video", nullptr, "hflip,eq=contrast=1.2,hqdn3d,scale=96:36,setsar=2", nullptr, 100, nullptr,
                        false, 1},
        EnvironmentCase{"VideoThreads", nullptr, "hqdn3d,unsharp", nullptr, 100, "4", false, 1},
        EnvironmentCase{"AudioTempo", nullptr, nullptr, "volume=0.8,aecho=in_gain=0.8", 150, nullptr, false, 1},
        // FFmpeg's own error line goes to the host's callback.
        EnvironmentCase{"RefusedWithLogCallback", nullptr, "nosuchfilter", nullptr, 100, nullptr, true, 0},
        // ... or, with none set, to FFmpeg's own logger on stderr, which
        // chooses no colours from the environment.
        EnvironmentCase{"RefusedWithFfmpegLogger", nullptr, "nosuchfilter", nullptr, 100, nullptr, false, 0},
        EnvironmentCase{"Drawtext", "drawtext", "drawtext", nullptr, 100, nullptr, false, 1},
        EnvironmentCase{"Ass", "ass", "ass", nullptr, 100, nullptr, false, 1},
        EnvironmentCase{"Zscale", "zscale", "zscale=w=32:h=18", nullptr, 100, nullptr, false, 1},
        EnvironmentCase{"Soxr", "--enable-libsoxr", nullptr, "aresample=osr=48000:resampler=soxr", 100, nullptr, false, 1},
        EnvironmentCase{"Rubberband", "rubberband", nullptr, "rubberband=pitch=1.2", 100, nullptr, false, 1}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ostrel_test
