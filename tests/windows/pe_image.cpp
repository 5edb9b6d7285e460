#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ostrel_test {

namespace {

// The file's bytes with reads checked against its end, and RVAs mapped to file
// offsets through the section table.
class ImageFile {
 public:
  explicit ImageFile(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

  template <typename T>
  bool Read(std::size_t offset, T* out) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
    std::memcpy(out, bytes_.data() + offset, sizeof(T));
    return true;
  }

  bool String(std::size_t offset, std::string* out) const {
    if (offset >= bytes_.size()) return false;
    const char* begin = bytes_.data() + offset;
    const char* end = static_cast<const char*>(std::memchr(begin, 0, bytes_.size() - offset));
    if (end == nullptr) return false;
    out->assign(begin, end);
    return true;
  }

  void SetSections(std::vector<IMAGE_SECTION_HEADER> sections) { sections_ = std::move(sections); }

  bool Offset(std::uint32_t rva, std::size_t* offset) const {
    for (const IMAGE_SECTION_HEADER& section : sections_) {
      const std::uint32_t size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
        *offset = std::size_t(section.PointerToRawData) + (rva - section.VirtualAddress);
        return true;
      }
    }
    return false;
  }

  template <typename T>
  bool ReadAt(std::uint32_t rva, T* out) const {
    std::size_t offset = 0;
    return Offset(rva, &offset) && Read(offset, out);
  }

  bool StringAt(std::uint32_t rva, std::string* out) const {
    std::size_t offset = 0;
    return Offset(rva, &offset) && String(offset, out);
  }

 private:
  std::vector<char> bytes_;
  std::vector<IMAGE_SECTION_HEADER> sections_;
};

bool Fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what;
  return false;
}

}  // namespace

bool ReadPeTables(const std::filesystem::path& file, PeTables* tables, std::string* error) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return Fail(error, "cannot open " + file.string());
  ImageFile image(std::vector<char>(std::istreambuf_iterator<char>(stream), {}));

  IMAGE_DOS_HEADER dos{};
  if (!image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return Fail(error, "no MZ header");
  IMAGE_NT_HEADERS32 nt{};
  if (!image.Read(dos.e_lfanew, &nt) || nt.Signature != IMAGE_NT_SIGNATURE) return Fail(error, "no PE header");
  if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return Fail(error, "not a 32-bit image");
  tables->is_i386_dll = nt.FileHeader.Machine == IMAGE_FILE_MACHINE_I386 &&
                        (nt.FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;

  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  const std::size_t section_table =
      std::size_t(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!image.Read(section_table + i * sizeof(IMAGE_SECTION_HEADER), &sections[i])) {
      return Fail(error, "section table cut short");
    }
  }
  image.SetSections(std::move(sections));
  const IMAGE_DATA_DIRECTORY* directories = nt.OptionalHeader.DataDirectory;
  const auto present = [&](int index) {
    return nt.OptionalHeader.NumberOfRvaAndSizes > DWORD(index) && directories[index].VirtualAddress != 0;
  };

  tables->exported_functions = 0;
  tables->export_names.clear();
  if (present(IMAGE_DIRECTORY_ENTRY_EXPORT)) {
    IMAGE_EXPORT_DIRECTORY exports{};
    if (!image.ReadAt(directories[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress, &exports)) {
      return Fail(error, "export directory unreadable");
    }
    tables->exported_functions = exports.NumberOfFunctions;
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
      std::uint32_t name_rva = 0;
      std::string name;
      if (!image.ReadAt(exports.AddressOfNames + 4 * i, &name_rva) || !image.StringAt(name_rva, &name)) {
        return Fail(error, "export name unreadable");
      }
      tables->export_names.push_back(name);
    }
  }

  tables->imported_dlls.clear();
  if (present(IMAGE_DIRECTORY_ENTRY_IMPORT)) {
    for (std::uint32_t at = directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      IMAGE_IMPORT_DESCRIPTOR descriptor{};
      if (!image.ReadAt(at, &descriptor)) return Fail(error, "import directory unreadable");
      if (descriptor.Name == 0) break;
      std::string name;
      if (!image.StringAt(descriptor.Name, &name)) return Fail(error, "import name unreadable");
      tables->imported_dlls.push_back(name);
    }
  }
  if (present(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT)) {
    for (std::uint32_t at = directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress;;
         at += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
      IMAGE_DELAYLOAD_DESCRIPTOR descriptor{};
      if (!image.ReadAt(at, &descriptor)) return Fail(error, "delay-import directory unreadable");
      if (descriptor.DllNameRVA == 0) break;
      // Old linkers wrote addresses instead of RVAs.
      const std::uint32_t name_rva = descriptor.Attributes.RvaBased
                                         ? descriptor.DllNameRVA
                                         : descriptor.DllNameRVA - nt.OptionalHeader.ImageBase;
      std::string name;
      if (!image.StringAt(name_rva, &name)) return Fail(error, "delay-import name unreadable");
      tables->imported_dlls.push_back(name);
    }
  }
  return true;
}

bool IsWindowsSystemDll(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const kSystem[] = {
      "kernel32.dll", "msvcrt.dll",   "user32.dll", "advapi32.dll", "bcrypt.dll",   "ntdll.dll",
      "gdi32.dll",    "ole32.dll",    "oleaut32.dll", "shell32.dll", "shlwapi.dll", "ws2_32.dll",
      "secur32.dll",  "psapi.dll",    "winmm.dll",  "version.dll",  "crypt32.dll",  "ucrtbase.dll",
  };
  for (const char* system : kSystem) {
    if (lower == system) return true;
  }
  // The API sets of current Windows versions.
  return lower.rfind("api-ms-win-", 0) == 0;
}

}  // namespace ostrel_test
