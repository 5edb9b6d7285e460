#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <stdexcept>

#include "test_support.h"

namespace ostrel_test {

void* LoadedLibrarySymbol(const fs::path& file, const char* name) {
  HMODULE module = GetModuleHandleW(file.wstring().c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD process = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

std::int64_t MemoryInUse() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<std::int64_t>(counters.WorkingSetSize);
}

bool ModuleLoadedFrom(const fs::path& folder) {
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) {
    if (GetModuleHandleW(entry.path().wstring().c_str()) != nullptr) return true;
  }
  return false;
}

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  const std::size_t usable = (size + page - 1) / page * page;
  mapping_size_ = usable + page;
  mapping_ = VirtualAlloc(nullptr, mapping_size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
  auto* base = static_cast<std::uint8_t*>(mapping_);
  DWORD old_protection = 0;
  if (!VirtualProtect(base + usable, page, PAGE_NOACCESS, &old_protection)) {
    throw std::runtime_error("VirtualProtect failed");
  }
  data_ = base + usable - size;
}

GuardedBuffer::~GuardedBuffer() { VirtualFree(mapping_, 0, MEM_RELEASE); }

}  // namespace ostrel_test
