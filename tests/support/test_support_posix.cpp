#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run-time's count of live heap bytes (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "test_support.h"

namespace ostrel_test {

void* LoadedLibrarySymbol(const fs::path& file, const char* name) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  dlclose(handle);  // drops only the reference RTLD_NOLOAD took
  return symbol;
}

bool RunningUnderValgrind() { return RUNNING_ON_VALGRIND != 0; }

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

std::int64_t MemoryInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return -1;
  return resident * sysconf(_SC_PAGESIZE);
#endif
}

bool ModuleLoadedFrom(const fs::path& folder) {
  std::ifstream maps("/proc/self/maps");
  const std::string prefix = folder.string() + "/";
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(prefix) != std::string::npos) return true;
  }
  return false;
}

std::vector<AddressRange> ModuleRanges(const fs::path& folder) {
  std::ifstream maps("/proc/self/maps");
  const std::string prefix = folder.string() + "/";
  std::vector<AddressRange> ranges;
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(prefix) == std::string::npos) continue;
    std::uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2) continue;
    if (!ranges.empty() && ranges.back().start + ranges.back().size == start) {
      ranges.back().size += end - start;
    } else {
      ranges.push_back({start, end - start});
    }
  }
  return ranges;
}

AddressReservation::AddressReservation(const std::vector<AddressRange>& ranges) {
  for (const AddressRange& range : ranges) {
    void* wanted = reinterpret_cast<void*>(range.start);
    void* got = mmap(wanted, range.size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) {
      complete_ = false;
      continue;
    }
    reserved_.push_back({reinterpret_cast<std::uintptr_t>(got), range.size});
    // A kernel without MAP_FIXED_NOREPLACE takes it as a hint.
    if (got != wanted) complete_ = false;
  }
}

AddressReservation::~AddressReservation() {
  for (const AddressRange& range : reserved_) munmap(reinterpret_cast<void*>(range.start), range.size);
}

}  // namespace ostrel_test
