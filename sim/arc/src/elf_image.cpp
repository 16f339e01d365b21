// ELF32 program files for the simulated target (see elf_image.h).

#include "sim/arc/elf_image.h"

#include <fstream>
#include <iterator>

#include "sim/arc/target.h"

namespace simarc {
namespace {

// Values of p_type and sh_type that the reader acts on. Loadable segments are later copied into
// memory by load_segments, and symbol-table sections fill the symbol map.
constexpr uint32_t kPtLoad = 1, kShtSymtab = 2;

// Gives bounds-checked little-endian access to a whole ELF file held in memory. Every field read
// goes through need, so a truncated file or an out-of-range offset becomes a runtime_error naming
// the field, not a read past the buffer.
class Reader {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the Reader; read_elf keeps both in
  // one scope.
  explicit Reader(const std::vector<uint8_t>& bytes) : b_(bytes) {}

  void need(uint64_t offset, uint64_t count, const char* what) const {
    // Checks offset against the size first, so size - offset cannot wrap and the sum is never
    // formed. For example, with size 100, offset 98 and count 4, the check fails because 4 > 2.
    if (offset > b_.size() || count > b_.size() - offset)
      throw std::runtime_error(std::string("ELF: ") + what + " at offset " + std::to_string(offset) + " (" +
                               std::to_string(count) + " bytes) runs past the end of the file (" +
                               std::to_string(b_.size()) + " bytes)");
  }
  uint16_t u16(uint64_t at, const char* what) const {
    need(at, 2, what);
    return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8);
  }
  uint32_t u32(uint64_t at, const char* what) const {
    need(at, 4, what);
    return static_cast<uint32_t>(b_[at]) | static_cast<uint32_t>(b_[at + 1]) << 8 |
           static_cast<uint32_t>(b_[at + 2]) << 16 | static_cast<uint32_t>(b_[at + 3]) << 24;
  }
  // Reads a NUL-terminated name at offset inside the string table. It stops at the table's end or
  // the file's end when no NUL comes first, so an unterminated name is cut short rather than
  // rejected.
  std::string name(uint64_t table, uint64_t table_size, uint32_t offset) const {
    std::string s;
    for (uint64_t at = table + offset; at < table + table_size && at < b_.size() && b_[at] != 0; ++at)
      s += static_cast<char>(b_[at]);
    return s;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  const std::vector<uint8_t>& b_;
};

}  // namespace

// Looks the name up exactly; a missing symbol throws rather than yielding a default address.
uint32_t ElfImage::symbol(const std::string& name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) throw std::out_of_range("ELF: no symbol " + name);
  return it->second.value;
}

ElfImage read_elf(const std::vector<uint8_t>& bytes) {
  const Reader r(bytes);
  // 52 bytes is the ELF32 file header, so every fixed header field read below lies inside the
  // file.
  r.need(0, 52, "ELF header");
  if (bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
    throw std::runtime_error("ELF: no ELF magic at offset 0");
  // Byte 4 is the class (1 = 32-bit) and byte 5 the data encoding (1 = little-endian), which is
  // what u16 and u32 assume.
  if (bytes[4] != 1 || bytes[5] != 1) throw std::runtime_error("ELF: not a little-endian ELF32 file (offset 4)");
  ElfImage image;
  image.entry = r.u32(24, "e_entry");
  const uint32_t phoff = r.u32(28, "e_phoff"), shoff = r.u32(32, "e_shoff");
  const uint16_t phentsize = r.u16(42, "e_phentsize"), phnum = r.u16(44, "e_phnum");
  const uint16_t shentsize = r.u16(46, "e_shentsize"), shnum = r.u16(48, "e_shnum");
  // Entry sizes are only held to the minimum; larger entries are accepted and stepped over by
  // using the declared size as the stride.
  if (phnum != 0 && phentsize < 32) throw std::runtime_error("ELF: program header size below 32 (offset 42)");
  if (shnum != 0 && shentsize < 40) throw std::runtime_error("ELF: section header size below 40 (offset 46)");

  for (uint32_t i = 0; i < phnum; ++i) {
    // Computed in 64 bits, so phoff plus index times entry size cannot wrap past 4 GiB and land
    // back inside the file.
    const uint64_t at = uint64_t{phoff} + uint64_t{i} * phentsize;
    ElfSegment seg;
    seg.type = r.u32(at, "p_type");
    const uint32_t offset = r.u32(at + 4, "p_offset");
    seg.vaddr = r.u32(at + 8, "p_vaddr");
    const uint32_t filesz = r.u32(at + 16, "p_filesz");
    seg.memsz = r.u32(at + 20, "p_memsz");
    seg.flags = r.u32(at + 24, "p_flags");
    // A segment may be larger in memory than in the file, with the tail zero-filled at load, but
    // never the other way round.
    if (filesz > seg.memsz) throw std::runtime_error("ELF: p_filesz above p_memsz in program header " + std::to_string(i));
    r.need(offset, filesz, "segment bytes");
    seg.bytes.assign(bytes.begin() + offset, bytes.begin() + offset + filesz);
    image.segments.push_back(std::move(seg));
  }

  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t at = uint64_t{shoff} + uint64_t{i} * shentsize;
    if (r.u32(at + 4, "sh_type") != kShtSymtab) continue;
    const uint32_t offset = r.u32(at + 16, "sh_offset"), size = r.u32(at + 20, "sh_size");
    const uint32_t link = r.u32(at + 24, "sh_link");
    // sh_link names the section holding this table's names; it is range-checked before that
    // section's header is read.
    if (link >= shnum) throw std::runtime_error("ELF: symbol table's string table index out of range");
    const uint64_t strings = uint64_t{shoff} + uint64_t{link} * shentsize;
    const uint32_t str_offset = r.u32(strings + 16, "sh_offset"), str_size = r.u32(strings + 20, "sh_size");
    r.need(offset, size, "symbol table");
    r.need(str_offset, str_size, "string table");
    // Each ELF32 symbol entry is 16 bytes, and a trailing partial entry is ignored. For example,
    // size 40 yields entries only at offset and offset+16.
    for (uint64_t s = offset; s + 16 <= uint64_t{offset} + size; s += 16) {
      const std::string name = r.name(str_offset, str_size, r.u32(s, "st_name"));
      // Unnamed entries, such as the null symbol, are skipped. With duplicate names, emplace keeps
      // the first one seen.
      if (name.empty()) continue;
      image.symbols.emplace(name, ElfSymbol{r.u32(s + 4, "st_value"), r.u32(s + 8, "st_size")});
    }
  }
  return image;
}

ElfImage read_elf_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("ELF: cannot open " + path);
  // The extra parentheses stop this from being parsed as a function declaration; the whole file is
  // read into memory.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_elf(bytes);
}

void load_segments(Target& target, const ElfImage& image) {
  for (const ElfSegment& seg : image.segments) {
    // Only PT_LOAD segments with a non-zero memory size are written; other segments stay in the
    // image as data only.
    if (seg.type != kPtLoad || seg.memsz == 0) continue;
    // The buffer is zero-initialised and the file bytes are copied over its front, so the part
    // between filesz and memsz reads as zero.
    std::vector<uint8_t> bytes(seg.memsz, 0);
    std::copy(seg.bytes.begin(), seg.bytes.end(), bytes.begin());
    if (target.write(Space::Memory, seg.vaddr, bytes.data(), bytes.size()) != kDone)
      throw std::runtime_error("ELF: the segment at " + std::to_string(seg.vaddr) + " lies outside the probe's memories");
  }
}

}  // namespace simarc
