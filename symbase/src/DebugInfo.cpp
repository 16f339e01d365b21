// Splitting .debug_info into compile units, decoding their entry trees and the text dump.
#include "symbase/DebugInfo.h"

#include <algorithm>
#include <iomanip>
#include <memory>
#include <new>

#include "DwarfCursor.h"
#include "DwarfNames.h"
#include "EntryStore.h"
#include "taglexicon/TagLexicon.h"
#include "symbase/DebugAbbrev.h"

using symbase::DwarfCursor;
namespace form = symbase::form;

namespace {

// Example: 4 + 2 + 4 + 1 = 11 bytes, of which the 7 after the length field count in unit_length.
constexpr uint32_t kUnitHeaderSize = 11;  // unit_length, version, debug_abbrev_offset, address_size
// Nesting deeper than this is not produced by any compiler; a deeper tree is malformed.
constexpr uint32_t kMaxEntryDepth = 1024;

}  // namespace

// Splits the section into units once: each header is read, its length is checked, and the next
// unit starts 4 + unit_length bytes on. Missing content throws, and a call made while units are
// already present does nothing.
void CDebugInfo::ParseUnit() {
  if (m_pContent == nullptr) SYM_THROW(CParseException, symerr::kEmptySectionToParse);
  if (!m_vecUnits.empty()) return;
  const uint32_t nSize = m_secHeader.GetSize();
  for (uint32_t nOffset = 0; nOffset < nSize;) {
    DwarfCursor cursor(m_pContent + nOffset, m_pContent + nSize);
    // With at least 11 bytes left, nSize - nOffset - 4 in the length check below cannot wrap
    // around.
    if (cursor.Left() < kUnitHeaderSize) SYM_THROW(CParseException, symerr::kDwarfFormatError);
    CCompileUnit unit;
    unit.m_nLength = cursor.U32();
    unit.m_nVersion = cursor.U16();
    unit.m_nAbbrevOffset = cursor.U32();
    unit.m_nAddrSize = cursor.U8();
    // The header lies inside the unit, and the unit inside the section.
    if (unit.m_nLength < kUnitHeaderSize - 4 || unit.m_nLength > nSize - nOffset - 4)
      SYM_THROW(CParseException, symerr::kDwarfFormatError);
    unit.m_pStart = m_pContent + nOffset;
    unit.m_nUnitOffset = nOffset;
    m_vecUnits.push_back(unit);
    // After the loop this points just past the last unit's header.
    m_pCurrentPos = const_cast<char*>(cursor.Pos());
    // Example: a unit at offset 0 with unit_length 0x40 puts the next at 0x44; the check required
    // 7 <= 0x40 <= nSize - 4.
    nOffset += 4 + unit.m_nLength;
  }
}

// Seeks the abbreviation section to the unit's table and reads it into the active table; a seek
// failure comes back as a CParseException with pFunction in its path.
void CDebugInfo::PositionAbbrev(const CCompileUnit& unit, const char* pFunction) {
  try {
    m_pAbbrev->SetPosition(unit.GetAbbrevOffset());
  } catch (CElfException& e) {
    SYM_ADD_PATH(e, pFunction, "m_pAbbrev->SetPosition(It1->GetAbbrevOffset())");
    throw CParseException(&e);
  }
  SYM_PARSE_STEP(pFunction, "m_pAbbrev->Parse()", m_pAbbrev->Parse());
}

bool CDebugInfo::Parse(CDebugAbbrev* pAbbrev) {
  if (pAbbrev == nullptr) SYM_THROW(CParseException, symerr::kNoAbbrevSection);
  m_pAbbrev = pAbbrev;
  // The trees of an earlier parse go as a whole.
  for (auto& unit : m_vecUnits) unit.m_pRoot = nullptr;
  m_pStore.reset();
  try {
    m_pStore = std::make_unique<symbase::EntryStore>();
  } catch (std::bad_alloc& e) {
    throw CParseException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
  // Shared by all units, so entry sequence numbers grow across the whole section in reading order.
  uint32_t nCounter = 0;
  for (auto& unit : m_vecUnits) {
    PositionAbbrev(unit, "CDebugInfo::Parse");
    // Must follow PositionAbbrev: the shapes are copied from the active table it has just read.
    ShapeActiveTable(unit.GetAbbrevOffset());
    ParseTree(unit, nCounter);
  }
  return true;
}

bool CDebugInfo::Parse() {
  if (m_pAbbrev == nullptr) SYM_THROW(CParseException, symerr::kNoAbbrevSection);
  // Only reads each unit's abbreviation table and builds no trees; the active table ends as the
  // last unit's.
  for (const auto& unit : m_vecUnits) PositionAbbrev(unit, "CDebugInfo::Parse()");
  return true;
}

void CDebugInfo::ShapeActiveTable(uint32_t nAbbrevOffset) {
  symbase::EntryStore& store = *m_pStore;
  // Shapes are built once per abbreviation offset, so units sharing a table share its shapes.
  if (store.mapTables.count(nAbbrevOffset) != 0) return;
  try {
    symbase::ShapeTable table;
    for (const CAbbrevItem& item : m_pAbbrev->GetAbbrevTable().m_vecItems) {
      if (item.m_nCode == 0) continue;  // the terminator
      auto pShape = std::make_unique<symbase::EntryShape>();
      pShape->nCode = item.m_nCode;
      pShape->nTag = item.m_nTag;
      pShape->bChildren = item.m_bChildren;
      pShape->vecSpecs = item.m_vecSpecs;
      if (m_pStringSection != nullptr && m_pStringSection->GetContent() != nullptr) {
        pShape->pStrings = m_pStringSection->GetContent();
        pShape->nStringsSize = m_pStringSection->GetSize();
      }
      // The table holds plain pointers; vecShapes owns the shapes, and each heap object keeps its
      // address as the vector grows.
      table.Add(item.m_nCode, pShape.get());
      store.vecShapes.push_back(std::move(pShape));
    }
    // The offset is recorded only after every shape is in, so a failed build leaves no entry for
    // it.
    store.mapTables.emplace(nAbbrevOffset, std::move(table));
  } catch (std::bad_alloc& e) {
    throw CParseException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
}

// Decodes one unit's entries into its tree. A null entry closes the current parent; the unit is
// finished when the root is closed or its bytes end, with what was built. A null entry before
// any entry ends the unit without a root. A failure leaves the unit without a tree.
void CDebugInfo::ParseTree(CCompileUnit& unit, uint32_t& nCounter) {
  const char* pFunction = "CDebugInfo::Parse";
  symbase::EntryStore& store = *m_pStore;
  // at() needs the table that Parse shaped for this offset just before.
  const symbase::ShapeTable& table = store.mapTables.at(unit.GetAbbrevOffset());
  DwarfCursor cursor(unit.m_pStart + kUnitHeaderSize, unit.GetEnd());
  // The open parents, the root first; the children of each are gathered in vecPending from its
  // mark on and given to it in one piece when it closes.
  struct Open {
    CInfoTree* pNode;
    std::size_t nMark;
  };
  std::vector<Open> vecOpen;
  std::vector<CInfoTree*> vecPending;
  // Hands the top parent its pending children as one vector in dequeChildren, which keeps earlier
  // vectors in place as it grows, then drops them from vecPending. Example: root R, then A with
  // children, A1, A2, null, B, null. The first null gives A {A1, A2} and leaves [A]; B makes [A,
  // B]; the second null gives R {A, B} and the unit ends.
  const auto close = [&] {
    Open& top = vecOpen.back();
    if (vecPending.size() > top.nMark)
      top.pNode->m_pChildren =
          &store.dequeChildren.emplace_back(vecPending.begin() + static_cast<std::ptrdiff_t>(top.nMark), vecPending.end());
    vecPending.resize(top.nMark);
    vecOpen.pop_back();
  };
  CInfoTree* pRoot = nullptr;
  bool bPreviousHasChildren = false;
  try {
    while (!cursor.AtEnd()) {
      // Measured from the section start, not from the unit.
      const auto nEntryOffset = static_cast<uint32_t>(cursor.Pos() - m_pContent);
      uint32_t nCode = 0;
      SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nCode,&nOff)", nCode = cursor.ULeb());
      if (nCode == 0) {
        // A declaration with children must have at least one.
        if (bPreviousHasChildren) SYM_THROW(CParseException, symerr::kDwarfFormatError);
        if (vecOpen.empty()) break;
        close();
        if (vecOpen.empty()) break;
        continue;
      }
      const symbase::EntryShape* pShape = table.Find(nCode);
      // The table's own lookup reports a code it lacks.
      if (pShape == nullptr) {
        SYM_PARSE_STEP(pFunction, "item = m_pAbbrev->FindByCode(nCode)", m_pAbbrev->FindByCode(nCode));
        SYM_THROW(CParseException, symerr::kAbbrevItemMissing);  // the shapes are that table's
      }

      CInfoTree* pNode = store.NewNode();
      pNode->m_pShape = pShape;
      pNode->m_nEntryOffset = nEntryOffset;
      pNode->m_nFileOffset = nEntryOffset + m_secHeader.GetOffset();
      pNode->m_nTag = pShape->nTag;
      pNode->m_pUnit = &unit;
      pNode->m_nSequence = ++nCounter;
      // Only the start of the attribute bytes is kept; the loop steps over each value in the
      // shape's order so that the cursor reaches the next entry code.
      pNode->m_pValues = cursor.Pos();
      for (const _SAttrSpec& spec : pShape->vecSpecs) SkipAttribute(cursor, unit, spec.nForm);

      if (pRoot == nullptr) {
        pRoot = pNode;
        // The root is opened whatever its children flag says, so every entry that follows becomes
        // its descendant.
        vecOpen.push_back(Open{pNode, vecPending.size()});
      } else {
        pNode->m_pParent = vecOpen.back().pNode;
        vecPending.push_back(pNode);
        if (pShape->bChildren) {
          // At most 1024 parents may be open, the root included.
          if (vecOpen.size() + 1 > kMaxEntryDepth) SYM_THROW(CParseException, symerr::kDwarfFormatError);
          vecOpen.push_back(Open{pNode, vecPending.size()});
        }
      }
      bPreviousHasChildren = pShape->bChildren;
    }
    while (!vecOpen.empty()) close();
  } catch (std::bad_alloc& e) {
    // Only allocation failures are converted here; parse errors pass through unchanged, and the
    // unit keeps the null root that Parse gave it.
    throw CParseException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
  }
  unit.m_pRoot = pRoot;
}

void CDebugInfo::SkipAttribute(DwarfCursor& cursor, const CCompileUnit& unit, uint32_t nForm) {
  const char* pFunction = "CDebugInfo::Parse";
  switch (nForm) {
    case form::kBlock: {
      uint32_t nLength = 0;
      SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nBlen,&nOff)", nLength = cursor.ULeb());
      // A block is a ULEB128 length followed by that many bytes.
      cursor.Skip(nLength);
      break;
    }
    case form::kSdata: SYM_PARSE_STEP(pFunction, "pData = LsbDecodeSInt(pData,&nSData,&nOff)", cursor.SLeb()); break;
    case form::kUdata: SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nUData,&nOff)", cursor.ULeb()); break;
    case form::kRefUdata: SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nUData,&nOff)", cursor.ULeb()); break;
    case form::kStrp: {
      // Only the 4-byte offset is consumed; the string itself is not read here.
      const uint32_t nStrOff = cursor.U32();
      if (m_pStringSection == nullptr) {
        // Without a string section, every strp value fails as an out-of-range index.
        CParseException e(__LINE__, __FILE__, symerr::kIndexOverRange.code, symerr::kIndexOverRange.message);
        SYM_ADD_PATH(e, pFunction, "strName = m_pStringSection->GetString(nStrOff)");
        throw e;
      }
      // The table's own read reports an offset it does not hold; a good one is read when asked for.
      if (m_pStringSection->GetContent() == nullptr || nStrOff >= m_pStringSection->GetSize())
        SYM_PARSE_STEP(pFunction, "strName = m_pStringSection->GetString(nStrOff)", m_pStringSection->GetString(nStrOff));
      break;
    }
    default:  // fixed sizes, the length-prefixed blocks, strings; forms of unknown size fail
      symbase::SkipValue(cursor, nForm, unit.m_nAddrSize);
  }
}

// ---- The dump

namespace {

// Writes one value and returns false when it cannot be shown, which stops the whole dump.
bool OutputValue(std::ostream& os, const CInfoTree& node, const _SAttrValue& value) {
  switch (value.nForm) {
    case form::kFlag: os << (node.GetAttrValue(value) != 0 ? "true" : "false"); return true;
    case form::kString:
    case form::kStrp:
      if (value.strText.empty()) {
        os << (value.nForm == form::kString ? "Invalidate string value" : "Invalidate strp value");
        return false;
      }
      os << value.strText;
      return true;
    case form::kRefAddr: os << "Invalidate reference address value"; return false;
    case form::kData8: {
      const auto* b = reinterpret_cast<const uint8_t*>(value.pRaw);
      // Two little-endian halves, low word first: the bytes 01 00 00 00 02 00 00 00 print as
      // 200000001.
      const uint64_t v = static_cast<uint64_t>(symbase::LoadU32(b + 4)) << 32 | symbase::LoadU32(b);
      os << std::hex << v << std::dec;
      return true;
    }
    case form::kBlock1: case form::kBlock2: case form::kBlock4: case form::kBlock: {
      uint32_t nLength = 0;
      const char* pData = nullptr;
      node.GetAttrBlock(value, nLength, pData);
      os << nLength << " bytes block\t" << std::hex;
      // A char may be signed; masking prints -1 as ff rather than ffffffff.
      for (uint32_t i = 0; i < nLength; ++i) os << (static_cast<unsigned>(pData[i]) & 0xFF) << ' ';
      os << std::dec;
      return true;
    }
    default:
      if (!form::IsInteger(value.nForm)) {
        os << "Unknow attribute value";
        return false;
      }
      os << std::hex << node.GetAttrValue(value) << std::dec;
      return true;
  }
}

bool OutputNode(std::ostream& os, const CInfoTree& node, uint32_t nDepth) {
  // Line format: <depth><hex offset>: Abbrev number:hex code <tag name>; depth is 0 at the unit
  // root.
  os << '<' << nDepth << "><" << std::hex << node.GetEntryOffset() << ">: Abbrev number:" << node.GetCode()
     << std::dec << " <" << GetTagByValue(node.GetTag()) << ">\n";
  for (const auto& value : node.GetAttributes()) {
    os << GetAttributeByValue(value.nAttribute) << "\t\t:";
    const bool bShown = OutputValue(os, node, value);
    os << '\n';
    // The value's line is ended even when it failed, then the stop passes up through every caller.
    if (!bShown) return false;
  }
  // Recursion goes as deep as the tree, which ParseTree caps at 1024 open parents.
  for (const CInfoTree* pChild : node.GetChildren())
    if (!OutputNode(os, *pChild, nDepth + 1)) return false;
  return true;
}

}  // namespace

bool CDebugInfo::Output(std::ostream& os) {
  if (m_vecUnits.empty()) return false;
  bool bAll = true;
  for (const auto& unit : m_vecUnits) {
    // The unit offset is printed in hex and then in decimal.
    os << "Compile unit:" << std::hex << unit.m_nUnitOffset << std::dec << '\t' << unit.m_nUnitOffset << '\n'
       << "Length:\t" << unit.m_nLength << '\n'
       << "Version:\t" << unit.m_nVersion << '\n'
       << "Abbrev Offset:\t" << unit.m_nAbbrevOffset << '\n'
       << "Pointer Size:\t" << static_cast<unsigned>(unit.m_nAddrSize) << '\n';
    // A unit without a root prints only its header; a dump that stops early clears bAll, but later
    // units are still printed.
    if (unit.m_pRoot != nullptr && !OutputNode(os, *unit.m_pRoot, 0)) bAll = false;
  }
  return bAll;
}
