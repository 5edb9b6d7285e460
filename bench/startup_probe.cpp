// Run once per start-up measurement, in a fresh process that has no FFmpeg
// loaded. Prints the nanoseconds its load took.
//   ostrel_bench_probe library <libostrel.so>   dlopen, then InitOstrel
//   ostrel_bench_probe direct <codec folder>    FFmpeg's libraries loaded
//                                               by full path, dependencies
//                                               first, and registered
// For "library" it prints the dlopen time too: "<init ns> <dlopen ns>".
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

long long Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

int Library(const char* file) {
  const auto start = Clock::now();
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const long long opened = Since(start);
  auto init = reinterpret_cast<int (*)()>(dlsym(handle, "InitOstrel"));
  if (init == nullptr) return 1;
  const auto init_start = Clock::now();
  if (init() != 1) return 1;
  const long long initialised = Since(init_start);
  std::printf("%lld %lld\n", initialised, opened);
  return 0;
}

int Direct(const std::string& folder) {
  // Dependencies first, each by full path, so that no search path is needed;
  // under the bundle's private names, or FFmpeg's usual ones.
  static const char* const kInLoadOrder[][2] = {
      {"libavutil", ".so.56"},   {"libswresample", ".so.3"}, {"libswscale", ".so.5"},
      {"libpostproc", ".so.55"}, {"libavcodec", ".so.58"},   {"libavformat", ".so.58"},
      {"libavfilter", ".so.7"},
  };
  const auto start = Clock::now();
  void* avfilter = nullptr;
  for (const auto& name : kInLoadOrder) {
    std::string file = folder + "/" + name[0] + "-ostrel" + name[1];
    if (access(file.c_str(), F_OK) != 0) file = folder + "/" + name[0] + name[1];
    // An LGPL build has no libpostproc.
    if (access(file.c_str(), F_OK) != 0) continue;
    avfilter = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (avfilter == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
  }
  auto register_all = reinterpret_cast<void (*)()>(dlsym(avfilter, "avfilter_register_all"));
  if (register_all == nullptr) return 1;
  register_all();
  std::printf("%lld 0\n", Since(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "library") == 0) return Library(argv[2]);
  if (std::strcmp(argv[1], "direct") == 0) return Direct(argv[2]);
  return 2;
}
