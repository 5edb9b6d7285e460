/* Uses every declaration of ostrel.h the way a player written in C or C++
   does; compiled as both. */
#include "ostrel.h"

static int run(PFN_ProcessAudio audio, PFN_ProcessVideo video, OstrelContext* context) {
  static short pcm[16];
  static unsigned char picture[4 * 4 * 3 / 2];
  AudioBlockInfo block = {2, 16, 0, 8, 0};
  VideoFrameInfo frame = {{0}, 4, 4, 0};
  block.data = pcm;
  frame.data = picture;
  return audio(context, &block, 44100, 100, "volume=0.5") + video(context, &frame, "hflip");
}

static void OSTREL_CALL on_message(void* opaque, int level, const char* message) {
  (void)opaque;
  (void)level;
  (void)message;
}

static int controls(PFN_SetOstrelOption set_option, PFN_SetOstrelLogCallback set_log,
                    PFN_GetOstrelDelay get_delay, PFN_ResetOstrelContext reset, OstrelContext* context) {
  int frames = 0;
  int samples = 0;
  OstrelLogCallback callback = on_message;
  set_log(callback, 0, 24);
  reset(context);
  return set_option(context, "video_threads", "4") + get_delay(context, &frames, &samples);
}

int main(void) {
  PFN_InitOstrel init = 0;
  PFN_UninitOstrel uninit = 0;
  PFN_CreateOstrelContext create = 0;
  PFN_DestroyOstrelContext destroy = 0;
  (void)init;
  (void)uninit;
  (void)create;
  (void)destroy;
  return (run(0, 0, 0) + controls(0, 0, 0, 0, 0)) * 0;
}

#if defined(EXPECT_LAYOUT_CHECKS) && !defined(OSTREL_STATIC_ASSERT)
#error "the layout checks are off where the language has static assertions"
#endif
