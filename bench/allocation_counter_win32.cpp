// The harness's allocation counter: the heap imports of the DLL and its FFmpeg
// DLLs (the modules of the layout, not the harness itself) are pointed at
// counting wrappers that call the run-time's own functions. FFmpeg's
// av_malloc is _aligned_malloc there; the C++ run-time linked into ostrel.dll
// calls malloc.
#include <cstddef>
#include <string>

#include "allocation_counter.h"
#include "heap_imports_win32.h"
#include "host_library.h"

namespace {

ostrel_heap::HeapFunctions run_time;

bool counting = false;
AllocationCounts counted;

void Note(std::size_t size) {
  if (!counting) return;
  ++counted.allocations;
  counted.bytes += static_cast<long long>(size);
  if (size >= OSTREL_LARGE_BLOCK) ++counted.large;
}

void NoteFree(const void* block) {
  if (counting && block != nullptr) ++counted.frees;
}

void NoteRealloc(const void* block, std::size_t size) {
  if (size == 0 && block != nullptr) {
    NoteFree(block);
  } else {
    Note(size);
  }
}

void* __cdecl CountedMalloc(std::size_t size) {
  Note(size);
  return run_time.malloc(size);
}
void* __cdecl CountedCalloc(std::size_t count, std::size_t size) {
  Note(count * size);
  return run_time.calloc(count, size);
}
void* __cdecl CountedRealloc(void* block, std::size_t size) {
  NoteRealloc(block, size);
  return run_time.realloc(block, size);
}
void __cdecl CountedFree(void* block) {
  NoteFree(block);
  run_time.free(block);
}
void* __cdecl CountedAlignedMalloc(std::size_t size, std::size_t alignment) {
  Note(size);
  return run_time.aligned_malloc(size, alignment);
}
void* __cdecl CountedAlignedRealloc(void* block, std::size_t size, std::size_t alignment) {
  NoteRealloc(block, size);
  return run_time.aligned_realloc(block, size, alignment);
}
void __cdecl CountedAlignedFree(void* block) {
  NoteFree(block);
  run_time.aligned_free(block);
}

bool InstallOnce() {
  static const bool installed = [] {
    if (!ostrel_heap::FindRunTimeHeap(&run_time)) return false;
    const ostrel_heap::HeapFunctions counted_heap{&CountedMalloc,        &CountedCalloc,         &CountedRealloc,
                                                  &CountedFree,          &CountedAlignedMalloc,  &CountedAlignedRealloc,
                                                  &CountedAlignedFree};
    // The layout's modules.
    const std::wstring layout = ostrel_host::fs::u8path(ostrel_bench::LayoutDirectory()).wstring();
    return ostrel_heap::RedirectHeapImports(layout, run_time, counted_heap) > 0;
  }();
  return installed;
}

}  // namespace

extern "C" int StartCountingAllocations(void) {
  if (!InstallOnce()) return 0;
  counted = AllocationCounts{};
  counting = true;
  return 1;
}

extern "C" AllocationCounts StopCountingAllocations(void) {
  counting = false;
  return counted;
}
