// Reads a flash algorithm file (ELF32, little-endian): its sections, symbols and relocations, and
// judges what a loader would have to fix up in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv12 {

struct FlmSection {
  std::string name;
  uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0, entsize = 0;
};

struct FlmSegment {
  uint32_t type = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0, flags = 0;
};

struct FlmSymbol {
  std::string name;
  uint32_t value = 0, size = 0;
  uint8_t info = 0;
  uint16_t shndx = 0;
};

struct FlmRelocation {
  std::string section;  // the section the relocation applies to
  uint32_t offset = 0;
  uint32_t type = 0;
  std::string symbol;
};

class FlmImage {
 public:
  // Throws std::runtime_error naming what is wrong and at which file offset.
  static FlmImage parse(std::vector<uint8_t> bytes);
  static FlmImage read_file(const std::string& path);

  uint16_t type = 0, machine = 0;
  uint32_t entry = 0;
  std::vector<FlmSection> sections;
  std::vector<FlmSegment> segments;
  std::vector<FlmSymbol> symbols;

  const FlmSection* section(std::string_view name) const;
  const FlmSymbol* symbol(std::string_view name) const;
  std::vector<uint8_t> section_bytes(const FlmSection& s) const;
  // Every entry of the SHT_REL sections.
  std::vector<FlmRelocation> relocations() const;

 private:
  std::vector<uint8_t> bytes_;
};

// Names of the sections that ask a loader for work: relocation tables and dynamic sections.
std::vector<std::string> loader_sections(const FlmImage& image);

// From a link that kept its relocations: those against loaded sections that are neither
// PC-relative nor static-base-relative, i.e. that would need the load address patched in.
std::vector<FlmRelocation> absolute_relocations(const FlmImage& image);

}  // namespace qv12
