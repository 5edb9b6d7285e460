// The failing allocator on Windows. Every module imports its heap functions
// from the C run-time DLL by address, so the import slots of the layout's
// modules (ostrel.dll and its FFmpeg DLLs, not the test program) are pointed
// at wrappers that fail on request and otherwise call the run-time's own
// functions. FFmpeg's av_malloc is _aligned_malloc there; the C++ run-time
// linked into ostrel.dll calls malloc.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstddef>
#include <string>

#include "failing_allocator.h"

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

void* __cdecl FailingMalloc(std::size_t size) { return Fails() ? nullptr : Made(run_time_malloc(size)); }
void* __cdecl FailingCalloc(std::size_t count, std::size_t size) {
  return Fails() ? nullptr : Made(run_time_calloc(count, size));
}
void __cdecl FailingFree(void* block) {
  Freed(block);
  run_time_free(block);
}
void* __cdecl FailingRealloc(void* block, std::size_t size) {
  if (block != nullptr && size == 0) {
    FailingFree(block);
    return nullptr;
  }
  if (Fails()) return nullptr;
  void* moved = run_time_realloc(block, size);
  return block == nullptr ? Made(moved) : moved;
}
void* __cdecl FailingAlignedMalloc(std::size_t size, std::size_t alignment) {
  return Fails() ? nullptr : Made(run_time_aligned_malloc(size, alignment));
}
void __cdecl FailingAlignedFree(void* block) {
  Freed(block);
  run_time_aligned_free(block);
}
void* __cdecl FailingAlignedRealloc(void* block, std::size_t size, std::size_t alignment) {
  if (block != nullptr && size == 0) {
    FailingAlignedFree(block);
    return nullptr;
  }
  if (Fails()) return nullptr;
  void* moved = run_time_aligned_realloc(block, size, alignment);
  return block == nullptr ? Made(moved) : moved;
}

struct Redirect {
  void* original;
  void* replacement;
};

// Points every import slot of `module` that holds one of the run-time's
// heap functions at its replacement.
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
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(redirects[i].replacement);
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      }
    }
  }
}

}  // namespace

extern "C" int PrepareFailingAllocator(const char* folder) {
  const HMODULE run_time = GetModuleHandleW(L"msvcrt.dll");
  if (run_time == nullptr) return 0;
  auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(run_time, name)); };
  run_time_malloc = reinterpret_cast<MallocFunction>(find("malloc"));
  run_time_calloc = reinterpret_cast<CallocFunction>(find("calloc"));
  run_time_realloc = reinterpret_cast<ReallocFunction>(find("realloc"));
  run_time_free = reinterpret_cast<FreeFunction>(find("free"));
  run_time_aligned_malloc = reinterpret_cast<AlignedMallocFunction>(find("_aligned_malloc"));
  run_time_aligned_realloc = reinterpret_cast<AlignedReallocFunction>(find("_aligned_realloc"));
  run_time_aligned_free = reinterpret_cast<FreeFunction>(find("_aligned_free"));
  if (!run_time_malloc || !run_time_calloc || !run_time_realloc || !run_time_free || !run_time_aligned_malloc ||
      !run_time_aligned_realloc || !run_time_aligned_free) {
    return 0;
  }
  const Redirect redirects[] = {
      {reinterpret_cast<void*>(run_time_malloc), reinterpret_cast<void*>(&FailingMalloc)},
      {reinterpret_cast<void*>(run_time_calloc), reinterpret_cast<void*>(&FailingCalloc)},
      {reinterpret_cast<void*>(run_time_realloc), reinterpret_cast<void*>(&FailingRealloc)},
      {reinterpret_cast<void*>(run_time_free), reinterpret_cast<void*>(&FailingFree)},
      {reinterpret_cast<void*>(run_time_aligned_malloc), reinterpret_cast<void*>(&FailingAlignedMalloc)},
      {reinterpret_cast<void*>(run_time_aligned_realloc), reinterpret_cast<void*>(&FailingAlignedRealloc)},
      {reinterpret_cast<void*>(run_time_aligned_free), reinterpret_cast<void*>(&FailingAlignedFree)},
  };
  // The layout's modules: its folder's path, compared without regard to case.
  std::wstring layout(folder, folder + std::char_traits<char>::length(folder));
  const int wide = MultiByteToWideChar(CP_UTF8, 0, folder, -1, nullptr, 0);
  if (wide <= 0) return 0;
  layout.assign(static_cast<std::size_t>(wide - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, folder, -1, layout.data(), wide);
  CharLowerW(layout.data());
  const HMODULE program = GetModuleHandleW(nullptr);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int redirected = 0;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    std::wstring path = entry.szExePath;
    CharLowerW(path.data());
    if (entry.hModule == program || path.compare(0, layout.size(), layout) != 0) continue;
    RedirectImports(entry.hModule, redirects, sizeof redirects / sizeof redirects[0]);
    ++redirected;
  }
  CloseHandle(snapshot);
  return redirected > 0;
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
