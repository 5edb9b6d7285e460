// The export and import tables of a 32-bit PE file, read from the file as the
// Windows loader reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel_test {

struct PeTables {
  bool is_i386_dll = false;
  std::uint32_t exported_functions = 0;    // every slot, named or ordinal-only
  std::vector<std::string> export_names;
  std::vector<std::string> imported_dlls;  // ordinary and delay-loaded
};

// False (with `error` set) when the file is no well-formed 32-bit PE image.
bool ReadPeTables(const std::filesystem::path& file, PeTables* tables, std::string* error);

// True for the DLLs every Windows installation has.
bool IsWindowsSystemDll(const std::string& name);

}  // namespace ostrel_test
