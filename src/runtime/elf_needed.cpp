#include "runtime/elf_needed.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace ostrel::platform {
namespace {

// A whole regular file mapped read-only; empty when it cannot be. Only the
// headers and the dynamic section are read, so mapping spares copying the
// megabytes of a codec library, which made most of InitOstrel's time.
class FileImage {
 public:
  explicit FileImage(const char* path) {
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      const auto size = static_cast<std::size_t>(status.st_size);
      void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
      if (mapping != MAP_FAILED) {
        data_ = static_cast<const char*>(mapping);
        size_ = size;
      }
    }
    close(descriptor);
  }
  ~FileImage() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

template <typename Ehdr, typename Shdr, typename Dyn>
std::vector<std::string> NeededFromImage(const FileImage& image) {
  std::vector<std::string> needed;
  auto fits = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
  };
  if (!fits(0, sizeof(Ehdr))) return needed;
  Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  if (header.e_shentsize != sizeof(Shdr)) return needed;
  const std::uint64_t table_size = std::uint64_t{header.e_shnum} * sizeof(Shdr);
  if (!fits(header.e_shoff, table_size)) return needed;

  auto section = [&](std::size_t index) {
    Shdr entry;
    std::memcpy(&entry, image.data() + header.e_shoff + index * sizeof(Shdr), sizeof entry);
    return entry;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Shdr dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= header.e_shnum) continue;
    const Shdr strings = section(dynamic.sh_link);
    if (!fits(dynamic.sh_offset, dynamic.sh_size) || !fits(strings.sh_offset, strings.sh_size)) {
      return needed;
    }
    for (std::uint64_t at = 0; at + sizeof(Dyn) <= dynamic.sh_size; at += sizeof(Dyn)) {
      Dyn entry;
      std::memcpy(&entry, image.data() + dynamic.sh_offset + at, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
      const char* name = image.data() + strings.sh_offset + entry.d_un.d_val;
      needed.emplace_back(name, strnlen(name, strings.sh_size - entry.d_un.d_val));
    }
    break;
  }
  return needed;
}

}  // namespace

std::vector<std::string> ReadNeededLibraries(const char* path) {
  const FileImage image(path);
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return {};
  switch (image.data()[EI_CLASS]) {
    case ELFCLASS64: return NeededFromImage<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(image);
    case ELFCLASS32: return NeededFromImage<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(image);
    default: return {};
  }
}

}  // namespace ostrel::platform
