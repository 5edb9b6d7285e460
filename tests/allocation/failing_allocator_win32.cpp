// The failing allocator on Windows: the heap imports of the layout's modules
// (ostrel.dll and its FFmpeg DLLs, not the test program) are pointed at
// wrappers that fail on request and otherwise call the run-time's own
// functions. FFmpeg's av_malloc is _aligned_malloc there; the C++ run-time
// linked into ostrel.dll calls malloc.
#include <windows.h>

#include <cstddef>
#include <string>

#include "failing_allocator.h"
#include "heap_imports_win32.h"

namespace {

ostrel_heap::HeapFunctions run_time;

bool recording = false;
bool failing = false;
long long first_failure = 0;
AllocationRecord record;

bool Fails() {
  if (!failing) return false;
  if (record.requested++ < first_failure) return false;
  ++record.failed;
  return true;
}

void* Made(void* block) {
  if (recording && block != nullptr) ++record.live;
  return block;
}

void Freed(void* block) {
  if (recording && block != nullptr) --record.live;
}

void* __cdecl FailingMalloc(std::size_t size) { return Fails() ? nullptr : Made(run_time.malloc(size)); }
void* __cdecl FailingCalloc(std::size_t count, std::size_t size) {
  return Fails() ? nullptr : Made(run_time.calloc(count, size));
}
void __cdecl FailingFree(void* block) {
  Freed(block);
  run_time.free(block);
}
void* __cdecl FailingRealloc(void* block, std::size_t size) {
  if (block != nullptr && size == 0) {
    FailingFree(block);
    return nullptr;
  }
  if (Fails()) return nullptr;
  void* moved = run_time.realloc(block, size);
  return block == nullptr ? Made(moved) : moved;
}
void* __cdecl FailingAlignedMalloc(std::size_t size, std::size_t alignment) {
  return Fails() ? nullptr : Made(run_time.aligned_malloc(size, alignment));
}
void __cdecl FailingAlignedFree(void* block) {
  Freed(block);
  run_time.aligned_free(block);
}
void* __cdecl FailingAlignedRealloc(void* block, std::size_t size, std::size_t alignment) {
  if (block != nullptr && size == 0) {
    FailingAlignedFree(block);
    return nullptr;
  }
  if (Fails()) return nullptr;
  void* moved = run_time.aligned_realloc(block, size, alignment);
  return block == nullptr ? Made(moved) : moved;
}

}  // namespace

extern "C" int PrepareFailingAllocator(const char* folder) {
  if (!ostrel_heap::FindRunTimeHeap(&run_time)) return 0;
  const ostrel_heap::HeapFunctions failing{&FailingMalloc, &FailingCalloc,         &FailingRealloc,
                                           &FailingFree,   &FailingAlignedMalloc,  &FailingAlignedRealloc,
                                           &FailingAlignedFree};
  const int wide = MultiByteToWideChar(CP_UTF8, 0, folder, -1, nullptr, 0);
  if (wide <= 0) return 0;
  std::wstring layout(static_cast<std::size_t>(wide - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, folder, -1, layout.data(), wide);
  return ostrel_heap::RedirectHeapImports(layout, run_time, failing) > 0;
}

extern "C" void StartRecordingAllocations(void) {
  record = AllocationRecord{};
  failing = false;
  recording = true;
}

extern "C" void FailAllocationsFrom(long long first) {
  first_failure = first;
  record.requested = 0;
  failing = recording;
}

extern "C" void LetAllocationsThrough(void) { failing = false; }

extern "C" AllocationRecord StopRecordingAllocations(void) {
  recording = false;
  failing = false;
  return record;
}
