// The bundle's SIMD routines give what its C routines give. Each row is run
// through a direct graph with every CPU feature turned off (the C path),
// through one with the processor's own features, and through the library;
// all three must agree byte for byte. A crop inside the description gives the
// filter planes of odd sizes; the pad after it restores the host's size.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "pictures.h"
#include "reference_video.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

struct CpuPathCase {
  const char* description;
  int width;
  int height;
};

using ForceCpuFlags = void (*)(int flags);

// Every filter reads the flags when its graph is configured, so a graph
// built while they are forced keeps that path for its life.
class CpuFlagsForced {
 public:
  explicit CpuFlagsForced(int flags)
      : force_(reinterpret_cast<ForceCpuFlags>(SharedCodecSymbol("avutil", "av_force_cpu_flags"))) {
    if (force_ != nullptr) force_(flags);
  }
  ~CpuFlagsForced() {
    if (force_ != nullptr) force_(-1);  // back to what the processor has
  }
  CpuFlagsForced(const CpuFlagsForced&) = delete;
  CpuFlagsForced& operator=(const CpuFlagsForced&) = delete;
  bool ok() const { return force_ != nullptr; }

 private:
  ForceCpuFlags force_;
};

constexpr int kFrames = 3;

std::vector<Picture> DirectOutput(const CpuPathCase& row, int cpu_flags) {
  CpuFlagsForced forced(cpu_flags);
  EXPECT_TRUE(forced.ok());
  ReferenceVideoGraph graph(row.width, row.height, row.description);
  EXPECT_TRUE(graph.ok()) << row.description;
  std::vector<Picture> pictures;
  if (!graph.ok()) return pictures;
  for (int i = 0; i < kFrames; ++i) {
    for (Picture& picture : graph.Process(NoisePicture(row.width, row.height, 7 + i))) {
      pictures.push_back(std::move(picture));
    }
  }
  return pictures;
}

class CpuPaths : public ::testing::TestWithParam<CpuPathCase> {};

TEST_P(CpuPaths, GiveTheCPathsBytes) {
  const CpuPathCase& row = GetParam();
  const std::vector<Picture> c_path = DirectOutput(row, 0);
  ASSERT_EQ(c_path.size(), std::size_t(kFrames)) << row.description;
  const std::vector<Picture> simd_path = DirectOutput(row, -1);
  ASSERT_EQ(simd_path.size(), c_path.size());
  for (std::size_t i = 0; i < c_path.size(); ++i) {
    EXPECT_TRUE(simd_path[i].bytes == c_path[i].bytes) << row.description << ", frame " << i;
  }

  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  for (int i = 0; i < kFrames; ++i) {
    Picture picture = NoisePicture(row.width, row.height, 7 + i);
    VideoFrameInfo frame = picture.info();
    ASSERT_EQ(api.ProcessVideo(context, &frame, row.description), 1) << row.description;
    EXPECT_TRUE(picture.bytes == c_path[i].bytes) << row.description << ", library frame " << i;
  }
  api.DestroyOstrelContext(context);
}

std::string RowName(const ::testing::TestParamInfo<CpuPathCase>& info) {
  std::string name;
  for (const char* c = info.param.description; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// One row per routine and size class; the crop rows give odd plane sizes.
INSTANTIATE_TEST_SUITE_P(Filters, CpuPaths,
                         ::testing::Values(CpuPathCase{"hflip", 64, 36},
                                           CpuPathCase{"crop=61:33:1:1,hflip,pad=64:36", 64, 36}),
                         RowName);

}  // namespace
}  // namespace ostrel_test
