#pragma once

struct OstrelContext;

namespace ostrel {

// Builds abuffer -> chain filters [-> aformat] [-> asetnsamples] -> atempo ->
// abuffersink from the context's sample_fmt, channels, tempo and
// audio_filters. A failed build releases what it made at once and leaves the
// half without a graph.
bool BuildAudioGraph(OstrelContext* context, int sample_rate);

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
