// A tempo schedule on one stream: the stream's format, channels, rate and
// chain, then steps of a tempo, a block length and a number of blocks, as a
// player's speed slider and its decoder's varying block sizes make them.
// Most steps are commands to the running atempo; a step across 600 %
// rebuilds. Every block's buffer is exactly its size before an inaccessible
// page.
//
// Input: format, channels, rate, chain (one byte each), then up to 48 steps
// of five bytes: tempo (16 bits; 0xFF00 and above pick an edge, refused
// ones included), block length (16 bits: 8 to 4096 samples in steps of 8),
// block count (1 to 20). At most 400 calls, so that a run stays short.
#include <cstdint>

#include "fuzz_support.h"

namespace {

using ostrel_fuzz::ByteReader;

constexpr int kMostSteps = 48;
constexpr int kMostCalls = 400;

struct Format {
  int bits;
  int is_float;
};

int Tempo(ByteReader& in) {
  static constexpr int kEdges[] = {50, 51, 100, 599, 600, 601, 602, 9999, 10000, 49, 10001, 0, -100};
  const std::uint16_t value = in.U16();
  if (value >= 0xFF00) return kEdges[value % (sizeof kEdges / sizeof kEdges[0])];
  return 50 + value % 9951;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel_fuzz;
  static constexpr Format kFormats[] = {{16, 0}, {32, 1}, {32, 0}};
  static constexpr int kRates[] = {44100, 48000, 22050, 8000, 96000, 11025, 192000, 32000};
  static const char* const kChains[] = {"", "", "", "volume=0.9", "aresample=48000", "asetnsamples=n=100:p=0",
                                        "atempo=tempo=1.25"};
  ByteReader in(data, size);
  const Format format = in.Pick(kFormats);
  const int channels = 1 + in.Byte() % 8;
  const int rate = in.Pick(kRates);
  const char* chain = in.Pick(kChains);

  OstrelContext* context = CreateOstrelContext();
  if (context == nullptr) Fail("CreateOstrelContext returned null");
  int calls = 0;
  for (int step = 0; step < kMostSteps && !in.empty() && calls < kMostCalls; ++step) {
    const int tempo = Tempo(in);
    const int nb_samples = 8 * (1 + in.U16() % 512);
    const int blocks = 1 + in.Byte() % 20;
    GuardedBuffer buffer(std::size_t(nb_samples) * channels * format.bits / 8);
    AudioBlockInfo block{channels, format.bits, format.is_float, nb_samples, buffer.data()};
    for (int b = 0; b < blocks && calls < kMostCalls; ++b, ++calls) {
      buffer.FillSamples(static_cast<std::uint32_t>(calls), format.is_float != 0);
      const auto before = buffer.Snapshot();
      const int result = ProcessAudio(context, &block, rate, tempo, chain);
      CheckAudioResult(result);
      CheckUntouched(result, buffer, before, "ProcessAudio");
    }
  }
  DestroyOstrelContext(context);
  return 0;
}
