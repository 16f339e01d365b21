/*
 * Parses a little-endian ELF32 file held in memory into segments, named sections and symbols.
 * Every read is checked against the file size, and a malformed file throws runtime_error with the
 * offset involved. The image keeps the raw bytes, so section_bytes and relocations read from them
 * after parsing. relocations walks the REL sections and names each entry's symbol through the
 * linked symbol table. absolute_relocations filters those for a loader check, and loader_sections
 * lists relocation and dynamic sections by name.
 */
#include "flm_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace qv12 {

namespace {

// Standard ELF section type and flag values; type 8 (NOBITS) is tested inline in parse.
constexpr uint32_t SHT_RELA = 4, SHT_DYNAMIC = 6, SHT_REL = 9, SHT_SYMTAB = 2;
constexpr uint32_t SHF_ALLOC = 2;

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

// Holds only a reference to the byte vector, so it must not outlive that vector. In parse it
// points at image.bytes_ after the move.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  // The test is written as n > size - offset after offset > size has been ruled out, so offset + n
  // is never formed and cannot wrap. For a 40-byte file, need(0, 52) throws with "at offset 0".
  void need(std::size_t offset, std::size_t n, const char* what) const {
    if (offset > b_.size() || n > b_.size() - offset)
      throw std::runtime_error(std::string(what) + at(offset) + " runs past the end of the file (" +
                               std::to_string(b_.size()) + " bytes)");
  }
  uint8_t u8(std::size_t o) const { need(o, 1, "byte"); return b_[o]; }
  // The bytes are assembled least significant first, whatever the host's byte order.
  uint16_t u16(std::size_t o) const { need(o, 2, "half-word"); return static_cast<uint16_t>(b_[o] | b_[o + 1] << 8); }
  uint32_t u32(std::size_t o) const { need(o, 4, "word"); return u16(o) | static_cast<uint32_t>(u16(o + 2)) << 16; }
  // The index is checked before the table's bounds. The name ends at the first NUL or at the
  // table's end, so a name with no terminator is cut off instead of read past its table.
  std::string str(std::size_t table, std::size_t table_size, uint32_t index) const {
    if (index >= table_size) throw std::runtime_error("name index " + std::to_string(index) + " outside its string table" + at(table));
    need(table, table_size, "string table");
    const auto begin = b_.begin() + static_cast<std::ptrdiff_t>(table + index);
    const auto end = std::find(begin, b_.begin() + static_cast<std::ptrdiff_t>(table + table_size), 0);
    return std::string(begin, end);
  }

 private:
  const std::vector<uint8_t>& b_;
};

}  // namespace

// bytes is taken by value and moved into the image, so the Reader reads the storage that the
// returned image keeps. 52 is the size of the ELF32 file header.
FlmImage FlmImage::parse(std::vector<uint8_t> bytes) {
  FlmImage image;
  image.bytes_ = std::move(bytes);
  const Reader r(image.bytes_);
  r.need(0, 52, "ELF header");
  if (r.u32(0) != 0x464C457F) throw std::runtime_error("no ELF magic" + at(0));
  // e_ident byte 4 must be 1 (32-bit class) and byte 5 must be 1 (little-endian).
  if (r.u8(4) != 1 || r.u8(5) != 1) throw std::runtime_error("not a little-endian ELF32 file" + at(4));
  image.type = r.u16(16);
  image.machine = r.u16(18);
  image.entry = r.u32(24);
  const uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);
  // The program header size is checked only when headers exist. The section header size must be 40
  // even when shnum is 0.
  if (phnum != 0 && phentsize != 32) throw std::runtime_error("program header size " + std::to_string(phentsize) + at(42));
  if (shentsize != 40) throw std::runtime_error("section header size " + std::to_string(shentsize) + at(46));

  for (uint16_t i = 0; i < phnum; ++i) {
    const std::size_t h = phoff + std::size_t{i} * 32;
    r.need(h, 32, "program header");
    // The word at +12 (physical address) and the alignment at +28 are not kept.
    image.segments.push_back({r.u32(h), r.u32(h + 4), r.u32(h + 8), r.u32(h + 16), r.u32(h + 20), r.u32(h + 24)});
  }
  // Section names are looked up only after every header is read, because the name table may come
  // later in the header list.
  std::vector<uint32_t> name_index;  // resolved once the name table is known
  for (uint16_t i = 0; i < shnum; ++i) {
    const std::size_t h = shoff + std::size_t{i} * 40;
    r.need(h, 40, "section header");
    FlmSection s;
    name_index.push_back(r.u32(h));
    s.type = r.u32(h + 4);
    s.flags = r.u32(h + 8);
    s.addr = r.u32(h + 12);
    s.offset = r.u32(h + 16);
    s.size = r.u32(h + 20);
    s.link = r.u32(h + 24);
    s.info = r.u32(h + 28);
    s.entsize = r.u32(h + 36);
    // NULL and NOBITS sections have no contents in the file. Every other section must lie wholly
    // inside it.
    if (s.type != 8 /* NOBITS */ && s.type != 0) r.need(s.offset, s.size, "section contents");
    image.sections.push_back(s);
  }
  if (shstrndx >= image.sections.size()) throw std::runtime_error("section name table index " + std::to_string(shstrndx) + at(50));
  const FlmSection names = image.sections[shstrndx];
  for (std::size_t i = 0; i < image.sections.size(); ++i)
    image.sections[i].name = r.str(names.offset, names.size, name_index[i]);

  for (const auto& s : image.sections) {
    if (s.type != SHT_SYMTAB) continue;
    if (s.link >= image.sections.size()) throw std::runtime_error("symbol table links to no section" + at(s.offset));
    const FlmSection& strings = image.sections[s.link];
    // Starts at 16 to skip the null symbol at index 0, and stops before a trailing partial entry.
    // The byte at +13 is not kept.
    for (uint32_t o = 16; o + 16 <= s.size; o += 16) {
      const std::size_t e = s.offset + o;
      image.symbols.push_back({r.str(strings.offset, strings.size, r.u32(e)), r.u32(e + 4), r.u32(e + 8), r.u8(e + 12), r.u16(e + 14)});
    }
  }
  return image;
}

// Any failure to open the file throws, with the path in the message.
FlmImage FlmImage::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return parse(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// Linear search; returns the first section with the name, or nullptr.
const FlmSection* FlmImage::section(std::string_view name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

const FlmSymbol* FlmImage::symbol(std::string_view name) const {
  for (const auto& s : symbols)
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<uint8_t> FlmImage::section_bytes(const FlmSection& s) const {
  return {bytes_.begin() + s.offset, bytes_.begin() + s.offset + s.size};
}

// Reads 8-byte entries: the offset, then info, with the symbol index in bits 8 and up and the type
// in the low byte. The target name comes from sh_info, or "?" if it is out of range. The symbol
// name stays empty unless the linked section is a symbol table that holds that index. For example,
// info 2 << 8 | 2 is symbol 2, type 2.
std::vector<FlmRelocation> FlmImage::relocations() const {
  std::vector<FlmRelocation> out;
  const Reader r(bytes_);
  for (const auto& s : sections) {
    if (s.type != SHT_REL) continue;
    const std::string target = s.info < sections.size() ? sections[s.info].name : "?";
    const FlmSection* symtab = s.link < sections.size() ? &sections[s.link] : nullptr;
    for (uint32_t o = 0; o + 8 <= s.size; o += 8) {
      const uint32_t info = r.u32(s.offset + o + 4);
      std::string name;
      if (symtab != nullptr && symtab->type == SHT_SYMTAB && symtab->link < sections.size()) {
        const std::size_t e = symtab->offset + std::size_t{info >> 8} * 16;
        // The index has at most 24 bits, so index * 16 + 16 cannot overflow 32 bits.
        if ((info >> 8) * 16 + 16 <= symtab->size)
          name = r.str(sections[symtab->link].offset, sections[symtab->link].size, r.u32(e));
      }
      out.push_back({target, r.u32(s.offset + o), info & 0xFF, name});
    }
  }
  return out;
}

std::vector<std::string> loader_sections(const FlmImage& image) {
  std::vector<std::string> out;
  for (const auto& s : image.sections)
    if (s.type == SHT_REL || s.type == SHT_RELA || s.type == SHT_DYNAMIC) out.push_back(s.name);
  return out;
}

// A relocation is kept only if its target is found by name, is allocated (so it lands in loaded
// memory) and has a type outside this list. For the check test's THM_CALL, ABS32 and SBREL32
// entries, only the ABS32 at offset 8 remains.
std::vector<FlmRelocation> absolute_relocations(const FlmImage& image) {
  // ARM relocation types whose result does not depend on where the image is loaded.
  static const std::set<uint32_t> kPositionIndependent = {
      0,    // R_ARM_NONE
      3,    // R_ARM_REL32
      9,    // R_ARM_SBREL32
      10,   // R_ARM_THM_CALL
      11,   // R_ARM_THM_PC8
      30,   // R_ARM_THM_JUMP24
      42,   // R_ARM_PREL31
      51,   // R_ARM_THM_JUMP19
      102,  // R_ARM_THM_JUMP11
      103,  // R_ARM_THM_JUMP8
  };
  std::vector<FlmRelocation> out;
  for (const auto& rel : image.relocations()) {
    const FlmSection* target = image.section(rel.section);
    if (target != nullptr && (target->flags & SHF_ALLOC) && kPositionIndependent.count(rel.type) == 0) out.push_back(rel);
  }
  return out;
}

}  // namespace qv12
