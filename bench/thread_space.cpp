#include "thread_space.h"

#include <string>
#include <vector>

#include "host_library.h"

namespace ostrel_bench {

bool MeasureThreadSpace(int streams, int threads, ThreadSpace* out) {
  const HostExports& api = Library();
  constexpr int kWidth = 640, kHeight = 360;
  std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 3 / 2, 128);
  VideoFrameInfo frame{};
  frame.width = kWidth;
  frame.height = kHeight;
  frame.data = picture.data();
  std::vector<OstrelContext*> contexts;
  bool ok = true;
  auto process_all = [&] {
    for (OstrelContext* context : contexts) ok = api.ProcessVideo(context, &frame, "gblur") == 1 && ok;
  };
  for (int i = 0; i < streams; ++i) {
    OstrelContext* context = api.CreateOstrelContext();
    if (context == nullptr) return false;
    contexts.push_back(context);
  }
  process_all();
  out->single_bytes = AddressSpaceInUse();
  out->single_threads = ProcessThreads();
  const std::string value = std::to_string(threads);
  for (OstrelContext* context : contexts) ok = api.SetOstrelOption(context, "video_threads", value.c_str()) == 1 && ok;
  process_all();
  out->threaded_bytes = AddressSpaceInUse();
  out->threaded_threads = ProcessThreads();
  for (OstrelContext* context : contexts) api.DestroyOstrelContext(context);
  out->after_bytes = AddressSpaceInUse();
  out->after_threads = ProcessThreads();
  out->stack_reserve = DefaultStackReserve();
  return ok;
}

}  // namespace ostrel_bench
