// POSIX layer: dladdr, stat and dlopen. A library's dependencies that sit in
// its own folder are loaded first, by full path, so that the dynamic linker
// finds them already loaded (it matches them by soname) without rpath or
// LD_LIBRARY_PATH; this stands in for Windows' altered search path.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/elf_needed.h"
#include "runtime/platform.h"

namespace ostrel::platform {
namespace {

// What one LoadLibraryFromFolder call holds: the library and, in load order,
// the dependencies it loaded from the same folder.
struct LoadedLibrary {
  void* handle = nullptr;
  std::vector<void*> dependencies;
};

void CloseAll(std::vector<void*>& handles) {
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) dlclose(*it);
  handles.clear();
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Depth first: dependencies of a dependency are loaded before it. `visiting`
// holds the names already handled in this load, which also breaks cycles.
void LoadFolderDependencies(const std::string& folder, const std::string& path,
                            std::vector<std::string>& visiting, std::vector<void*>& loaded) {
  for (const std::string& name : ReadNeededLibraries(path.c_str())) {
    if (name.find('/') != std::string::npos) continue;
    bool seen = false;
    for (const std::string& done : visiting) seen = seen || done == name;
    if (seen) continue;
    visiting.push_back(name);
    const std::string dependency = folder + "/" + name;
    if (!IsRegularFile(dependency)) continue;
    LoadFolderDependencies(folder, dependency, visiting, loaded);
    if (void* handle = dlopen(dependency.c_str(), RTLD_NOW | RTLD_LOCAL)) loaded.push_back(handle);
  }
}

// The dynamic linker keeps the name the host passed to dlopen, which may be
// relative to the directory current at that moment ("./libostrel.so"). It
// is made absolute while the library is being loaded, before the host can
// change directory (links are left as they are, as Windows leaves them);
// empty when that fails.
char own_file_name[PATH_MAX];

__attribute__((constructor)) void RecordOwnFileName() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&RecordOwnFileName), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return;
  }
  const std::size_t name_length = std::strlen(info.dli_fname);
  if (info.dli_fname[0] == '/') {
    if (name_length + 1 <= sizeof own_file_name) {
      std::memcpy(own_file_name, info.dli_fname, name_length + 1);
    }
    return;
  }
  char directory[PATH_MAX];
  if (getcwd(directory, sizeof directory) == nullptr) return;
  const std::size_t directory_length = std::strlen(directory);
  if (directory_length + 1 + name_length + 1 > sizeof own_file_name) return;
  std::memcpy(own_file_name, directory, directory_length);
  own_file_name[directory_length] = '/';
  std::memcpy(own_file_name + directory_length + 1, info.dli_fname, name_length + 1);
}

}  // namespace

bool ModuleFileName(ModuleHandle, PathChar* out, std::size_t capacity) {
  const char* name = own_file_name;
  Dl_info info;
  if (*name == '\0') {
    if (dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) == 0 || info.dli_fname == nullptr) {
      return false;
    }
    name = info.dli_fname;
  }
  const std::size_t length = std::strlen(name);
  if (length == 0 || length + 1 > capacity) return false;
  std::memcpy(out, name, length + 1);
  return true;
}

bool IsDirectory(const PathChar* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsFile(const PathChar* path) {
  struct stat status;
  return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

namespace {
// dlerror's text is gone by the next dl call (the dependencies' release).
thread_local char load_error[512];

void CopyLine(const char* text, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}
}  // namespace

void LastLoadError(char* out, std::size_t capacity) { CopyLine(load_error, out, capacity); }

void PathText(const PathChar* path, char* out, std::size_t capacity) { CopyLine(path, out, capacity); }

ModuleHandle LoadLibraryFromFolder(const PathChar* path) {
  load_error[0] = '\0';
  try {
    const std::string file(path);
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    auto library = new LoadedLibrary;
    std::vector<std::string> visiting{file.substr(slash == std::string::npos ? 0 : slash + 1)};
    LoadFolderDependencies(folder, file, visiting, library->dependencies);
    library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) {
      CopyLine(dlerror(), load_error, sizeof load_error);
      CloseAll(library->dependencies);
      delete library;
      return nullptr;
    }
    return library;
  } catch (const std::bad_alloc&) {
    CopyLine("out of memory", load_error, sizeof load_error);
    return nullptr;
  }
}

void* FindSymbol(ModuleHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(static_cast<LoadedLibrary*>(library)->handle, name);
}

void FreeLibrary(ModuleHandle library) {
  auto loaded = static_cast<LoadedLibrary*>(library);
  if (loaded == nullptr) return;
  dlclose(loaded->handle);
  CloseAll(loaded->dependencies);
  delete loaded;
}

void CopyBytes(void* destination, const void* source, std::size_t size) {
  std::memcpy(destination, source, size);
}

namespace {
pthread_mutex_t loading_lock = PTHREAD_MUTEX_INITIALIZER;
constexpr unsigned kYieldingRounds = 64;
}  // namespace

void LockLoading() { pthread_mutex_lock(&loading_lock); }
void UnlockLoading() { pthread_mutex_unlock(&loading_lock); }

void PauseWhileWaiting(unsigned round) {
  if (round < kYieldingRounds) {
    sched_yield();
    return;
  }
  const timespec pause{0, 100 * 1000};
  nanosleep(&pause, nullptr);
}

bool OtherThreadsStoppedForExit() { return false; }

}  // namespace ostrel::platform
