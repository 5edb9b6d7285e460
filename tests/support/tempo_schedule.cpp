#include "tempo_schedule.h"

#include <cstring>
#include <memory>
#include <vector>

#include "address_squeeze.h"

namespace ostrel_test {
namespace {

// splitmix64: the same numbers on every platform and standard library.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  template <typename T, std::size_t N>
  T Pick(const T (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }

 private:
  std::uint64_t state_;
};

constexpr int kLowestTempo = 50, kHighestTempo = 10000;
// The library cuts frames differently above this tempo, so a step across it
// rebuilds and a step on either side is a command to the running atempo.
constexpr int kLargestUncutTempo = 600;
constexpr int kLongestBlock = 8192;
constexpr int kMostChannels = 8;
constexpr std::size_t kGuardBytes = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

// Tempi over the whole range, with the edges and the steps a player's
// slider makes (within one side of 600 %) more often than chance gives them.
int DrawTempo(Draw& draw, int current) {
  static const int kEdges[] = {50, 51, 99, 100, 101, 200, 400, 599, 600, 601, 602, 1000, 9999, 10000};
  switch (draw.Below(8)) {
    case 0:
      return draw.Pick(kEdges);
    case 1:
    case 2:
    case 3:
    case 4:
      // The same side as now: a command to the running graph.
      return current <= kLargestUncutTempo ? kLowestTempo + draw.Below(kLargestUncutTempo - kLowestTempo + 1)
                                           : kLargestUncutTempo + 1 + draw.Below(kHighestTempo - kLargestUncutTempo);
    case 5:
      return kLowestTempo + draw.Below(kLargestUncutTempo - kLowestTempo + 1);
    case 6:
      return kLargestUncutTempo + 1 + draw.Below(kHighestTempo - kLargestUncutTempo);
    default:
      return kLowestTempo + draw.Below(kHighestTempo - kLowestTempo + 1);
  }
}

// Block lengths a multiple of 8 samples (any format's frame fill takes
// them), common ones more often.
int DrawBlockLength(Draw& draw) {
  static const int kCommon[] = {256, 480, 512, 576, 960, 1024, 1152, 2048, 4096, 8192};
  if (draw.Below(3) == 0) return draw.Pick(kCommon);
  return 8 * (1 + draw.Below(kLongestBlock / 8));
}

struct TempoStream {
  int bits = 16;  // 16, or 32 with is_float 0 or 1
  int is_float = 0;
  int channels = 2;
  int sample_rate = 44100;
};

TempoStream DrawStream(Draw& draw) {
  static const int kRates[] = {44100, 44100, 44100, 48000, 48000, 22050, 8000, 11025, 96000};
  TempoStream stream;
  switch (draw.Below(3)) {
    case 0: stream.bits = 16; stream.is_float = 0; break;
    case 1: stream.bits = 32; stream.is_float = 1; break;
    default: stream.bits = 32; stream.is_float = 0; break;
  }
  stream.channels = 1 + draw.Below(kMostChannels);
  stream.sample_rate = draw.Pick(kRates);
  return stream;
}

std::uint32_t NextNoise(std::uint64_t* noise) {
  *noise = *noise * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>(*noise >> 32);
}

void FillNoise(const TempoStream& stream, int samples, std::uint64_t* noise, std::uint8_t* at) {
  for (int i = 0; i < samples; ++i) {
    const std::uint32_t r = NextNoise(noise);
    if (stream.bits == 16) {
      const auto v = static_cast<std::int16_t>(static_cast<std::int32_t>(r >> 16) - 32768);
      std::memcpy(at + 2 * i, &v, 2);
    } else if (stream.is_float != 0) {
      const float v = static_cast<float>(static_cast<double>(r) / 4294967295.0 * 1.6 - 0.8);
      std::memcpy(at + 4 * i, &v, 4);
    } else {
      const auto v = static_cast<std::int32_t>(r);
      std::memcpy(at + 4 * i, &v, 4);
    }
  }
}

}  // namespace

TempoCampaignFigures RunTempoCampaign(const ostrel_host::OstrelApi& api, const TempoCampaignOptions& options) {
  TempoCampaignFigures figures;
  figures.squeeze_available = *AddressSqueeze::Unavailable() == '\0';
  const bool squeeze = options.squeeze && figures.squeeze_available;
  const std::size_t capacity = static_cast<std::size_t>(kLongestBlock) * kMostChannels * 4 + kGuardBytes;
  // Prepared before any squeeze: nothing below allocates for itself.
  std::vector<std::uint8_t> buffer(capacity), sent(capacity);
  Draw master(options.seed);
  std::int64_t stream_index = 0;
  while (figures.calls < options.calls) {
    const std::uint64_t stream_seed = master.Next();
    Draw draw(stream_seed);
    const TempoStream stream = DrawStream(draw);
    int tempo = DrawTempo(draw, 100);
    int nb_samples = DrawBlockLength(draw);
    const int length = 20 + draw.Below(600);
    int next_step = 1 + draw.Below(20);
    // A stretch of every other stream's calls with only a little address
    // space left, as a 32-bit player has once its own decoders took the rest.
    static const double kLeftMiB[] = {0.5, 1, 2, 4, 8};
    const bool squeezed_stream = squeeze && stream_index % 2 == 1;
    const int squeeze_from = squeezed_stream ? draw.Below(length) : -1;
    const int squeeze_to = squeeze_from + 8 + draw.Below(24);
    const double left_mib = draw.Pick(kLeftMiB);
    std::uint64_t noise = stream_seed ^ 0x5DEECE66Dull;
    if (options.trace != nullptr) {
      std::fprintf(options.trace, "stream %lld seed %016llx: %d-bit%s x%d at %d Hz, %d calls%s\n",
                   static_cast<long long>(stream_index), static_cast<unsigned long long>(stream_seed), stream.bits,
                   stream.is_float ? " float" : "", stream.channels, stream.sample_rate, length,
                   squeezed_stream ? ", squeezed" : "");
      std::fflush(options.trace);
    }
    OstrelContext* context = api.CreateOstrelContext();
    if (context == nullptr) {
      ++figures.findings;
      if (figures.finding.empty()) figures.finding = "CreateOstrelContext returned NULL";
      return figures;
    }
    std::unique_ptr<AddressSqueeze> held;
    bool tainted = false;  // a squeeze came: a graph it broke may stay broken
    for (int call = 0; call < length && figures.calls < options.calls; ++call) {
      if (call == next_step) {
        tempo = DrawTempo(draw, tempo);
        if (draw.Below(2) == 0) nb_samples = DrawBlockLength(draw);
        next_step = call + 1 + draw.Below(20);
        ++figures.tempo_steps;
      } else if (draw.Below(16) == 0) {
        nb_samples = DrawBlockLength(draw);
      }
      if (call == squeeze_from) {
        held = std::make_unique<AddressSqueeze>(left_mib);
        tainted = true;
      }
      const std::size_t bytes = static_cast<std::size_t>(nb_samples) * stream.channels * (stream.bits / 8);
      FillNoise(stream, nb_samples * stream.channels, &noise, sent.data());
      std::memcpy(buffer.data(), sent.data(), bytes);
      std::memset(buffer.data() + bytes, kGuardByte, capacity - bytes);
      AudioBlockInfo block{stream.channels, stream.bits, stream.is_float, nb_samples, buffer.data()};
      const int result = api.ProcessAudio(context, &block, stream.sample_rate, tempo, "");
      bool overrun = false;
      for (std::size_t i = bytes; i < capacity; ++i) overrun = overrun || buffer[i] != kGuardByte;
      const bool under_squeeze = held != nullptr;
      if (under_squeeze) ++figures.squeezed_calls;
      if (call + 1 == squeeze_to) held.reset();
      ++figures.calls;
      const char* broken = nullptr;
      if (result == 1) {
        ++figures.completed;
        if (std::memcmp(buffer.data(), sent.data(), bytes) != 0) ++figures.processed;
      } else if (result == 0) {
        ++figures.refused;
        if (!tainted) broken = "returned 0";
      } else if (result == -1) {
        ++figures.no_frame;
        if (!tainted) broken = "returned -1";
      } else {
        broken = "returned a result outside 1, 0, -1";
      }
      if (result != 1 && std::memcmp(buffer.data(), sent.data(), bytes) != 0) broken = "changed a block it refused";
      if (overrun) broken = "wrote past the block";
      if (broken != nullptr) {
        held.reset();
        ++figures.findings;
        if (figures.finding.empty()) {
          char line[256];
          std::snprintf(line, sizeof line, "stream %lld (seed %016llx) call %d: %s (%d) at %d %%, %d samples",
                        static_cast<long long>(stream_index), static_cast<unsigned long long>(stream_seed), call,
                        broken, result, tempo, nb_samples);
          figures.finding = line;
        }
      }
    }
    held.reset();
    api.DestroyOstrelContext(context);
    ++figures.streams;
    ++stream_index;
  }
  return figures;
}

}  // namespace ostrel_test
