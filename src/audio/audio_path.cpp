#include "audio/audio_path.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio_backlog.h"
#include "audio/audio_graph.h"
#include "audio/audio_half.h"
#include "audio/audio_write_back.h"
#include "audio/held_block.h"
#include "context/graph_account.h"
#include "context/held_buffer.h"
#include "context/half_retry.h"
#include "context/ostrel_context.h"
#include "context/text.h"
#include "runtime/codec_log.h"
#include "runtime/codec_objects.h"

namespace ostrel {
namespace {

// Stores the call's parameters, and the write-back the context asks for, as
// the ones of the next build. False when the text cannot be copied: the half
// then has no graph and builds on the next call, since without the text it
// could not tell a change.
bool StoreAudioParameters(AudioHalf& half, int fmt, int channels, int sample_rate, float tempo,
                          const char* filter_chain) {
  half.built_write_back = half.write_back;
  half.tempo = tempo;
  half.sample_fmt = fmt;
  half.channels = channels;
  half.sample_rate = sample_rate;
  std::free(half.audio_filters);
  half.audio_filters = CopyText(filter_chain);
  if (half.audio_filters == nullptr) {
    EndGraph(half, HalfState::kNoGraph);
    return false;
  }
  return true;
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

// Whether the call continues the stream the stored parameters describe, its
// tempo aside. A half without a graph to compare against (kNoGraph) never
// does. FFmpeg's names are case-sensitive, so the text is compared exactly.
bool SameStream(const AudioHalf& half, int fmt, int channels, int sample_rate, const char* filter_chain) {
  return half.state != HalfState::kNoGraph && half.sample_fmt == fmt && half.channels == channels &&
         half.sample_rate == sample_rate && half.built_write_back == half.write_back &&
         (half.audio_filters == nullptr || std::strcmp(half.audio_filters, filter_chain) == 0);
}

// Brings the half to the call's stream. A tempo alone goes to the running
// graph as a command, unless the graph's shape depends on it; any other
// change, a tempo atempo refuses as a command (out of its range, or out of
// memory: the build then fails the same way and waits to retry), or a half
// with no graph, builds anew. A half waiting to retry builds once its wait
// has run out. A block of another length then moves the cut, so that
// atempo's frames keep matching what one call writes back. False when the
// half cannot take the block: the build failed, or it is not ready.
bool FollowStream(AudioHalf& half, const AudioBlockInfo& block, int sample_rate, float tempo,
                  const char* filter_chain) {
  const int fmt = SampleFormatFor(block);
  const bool same_stream = SameStream(half, fmt, block.channels, sample_rate, filter_chain);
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
  if (retuned || half.frame_size != frame_size) RecountSinkFrames(half);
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
    EndGraph(half, HalfState::kRetrying);
    return 0;
  }
  NotePushed(half, samples);
  return 1;
}

// Pushes the block (`size` bytes, described in `frame_in`) unless the graph
// holds its budget: it has then stopped taking input, and the call gives
// what the graph still makes. As PushBlock, and 1 with `*pushed` false when
// the block stays out.
int PushWithinBudget(AudioHalf& half, AVFrame* frame_in, int size, bool* pushed) {
  *pushed = HeldWithinBudget(half, size);
  if (*pushed) return PushBlock(half, frame_in, size);
  if (!half.budget_logged) {
    half.budget_logged = true;
    LogReason(kLogWarning, "audio graph \"%.200s\" holds its budget: no more blocks are pushed until it lets go",
              half.audio_filters);
  }
  return 1;
}

}  // namespace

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
  // A graph of an earlier load is forgotten, unfreed and uncalled.
  if (half.load != CurrentLoad()) {
    EndGraph(half, HalfState::kNoGraph);
    half.load = CurrentLoad();
  }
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
  // What libavutil allocates while the graph runs, pull included, is the
  // graph's.
  if (half.account == nullptr) half.account = OpenGraphAccount();
  const AccountSelection selection(half.account);
  bool pushed = false;
  const int push = PushWithinBudget(half, frame_in.get(), size, &pushed);
  if (push != 1) return push;
  return PullAndWriteBack(half, *block, pushed);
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

}  // namespace ostrel
