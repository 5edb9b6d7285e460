// What a video graph may be before it gets a frame: how many filters, how
// large its pictures, and how much memory it holds in all. A 32-bit player
// shares its address space with the graph, so a description that would take
// it (or the calling thread's stack) is refused while building instead of
// failing somewhere inside FFmpeg.
#pragma once

struct AVFilterGraph;

namespace ostrel {

// Filters a description may make. libavfilter configures a graph by a
// recursion of one level per filter on the path to the sink (80 bytes a
// level on win32, 64 on x86_64), plus one for every conversion it inserts:
// 20 000 nulls need 1.6 MB of stack on win32 and take 2.4 s to configure.
// 256, even with a conversion after each, stays under 50 KB of a 1 MiB
// thread stack; 256 nulls configure in 35 ms on win32, and 256 hqdn3d
// (each fills its own tables) at 1080p in 1.3 s.
constexpr unsigned kMostVideoFilters = 256;

// Before the parse: false for a description with more than 2048 ',' and
// ';', eight times what the cap lets through, so that no parse runs long.
// Cheap and generous; the parsed graph is counted exactly.
bool DescriptionWithinLimits(const char* description);

// After the parse, before the configuration: false when the description
// made more than kMostVideoFilters filters besides the `own_filters` the
// library put in the graph before the parse, or when a filter whose tables
// are sized by its options alone (v360 with w and h, or a flat output with
// one of them and the fields of view) would allocate past the
// memory budget while being configured.
bool ParsedGraphWithinLimits(const AVFilterGraph& graph, unsigned own_filters);

// After the configuration, before any frame: false when a link's picture is
// larger than 16384 x 16384 pixels or when the graph's pictures (one per
// link) and its filters' known tables add up past the budget: 512 MiB in a
// 32-bit process, 1 GiB otherwise (graph_limits.cpp says why).
bool ConfiguredGraphWithinLimits(const AVFilterGraph& graph);

}  // namespace ostrel
