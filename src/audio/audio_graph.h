#pragma once

#include "audio/audio_rates.h"
#include "context/ostrel_context.h"

namespace ostrel {

// Builds abuffer -> chain filters [-> aformat] -> asetnsamples -> atempo ->
// abuffersink from the half's sample_fmt, channels, tempo and audio_filters,
// asetnsamples cutting to FrameSizeFor(block_samples, ...), in place of any
// graph the half had. The half ends ready, or with nothing built: failed
// when the graph was refused, waiting to retry when memory ran out.
bool BuildAudioGraph(AudioHalf& half, int sample_rate, int block_samples);

// Whether a graph built at one tempo can run at the other by a command.
// Above 6 atempo is given frames of at most one window and steps over input
// further than its ring holds, which at 6 or below it asserts never happens:
// a command across 6 would end the host process.
bool SameGraphShape(float tempo, float other_tempo);

// The frame size atempo is given: the block's own, or one analysis window at
// tempos above 6 where atempo cannot take more at once.
int FrameSizeFor(int block_samples, float tempo, int sample_rate);

// Gives the built graph's asetnsamples a new size; false without a graph or
// when the option is refused.
bool SetFrameSize(AudioHalf& half, int frame_size);

// Hands the built graph's atempo a new tempo as a command, so that what it
// holds plays on; false when atempo refuses it (outside 0.5 to 100).
bool SendTempo(AudioHalf& half, float tempo);

// The analysis window atempo uses at this rate: rate / 24 rounded up to a
// power of two; 0 for rates below 24.
int TempoWindow(int sample_rate);

}  // namespace ostrel
