// The exported functions. Each body runs inside CallGuarded, so no
// exception can reach the host, and every call that uses the codec run-time
// passes the call gate (runtime/call_gate.h), so that InitOstrel and
// UninitOstrel on one thread may overlap any call on another.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "audio/audio_half.h"
#include "audio/audio_path.h"
#include "context/context_options.h"
#include "context/live_contexts.h"
#include "context/ostrel_context.h"
#include "ostrel.h"
#include "runtime/call_gate.h"
#include "runtime/codec_log.h"
#include "runtime/codec_runtime.h"
#include "video/video_graph.h"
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

// Frees the context's graphs through the libraries loaded now, which are
// about to go, and leaves both halves to rebuild on their next call.
void ReleaseGraphsBeforeUnload(OstrelContext* context) {
  EndGraph(context->video, HalfState::kNoGraph);
  EndGraph(context->audio, HalfState::kNoGraph);
}

}  // namespace
}  // namespace ostrel

extern "C" {

OSTREL_API int OSTREL_CALL InitOstrel(void) {
  return ostrel::CallGuarded(0, [] {
    ostrel::LoadingLock loading;
    // Loaded already: nothing changes, so calls in flight need not stop.
    if (ostrel::CodecReady()) return 1;
    ostrel::ClosedGate closed;
    const std::uint32_t previous_load = ostrel::CurrentLoad();
    const int result = ostrel::InitCodecRuntime();
    if (result == 1 && ostrel::CurrentLoad() != previous_load) ostrel::PrepareScaler();
    return result;
  });
}

OSTREL_API void OSTREL_CALL UninitOstrel(void) {
  ostrel::CallGuarded(0, [] {
    ostrel::LoadingLock loading;
    ostrel::ClosedGate closed;
    ostrel::ForEachLiveContext(ostrel::ReleaseGraphsBeforeUnload);
    ostrel::UninitCodecRuntime();
    return 0;
  });
}

OSTREL_API OstrelContext* OSTREL_CALL CreateOstrelContext(void) {
  return ostrel::CallGuarded<OstrelContext*>(nullptr, []() -> OstrelContext* {
    // Waits out a change, so that UninitOstrel never sees a context half made.
    ostrel::CallPass pass(ostrel::CallPass::kWaitWhileClosed);
    auto context = static_cast<OstrelContext*>(std::calloc(1, sizeof(OstrelContext)));
    if (context == nullptr) return nullptr;
    context->live_slot = ostrel::RegisterLiveContext(context);
    return context;
  });
}

OSTREL_API void OSTREL_CALL DestroyOstrelContext(OstrelContext* context) {
  ostrel::CallGuarded(0, [context] {
    if (context == nullptr) return 0;
    // Waits out a change rather than be refused: the context must go either
    // way, and UninitOstrel may be freeing its graphs right now.
    ostrel::CallPass pass(ostrel::CallPass::kWaitWhileClosed);
    ostrel::UnregisterLiveContext(context->live_slot);
    // Graphs are freed through the codec libraries that made them. Once
    // those are released nothing of them may be called, so the record and
    // texts alone go: UninitOstrel freed the graphs of a listed context.
    ostrel::DestroyVideoHalf(context);
    ostrel::DestroyAudioHalf(context);
    std::free(context);
    return 0;
  });
}

OSTREL_API int OSTREL_CALL ProcessAudio(OstrelContext* context, AudioBlockInfo* block,
                                        int sample_rate, int tempo_percent,
                                        const char* filter_chain) {
  return ostrel::CallGuarded(0, [&] {
    ostrel::CallPass pass(ostrel::CallPass::kRefuseWhileClosed);
    if (!pass.inside()) return 0;
    return ostrel::ProcessAudio(context, block, sample_rate, tempo_percent, filter_chain);
  });
}

OSTREL_API int OSTREL_CALL ProcessVideo(OstrelContext* context, VideoFrameInfo* frame,
                                        const char* description) {
  return ostrel::CallGuarded(0, [&] {
    ostrel::CallPass pass(ostrel::CallPass::kRefuseWhileClosed);
    if (!pass.inside()) return 0;
    return ostrel::ProcessVideo(context, frame, description);
  });
}

// The opt-in controls. Each touches only what its caller owns (a context, or
// the log), so it waits out an InitOstrel or UninitOstrel rather than be
// refused, as DestroyOstrelContext does: UninitOstrel may be freeing the
// context's graphs right now.

OSTREL_API int OSTREL_CALL SetOstrelOption(OstrelContext* context, const char* name, const char* value) {
  return ostrel::CallGuarded(0, [&] {
    if (context == nullptr) return 0;
    ostrel::CallPass pass(ostrel::CallPass::kWaitWhileClosed);
    return ostrel::SetContextOption(*context, name, value) ? 1 : 0;
  });
}

OSTREL_API void OSTREL_CALL SetOstrelLogCallback(OstrelLogCallback callback, void* opaque, int max_level) {
  ostrel::CallGuarded(0, [&] {
    ostrel::SetLogCallback(callback, opaque, max_level);
    return 0;
  });
}

OSTREL_API int OSTREL_CALL GetOstrelDelay(OstrelContext* context, int* video_frames, int* audio_samples) {
  return ostrel::CallGuarded(0, [&] {
    if (context == nullptr) return 0;
    ostrel::CallPass pass(ostrel::CallPass::kWaitWhileClosed);
    if (video_frames != nullptr) *video_frames = ostrel::VideoFramesHeld(*context);
    if (audio_samples != nullptr) *audio_samples = ostrel::AudioSamplesHeld(*context);
    return 1;
  });
}

OSTREL_API void OSTREL_CALL ResetOstrelContext(OstrelContext* context) {
  ostrel::CallGuarded(0, [context] {
    if (context == nullptr) return 0;
    ostrel::CallPass pass(ostrel::CallPass::kWaitWhileClosed);
    ostrel::ResetVideoHalf(context);
    ostrel::ResetAudioHalf(context);
    return 0;
  });
}

}  // extern "C"
