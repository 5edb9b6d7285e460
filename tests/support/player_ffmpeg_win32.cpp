// The player's FFmpeg loaded by full path, so that its modules are known to
// Windows by their plain names; bindings read from the module's import
// address table.
#include <windows.h>

#include <cstring>

#include "player_ffmpeg.h"

namespace ostrel_test {
namespace {

constexpr const wchar_t* kStockFiles[] = {L"avcodec-58.dll", L"avfilter-7.dll"};

fs::path ModuleFile(HMODULE module) {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  return fs::path(buffer.substr(0, length));
}

bool IsCodecDll(const char* name) {
  for (const char* prefix : {"av", "sw", "postproc"}) {
    if (_strnicmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

}  // namespace

PlayerFfmpeg::PlayerFfmpeg(const fs::path& folder) {
  for (const wchar_t* file : kStockFiles) {
    HMODULE module = LoadLibraryExW((folder / file).wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      missing_ = fs::path(file).string();
      return;
    }
    modules_.push_back(module);
  }
}

PlayerFfmpeg::~PlayerFfmpeg() {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) FreeLibrary(static_cast<HMODULE>(*it));
}

fs::path PlayerFfmpeg::AvcodecLoadedByName() {
  HMODULE module = LoadLibraryW(L"avcodec-58.dll");
  if (module == nullptr) return {};
  fs::path file = ModuleFile(module);
  FreeLibrary(module);
  return file;
}

std::map<std::string, fs::path> CodecImportBindings(const fs::path& module_file) {
  std::map<std::string, fs::path> bindings;
  HMODULE module = GetModuleHandleW(module_file.wstring().c_str());
  if (module == nullptr) return bindings;
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return bindings;
  for (const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    const char* dll = reinterpret_cast<const char*>(base + descriptor->Name);
    if (!IsCodecDll(dll)) continue;
    const auto* bound = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    const auto* named = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk : descriptor->FirstThunk));
    for (; bound->u1.Function != 0; ++bound, ++named) {
      std::string name = std::string(dll) + "!";
      if (IMAGE_SNAP_BY_ORDINAL(named->u1.Ordinal)) {
        name += "#" + std::to_string(IMAGE_ORDINAL(named->u1.Ordinal));
      } else {
        name += reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + named->u1.AddressOfData)->Name;
      }
      HMODULE provider = nullptr;
      const bool found = GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(bound->u1.Function), &provider);
      bindings[name] = found ? ModuleFile(provider) : fs::path("(unbound)");
    }
  }
  return bindings;
}

}  // namespace ostrel_test
