// The codec-folder search, loading and releasing, each case with its own copy
// of the library and so its own process-wide run-time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pictures.h"
#include "test_support.h"
#include "tone_blocks.h"
#include "src/context/live_contexts.h"  // how many contexts the library lists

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
#else
  LeaksExpected() {}  // not trivial, so that a scope holding one draws no warning
#endif
};

std::string CodecFileNamed(const char* library) {
  for (const std::string& name : CodecLibraryFileNames()) {
    if (name.find(library) != std::string::npos) return name;
  }
  return {};
}

// One copy of the library in a layout of its own, so a run-time of its own.
class CodecRuntime : public ::testing::Test {
 protected:
  fs::path AddCodecFolder(const std::set<std::string>& left_out = {}) {
    return layout_.AddCodecFolder("lostrel-4", left_out);
  }
  // Loads the layout's library by its full name.
  const Exports& Load() { return LoadFrom(layout_.library()); }
  const Exports& LoadFrom(const fs::path& file) {
    std::string error;
    library_ = LoadedLibrary::Load(file, &error);
    if (library_ == nullptr) throw std::runtime_error("cannot load " + file.string() + ": " + error);
    return library_->api();
  }

  CodecLayout layout_;
  std::unique_ptr<LoadedLibrary> library_;
};

// Runs `count` blocks through a context and returns what came back.
std::vector<std::int16_t> RunBlocks(const Exports& api, OstrelContext* context, int count) {
  std::vector<std::int16_t> all;
  for (int i = 0; i < count; ++i) {
    std::vector<std::int16_t> samples = ToneBlock(i);
    AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
    EXPECT_EQ(api.ProcessAudio(context, &block, 44100, 150, "volume=0.5"), 1) << i;
    all.insert(all.end(), samples.begin(), samples.end());
  }
  return all;
}

bool Mirrors(const Picture& result, const Picture& source) {
  for (int index = 0; index < 3; ++index) {
    const int w = source.plane_width(index);
    for (int y = 0; y < source.plane_height(index); ++y) {
      for (int x = 0; x < w; ++x) {
        if (result.at(index, x, y) != source.at(index, w - 1 - x, y)) return false;
      }
    }
  }
  return true;
}

// A context that kept its record over a reload rebuilds both halves on its
// next calls: its picture is mirrored, and its audio graph starts over as a
// new context's does.
void ExpectWorksAsANewContext(const Exports& api, OstrelContext* kept) {
  const Picture source = PatternPicture(64, 32, 1);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  ASSERT_EQ(api.ProcessVideo(kept, &frame, "hflip"), 1);
  EXPECT_TRUE(Mirrors(picture, source));
  OstrelContext* fresh = api.CreateOstrelContext();
  EXPECT_EQ(RunBlocks(api, kept, 6), RunBlocks(api, fresh, 6));
  api.DestroyOstrelContext(fresh);
}

// One hflip call: true when it gave 1 and the picture came back mirrored.
bool FlipsAPicture(const Exports& api, OstrelContext* context) {
  const Picture source = PatternPicture(64, 32, 1);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  return api.ProcessVideo(context, &frame, "hflip") == 1 && Mirrors(picture, source);
}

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

class FolderSearch : public CodecRuntime, public ::testing::WithParamInterface<FolderSearchCase> {};

TEST_P(FolderSearch, PicksTheHighestValidFolder) {
  const FolderSearchCase& c = GetParam();
  for (const FolderEntry& entry : c.entries) {
    switch (entry.kind) {
      case FolderEntry::kFullFolder: layout_.AddCodecFolder(entry.name); break;
      case FolderEntry::kEmptyFolder: layout_.AddEmptyFolder(entry.name); break;
      case FolderEntry::kPlainFile: layout_.AddPlainFile(entry.name); break;
    }
  }
  const Exports& api = Load();
  EXPECT_EQ(api.InitOstrel(), c.expected_init);
  for (const FolderEntry& entry : c.entries) {
    const bool expected = c.expected_folder != nullptr && entry.name == c.expected_folder;
    EXPECT_EQ(ModuleLoadedFrom(layout_.directory() / entry.name), expected) << entry.name;
  }
  api.UninitOstrel();
  for (const FolderEntry& entry : c.entries) {
    EXPECT_FALSE(ModuleLoadedFrom(layout_.directory() / entry.name)) << entry.name;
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

class FolderWithout : public CodecRuntime, public ::testing::WithParamInterface<const char*> {};

// A folder that lacks one library, opened or a dependency, leaves nothing of
// it loaded, also in a process where no earlier load left libraries of the
// same names for Windows to take instead: Wine keeps what a load that fails
// on a missing dependency had brought in before.
TEST_P(FolderWithout, FailsAndUninitReleasesEverything) {
  std::string left_out;
  for (const auto& entry : fs::directory_iterator(CodecFolder())) {
    const std::string file = entry.path().filename().string();
    if (file.find(GetParam()) != std::string::npos) left_out = file;
  }
  ASSERT_FALSE(left_out.empty()) << GetParam() << " is not in " << CodecFolder();
  const fs::path folder = AddCodecFolder({left_out});
  const Exports& api = Load();
  EXPECT_EQ(api.InitOstrel(), 0);
  EXPECT_FALSE(ModuleLoadedFrom(folder)) << "after InitOstrel";
  api.UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

INSTANTIATE_TEST_SUITE_P(Libraries, FolderWithout,
                         ::testing::Values("avfilter", "avutil", "avcodec", "swscale", "swresample", "avformat"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(CodecRuntime, DependenciesComeFromTheCodecFolder) {
  // No search path points at the folder: the library's own dependency loading
  // has to find libswscale, libavformat and the rest there.
  const char* search_path = std::getenv("LD_LIBRARY_PATH");
  EXPECT_TRUE(search_path == nullptr || *search_path == '\0');
  const fs::path folder = AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  EXPECT_TRUE(ModuleLoadedFrom(folder));
  api.UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

// A player may release and load the libraries again as often as it likes.
// Each load must give back what it takes from the process: a thread-local
// index that a load allocates and its unload does not free runs out after
// about a thousand loads on Windows (1088 indexes), and the next load aborts.
TEST_F(CodecRuntime, LoadsAgainAfterMoreLoadsThanAProcessHasThreadIndexes) {
  AddCodecFolder();
  const Exports& api = Load();
  const int loads = RunningUnderValgrind() ? 20 : 1200;
  static std::uint8_t picture[16 * 16 * 3 / 2];
  for (int load = 0; load < loads; ++load) {
    ASSERT_EQ(api.InitOstrel(), 1) << "load " << load;
    OstrelContext* context = api.CreateOstrelContext();
    ASSERT_NE(context, nullptr);
    VideoFrameInfo frame = {{0}, 16, 16, picture};
    // The graph's buffers select the bundle's account, which a thread
    // keeps in its own storage.
    ASSERT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1) << "load " << load;
    api.DestroyOstrelContext(context);
    api.UninitOstrel();
  }
}

TEST_F(CodecRuntime, UninitWithoutInitReleasesNothingAndLeavesInitWorking) {
  const fs::path folder = AddCodecFolder();
  const Exports& api = Load();
  api.UninitOstrel();
  api.UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
  ASSERT_EQ(api.InitOstrel(), 1);
  EXPECT_TRUE(ModuleLoadedFrom(folder));
  api.UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

TEST_F(CodecRuntime, SecondInitHoldsNothingMore) {
  const fs::path folder = AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  ASSERT_EQ(api.InitOstrel(), 1);
  api.UninitOstrel();
  EXPECT_FALSE(ModuleLoadedFrom(folder));
}

TEST_F(CodecRuntime, InitAgainAfterUninitWorks) {
  AddCodecFolder();
  const Exports& api = Load();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(api.InitOstrel(), 1);
    OstrelContext* context = api.CreateOstrelContext();
    const Picture source = PatternPicture(16, 16, round);
    Picture picture = source;
    VideoFrameInfo frame = picture.info();
    EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
    EXPECT_TRUE(Mirrors(picture, source)) << round;
    api.DestroyOstrelContext(context);
    api.UninitOstrel();
  }
}

// A host may reserve address space between UninitOstrel and InitOstrel, so
// the libraries of the second load sit elsewhere. Contexts that hold graphs
// of the first load then rebuild (and work as usual) or are destroyed
// without a call into those graphs.
TEST_F(CodecRuntime, ContextsOutliveAReloadAtAnotherAddress) {
  const fs::path folder = AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  const fs::path avfilter = folder / CodecFileNamed("avfilter");
  void* const first_address = LoadedLibrarySymbol(avfilter, "avfilter_graph_alloc");
  ASSERT_NE(first_address, nullptr);

  OstrelContext* kept = api.CreateOstrelContext();
  OstrelContext* destroyed = api.CreateOstrelContext();
  {
    // The first load's graphs cannot be freed once its libraries are gone.
    LeaksExpected abandoned;
    for (OstrelContext* context : {kept, destroyed}) {
      Picture picture = PatternPicture(64, 32);
      VideoFrameInfo frame = picture.info();
      ASSERT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
      RunBlocks(api, context, 3);
    }
  }
  const std::vector<AddressRange> ranges = ModuleRanges(folder);
  ASSERT_FALSE(ranges.empty());
  api.UninitOstrel();
  ASSERT_FALSE(ModuleLoadedFrom(folder));
  {
    AddressReservation reservation(ranges);
    ASSERT_TRUE(reservation.complete());
    ASSERT_EQ(api.InitOstrel(), 1);
  }
  EXPECT_NE(LoadedLibrarySymbol(avfilter, "avfilter_graph_alloc"), first_address);

  api.DestroyOstrelContext(destroyed);
  ExpectWorksAsANewContext(api, kept);
  api.DestroyOstrelContext(kept);
  api.UninitOstrel();
}

// A context created once the table of live contexts is full is not listed,
// so UninitOstrel cannot free its graphs; the processing calls themselves
// must then see that they are of the first load and drop them without a
// call into them, with the second load's libraries where the first's were
// not.
TEST_F(CodecRuntime, UnlistedContextDropsTheGraphsOfAnEarlierLoadItself) {
  constexpr int kListedContexts = ostrel::kLiveContextSlots;
  const fs::path folder = AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  std::vector<OstrelContext*> listed(kListedContexts);
  for (OstrelContext*& context : listed) context = api.CreateOstrelContext();
  OstrelContext* unlisted = api.CreateOstrelContext();
  ASSERT_NE(unlisted, nullptr);
  {
    LeaksExpected abandoned;
    Picture picture = PatternPicture(64, 32);
    VideoFrameInfo frame = picture.info();
    ASSERT_EQ(api.ProcessVideo(unlisted, &frame, "hflip"), 1);
    RunBlocks(api, unlisted, 3);
  }
  const std::vector<AddressRange> ranges = ModuleRanges(folder);
  api.UninitOstrel();
  {
    AddressReservation reservation(ranges);
    ASSERT_TRUE(reservation.complete());
    ASSERT_EQ(api.InitOstrel(), 1);
  }
  EXPECT_TRUE(FlipsAPicture(api, unlisted));
  for (OstrelContext* context : listed) api.DestroyOstrelContext(context);
  OstrelContext* fresh = api.CreateOstrelContext();
  EXPECT_EQ(RunBlocks(api, unlisted, 6), RunBlocks(api, fresh, 6));
  api.DestroyOstrelContext(fresh);
  api.DestroyOstrelContext(unlisted);
  api.UninitOstrel();
}

// libswscale fills shared tables, unguarded, when it sets up its first
// scaler. Graph builds on two threads right after InitOstrel must find that
// done. The race itself is helgrind's to see: tests/memcheck runs this case
// under it. Run plainly, the case checks only that both threads' pictures
// equal a lone thread's, which a race seldom spoils.
TEST_F(CodecRuntime, FirstScaleGraphsOnTwoThreadsAtOnce) {
  AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  const char* const descriptions[] = {"scale=40:20", "format=rgb24,hflip,format=yuv420p"};
  const Picture source = PatternPicture(64, 32);
  auto run = [&](std::vector<Picture>* results) {
    OstrelContext* context = api.CreateOstrelContext();
    for (const char* description : descriptions) {
      Picture picture = source;
      VideoFrameInfo frame = picture.info();
      if (api.ProcessVideo(context, &frame, description) != 1) picture.bytes.clear();
      results->push_back(picture);
    }
    api.DestroyOstrelContext(context);
  };
  std::vector<Picture> first, second, alone;
  std::thread one(run, &first), two(run, &second);
  one.join();
  two.join();
  run(&alone);
  ASSERT_EQ(alone.size(), 2u);
  for (std::size_t i = 0; i < alone.size(); ++i) {
    EXPECT_FALSE(alone[i].bytes.empty()) << descriptions[i];
    EXPECT_NE(alone[i].bytes, source.bytes) << descriptions[i];
    EXPECT_EQ(first[i].bytes, alone[i].bytes) << descriptions[i];
    EXPECT_EQ(second[i].bytes, alone[i].bytes) << descriptions[i];
  }
  api.UninitOstrel();
}

#if !defined(_WIN32)
// dlopen keeps a relative name as given; the library's directory must be
// taken before the host changes directory.
TEST_F(CodecRuntime, RelativeNameLoadedBeforeAChangeOfDirectoryInitialises) {
  const fs::path folder = AddCodecFolder();
  const fs::path before = fs::current_path();
  fs::current_path(layout_.directory());
  std::string error;
  library_ = LoadedLibrary::Load(fs::path(".") / LibraryFileName(), &error);
  fs::current_path("/");
  ASSERT_NE(library_, nullptr) << error;
  const Exports& api = library_->api();
  const int initialised = api.InitOstrel();
  fs::current_path(before);
  ASSERT_EQ(initialised, 1);
  EXPECT_TRUE(ModuleLoadedFrom(folder));
  OstrelContext* context = api.CreateOstrelContext();
  const Picture source = PatternPicture(16, 16);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
  EXPECT_TRUE(Mirrors(picture, source));
  api.DestroyOstrelContext(context);
  api.UninitOstrel();
}
#endif

// How a context comes to be called without a run-time.
enum class NoRuntime { NeverInitialised, InitFailed, UninitialisedHoldingGraphs };

class CallsWithoutRuntime : public CodecRuntime, public ::testing::WithParamInterface<NoRuntime> {};

// Without an initialised run-time every processing call refuses and touches
// nothing, and the context, even one that still holds graphs, can be
// destroyed.
TEST_P(CallsWithoutRuntime, ReturnZeroAndTouchNothing) {
  if (GetParam() == NoRuntime::InitFailed) {
    layout_.AddEmptyFolder("lostrel-4");
  } else {
    AddCodecFolder();
  }
  const Exports& api = Load();

  Picture picture(32, 16);
  std::fill(picture.bytes.begin(), picture.bytes.end(), 9);
  VideoFrameInfo frame = picture.info();
  std::vector<std::int16_t> samples(2 * 1024, 5);
  AudioBlockInfo block{2, 16, 0, 1024, samples.data()};

  OstrelContext* context = nullptr;
  switch (GetParam()) {
    case NoRuntime::NeverInitialised:
      context = api.CreateOstrelContext();
      break;
    case NoRuntime::InitFailed:
      ASSERT_EQ(api.InitOstrel(), 0);
      context = api.CreateOstrelContext();
      break;
    case NoRuntime::UninitialisedHoldingGraphs: {
      ASSERT_EQ(api.InitOstrel(), 1);
      context = api.CreateOstrelContext();
      {
        // Once the libraries are released these graphs can no longer be freed.
        LeaksExpected abandoned;
        EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
        EXPECT_EQ(api.ProcessAudio(context, &block, 44100, 150, "volume=0.5"), 1);
      }
      std::fill(picture.bytes.begin(), picture.bytes.end(), 9);
      std::fill(samples.begin(), samples.end(), 5);
      api.UninitOstrel();
      break;
    }
  }
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(api.ProcessVideo(context, &frame, "hflip"), 0);
  EXPECT_EQ(api.ProcessAudio(context, &block, 44100, 150, ""), 0);
  EXPECT_EQ(picture.bytes, std::vector<std::uint8_t>(picture.bytes.size(), 9));
  EXPECT_EQ(samples, std::vector<std::int16_t>(samples.size(), 5));
  api.DestroyOstrelContext(context);
  api.UninitOstrel();
}

// UninitOstrel frees the graphs of every context still alive while the
// libraries that made them are loaded; before it did, each cycle dropped a
// 1080p graph (6.5 MiB), and a 32-bit player had no address space left
// after about 290. Nothing here is expected to leak, so the sanitizer run
// also reports any graph left behind.
TEST_F(CodecRuntime, ContextKeptAcrossReinitialisationsHoldsNoMoreEachCycle) {
  AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  OstrelContext* context = api.CreateOstrelContext();
  const Picture source = PatternPicture(1920, 1080);
  // Under valgrind growth is not measured, and its leak check reports a
  // graph left behind after a single cycle.
  const int cycles = MemoryGrowthMeasurable() ? 120 : 3;
  constexpr int kSettledCycle = 20;
  std::int64_t settled = -1;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    Picture picture = source;
    VideoFrameInfo frame = picture.info();
    ASSERT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1) << cycle;
    if (cycle % 40 == 0) {
      EXPECT_TRUE(Mirrors(picture, source)) << cycle;
    }
    RunBlocks(api, context, 1);
    api.UninitOstrel();
    ASSERT_EQ(api.InitOstrel(), 1) << cycle;
    if (cycle == kSettledCycle) settled = MemoryInUse();
  }
  const std::int64_t growth = MemoryInUse() - settled;
  if (MemoryGrowthMeasurable()) {
    RecordProperty("memory_growth_bytes", std::to_string(growth));
    EXPECT_LT(growth, std::int64_t{16} << 20) << growth;
  }
  api.DestroyOstrelContext(context);
  api.UninitOstrel();
}

// A context whose graphs UninitOstrel freed can be destroyed with no run-time
// at all, and one used after InitOstrel rebuilds and works as a new one.
TEST_F(CodecRuntime, ContextsFreedByUninitAreDestroyedOrRebuiltCorrectly) {
  AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  OstrelContext* kept = api.CreateOstrelContext();
  OstrelContext* destroyed = api.CreateOstrelContext();
  for (OstrelContext* context : {kept, destroyed}) {
    Picture picture = PatternPicture(64, 32);
    VideoFrameInfo frame = picture.info();
    ASSERT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
    RunBlocks(api, context, 3);
  }
  api.UninitOstrel();
  api.DestroyOstrelContext(destroyed);
  ASSERT_EQ(api.InitOstrel(), 1);
  ExpectWorksAsANewContext(api, kept);
  api.DestroyOstrelContext(kept);
  api.UninitOstrel();
}

// The library lists live contexts without a lock. Threads that create and
// destroy contexts at once, twice as many in all as the list has slots,
// leave every context they keep listed: each one's graph is freed at every
// UninitOstrel, so re-initialising holds no more.
TEST_F(CodecRuntime, ContextsMadeAndDestroyedOnManyThreadsStayListed) {
  AddCodecFolder();
  const Exports& api = Load();
  ASSERT_EQ(api.InitOstrel(), 1);
  constexpr int kThreads = 8;
  constexpr int kCreationsPerThread = 1024;
  constexpr int kHeld = 4;
  std::vector<std::vector<OstrelContext*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&api, &mine = kept[t]] {
      std::vector<OstrelContext*> held;
      for (int i = 0; i < kCreationsPerThread; ++i) {
        if (held.size() == kHeld) {
          api.DestroyOstrelContext(held[static_cast<std::size_t>(i) % kHeld]);
          held.erase(held.begin() + i % kHeld);
        }
        held.push_back(api.CreateOstrelContext());
      }
      mine = held;
    });
  }
  for (std::thread& thread : threads) thread.join();

  const Picture source = PatternPicture(640, 360);
  auto process_all = [&] {
    for (const auto& contexts : kept) {
      for (OstrelContext* context : contexts) {
        ASSERT_NE(context, nullptr);
        Picture picture = source;
        VideoFrameInfo frame = picture.info();
        ASSERT_EQ(api.ProcessVideo(context, &frame, "hflip"), 1);
        ASSERT_TRUE(Mirrors(picture, source));
      }
    }
  };
  process_all();
  // 32 graphs at 640x360 hold about 1 MiB each: a context left out of the
  // list would lose that many every cycle.
  api.UninitOstrel();
  ASSERT_EQ(api.InitOstrel(), 1);
  process_all();
  const std::int64_t settled = MemoryInUse();
  for (int cycle = 0; cycle < (MemoryGrowthMeasurable() ? 10 : 1); ++cycle) {
    api.UninitOstrel();
    ASSERT_EQ(api.InitOstrel(), 1);
    process_all();
  }
  const std::int64_t growth = MemoryInUse() - settled;
  if (MemoryGrowthMeasurable()) {
    RecordProperty("memory_growth_bytes", std::to_string(growth));
    EXPECT_LT(growth, std::int64_t{8} << 20) << growth;
  }
  for (const auto& contexts : kept) {
    for (OstrelContext* context : contexts) api.DestroyOstrelContext(context);
  }
  api.UninitOstrel();
}

INSTANTIATE_TEST_SUITE_P(Loader, CallsWithoutRuntime,
                         ::testing::Values(NoRuntime::NeverInitialised, NoRuntime::InitFailed,
                                           NoRuntime::UninitialisedHoldingGraphs),
                         [](const ::testing::TestParamInfo<NoRuntime>& info) {
                           switch (info.param) {
                             case NoRuntime::NeverInitialised: return "NeverInitialised";
                             case NoRuntime::InitFailed: return "InitFailed";
                             case NoRuntime::UninitialisedHoldingGraphs: break;
                           }
                           return "UninitialisedHoldingGraphs";
                         });

}  // namespace
}  // namespace ostrel_test
