// usage: ostrel_size_sweep LIBRARY DESCRIPTION [CALLS]
// Runs DESCRIPTION through the library at LIBRARY on a 640x360 I420
// picture, CALLS times (default 2) on one context, and prints one line:
//   result=R,R ms=MILLISECONDS peak_kib=KIB before_kib=KIB
// A crash or hang shows as the process's own failure (the script reads it).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/library.h"
#include "tools/size_sweep/peak_memory.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ostrel_size_sweep LIBRARY DESCRIPTION [CALLS]\n");
    return 2;
  }
  const int calls = argc > 3 ? std::atoi(argv[3]) : 2;
  std::string error;
  auto library = ostrel_host::OstrelLibrary::Load(argv[1], &error);
  if (!library) {
    std::fprintf(stderr, "ostrel_size_sweep: %s\n", error.c_str());
    return 3;
  }
  const ostrel_host::OstrelApi& api = library->api();
  if (api.InitOstrel() != 1) {
    std::fprintf(stderr, "ostrel_size_sweep: InitOstrel failed\n");
    return 3;
  }
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  std::vector<std::uint8_t> picture(kWidth * kHeight * 3 / 2);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7 + i / 640);
  OstrelContext* context = api.CreateOstrelContext();
  const std::int64_t before = size_sweep::PeakMemoryKib();
  std::string results;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    VideoFrameInfo frame{};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.data = picture.data();
    const int result = api.ProcessVideo(context, &frame, argv[2]);
    results += (i == 0 ? "" : ",") + std::to_string(result);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::int64_t peak = size_sweep::PeakMemoryKib();
  api.DestroyOstrelContext(context);
  api.UninitOstrel();
  std::printf("result=%s ms=%.1f peak_kib=%lld before_kib=%lld\n", results.c_str(), ms,
              static_cast<long long>(peak), static_cast<long long>(before));
  return 0;
}
