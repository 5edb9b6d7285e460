// The per-stream record behind the host's opaque OstrelContext pointer. It
// sits below the boundary so that both paths can reach it.
#pragma once

#include <cstdint>

struct AVFilterContext;
struct AVFilterGraph;

namespace ostrel {
struct InputPool;
}

constexpr int kMaxChainFilters = 32;

struct OstrelContext {
  // Video half.
  std::int32_t width;   // of the last rebuild, stored before the build
  std::int32_t height;  // likewise
  std::int32_t video_ready;
  AVFilterGraph* video_graph;
  AVFilterContext* video_src;   // "buffer", instance "in"
  AVFilterContext* video_sink;  // "buffersink", instance "out"
  char* video_filters;          // owned copy of the description
  std::uint32_t video_load;     // the codec load the half's graph belongs to
  // Host frames taken since the build: the next one's timestamp, in the
  // source's time base of 1/25.
  std::int64_t video_frame_index;
  // Set once a frame went into the current graph; from then on a frame is
  // pushed only when the graph has asked the source for one.
  std::int32_t video_pushed;
  // Set when the sink reported the end of the stream: nothing more is pushed
  // or pulled until a parameter change rebuilds.
  std::int32_t video_ended;
  // Buffers of one input frame at the graph's size (video/input_pool.h).
  // The host's pixels are copied into one per call; a buffer returns to the
  // pool once nothing in the graph holds it any more, so a filter that keeps
  // frames gets fresh ones, steady state allocates none, and the pool knows
  // how much of the host's input the graph holds. It outlives a rebuild at
  // the same size.
  ostrel::InputPool* video_pool;

  // Audio half.
  std::int32_t sample_fmt;  // AVSampleFormat of the last rebuild; -1 before any
  std::int32_t channels;
  std::int32_t sample_rate;
  std::int32_t audio_ready;
  AVFilterGraph* audio_graph;
  AVFilterContext* audio_src;     // "abuffer", instance "in"
  AVFilterContext* audio_sink;    // "abuffersink", instance "out"
  AVFilterContext* tempo_filter;  // "atempo", instance "atempo"
  float tempo;
  char* audio_filters;  // owned copy of the chain text
  std::int32_t chain_count;
  AVFilterContext* chain[kMaxChainFilters];

  // Converts a chain's output back to the block's format, layout and rate;
  // only present when the chain has filters.
  AVFilterContext* format_filter;
  // Cuts what reaches atempo into frames of frame_size samples: the block's
  // length, or one window at tempos above 6, where atempo cannot take longer
  // frames.
  AVFilterContext* frame_size_filter;
  std::int32_t frame_size;
  // Samples pushed into and pulled out of the current audio graph, to keep
  // what waits in it bounded; samples_pushed is also the next input pts.
  std::int64_t samples_pushed;
  std::int64_t samples_pulled;
  // What the graph still holds of the host's blocks (held_block.h), kept by
  // the blocks' own release, so that a graph that stops taking input is
  // given no more.
  std::int64_t held_input;
  std::uint32_t audio_load;  // the codec load the half's graph belongs to

  // The context's slot in the table of live contexts (live_contexts.h), or
  // -1 when the table was full.
  std::int32_t live_slot;
};
