// Section lists: every section (or the valid ones) in header order, with "*Extend_NN" records for
// the bytes of executable load segments that no section covers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qm_elf_mngr.h"

using namespace elfexport;

namespace {

// The walk takes the first this many executable load segments, in header order.
constexpr std::size_t kMaxWalkedSegments = 16;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPfExecute = 1;
constexpr uint32_t kGapFlags = 2;  // allocated

// Allocated (2) or allocated and executable (6), and not writable.
bool is_valid(uint32_t sh_flags) {
  const uint32_t low = sh_flags & 0xF;
  return low == 2 || low == 6;
}

// What is left of a segment after `used` more bytes; never below 0.
uint32_t less(uint32_t rest, uint32_t used) { return rest > used ? rest - used : 0; }

// Writes records into the caller's array (when there is one) and counts them either way.
class Emitter {
 public:
  explicit Emitter(_NameSections* records) : records_(records) {}

  void emit(const char* name, uint32_t flags, uint32_t addr, uint32_t offset, uint32_t size, bool valid) {
    if (records_) {
      _NameSections& r = records_[count_];
      std::memset(r.name, 0, sizeof r.name);
      std::memcpy(r.name, name, std::min(std::strlen(name), sizeof r.name - 1));
      r.flags = flags;
      r.addr = addr;
      r.offset = offset;
      r.size = size;
      r.valid = valid ? 1 : 0;
    }
    ++count_;
  }

  unsigned count() const { return count_; }

 private:
  _NameSections* records_;
  unsigned count_ = 0;
};

}  // namespace

unsigned CQmElfMngr::Qm_GetAllSections(_NameSections* records, unsigned* count, int withGaps) {
  return list_sections(records, count, withGaps, false);
}

unsigned CQmElfMngr::Qm_GetValSections(_NameSections* records, unsigned* count, int withGaps) {
  return list_sections(records, count, withGaps, true);
}

unsigned CQmElfMngr::list_sections(_NameSections* records, unsigned* count, int withGaps, bool valid_only) {
  if (!m_bLoaded) return kNotLoaded;
  if (!count) return kBadParameter;

  Emitter out(records);
  const auto emit_section = [&](int index) {
    const Elf32_Shdr& s = m_vecShdr[static_cast<std::size_t>(index)];
    const bool valid = is_valid(s.sh_flags);
    if (valid_only && !valid) return;
    char name[kPathSize] = {};
    getsShdrName(name, index);
    out.emit(name, s.sh_flags, s.sh_addr, s.sh_offset, s.sh_size, valid);
  };

  int i = 0;
  if (withGaps) {
    struct Segment {
      std::size_t index;
      uint32_t vaddr;
    };
    std::vector<Segment> segments;
    for (std::size_t k = 0; k < m_vecPhdr.size() && segments.size() < kMaxWalkedSegments; ++k) {
      const Elf32_Phdr& p = m_vecPhdr[k];
      if (p.p_type == kPtLoad && (p.p_flags & kPfExecute)) segments.push_back({k, p.p_vaddr});
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.vaddr < b.vaddr; });

    unsigned gaps = 0;
    for (const Segment& segment : segments) {
      const Elf32_Phdr& p = m_vecPhdr[segment.index];
      uint32_t cur = p.p_vaddr, rest = p.p_filesz, off = p.p_offset;
      while (i < m_iShnum && rest != 0) {
        const Elf32_Shdr& s = m_vecShdr[static_cast<std::size_t>(i)];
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
          if (valid_only) {
            // The gap takes the rest of the segment.
            out.emit(name, kGapFlags, cur, off, rest, true);
            cur += rest;
            off += rest;
            rest = 0;
          } else {
            uint32_t len = std::min(s.sh_addr - cur, rest);
            out.emit(name, kGapFlags, cur, off, len, true);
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
  for (; i < m_iShnum; ++i) emit_section(i);
  *count = out.count();
  return kOk;
}
