// Windows loading: LoadLibraryW of the DLL file, the executable from
// GetModuleFileNameW.
#include <windows.h>

#include "library.h"

namespace ostrel_host::platform {
namespace {

// Reads GetLastError before anything else, so call it straight after the failing call; another API
// call in between could replace the code.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length != 0 ? std::wstring(text, length) : std::wstring();
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes Windows allocate the text, so it is freed here, after
  // message has its own copy.
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break; "Not found.\r\n" becomes "Not found",
  // which fits inside a longer line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  std::string result = fs::path(message).u8string();
  if (result.empty()) result = "error " + std::to_string(code);
  return result;
}

}  // namespace

const char* LibraryFileName() { return "ostrel.dll"; }

fs::path ExecutableFile() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A name that fills the whole buffer may have been cut short.
    if (length < buffer.size()) return fs::path(buffer.substr(0, length));
    // The sizes tried run 260, 520, 1040 and so on up to 33280; a name that does not fit even that
    // gives an empty path.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void* OpenModule(const fs::path& file, std::string* error) {
  // A plain LoadLibraryW, as a player calls it: the DLL needs only Windows'
  // own DLLs and finds its codec folder itself.
  HMODULE module = LoadLibraryW(file.c_str());
  // error is written on failure alone, and before any other call can change the last error.
  if (module == nullptr) *error = LastErrorText();
  return reinterpret_cast<void*>(module);
}

// Finds a module already in the process and does not load one; null means the file is not loaded.
void* OpenLoadedModule(const fs::path& file) {
  HMODULE module = nullptr;
  // Takes a reference, which CloseModule gives back.
  if (!GetModuleHandleExW(0, file.c_str(), &module)) return nullptr;
  return reinterpret_cast<void*>(module);
}

// Returns "ProductName ProductVersion", or an empty string as soon as the resource or either value
// is missing.
std::string LibraryFileVersion(const fs::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  wchar_t* text = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                      reinterpret_cast<void**>(&text), &length) || length == 0) {
    return {};
  }
  // text points into data, and the next query reuses the pointer, so the name is copied out first.
  std::string product = fs::path(std::wstring(text)).u8string();
  if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                      reinterpret_cast<void**>(&text), &length) || length == 0) {
    return {};
  }
  return product + " " + fs::path(std::wstring(text)).u8string();
}

void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace ostrel_host::platform
