#include "audio/audio_backlog.h"

#include <cmath>

#include "audio/audio_graph.h"
#include "runtime/codec_objects.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

// atempo emits frames of round(N / tempo) samples but N / tempo on average,
// so with one pull per call output can pile up in the sink without bound.
// Beyond atempo's own look-ahead, more than this many frames waiting in the
// graph are dropped.
constexpr double kBacklogFrames = 3.0;

// Output the graph should still hold, judged from what went in and came out.
double WaitingSamples(const AudioHalf& half) {
  return static_cast<double>(half.samples_pushed) / half.tempo -
         static_cast<double>(half.samples_pulled);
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

}  // namespace

void NotePushed(AudioHalf& half, int samples) {
  half.samples_pushed += samples;
  half.sink_frames_expected += samples / static_cast<double>(half.frame_size);
}

void NoteFrameTaken(AudioHalf& half, const AVFrame& frame) {
  half.input_given += static_cast<double>(frame.nb_samples) * half.tempo;
}

void NoteDrySink(AudioHalf& half) {
  const double floor = static_cast<double>(half.samples_pushed) / half.tempo -
                       TempoWindow(half.sample_rate);
  if (static_cast<double>(half.samples_pulled) < floor) {
    half.samples_pulled = static_cast<std::int64_t>(floor);
  }
}

bool RetuneTempo(AudioHalf& half, float tempo) {
  if (!SendTempo(half, tempo)) return false;
  const double waiting = WaitingSamples(half);
  half.tempo = tempo;
  half.samples_pulled = static_cast<std::int64_t>(
      std::llround(static_cast<double>(half.samples_pushed) / tempo - waiting));
  return true;
}

void RecountSinkFrames(AudioHalf& half) {
  if (half.chain_count > 0) half.sink_frames_expected = static_cast<double>(half.audio_sink->inputs[0]->frame_count_in);
}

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

}  // namespace ostrel
