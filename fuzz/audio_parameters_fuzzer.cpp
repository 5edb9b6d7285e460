// A block's fields, the rate, the tempo and the chain drawn from the input,
// then one to six calls with them. The block's buffer is exactly as large as
// its fields say and ends at an inaccessible page; fields that describe no
// representable buffer get a few bytes only, so any read of them faults.
//
// Input: channels, depth, float flag, samples (one selector byte each, some
// followed by a raw value), rate, tempo, chain, call count, then the chain
// text when the chain selector asks for one.
#include <climits>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

using ostrel_fuzz::ByteReader;

// Values past the ordinary ones: no layout, negative, and products that
// overflow 32 bits.
constexpr std::int32_t kEdgeCounts[] = {0,       -1,       -2,         9,         12,      16,
                                        24,      25,       32,         64,        255,     1 << 16,
                                        1 << 20, 1 << 24,  1 << 29,    1 << 30,   INT_MAX, INT_MIN,
                                        -1024,   INT_MIN + 1, 0x40000001, 0x7FFFFFF0};

std::int32_t Channels(ByteReader& in) {
  const std::uint8_t selector = in.Byte();
  if (selector < 200) return 1 + selector % 8;
  if (selector < 250) return kEdgeCounts[selector % (sizeof kEdgeCounts / sizeof kEdgeCounts[0])];
  return in.I32();
}

std::int32_t Bits(ByteReader& in) {
  static constexpr std::int32_t kBits[] = {16, 16, 16, 32, 32, 32, 8,  24, 0,
                                           -16, 64, 15, 17, 31, 33, -32, INT_MIN, INT_MAX};
  const std::uint8_t selector = in.Byte();
  if (selector == 255) return in.I32();
  return kBits[selector % (sizeof kBits / sizeof kBits[0])];
}

std::int32_t FloatFlag(ByteReader& in) {
  const std::uint8_t selector = in.Byte();
  if (selector < 120) return 0;
  if (selector < 240) return 1;
  return in.I32();
}

std::int32_t Samples(ByteReader& in) {
  const std::uint8_t selector = in.Byte();
  if (selector < 200) return in.U16();
  if (selector < 250) return kEdgeCounts[selector % (sizeof kEdgeCounts / sizeof kEdgeCounts[0])];
  return in.I32();
}

std::int32_t Rate(ByteReader& in) {
  static constexpr std::int32_t kRates[] = {44100, 48000, 22050, 8000, 96000, 192000, 11025, 384000,
                                            1,     0,     -44100, 7,    INT_MAX, INT_MIN, 1000000};
  const std::uint8_t selector = in.Byte();
  if (selector == 255) return in.I32();
  return kRates[selector % (sizeof kRates / sizeof kRates[0])];
}

std::int32_t Tempo(ByteReader& in) {
  static constexpr std::int32_t kTempos[] = {100, 150, 50, 200, 75, 125, 49,      51,     10000,
                                             10001, 0, -100, 1, 99, 101, INT_MAX, INT_MIN, 333};
  const std::uint8_t selector = in.Byte();
  if (selector == 255) return in.I32();
  return kTempos[selector % (sizeof kTempos / sizeof kTempos[0])];
}

// Chains that change what reaches the sink: format, layout, rate, frame size,
// the end of the stream, or nothing at all.
const char* const kChains[] = {
    "",
    "volume=0.5",
    "aformat=sample_fmts=dbl",
    "aformat=sample_fmts=u8:channel_layouts=mono",
    "aresample=22050",
    "pan=mono|c0=c0",
    "asetnsamples=n=100:p=0",
    "asetnsamples=n=5000",
    "atrim=end_sample=100",
    "apad=whole_len=3000",
    "aecho=0.8:0.9:40:0.3",
    "highpass=f=200,lowpass=f=3000",
    "channelmap=map=1|0",
    "adelay=delays=500S:all=1",
    "asetrate=r=8000",
    "areverse=",
    "VOLUME=0.5",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel_fuzz;
  ByteReader in(data, size);
  AudioBlockInfo block{};
  block.channels = Channels(in);
  block.bits_per_sample = Bits(in);
  block.is_float = FloatFlag(in);
  block.nb_samples = Samples(in);
  const int rate = Rate(in);
  const int tempo = Tempo(in);
  const std::uint8_t chain_selector = in.Byte();
  const int calls = 1 + in.Byte() % 6;
  std::string chain = chain_selector < 0xC0 ? kChains[chain_selector % (sizeof kChains / sizeof kChains[0])]
                                            : in.Text(600);

  // A buffer exactly as large as the fields say, when they say something a
  // host could hold; fewer samples when that would be large.
  const bool describes_buffer = block.channels > 0 && block.bits_per_sample > 0 && block.nb_samples > 0;
  std::size_t bytes = 0;
  bool expect_refusal = false;
  if (describes_buffer) {
    // Wide enough for any three 32-bit fields.
    const auto need = [&block] {
      return __int128{block.nb_samples} * block.channels * block.bits_per_sample / 8;
    };
    if (need() > INT_MAX) {
      // No 32-bit byte count describes this buffer: it must be refused unread.
      expect_refusal = true;
    } else {
      if (need() > __int128{kMaxBlockBytes}) {
        block.nb_samples = static_cast<std::int32_t>(__int128{kMaxBlockBytes} * 8 /
                                                     (__int128{block.channels} * block.bits_per_sample));
        if (block.nb_samples == 0) return 0;  // one sample frame alone is too large to fuzz with
      }
      bytes = static_cast<std::size_t>(need());
    }
  } else {
    // Zero or negative fields: a few bytes, which must not be read past.
    bytes = in.Byte() % 64;
  }
  if (block.bits_per_sample != 16 && block.bits_per_sample != 32) expect_refusal = true;

  OstrelContext* context = CreateOstrelContext();
  if (context == nullptr) Fail("CreateOstrelContext returned null");
  GuardedBuffer buffer(bytes);
  block.data = buffer.data();
  for (int call = 0; call < calls; ++call) {
    buffer.FillSamples(static_cast<std::uint32_t>(call), block.bits_per_sample == 32 && block.is_float != 0);
    const auto before = buffer.Snapshot();
    const int result = ProcessAudio(context, &block, rate, tempo, chain.c_str());
    CheckAudioResult(result);
    CheckUntouched(result, buffer, before, "ProcessAudio");
    if (expect_refusal && result != 0) Fail("a block of another depth or of no 32-bit size was not refused");
  }
  DestroyOstrelContext(context);
  return 0;
}
