#include "audio/pitch_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/pcm_sample.h"

namespace ostrel {
namespace {

// A Kaiser-windowed sinc of 32 zero crossings a side: about 85 dB of
// stopband, and a transition band 9 % of the cutoff's Nyquist wide, which
// kRolloff places just below the band edge.
constexpr int kZeroCrossings = 32;
constexpr int kTableSteps = 256;  // per zero crossing, read with linear interpolation
constexpr double kKaiserBeta = 8.6;
constexpr double kRolloff = 0.91;
// atempo takes tempos from 0.5; below this the cutoff stays put, so the
// history a frame needs is bounded.
constexpr double kLowestTempo = 0.5;
constexpr double kHighestTempo = 100.0;
// Input frames kept ahead of what one block needs beyond the filter's reach,
// so that atempo's frames, rounded to whole samples and now and then late by
// one, never leave the filter reading past its input.
constexpr double kReserve = 48.0;
// Blocks over which held input outside its band is brought back: slow
// enough that following atempo's rounding moves the pitch by far less than a
// cent.
constexpr double kSettleBlocks = 24.0;
// The most the rate leans, as a share of the tempo's.
constexpr double kLargestLean = 0.08;
// Held input beyond what the resampler should hold by this many blocks is
// skipped (a chain that lengthens the stream), so it never grows unbounded.
constexpr double kSkipBlocks = 4.0;

constexpr int kTableSize = kZeroCrossings * kTableSteps + 2;
// The widest reach, at the lowest cutoff, in input frames either side.
const int kMaxReach = static_cast<int>(std::ceil(kZeroCrossings / (kRolloff * kLowestTempo))) + 1;
const int kMaxTaps = 2 * kMaxReach + 2;
const int kHistory = kMaxReach + 1;

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// sinc(u) * kaiser(u / kZeroCrossings) for u from 0 to kZeroCrossings in
// steps of 1 / kTableSteps, zero beyond; computed once, in static storage, so
// it costs no allocation.
const std::array<float, kTableSize>& KernelTable() {
  static const std::array<float, kTableSize> table = [] {
    constexpr double kPi = 3.14159265358979323846;
    std::array<float, kTableSize> values{};
    const double scale = 1.0 / BesselI0(kKaiserBeta);
    for (int i = 0; i < kTableSize; ++i) {
      const double u = static_cast<double>(i) / kTableSteps;
      if (u >= kZeroCrossings) break;
      const double ratio = u / kZeroCrossings;
      const double window = BesselI0(kKaiserBeta * std::sqrt(1.0 - ratio * ratio)) * scale;
      const double sinc = i == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
      values[i] = static_cast<float>(sinc * window);
    }
    return values;
  }();
  return table;
}


}  // namespace

struct PitchResampler {
  int channels;
  float* frames;           // interleaved input frames, `capacity` of them
  std::int64_t capacity;
  std::int64_t count;      // frames stored
  double position;         // the next output's place, in frames from frames[0]
  bool primed;             // the silence it starts from is in
  float* weights;          // kMaxTaps of them, one output's filter
};

PitchResampler* CreatePitchResampler(int channels) {
  if (channels <= 0) return nullptr;
  auto resampler = static_cast<PitchResampler*>(std::calloc(1, sizeof(PitchResampler)));
  if (resampler == nullptr) return nullptr;
  resampler->channels = channels;
  resampler->weights = static_cast<float*>(std::malloc(sizeof(float) * static_cast<std::size_t>(kMaxTaps)));
  if (resampler->weights == nullptr) {
    std::free(resampler);
    return nullptr;
  }
  return resampler;
}

void DestroyPitchResampler(PitchResampler* resampler) {
  if (resampler == nullptr) return;
  std::free(resampler->frames);
  std::free(resampler->weights);
  std::free(resampler);
}

double PitchResamplerHeldSamples(const PitchResampler& resampler) {
  return std::max(0.0, static_cast<double>(resampler.count) - resampler.position);
}

namespace {

double Clamped(double tempo) { return std::min(kHighestTempo, std::max(kLowestTempo, tempo)); }

// The filter's cutoff as a share of the input's Nyquist frequency. Below 1
// it falls with the tempo, or what lies above the block's band would alias;
// above 1 it stays at the input's band edge, which takes away the images the
// stretch would put above it.
double Cutoff(double tempo) { return kRolloff * std::min(1.0, tempo); }

// The input frames the resampler holds ahead of its position before a
// block. It needs `least`: the block's own, the filter's reach beyond it and
// the margin. Between `low` and `high` the rate is the tempo's own. atempo's
// output runs ahead of the tempo and behind it by whole frames: a call given
// nothing (at the start, and now and then while the tempo moves) is a frame
// atempo keeps for good, a run of frames longer than the tempo's makes up
// for one. So the band leaves one block and a quarter below it, for a call
// given nothing while the rate leans to make up for earlier ones, and spans
// two blocks less a quarter, for frames ahead; it starts in its middle.
struct HeldBand {
  double least;
  double low;
  double high;
  double start;
};

HeldBand BandFor(int block_samples, double tempo) {
  const double consumed = block_samples / tempo;
  const double least = consumed + kZeroCrossings / Cutoff(tempo) + kReserve;
  return {least, least + 2.0 * consumed, least + 4.0 * consumed, least + 3.0 * consumed};
}

bool Reserve(PitchResampler& r, std::int64_t frames) {
  if (frames <= r.capacity) return true;
  const std::int64_t capacity = std::max(frames, r.capacity + r.capacity / 2);
  void* grown = std::realloc(r.frames, sizeof(float) * static_cast<std::size_t>(capacity * r.channels));
  if (grown == nullptr) return false;
  r.frames = static_cast<float*>(grown);
  r.capacity = capacity;
  return true;
}

}  // namespace

bool PitchResamplerStarted(const PitchResampler& resampler) { return resampler.count > 0; }

bool PitchResamplerShort(const PitchResampler& r, int block_samples, double tempo) {
  return r.primed && PitchResamplerHeldSamples(r) < BandFor(block_samples, Clamped(tempo)).low;
}

bool FeedPitchResampler(PitchResampler& r, PcmFormat format, const std::uint8_t* input, int input_samples) {
  if (input_samples <= 0) return input_samples == 0;
  const int channels = r.channels;
  // What lies further back than the filter ever reaches goes.
  const std::int64_t drop = static_cast<std::int64_t>(std::floor(r.position)) - kHistory;
  if (drop > 0 && drop <= r.count) {
    const std::int64_t kept = r.count - drop;
    std::memmove(r.frames, r.frames + drop * channels, sizeof(float) * static_cast<std::size_t>(kept * channels));
    r.count = kept;
    r.position -= static_cast<double>(drop);
  }
  if (!Reserve(r, r.count + input_samples)) return false;
  const int sample_bytes = SampleBytes(format);
  float* into = r.frames + r.count * channels;
  for (std::int64_t i = 0; i < std::int64_t{input_samples} * channels; ++i) {
    into[i] = ReadSample(format, input + i * sample_bytes);
  }
  r.count += input_samples;
  return true;
}

namespace {

// One block's filter, read from the table at its cutoff.
struct BlockFilter {
  const float* table;
  double reach;        // input frames either side of an output's place
  double table_scale;  // table steps per input frame
  float step_in_table;
  // The table's last two entries are zero, so a tap at the filter's very
  // edge reads zeros rather than past it.
  float table_end;
  float gain;
};

BlockFilter FilterFor(double tempo) {
  const double cutoff = Cutoff(tempo);
  BlockFilter filter;
  filter.table = KernelTable().data();
  filter.reach = kZeroCrossings / cutoff;
  filter.table_scale = cutoff * kTableSteps;
  filter.step_in_table = static_cast<float>(filter.table_scale);
  filter.table_end = static_cast<float>(kZeroCrossings * kTableSteps);
  filter.gain = static_cast<float>(cutoff);
  return filter;
}

// Starts from silence: history behind the first output, and before the
// input as much as fills the band with its reserve. Without the room for it,
// it starts at the input's first frame.
void PrimeWithSilence(PitchResampler& r, const HeldBand& band) {
  if (r.primed) return;
  const int channels = r.channels;
  const std::int64_t lead =
      kHistory + std::max<std::int64_t>(0, std::llround(band.start - static_cast<double>(r.count)));
  if (Reserve(r, r.count + lead)) {
    std::memmove(r.frames + lead * channels, r.frames, sizeof(float) * static_cast<std::size_t>(r.count * channels));
    std::memset(r.frames, 0, sizeof(float) * static_cast<std::size_t>(lead * channels));
    r.count += lead;
    r.position = kHistory;
  }
  r.primed = true;
}

// The input step between the block's outputs. Within the band the rate is
// the tempo's own. Outside it the rate leans towards the band, by a share of
// the distance each block and never by more than kLargestLean: that follows
// atempo's rounding of frame lengths (683 samples a frame for 682.67 at
// 150 %) at the band's edge, a few frames out. A call given nothing is
// served from the reserve at the tempo's rate. Held input far beyond the
// band is skipped first.
double StepFor(PitchResampler& r, int block_samples, double tempo, const HeldBand& band, double reach) {
  const double step = 1.0 / tempo;
  const double consumed = block_samples * step;
  double held = static_cast<double>(r.count) - r.position;
  if (held > band.high + kSkipBlocks * consumed) {
    r.position += held - band.high;
    held = band.high;
  }
  double outside = held > band.high ? held - band.high : held < band.low ? held - band.low : 0.0;
  double used_step = step + outside / (block_samples * kSettleBlocks);
  used_step = std::min(step * (1.0 + kLargestLean), std::max(step * (1.0 - kLargestLean), used_step));
  // Never past the input: the last output's filter ends at the last frame.
  if (block_samples > 1) {
    const double room = (static_cast<double>(r.count - 1) - reach - r.position) / (block_samples - 1);
    used_step = std::max(0.0, std::min(used_step, room));
  }
  return used_step;
}

// Fills r.weights with the filter of the output at `place`: the count of
// taps, from input frame `*first` on.
int WeightsAt(PitchResampler& r, const BlockFilter& filter, double place, std::int64_t* first) {
  const std::int64_t last_frame = r.count - 1;
  *first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(place - filter.reach)));
  const std::int64_t last = std::min(last_frame, static_cast<std::int64_t>(std::floor(place + filter.reach)));
  const int taps = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(last - *first + 1, kMaxTaps)));
  // The taps' places in the table, one step apart from the first's.
  float u = static_cast<float>((static_cast<double>(*first) - place) * filter.table_scale);
  for (int t = 0; t < taps; ++t, u += filter.step_in_table) {
    const float at = std::min(std::fabs(u), filter.table_end);
    const int index = static_cast<int>(at);
    const float fraction = at - static_cast<float>(index);
    r.weights[t] = filter.table[index] + fraction * (filter.table[index + 1] - filter.table[index]);
  }
  return taps;
}

// One output frame at `out`: each channel of the `taps` input frames from
// `source` on, weighted.
void WriteFrame(const PitchResampler& r, PcmFormat format, const float* source, int taps, float gain,
                std::uint8_t* out) {
  const int channels = r.channels;
  const int sample_bytes = SampleBytes(format);
  if (channels == 2) {
    float left = 0.0f, right = 0.0f;
    for (int t = 0; t < taps; ++t) {
      left += r.weights[t] * source[2 * t];
      right += r.weights[t] * source[2 * t + 1];
    }
    WriteSample(format, left * gain, out);
    WriteSample(format, right * gain, out + sample_bytes);
    return;
  }
  for (int c = 0; c < channels; ++c) {
    float sum = 0.0f;
    for (int t = 0; t < taps; ++t) sum += r.weights[t] * source[std::ptrdiff_t{t} * channels + c];
    WriteSample(format, sum * gain, out + c * sample_bytes);
  }
}

}  // namespace

void WritePitchBlock(PitchResampler& r, PcmFormat format, std::uint8_t* block, int block_samples, double tempo) {
  if (block_samples <= 0) return;
  tempo = Clamped(tempo);
  const BlockFilter filter = FilterFor(tempo);
  const HeldBand band = BandFor(block_samples, tempo);
  PrimeWithSilence(r, band);
  const double used_step = StepFor(r, block_samples, tempo, band, filter.reach);
  const std::ptrdiff_t frame_bytes = std::ptrdiff_t{r.channels} * SampleBytes(format);
  for (int k = 0; k < block_samples; ++k) {
    std::int64_t first = 0;
    const int taps = WeightsAt(r, filter, r.position + k * used_step, &first);
    WriteFrame(r, format, r.frames + first * r.channels, taps, filter.gain, block + k * frame_bytes);
  }
  r.position += block_samples * used_step;
}

}  // namespace ostrel
