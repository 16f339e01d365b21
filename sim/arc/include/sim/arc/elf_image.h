// A small reader of ARC ELF32 program files, for putting programs on the simulated target: the
// entry, the loadable segments and the symbols. Every read is bounded by the file's size.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace simarc {

struct ElfSegment {
  uint32_t type = 0, flags = 0, vaddr = 0, memsz = 0;
  std::vector<uint8_t> bytes;  // the file's bytes (p_filesz of them, at most p_memsz)
};

struct ElfSymbol {
  uint32_t value = 0, size = 0;
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::map<std::string, ElfSymbol> symbols;  // named symbols of .symtab; the first of a name wins

  // A symbol's value; throws std::out_of_range naming the symbol when it is absent.
  uint32_t symbol(const std::string& name) const;
};

// Throws std::runtime_error saying what is wrong and at which offset.
ElfImage read_elf(const std::vector<uint8_t>& bytes);
ElfImage read_elf_file(const std::string& path);

class Target;

// Writes every loadable segment through the probe path (memory space 0): p_memsz bytes, the
// file's bytes followed by zeros. Throws std::runtime_error for a segment the probe cannot
// write.
void load_segments(Target& target, const ElfImage& image);

}  // namespace simarc
