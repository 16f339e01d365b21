/*
 * Wraps the ELF32 file header, program headers and section headers as small value classes that the
 * manager fills from the file. Section headers sort each section into an architecture kind from
 * its sh_type, its sh_flags and, when a string section is given, its name. A section header also
 * caches its name in m_strName; replacing the header through SetHeader clears that cache. The code
 * and data tests here are shared by IsData, IsInstruction and GetType.
 */
#include "symbase/ElfHeader.h"

#include <cstring>

#include "symbase/BaseException.h"
#include "symbase/Section.h"

namespace {

// The sh_flags bits with their ELF values: writable, allocated, executable.
constexpr uint32_t kShfWrite = 1, kShfAlloc = 2, kShfExecInstr = 4;

// PROGBITS by its flags: code, data, or none of the two.
bool IsCodeFlags(uint32_t flags) { return (flags & (kShfAlloc | kShfExecInstr)) == (kShfAlloc | kShfExecInstr); }
// Both alloc and write must be set, so a section that is alloc, write and exec counts as both code
// and data.
bool IsDataFlags(uint32_t flags) { return (flags & (kShfAlloc | kShfWrite)) == (kShfAlloc | kShfWrite); }

struct DebugKind {
  const char* name;
  _EArchSectionType kind;
};
// Exact names checked only for a named PROGBITS section that is neither code nor data.
constexpr DebugKind kDebugKinds[] = {
    {".debug_info", AST_DEBUG_INFO},       {".debug_line", AST_DEBUG_LINE},
    {".debug_frame", AST_DEBUG_FRAME},     {".debug_aranges", AST_DEBUG_ARANGES},
    {".debug_abbrev", AST_DEBUG_ABBREV},   {".debug_pubnames", AST_DEBUG_PUBNAMES},
};

}  // namespace

// ---- CElfHeader

CElfHeader::CElfHeader() : m_ehdr{} {}
CElfHeader::CElfHeader(const _Elf32_Ehdr& ehdr) : m_ehdr(ehdr) {}
CElfHeader& CElfHeader::operator=(const _Elf32_Ehdr& ehdr) {
  m_ehdr = ehdr;
  return *this;
}

bool CElfHeader::IsElfFile() const {
  // Only the four magic bytes are tested; class, byte order and version in e_ident are not looked
  // at.
  return m_ehdr.e_ident[0] == 0x7F && m_ehdr.e_ident[1] == 'E' && m_ehdr.e_ident[2] == 'L' && m_ehdr.e_ident[3] == 'F';
}

// Copies exactly 16 bytes, so ident must hold at least that many.
void CElfHeader::SetIdent(const uint8_t ident[16]) { std::memcpy(m_ehdr.e_ident, ident, 16); }

// ---- CProgHeader

CProgHeader::CProgHeader() : m_phdr{} {}
CProgHeader::CProgHeader(const _Elf32_Phdr& phdr) : m_phdr(phdr) {}
CProgHeader& CProgHeader::operator=(const _Elf32_Phdr& phdr) {
  m_phdr = phdr;
  return *this;
}
CProgHeader::~CProgHeader() = default;

// ---- CSectionHeader

CSectionHeader::CSectionHeader() : m_shdr{} {}
CSectionHeader::CSectionHeader(const _Elf32_Shdr& shdr) : m_shdr(shdr) {}
CSectionHeader::CSectionHeader(const CSectionHeader& other) = default;
CSectionHeader& CSectionHeader::operator=(const CSectionHeader& other) = default;
CSectionHeader& CSectionHeader::operator=(const _Elf32_Shdr& shdr) {
  SetHeader(shdr);
  return *this;
}
CSectionHeader::~CSectionHeader() = default;

// Clearing the cached name keeps a reused header from reporting the previous section's name until
// SetStringName runs again.
void CSectionHeader::SetHeader(const _Elf32_Shdr& shdr) {
  m_shdr = shdr;
  m_strName.clear();
}

std::string CSectionHeader::GetStringName(CStringSection* pNames) const {
  // Without a table the name is whatever SetStringName cached, which is empty after construction
  // or SetHeader.
  if (pNames == nullptr) return m_strName;
  try {
    return pNames->GetString(m_shdr.sh_name);
  } catch (CParseException&) {
    // A name offset the table cannot resolve gives this placeholder instead of an exception.
    return "Unknow";
  }
}

bool CSectionHeader::IsData() const { return IsDataFlags(m_shdr.sh_flags); }
bool CSectionHeader::IsInstruction() const { return IsCodeFlags(m_shdr.sh_flags); }

_EArchSectionType CSectionHeader::GetType(CSection* pNames) const {
  const uint32_t type = m_shdr.sh_type;
  const uint32_t flags = m_shdr.sh_flags;
  // Only a string section supplies names; a null or non-string section takes the unnamed path
  // below.
  auto* pStrings = dynamic_cast<CStringSection*>(pNames);
  bool bNamed = false;
  std::string strName;
  if (pStrings != nullptr) {
    try {
      strName = pStrings->GetString(m_shdr.sh_name);
      bNamed = true;
    } catch (CParseException&) {
    }
  }

  // Named path: PROGBITS and type 2 are refined by name, and any type above 11 is AST_OTHER here,
  // with no processor or user range.
  if (bNamed) {
    if (type == 0) return AST_NULL;
    if (type == 1) {
      if (IsCodeFlags(flags)) return AST_CODE;
      if (IsDataFlags(flags)) return AST_DATA;
      // Flags are tested first, so a ".debug_line" with alloc and exec is AST_CODE, and with flags
      // 0 it is AST_DEBUG_LINE.
      for (const auto& k : kDebugKinds)
        if (strName == k.name) return k.kind;
      return AST_OTHER;
    }
    if (type == 2) {
      if (strName == ".symtab") return AST_SYMTAB;
      if (strName == ".stab") return AST_STAB;
      return AST_OTHER;
    }
    // Types 3 to 11 come back as the enum value with the same number.
    if (type <= 11) return static_cast<_EArchSectionType>(type);
    return AST_OTHER;
  }

  // Unnamed path: a PROGBITS section that is neither code nor data is AST_PROGBITS rather than
  // AST_OTHER.
  if (type == 1) {
    if (IsCodeFlags(flags)) return AST_CODE;
    if (IsDataFlags(flags)) return AST_DATA;
    return AST_PROGBITS;
  }
  if (type <= 11) return static_cast<_EArchSectionType>(type);
  // For example, sh_type 0x70000001 gives AST_PROCESSOR and 0x80000005 gives AST_USER.
  if (type >= 0x70000000 && type <= 0x7FFFFFFF) return AST_PROCESSOR;
  if (type >= 0x80000000 && type <= 0x8FFFFFFF) return AST_USER;
  return AST_OTHER;
}
