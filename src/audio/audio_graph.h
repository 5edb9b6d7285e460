#pragma once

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

// Rates a graph is built for. atempo always runs at the block's rate (the
// graph resamples the chain's output back to it), and it sizes its window
// as rate / 24 rounded up to a power of two, which its transform needs to be
// 8 samples or more: below 120 Hz atempo fails to configure, so such a
// block is refused before any graph is built. Inside the chain, rates from
// 24 Hz run; far from any real stream a rate-changing chain makes
// libavfilter build resamplers that take seconds and gigabytes.
constexpr int kLowestSampleRate = 120;
constexpr int kLowestChainRate = 24;
constexpr int kHighestSampleRate = 768000;

// The analysis window atempo uses at this rate: rate / 24 rounded up to a
// power of two; 0 for rates below 24.
int TempoWindow(int sample_rate);

// Frees whatever graph the half has, and its instances, through the
// libraries loaded now, and leaves the half in `state` with every graph
// field cleared; the stored parameters stay.
void ReleaseAudioGraph(AudioHalf& half, HalfState state);

// Drops whatever graph the half has without a call into FFmpeg, for a graph
// of libraries no longer loaded, with the same fields cleared as by
// ReleaseAudioGraph; the next call rebuilds.
void ForgetAudioGraph(AudioHalf& half);

}  // namespace ostrel
