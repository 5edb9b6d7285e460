/*
 * Ostrel: in-place post-processing of decoded audio and video through FFmpeg
 * filter graphs. The library loads FFmpeg 4 at run time from a folder named
 * lostrel-N (N from 20 down to 2, highest wins) beside its own module file.
 *
 * SPDX-License-Identifier: LGPL-2.1-or-later
 */
#ifndef OSTREL_H
#define OSTREL_H

#include <stddef.h>
#include <stdint.h>

/* Plain C89 and C++98 and later, with GCC, Clang or MSVC: GNU attributes
 * only where the compiler has them, layout checks only where the language
 * has static assertions. */
#if defined(_WIN32)
#  define OSTREL_CALL __cdecl
#  if defined(OSTREL_BUILDING_LIBRARY)
#    define OSTREL_API __declspec(dllexport)
#  else
#    define OSTREL_API
#  endif
#else
#  define OSTREL_CALL
#  if defined(__GNUC__)
#    define OSTREL_API __attribute__((visibility("default")))
#  else
#    define OSTREL_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Per-stream processing state. Opaque: the host only passes the pointer back. */
typedef struct OstrelContext OstrelContext;

/* One block of interleaved PCM. The library reads the fields and rewrites the
 * samples in `data` in place during ProcessAudio; the host owns the buffer,
 * which holds nb_samples * channels * bits_per_sample / 8 bytes. */
typedef struct AudioBlockInfo {
  int32_t channels;        /* interleaved channels */
  int32_t bits_per_sample; /* 16 or 32 */
  int32_t is_float;        /* nonzero: 32-bit samples are IEEE floats */
  int32_t nb_samples;      /* samples per channel */
  void* data;
} AudioBlockInfo;

/* One I420 frame: the Y plane (width * height bytes), then U, then V (each
 * (width/2) * (height/2) bytes), rows packed with no gap. Width and height
 * must be even. The first 16 bytes belong to the host and are never touched. */
typedef struct VideoFrameInfo {
  uint8_t host_reserved[16];
  int32_t width;
  int32_t height;
  uint8_t* data;
} VideoFrameInfo;

#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#  define OSTREL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define OSTREL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#if defined(OSTREL_STATIC_ASSERT) && defined(_WIN32) && !defined(_WIN64)
/* The records' layout is part of the 32-bit Windows interface. */
OSTREL_STATIC_ASSERT(sizeof(AudioBlockInfo) == 20, "AudioBlockInfo layout");
OSTREL_STATIC_ASSERT(offsetof(AudioBlockInfo, bits_per_sample) == 4, "AudioBlockInfo layout");
OSTREL_STATIC_ASSERT(offsetof(AudioBlockInfo, is_float) == 8, "AudioBlockInfo layout");
OSTREL_STATIC_ASSERT(offsetof(AudioBlockInfo, nb_samples) == 12, "AudioBlockInfo layout");
OSTREL_STATIC_ASSERT(offsetof(AudioBlockInfo, data) == 16, "AudioBlockInfo layout");
OSTREL_STATIC_ASSERT(offsetof(VideoFrameInfo, width) == 16, "VideoFrameInfo layout");
OSTREL_STATIC_ASSERT(offsetof(VideoFrameInfo, height) == 20, "VideoFrameInfo layout");
OSTREL_STATIC_ASSERT(offsetof(VideoFrameInfo, data) == 24, "VideoFrameInfo layout");
#endif

/* Threads. The library starts none (unless a context is given "video_threads",
 * see SetOstrelOption); every call runs on the caller's thread,
 * and any function may be called from any thread, with these rules:
 * - One context is used by one call at a time: never pass the same context
 *   to two calls running at once (two processing calls, or a processing
 *   call and DestroyOstrelContext). Different contexts may be used on
 *   different threads at the same time.
 * - InitOstrel and UninitOstrel may overlap any other call on another
 *   thread, each other included (they run one at a time). UninitOstrel, and
 *   an InitOstrel that loads the libraries, first waits for the processing
 *   calls in flight to return. A ProcessAudio or ProcessVideo that starts
 *   while it runs returns 0 with the buffer untouched; a
 *   CreateOstrelContext or DestroyOstrelContext that starts while it runs
 *   waits for it and then does its whole work.
 * - An InitOstrel while initialised changes nothing and waits for nothing.
 * - Unload the library file itself only when none of its calls runs. */

/* Finds the codec folder beside the library, loads FFmpeg from it and
 * resolves every function the library calls. Call once, before anything
 * else but CreateOstrelContext. Returns 1 on success, 0 on failure (no
 * folder, a library that does not load, a function it does not export).
 * Calling it again while initialised returns 1 and loads nothing more.
 * While it loads, processing calls on other threads return 0. */
OSTREL_API int OSTREL_CALL InitOstrel(void);

/* Frees the graphs of every live context, then releases the FFmpeg
 * libraries. Contexts stay valid: processing calls return 0 until InitOstrel
 * succeeds again, then rebuild their graphs. Waits for the processing calls
 * running on other threads to return first (see Threads above). */
OSTREL_API void OSTREL_CALL UninitOstrel(void);

/* A new context for one stream, or NULL when memory is exhausted.
 * Needs no codec run-time. The host owns it until DestroyOstrelContext. */
OSTREL_API OstrelContext* OSTREL_CALL CreateOstrelContext(void);

/* Frees the context, its graphs and its copies of the filter texts.
 * NULL is allowed. The pointer must not be used afterwards, nor be in use
 * by a call on another thread. */
OSTREL_API void OSTREL_CALL DestroyOstrelContext(OstrelContext* context);

/* Runs one block through abuffer -> filter_chain -> atempo -> abuffersink and
 * writes one output frame back over the block, spread over exactly its
 * nb_samples. filter_chain is "name=options,name=options,..." (NULL or ""
 * for none); tempo_percent 100 is normal speed. Blocks are signed 16-bit,
 * signed 32-bit or 32-bit float, of any length (441 stereo samples, one
 * sample); other depths are refused. The library reads exactly the block's
 * bytes and writes exactly them back.
 * Returns 1 when the call completed: the block holds the processed audio, or
 * comes back unchanged while the graph has no output yet (atempo gathering
 * its first window). 0 on failure or refusal, the block untouched. -1 when
 * memory for the block's frame or its copy cannot be had, the block
 * untouched and the graph kept. */
OSTREL_API int OSTREL_CALL ProcessAudio(OstrelContext* context, AudioBlockInfo* block,
                                        int sample_rate, int tempo_percent,
                                        const char* filter_chain);

/* Runs one I420 frame through buffer -> description -> buffersink (FFmpeg
 * graph syntax; the open ends are labelled "in" and "out") and copies the
 * graph's picture back over the frame: another pixel format is converted to
 * I420, another size or pixels that are not square are scaled into the
 * frame's square pixels with the display aspect kept, centred between black
 * bars. Returns 1 when a picture was written, 0 with the frame untouched
 * otherwise: on failure or refusal, while the graph has no output yet
 * (yadif's first frame, tblend, fps, select), and once it ended the stream
 * (trim). */
OSTREL_API int OSTREL_CALL ProcessVideo(OstrelContext* context, VideoFrameInfo* frame,
                                        const char* description);

/* Opt-in controls. A host that never calls them gets exactly the behaviour
 * above: no thread, no log, the write-back described at ProcessAudio. */
typedef void(OSTREL_CALL* OstrelLogCallback)(void* opaque, int level, const char* message);

/* Sets one option of a context: 1 when taken, 0 for a NULL context, an unknown
 * name or a bad value (the option then keeps its value). Takes effect at the
 * context's next call; a change that needs a new graph rebuilds it there.
 *   "video_threads"     "1".."16"  slice threads for each video graph (default "1": none)
 *   "audio_write_back"  "nearest" (default: the documented truncating mapping) | "resample" */
OSTREL_API int OSTREL_CALL SetOstrelOption(OstrelContext* context, const char* name, const char* value);

/* Process-wide. Delivers FFmpeg's messages from the bundle's libavutil and the
 * library's own reasons, at levels up to max_level (FFmpeg's numbers: 16 error,
 * 24 warning, 32 info), on the thread of the call that caused them. NULL
 * restores FFmpeg's default logging. May be called before InitOstrel. */
OSTREL_API void OSTREL_CALL SetOstrelLogCallback(OstrelLogCallback callback, void* opaque, int max_level);

/* What the context's graphs hold back now: video frames pushed and not yet
 * given back as pictures, audio input samples pushed and not yet given back
 * (at the block's rate). Either pointer may be NULL. 1, or 0 for a NULL context. */
OSTREL_API int OSTREL_CALL GetOstrelDelay(OstrelContext* context, int* video_frames, int* audio_samples);

/* Drops everything both graphs hold (for a seek): the next call starts them
 * afresh, as after a change of parameters. NULL is allowed. */
OSTREL_API void OSTREL_CALL ResetOstrelContext(OstrelContext* context);

/* Pointer types for hosts that resolve the exports by name. */
typedef int(OSTREL_CALL* PFN_InitOstrel)(void);
typedef void(OSTREL_CALL* PFN_UninitOstrel)(void);
typedef OstrelContext*(OSTREL_CALL* PFN_CreateOstrelContext)(void);
typedef void(OSTREL_CALL* PFN_DestroyOstrelContext)(OstrelContext*);
typedef int(OSTREL_CALL* PFN_ProcessAudio)(OstrelContext*, AudioBlockInfo*, int, int, const char*);
typedef int(OSTREL_CALL* PFN_ProcessVideo)(OstrelContext*, VideoFrameInfo*, const char*);
typedef int(OSTREL_CALL* PFN_SetOstrelOption)(OstrelContext*, const char*, const char*);
typedef void(OSTREL_CALL* PFN_SetOstrelLogCallback)(OstrelLogCallback, void*, int);
typedef int(OSTREL_CALL* PFN_GetOstrelDelay)(OstrelContext*, int*, int*);
typedef void(OSTREL_CALL* PFN_ResetOstrelContext)(OstrelContext*);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_H */
