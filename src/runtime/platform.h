// What the codec run-time needs from the operating system. One implementation
// per platform (platform_win32.cpp, platform_posix.cpp), chosen by the build.
#pragma once

#include <cstddef>

#include "runtime/platform_types.h"

namespace ostrel::platform {

using ModuleHandle = void*;

// Full file name of this library's own module. False when it cannot be read
// or does not fit in `capacity` characters including the terminator.
bool ModuleFileName(ModuleHandle own_module, PathChar* out, std::size_t capacity);

// True exactly when `path` names an existing directory.
bool IsDirectory(const PathChar* path);

// True exactly when `path` names an existing file that is not a directory.
bool IsFile(const PathChar* path);

// Loads the library at `path` with its own folder searched first for its
// dependencies. Null on failure, with nothing left loaded.
ModuleHandle LoadLibraryFromFolder(const PathChar* path);

// Why the last LoadLibraryFromFolder of this thread failed, in the system's
// words, as one line ("" when unknown).
void LastLoadError(char* out, std::size_t capacity);

// `path` as UTF-8 for a message, cut to fit `capacity`.
void PathText(const PathChar* path, char* out, std::size_t capacity);

void* FindSymbol(ModuleHandle library, const char* name);

// Releases a handle from LoadLibraryFromFolder (and what it loaded with it).
void FreeLibrary(ModuleHandle library);

// Copies `size` bytes between buffers that do not overlap: the platform's
// fastest way for the picture-sized copies of the video path.
void CopyBytes(void* destination, const void* source, std::size_t size);

// The process-wide lock that keeps loading and releasing the codec libraries
// (InitOstrel, UninitOstrel) from overlapping one another.
void LockLoading();
void UnlockLoading();

// Lets other threads run while this one waits for them. `round` counts the
// waits so far: the first ones only yield, later ones sleep briefly, so that
// a wait on a long call does not spin.
void PauseWhileWaiting(unsigned round);

// True once the process is ending and every other thread has been stopped
// where it was (Windows ends them before it unloads the DLLs), so that a
// call counted as running never returns. Never on POSIX, where exit() leaves
// the other threads running.
bool OtherThreadsStoppedForExit();

}  // namespace ostrel::platform
