#include "audio/audio_block.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio_graph.h"
#include "audio/held_block.h"
#include "audio/pitch_resampler.h"
#include "context/graph_account.h"
#include "context/half_load.h"
#include "context/held_buffer.h"
#include "context/half_retry.h"
#include "context/ostrel_context.h"
#include "context/text.h"
#include "runtime/codec_log.h"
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

// Stores the call's parameters as the ones of the next build. False when
// the text cannot be copied: the half then has no graph and rebuilds on the
// next call, since without the text it could not tell a change.
bool StoreAudioParameters(AudioHalf& half, int fmt, int channels, int sample_rate, float tempo,
                          const char* filter_chain) {
  half.tempo = tempo;
  half.sample_fmt = fmt;
  half.channels = channels;
  half.sample_rate = sample_rate;
  std::free(half.audio_filters);
  half.audio_filters = CopyText(filter_chain);
  if (half.audio_filters == nullptr) {
    ReleaseAudioGraph(half, HalfState::kNoGraph);
    half.rebuild = true;
    return false;
  }
  half.rebuild = false;
  return true;
}

// Counts a frame taken from the sink, written back or dropped, as the input
// it stands for: atempo makes one output sample of `tempo` input samples.
void NoteFrameTaken(AudioHalf& half, const AVFrame& frame) {
  half.input_given += static_cast<double>(frame.nb_samples) * half.tempo;
}

// Input samples the write-back itself keeps from one call to the next. The
// nearest write-back spreads each output frame over its block and keeps
// nothing; the resampling one holds atempo's output it has not yet written
// out (its reserve and filter history), each sample standing for `tempo`
// input samples.
std::int64_t WriteBackSamplesHeld(const AudioHalf& half) {
  if (half.resampler == nullptr) return 0;
  return std::llround(PitchResamplerHeldSamples(*half.resampler) * half.tempo);
}

// Output the graph should still hold, judged from what went in and came out.
double WaitingSamples(const AudioHalf& half) {
  return static_cast<double>(half.samples_pushed) / half.tempo -
         static_cast<double>(half.samples_pulled);
}

// A sink with nothing to give holds no surplus: what the graph still has is
// atempo's look-ahead and whatever a chain filter gathers before it hands
// on (dynaudnorm, loudnorm), which must not count as waiting output, or the
// first burst after it would be dropped.
void NoteDrySink(AudioHalf& half) {
  const double floor = static_cast<double>(half.samples_pushed) / half.tempo -
                       TempoWindow(half.sample_rate);
  if (static_cast<double>(half.samples_pulled) < floor) {
    half.samples_pulled = static_cast<std::int64_t>(floor);
  }
}

// Moves the running graph to `tempo` without a rebuild, so that nothing it
// holds is lost. What waits in it was counted at the old tempo and stays as
// counted. False when atempo refuses the tempo; the graph is then unchanged.
bool RetuneTempo(AudioHalf& half, float tempo) {
  if (!SendTempo(half, tempo)) return false;
  const double waiting = WaitingSamples(half);
  half.tempo = tempo;
  half.samples_pulled = static_cast<std::int64_t>(
      std::llround(static_cast<double>(half.samples_pushed) / tempo - waiting));
  return true;
}

// A chain that lengthens the stream (asetrate to a lower rate and back,
// aresample=88200,asetrate=44100, its own atempo below 1) makes more than
// the count of samples pushed and pulled expects, so that count never sees
// it pile up. atempo hands the sink one frame per frame it is given, so over
// time the sink gets as many frames as the blocks pushed are cut into, and
// fewer from a chain that shortens the stream or holds a look-ahead; only a
// lengthening chain's go beyond, and frame counts do not drift as sample
// estimates would. Pushed blocks run through the graph as they go in, so
// what the graph made of them waits in front of the sink, where the link
// counts what arrived and what was taken. Frames beyond the expected count
// and the allowed backlog (`allowed` samples) are pulled and dropped; the
// sample count is left alone, as they are output it never expected. True
// when the graph signalled its end meanwhile.
bool DropChainSurplus(AudioHalf& half, double allowed) {
  if (half.chain_count == 0) return false;
  const AVFilterLink* into_sink = half.audio_sink->inputs[0];
  const double allowed_frames = allowed / (half.frame_size / static_cast<double>(half.tempo));
  while (static_cast<double>(into_sink->frame_count_in) - half.sink_frames_expected > allowed_frames &&
         into_sink->frame_count_in > into_sink->frame_count_out) {
    FramePtr surplus = AllocateFrame();
    if (surplus == nullptr) return false;
    const int pulled = Codec().av_buffersink_get_frame(half.audio_sink, surplus.get());
    if (pulled == AVERROR_EOF) return true;
    if (pulled < 0) return false;
    NoteFrameTaken(half, *surplus);
    half.sink_frames_expected += 1;
  }
  return false;
}

// Pulls and drops output frames while more than the allowed backlog waits in
// the graph, keeping the delay bounded. Usually that is one frame now and
// then; a chain that cuts the stream into small frames needs more. True when
// the graph signalled its end meanwhile.
bool DropSurplusFrames(AudioHalf& half, int block_samples) {
  // atempo holds back about one analysis window.
  const double allowed = TempoWindow(half.sample_rate) +
                         kBacklogFrames * block_samples / static_cast<double>(half.tempo);
  while (WaitingSamples(half) > allowed) {
    FramePtr surplus = AllocateFrame();
    if (surplus == nullptr) return false;
    const int pulled = Codec().av_buffersink_get_frame(half.audio_sink, surplus.get());
    if (pulled == AVERROR_EOF) return true;
    if (pulled < 0) {
      // The graph holds less than estimated (a chain filter shortened the
      // stream): count on from the allowed level.
      half.samples_pulled = static_cast<std::int64_t>(
          static_cast<double>(half.samples_pushed) / half.tempo - allowed);
      return false;
    }
    half.samples_pulled += surplus->nb_samples;
    NoteFrameTaken(half, *surplus);
  }
  return DropChainSurplus(half, allowed);
}

// Whether the graph may be given a block of `size` bytes: the host's blocks
// it holds stay below kHeldInputLimit, what libavutil allocated for it
// (graph_account.h) below HeldGraphLimit, and the two within what the
// process gives all graphs.
bool HeldWithinBudget(const AudioHalf& half, int size) {
  const std::int64_t own = GraphAccountBytes(half.account);
  const std::int64_t own_limit = HeldGraphLimit(half.sample_rate, half.channels);
  return half.held_input < kHeldInputLimit && own < own_limit &&
         WithinProcessBudget(half.held_input + own, size + kFrameBookkeeping, kHeldInputLimit + own_limit);
}

// AVSampleFormat for the block's depth: S16 for 16 bits, FLT for 32-bit float,
// S32 for 32-bit integer; none for a depth the library does not take.
int SampleFormatFor(const AudioBlockInfo& block) {
  if (block.bits_per_sample == 16) return AV_SAMPLE_FMT_S16;
  if (block.bits_per_sample == 32) return block.is_float != 0 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32;
  return AV_SAMPLE_FMT_NONE;
}

// Whether the call can be served at all: a block with samples, of a depth
// the library takes, at a rate a graph runs at, and a loaded run-time.
bool CallAccepted(const AudioBlockInfo* block, int sample_rate) {
  return block != nullptr && block->data != nullptr && CodecReady() &&
         SampleFormatFor(*block) != AV_SAMPLE_FMT_NONE && sample_rate >= kLowestSampleRate &&
         sample_rate <= kHighestSampleRate;
}

// Why a block is not taken at all, or null when it is.
const char* BlockRefusal(const AudioBlockInfo* block, int sample_rate) {
  if (block == nullptr) return "no block";
  if (block->data == nullptr) return "no sample data";
  if (!CodecReady()) return "the codec libraries are not loaded";
  if (SampleFormatFor(*block) == AV_SAMPLE_FMT_NONE) return "depth not 16 or 32 bits";
  if (sample_rate < kLowestSampleRate || sample_rate > kHighestSampleRate) return "rate outside 120..768000 Hz";
  return nullptr;
}

// Logs, once for the stream's parameters, why its block was refused.
void LogBlockRefusal(AudioHalf& half, const AudioBlockInfo* block, int sample_rate, const char* why) {
  LogReasonOnChange(&half.refusal_logged, kLogWarning,
                    "ProcessAudio refused a block of %d samples, %d channels, %d bits%s at %d Hz: %s",
                    block != nullptr ? block->nb_samples : 0, block != nullptr ? block->channels : 0,
                    block != nullptr ? block->bits_per_sample : 0,
                    block != nullptr && block->is_float != 0 ? " float" : "", sample_rate, why);
}

// Brings the half to the call's stream. A tempo alone goes to the running
// graph as a command, unless the graph's shape depends on it; any other
// change, a tempo atempo refuses as a command (out of its range, or out of
// memory: the build then fails the same way and waits to retry), or a half
// told to rebuild, builds anew. A half waiting to retry builds once its wait
// has run out. A block of another length then moves the cut, so that
// atempo's frames keep matching what one call writes back. False when the
// half cannot take the block: the build failed, or it is not ready.
bool FollowStream(AudioHalf& half, const AudioBlockInfo& block, int sample_rate, float tempo,
                  const char* filter_chain) {
  const int fmt = SampleFormatFor(block);
  // FFmpeg's names are case-sensitive, so the text is compared exactly.
  const bool same_stream = !half.rebuild && half.sample_fmt == fmt && half.channels == block.channels &&
                           half.sample_rate == sample_rate &&
                           (half.audio_filters == nullptr || std::strcmp(half.audio_filters, filter_chain) == 0);
  const int frame_size = FrameSizeFor(block.nb_samples, tempo, sample_rate);
  const bool retuned = same_stream && half.tempo != tempo && half.ready() &&
                       SameGraphShape(half.tempo, tempo) && RetuneTempo(half, tempo);
  if (!same_stream || (half.tempo != tempo && !retuned)) {
    if (!StoreAudioParameters(half, fmt, block.channels, sample_rate, tempo, filter_chain)) return false;
    if (!BuildAudioGraph(half, sample_rate, block.nb_samples)) return false;
  } else if (half.state == HalfState::kRetrying && TakeRetry(half, sample_rate)) {
    if (!BuildAudioGraph(half, sample_rate, block.nb_samples)) return false;
  }
  if (!half.ready()) return false;
  if (retuned || half.frame_size != frame_size) {
    // What reached the sink so far was cut and stretched for the old tempo
    // and frame size: counted from here, the new ones' frames are compared
    // with what they should give, not with a count of the old ones.
    if (half.chain_count > 0) half.sink_frames_expected = static_cast<double>(half.audio_sink->inputs[0]->frame_count_in);
  }
  return half.frame_size == frame_size || SetFrameSize(half, frame_size);
}

// Describes the block in `frame_in` over the host's samples, stamped with
// the samples pushed since the build in the source's time base of 1/rate,
// as time-based filters (afade, for one) expect; `*size` is the block's byte
// count. The fill describes exactly those bytes (alignment 1): the host's
// periods need not be a multiple of 16 bytes (441 stereo samples, 10 ms at
// 44.1 kHz), and what the graph reads is the padded copy AttachBlockCopy
// makes, never the host's buffer. False when the count does not fit an int
// (the block is then never read) or the fill refuses the frame.
bool DescribeBlock(const AudioHalf& half, const AudioBlockInfo& block, int sample_rate, AVFrame* frame_in,
                   int* size) {
  const CodecEntryPoints& codec = Codec();
  frame_in->channel_layout = static_cast<std::uint64_t>(codec.av_get_default_channel_layout(half.channels));
  frame_in->channels = half.channels;
  frame_in->sample_rate = sample_rate;
  frame_in->nb_samples = block.nb_samples;
  frame_in->format = half.sample_fmt;
  frame_in->pts = half.samples_pushed;

  const std::int64_t bytes = std::int64_t{block.nb_samples} * half.channels * block.bits_per_sample / 8;
  if (bytes > INT_MAX || bytes < INT_MIN) return false;
  *size = static_cast<int>(bytes);
  return codec.avcodec_fill_audio_frame(frame_in, half.channels, static_cast<AVSampleFormat>(half.sample_fmt),
                                        static_cast<const std::uint8_t*>(block.data), *size, 1) >= 0;
}

// Gives the graph a copy of the block (`size` bytes, described in
// `frame_in`); 1 when it went in, -1 when the copy could not be allocated
// (the graph as it was), 0 when the source refused it: the graph has then
// lost a block of the stream and is released to be built again.
int PushBlock(AudioHalf& half, AVFrame* frame_in, int size) {
  // The source takes the frame's references and leaves it empty.
  const int samples = frame_in->nb_samples;
  if (!AttachBlockCopy(&half, frame_in, size)) return -1;
  // With a chain, run through the graph at once, so that what the chain makes
  // of the block waits at the sink, where DropChainSurplus sees it. atempo
  // alone lengthens the stream only as its tempo says, which WaitingSamples
  // counts; it takes its input as the sink asks for it, which is what its
  // tempo commands are made for.
  const int flags = half.chain_count > 0 ? AV_BUFFERSRC_FLAG_PUSH : 0;
  if (Codec().av_buffersrc_add_frame_flags(half.audio_src, frame_in, flags) < 0) {
    Codec().av_frame_unref(frame_in);
    ReleaseAudioGraph(half, HalfState::kRetrying);
    return 0;
  }
  half.samples_pushed += samples;
  half.sink_frames_expected += samples / static_cast<double>(half.frame_size);
  return 1;
}

PcmFormat PcmFormatOf(int sample_fmt) {
  if (sample_fmt == AV_SAMPLE_FMT_S16) return PcmFormat::kS16;
  return sample_fmt == AV_SAMPLE_FMT_S32 ? PcmFormat::kS32 : PcmFormat::kFloat;
}

// Gives the resampler a frame of the block's format and channel count,
// making it at the first: 1, or -1 when its memory ran out.
int FeedResampler(AudioHalf& half, const AVFrame& frame) {
  if (half.resampler == nullptr) half.resampler = CreatePitchResampler(half.channels);
  if (half.resampler == nullptr ||
      !FeedPitchResampler(*half.resampler, PcmFormatOf(half.sample_fmt), frame.extended_data[0], frame.nb_samples)) {
    return -1;
  }
  return 1;
}

// Writes `frame_out` over the block, spread by the half's write-back: 1 when
// written; 0, the block untouched, when the frame is not of the block's
// format and channel count; -1 when the resampler's memory ran out. Whatever
// the graph hands back, nothing is read past the output frame.
int WriteBack(AudioHalf& half, const AudioBlockInfo& block, const AVFrame& frame_out) {
  const int bytes_per_frame =
      Codec().av_get_bytes_per_sample(static_cast<AVSampleFormat>(half.sample_fmt)) * half.channels;
  const bool fits = frame_out.format == half.sample_fmt && frame_out.channels == half.channels &&
                    frame_out.nb_samples > 0 && frame_out.extended_data != nullptr &&
                    frame_out.extended_data[0] != nullptr && bytes_per_frame > 0;
  if (!fits) return 0;
  if (half.write_back == AudioWriteBack::kResample) return FeedResampler(half, frame_out);
  WriteBackSamples(static_cast<std::uint8_t*>(block.data), block.nb_samples, frame_out.extended_data[0],
                   frame_out.nb_samples, bytes_per_frame);
  return 1;
}

// Frames pulled beyond the call's own at most, while the resampler is short.
constexpr int kMostExtraFrames = 16;

// Where the graph cuts a block into several frames (tempos above 600 %
// with blocks longer than atempo's window), pulls more of them into the
// resampler while it is short of its reserve and the sink has them, since
// each gives only a share of the block's output. Elsewhere a call takes one
// frame: a pull beyond what atempo has made moves its frames, and which
// calls get none. True when the graph signalled its end meanwhile.
bool FillShortResampler(AudioHalf& half, int block_samples) {
  if (half.frame_size >= block_samples) return false;
  for (int i = 0; i < kMostExtraFrames &&
                  PitchResamplerShort(*half.resampler, block_samples, static_cast<double>(half.tempo));
       ++i) {
    FramePtr frame = AllocateFrame();
    if (frame == nullptr) return false;
    const int pulled = Codec().av_buffersink_get_frame(half.audio_sink, frame.get());
    if (pulled == AVERROR_EOF) return true;
    if (pulled < 0) return false;
    half.samples_pulled += frame->nb_samples;
    NoteFrameTaken(half, *frame);
    const bool fits = frame->format == half.sample_fmt && frame->channels == half.channels &&
                      frame->nb_samples > 0 && frame->extended_data != nullptr &&
                      frame->extended_data[0] != nullptr;
    if (!fits || FeedResampler(half, *frame) != 1) return false;
  }
  return false;
}

// Writes the resampler's next block over the host's.
void WriteResampledBlock(AudioHalf& half, const AudioBlockInfo& block) {
  WritePitchBlock(*half.resampler, PcmFormatOf(half.sample_fmt), static_cast<std::uint8_t*>(block.data),
                  block.nb_samples, static_cast<double>(half.tempo));
}

bool Resampling(const AudioHalf& half) {
  return half.write_back == AudioWriteBack::kResample && half.resampler != nullptr &&
         PitchResamplerStarted(*half.resampler);
}

// Takes the graph's next frame, drops what waits beyond the allowed backlog
// and writes the frame over the block. 1 when it was written, or when
// nothing came yet of a block that went in (which then plays unchanged); -1
// when the resampler's memory ran out; 0 otherwise. With "resample", a call
// after the first output whose graph has nothing yet is written from the
// resampler's reserve. A half whose sink reports the end is left ended; one
// whose sink reports an error (out of memory, which libavfilter keeps as the
// link's status, so that every later pull would fail the same way) is
// released to be built again.
int PullAndWriteBack(AudioHalf& half, const AudioBlockInfo& block, bool pushed) {
  FramePtr frame_out = AllocateFrame();
  if (frame_out == nullptr) return 0;
  const int pulled = Codec().av_buffersink_get_frame(half.audio_sink, frame_out.get());
  if (pulled == AVERROR_EOF) ReleaseAudioGraph(half, HalfState::kEnded);
  if (pulled == AVERROR(EAGAIN)) {
    NoteDrySink(half);
    if (Resampling(half)) {
      WriteResampledBlock(half, block);
      return 1;
    }
    return pushed ? 1 : 0;
  }
  if (pulled < 0) {
    frame_out.reset();
    if (half.ready()) ReleaseAudioGraph(half, HalfState::kRetrying);
    return 0;
  }
  half.samples_pulled += frame_out->nb_samples;
  NoteFrameTaken(half, *frame_out);
  bool ended = DropSurplusFrames(half, block.nb_samples);
  const int written = WriteBack(half, block, *frame_out);
  frame_out.reset();
  if (written == 1 && Resampling(half)) {
    if (!ended) ended = FillShortResampler(half, block.nb_samples);
    WriteResampledBlock(half, block);
  }
  if (ended) ReleaseAudioGraph(half, HalfState::kEnded);
  return written;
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
  if (context == nullptr) return 0;
  if (!CallAccepted(block, sample_rate)) {
    if (LogSet()) LogBlockRefusal(context->audio, block, sample_rate, BlockRefusal(block, sample_rate));
    return 0;
  }
  // No chain text is the empty chain.
  if (filter_chain == nullptr) filter_chain = "";
  AudioHalf& half = context->audio;
  AdoptCurrentLoad(half, ForgetAudioGraph);
  const float tempo = static_cast<float>(tempo_percent) / 100.0f;
  NoteMediaPassed(half, block->nb_samples);
  if (!FollowStream(half, *block, sample_rate, tempo, filter_chain)) return 0;

  FramePtr frame_in = AllocateFrame();
  if (frame_in == nullptr) return -1;
  int size = 0;
  if (!DescribeBlock(half, *block, sample_rate, frame_in.get(), &size)) {
    LogBlockRefusal(half, block, sample_rate, "FFmpeg's frame fill refuses its size (bytes a multiple of 16?)");
    return 0;
  }
  half.refusal_logged = 0;
  // What libavutil allocates while the graph runs is the graph's.
  if (half.account == nullptr) half.account = OpenGraphAccount();
  const AccountSelection selection(half.account);
  // A graph that holds this much has stopped taking input: the block is not
  // pushed, and the call gives what the graph still makes.
  const bool push = HeldWithinBudget(half, size);
  if (!push && !half.budget_logged) {
    half.budget_logged = true;
    LogReason(kLogWarning, "audio graph \"%.200s\" holds its budget: no more blocks are pushed until it lets go",
              half.audio_filters);
  }
  if (push) {
    const int pushed = PushBlock(half, frame_in.get(), size);
    if (pushed != 1) return pushed;
  }
  return PullAndWriteBack(half, *block, push);
}

void ReleaseAudioGraphOfCurrentLoad(OstrelContext* context) {
  ReleaseGraphOfCurrentLoad(context->audio, ReleaseAudioGraph, ForgetAudioGraph);
}

int AudioSamplesHeld(const OstrelContext& context) {
  const AudioHalf& half = context.audio;
  if (!half.ready()) return 0;
  // A chain that lengthens the stream gives more than it was given: what its
  // surplus stood for is nothing held, so the count stops at 0.
  const double in_graph = static_cast<double>(half.samples_pushed) - half.input_given;
  const double held = std::max(0.0, std::round(in_graph)) + static_cast<double>(WriteBackSamplesHeld(half));
  return held >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(held);
}

void ResetAudioHalf(OstrelContext* context) {
  // Frees the graph with the blocks it holds and its counts (the stamps
  // restart at 0), or forgets it when the libraries that made it are gone;
  // either way the next block builds from its own parameters and tempo.
  ReleaseAudioGraphOfCurrentLoad(context);
  AudioHalf& half = context->audio;
  half.rebuild = true;
  // A failed build is tried again at once rather than after the old stream's
  // wait.
  half.retry_wait = 0;
}

}  // namespace ostrel
