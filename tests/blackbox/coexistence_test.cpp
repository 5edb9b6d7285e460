// The bundle beside a player's own FFmpeg of the same version, and a codec
// folder filled with a stock FFmpeg under its usual names.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "pictures.h"
#include "player_ffmpeg.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

bool IsInside(const fs::path& file, const fs::path& folder) {
  std::error_code failed;
  return fs::equivalent(file.parent_path(), folder, failed);
}

void ExpectHflipWorks(const Exports& api) {
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  const Picture source = PatternPicture(64, 36);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
  for (int x = 0; x < source.width; ++x) {
    ASSERT_EQ(picture.at(0, x, 5), source.at(0, source.width - 1 - x, 5)) << "column " << x;
  }
  api.DestroyOstrelContext(context);
}

// Tempo 150 on a rising ramp: once output arrives the block is rewritten.
void ExpectTempoWorks(const Exports& api) {
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  bool rewritten = false;
  for (int call = 0; call < 8 && !rewritten; ++call) {
    std::vector<short> samples(1024 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>((i * 37 + call * 1000) % 20000);
    const std::vector<short> before = samples;
    AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
    ASSERT_EQ(api.ProcessAudio(context, &block, 44100, 150, "volume=0.5"), 1) << "call " << call;
    rewritten = samples != before;
  }
  EXPECT_TRUE(rewritten);
  api.DestroyOstrelContext(context);
}

// A function of the player's own libavutil.
void* PlayerAvutilSymbol(const char* name) {
  for (const auto& entry : fs::directory_iterator(StockCodecFolder())) {
    if (entry.path().filename().string().find("avutil") != std::string::npos) {
      return LoadedLibrarySymbol(entry.path(), name);
    }
  }
  return nullptr;
}

// What reached a callback, one text after another.
std::vector<std::string>* player_lines = nullptr;
std::vector<std::string>* library_lines = nullptr;

void PlayerLogger(void*, int, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  player_lines->push_back(text);
}

void OSTREL_CALL LibraryLogger(void*, int, const char* message) { library_lines->push_back(message); }

TEST(StockCodecFolder, PlainFfmpegNamesInitialiseAndProcess) {
  CodecLayout layout;
  const fs::path folder = layout.AddCodecFolderFrom("lostrel-4", StockCodecFolder());
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(library->api().InitOstrel(), 1);
  EXPECT_TRUE(ModuleLoadedFrom(folder));
  ExpectHflipWorks(library->api());
  ExpectTempoWorks(library->api());
  library->api().UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

TEST(PlayerFfmpegLoadedFirst, BundleRunsOnItsOwnLibrariesAndThePlayerKeepsItsOwn) {
  PlayerFfmpeg player(StockCodecFolder());
  ASSERT_TRUE(player.loaded()) << "cannot load the stock " << player.missing();
  ASSERT_TRUE(IsInside(PlayerFfmpeg::AvcodecLoadedByName(), StockCodecFolder()));

  CodecLayout layout;
  const fs::path folder = layout.AddCodecFolder("lostrel-4");
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(library->api().InitOstrel(), 1);
  ExpectHflipWorks(library->api());
  ExpectTempoWorks(library->api());

  // Every FFmpeg function the bundle's libraries import is bound to a copy
  // of the bundle's libraries, none to the player's. (A test program holds
  // other copies of the bundle too, and a soname names them all alike.)
  for (const std::string& file : CodecLibraryFileNames()) {
    const auto bindings = CodecImportBindings(folder / file);
    if (file.find("avutil") == std::string::npos) {
      EXPECT_FALSE(bindings.empty()) << file;
    }
    for (const auto& [function, provider] : bindings) {
      EXPECT_FALSE(IsInside(provider, StockCodecFolder())) << file << ": " << function << " bound to the player's "
                                                           << provider.string();
      EXPECT_NE(provider.filename().string().find("-ostrel"), std::string::npos)
          << file << ": " << function << " bound to " << provider.string();
    }
  }
  // And the player's by-name load still finds its own libavcodec.
  EXPECT_TRUE(IsInside(PlayerFfmpeg::AvcodecLoadedByName(), StockCodecFolder()));

  // The library's log callback takes the bundle's messages only: the
  // player's libavutil keeps the logger the player gave it.
  using AvLog = void (*)(void*, int, const char*, ...);
  using AvLogSetCallback = void (*)(void (*)(void*, int, const char*, va_list));
  const auto player_log = reinterpret_cast<AvLog>(PlayerAvutilSymbol("av_log"));
  const auto player_set_callback = reinterpret_cast<AvLogSetCallback>(PlayerAvutilSymbol("av_log_set_callback"));
  const auto player_default = PlayerAvutilSymbol("av_log_default_callback");
  ASSERT_NE(player_log, nullptr);
  ASSERT_NE(player_set_callback, nullptr);
  std::vector<std::string> players, ours;
  player_lines = &players;
  library_lines = &ours;
  player_set_callback(PlayerLogger);
  library->api().SetOstrelLogCallback(LibraryLogger, nullptr, 24);
  player_log(nullptr, 16, "the player's own message\n");
  OstrelContext* context = library->api().CreateOstrelContext();
  Picture picture = PatternPicture(64, 36);
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(library->api().ProcessVideo(context, &frame, "nosuchfilter"), 0);
  library->api().DestroyOstrelContext(context);
  library->api().SetOstrelLogCallback(nullptr, nullptr, 0);
  player_log(nullptr, 16, "after the library's callback is cleared\n");
  player_set_callback(reinterpret_cast<void (*)(void*, int, const char*, va_list)>(player_default));
  player_lines = nullptr;
  library_lines = nullptr;
  EXPECT_EQ(players, (std::vector<std::string>{"the player's own message\n", "after the library's callback is cleared\n"}));
  ASSERT_FALSE(ours.empty());
  for (const std::string& line : ours) EXPECT_EQ(line.find("the player's own"), std::string::npos) << line;
  EXPECT_NE(ours.back().find("ostrel: video graph \"nosuchfilter\""), std::string::npos) << ours.back();
  library->api().UninitOstrel();
  EXPECT_TRUE(IsInside(PlayerFfmpeg::AvcodecLoadedByName(), StockCodecFolder()));
}

}  // namespace
}  // namespace ostrel_test
