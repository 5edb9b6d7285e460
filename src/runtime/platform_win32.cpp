// Windows layer: LoadLibraryExW with the altered search path, GetProcAddress and
// GetModuleFileNameW, on wide paths.
#include <intrin.h>
#include <windows.h>

#include <cstdio>

#include <cstring>

#include "runtime/codec_runtime.h"
#include "runtime/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ostrel::Runtime().module_handle = instance;
  return TRUE;
}

namespace ostrel::platform {

bool ModuleFileName(ModuleHandle own_module, PathChar* out, std::size_t capacity) {
  HMODULE module = static_cast<HMODULE>(own_module);
  if (module == nullptr &&
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleFileName), &module)) {
    return false;
  }
  const DWORD length = GetModuleFileNameW(module, out, static_cast<DWORD>(capacity));
  // A name that fills the whole buffer was cut short.
  return length != 0 && length < capacity;
}

bool IsDirectory(const PathChar* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const PathChar* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {
thread_local DWORD load_error = 0;
}  // namespace

ModuleHandle LoadLibraryFromFolder(const PathChar* path) {
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  load_error = module == nullptr ? GetLastError() : 0;
  return module;
}

void LastLoadError(char* out, std::size_t capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  if (load_error == 0) return;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      load_error, 0, out, static_cast<DWORD>(capacity), nullptr);
  // The system's text ends in a line break; the code says it when there is none.
  std::size_t end = length;
  while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == ' ')) --end;
  out[end] = '\0';
  const std::size_t used = end;
  if (used + 16 < capacity) std::snprintf(out + used, capacity - used, "%s(error %lu)", used > 0 ? " " : "",
                                          static_cast<unsigned long>(load_error));
}

void PathText(const PathChar* path, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  const int written = WideCharToMultiByte(CP_UTF8, 0, path, -1, out, static_cast<int>(capacity), nullptr, nullptr);
  if (written <= 0) out[0] = '\0';
  out[capacity - 1] = '\0';
}

void* FindSymbol(ModuleHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibrary(ModuleHandle library) {
  if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

// msvcrt's memcpy (Wine's, measured: 58 us for a 1080p I420 frame against
// 44 us, and glibc's 51 us) is slower than the string move every x86 CPU of
// this decade runs at full speed; short copies keep the call.
void CopyBytes(void* destination, const void* source, std::size_t size) {
  constexpr std::size_t kStringMoveFrom = 512;
  if (size < kStringMoveFrom) {
    std::memcpy(destination, source, size);
    return;
  }
  __movsb(static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source), size);
}

namespace {
SRWLOCK loading_lock = SRWLOCK_INIT;
constexpr unsigned kYieldingRounds = 64;
}  // namespace

void LockLoading() { AcquireSRWLockExclusive(&loading_lock); }
void UnlockLoading() { ReleaseSRWLockExclusive(&loading_lock); }

void PauseWhileWaiting(unsigned round) {
  if (round < kYieldingRounds) {
    SwitchToThread();
    return;
  }
  Sleep(1);
}

bool OtherThreadsStoppedForExit() {
  using ShutdownInProgress = BOOLEAN(WINAPI*)();
  static const auto shutdown_in_progress = reinterpret_cast<ShutdownInProgress>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
  return shutdown_in_progress != nullptr && shutdown_in_progress();
}

}  // namespace ostrel::platform
