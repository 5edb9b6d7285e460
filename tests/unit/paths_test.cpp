// Path building never writes past its buffer; a path that does not fit fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

using platform::PathChar;
using PathString = std::basic_string<PathChar>;
namespace fs = std::filesystem;

PathString Widen(const std::string& text) { return PathString(text.begin(), text.end()); }

TEST(JoinPath, FitsExactlyOrFails) {
  const PathString directory = Widen("abc");
  // "abc" + separator + "de" + terminator = 7 characters.
  std::vector<PathChar> buffer(8, PathChar('#'));
  EXPECT_TRUE(JoinPath(buffer.data(), 7, directory.c_str(), "de"));
  EXPECT_EQ(PathString(buffer.data()), Widen("abc") + platform::kPathSeparator + Widen("de"));
  EXPECT_EQ(buffer[7], PathChar('#'));

  std::fill(buffer.begin(), buffer.end(), PathChar('#'));
  EXPECT_FALSE(JoinPath(buffer.data(), 6, directory.c_str(), "de"));
  EXPECT_EQ(buffer[0], PathChar(0));
  for (std::size_t i = 6; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], PathChar('#'));
}

TEST(FindCodecDirectory, DirectoryTooLongForTheFolderNameFails) {
  const PathString directory(platform::kPathCapacity - 5, PathChar('d'));
  std::vector<PathChar> out(platform::kPathCapacity + 1, PathChar('#'));
  EXPECT_FALSE(FindCodecDirectory(directory.c_str(), out.data(), platform::kPathCapacity));
  EXPECT_EQ(out[platform::kPathCapacity], PathChar('#'));
}

// A real library under three names in one deep folder: the name whose full
// path fills the platform's capacity exactly loads; the one a character
// longer is refused, not cut short to the third name, which fits.
TEST(LoadCodecLibrary, LoadsAPathThatFitsAndRefusesOneCharacterMore) {
  const char* from_environment = std::getenv("OSTREL_CODEC_FOLDER");
  const fs::path codec_folder = from_environment != nullptr && from_environment[0] != '\0'
                                    ? fs::u8path(from_environment)
                                    : fs::u8path(OSTREL_TEST_CODEC_FOLDER);
  const fs::path library = codec_folder / kCodecLibraryFiles[static_cast<int>(CodecLibrary::avutil)].private_name;
  ASSERT_TRUE(fs::is_regular_file(library)) << library;

  // Folder + separator + a 20-character name + terminator = the capacity.
  const std::string fitting = std::string(16, 'n') + ".dll";
  const std::string longer = "n" + fitting;
  const fs::path root =
      fs::temp_directory_path() /
      ("ostrel-paths-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  PathString folder = root.native();
  const std::size_t folder_length = platform::kPathCapacity - 1 - fitting.size() - 1;
  ASSERT_LT(folder.size() + 2, folder_length);
  // Components of at most 100 characters, as every file system takes them.
  while (folder.size() < folder_length) {
    const std::size_t component = std::min<std::size_t>(100, folder_length - folder.size() - 1);
    folder += platform::kPathSeparator;
    folder += PathString(component == 0 ? 1 : component, PathChar('d'));
  }
  folder.resize(folder_length);
  ASSERT_NE(folder.back(), platform::kPathSeparator);
  std::error_code failed;
  fs::create_directories(fs::path(folder), failed);
  ASSERT_FALSE(failed) << failed.message();
  fs::copy_file(library, fs::path(folder) / fitting, failed);
  ASSERT_FALSE(failed) << failed.message();
  fs::copy_file(library, fs::path(folder) / longer.substr(0, longer.size() - 1), failed);
  ASSERT_FALSE(failed) << failed.message();
  // Its full name is past what the system takes, so it is made from inside
  // the folder: it does exist, and only the length keeps it from loading.
  const fs::path before = fs::current_path();
  fs::current_path(fs::path(folder));
  fs::copy_file(library, longer, failed);
  fs::current_path(before);
  ASSERT_FALSE(failed) << failed.message();

  platform::ModuleHandle loaded = LoadCodecLibrary(folder.c_str(), fitting.c_str());
  EXPECT_NE(loaded, nullptr);
  platform::FreeLibrary(loaded);
  EXPECT_EQ(LoadCodecLibrary(folder.c_str(), longer.c_str()), nullptr);

  fs::current_path(fs::path(folder));
  fs::remove(longer, failed);
  fs::current_path(before);
  fs::remove_all(root, failed);
}

}  // namespace
}  // namespace ostrel
