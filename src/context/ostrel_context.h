// The per-stream record behind the host's opaque OstrelContext pointer. It
// sits below the boundary so that both paths can reach it.
#pragma once

#include <cstdint>

struct AVBufferAccount;
struct AVFilterContext;
struct AVFilterGraph;

namespace ostrel {
struct InputPool;
struct PictureFitter;
struct PitchResampler;
}

constexpr int kMaxChainFilters = 32;

// The slice threads a context's video graphs may be given (SetOstrelOption's
// "video_threads"); 1 runs every filter on the calling thread.
constexpr int kMaxVideoThreads = 16;

// How the audio half spreads atempo's output over the block (SetOstrelOption's
// "audio_write_back").
enum class AudioWriteBack : std::int32_t {
  kNearest = 0,  // position i takes output sample (i * M) / N
  kResample,     // a band-limited resample to exactly the block's length
};

// Where a half stands. Each state exists because a call acts differently in
// it. Outside a build the graph fields are set in kReady only, so a half in
// any other state holds nothing of FFmpeg.
enum class HalfState : std::int32_t {
  // Nothing to compare a call against: nothing built yet (a calloc'd
  // record), or the graph was let go (a reset, UninitOstrel, a graph of an
  // earlier load forgotten, parameters that could not be stored). The next
  // call builds whatever it brings. In every other state the stored
  // parameters are those of the last build, and a call that brings others
  // builds.
  kNoGraph = 0,
  // The last build was refused for the description's own sake (it does not
  // parse, names no filter, is beyond the graph limits) and released what it
  // made. The same parameters would fail again, so calls return 0 without a
  // build until one changes.
  kFailed,
  // The graph failed while running (a push or a pull refused, a filter's
  // error kept as its link's status, which libavfilter never clears) or a
  // build failed for want of memory; what was built is released. Memory may
  // come back, so the same parameters are built again once retry_wait has
  // run out; until then calls return 0 without a build.
  kRetrying,
  // A graph is configured and takes the stream.
  kReady,
  // The graph said its stream is over and was released at once: nothing it
  // could still hand out exists, and pushing into it would only pile frames
  // up. Calls return 0, the host's buffer untouched, until a parameter change
  // rebuilds.
  kEnded,
};

// The size and sample aspect a video graph's fitting filters were made for.
struct FittedPicture {
  std::int32_t width;
  std::int32_t height;
  std::int32_t sar_num;
  std::int32_t sar_den;
};

// What a video graph took from the host and gave back since its build.
struct VideoGraphCounts {
  // Host frames taken: the next one's timestamp, in the source's time base
  // of 1/25.
  std::int64_t frame_index;
  // Set once a frame went into the graph; from then on a frame is pushed
  // only when the graph has asked the source for one.
  bool pushed;
  // What GetOstrelDelay reads: frames pushed, the stamp of the newest,
  // pictures given back to the host, and the source frame (by stamp, in the
  // source's 1/25) the last of them stands for, -1 when that picture had no
  // stamp.
  std::int64_t frames_pushed;
  std::int64_t newest_pushed;
  std::int64_t pictures_given;
  std::int64_t given_through;
};

// The video half: the graph, the parameters it was built from, and what a
// call needs to know about what it has given and taken.
struct VideoHalf {
  HalfState state;
  std::uint32_t load;   // the codec load the half's graph belongs to
  std::int32_t width;   // of the last build, stored before it
  std::int32_t height;  // likewise
  AVFilterGraph* video_graph;
  AVFilterContext* video_src;   // "buffer", instance "in"
  AVFilterContext* video_sink;  // "buffersink", instance "out"
  char* video_filters;          // owned copy of the description
  // What the graph took and gave since its build; all 0 before its first call.
  VideoGraphCounts counts;
  // Buffers of one input frame at the graph's size (video/input_pool.h).
  // The host's pixels are copied into one per call; a buffer returns to the
  // pool once nothing in the graph holds it any more, so a filter that keeps
  // frames gets fresh ones, steady state allocates none, and the pool knows
  // how much of the host's input the graph holds. It outlives a rebuild at
  // the same size.
  ostrel::InputPool* pool;
  // What the half's graphs hold in memory libavutil allocated for them
  // (context/graph_account.h); null with a plain FFmpeg. It outlives a
  // rebuild, as the pool does.
  AVBufferAccount* account;
  // Media that must still pass before a failed half builds again, in host
  // frames; each build after a failure sets one second of it (25 frames at
  // the source's 1/25 stamps), each call takes one off. So a shortage costs
  // at most one build per second, and the first failure after a healthy
  // second is retried at the next call.
  std::int64_t retry_wait;
  // The fitting filters the graph ends in when its picture was of another
  // size or sample aspect at configuration, and the size and sample aspect
  // they were made for; null when there are none.
  AVFilterContext* fit_scaler;
  FittedPicture fitted;
  // Set once the description's picture changed size while the graph ran:
  // from then on until a parameter change the graph is built without the
  // fitting filters and each picture is fitted on its own (fitter).
  bool fit_each_picture;
  // Fits pictures of another size than the frame, one by one
  // (video/picture_fit.h); made at the first one.
  ostrel::PictureFitter* fitter;
  // Slice threads for each graph the next build makes; 0, a fresh record's
  // value, counts as 1 (slice_threads). The count the last build was given
  // is stored beside the size, so that a change rebuilds at the next call
  // (context/context_options.h).
  std::int32_t threads;
  std::int32_t graph_threads;
  // The last refusal of a frame logged for the stream (runtime/codec_log.h),
  // 0 once a frame is taken; and whether the graph's refusal of more input
  // was logged since the build. Each is logged once, not on every call.
  std::uint32_t refusal_logged;
  bool budget_logged;

  bool ready() const { return state == HalfState::kReady; }
  int slice_threads() const { return threads > 1 ? threads : 1; }
};

// The audio half, likewise.
struct AudioHalf {
  // In kNoGraph the half has nothing to compare a call against (a fresh
  // half, a graph of an earlier load forgotten, the chain text not stored, a
  // reset, the libraries released): the next call builds whatever it brings.
  HalfState state;
  std::uint32_t load;   // the codec load the half's graph belongs to
  // The stream of the last rebuild, stored before the build.
  std::int32_t sample_fmt;  // AVSampleFormat
  std::int32_t channels;
  std::int32_t sample_rate;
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
  // Frames the sink may have been given since the build: one per frame the
  // blocks pushed are cut into, and each dropped as a lengthening chain's
  // surplus. More arriving there than that is output the chain made beyond
  // its input (audio_backlog.cpp, DropChainSurplus).
  double sink_frames_expected;
  // What the half's graphs hold in memory libavutil allocated for them, as
  // in VideoHalf.
  AVBufferAccount* account;
  // As in VideoHalf, in samples at the stream's rate: one second is
  // sample_rate samples, each call takes off its block's length.
  std::int64_t retry_wait;
  // How output is written back: what the host asked for last
  // (context/context_options.h), and what the stored parameters were built
  // for. The two differing is a change of stream: the next call rebuilds.
  AudioWriteBack write_back;
  AudioWriteBack built_write_back;
  // Input samples that the frames taken from the sink since the build stand
  // for: each frame's length times the tempo it was pulled at, whether it
  // was written back or dropped as surplus. samples_pushed minus this is
  // what the graph holds (GetOstrelDelay).
  double input_given;
  // As in VideoHalf, for blocks.
  std::uint32_t refusal_logged;
  bool budget_logged;
  // The "resample" write-back's state (audio/pitch_resampler.h), made at
  // the graph's first output and freed with the graph, since its history is
  // of that graph's stream.
  ostrel::PitchResampler* resampler;

  bool ready() const { return state == HalfState::kReady; }
};

struct OstrelContext {
  VideoHalf video;
  AudioHalf audio;

  // The context's slot in the table of live contexts (live_contexts.h), or
  // -1 when the table was full.
  std::int32_t live_slot;
};
