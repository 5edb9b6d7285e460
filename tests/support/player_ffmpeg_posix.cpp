// The player's FFmpeg opened with RTLD_GLOBAL, as the executable's own linked
// libraries are; bindings read from the module's resolved relocations.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

#include "player_ffmpeg.h"

namespace ostrel_test {
namespace {

// In dependency order, so that each finds the ones it needs already loaded.
constexpr const char* kStockFiles[] = {
    "libavutil.so.56",  "libswresample.so.3", "libswscale.so.5",
    "libavcodec.so.58", "libavformat.so.58",  "libavfilter.so.7",
};

bool IsCodecFunction(const char* name) {
  for (const char* prefix : {"av", "sws_", "swr_", "swresample_", "swscale_", "postproc_", "pp_"}) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

}  // namespace

PlayerFfmpeg::PlayerFfmpeg(const fs::path& folder) {
  for (const char* file : kStockFiles) {
    void* module = dlopen((folder / file).c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) {
      missing_ = file;
      return;
    }
    modules_.push_back(module);
  }
}

PlayerFfmpeg::~PlayerFfmpeg() {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) dlclose(*it);
}

fs::path PlayerFfmpeg::AvcodecLoadedByName() {
  void* module = dlopen("libavcodec.so.58", RTLD_NOW);
  if (module == nullptr) return {};
  link_map* map = nullptr;
  fs::path file;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) file = map->l_name;
  dlclose(module);
  return file;
}

std::map<std::string, fs::path> CodecImportBindings(const fs::path& module) {
  std::map<std::string, fs::path> bindings;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return bindings;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    dlclose(handle);
    return bindings;
  }
  const ElfW(Addr) base = map->l_addr;
  // The dynamic linker has relocated these entries in place.
  auto address = [base](ElfW(Addr) value) { return value < base ? value + base : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  const ElfW(Rela)* relocation_tables[2] = {nullptr, nullptr};
  std::size_t relocation_sizes[2] = {0, 0};
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr)); break;
      case DT_STRTAB: names = reinterpret_cast<const char*>(address(entry->d_un.d_ptr)); break;
      case DT_JMPREL: relocation_tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr)); break;
      case DT_PLTRELSZ: relocation_sizes[0] = entry->d_un.d_val; break;
      case DT_RELA: relocation_tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr)); break;
      case DT_RELASZ: relocation_sizes[1] = entry->d_un.d_val; break;
    }
  }
  for (int table = 0; table < 2 && symbols != nullptr && names != nullptr; ++table) {
    const std::size_t count = relocation_sizes[table] / sizeof(ElfW(Rela));
    for (std::size_t i = 0; i < count; ++i) {
      const ElfW(Rela)& relocation = relocation_tables[table][i];
      const unsigned type = ELF64_R_TYPE(relocation.r_info);
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(relocation.r_info)];
      const char* name = names + symbol.st_name;
      if (symbol.st_shndx != SHN_UNDEF || !IsCodecFunction(name)) continue;
      void* target = *reinterpret_cast<void* const*>(base + relocation.r_offset);
      Dl_info info;
      bindings[name] = dladdr(target, &info) != 0 && info.dli_fname != nullptr ? fs::path(info.dli_fname)
                                                                                : fs::path("(unbound)");
    }
  }
  dlclose(handle);
  return bindings;
}

}  // namespace ostrel_test
