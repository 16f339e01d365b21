// Construction and content reading of the DWARF section classes.
#include "symbase/DebugAbbrev.h"
#include "EntryStore.h"
#include "symbase/DebugInfo.h"
#include "symbase/DebugLine.h"
#include "symbase/ErrorSite.h"

namespace {

// The content read of every section, with the reading class's record on failure.
bool ReadWithRecord(CSection* pSection, CElfFile* pElf, const char* pFunction) {
  // The qualified call runs CSection's own ReadContent, never a derived override, so the
  // ReadContent methods below that call this helper do not recurse. Only a CElfException is
  // recorded with the caller's name and rethrown wrapped.
  try {
    return pSection->CSection::ReadContent(pElf);
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, pFunction, "CSection::ReadContent(pElf)");
    throw CElfException(&e);
  }
}

}  // namespace

// ---- CDebugAbbrev

CDebugAbbrev::CDebugAbbrev() = default;
CDebugAbbrev::CDebugAbbrev(const _Elf32_Shdr& shdr) : CEntrySection(shdr) {}
CDebugAbbrev::CDebugAbbrev(const CSectionHeader& header) : CEntrySection(header) {}
// The copy constructor copies nothing from the source; the copy starts as a default-constructed
// section.
CDebugAbbrev::CDebugAbbrev(const CDebugAbbrev&) : CEntrySection() {}
CDebugAbbrev::~CDebugAbbrev() = default;

bool CDebugAbbrev::ReadContent(CElfFile* pElf) { return ReadWithRecord(this, pElf, "CDebugAbbrev::ReadContent"); }

// ---- CDebugInfo

CDebugInfo::CDebugInfo() : m_pStringSection(nullptr), m_pAbbrev(nullptr) {}
CDebugInfo::CDebugInfo(const _Elf32_Shdr& shdr) : CEntrySection(shdr), m_pStringSection(nullptr), m_pAbbrev(nullptr) {}
CDebugInfo::CDebugInfo(const CSectionHeader& header)
    : CEntrySection(header), m_pStringSection(nullptr), m_pAbbrev(nullptr) {}
// A copy holds no section content, and both of its section pointers are null.
CDebugInfo::CDebugInfo(const CDebugInfo&) : CEntrySection(), m_pStringSection(nullptr), m_pAbbrev(nullptr) {}
CDebugInfo::~CDebugInfo() = default;  // the store frees the trees

bool CDebugInfo::ReadContent(CElfFile* pElf) { return ReadWithRecord(this, pElf, "CDebugInfo::ReadContent"); }

// ---- CDebugLine

CDebugLine::CDebugLine() = default;
CDebugLine::CDebugLine(const _Elf32_Shdr& shdr) : CEntrySection(shdr) {}
CDebugLine::CDebugLine(const CSectionHeader& header) : CEntrySection(header) {}
// As with the other section classes, a copy starts empty rather than copying the source's content.
CDebugLine::CDebugLine(const CDebugLine&) : CEntrySection() {}
CDebugLine::~CDebugLine() = default;

bool CDebugLine::ReadContent(CElfFile* pElf) { return ReadWithRecord(this, pElf, "CDebugLine::ReadContent"); }
