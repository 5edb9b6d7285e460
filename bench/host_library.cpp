#include "host_library.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel_bench {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "ostrel_bench: %s\n", message.c_str());
  std::exit(2);
}

const ostrel_host::OstrelLibrary& LoadOnce() {
  const std::string file = LayoutLibrary();
  const ostrel_host::fs::path path = ostrel_host::fs::u8path(file);
  std::string error;
  // Kept loaded for the whole run, as a player keeps its plug-in.
  static const std::unique_ptr<ostrel_host::OstrelLibrary> library =
      ostrel_host::OstrelLibrary::Load(path, &error);
  if (library == nullptr) Fail("cannot load " + file + ": " + error);
  if (library->api().InitOstrel() != 1) Fail("InitOstrel failed for " + file);
  return *library;
}

}  // namespace

std::string LayoutLibrary() {
  return (ostrel_host::fs::u8path(LayoutDirectory()) / ostrel_host::platform::LibraryFileName()).u8string();
}

std::string LayoutCodecFolder() {
  return (ostrel_host::fs::u8path(LayoutDirectory()) / "lostrel-4").u8string();
}

const HostExports& Library() {
  static const HostExports& api = LoadOnce().api();
  return api;
}

}  // namespace ostrel_bench
