// Splitting .debug_info into compile units, decoding their entry trees and the text dump.
#include "symbase/DebugInfo.h"

#include <algorithm>
#include <iomanip>
#include <memory>
#include <new>

#include "DwarfCursor.h"
#include "DwarfNames.h"
#include "taglexicon/TagLexicon.h"
#include "symbase/DebugAbbrev.h"

using symbase::DwarfCursor;
namespace form = symbase::form;

namespace {

constexpr uint32_t kUnitHeaderSize = 11;  // unit_length, version, debug_abbrev_offset, address_size
// Nesting deeper than this is not produced by any compiler; a deeper tree is malformed.
constexpr uint32_t kMaxEntryDepth = 1024;

}  // namespace

void CDebugInfo::ParseUnit() {
  if (m_pContent == nullptr) SYM_THROW(CParseException, symerr::kEmptySectionToParse);
  if (!m_vecUnits.empty()) return;
  const uint32_t nSize = m_secHeader.GetSize();
  for (uint32_t nOffset = 0; nOffset < nSize;) {
    DwarfCursor cursor(m_pContent + nOffset, m_pContent + nSize);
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
    m_pCurrentPos = const_cast<char*>(cursor.Pos());
    nOffset += 4 + unit.m_nLength;
  }
}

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
  uint32_t nCounter = 0;
  for (auto& unit : m_vecUnits) {
    delete unit.m_pRoot;
    unit.m_pRoot = nullptr;
    PositionAbbrev(unit, "CDebugInfo::Parse");
    ParseTree(unit, nCounter);
  }
  return true;
}

bool CDebugInfo::Parse() {
  if (m_pAbbrev == nullptr) SYM_THROW(CParseException, symerr::kNoAbbrevSection);
  for (const auto& unit : m_vecUnits) PositionAbbrev(unit, "CDebugInfo::Parse()");
  return true;
}

// Decodes one unit's entries into its tree. A null entry closes the current parent; the unit is
// finished when the root is closed or its bytes end, with what was built. A null entry before
// any entry ends the unit without a root. A failure frees the unit's partial tree.
void CDebugInfo::ParseTree(CCompileUnit& unit, uint32_t& nCounter) {
  const char* pFunction = "CDebugInfo::Parse";
  DwarfCursor cursor(unit.m_pStart + kUnitHeaderSize, unit.GetEnd());
  std::unique_ptr<CInfoTree> root;
  CInfoTree* pParent = nullptr;
  bool bPreviousHasChildren = false;
  uint32_t nDepth = 0;
  while (!cursor.AtEnd()) {
    const auto nEntryOffset = static_cast<uint32_t>(cursor.Pos() - m_pContent);
    uint32_t nCode = 0;
    SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nCode,&nOff)", nCode = cursor.ULeb());
    if (nCode == 0) {
      // A declaration with children must have at least one.
      if (bPreviousHasChildren) SYM_THROW(CParseException, symerr::kDwarfFormatError);
      if (pParent == nullptr) break;
      pParent = pParent->m_pParent;
      --nDepth;
      if (pParent == nullptr) break;
      continue;
    }
    CAbbrevItem item;
    SYM_PARSE_STEP(pFunction, "item = m_pAbbrev->FindByCode(nCode)", item = m_pAbbrev->FindByCode(nCode));

    std::unique_ptr<CInfoTree> node;
    try {
      node = std::make_unique<CInfoTree>();
      node->m_vecAttributes.resize(item.m_vecSpecs.size());
    } catch (std::bad_alloc& e) {
      throw CParseException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
    }
    node->m_nEntryOffset = nEntryOffset;
    node->m_nFileOffset = nEntryOffset + m_secHeader.GetOffset();
    node->m_nCode = nCode;
    node->m_nTag = item.m_nTag;
    node->m_pUnit = &unit;
    node->m_nSequence = ++nCounter;
    for (std::size_t i = 0; i < item.m_vecSpecs.size(); ++i) {
      node->m_vecAttributes[i].nAttribute = item.m_vecSpecs[i].nAttribute;
      node->m_vecAttributes[i].nForm = item.m_vecSpecs[i].nForm;
      DecodeAttribute(cursor, unit, node->m_vecAttributes[i]);
    }

    CInfoTree* pNode = node.get();
    if (pParent != nullptr) {
      pNode->m_pParent = pParent;
      pParent->m_vecChildren.push_back(pNode);
      node.release();
    } else {
      root = std::move(node);
      pParent = pNode;
      nDepth = 1;
    }
    if (item.m_bChildren && pNode != pParent) {
      if (++nDepth > kMaxEntryDepth) SYM_THROW(CParseException, symerr::kDwarfFormatError);
      pParent = pNode;
    }
    bPreviousHasChildren = item.m_bChildren;
  }
  unit.m_pRoot = root.release();
}

void CDebugInfo::DecodeAttribute(DwarfCursor& cursor, CCompileUnit& unit, _SAttrValue& value) {
  const char* pFunction = "CDebugInfo::Parse";
  value.pUnit = &unit;
  value.pRaw = cursor.Pos();
  switch (value.nForm) {
    case form::kAddr: case form::kData4: case form::kRef4: cursor.Skip(4); break;
    case form::kData2: case form::kRef2: cursor.Skip(2); break;
    case form::kData8: case form::kRef8: cursor.Skip(8); break;
    case form::kData1: case form::kFlag: case form::kRef1: cursor.Skip(1); break;
    case form::kBlock2: cursor.Skip(cursor.U16()); break;
    case form::kBlock4: cursor.Skip(cursor.U32()); break;
    case form::kBlock1: cursor.Skip(cursor.U8()); break;
    case form::kBlock: {
      uint32_t nLength = 0;
      SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nBlen,&nOff)", nLength = cursor.ULeb());
      cursor.Skip(nLength);
      break;
    }
    case form::kSdata: SYM_PARSE_STEP(pFunction, "pData = LsbDecodeSInt(pData,&nSData,&nOff)", cursor.SLeb()); break;
    case form::kUdata: SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nUData,&nOff)", cursor.ULeb()); break;
    case form::kRefUdata: SYM_PARSE_STEP(pFunction, "pData = LsbDecodeUInt(pData,&nUData,&nOff)", cursor.ULeb()); break;
    case form::kRefAddr:
      if (unit.m_nAddrSize == 0) SYM_THROW(CParseException, symerr::kDwarfFormatError);
      cursor.Skip(unit.m_nAddrSize);
      break;
    case form::kString:
      value.pRaw = nullptr;
      value.strText = cursor.CStr();
      std::replace(value.strText.begin(), value.strText.end(), '/', '\\');
      break;
    case form::kStrp: {
      value.pRaw = nullptr;
      const uint32_t nStrOff = cursor.U32();
      if (m_pStringSection == nullptr) {
        CParseException e(__LINE__, __FILE__, symerr::kIndexOverRange.code, symerr::kIndexOverRange.message);
        SYM_ADD_PATH(e, pFunction, "strName = m_pStringSection->GetString(nStrOff)");
        throw e;
      }
      SYM_PARSE_STEP(pFunction, "strName = m_pStringSection->GetString(nStrOff)",
                     value.strText = m_pStringSection->GetString(nStrOff));
      break;
    }
    default:  // 0, 0x02, indirect and unknown forms: their size is not known
      SYM_THROW(CParseException, symerr::kDwarfFormatError);
  }
}

// ---- The dump

namespace {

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
      const uint64_t v = static_cast<uint64_t>(symbase::LoadU32(b + 4)) << 32 | symbase::LoadU32(b);
      os << std::hex << v << std::dec;
      return true;
    }
    case form::kBlock1: case form::kBlock2: case form::kBlock4: case form::kBlock: {
      uint32_t nLength = 0;
      const char* pData = nullptr;
      node.GetAttrBlock(value, nLength, pData);
      os << nLength << " bytes block\t" << std::hex;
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
  os << '<' << nDepth << "><" << std::hex << node.GetEntryOffset() << ">: Abbrev number:" << node.GetCode()
     << std::dec << " <" << GetTagByValue(node.GetTag()) << ">\n";
  for (const auto& value : node.GetAttributes()) {
    os << GetAttributeByValue(value.nAttribute) << "\t\t:";
    const bool bShown = OutputValue(os, node, value);
    os << '\n';
    if (!bShown) return false;
  }
  for (const CInfoTree* pChild : node.GetChildren())
    if (!OutputNode(os, *pChild, nDepth + 1)) return false;
  return true;
}

}  // namespace

bool CDebugInfo::Output(std::ostream& os) {
  if (m_vecUnits.empty()) return false;
  bool bAll = true;
  for (const auto& unit : m_vecUnits) {
    os << "Compile unit:" << std::hex << unit.m_nUnitOffset << std::dec << '\t' << unit.m_nUnitOffset << '\n'
       << "Length:\t" << unit.m_nLength << '\n'
       << "Version:\t" << unit.m_nVersion << '\n'
       << "Abbrev Offset:\t" << unit.m_nAbbrevOffset << '\n'
       << "Pointer Size:\t" << static_cast<unsigned>(unit.m_nAddrSize) << '\n';
    if (unit.m_pRoot != nullptr && !OutputNode(os, *unit.m_pRoot, 0)) bAll = false;
  }
  return bAll;
}
