// The C run-time's heap functions as Windows modules import them, and a way to
// point those imports at other functions: for counting (the benchmark) or
// failing (the allocation tests) what the library and its FFmpeg DLLs
// allocate. Every module imports them from msvcrt.dll by address, so
// rewriting a module's import slots changes what that module calls.
#pragma once

#include <cstddef>
#include <string>

namespace ostrel_heap {

// In this order, so that one can be written as a list of its functions.
struct HeapFunctions {
  void*(__cdecl* malloc)(std::size_t) = nullptr;
  void*(__cdecl* calloc)(std::size_t, std::size_t) = nullptr;
  void*(__cdecl* realloc)(void*, std::size_t) = nullptr;
  void(__cdecl* free)(void*) = nullptr;
  void*(__cdecl* aligned_malloc)(std::size_t, std::size_t) = nullptr;
  void*(__cdecl* aligned_realloc)(void*, std::size_t, std::size_t) = nullptr;
  void(__cdecl* aligned_free)(void*) = nullptr;
};

// msvcrt.dll's own; false when one is missing.
bool FindRunTimeHeap(HeapFunctions* run_time);

// Points the import slots holding `run_time`'s functions, in every module
// loaded from `folder` (compared without regard to case) but the program
// itself, at `replacement`'s. Returns how many modules it changed.
int RedirectHeapImports(std::wstring folder, const HeapFunctions& run_time, const HeapFunctions& replacement);

}  // namespace ostrel_heap
