// POSIX loading: dlopen of the library file, the executable from /proc.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "library.h"

namespace ostrel_host::platform {

const char* LibraryFileName() { return "libostrel.so"; }

std::vector<std::string> CodecLibraryFileNames() {
  return {"libavfilter-ostrel.so.7", "libavutil-ostrel.so.56", "libavcodec-ostrel.so.58"};
}

fs::path ExecutableFile() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
}

void* OpenModule(const fs::path& file, std::string* error) {
  // Local binding keeps the library's names out of this process's global
  // scope, as a player that loads plugins would.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
  }
  return module;
}

void* FindExport(void* module, const char* name) { return dlsym(module, name); }

void CloseModule(void* module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace ostrel_host::platform
