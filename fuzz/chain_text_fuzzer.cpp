// The input, up to its first NUL, is the audio filter chain of a few fixed
// blocks: three 16-bit stereo blocks at tempo 150, so atempo has output to
// write back, then two float blocks, which rebuild the graph with the same text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr int kBlockSamples = 1024;
constexpr int kChannels = 2;
constexpr int kRate = 44100;

void RunBlocks(OstrelContext* context, const char* chain, int bits, int is_float, int tempo,
               int blocks) {
  using namespace ostrel_fuzz;
  GuardedBuffer buffer(std::size_t(kBlockSamples) * kChannels * bits / 8);
  for (int call = 0; call < blocks; ++call) {
    buffer.FillSamples(static_cast<std::uint32_t>(call), is_float != 0);
    const auto before = buffer.Snapshot();
    AudioBlockInfo block{kChannels, bits, is_float, kBlockSamples, buffer.data()};
    const int result = ProcessAudio(context, &block, kRate, tempo, chain);
    CheckAudioResult(result);
    CheckUntouched(result, buffer, before, "ProcessAudio");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string chain(reinterpret_cast<const char*>(data), size);
  OstrelContext* context = CreateOstrelContext();
  if (context == nullptr) ostrel_fuzz::Fail("CreateOstrelContext returned null");
  RunBlocks(context, chain.c_str(), 16, 0, 150, 3);
  RunBlocks(context, chain.c_str(), 32, 1, 150, 2);
  DestroyOstrelContext(context);
  return 0;
}
