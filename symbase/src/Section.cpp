/*
 * Reads ELF sections into owned byte buffers and prints them. CreateSection picks the subclass
 * from the header's kind and returns null for kinds it does not keep. ReadContent then seeks to
 * sh_offset and fills m_pContent through ReadBytes, and the string and symbol subclasses read that
 * buffer in place. A symbol table must be read before Format decodes its entries, and
 * BuildSym2AddrMap then resolves their names through a string section.
 */
#include "symbase/Section.h"

#include <algorithm>
#include <iomanip>
#include <new>

#include "Bytes.h"
#include "ReadBytes.h"
#include "SymbolSection.h"
#include "symbase/DebugAbbrev.h"
#include "symbase/DebugInfo.h"
#include "symbase/DebugLine.h"
#include "symbase/ElfFile.h"
#include "symbase/ErrorSite.h"

namespace symbase {

std::unique_ptr<char[]> ReadBytes(CElfFile* pElf, uint32_t nPosition, uint32_t nSize) {
  const uint64_t available = pElf->BytesFrom(nPosition);
  // available is what the file holds from nPosition on. A larger block is first read at one byte
  // more than available, so the read runs out on the file's own length rather than after an nSize
  // allocation. For example, 100 bytes left and nSize 4096 give a 101-byte probe.
  if (nSize > available) {
    // Not enough bytes: let the read fail on what the file holds.
    const auto nShort = static_cast<int>(std::min<uint64_t>(available + 1, 0x7FFFFFFF));
    std::unique_ptr<char[]> probe(new char[static_cast<std::size_t>(nShort)]());
    pElf->ReadContent(probe.get(), nShort);
  }
  // Not zeroed: the read fills every byte or fails.
  std::unique_ptr<char[]> buffer(new char[nSize]);
  pElf->ReadContent(buffer.get(), static_cast<int>(nSize));
  return buffer;
}

namespace {

void HexDump(std::ostream& os, const char* pData, uint32_t nSize) {
  const auto flags = os.flags();
  for (uint32_t i = 0; pData != nullptr && i < nSize; ++i) {
    // Each row holds 16 bytes behind an eight-digit hex offset, so byte 16 starts a new row headed
    // 00000010:.
    if (i % 16 == 0) os << (i ? "\n" : "") << std::hex << std::setw(8) << std::setfill('0') << i << ':';
    os << ' ' << std::setw(2) << (static_cast<unsigned>(pData[i]) & 0xFF);
  }
  os << '\n';
  // Restoring the saved flags keeps std::hex from reaching later output on the stream.
  os.flags(flags);
}

}  // namespace
}  // namespace symbase

// ---- CSection

CSection::CSection() : m_pContent(nullptr), m_pCurrentPos(nullptr) {}
CSection::CSection(const _Elf32_Shdr& shdr) : m_pContent(nullptr), m_pCurrentPos(nullptr), m_secHeader(shdr) {}
CSection::CSection(const CSectionHeader& header) : m_pContent(nullptr), m_pCurrentPos(nullptr), m_secHeader(header) {}
CSection::~CSection() { delete[] m_pContent; }

CSection* CSection::CreateSection(const _Elf32_Shdr& shdr) { return CreateSection(CSectionHeader(shdr), nullptr); }

CSection* CSection::CreateSection(const CSectionHeader& header, CSection* pNames) {
  // Without a name table the sh_type decides.
  const uint32_t nType = header.GetType();
  // With a name table the kind comes from GetType(pNames). Without one, sh_type values up to
  // AST_DYNSYM are taken as they are, and larger ones become AST_OTHER, which falls to a plain
  // CSection.
  const uint32_t nKind = pNames != nullptr ? static_cast<uint32_t>(header.GetType(pNames))
                                           : (nType <= AST_DYNSYM ? nType : static_cast<uint32_t>(AST_OTHER));
  try {
    switch (nKind) {
      case AST_SYMTAB: return new CSymbolSection(header);
      case AST_STRTAB: return new CStringSection(header);
      case AST_DEBUG_INFO: return new CDebugInfo(header);
      case AST_DEBUG_LINE: return new CDebugLine(header);
      case AST_DEBUG_ABBREV: return new CDebugAbbrev(header);
      case AST_RELA: case AST_HASH: case AST_DYNAMIC: case AST_NOTE:
      case AST_REL: case AST_SHLIB: case AST_DYNSYM:
      case AST_DEBUG_FRAME: case AST_DEBUG_ARANGES: case AST_DEBUG_PUBNAMES:
        // These kinds give null, not a section, so callers must test the result before use.
        return nullptr;
      default: return new CSection(header);
    }
  } catch (std::bad_alloc& e) {
    throw CElfException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
}

void CSection::DestorySection(CSection* pSection) { delete pSection; }

bool CSection::ReadContent(CElfFile* pElf) {
  if (pElf == nullptr) SYM_THROW(CElfException, symerr::kReadUnopened);
  std::unique_ptr<char[]> buffer;
  try {
    // ReadBytes reads from where the file stands, so the seek to sh_offset must come first. Each
    // failure gains a path entry naming its step before it is rethrown.
    pElf->SeekToPos(static_cast<int32_t>(m_secHeader.GetOffset()));
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, "CSection::ReadContent", "pElf->SeekToPos(m_secHeader.GetOffset())");
    throw CElfException(&e);
  }
  try {
    buffer = symbase::ReadBytes(pElf, m_secHeader.GetOffset(), m_secHeader.GetSize());
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, "CSection::ReadContent", "pElf->ReadContent(pBuf,nSize)");
    throw CElfException(&e);
  } catch (std::bad_alloc& e) {
    throw CElfException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
  // The old content is replaced only after the whole read succeeds, so a failed read leaves the
  // section as it was. The read position goes back to the start.
  delete[] m_pContent;
  m_pContent = buffer.release();
  m_pCurrentPos = m_pContent;
  return true;
}

bool CSection::Output(std::ostream& os) {
  os << "Section " << m_secHeader.GetStringName(nullptr) << " type " << m_secHeader.GetType() << " address 0x"
     << std::hex << m_secHeader.GetAddr() << " size 0x" << m_secHeader.GetSize() << std::dec << '\n';
  // With no content only the header line and an empty line are printed.
  symbase::HexDump(os, m_pContent, m_secHeader.GetSize());
  return true;
}

bool CSection::SetPosition(const uint32_t& nOffset) {
  // nOffset equal to sh_size is allowed and points one past the last byte. Without content the
  // position stays null.
  if (nOffset > m_secHeader.GetSize()) SYM_THROW(CElfException, symerr::kPositionOverRange);
  m_pCurrentPos = m_pContent != nullptr ? m_pContent + nOffset : nullptr;
  return true;
}

// ---- CEntrySection, CFreeSection

CEntrySection::CEntrySection() : m_nEntryPos(0) {}
CEntrySection::CEntrySection(const _Elf32_Shdr& shdr) : CSection(shdr), m_nEntryPos(0) {}
CEntrySection::CEntrySection(const CSectionHeader& header) : CSection(header), m_nEntryPos(0) {}
CEntrySection::~CEntrySection() = default;

bool CEntrySection::ReadContent(CElfFile* pElf) {
  try {
    return CSection::ReadContent(pElf);
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, "CEntrySection::ReadContent", "CSection::ReadContent(pElf)");
    throw CElfException(&e);
  }
}

CFreeSection::CFreeSection() = default;
CFreeSection::CFreeSection(const _Elf32_Shdr& shdr) : CSection(shdr) {}
CFreeSection::CFreeSection(const CSectionHeader& header) : CSection(header) {}
CFreeSection::~CFreeSection() = default;

// ---- CStringSection

CStringSection::CStringSection() = default;
CStringSection::CStringSection(const _Elf32_Shdr& shdr) : CFreeSection(shdr) {}
CStringSection::CStringSection(const CSectionHeader& header) : CFreeSection(header) {}
CStringSection::~CStringSection() = default;

std::string CStringSection::GetString(const uint32_t& nIndex) const {
  if (m_pContent == nullptr) SYM_THROW(CParseException, symerr::kNoContentToRead);
  const uint32_t nSize = m_secHeader.GetSize();
  // A string runs from nIndex to the first NUL or, if none follows, to the end of the section.
  // With content NUL a b c NUL, index 1 gives abc and index 0 an empty string.
  if (nIndex >= nSize) SYM_THROW(CParseException, symerr::kIndexOverRange);
  const char* pBegin = m_pContent + nIndex;
  const char* pEnd = std::find(pBegin, static_cast<const char*>(m_pContent) + nSize, '\0');
  return std::string(pBegin, pEnd);
}

bool CStringSection::Output(std::ostream& os) {
  os << "String table " << m_secHeader.GetStringName(nullptr) << '\n';
  const uint32_t nSize = m_secHeader.GetSize();
  for (uint32_t i = 0; m_pContent != nullptr && i < nSize;) {
    const std::string s = GetString(i);
    os << i << '\t' << s << '\n';
    // Steps past the string and its NUL, so the empty string at index 0 moves i to 1 and abc at
    // index 1 moves it to 5.
    i += static_cast<uint32_t>(s.size()) + 1;
  }
  return true;
}

// ---- CSymbolSection

CSymbolSection::CSymbolSection() = default;
CSymbolSection::CSymbolSection(const _Elf32_Shdr& shdr) : CEntrySection(shdr) {}
CSymbolSection::CSymbolSection(const CSectionHeader& header) : CEntrySection(header) {}
CSymbolSection::~CSymbolSection() = default;

bool CSymbolSection::Format() {
  if (m_pContent == nullptr) SYM_THROW(CParseException, symerr::kEmptySectionToFormat);
  const uint32_t nSize = m_secHeader.GetSize();
  const uint32_t nEntSize = m_secHeader.GetEntsize();
  if (nEntSize == 0) return true;
  // Entries are read 16 bytes apart whatever sh_entsize says, and the count is capped so none
  // reads past sh_size. Size 160 with entsize 16 gives 10 entries; with entsize 24 it gives 6.
  const uint32_t nCount = std::min(nSize / nEntSize, nSize / static_cast<uint32_t>(sizeof(_Elf32_Sym)));
  for (uint32_t i = 0; i < nCount; ++i) m_vecSymbols.push_back(symbase::DecodeSym(m_pContent + i * sizeof(_Elf32_Sym)));
  return true;
}

bool CSymbolSection::Output(std::ostream& os) {
  os << "Symbol table " << m_secHeader.GetStringName(nullptr) << '\n';
  // Names are printed as their string table offsets, not resolved.
  for (const auto& sym : m_vecSymbols)
    os << sym.st_name << "\t0x" << std::hex << sym.st_value << "\t0x" << sym.st_size << "\t0x"
       << unsigned(sym.st_info) << std::dec << '\t' << unsigned(sym.st_other) << '\t' << sym.st_shndx << '\n';
  return true;
}

void CSymbolSection::BuildSym2AddrMap(std::map<std::string, uint32_t>& mapSym2Addr,
                                      const CStringSection* pStrings) const {
  constexpr uint8_t kGlobal = 1, kLastKnownType = 2;  // NOTYPE 0, OBJECT 1, FUNC 2
  for (const auto& sym : m_vecSymbols) {
    // Keeps only entries whose low-nibble type is NOTYPE, OBJECT or FUNC and whose high-nibble
    // binding is global.
    if ((sym.st_info & 0x0F) > kLastKnownType || (sym.st_info >> 4) != kGlobal) continue;
    std::string strName;
    try {
      // pStrings must not be null. A name offset the string table rejects skips the symbol, an
      // empty name is left out, and a later symbol with the same name overwrites the earlier
      // address.
      strName = pStrings->GetString(sym.st_name);
    } catch (CParseException&) {
      continue;
    }
    if (!strName.empty()) mapSym2Addr[strName] = sym.st_value;
  }
}
