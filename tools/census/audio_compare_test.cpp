// The audio comparison must find the chain's stream where the library's
// flow moved it (a block handed back as it went in delays the rest), and
// must not take that way where the stream as it came is the true one, or
// where too little is left to judge by.
#include "audio_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "inputs.h"

namespace census {
namespace {

constexpr int kBlocks = 60;
constexpr std::size_t kValues = std::size_t(kBlockSamples) * kChannels;

std::vector<std::int16_t> ToneBlock(int block) {
  std::vector<std::int16_t> values(kValues);
  FillTone(values.data(), std::int64_t{block} * kBlockSamples);
  return values;
}

std::vector<std::int16_t> Halved(std::vector<std::int16_t> values) {
  for (std::int16_t& v : values) v = static_cast<std::int16_t>(v / 2);
  return values;
}

void Append(std::vector<std::int16_t>* to, const std::vector<std::int16_t>& values) {
  to->insert(to->end(), values.begin(), values.end());
}

// What the census gathers from the library, and ffmpeg's stream.
struct Streams {
  std::vector<std::int16_t> library, changed, reference;
  int leading_unchanged = 0, unchanged = 0;

  // Block `block` of the library's stream: the chain's `output`, or the
  // input as it went in.
  void Library(int block, const std::vector<std::int16_t>* output) {
    const std::vector<std::int16_t> input = ToneBlock(block);
    const std::vector<std::int16_t>& back = output != nullptr ? *output : input;
    Append(&library, back);
    if (back != input) {
      Append(&changed, back);
    } else {
      ++unchanged;
      if (changed.empty()) ++leading_unchanged;
    }
  }
};

struct CompareCase {
  const char* label;
  std::function<Streams()> make;
  bool same;          // the comparison must find the same values (SNR infinite)
  int left_out;       // ... with this many blocks left out
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.label; }

// A chain that halves the tone; the library held back its first block and,
// at block 25, one more (atempo where the signal changes).
Streams HeldBlocks() {
  Streams s;
  for (int b = 0; b < kBlocks; ++b) Append(&s.reference, Halved(ToneBlock(b)));
  int chain_block = 0;
  for (int b = 0; b < kBlocks; ++b) {
    if (b == 0 || b == 25) {
      s.Library(b, nullptr);
      continue;
    }
    const std::vector<std::int16_t> out = Halved(ToneBlock(chain_block++));
    s.Library(b, &out);
  }
  return s;
}

// A fade that starts at block 20: its first blocks are the input itself, in
// place, and leaving them out would shift the rest.
Streams LeftAsItWasBeforeItsStart() {
  Streams s;
  for (int b = 0; b < kBlocks; ++b) {
    const std::vector<std::int16_t> out = b < 20 ? ToneBlock(b) : Halved(ToneBlock(b));
    Append(&s.reference, out);
    s.Library(b, &out);
  }
  return s;
}

// Ten changed blocks that would match ffmpeg's start, among blocks the chain
// never reached: too few to say the streams are the same.
Streams FewChangedBlocks() {
  Streams s;
  for (int b = 0; b < kBlocks; ++b) Append(&s.reference, Halved(ToneBlock(b)));
  for (int b = 0; b < kBlocks; ++b) {
    if (b < 10) {
      const std::vector<std::int16_t> out = Halved(ToneBlock(b));
      s.Library(b, &out);
    } else {
      s.Library(b, nullptr);
    }
  }
  return s;
}

class AudioCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(AudioCompare, FindsTheChainsStreamOnlyWhereItIsTheTrueOne) {
  const CompareCase& c = GetParam();
  const Streams s = c.make();
  const AudioComparison result = CompareAudio(s.library, s.leading_unchanged, s.changed, s.unchanged, s.reference);
  EXPECT_EQ(result.left_out_blocks, c.left_out);
  if (c.same) {
    EXPECT_TRUE(std::isinf(result.snr_db) && result.snr_db > 0) << result.snr_db;
    EXPECT_EQ(result.lag, 0);
  } else {
    EXPECT_LT(result.snr_db, 60);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AudioCompare,
    ::testing::Values(CompareCase{"HeldBlocks", HeldBlocks, true, 2},
                      CompareCase{"LeftAsItWasBeforeItsStart", LeftAsItWasBeforeItsStart, true, 0},
                      CompareCase{"FewChangedBlocks", FewChangedBlocks, false, 0}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace census
