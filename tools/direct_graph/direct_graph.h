// The direct graphs: the library's video and tempo graphs built on plain
// libavfilter, without the library, for the tests' expected output, the
// census's own builds and the benchmark's direct loops. They call FFmpeg only
// through DirectFunctions, which each user fills its own way (the tests and
// the census from the libraries they opened, the benchmark from what it
// links), so this needs FFmpeg's headers only.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace ostrel_direct {

// (library, function): every FFmpeg function a direct graph or its users call.
#define OSTREL_DIRECT_FUNCTIONS(X)          \
  X(avfilter, av_filter_iterate)            \
  X(avfilter, avfilter_get_by_name)         \
  X(avfilter, avfilter_pad_count)           \
  X(avfilter, avfilter_pad_get_type)        \
  X(avfilter, avfilter_graph_alloc)         \
  X(avfilter, avfilter_graph_free)          \
  X(avfilter, avfilter_graph_alloc_filter)  \
  X(avfilter, avfilter_graph_create_filter) \
  X(avfilter, avfilter_graph_parse_ptr)     \
  X(avfilter, avfilter_graph_config)        \
  X(avfilter, avfilter_init_str)            \
  X(avfilter, avfilter_link)                \
  X(avfilter, avfilter_inout_alloc)         \
  X(avfilter, avfilter_inout_free)          \
  X(avfilter, av_buffersrc_add_frame)       \
  X(avfilter, av_buffersink_get_frame)      \
  X(avfilter, avfilter_process_command)     \
  X(avutil, av_strdup)                      \
  X(avutil, av_strerror)                    \
  X(avutil, av_log_set_callback)            \
  X(avutil, av_log_default_callback)        \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_frame_get_buffer)            \
  X(avutil, av_get_pix_fmt_name)            \
  X(avutil, av_get_sample_fmt_name)         \
  X(avutil, av_get_default_channel_layout)  \
  X(avutil, av_get_bytes_per_sample)        \
  X(avcodec, avcodec_fill_audio_frame)

struct DirectFunctions {
#define OSTREL_DIRECT_DECLARE(library, function) decltype(&::function) function = nullptr;
  OSTREL_DIRECT_FUNCTIONS(OSTREL_DIRECT_DECLARE)
#undef OSTREL_DIRECT_DECLARE
};

// Looks up one function of one library ("avfilter", "avutil", "avcodec");
// null when absent.
using DirectResolver = void* (*)(void* user, const char* library, const char* function);

// Fills every entry through `resolve`. False, with the names that did not
// resolve in `missing` (comma separated), when any is absent.
bool ResolveDirectFunctions(DirectFunctions* functions, DirectResolver resolve, void* user,
                            std::string* missing);

// A graph and its two ends; the graph is freed with it.
class DirectGraph {
 public:
  explicit DirectGraph(const DirectFunctions& f) : f_(f) {}
  ~DirectGraph() { f_.avfilter_graph_free(&graph); }
  DirectGraph(const DirectGraph&) = delete;
  DirectGraph& operator=(const DirectGraph&) = delete;

  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;

 private:
  const DirectFunctions& f_;
};

// Where a build failed.
enum class DirectStep { ends, parse, aformat, link, configuration };

// buffer -> description -> buffersink on one thread, the source declaring
// width x height YUV420P at 25 frames per second in the time base of 1/25,
// as the library builds it. 0, or FFmpeg's error with `failed` set.
int BuildDirectVideoGraph(const DirectFunctions& f, int width, int height, const char* description,
                          DirectGraph* graph, DirectStep* failed);

// The block format of a tempo graph: FFmpeg's sample format, the channel
// count (default layout) and the rate.
struct DirectAudioFormat {
  AVSampleFormat sample_fmt;
  int channels;
  int sample_rate;
};

// The ends of the library's tempo graph on one thread: abuffer (time base
// 1/rate) and abuffersink in `graph`, and the atempo at `tempo` they end in,
// for the caller to link a chain in front of. 0, or FFmpeg's error.
int CreateTempoGraphEnds(const DirectFunctions& f, const DirectAudioFormat& format, double tempo,
                         DirectGraph* graph, AVFilterContext** atempo);

// Finishes a tempo graph after `last` (the source itself without a chain):
// with a chain, an aformat back to the block's format, layout and rate, as
// in the library's graph; then atempo, the sink and the configuration. 0, or
// FFmpeg's error with `failed` set.
int FinishTempoGraph(const DirectFunctions& f, const DirectAudioFormat& format, DirectGraph* graph,
                     AVFilterContext* last, AVFilterContext* atempo, DirectStep* failed);

}  // namespace ostrel_direct
