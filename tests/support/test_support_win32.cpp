#include <windows.h>
#include <psapi.h>

#include <stdexcept>

#include "test_support.h"
#include "thread_count_win32.h"

namespace ostrel_test {

void* LoadedLibrarySymbol(const fs::path& file, const char* name) {
  HMODULE module = GetModuleHandleW(file.wstring().c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

bool RunningUnderValgrind() { return false; }

int ThreadCount() {
  return ostrel_win32::ProcessThreadCount();
}

std::int64_t MemoryInUse() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  // The working set, as the resident set on Linux (Wine reports no private
  // bytes).
  return static_cast<std::int64_t>(counters.WorkingSetSize);
}

bool ModuleLoadedFrom(const fs::path& folder) {
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) {
    if (GetModuleHandleW(entry.path().wstring().c_str()) != nullptr) return true;
  }
  return false;
}

std::vector<AddressRange> ModuleRanges(const fs::path& folder) {
  std::vector<AddressRange> ranges;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) {
    HMODULE module = GetModuleHandleW(entry.path().wstring().c_str());
    if (module == nullptr) continue;
    // The image's extent, from its own headers.
    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    ranges.push_back({reinterpret_cast<std::uintptr_t>(module), nt->OptionalHeader.SizeOfImage});
  }
  return ranges;
}

AddressReservation::AddressReservation(const std::vector<AddressRange>& ranges) {
  for (const AddressRange& range : ranges) {
    void* got = VirtualAlloc(reinterpret_cast<void*>(range.start), range.size, MEM_RESERVE, PAGE_NOACCESS);
    if (got == nullptr) {
      complete_ = false;
      continue;
    }
    reserved_.push_back({reinterpret_cast<std::uintptr_t>(got), range.size});
  }
}

AddressReservation::~AddressReservation() {
  for (const AddressRange& range : reserved_) VirtualFree(reinterpret_cast<void*>(range.start), 0, MEM_RELEASE);
}

}  // namespace ostrel_test
