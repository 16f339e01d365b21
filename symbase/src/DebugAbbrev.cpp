/*
 * Decodes abbreviation declarations into a table and prints it. An item reads a code, a tag, a
 * children flag and attribute/form pairs up to a 0,0 pair. A code of 0 is the terminator, which
 * the table still stores before it stops. CDebugAbbrev keeps one active table that each parse
 * replaces: callers set a position, then Parse reads from it. On a CParseException the table is
 * emptied, the function and expression are added to the error's path, and a new CParseException
 * wraps it.
 */
#include "symbase/DebugAbbrev.h"

#include <sstream>

#include "DwarfCursor.h"
#include "platform/whole_file.h"
#include "taglexicon/TagLexicon.h"
#include "symbase/DebugInfo.h"

using symbase::DwarfCursor;

namespace {

// A DWARF code's name, or "Unknow" when the lexicon has none.
template <class Lookup>
std::string NameOr(Lookup&& lookup, uint32_t nCode) {
  try {
    return lookup(nCode);
  } catch (CBaseException&) {
    return "Unknow";
  }
}

}  // namespace

// ---- CAbbrevItem

char* CAbbrevItem::FillContent(char* p, const char* pEnd) {
  const char* pFunction = "CAbbrevItem::FillContent";
  const char* pExpression = "pPtr = LsbDecodeUInt(pPtr,&nUData,&nOff)";
  *this = CAbbrevItem();
  DwarfCursor cursor(p, pEnd);
  SYM_PARSE_STEP(pFunction, pExpression, m_nCode = cursor.ULeb());
  // The null return is how the table learns that its terminator was reached.
  if (m_nCode == 0) return nullptr;
  SYM_PARSE_STEP(pFunction, pExpression, m_nTag = cursor.ULeb());
  SYM_PARSE_STEP(pFunction, "nChildren = *pPtr++", m_bChildren = cursor.U8() != 0);
  for (;;) {
    _SAttrSpec spec;
    SYM_PARSE_STEP(pFunction, pExpression, spec.nAttribute = cursor.ULeb());
    SYM_PARSE_STEP(pFunction, pExpression, spec.nForm = cursor.ULeb());
    if (spec.nAttribute == 0 && spec.nForm == 0) break;
    m_vecSpecs.push_back(spec);
  }
  return const_cast<char*>(cursor.Pos());
}

// ---- CAbbrevTable

CAbbrevItem CAbbrevTable::FindByCode(const uint32_t& nCode) const {
  // The scan does not stop at a match, so with a repeated code the last item wins; a missing code
  // throws kAbbrevItemMissing.
  const CAbbrevItem* pFound = nullptr;
  for (const auto& item : m_vecItems)
    if (item.m_nCode == nCode) pFound = &item;
  if (pFound == nullptr) SYM_THROW(CParseException, symerr::kAbbrevItemMissing);
  return *pFound;
}

char* CAbbrevTable::FillContent(char* p, const char* pEnd) {
  EmptyContent();
  for (char* pPtr = p;;) {
    CAbbrevItem item;
    SYM_PARSE_STEP("CAbbrevTable::FillContent", "pPtr = item.FillContent(pPtr)", pPtr = item.FillContent(pPtr, pEnd));
    // The terminator is added too before the loop ends, which is why readers of m_vecItems skip
    // code 0.
    AddAbbrevItem(item);
    if (pPtr == nullptr) return nullptr;
  }
}

bool CAbbrevTable::Output(std::ostream& os) const {
  if (m_vecItems.empty()) return false;
  os << std::boolalpha;
  for (const auto& item : m_vecItems) {
    // Tag, attribute and form names fall back to "Unknow" for codes the lexicon rejects; boolalpha
    // prints the flag as true or false.
    os << item.m_nCode << '\t' << NameOr(GetTagByValue, item.m_nTag) << "\tChild:" << item.m_bChildren << '\n';
    for (const auto& spec : item.m_vecSpecs)
      os << NameOr(GetAttributeByValue, spec.nAttribute) << ':' << spec.nAttribute << "\t\t\t"
         << NameOr(GetFormByValue, spec.nForm) << ':' << spec.nForm << '\n';
  }
  return true;
}

// ---- CDebugAbbrev (construction and content reading: DebugSections.cpp)

bool CDebugAbbrev::Output(std::ostream& os) { return m_ActiveTable.Output(os); }

const char* CDebugAbbrev::ContentEnd() const {
  return m_pContent != nullptr ? m_pContent + m_secHeader.GetSize() : nullptr;
}

char* CDebugAbbrev::FillContent(char* p) {
  for (char* pPtr = p; pPtr != nullptr;) {
    try {
      pPtr = m_ActiveTable.FillContent(pPtr, ContentEnd());
    } catch (CParseException& e) {
      m_ActiveTable.EmptyContent();
      // Records where the failed table began, as an offset into the content, only when p lies
      // within the section.
      if (m_pContent != nullptr && p >= m_pContent && p <= ContentEnd())
        m_nEntryPos = static_cast<uint32_t>(p - m_pContent);
      SYM_ADD_PATH(e, "CDebugAbbrev::FillContent", "pPtr = m_ActiveTable.FillContent(pPtr)");
      throw CParseException(&e);
    }
  }
  return nullptr;
}

bool CDebugAbbrev::Parse() {
  try {
    FillContent(m_pCurrentPos);
  } catch (CParseException& e) {
    m_ActiveTable.EmptyContent();
    SYM_ADD_PATH(e, "CDebugAbbrev::Parse", "FillContent(m_pCurrentPos)");
    throw CParseException(&e);
  }
  return true;
}

bool CDebugAbbrev::ParseTable() {
  const uint32_t nSaved = m_nEntryPos;
  // Starts from the saved entry offset, or reads nothing when that offset lies beyond the section;
  // a failure puts the offset back.
  char* pData = m_pContent != nullptr && m_nEntryPos <= m_secHeader.GetSize() ? m_pContent + m_nEntryPos : nullptr;
  try {
    while (pData != nullptr) pData = m_ActiveTable.FillContent(pData, ContentEnd());
  } catch (CParseException& e) {
    m_ActiveTable.EmptyContent();
    m_nEntryPos = nSaved;
    SYM_ADD_PATH(e, "CDebugAbbrev::ParseTable", "pData = m_ActiveTable.FillContent(pData)");
    throw CParseException(&e);
  }
  return true;
}

bool CDebugAbbrev::Output(const std::string& strPath, CDebugInfo* pInfo) {
  if (pInfo == nullptr) return false;
  std::ostringstream out;
  for (const auto& unit : pInfo->GetUnits()) {
    try {
      SetPosition(unit.GetAbbrevOffset());
      Parse();
    } catch (CBaseException&) {
      return false;
    }
    if (!m_ActiveTable.Output(out)) return false;
  }
  // The dump appears whole or not at all.
  return platform::write_whole_file(strPath, out.str());
}
