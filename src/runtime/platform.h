// What the codec run-time needs from the operating system. One implementation
// per platform (platform_win32.cpp, platform_posix.cpp), chosen by the build.
#pragma once

#include <cstddef>

#include "runtime/codec_library.h"
#include "runtime/platform_types.h"

namespace ostrel::platform {

using ModuleHandle = void*;

// Full file name of this library's own module. False when it cannot be read
// or does not fit in `capacity` characters including the terminator.
bool ModuleFileName(ModuleHandle own_module, PathChar* out, std::size_t capacity);

// True exactly when `path` names an existing directory.
bool IsDirectory(const PathChar* path);

// Loads the library at `path` with its own folder searched first for its
// dependencies. Null on failure, with nothing left loaded.
ModuleHandle LoadLibraryFromFolder(const PathChar* path);

void* FindSymbol(ModuleHandle library, const char* name);

// Releases a handle from LoadLibraryFromFolder (and what it loaded with it).
void FreeLibrary(ModuleHandle library);

// The platform's file names for one of the codec libraries: the bundle's own,
// built with a private suffix so that it is never taken for a player's FFmpeg
// of the same version (nor the player's for it), and FFmpeg's usual name, for
// a codec folder filled with a stock build.
struct CodecLibraryNames {
  const char* private_name;
  const char* plain_name;
};
CodecLibraryNames CodecLibraryFileNames(CodecLibrary library);

// Copies `size` bytes between buffers that do not overlap: the platform's
// fastest way for the picture-sized copies of the video path.
void CopyBytes(void* destination, const void* source, std::size_t size);

}  // namespace ostrel::platform
