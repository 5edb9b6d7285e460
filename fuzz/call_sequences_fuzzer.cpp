// A short program of calls drawn from the input: create up to four contexts,
// process audio or video on any of them with parameters that change from call
// to call, repeat a call, destroy a context; whatever is left is destroyed at
// the end. Every build, rebuild and release path is reached in many orders.
// Each input byte pair is one step: the operation, then the context it uses.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"

namespace {

using ostrel_fuzz::ByteReader;
using ostrel_fuzz::GuardedBuffer;

constexpr int kMaxContexts = 4;
constexpr int kMaxSteps = 48;

struct AudioCall {
  int channels, bits, is_float, nb_samples, rate, tempo;
  const char* chain;
};

struct VideoCall {
  int width, height;
  const char* description;
};

// Sizes that need no buffer beyond w*h*3/2 or nb*ch*bits/8, refused ones included.
const int kChannels[] = {2, 1, 6, 2, 0, 9, -2};
const int kBits[] = {16, 32, 16, 32, 24, 8};
const int kSamples[] = {1024, 4096, 512, 441, 1, 0, 1152, 2048};
const int kRates[] = {44100, 48000, 22050, 8000, 0};
const int kTempos[] = {100, 150, 75, 50, 200, 125, 0, 40};
const char* const kChains[] = {"",
                               "volume=0.5",
                               "VOLUME=0.5",
                               "aformat=sample_fmts=dbl,volume=2",
                               "aresample=22050",
                               "atrim=end_sample=2000",
                               "asetnsamples=n=300",
                               "nosuchfilter=1,volume=0.7",
                               "pan=mono|c0=c0"};
const int kSides[] = {16, 32, 64, 0, 48, 2, 31, -16};
const char* const kDescriptions[] = {"null",
                                     "hflip",
                                     "HFLIP",
                                     "scale=iw*2:ih*2",
                                     "crop=iw/2:ih/2",
                                     "pad=iw+16:ih+16",
                                     "format=rgb24",
                                     "format=yuv444p",
                                     "tblend=all_expr=B",
                                     "fps=5",
                                     "select='not(mod(n\\,3))'",
                                     "tpad=start=2",
                                     "framestep=2",
                                     "trim=end_frame=2",
                                     "transpose=1",
                                     "nosuchfilter",
                                     "hflip[x]",
                                     ""};

AudioCall DrawAudio(ByteReader& in) {
  AudioCall call{};
  call.channels = in.Pick(kChannels);
  call.bits = in.Pick(kBits);
  call.is_float = in.Byte() % 2;
  call.nb_samples = in.Pick(kSamples);
  call.rate = in.Pick(kRates);
  call.tempo = in.Pick(kTempos);
  call.chain = in.Pick(kChains);
  return call;
}

VideoCall DrawVideo(ByteReader& in) {
  VideoCall call{};
  call.width = in.Pick(kSides);
  call.height = in.Pick(kSides);
  call.description = in.Pick(kDescriptions);
  return call;
}

std::size_t BlockBytes(const AudioCall& call) {
  if (call.channels <= 0 || call.nb_samples <= 0) return 0;
  return std::size_t(call.nb_samples) * call.channels * call.bits / 8;
}

std::size_t PictureBytesFor(const VideoCall& call) {
  if (call.width < 0 || call.height < 0) return 0;
  return ostrel_fuzz::PictureBytes(call.width, call.height);
}

void RunAudio(OstrelContext* context, const AudioCall& call, std::uint32_t seed) {
  using namespace ostrel_fuzz;
  GuardedBuffer buffer(BlockBytes(call));
  buffer.FillSamples(seed, call.bits == 32 && call.is_float != 0);
  const auto before = buffer.Snapshot();
  AudioBlockInfo block{call.channels, call.bits, call.is_float, call.nb_samples, buffer.data()};
  const int result = ProcessAudio(context, &block, call.rate, call.tempo, call.chain);
  CheckAudioResult(result);
  CheckUntouched(result, buffer, before, "ProcessAudio");
}

void RunVideo(OstrelContext* context, const VideoCall& call, std::uint32_t seed) {
  using namespace ostrel_fuzz;
  GuardedBuffer buffer(PictureBytesFor(call));
  buffer.Fill(seed);
  const auto before = buffer.Snapshot();
  VideoFrameInfo frame{};
  frame.width = call.width;
  frame.height = call.height;
  frame.data = buffer.data();
  const int result = ProcessVideo(context, &frame, call.description);
  CheckVideoResult(result);
  CheckUntouched(result, buffer, before, "ProcessVideo");
}

// The contract's null cases: refused, nothing touched.
void RunNullArguments(OstrelContext* context) {
  using namespace ostrel_fuzz;
  std::int16_t samples[2 * 64] = {};
  AudioBlockInfo block{2, 16, 0, 64, samples};
  AudioBlockInfo no_data{2, 16, 0, 64, nullptr};
  std::uint8_t pixels[16 * 16 * 3 / 2] = {};
  VideoFrameInfo frame{};
  frame.width = 16;
  frame.height = 16;
  frame.data = pixels;
  VideoFrameInfo no_pixels = frame;
  no_pixels.data = nullptr;
  if (ProcessAudio(nullptr, &block, 44100, 100, "") != 0) Fail("ProcessAudio without a context");
  if (ProcessAudio(context, nullptr, 44100, 100, "") != 0) Fail("ProcessAudio without a block");
  if (ProcessAudio(context, &no_data, 44100, 100, "") != 0) Fail("ProcessAudio without samples");
  if (ProcessVideo(nullptr, &frame, "null") != 0) Fail("ProcessVideo without a context");
  if (ProcessVideo(context, nullptr, "null") != 0) Fail("ProcessVideo without a frame");
  if (ProcessVideo(context, &frame, nullptr) != 0) Fail("ProcessVideo without a description");
  if (ProcessVideo(context, &no_pixels, "null") != 0) Fail("ProcessVideo without pixels");
  for (std::int16_t sample : samples) {
    if (sample != 0) Fail("a refused call wrote to the block");
  }
  for (std::uint8_t pixel : pixels) {
    if (pixel != 0) Fail("a refused call wrote to the picture");
  }
}

struct Slot {
  OstrelContext* context = nullptr;
  AudioCall last_audio{2, 16, 0, 1024, 44100, 100, ""};
  VideoCall last_video{16, 16, "null"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  Slot slots[kMaxContexts];
  for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
    const std::uint8_t operation = in.Byte();
    Slot& slot = slots[in.Byte() % kMaxContexts];
    const auto seed = static_cast<std::uint32_t>(step);
    switch (operation % 9) {
      case 0:
        if (slot.context == nullptr) slot.context = CreateOstrelContext();
        break;
      case 1:
        DestroyOstrelContext(slot.context);  // null is allowed
        slot.context = nullptr;
        break;
      case 2:
      case 3:
        slot.last_audio = DrawAudio(in);
        RunAudio(slot.context, slot.last_audio, seed);
        break;
      case 4:
        RunAudio(slot.context, slot.last_audio, seed);
        break;
      case 5:
      case 6:
        slot.last_video = DrawVideo(in);
        RunVideo(slot.context, slot.last_video, seed);
        break;
      case 7:
        RunVideo(slot.context, slot.last_video, seed);
        break;
      default:
        RunNullArguments(slot.context);
        break;
    }
  }
  for (Slot& slot : slots) DestroyOstrelContext(slot.context);
  return 0;
}
