#include "getenv_recorder.h"

#include <dlfcn.h>
#include <sys/auxv.h>

#include <atomic>
#include <cstddef>

extern char** environ;

namespace {

constexpr int kSlots = 256;
constexpr std::size_t kNameSize = 128;
constexpr std::size_t kCallerSize = 512;

struct Slot {
  char name[kNameSize];
  char caller[kCallerSize];
};

Slot slots[kSlots];
std::atomic<bool> recording{false};
std::atomic<int> used{0};
std::atomic<int> overflow{0};

void CopyText(char* destination, std::size_t size, const char* source) {
  std::size_t i = 0;
  for (; source != nullptr && source[i] != '\0' && i + 1 < size; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

// Called from the exported functions only, so that the address it is handed
// is in the code that asked.
void Record(const char* name, const void* return_address) {
  if (!recording.load(std::memory_order_acquire)) return;
  const int index = used.fetch_add(1, std::memory_order_acq_rel);
  if (index >= kSlots) {
    overflow.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Slot& slot = slots[index];
  CopyText(slot.name, sizeof slot.name, name);
  Dl_info info{};
  // One byte back: the return address of a call at a module's very end
  // belongs to the next one.
  const char* caller = nullptr;
  if (dladdr(static_cast<const char*>(return_address) - 1, &info) != 0) caller = info.dli_fname;
  CopyText(slot.caller, sizeof slot.caller, caller);
}

// The environment looked up by hand, so that no call of the C library's
// getenv, which would come back here through the exported symbol, is made.
char* LookUp(const char* name) {
  if (name == nullptr || environ == nullptr) return nullptr;
  std::size_t length = 0;
  while (name[length] != '\0') {
    if (name[length] == '=') return nullptr;
    ++length;
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::size_t i = 0;
    while (i < length && (*entry)[i] == name[i]) ++i;
    if (i == length && (*entry)[i] == '=') return *entry + length + 1;
  }
  return nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"), noinline)) char* getenv(const char* name) {
  Record(name, __builtin_return_address(0));
  return LookUp(name);
}

__attribute__((visibility("default"), noinline)) char* secure_getenv(const char* name) {
  Record(name, __builtin_return_address(0));
  return getauxval(AT_SECURE) != 0 ? nullptr : LookUp(name);
}

}  // extern "C"

namespace ostrel_test {

void StartRecordingEnvironmentReads() {
  used.store(0, std::memory_order_release);
  overflow.store(0, std::memory_order_release);
  recording.store(true, std::memory_order_release);
}

std::vector<EnvironmentRead> StopRecordingEnvironmentReads() {
  recording.store(false, std::memory_order_release);
  std::vector<EnvironmentRead> reads;
  const int count = used.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kSlots; ++i) reads.push_back({slots[i].name, slots[i].caller});
  if (overflow.load(std::memory_order_acquire) > 0) reads.push_back({"(more reads than recorded)", ""});
  return reads;
}

}  // namespace ostrel_test
