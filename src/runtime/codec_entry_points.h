// The table of FFmpeg functions the library calls, resolved by name at
// initialisation. Each function is named once, in the list below; the list is
// expanded to declare the pointers and to resolve them, so the two cannot drift.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "runtime/codec_library.h"

namespace ostrel {

// (library, function), in table order.
#define OSTREL_CODEC_ENTRY_POINTS(X)        \
  X(avfilter, avfilter_register_all)        \
  X(avfilter, avfilter_get_by_name)         \
  X(avfilter, avfilter_inout_alloc)         \
  X(avfilter, avfilter_graph_alloc)         \
  X(avfilter, avfilter_graph_create_filter) \
  X(avfilter, avfilter_graph_parse_ptr)     \
  X(avfilter, avfilter_graph_config)        \
  X(avfilter, av_buffersrc_add_frame)       \
  X(avfilter, av_buffersrc_add_frame_flags) \
  X(avfilter, av_buffersrc_get_nb_failed_requests) \
  X(avfilter, av_buffersink_get_frame)      \
  X(avfilter, avfilter_graph_free)          \
  X(avfilter, avfilter_graph_alloc_filter)  \
  X(avfilter, avfilter_init_str)            \
  X(avfilter, avfilter_free)                \
  X(avfilter, avfilter_link)                \
  X(avfilter, avfilter_inout_free)          \
  X(avfilter, avfilter_process_command)     \
  X(avutil, av_free)                        \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_strdup)                      \
  X(avutil, av_get_sample_fmt_name)         \
  X(avutil, av_get_default_channel_layout)  \
  X(avutil, av_get_bytes_per_sample)        \
  X(avutil, av_buffer_create)               \
  X(avutil, av_opt_find)                    \
  X(avutil, av_opt_next)                    \
  X(avutil, av_opt_set_from_string)         \
  X(avutil, av_opt_get)                     \
  X(avutil, av_opt_get_int)                 \
  X(avutil, av_opt_get_double)              \
  X(avutil, av_opt_set_int)                 \
  X(avutil, av_image_get_buffer_size)       \
  X(avutil, av_pix_fmt_desc_get)            \
  X(avutil, av_opt_set_bin)                 \
  X(avutil, av_strerror)                    \
  X(avutil, av_log_set_callback)            \
  X(avutil, av_log_default_callback)        \
  X(avutil, av_log_format_line2)            \
  X(avcodec, avcodec_fill_audio_frame)

// Entries the bundle's own patches add (scripts/ffmpeg-patches/0070-*): null
// when the folder holds a plain FFmpeg, which the library runs on without
// them.
#define OSTREL_OPTIONAL_CODEC_ENTRY_POINTS(X) \
  X(avutil, av_buffer_account_select)

struct CodecEntryPoints {
#define OSTREL_DECLARE_ENTRY(library, function) decltype(&::function) function = nullptr;
  OSTREL_CODEC_ENTRY_POINTS(OSTREL_DECLARE_ENTRY)
  OSTREL_OPTIONAL_CODEC_ENTRY_POINTS(OSTREL_DECLARE_ENTRY)
#undef OSTREL_DECLARE_ENTRY
};

// Sets every entry back to null, so that nothing calls into libraries that
// have been released.
void ClearEntryPoints(CodecEntryPoints& table);

// Looks up one exported function of one codec library; null when absent.
using SymbolResolver = void* (*)(void* user, CodecLibrary library, const char* name);

// Fills every entry through `resolve`, in table order. Returns false, with the
// table only partly filled and `*missing` (when given) naming it, at the
// first required name that does not resolve; an optional one that does not
// is left null.
bool ResolveEntryPoints(CodecEntryPoints& table, SymbolResolver resolve, void* user,
                        const char** missing = nullptr);

}  // namespace ostrel
