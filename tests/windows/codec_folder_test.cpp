// Windows resolves a DLL's imports through the program's folder, the system
// folders and PATH, not the folder of the DLL, unless the loader is asked to.
// These tests hold the library to finding the FFmpeg DLLs' own dependencies in
// the codec folder, with nothing else able to supply them.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace ostrel_test {
namespace {

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// The file names of the DLLs in the bundle, lower case.
std::set<std::wstring> BundleNames() {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(CodecFolder())) {
    if (entry.is_regular_file()) names.insert(Lower(entry.path().filename().wstring()));  // not fonts/
  }
  return names;
}

// Every module of this process that has the name of a bundle DLL.
std::vector<fs::path> LoadedBundleModules() {
  const std::set<std::wstring> names = BundleNames();
  std::vector<fs::path> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "CreateToolhelp32Snapshot failed with " << GetLastError();
    return found;
  }
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module)) {
    if (names.count(Lower(module.szModule)) != 0) found.emplace_back(module.szExePath);
  }
  CloseHandle(snapshot);
  return found;
}

std::vector<fs::path> SearchPathFolders() {
  std::vector<wchar_t> buffer(GetEnvironmentVariableW(L"PATH", nullptr, 0) + 1);
  const DWORD length = GetEnvironmentVariableW(L"PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
  const std::wstring value(buffer.data(), length);
  std::vector<fs::path> folders;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(L';', start), value.size());
    if (end > start) folders.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

fs::path ProgramFolder() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return fs::path(std::wstring(buffer.data(), length)).parent_path();
}

// The folders the default DLL search looks in, but the system's own.
TEST(CodecFolderOnly, NoOtherFolderOffersTheBundle) {
  std::vector<fs::path> folders = SearchPathFolders();
  folders.push_back(ProgramFolder());
  folders.push_back(fs::current_path());
  for (const fs::path& folder : folders) {
    for (const std::wstring& name : BundleNames()) {
      std::error_code ignored;
      EXPECT_FALSE(fs::exists(folder / name, ignored)) << (folder / name).string();
    }
  }
}

TEST(CodecFolderOnly, EveryBundleModuleComesFromTheCodecFolderAndGoesOnUninit) {
  ASSERT_TRUE(LoadedBundleModules().empty()) << "an earlier test left a codec DLL loaded";
  CodecLayout layout;
  const fs::path folder = layout.AddCodecFolder("lostrel-4");

  // The plain search cannot resolve avfilter's imports: what follows proves
  // the library's own loading, not the environment.
  HMODULE plain = LoadLibraryW((folder / "avfilter-ostrel-7.dll").wstring().c_str());
  const DWORD plain_error = GetLastError();
  if (plain != nullptr) FreeLibrary(plain);
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(plain_error, DWORD(ERROR_MOD_NOT_FOUND));
  ASSERT_TRUE(LoadedBundleModules().empty());

  auto library = LoadedLibrary::Load(layout.library(), nullptr);
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(library->api().InitOstrel(), 1);
  const std::vector<fs::path> loaded = LoadedBundleModules();
  std::set<std::wstring> loaded_names;
  for (const fs::path& module : loaded) {
    EXPECT_TRUE(fs::equivalent(module.parent_path(), folder)) << module.string();
    loaded_names.insert(Lower(module.filename().wstring()));
  }
  // avfilter pulls in every other DLL of the bundle.
  EXPECT_EQ(loaded_names, BundleNames());

  library->api().UninitOstrel();
  for (const fs::path& module : LoadedBundleModules()) ADD_FAILURE() << "still loaded: " << module.string();
}

}  // namespace
}  // namespace ostrel_test
