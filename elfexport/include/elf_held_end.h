// How far an ELF file reaches by its own headers: a reader that finds the file ending before that
// point has a file cut short, while bytes past it belong to no part of the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "qm_elf_mngr.h"

namespace elfexport {

// The end of the bytes the headers say the file holds: the header tables, the file bytes of its
// segments and of its sections (a section without file bytes, SHT_NOBITS or SHT_NULL, holds none).
inline uint64_t held_end(const Elf32_Ehdr& ehdr, std::span<const Elf32_Phdr> phdrs,
                         std::span<const Elf32_Shdr> shdrs) {
  constexpr uint32_t kShtNull = 0;
  constexpr uint32_t kShtNobits = 8;
  uint64_t end = sizeof(Elf32_Ehdr);
  const auto reach = [&end](uint64_t offset, uint64_t size) {
    if (size > 0) end = std::max(end, offset + size);
  };
  if (!phdrs.empty()) reach(ehdr.e_phoff + uint64_t{ehdr.e_phentsize} * (phdrs.size() - 1), sizeof(Elf32_Phdr));
  if (!shdrs.empty()) reach(ehdr.e_shoff + uint64_t{ehdr.e_shentsize} * (shdrs.size() - 1), sizeof(Elf32_Shdr));
  for (const Elf32_Phdr& p : phdrs) reach(p.p_offset, p.p_filesz);
  for (const Elf32_Shdr& s : shdrs) {
    if (s.sh_type != kShtNull && s.sh_type != kShtNobits) reach(s.sh_offset, s.sh_size);
  }
  return end;
}

}  // namespace elfexport
