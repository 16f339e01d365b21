// Section lists: every section (or the valid ones) in header order, with "*Extend_NN" records for
// the bytes of executable load segments that no section covers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "program_file.h"
#include "section_ticks.h"

namespace elfexport {
namespace {

// The walk takes the first this many executable load segments, in header order.
constexpr std::size_t kMaxWalkedSegments = 16;
// PT_LOAD and PF_X of the ELF program header. Gap records get flags 2, the allocated bit alone, so
// is_valid would accept their flags too.
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPfExecute = 1;
constexpr uint32_t kGapFlags = 2;  // allocated

// Allocated (2) or allocated and executable (6), and not writable.
bool is_valid(uint32_t sh_flags) {
  // Only the low four bits count. For example, 0x12 gives 2 and is valid, 0x3 (allocated and
  // writable) gives 3 and is not, and any set 8 bit also fails.
  const uint32_t low = sh_flags & 0xF;
  return low == 2 || low == 6;
}

// What is left of a segment after `used` more bytes; never below 0.
uint32_t less(uint32_t rest, uint32_t used) { return rest > used ? rest - used : 0; }

// The record starts zero-filled, and the name is cut one byte short of the field, so the stored
// name always ends in a NUL.
void emit(std::vector<_NameSections>& out, const std::string& name, uint32_t flags, uint32_t addr, uint32_t offset,
          uint32_t size, bool valid) {
  _NameSections r{};
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name - 1));
  r.flags = flags;
  r.addr = addr;
  r.offset = offset;
  r.size = size;
  r.valid = valid ? 1 : 0;
  out.push_back(r);
}

}  // namespace

// Sections are taken in header order through the one index i, shared by the segment walk and the
// final loop. Each section is therefore emitted exactly once. Without gaps the walk is skipped and
// every section goes through the final loop.
std::vector<_NameSections> ListSections(std::span<const Elf32_Phdr> segments, std::span<const Elf32_Shdr> sections,
                                        bool with_gaps, bool valid_only,
                                        const std::function<std::string(int index)>& name_of) {
  std::vector<_NameSections> out;
  const int count = static_cast<int>(sections.size());
  const auto emit_section = [&](int index) {
    const Elf32_Shdr& s = sections[static_cast<std::size_t>(index)];
    const bool valid = is_valid(s.sh_flags);
    if (valid_only && !valid) return;
    emit(out, name_of(index), s.sh_flags, s.sh_addr, s.sh_offset, s.sh_size, valid);
  };

  int i = 0;
  if (with_gaps) {
    struct Segment {
      std::size_t index;
      uint32_t vaddr;
    };
    std::vector<Segment> walked;
    // These are the first executable load segments in header order, not the lowest addresses.
    for (std::size_t k = 0; k < segments.size() && walked.size() < kMaxWalkedSegments; ++k) {
      const Elf32_Phdr& p = segments[k];
      if (p.p_type == kPtLoad && (p.p_flags & kPfExecute)) walked.push_back({k, p.p_vaddr});
    }
    // A stable sort keeps header order among segments with the same address.
    std::stable_sort(walked.begin(), walked.end(), [](const Segment& a, const Segment& b) { return a.vaddr < b.vaddr; });

    unsigned gaps = 0;
    for (const Segment& segment : walked) {
      const Elf32_Phdr& p = segments[segment.index];
      // cur is the virtual address reached in the segment, off its file offset, and rest the file
      // bytes of the segment not yet covered.
      uint32_t cur = p.p_vaddr, rest = p.p_filesz, off = p.p_offset;
      // Each pass emits section i whatever its address. A section below cur, or one of size 0 at
      // cur, is listed without moving cur.
      while (i < count && rest != 0) {
        const Elf32_Shdr& s = sections[static_cast<std::size_t>(i)];
        // A section starting at cur moves the cursor past it, padded to 4. For example, 0x102
        // bytes at 0x10000000 leave cur at 0x10000104 and take 0x104 from rest.
        if (cur == s.sh_addr && s.sh_size > 0) {
          off += s.sh_size;
          cur += s.sh_size;
          rest = less(rest, s.sh_size);
          if (cur % 4 != 0) {
            const uint32_t pad = 4 - cur % 4;
            cur += pad;
            off += pad;
            rest = less(rest, pad);
          }
        } else if (cur < s.sh_addr) {
          char name[sizeof(_NameSections::name)];
          std::snprintf(name, sizeof name, "*Extend_%02u", ++gaps);
          // Once rest is 0 the loop stops after this section, and the sections after it come from
          // the final loop.
          if (valid_only) {
            // The gap takes the rest of the segment.
            emit(out, name, kGapFlags, cur, off, rest, true);
            cur += rest;
            off += rest;
            rest = 0;
          } else {
            // The gap runs to the section's start, capped at rest. For example, cur 0x10000100
            // with .rodata of 0x20 bytes at 0x10000110 gives a 0x10-byte gap.
            uint32_t len = std::min(s.sh_addr - cur, rest);
            emit(out, name, kGapFlags, cur, off, len, true);
            // A gap that reaches the section also covers it, unpadded: len becomes 0x30 and cur
            // 0x10000130.
            if (cur + len == s.sh_addr) len += s.sh_size;
            off += len;
            cur += len;
            rest = less(rest, len);
          }
        }
        emit_section(i);
        ++i;
      }
    }
  }
  // Sections the walk did not reach, or all of them without gaps.
  for (; i < count; ++i) emit_section(i);
  return out;
}

std::vector<_NameSections> ListSections(const ProgramFile& program, bool with_gaps, bool valid_only) {
  return ListSections(program.Segments(), program.Sections(), with_gaps, valid_only,
                      [&program](int index) { return program.SectionName(index); });
}

// Keeps records whose top address byte equals flash_base's. For example, base 0x10000000 keeps
// 0x10000110 and drops 0x20000000.
std::vector<_NameSections> BurnSections(const ProgramFile& program, uint32_t flash_base) {
  std::vector<_NameSections> kept;
  for (const _NameSections& r : ListSections(program, true, false))
    if ((r.addr >> 24) == (flash_base >> 24)) kept.push_back(r);
  return kept;
}

// The gap records of the two lists differ in length, so a record listed either way is held.
ListedRecords::ListedRecords(const ProgramFile& program) {
  // Lists without gap records hold the same section records as those with them.
  records_ = ListSections(program, true, false);
  const std::vector<_NameSections> valid = ListSections(program, true, true);
  records_.insert(records_.end(), valid.begin(), valid.end());
}

// A linear scan over both lists, true at the first record formatted_dat::same_section matches.
bool ListedRecords::Holds(const _NameSections& record) const {
  return std::any_of(records_.begin(), records_.end(),
                     [&](const _NameSections& r) { return formatted_dat::same_section(r, record); });
}

}  // namespace elfexport
