// The harness's allocation counter. On Windows every module imports its heap
// functions from the C run-time DLL by address, so the counter rewrites those
// import slots in the DLL and its FFmpeg DLLs (the modules of the layout, not
// the harness itself) to point at counting wrappers that call the run-time's
// own functions. FFmpeg's av_malloc is _aligned_malloc there; the C++
// run-time linked into ostrel.dll calls malloc.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "allocation_counter.h"
#include "host_library.h"

namespace {

using MallocFunction = void*(__cdecl*)(std::size_t);
using CallocFunction = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFunction = void*(__cdecl*)(void*, std::size_t);
using FreeFunction = void(__cdecl*)(void*);
using AlignedMallocFunction = void*(__cdecl*)(std::size_t, std::size_t);
using AlignedReallocFunction = void*(__cdecl*)(void*, std::size_t, std::size_t);

MallocFunction run_time_malloc;
CallocFunction run_time_calloc;
ReallocFunction run_time_realloc;
FreeFunction run_time_free;
AlignedMallocFunction run_time_aligned_malloc;
AlignedReallocFunction run_time_aligned_realloc;
FreeFunction run_time_aligned_free;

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
  return run_time_malloc(size);
}
void* __cdecl CountedCalloc(std::size_t count, std::size_t size) {
  Note(count * size);
  return run_time_calloc(count, size);
}
void* __cdecl CountedRealloc(void* block, std::size_t size) {
  NoteRealloc(block, size);
  return run_time_realloc(block, size);
}
void __cdecl CountedFree(void* block) {
  NoteFree(block);
  run_time_free(block);
}
void* __cdecl CountedAlignedMalloc(std::size_t size, std::size_t alignment) {
  Note(size);
  return run_time_aligned_malloc(size, alignment);
}
void* __cdecl CountedAlignedRealloc(void* block, std::size_t size, std::size_t alignment) {
  NoteRealloc(block, size);
  return run_time_aligned_realloc(block, size, alignment);
}
void __cdecl CountedAlignedFree(void* block) {
  NoteFree(block);
  run_time_aligned_free(block);
}

struct Redirect {
  void* original;
  void* counted;
};

// Points every import slot of `module` that holds one of the run-time's
// heap functions at its counting wrapper.
void RedirectImports(HMODULE module, const Redirect* redirects, std::size_t count) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk); slot->u1.Function != 0;
         ++slot) {
      for (std::size_t i = 0; i < count; ++i) {
        if (reinterpret_cast<void*>(slot->u1.Function) != redirects[i].original) continue;
        DWORD protection = 0;
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(redirects[i].counted);
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      }
    }
  }
}

bool InstallOnce() {
  static const bool installed = [] {
    const HMODULE run_time = GetModuleHandleW(L"msvcrt.dll");
    if (run_time == nullptr) return false;
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(run_time, name)); };
    run_time_malloc = reinterpret_cast<MallocFunction>(find("malloc"));
    run_time_calloc = reinterpret_cast<CallocFunction>(find("calloc"));
    run_time_realloc = reinterpret_cast<ReallocFunction>(find("realloc"));
    run_time_free = reinterpret_cast<FreeFunction>(find("free"));
    run_time_aligned_malloc = reinterpret_cast<AlignedMallocFunction>(find("_aligned_malloc"));
    run_time_aligned_realloc = reinterpret_cast<AlignedReallocFunction>(find("_aligned_realloc"));
    run_time_aligned_free = reinterpret_cast<FreeFunction>(find("_aligned_free"));
    if (!run_time_malloc || !run_time_calloc || !run_time_realloc || !run_time_free ||
        !run_time_aligned_malloc || !run_time_aligned_realloc || !run_time_aligned_free) {
      return false;
    }
    const Redirect redirects[] = {
        {reinterpret_cast<void*>(run_time_malloc), reinterpret_cast<void*>(&CountedMalloc)},
        {reinterpret_cast<void*>(run_time_calloc), reinterpret_cast<void*>(&CountedCalloc)},
        {reinterpret_cast<void*>(run_time_realloc), reinterpret_cast<void*>(&CountedRealloc)},
        {reinterpret_cast<void*>(run_time_free), reinterpret_cast<void*>(&CountedFree)},
        {reinterpret_cast<void*>(run_time_aligned_malloc), reinterpret_cast<void*>(&CountedAlignedMalloc)},
        {reinterpret_cast<void*>(run_time_aligned_realloc), reinterpret_cast<void*>(&CountedAlignedRealloc)},
        {reinterpret_cast<void*>(run_time_aligned_free), reinterpret_cast<void*>(&CountedAlignedFree)},
    };
    // The layout's modules: its folder's path, compared without regard to case.
    std::wstring layout = ostrel_host::fs::u8path(ostrel_bench::LayoutDirectory()).wstring();
    CharLowerW(layout.data());
    const HMODULE harness = GetModuleHandleW(nullptr);
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int redirected = 0;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
      std::wstring path = entry.szExePath;
      CharLowerW(path.data());
      if (entry.hModule == harness || path.compare(0, layout.size(), layout) != 0) continue;
      RedirectImports(entry.hModule, redirects, sizeof redirects / sizeof redirects[0]);
      ++redirected;
    }
    CloseHandle(snapshot);
    return redirected > 0;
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
