// Only the three sections by name: .text is the code a compiler change
// grows or shrinks, .data and .bss the data it lays out; the rest (symbol
// tables, relocations, debug information) depends on how it was linked.
#include "runner/check/section_sizes.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace ixo::bench {

std::expected<SectionSizes, std::string> section_sizes(const std::filesystem::path& module) {
  if (elf_version(EV_CURRENT) == EV_NONE) return std::unexpected("libelf is out of date");
  const int fd = open(module.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(module.string() + ": " + std::strerror(errno));
  // Mapped rather than read whole, as the ELF check opens it.
  Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  std::size_t names = 0;
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || elf_getshdrstrndx(elf, &names) != 0) {
    if (elf != nullptr) elf_end(elf);
    close(fd);
    return std::unexpected(module.string() + ": not an ELF file");
  }
  SectionSizes sizes;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) continue;
    const char* name = elf_strptr(elf, names, shdr.sh_name);
    if (name == nullptr) continue;
    const std::string_view n(name);
    if (n == ".text") sizes.text += shdr.sh_size;
    if (n == ".data") sizes.data += shdr.sh_size;
    if (n == ".bss") sizes.bss += shdr.sh_size;
  }
  elf_end(elf);
  close(fd);
  return sizes;
}

}  // namespace ixo::bench
