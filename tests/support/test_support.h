// What the black-box tests need to use the library as a host does: a layout
// of the built library and codec folders in a temporary directory, the
// library loaded by file name with its six exports resolved, and buffers
// followed by an inaccessible page (guarded_buffer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "host/library.h"
#include "ostrel.h"

namespace ostrel_test {

namespace fs = std::filesystem;

// The library loaded by file name with its six exports resolved, as the
// host program loads it.
using Exports = ostrel_host::OstrelApi;
using LoadedLibrary = ostrel_host::OstrelLibrary;

// The platform's file names.
const char* LibraryFileName();                 // libostrel.so / ostrel.dll
std::set<std::string> CodecLibraryFileNames();  // the three the library opens

// The built library and a complete codec folder, from the environment
// (OSTREL_LIBRARY, OSTREL_CODEC_FOLDER).
fs::path BuiltLibrary();
fs::path CodecFolder();

// Threads of this process.
int ThreadCount();

// Bytes of memory this process uses, for checks that a long run does not
// grow: the resident set (the working set on Windows), or under
// AddressSanitizer (whose quarantine of freed blocks grows the resident set
// without any leak) its count of live heap bytes. -1 when unreadable.
std::int64_t MemoryInUse();

// False under valgrind, whose allocator keeps freed memory out of use for a
// while, so that the process grows with the bytes it frees: a bound on growth
// means nothing there.
bool MemoryGrowthMeasurable();
bool RunningUnderValgrind();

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
  // A folder holding copies of every file of `source`.
  fs::path AddCodecFolderFrom(const std::string& name, const fs::path& source);
  fs::path AddEmptyFolder(const std::string& name);
  void AddPlainFile(const std::string& name);
  // The bundle's lostrel-4 beside the library, as a host lays them out, and
  // the library loaded from here; null, with `error`, when it does not load.
  std::unique_ptr<LoadedLibrary> LoadWithCodecFolder(std::string* error);

 private:
  fs::path directory_;
};

// Address ranges taken by the modules of one folder, as a host sees them.
struct AddressRange {
  std::uintptr_t start = 0;
  std::size_t size = 0;
};
std::vector<AddressRange> ModuleRanges(const fs::path& folder);

// Claims address ranges the way a host's own allocations might once the
// modules that held them are unloaded, so that the next load has to land
// elsewhere; released on destruction. complete() is false when a range could
// not be had exactly.
class AddressReservation {
 public:
  explicit AddressReservation(const std::vector<AddressRange>& ranges);
  ~AddressReservation();
  AddressReservation(const AddressReservation&) = delete;
  AddressReservation& operator=(const AddressReservation&) = delete;
  bool complete() const { return complete_; }

 private:
  std::vector<AddressRange> reserved_;
  bool complete_ = true;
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

// A path as a filter option inside a graph description: forward slashes, and
// a drive letter's colon escaped for both the graph's and the options' parser.
std::string GraphPath(const fs::path& path);

}  // namespace ostrel_test
