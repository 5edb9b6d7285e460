#include "host_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace ostrel_bench {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "ostrel_bench: %s\n", message.c_str());
  std::exit(2);
}

template <typename Pointer>
void Resolve(void* handle, const char* name, Pointer* out) {
  *out = reinterpret_cast<Pointer>(dlsym(handle, name));
  if (*out == nullptr) Fail(std::string("the library does not export ") + name);
}

HostExports LoadOnce() {
  const std::string file = LayoutLibrary();
  // Kept loaded for the whole run, as a player keeps its plug-in.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) Fail(std::string("cannot load ") + file + ": " + dlerror());
  HostExports api;
  Resolve(handle, "InitOstrel", &api.InitOstrel);
  Resolve(handle, "UninitOstrel", &api.UninitOstrel);
  Resolve(handle, "CreateOstrelContext", &api.CreateOstrelContext);
  Resolve(handle, "DestroyOstrelContext", &api.DestroyOstrelContext);
  Resolve(handle, "ProcessAudio", &api.ProcessAudio);
  Resolve(handle, "ProcessVideo", &api.ProcessVideo);
  if (api.InitOstrel() != 1) Fail("InitOstrel failed for " + file);
  return api;
}

}  // namespace

std::string LayoutDirectory() { return OSTREL_BENCH_LAYOUT; }

std::string LayoutLibrary() { return LayoutDirectory() + "/libostrel.so"; }

std::string LayoutCodecFolder() { return LayoutDirectory() + "/lostrel-4"; }

const HostExports& Library() {
  static const HostExports api = LoadOnce();
  return api;
}

}  // namespace ostrel_bench
