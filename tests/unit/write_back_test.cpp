// The specialised write-back writes exactly the bytes of the plain mapping:
// position i takes output frame (i * M) / N.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/audio_write_back.h"

namespace ostrel {
namespace {

std::vector<std::uint8_t> ByMapping(int block_samples, const std::vector<std::uint8_t>& output,
                                    int output_samples, int bytes_per_frame) {
  std::vector<std::uint8_t> block(std::size_t(block_samples) * bytes_per_frame);
  for (int i = 0; i < block_samples; ++i) {
    const std::int64_t source = std::int64_t{i} * output_samples / block_samples;
    for (int b = 0; b < bytes_per_frame; ++b) {
      block[std::size_t(i) * bytes_per_frame + b] = output[std::size_t(source) * bytes_per_frame + b];
    }
  }
  return block;
}

struct WriteBackCase {
  int block_samples;
  int output_samples;
  int bytes_per_frame;
};

void PrintTo(const WriteBackCase& c, std::ostream* os) {
  *os << "N=" << c.block_samples << " M=" << c.output_samples << " bytes=" << c.bytes_per_frame;
}

class WriteBack : public ::testing::TestWithParam<WriteBackCase> {};

TEST_P(WriteBack, MatchesTheTruncatingMapping) {
  const WriteBackCase& c = GetParam();
  std::vector<std::uint8_t> output(std::size_t(c.output_samples) * c.bytes_per_frame);
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  std::vector<std::uint8_t> block(std::size_t(c.block_samples) * c.bytes_per_frame, 0xEE);
  WriteBackSamples(block.data(), c.block_samples, output.data(), c.output_samples, c.bytes_per_frame);
  EXPECT_EQ(block, ByMapping(c.block_samples, output, c.output_samples, c.bytes_per_frame));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WriteBack,
    ::testing::Values(WriteBackCase{1024, 683, 4}, WriteBackCase{1024, 683, 2}, WriteBackCase{1024, 683, 8},
                      WriteBackCase{1024, 1024, 4}, WriteBackCase{1024, 1537, 4}, WriteBackCase{1024, 3000, 8},
                      WriteBackCase{441, 294, 6}, WriteBackCase{1000, 731, 24}, WriteBackCase{7, 1, 4},
                      WriteBackCase{1, 5, 2}));

TEST(WriteBack, LargeBlocksDoNotOverflowTheIndex) {
  // (N - 1) * M passes 2^31 here; a 32-bit product would index far outside.
  const int block_samples = 70000, output_samples = 46667;
  std::vector<std::uint8_t> output(std::size_t(output_samples) * 2);
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<std::uint8_t>(i % 251);
  std::vector<std::uint8_t> block(std::size_t(block_samples) * 2);
  WriteBackSamples(block.data(), block_samples, output.data(), output_samples, 2);
  EXPECT_EQ(block, ByMapping(block_samples, output, output_samples, 2));
}

}  // namespace
}  // namespace ostrel
