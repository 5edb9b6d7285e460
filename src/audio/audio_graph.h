#pragma once

struct AVFilterContext;
struct AVFilterGraph;
struct OstrelContext;

namespace ostrel {

// Builds abuffer -> chain filters [-> aformat] [-> asetnsamples] -> atempo ->
// abuffersink from the context's sample_fmt, channels, tempo and
// audio_filters. A failed build
// leaves the graph, with what was created so far, for the next rebuild or
// destruction to free.
bool BuildAudioGraph(OstrelContext* context, int sample_rate);

// Rates a graph is built for, at the block and after the chain. atempo
// cannot run below 24 Hz, and far above any real stream a rate-changing chain
// makes libavfilter build resamplers that take seconds and gigabytes.
constexpr int kLowestSampleRate = 24;
constexpr int kHighestSampleRate = 768000;

// The analysis window atempo uses at this rate: rate / 24 rounded up to a
// power of two; 0 for rates below 24, at which atempo cannot run.
int TempoWindow(int sample_rate);

// Frees the audio graph and its instances and clears the half's graph fields.
void ReleaseAudioGraph(OstrelContext* context);

// Drops the half's graph without a call into FFmpeg, for a graph that belongs
// to libraries no longer loaded; the next call rebuilds.
void ForgetAudioGraph(OstrelContext* context);

// Frees the audio graph as a whole (its instances go with it), as context
// destruction does.
void DiscardAudioGraph(OstrelContext* context);

// An instance of the filter `name` initialised with `options`; null when the
// filter is unknown or rejects the options.
AVFilterContext* CreateChainFilter(AVFilterGraph* graph, const char* name, const char* options);

}  // namespace ostrel
