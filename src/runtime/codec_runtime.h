// Process-wide codec run-time: the library handles and the entry-point table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/codec_entry_points.h"
#include "runtime/codec_library.h"
#include "runtime/platform.h"

namespace ostrel {

struct CodecRuntime {
  platform::ModuleHandle module_handle = nullptr;  // this library, stored at attach
  // One per opened codec library, indexed by CodecLibrary.
  platform::ModuleHandle modules[kOpenedCodecLibraryCount] = {};
  CodecEntryPoints entry_points;
  // Set once every library is loaded, the table is complete and the filters
  // are registered; cleared when the libraries are released.
  bool ready = false;
  // Counts the successful initialisations. Graphs are made by the libraries
  // of one load; after UninitOstrel and a new InitOstrel those may sit at
  // other addresses, so whatever a context holds from an earlier load must
  // never be called or freed through the table.
  std::uint32_t load = 0;
};

CodecRuntime& Runtime();

// The entry-point table. Only valid while CodecReady().
inline const CodecEntryPoints& Codec() { return Runtime().entry_points; }
inline bool CodecReady() { return Runtime().ready; }
inline std::uint32_t CurrentLoad() { return Runtime().load; }

int InitCodecRuntime();
void UninitCodecRuntime();

// The directory of the module file, without a trailing separator (empty when
// the name has none). False when the name cannot be read.
bool GetModuleDirectory(platform::ModuleHandle module, platform::PathChar* out,
                        std::size_t capacity);

// Writes "<module_directory><sep>lostrel-N" for the highest N in 20..2 that
// names a directory. False when none does or a path would not fit.
bool FindCodecDirectory(const platform::PathChar* module_directory, platform::PathChar* out,
                        std::size_t capacity);

// Loads "<codec_folder><sep><file_name>". Null when the path does not fit or
// the library does not load.
platform::ModuleHandle LoadCodecLibrary(const platform::PathChar* codec_folder,
                                        const char* file_name);

// Writes "<directory><sep><name>" (name is ASCII). False, with `out` holding
// an empty string, when the result would not fit in `capacity` characters.
bool JoinPath(platform::PathChar* out, std::size_t capacity, const platform::PathChar* directory,
              const char* name);

}  // namespace ostrel
