#include "audio/audio_half.h"

#include <cstdlib>

#include "audio/pitch_resampler.h"
#include "context/graph_account.h"
#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

// Frees the graph and its instances through the libraries loaded now. The
// chain's instances go one by one before the graph.
void FreeGraph(AudioHalf& half) {
  if (half.audio_graph == nullptr) return;
  const CodecEntryPoints& codec = Codec();
  for (int i = 0; i < half.chain_count; ++i) codec.avfilter_free(half.chain[i]);
  codec.avfilter_free(half.format_filter);
  codec.avfilter_free(half.frame_size_filter);
  codec.avfilter_free(half.audio_sink);
  codec.avfilter_free(half.tempo_filter);
  codec.avfilter_free(half.audio_src);
  codec.avfilter_graph_free(&half.audio_graph);
}

// Everything of the half that belongs to one graph and the counts kept for
// it; the stored parameters and the state stay.
void ClearGraphFields(AudioHalf& half) {
  half.chain_count = 0;
  half.format_filter = nullptr;
  half.frame_size_filter = nullptr;
  half.frame_size = 0;
  half.audio_src = nullptr;
  half.audio_sink = nullptr;
  half.tempo_filter = nullptr;
  half.audio_graph = nullptr;
  half.samples_pushed = 0;
  half.samples_pulled = 0;
  half.held_input = 0;
  half.sink_frames_expected = 0;
  half.input_given = 0;
  // Host memory of our own, freed whether the graph is freed or forgotten.
  DestroyPitchResampler(half.resampler);
  half.resampler = nullptr;
}

}  // namespace

void EndGraph(AudioHalf& half, HalfState next_state) {
  // Graphs are made by the libraries of one load; after UninitOstrel and a
  // new InitOstrel those may sit at other addresses.
  const bool libraries_made_it = CodecReady() && half.load == CurrentLoad();
  if (libraries_made_it) FreeGraph(half);
  // Whatever of the host's input the graph has not released, it never will
  // (a filter that leaks frames, a forgotten graph): it must not count
  // against the next.
  ClearGraphFields(half);
  CloseGraphAccount(half.account, !libraries_made_it);
  half.account = nullptr;
  half.state = next_state;
}

void ResetAudioHalf(OstrelContext* context) {
  // Frees the graph with the blocks it holds and its counts (the stamps
  // restart at 0), or forgets it when the libraries that made it are gone;
  // either way the next block builds from its own parameters and tempo.
  AudioHalf& half = context->audio;
  EndGraph(half, HalfState::kNoGraph);
  // A failed build is tried again at once rather than after the old stream's
  // wait.
  half.retry_wait = 0;
}

void DestroyAudioHalf(OstrelContext* context) {
  ResetAudioHalf(context);
  std::free(context->audio.audio_filters);
  context->audio.audio_filters = nullptr;
}

}  // namespace ostrel
