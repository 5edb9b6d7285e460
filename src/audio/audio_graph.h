#pragma once

struct OstrelContext;

namespace ostrel {

// Builds abuffer -> chain filters [-> aformat] -> asetnsamples -> atempo ->
// abuffersink from the context's sample_fmt, channels, tempo and
// audio_filters, asetnsamples cutting to FrameSizeFor(block_samples, ...).
// A failed build releases what it made at once and leaves the half without a
// graph.
bool BuildAudioGraph(OstrelContext* context, int sample_rate, int block_samples);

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
bool SetFrameSize(OstrelContext* context, int frame_size);

// Hands the built graph's atempo a new tempo as a command, so that what it
// holds plays on; false when atempo refuses it (outside 0.5 to 100).
bool SendTempo(OstrelContext* context, float tempo);

// Rates a graph is built for: at the block, and every rate inside the chain.
// atempo cannot run below 24 Hz, and far from any real stream a
// rate-changing chain makes libavfilter build resamplers that take seconds
// and gigabytes.
constexpr int kLowestSampleRate = 24;
constexpr int kHighestSampleRate = 768000;

// The analysis window atempo uses at this rate: rate / 24 rounded up to a
// power of two; 0 for rates below 24, at which atempo cannot run.
int TempoWindow(int sample_rate);

// Frees the audio graph and its instances and clears every graph field of
// the half, the ready flag included; the stored parameters stay. Nothing
// happens without a graph.
void ReleaseAudioGraph(OstrelContext* context);

// Drops the half's graph without a call into FFmpeg, for a graph that belongs
// to libraries no longer loaded; the next call rebuilds.
void ForgetAudioGraph(OstrelContext* context);

}  // namespace ostrel
