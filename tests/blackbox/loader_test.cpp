// The codec-folder search, loading and releasing, each case with its own copy
// of the library and so its own process-wide run-time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pictures.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ostrel_test {
namespace {

// Allocations made while one exists are not reported as leaks: for graphs
// that a test abandons on purpose.
struct LeaksExpected {
#if defined(__SANITIZE_ADDRESS__)
  LeaksExpected() { __lsan_disable(); }
  ~LeaksExpected() { __lsan_enable(); }
#endif
};

struct FolderEntry {
  enum Kind { kFullFolder, kEmptyFolder, kPlainFile } kind;
  std::string name;
};

struct FolderSearchCase {
  const char* label;
  std::vector<FolderEntry> entries;
  int expected_init;
  const char* expected_folder;  // the folder whose libraries get loaded, if any
};

void PrintTo(const FolderSearchCase& c, std::ostream* os) { *os << c.label; }

class FolderSearch : public ::testing::TestWithParam<FolderSearchCase> {};

TEST_P(FolderSearch, PicksTheHighestValidFolder) {
  const FolderSearchCase& c = GetParam();
  CodecLayout layout;
  for (const FolderEntry& entry : c.entries) {
    switch (entry.kind) {
      case FolderEntry::kFullFolder: layout.AddCodecFolder(entry.name); break;
      case FolderEntry::kEmptyFolder: layout.AddEmptyFolder(entry.name); break;
      case FolderEntry::kPlainFile: layout.AddPlainFile(entry.name); break;
    }
  }
  std::string error;
  auto library = LoadedLibrary::Load(layout.library(), &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->api().InitOstrel(), c.expected_init);
  for (const FolderEntry& entry : c.entries) {
    const bool expected = c.expected_folder != nullptr && entry.name == c.expected_folder;
    EXPECT_EQ(ModuleLoadedFrom(layout.directory() / entry.name), expected) << entry.name;
  }
  library->api().UninitOstrel();
  for (const FolderEntry& entry : c.entries) {
    EXPECT_FALSE(ModuleLoadedFrom(layout.directory() / entry.name)) << entry.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FolderSearch,
    ::testing::Values(
        FolderSearchCase{"HighestNumberWins",
                         {{FolderEntry::kFullFolder, "lostrel-5"}, {FolderEntry::kFullFolder, "lostrel-12"}},
                         1, "lostrel-12"},
        FolderSearchCase{"HigherEmptyFolderFailsEvenWithLowerFull",
                         {{FolderEntry::kFullFolder, "lostrel-3"}, {FolderEntry::kEmptyFolder, "lostrel-9"}},
                         0, nullptr},
        FolderSearchCase{"TwentyIsTheHighest",
                         {{FolderEntry::kFullFolder, "lostrel-20"}, {FolderEntry::kFullFolder, "lostrel-2"}},
                         1, "lostrel-20"},
        FolderSearchCase{"OneIsIgnored", {{FolderEntry::kFullFolder, "lostrel-1"}}, 0, nullptr},
        FolderSearchCase{"TwentyOneIsIgnored", {{FolderEntry::kFullFolder, "lostrel-21"}}, 0, nullptr},
        FolderSearchCase{"LeadingZeroIsIgnored", {{FolderEntry::kFullFolder, "lostrel-04"}}, 0, nullptr},
        FolderSearchCase{"PlainFileIsIgnored",
                         {{FolderEntry::kPlainFile, "lostrel-20"}, {FolderEntry::kFullFolder, "lostrel-19"}},
                         1, "lostrel-19"},
        FolderSearchCase{"NoFolderAtAll", {}, 0, nullptr}),
    [](const ::testing::TestParamInfo<FolderSearchCase>& info) { return std::string(info.param.label); });

std::string MissingAvcodecName() {
  for (const std::string& name : CodecLibraryFileNames()) {
    if (name.find("avcodec") != std::string::npos) return name;
  }
  return {};
}

TEST(CodecRuntime, FolderWithoutAvcodecFailsAndUninitReleasesEverything) {
  CodecLayout layout;
  const fs::path folder = layout.AddCodecFolder("lostrel-4", {MissingAvcodecName()});
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->api().InitOstrel(), 0);
  library->api().UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

TEST(CodecRuntime, DependenciesComeFromTheCodecFolder) {
  // No search path points at the folder: the library's own dependency loading
  // has to find libswscale, libavformat and the rest there.
  const char* search_path = std::getenv("LD_LIBRARY_PATH");
  EXPECT_TRUE(search_path == nullptr || *search_path == '\0');
  CodecLayout layout;
  const fs::path folder = layout.AddCodecFolder("lostrel-4");
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(library->api().InitOstrel(), 1);
  EXPECT_TRUE(ModuleLoadedFrom(folder));
  library->api().UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

TEST(CodecRuntime, UninitWithoutInitDoesNothing) {
  CodecLayout layout;
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  library->api().UninitOstrel();
  library->api().UninitOstrel();
}

TEST(CodecRuntime, SecondInitHoldsNothingMore) {
  CodecLayout layout;
  const fs::path folder = layout.AddCodecFolder("lostrel-4");
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(library->api().InitOstrel(), 1);
  ASSERT_EQ(library->api().InitOstrel(), 1);
  library->api().UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

TEST(CodecRuntime, InitAgainAfterUninitWorks) {
  CodecLayout layout;
  layout.AddCodecFolder("lostrel-4");
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  const Exports& api = library->api();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(api.InitOstrel(), 1);
    OstrelContext* context = api.CreateOstrelContext();
    Picture picture = PatternPicture(16, 16);
    VideoFrameInfo frame = picture.info();
    EXPECT_EQ(api.ProcessVideo(context, &frame, "null"), 1);
    api.DestroyOstrelContext(context);
    api.UninitOstrel();
  }
}

// Without an initialised run-time every processing call refuses and touches
// nothing, and a context that still holds graphs can be destroyed.
TEST(CodecRuntime, CallsWithoutRuntimeReturnZeroAndTouchNothing) {
  CodecLayout layout;
  layout.AddCodecFolder("lostrel-4");
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  const Exports& api = library->api();

  Picture picture(32, 16);
  std::fill(picture.bytes.begin(), picture.bytes.end(), 9);
  VideoFrameInfo frame = picture.info();
  std::vector<std::int16_t> samples(2 * 1024, 5);
  AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
  auto expect_refused = [&](OstrelContext* context) {
    EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 0);
    EXPECT_EQ(api.ProcessAudio(context, &block, 44100, 150, ""), 0);
    EXPECT_EQ(picture.bytes, std::vector<std::uint8_t>(picture.bytes.size(), 9));
    EXPECT_EQ(samples, std::vector<std::int16_t>(samples.size(), 5));
  };

  OstrelContext* never_initialised = api.CreateOstrelContext();
  expect_refused(never_initialised);
  api.DestroyOstrelContext(never_initialised);

  ASSERT_EQ(api.InitOstrel(), 1);
  OstrelContext* holding_graphs = api.CreateOstrelContext();
  {
    // Once the libraries are released these graphs can no longer be freed.
    LeaksExpected abandoned;
    EXPECT_EQ(api.ProcessVideo(holding_graphs, &frame, "null"), 1);
    EXPECT_EQ(api.ProcessAudio(holding_graphs, &block, 44100, 150, "volume=0.5"), 1);
  }
  std::fill(samples.begin(), samples.end(), 5);
  api.UninitOstrel();
  expect_refused(holding_graphs);
  api.DestroyOstrelContext(holding_graphs);
}

TEST(CodecRuntime, FailedInitLeavesCallsRefused) {
  CodecLayout layout;
  layout.AddEmptyFolder("lostrel-4");
  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  const Exports& api = library->api();
  ASSERT_EQ(api.InitOstrel(), 0);
  OstrelContext* context = api.CreateOstrelContext();
  Picture picture = PatternPicture(16, 16);
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, "null"), 0);
  api.DestroyOstrelContext(context);
  api.UninitOstrel();
}

}  // namespace
}  // namespace ostrel_test
