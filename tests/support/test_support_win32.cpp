#include <windows.h>

#include <stdexcept>

#include "test_support.h"

namespace ostrel_test {

const char* LibraryFileName() { return "ostrel.dll"; }

std::set<std::string> CodecLibraryFileNames() {
  return {"avfilter-7.dll", "avutil-56.dll", "avcodec-58.dll"};
}

namespace {
template <typename T>
T Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const fs::path& file, std::string* error) {
  HMODULE handle = LoadLibraryW(file.wstring().c_str());
  if (handle == nullptr) {
    if (error != nullptr) *error = "LoadLibraryW failed with " + std::to_string(GetLastError());
    return nullptr;
  }
  std::unique_ptr<LoadedLibrary> library(new LoadedLibrary(handle));
  Exports& api = library->api_;
  api.InitOstrel = Resolve<PFN_InitOstrel>(handle, "InitOstrel");
  api.UninitOstrel = Resolve<PFN_UninitOstrel>(handle, "UninitOstrel");
  api.CreateOstrelContext = Resolve<PFN_CreateOstrelContext>(handle, "CreateOstrelContext");
  api.DestroyOstrelContext = Resolve<PFN_DestroyOstrelContext>(handle, "DestroyOstrelContext");
  api.ProcessAudio = Resolve<PFN_ProcessAudio>(handle, "ProcessAudio");
  api.ProcessVideo = Resolve<PFN_ProcessVideo>(handle, "ProcessVideo");
  if (!api.InitOstrel || !api.UninitOstrel || !api.CreateOstrelContext || !api.DestroyOstrelContext ||
      !api.ProcessAudio || !api.ProcessVideo) {
    if (error != nullptr) *error = "an export is missing";
    return nullptr;
  }
  return library;
}

LoadedLibrary::~LoadedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* LoadedLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void* LoadedLibrarySymbol(const fs::path& file, const char* name) {
  HMODULE module = GetModuleHandleW(file.wstring().c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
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
