// The sample rates an audio graph is built for, and the checks that keep a
// chain inside them before and after libavfilter configures it.
#pragma once

#include "context/ostrel_context.h"

namespace ostrel {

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

// A rate inside the chain.
bool RateTaken(long long rate);

// aformat takes the rates a chain names in a list that its initialisation
// cuts apart, so the list is read before: the options are parsed into an
// instance that is never initialised, positional values taking the options
// in their declared order as libavfilter assigns them. False only when a
// listed rate is outside what a graph takes.
bool ListedRatesTaken(AVFilterGraph* graph, const char* filter_name, const char* options);

// The rate an initialised instance says its output will have: asetrate's
// rate, aresample's output rate (held by its resampler). A rate of 0 is
// aresample's "whatever follows asks for".
bool NamedRatesTaken(AVFilterContext* instance);

}  // namespace ostrel
