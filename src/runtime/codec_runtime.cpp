#include "runtime/codec_runtime.h"

#include <cstdio>

#include "runtime/codec_log.h"

namespace ostrel {

CodecRuntime& Runtime() {
  static CodecRuntime runtime;
  return runtime;
}

namespace {

std::size_t PathLength(const platform::PathChar* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

platform::ModuleHandle& ModuleField(CodecRuntime& runtime, CodecLibrary library) {
  return runtime.modules[static_cast<int>(library)];
}

void* ResolveFromRuntime(void* user, CodecLibrary library, const char* name) {
  auto& runtime = *static_cast<CodecRuntime*>(user);
  return platform::FindSymbol(ModuleField(runtime, library), name);
}

// The table is cleared first: its addresses die with the libraries.
void ReleaseLibraries(CodecRuntime& runtime) {
  DisconnectLoadedLogger();
  runtime.ready = false;
  ClearEntryPoints(runtime.entry_points);
  for (int index = kOpenedCodecLibraryCount - 1; index >= 0; --index) {
    platform::ModuleHandle& handle = runtime.modules[index];
    if (handle != nullptr) {
      platform::FreeLibrary(handle);
      handle = nullptr;
    }
  }
}

}  // namespace

void ClearEntryPoints(CodecEntryPoints& table) {
#define OSTREL_CLEAR_ENTRY(library, function) table.function = nullptr;
  OSTREL_CODEC_ENTRY_POINTS(OSTREL_CLEAR_ENTRY)
  OSTREL_OPTIONAL_CODEC_ENTRY_POINTS(OSTREL_CLEAR_ENTRY)
#undef OSTREL_CLEAR_ENTRY
}

bool ResolveEntryPoints(CodecEntryPoints& table, SymbolResolver resolve, void* user,
                        const char** missing) {
#define OSTREL_RESOLVE_ENTRY(library, function)                                       \
  {                                                                                   \
    void* address = resolve(user, CodecLibrary::library, #function);                  \
    if (address == nullptr) {                                                         \
      if (missing != nullptr) *missing = #library ":" #function;                      \
      return false;                                                                   \
    }                                                                                 \
    table.function = reinterpret_cast<decltype(table.function)>(address);             \
  }
  OSTREL_CODEC_ENTRY_POINTS(OSTREL_RESOLVE_ENTRY)
#undef OSTREL_RESOLVE_ENTRY
#define OSTREL_RESOLVE_OPTIONAL_ENTRY(library, function) \
  table.function = reinterpret_cast<decltype(table.function)>(resolve(user, CodecLibrary::library, #function));
  OSTREL_OPTIONAL_CODEC_ENTRY_POINTS(OSTREL_RESOLVE_OPTIONAL_ENTRY)
#undef OSTREL_RESOLVE_OPTIONAL_ENTRY
  return true;
}

bool JoinPath(platform::PathChar* out, std::size_t capacity, const platform::PathChar* directory,
              const char* name) {
  if (capacity == 0) return false;
  out[0] = 0;
  std::size_t directory_length = PathLength(directory);
  std::size_t name_length = 0;
  while (name[name_length] != '\0') ++name_length;
  if (directory_length + 1 + name_length + 1 > capacity) return false;
  std::size_t position = 0;
  for (std::size_t i = 0; i < directory_length; ++i) out[position++] = directory[i];
  out[position++] = platform::kPathSeparator;
  for (std::size_t i = 0; i < name_length; ++i) {
    out[position++] = static_cast<platform::PathChar>(static_cast<unsigned char>(name[i]));
  }
  out[position] = 0;
  return true;
}

bool GetModuleDirectory(platform::ModuleHandle module, platform::PathChar* out,
                        std::size_t capacity) {
  if (!platform::ModuleFileName(module, out, capacity)) return false;
  std::size_t position = PathLength(out);
  // Scan back from the last character to the separator, stopping at the first.
  if (position > 0) --position;
  while (position > 0 && out[position] != platform::kPathSeparator) --position;
  out[position] = 0;
  return true;
}

bool FindCodecDirectory(const platform::PathChar* module_directory, platform::PathChar* out,
                        std::size_t capacity) {
  for (int number = kHighestCodecFolderNumber; number >= kLowestCodecFolderNumber; --number) {
    char folder_name[16];
    std::snprintf(folder_name, sizeof folder_name, "%s%d", kCodecFolderPrefix, number);
    if (!JoinPath(out, capacity, module_directory, folder_name)) return false;
    if (platform::IsDirectory(out)) return true;
  }
  if (capacity > 0) out[0] = 0;
  return false;
}

platform::ModuleHandle LoadCodecLibrary(const platform::PathChar* codec_folder,
                                        const char* file_name) {
  platform::PathChar szFileName[platform::kPathCapacity];
  if (!JoinPath(szFileName, platform::kPathCapacity, codec_folder, file_name)) return nullptr;
  return platform::LoadLibraryFromFolder(szFileName);
}

namespace {

// Paths and the loader's words in one reason line.
constexpr std::size_t kPathTextSize = 1024;

void LogMissingFolder(const platform::PathChar* module_directory) {
  char directory[kPathTextSize];
  platform::PathText(module_directory, directory, sizeof directory);
  LogReason(kLogWarning, "InitOstrel failed: no folder %s%d..%s%d in %s", kCodecFolderPrefix,
            kLowestCodecFolderNumber, kCodecFolderPrefix, kHighestCodecFolderNumber, directory);
}

// `private_error` is the loader's answer for the bundle's own name; the
// last one, for FFmpeg's usual name, is still the thread's.
void LogLoadFailure(const platform::PathChar* codec_folder, const CodecLibraryFiles& files,
                    const char* private_error) {
  char folder[kPathTextSize];
  char plain_error[512];
  platform::PathText(codec_folder, folder, sizeof folder);
  platform::LastLoadError(plain_error, sizeof plain_error);
  LogReason(kLogWarning, "InitOstrel failed: cannot load %s from %s: %s; nor %s: %s", files.private_name, folder,
            private_error[0] != '\0' ? private_error : "no reason given", files.plain_name,
            plain_error[0] != '\0' ? plain_error : "no reason given");
}

// Each library the loader opens, under the bundle's own name or else
// FFmpeg's usual one, into the runtime's handles; false, said in the log,
// at the first that loads under neither.
bool LoadOpenedLibraries(CodecRuntime& runtime, const platform::PathChar* codec_folder) {
  for (int index = 0; index < kOpenedCodecLibraryCount; ++index) {
    const CodecLibraryFiles& files = kCodecLibraryFiles[index];
    platform::ModuleHandle handle = LoadCodecLibrary(codec_folder, files.private_name);
    if (handle == nullptr) {
      char private_error[512] = "";
      if (LogWanted(kLogWarning)) platform::LastLoadError(private_error, sizeof private_error);
      handle = LoadCodecLibrary(codec_folder, files.plain_name);
      if (handle == nullptr) {
        LogLoadFailure(codec_folder, files, private_error);
        return false;
      }
    }
    runtime.modules[index] = handle;
  }
  return true;
}

bool FolderHasFile(const platform::PathChar* codec_folder, const char* name) {
  platform::PathChar path[platform::kPathCapacity];
  return JoinPath(path, platform::kPathCapacity, codec_folder, name) && platform::IsFile(path);
}

// A library whose dependency is missing fails to load, and Wine's loader then
// keeps the dependencies it had already loaded from the folder. So a folder
// that lacks a file is refused before anything is loaded from it: one of the
// opened libraries under either name, or, beside the bundle's own libavfilter,
// a dependency under the bundle's name (what that libavfilter imports). A
// stock build's dependencies are left to the loader: which ones it needs
// depends on how it was configured.
bool HoldsEveryLibrary(const platform::PathChar* codec_folder) {
  const bool bundle = FolderHasFile(codec_folder, kCodecLibraryFiles[0].private_name);
  for (const CodecLibraryFiles& files : kCodecLibraryFiles) {
    if (files.gpl_only || (!files.opened && !bundle)) continue;
    if (FolderHasFile(codec_folder, files.private_name)) continue;
    if (files.opened && FolderHasFile(codec_folder, files.plain_name)) continue;
    char folder[kPathTextSize];
    platform::PathText(codec_folder, folder, sizeof folder);
    if (files.opened) {
      LogReason(kLogWarning, "InitOstrel failed: cannot load %s from %s: no such file; nor %s: no such file",
                files.private_name, folder, files.plain_name);
    } else {
      LogReason(kLogWarning, "InitOstrel failed: %s, which %s needs, is not in %s", files.private_name,
                kCodecLibraryFiles[0].private_name, folder);
    }
    return false;
  }
  return true;
}

}  // namespace

int InitCodecRuntime() {
  CodecRuntime& runtime = Runtime();
  if (runtime.ready) return 1;
  // What an earlier failed attempt left loaded is let go before starting over,
  // so every handle is held once.
  ReleaseLibraries(runtime);

  platform::PathChar szPath[platform::kPathCapacity];
  if (!GetModuleDirectory(runtime.module_handle, szPath, platform::kPathCapacity)) {
    LogReason(kLogWarning, "InitOstrel failed: the library's own file name cannot be read");
    return 0;
  }
  platform::PathChar szCodecPath[platform::kPathCapacity];
  if (!FindCodecDirectory(szPath, szCodecPath, platform::kPathCapacity)) {
    LogMissingFolder(szPath);
    return 0;
  }
  if (!HoldsEveryLibrary(szCodecPath)) return 0;

  if (!LoadOpenedLibraries(runtime, szCodecPath)) return 0;
  const char* missing = nullptr;
  if (!ResolveEntryPoints(runtime.entry_points, ResolveFromRuntime, &runtime, &missing)) {
    LogReason(kLogWarning, "InitOstrel failed: the codec libraries lack the function %s", missing);
    return 0;
  }
  ConnectLoadedLogger();
  runtime.entry_points.avfilter_register_all();
  runtime.ready = true;
  ++runtime.load;
  return 1;
}

void UninitCodecRuntime() { ReleaseLibraries(Runtime()); }

}  // namespace ostrel
