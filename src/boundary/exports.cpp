// The six exported functions. Each body runs inside CallGuarded, so no
// exception can reach the host.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "audio/audio_block.h"
#include "audio/audio_graph.h"
#include "context/live_contexts.h"
#include "context/ostrel_context.h"
#include "ostrel.h"
#include "runtime/codec_runtime.h"
#include "video/video_path.h"

namespace ostrel {
namespace {

template <typename Result, typename Body>
Result CallGuarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// A half whose graph was made under an earlier load lets it go without a
// call into it: the libraries that made it are gone, and the ones loaded now
// may sit where they were. Whatever the half holds from here on is of the
// current load. Only while initialised, when a current load exists.
void AdoptCurrentLoad(OstrelContext* context, std::uint32_t OstrelContext::*half_load,
                      void (*forget)(OstrelContext*)) {
  if (context == nullptr || !CodecReady()) return;
  if (context->*half_load == CurrentLoad()) return;
  forget(context);
  context->*half_load = CurrentLoad();
}

// True when the half's graph can be freed through the libraries loaded now.
bool HalfOfCurrentLoad(const OstrelContext& context, std::uint32_t OstrelContext::*half_load) {
  return CodecReady() && context.*half_load == CurrentLoad();
}

// Frees the context's graphs through the libraries loaded now, which are
// about to go, and leaves both halves to rebuild on their next call.
void ReleaseGraphsBeforeUnload(OstrelContext* context) {
  if (HalfOfCurrentLoad(*context, &OstrelContext::video_load)) {
    ReleaseVideoGraph(context);
    ForgetVideoGraph(context);
  }
  if (HalfOfCurrentLoad(*context, &OstrelContext::audio_load)) {
    ReleaseAudioGraph(context);
    ForgetAudioGraph(context);
  }
}

}  // namespace
}  // namespace ostrel

extern "C" {

OSTREL_API int OSTREL_CALL InitOstrel(void) {
  return ostrel::CallGuarded(0, [] {
    const std::uint32_t previous_load = ostrel::CurrentLoad();
    const int result = ostrel::InitCodecRuntime();
    if (result == 1 && ostrel::CurrentLoad() != previous_load) ostrel::PrepareScaler();
    return result;
  });
}

OSTREL_API void OSTREL_CALL UninitOstrel(void) {
  ostrel::CallGuarded(0, [] {
    ostrel::ForEachLiveContext(ostrel::ReleaseGraphsBeforeUnload);
    ostrel::UninitCodecRuntime();
    return 0;
  });
}

OSTREL_API OstrelContext* OSTREL_CALL CreateOstrelContext(void) {
  return ostrel::CallGuarded<OstrelContext*>(nullptr, []() -> OstrelContext* {
    auto context = static_cast<OstrelContext*>(std::calloc(1, sizeof(OstrelContext)));
    if (context == nullptr) return nullptr;
    context->sample_fmt = -1;
    context->tempo = 0.0f;
    context->live_slot = ostrel::RegisterLiveContext(context);
    return context;
  });
}

OSTREL_API void OSTREL_CALL DestroyOstrelContext(OstrelContext* context) {
  ostrel::CallGuarded(0, [context] {
    if (context == nullptr) return 0;
    ostrel::UnregisterLiveContext(context->live_slot);
    // Graphs are freed through the codec libraries that made them. Once
    // those are released nothing of them may be called, so the record and
    // texts alone go: UninitOstrel freed the graphs of a listed context.
    if (ostrel::HalfOfCurrentLoad(*context, &OstrelContext::video_load)) {
      ostrel::ReleaseVideoGraph(context);
    }
    if (ostrel::HalfOfCurrentLoad(*context, &OstrelContext::audio_load)) {
      ostrel::ReleaseAudioGraph(context);
    }
    std::free(context->video_filters);
    std::free(context->audio_filters);
    std::free(context);
    return 0;
  });
}

OSTREL_API int OSTREL_CALL ProcessAudio(OstrelContext* context, AudioBlockInfo* block,
                                        int sample_rate, int tempo_percent,
                                        const char* filter_chain) {
  return ostrel::CallGuarded(0, [&] {
    ostrel::AdoptCurrentLoad(context, &OstrelContext::audio_load, ostrel::ForgetAudioGraph);
    return ostrel::ProcessAudio(context, block, sample_rate, tempo_percent, filter_chain);
  });
}

OSTREL_API int OSTREL_CALL ProcessVideo(OstrelContext* context, VideoFrameInfo* frame,
                                        const char* description) {
  return ostrel::CallGuarded(0, [&] {
    ostrel::AdoptCurrentLoad(context, &OstrelContext::video_load, ostrel::ForgetVideoGraph);
    return ostrel::ProcessVideo(context, frame, description);
  });
}

}  // extern "C"
