// POSIX loading: dlopen of the library file, the executable from /proc.
#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "library.h"

namespace ostrel_host::platform {

const char* LibraryFileName() { return "libostrel.so"; }

fs::path ExecutableFile() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
  // is treated as truncated and refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
}

// RTLD_NOW makes unresolved functions fail here instead of at their first call. `error` must not
// be null, which Load ensures by substituting its own string.
void* OpenModule(const fs::path& file, std::string* error) {
  // Local binding keeps the library's names out of this process's global
  // scope, as a player that loads plugins would.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
  }
  return module;
}

void* OpenLoadedModule(const fs::path& file) {
  // glibc also matches a file loaded under another name by its device and
  // inode.
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

// Walks the ELF section headers of the raw file bytes to find the version section by name. A file
// that cannot be opened reads as empty and fails the first size check. Only 64-bit ELF files are
// accepted.
std::string LibraryFileVersion(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) {
    return {};
  }
  // Copies one section header out and reports whether both it and the section's contents lie
  // inside the file. The sizes are compared by subtraction because an offset plus a size read from
  // the file could wrap around.
  auto section = [&](std::size_t index, Elf64_Shdr* out) {
    const std::size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (at > bytes.size() || bytes.size() - at < sizeof(Elf64_Shdr)) return false;
    std::memcpy(out, bytes.data() + at, sizeof(Elf64_Shdr));
    return out->sh_offset <= bytes.size() && bytes.size() - out->sh_offset >= out->sh_size;
  };
  Elf64_Shdr names;
  if (!section(header.e_shstrndx, &names)) return {};
  const std::string wanted = ".ostrel_version";
  for (std::size_t index = 0; index < header.e_shnum; ++index) {
    Elf64_Shdr candidate;
    // A section that fails the bounds check is skipped and the search goes on.
    if (!section(index, &candidate) || candidate.sh_name >= names.sh_size) continue;
    const char* name = bytes.data() + names.sh_offset + candidate.sh_name;
    // strnlen stops counting where the name table ends, and the text is compared only when the
    // lengths agree.
    if (strnlen(name, names.sh_size - candidate.sh_name) != wanted.size() || wanted != name) continue;
    const std::string text(bytes.data() + candidate.sh_offset, candidate.sh_size);
    // Drops the terminator and any padding after it; without a null byte the whole section is
    // returned.
    return text.substr(0, text.find('\0'));
  }
  return {};
}

void* FindExport(void* module, const char* name) { return dlsym(module, name); }

void CloseModule(void* module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace ostrel_host::platform
