// What the black-box tests need to use the library as a host does: a layout
// of the built library and codec folders in a temporary directory, the
// library loaded by file name with its six exports resolved, and buffers
// followed by an inaccessible page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ostrel.h"

namespace ostrel_test {

namespace fs = std::filesystem;

struct Exports {
  PFN_InitOstrel InitOstrel = nullptr;
  PFN_UninitOstrel UninitOstrel = nullptr;
  PFN_CreateOstrelContext CreateOstrelContext = nullptr;
  PFN_DestroyOstrelContext DestroyOstrelContext = nullptr;
  PFN_ProcessAudio ProcessAudio = nullptr;
  PFN_ProcessVideo ProcessVideo = nullptr;
};

// One loaded copy of the library; unloaded on destruction.
class LoadedLibrary {
 public:
  // Null (with `error` set) when the file does not load or an export is missing.
  static std::unique_ptr<LoadedLibrary> Open(const fs::path& file, std::string* error);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  const Exports& api() const { return api_; }
  void* Symbol(const char* name) const;

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
  Exports api_;
};

// The platform's file names.
const char* LibraryFileName();                 // libostrel.so / ostrel.dll
std::set<std::string> CodecLibraryFileNames();  // the three the library opens

// The built library and a complete codec folder, from the environment
// (OSTREL_LIBRARY, OSTREL_CODEC_FOLDER).
fs::path BuiltLibrary();
fs::path CodecFolder();

// True when any file of `folder` is mapped into this process as a module.
bool ModuleLoadedFrom(const fs::path& folder);

// A fresh directory holding a copy of the library, removed on destruction.
// Every layout's library is a separate file, hence a separate run-time.
class CodecLayout {
 public:
  CodecLayout();
  ~CodecLayout();
  CodecLayout(const CodecLayout&) = delete;
  CodecLayout& operator=(const CodecLayout&) = delete;

  const fs::path& directory() const { return directory_; }
  fs::path library() const { return directory_ / LibraryFileName(); }

  // A folder with every codec file but those in `left_out`.
  fs::path AddCodecFolder(const std::string& name, const std::set<std::string>& left_out = {});
  fs::path AddEmptyFolder(const std::string& name);
  void AddPlainFile(const std::string& name);

 private:
  fs::path directory_;
};

// `size` usable bytes that end right before an inaccessible page.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A library copy, initialised once and shared by the tests of one program.
const Exports& SharedRuntime();

// The codec folder the shared run-time loaded from.
fs::path SharedCodecFolder();

// A function of one of the codec libraries ("avfilter", "avutil", "avcodec")
// as loaded by the shared run-time; null when absent.
void* SharedCodecSymbol(const char* library, const char* name);

// The platform's lookup of a function in a library that is already loaded.
void* LoadedLibrarySymbol(const fs::path& file, const char* name);

fs::path TemporaryRoot();

}  // namespace ostrel_test
