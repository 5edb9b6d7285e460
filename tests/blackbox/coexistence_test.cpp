// The bundle beside a player's own FFmpeg of the same version, and a codec
// folder filled with a stock FFmpeg under its usual names.
#include <gtest/gtest.h>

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
  library->api().UninitOstrel();
  EXPECT_TRUE(IsInside(PlayerFfmpeg::AvcodecLoadedByName(), StockCodecFolder()));
}

}  // namespace
}  // namespace ostrel_test
