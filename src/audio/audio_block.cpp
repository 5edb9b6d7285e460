#include "audio/audio_block.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio_graph.h"
#include "audio/held_block.h"
#include "context/ostrel_context.h"
#include "context/text.h"
#include "runtime/codec_objects.h"

namespace ostrel {
namespace {

// atempo emits frames of round(N / tempo) samples but N / tempo on average,
// so with one pull per call output can pile up in the sink without bound.
// Beyond atempo's own look-ahead, more than this many frames waiting in the
// graph are dropped.
constexpr double kBacklogFrames = 3.0;

// Position i takes output frame (i * M) / N. The quotient advances by M / N
// per position and one more whenever the remainder wraps, which is the same
// index without a division per sample.
template <int kFrameBytes>
void SpreadFrames(std::uint8_t* block, int block_samples, const std::uint8_t* output,
                  int output_samples) {
  const int step = output_samples / block_samples;
  const int step_remainder = output_samples % block_samples;
  const std::uint8_t* source = output;
  int remainder = 0;
  for (int i = 0; i < block_samples; ++i) {
    std::memcpy(block, source, kFrameBytes);
    block += kFrameBytes;
    source += std::ptrdiff_t{step} * kFrameBytes;
    remainder += step_remainder;
    if (remainder >= block_samples) {
      remainder -= block_samples;
      source += kFrameBytes;
    }
  }
}

void SpreadFramesOfSize(std::uint8_t* block, int block_samples, const std::uint8_t* output,
                        int output_samples, int bytes_per_frame) {
  for (int i = 0; i < block_samples; ++i) {
    const std::int64_t index = std::int64_t{i} * output_samples / block_samples;
    std::memcpy(block + std::ptrdiff_t{i} * bytes_per_frame, output + index * bytes_per_frame,
                static_cast<std::size_t>(bytes_per_frame));
  }
}

bool StoreAudioParameters(OstrelContext* context, int fmt, int channels, int sample_rate,
                          float tempo, const char* filter_chain) {
  context->tempo = tempo;
  context->sample_fmt = fmt;
  context->channels = channels;
  context->sample_rate = sample_rate;
  std::free(context->audio_filters);
  context->audio_filters = CopyText(filter_chain);
  if (context->audio_filters == nullptr) {
    // Without the text the next call could not tell a change: make it rebuild.
    ReleaseAudioGraph(context);
    context->sample_fmt = -1;
    return false;
  }
  return true;
}

// Output the graph should still hold, judged from what went in and came out.
double WaitingSamples(const OstrelContext& context) {
  return static_cast<double>(context.samples_pushed) / context.tempo -
         static_cast<double>(context.samples_pulled);
}

// A sink with nothing to give holds no surplus: what the graph still has is
// atempo's look-ahead and whatever a chain filter gathers before it hands
// on (dynaudnorm, loudnorm), which must not count as waiting output, or the
// first burst after it would be dropped.
void NoteDrySink(OstrelContext* context) {
  const double floor = static_cast<double>(context->samples_pushed) / context->tempo -
                       TempoWindow(context->sample_rate);
  if (static_cast<double>(context->samples_pulled) < floor) {
    context->samples_pulled = static_cast<std::int64_t>(floor);
  }
}

// Moves the running graph to `tempo` without a rebuild, so that nothing it
// holds is lost. What waits in it was counted at the old tempo and stays as
// counted. False when atempo refuses the tempo; the graph is then unchanged.
bool RetuneTempo(OstrelContext* context, float tempo) {
  if (!SendTempo(context, tempo)) return false;
  const double waiting = WaitingSamples(*context);
  context->tempo = tempo;
  context->samples_pulled = static_cast<std::int64_t>(
      std::llround(static_cast<double>(context->samples_pushed) / tempo - waiting));
  return true;
}

// Pulls and drops output frames while more than the allowed backlog waits in
// the graph, keeping the delay bounded. Usually that is one frame now and
// then; a chain that cuts the stream into small frames needs more. True when
// the graph signalled its end meanwhile.
bool DropSurplusFrames(OstrelContext* context, int block_samples) {
  // atempo holds back about one analysis window.
  const double allowed = TempoWindow(context->sample_rate) +
                         kBacklogFrames * block_samples / static_cast<double>(context->tempo);
  while (WaitingSamples(*context) > allowed) {
    FramePtr surplus = AllocateFrame();
    if (surplus == nullptr) return false;
    const int pulled = Codec().av_buffersink_get_frame(context->audio_sink, surplus.get());
    if (pulled == AVERROR_EOF) return true;
    if (pulled < 0) {
      // The graph holds less than estimated (a chain filter shortened the
      // stream): count on from the allowed level.
      context->samples_pulled = static_cast<std::int64_t>(
          static_cast<double>(context->samples_pushed) / context->tempo - allowed);
      return false;
    }
    context->samples_pulled += surplus->nb_samples;
  }
  return false;
}

// AVSampleFormat for the block's depth: S16 for 16 bits, FLT for 32-bit float,
// S32 for 32-bit integer; none for a depth the library does not take.
int SampleFormatFor(const AudioBlockInfo& block) {
  if (block.bits_per_sample == 16) return AV_SAMPLE_FMT_S16;
  if (block.bits_per_sample == 32) return block.is_float != 0 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32;
  return AV_SAMPLE_FMT_NONE;
}

}  // namespace

void WriteBackSamples(std::uint8_t* block, int block_samples, const std::uint8_t* output,
                      int output_samples, int bytes_per_frame) {
  if (output_samples == block_samples) {
    std::memcpy(block, output, std::size_t(block_samples) * std::size_t(bytes_per_frame));
    return;
  }
  switch (bytes_per_frame) {
    case 2: return SpreadFrames<2>(block, block_samples, output, output_samples);
    case 4: return SpreadFrames<4>(block, block_samples, output, output_samples);
    case 8: return SpreadFrames<8>(block, block_samples, output, output_samples);
    default: return SpreadFramesOfSize(block, block_samples, output, output_samples, bytes_per_frame);
  }
}

int ProcessAudio(OstrelContext* context, AudioBlockInfo* block, int sample_rate,
                 int tempo_percent, const char* filter_chain) {
  if (context == nullptr || block == nullptr || block->data == nullptr) return 0;
  if (!CodecReady()) return 0;
  // No chain text is the empty chain.
  if (filter_chain == nullptr) filter_chain = "";
  const int fmt = SampleFormatFor(*block);
  if (fmt == AV_SAMPLE_FMT_NONE) return 0;
  if (sample_rate < kLowestSampleRate || sample_rate > kHighestSampleRate) return 0;
  const float tempo = static_cast<float>(tempo_percent) / 100.0f;

  // FFmpeg's names are case-sensitive, so the text is compared exactly.
  const bool same_stream = context->sample_fmt == fmt && context->channels == block->channels &&
                           context->sample_rate == sample_rate &&
                           (context->audio_filters == nullptr ||
                            std::strcmp(context->audio_filters, filter_chain) == 0);
  const int frame_size = FrameSizeFor(block->nb_samples, tempo, sample_rate);
  // A tempo alone goes to the running graph as a command, unless the graph's
  // shape depends on it.
  const bool retuned = same_stream && context->tempo != tempo && context->audio_ready != 0 &&
                       SameGraphShape(context->tempo, tempo) && RetuneTempo(context, tempo);
  if (!same_stream || (context->tempo != tempo && !retuned)) {
    if (!StoreAudioParameters(context, fmt, block->channels, sample_rate, tempo, filter_chain)) {
      return 0;
    }
    if (!BuildAudioGraph(context, sample_rate, block->nb_samples)) return 0;
  }
  if (context->audio_ready == 0) return 0;
  // A block of another length: the cut follows it, so that atempo's frames
  // keep matching what one call writes back.
  if (context->frame_size != frame_size && !SetFrameSize(context, frame_size)) return 0;

  const CodecEntryPoints& codec = Codec();
  FramePtr frame_in = AllocateFrame();
  if (frame_in == nullptr) return -1;
  frame_in->channel_layout =
      static_cast<std::uint64_t>(codec.av_get_default_channel_layout(context->channels));
  frame_in->channels = context->channels;
  frame_in->sample_rate = sample_rate;
  frame_in->nb_samples = block->nb_samples;
  frame_in->format = context->sample_fmt;
  // Samples pushed since the build, in the source's time base of 1/rate, as
  // time-based filters (afade, for one) expect.
  frame_in->pts = context->samples_pushed;

  const std::int64_t size =
      std::int64_t{block->nb_samples} * context->channels * block->bits_per_sample / 8;
  if (size > INT_MAX || size < INT_MIN) return 0;
  // The fill refuses a buffer shorter than the frame it describes (rounded up
  // to the alignment), which keeps the write-back inside the host's buffer.
  if (codec.avcodec_fill_audio_frame(frame_in.get(), context->channels,
                                     static_cast<AVSampleFormat>(context->sample_fmt),
                                     static_cast<const std::uint8_t*>(block->data),
                                     static_cast<int>(size), 16) < 0) {
    return 0;
  }
  // A graph that holds this much of the host's input has stopped taking it:
  // the block is not pushed, and the call gives what the graph still makes.
  const bool push = context->held_input < kHeldInputLimit;
  if (push) {
    if (!AttachBlockCopy(context, frame_in.get(), static_cast<int>(size))) return -1;
    if (codec.av_buffersrc_add_frame(context->audio_src, frame_in.get()) < 0) return 0;
    context->samples_pushed += block->nb_samples;
  }

  FramePtr frame_out = AllocateFrame();
  if (frame_out == nullptr) return 0;
  const int pulled = codec.av_buffersink_get_frame(context->audio_sink, frame_out.get());
  if (pulled == AVERROR_EOF) {
    // Nothing more will come: the graph goes, and the half stays ended
    // until a parameter changes.
    ReleaseAudioGraph(context);
    return 0;
  }
  // No output yet: a pushed block plays unchanged.
  if (pulled == AVERROR(EAGAIN)) {
    NoteDrySink(context);
    return push ? 1 : 0;
  }
  if (pulled < 0) return 0;
  context->samples_pulled += frame_out->nb_samples;
  const bool ended = DropSurplusFrames(context, block->nb_samples);

  // Whatever the graph hands back, never read past the output frame.
  const int bytes_per_frame =
      codec.av_get_bytes_per_sample(static_cast<AVSampleFormat>(context->sample_fmt)) *
      context->channels;
  const bool fits = frame_out->format == context->sample_fmt &&
                    frame_out->channels == context->channels && frame_out->nb_samples > 0 &&
                    frame_out->extended_data != nullptr &&
                    frame_out->extended_data[0] != nullptr && bytes_per_frame > 0;
  if (fits) {
    WriteBackSamples(static_cast<std::uint8_t*>(block->data), block->nb_samples,
                     frame_out->extended_data[0], frame_out->nb_samples, bytes_per_frame);
  }
  frame_out.reset();
  if (ended) ReleaseAudioGraph(context);
  return fits ? 1 : 0;
}

}  // namespace ostrel
