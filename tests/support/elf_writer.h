// Builds ELF32 little-endian files for tests: any list of sections and program headers, laid out
// in a predictable way, plus the constants needed to break a built file on purpose.
//
// Layout of a built file: the ELF header at 0, the program headers right after it, each
// section's bytes in list order (aligned to its addralign), the section-name table, then the
// section headers (aligned to 4). Section 0 is the null section; the sections given become
// 1..n and the name table n+1 (e_shstrndex) unless it is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

namespace elf {
// Header field offsets, for patching built files.
inline constexpr std::size_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40;
inline constexpr std::size_t kEntry = 24, kPhoff = 28, kShoff = 32, kPhentsize = 42, kPhnum = 44,
                             kShentsize = 46, kShnum = 48, kShstrndx = 50;
// Section header field offsets within one record.
inline constexpr std::size_t kShName = 0, kShType = 4, kShFlags = 8, kShAddr = 12, kShOffset = 16,
                             kShSize = 20, kShLink = 24, kShInfo = 28, kShAddralign = 32, kShEntsize = 36;
// Program header field offsets within one record.
inline constexpr std::size_t kPType = 0, kPOffset = 4, kPVaddr = 8, kPPaddr = 12, kPFilesz = 16,
                             kPMemsz = 20, kPFlags = 24, kPAlign = 28;

inline constexpr uint32_t SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4,
                          SHT_HASH = 5, SHT_DYNAMIC = 6, SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9,
                          SHT_DYNSYM = 11;
inline constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
inline constexpr uint32_t PT_NULL = 0, PT_LOAD = 1;
inline constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;
inline constexpr uint16_t ET_EXEC = 2, EM_ARC_COMPACT = 93;
}  // namespace elf

struct ElfSection {
  std::string name;
  uint32_t type = elf::SHT_PROGBITS;
  uint32_t flags = 0;
  uint32_t addr = 0;
  std::vector<uint8_t> bytes;  // the content written to the file (none for NOBITS)
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t addralign = 1;
  uint32_t entsize = 0;
  std::optional<uint32_t> size;    // sh_size when it differs from bytes.size() (NOBITS, lies)
  std::optional<uint32_t> offset;  // sh_offset when it differs from where the bytes were put
};

struct ElfSegment {
  uint32_t type = elf::PT_LOAD;
  uint32_t flags = elf::PF_R;
  uint32_t vaddr = 0;
  std::optional<uint32_t> paddr;   // default: vaddr
  // Section (1-based, as in the built file) whose file offset this segment starts at; its
  // filesz and memsz default to the sizes of the sections first_section..last_section.
  std::optional<std::size_t> first_section;
  std::optional<std::size_t> last_section;
  std::optional<uint32_t> offset;
  std::optional<uint32_t> filesz;
  std::optional<uint32_t> memsz;
  uint32_t align = 4;
};

struct ElfImage {
  uint16_t type = elf::ET_EXEC;
  uint16_t machine = elf::EM_ARC_COMPACT;
  uint32_t entry = 0;
  std::vector<ElfSection> sections;
  std::vector<ElfSegment> segments;
  bool name_table = true;  // append ".shstrtab" and point e_shstrndex at it
};

struct BuiltElf {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> section_offsets;  // file offset of each section, index as in the file
  uint32_t phoff = 0;
  uint32_t shoff = 0;

  // Offset of the header record of section `index` / segment `index`, for patching.
  std::size_t section_header(std::size_t index) const { return shoff + index * elf::kShdrSize; }
  std::size_t program_header(std::size_t index) const { return phoff + index * elf::kPhdrSize; }
};

BuiltElf build_elf(const ElfImage& image);

// A string table: "\0" first, then each added name with its NUL.
class StringTable {
 public:
  StringTable() : bytes_{0} {}
  uint32_t add(const std::string& s);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t info = 0;  // (bind << 4) | type: 0x12 global function, 0x11 global object, 0x02 local function
  uint8_t other = 0;
  uint16_t shndx = 0;
};

// A ".symtab" section (16-byte entries after the null entry, linked to section `strtab_index`)
// and its ".strtab", to be placed at strtab_index.
std::pair<ElfSection, ElfSection> symbol_tables(const std::vector<ElfSymbol>& symbols, uint32_t strtab_index);

}  // namespace testsupport
