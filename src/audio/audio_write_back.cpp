#include "audio/audio_write_back.h"

#include <cmath>
#include <cstring>

#include "audio/audio_backlog.h"
#include "audio/audio_half.h"
#include "audio/pitch_resampler.h"
#include "runtime/codec_objects.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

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


}  // namespace

int PullAndWriteBack(AudioHalf& half, const AudioBlockInfo& block, bool pushed) {
  FramePtr frame_out = AllocateFrame();
  if (frame_out == nullptr) return 0;
  const int pulled = Codec().av_buffersink_get_frame(half.audio_sink, frame_out.get());
  if (pulled == AVERROR_EOF) EndGraph(half, HalfState::kEnded);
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
    if (half.ready()) EndGraph(half, HalfState::kRetrying);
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
  if (ended) EndGraph(half, HalfState::kEnded);
  return written;
}

std::int64_t WriteBackSamplesHeld(const AudioHalf& half) {
  if (half.resampler == nullptr) return 0;
  return std::llround(PitchResamplerHeldSamples(*half.resampler) * half.tempo);
}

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

}  // namespace ostrel
