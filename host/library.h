// The library as a player uses it: loaded by file name at run time (never
// linked), its exports resolved by name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ostrel.h"

namespace ostrel_host {

namespace fs = std::filesystem;

struct OstrelApi {
  PFN_InitOstrel InitOstrel = nullptr;
  PFN_UninitOstrel UninitOstrel = nullptr;
  PFN_CreateOstrelContext CreateOstrelContext = nullptr;
  PFN_DestroyOstrelContext DestroyOstrelContext = nullptr;
  PFN_ProcessAudio ProcessAudio = nullptr;
  PFN_ProcessVideo ProcessVideo = nullptr;
  PFN_SetOstrelOption SetOstrelOption = nullptr;
  PFN_SetOstrelLogCallback SetOstrelLogCallback = nullptr;
  PFN_GetOstrelDelay GetOstrelDelay = nullptr;
  PFN_ResetOstrelContext ResetOstrelContext = nullptr;
};

// What each platform provides (library_posix.cpp, library_win32.cpp).
namespace platform {
const char* LibraryFileName();                     // libostrel.so / ostrel.dll
fs::path ExecutableFile();                         // empty when it cannot be read
void* OpenModule(const fs::path& file, std::string* error);
// The module already loaded from `file` (another reference to it, closed with
// CloseModule), or null when this process has not loaded that file.
void* OpenLoadedModule(const fs::path& file);
// The version the library file carries (its VERSIONINFO resource on
// Windows, its .ostrel_version section on Linux), read from the file without
// loading it; empty when it has none.
std::string LibraryFileVersion(const fs::path& file);
void* FindExport(void* module, const char* name);
void CloseModule(void* module);
}  // namespace platform

// The file of `folder` whose name holds `name` (avutil, avfilter, ...) that
// this process has already loaded, and another reference to its module
// (closed with platform::CloseModule); both empty when none is loaded.
// Found by asking the system, so the bundle's file names need not be known.
struct LoadedModule {
  fs::path file;
  void* module = nullptr;
};
LoadedModule FindLoadedModule(const fs::path& folder, const std::string& name);

// What the library opens from lostrel-N: the bundle's private names. (A
// folder holding a stock FFmpeg under its usual names works too.)
std::vector<std::string> CodecLibraryFileNames();

// The files of the bundle `folder` lacks, under the names of the kind of
// folder it is (the bundle's private names unless its libavfilter is there
// under FFmpeg's usual one). Those only a GPL bundle has come last, with
// `gpl_only_from` saying where they start.
std::vector<std::string> MissingCodecLibraryFiles(const fs::path& folder, std::size_t* gpl_only_from);

// One loaded library file; unloaded on destruction.
class OstrelLibrary {
 public:
  // Null, with `error` (if given) set, when the file does not load or lacks
  // an export.
  static std::unique_ptr<OstrelLibrary> Load(const fs::path& file, std::string* error);
  ~OstrelLibrary();
  OstrelLibrary(const OstrelLibrary&) = delete;
  OstrelLibrary& operator=(const OstrelLibrary&) = delete;

  const OstrelApi& api() const { return api_; }
  const fs::path& file() const { return file_; }
  // Any other function the file exports; null when absent.
  void* Symbol(const char* name) const { return platform::FindExport(module_, name); }

 private:
  OstrelLibrary(void* module, fs::path file) : module_(module), file_(std::move(file)) {}
  void* module_;
  fs::path file_;
  OstrelApi api_;
};

}  // namespace ostrel_host
