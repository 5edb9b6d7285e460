/*
 * Swaps heap functions in loaded DLLs by overwriting the addresses in their import tables, leaving
 * msvcrt.dll's own code as it is. FindRunTimeHeap comes first, since the addresses it looks up are
 * what RedirectHeapImports later searches for. That function pairs old and new addresses, then
 * walks the process's modules and hands those under the folder to RedirectImports. Modules loaded
 * after the walk keep their original imports.
 */
#include "heap_imports_win32.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

namespace ostrel_heap {
namespace {

struct Redirect {
  void* original;
  void* replacement;
};

// Points every import slot of `module` that holds one of the originals at
// its replacement.
void RedirectImports(HMODULE module, const Redirect* redirects, std::size_t count) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  // The import table has one descriptor per imported DLL and ends at one whose Name is zero.
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    // FirstThunk leads to the slots the loader has filled with addresses, so matching needs no
    // names. A zero slot ends the list, so a null original never matches.
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk); slot->u1.Function != 0;
         ++slot) {
      for (std::size_t i = 0; i < count; ++i) {
        if (reinterpret_cast<void*>(slot->u1.Function) != redirects[i].original) continue;
        DWORD protection = 0;
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
        slot->u1.Function = reinterpret_cast<ULONG_PTR>(redirects[i].replacement);
        // Puts the page's former protection back. The call fails without a valid pointer for the
        // old value, so the same variable serves again.
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      }
    }
  }
}

template <typename Function>
bool Find(HMODULE module, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

}  // namespace

bool FindRunTimeHeap(HeapFunctions* run_time) {
  const HMODULE module = GetModuleHandleW(L"msvcrt.dll");
  if (module == nullptr) return false;
  // Stops at the first missing function, leaving that member null and the later ones untouched.
  return Find(module, "malloc", &run_time->malloc) && Find(module, "calloc", &run_time->calloc) &&
         Find(module, "realloc", &run_time->realloc) && Find(module, "free", &run_time->free) &&
         Find(module, "_aligned_malloc", &run_time->aligned_malloc) &&
         Find(module, "_aligned_realloc", &run_time->aligned_realloc) &&
         Find(module, "_aligned_free", &run_time->aligned_free);
}

int RedirectHeapImports(std::wstring folder, const HeapFunctions& run_time, const HeapFunctions& replacement) {
  auto pair = [](auto original, auto other) {
    return Redirect{reinterpret_cast<void*>(original), reinterpret_cast<void*>(other)};
  };
  const Redirect redirects[] = {
      pair(run_time.malloc, replacement.malloc),
      pair(run_time.calloc, replacement.calloc),
      pair(run_time.realloc, replacement.realloc),
      pair(run_time.free, replacement.free),
      pair(run_time.aligned_malloc, replacement.aligned_malloc),
      pair(run_time.aligned_realloc, replacement.aligned_realloc),
      pair(run_time.aligned_free, replacement.aligned_free),
  };
  CharLowerW(folder.data());
  const HMODULE program = GetModuleHandleW(nullptr);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  MODULEENTRY32W entry{};
  // Module32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  int redirected = 0;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    std::wstring path = entry.szExePath;
    CharLowerW(path.data());
    // Both sides are lower case by now: "c:\app" matches the first 6 characters of "c:\app\x.dll".
    if (entry.hModule == program || path.compare(0, folder.size(), folder) != 0) continue;
    RedirectImports(entry.hModule, redirects, sizeof redirects / sizeof redirects[0]);
    ++redirected;
  }
  CloseHandle(snapshot);
  return redirected;
}

}  // namespace ostrel_heap
