// The attribute accessors of the entry nodes.
#include <algorithm>

#include "DwarfCursor.h"
#include "DwarfNames.h"
#include "EntryError.h"
#include "symbase/DebugInfo.h"

namespace form = symbase::form;
namespace attr = symbase::attr;

namespace {

// The first n (at most 4) bytes at p as a little-endian number.
uint32_t LoadUpTo(const char* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n && i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

bool IsAbsolutePath(const std::string& s) {
  return (!s.empty() && (s[0] == '/' || s[0] == '\\')) || (s.size() >= 2 && s[1] == ':');
}

bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

}  // namespace

CInfoTree::CInfoTree() = default;

CInfoTree::~CInfoTree() {
  for (CInfoTree* pChild : m_vecChildren) delete pChild;
}

CInfoTree* CInfoTree::GetRoot() { return const_cast<CInfoTree*>(&RootNode()); }

const CInfoTree& CInfoTree::RootNode() const {
  const CInfoTree* p = this;
  while (p->m_pParent != nullptr) p = p->m_pParent;
  return *p;
}

bool CInfoTree::HasAttribute(uint32_t nAttribute) const {
  return std::any_of(m_vecAttributes.begin(), m_vecAttributes.end(),
                     [&](const _SAttrValue& v) { return v.nAttribute == nAttribute; });
}

uint32_t CInfoTree::GetAttrValue(const _SAttrValue& value) const {
  const char* p = value.pRaw;
  if (p == nullptr || value.pUnit == nullptr) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  symbase::DwarfCursor leb(p, value.pUnit->GetEnd());
  switch (value.nForm) {
    case form::kAddr: case form::kData4: return symbase::LoadU32(p);
    case form::kRefAddr: return LoadUpTo(p, value.pUnit->m_nAddrSize);
    case form::kData2: return symbase::LoadU16(p);
    case form::kData1: return static_cast<uint8_t>(*p);
    case form::kData8: return symbase::LoadU32(p);
    case form::kFlag: return *p != 0 ? 1 : 0;
    case form::kSdata: return static_cast<uint32_t>(leb.SLeb());
    case form::kUdata: return leb.ULeb();
    case form::kRef1: return value.pUnit->m_nUnitOffset + static_cast<uint8_t>(*p);
    case form::kRef2: return value.pUnit->m_nUnitOffset + symbase::LoadU16(p);
    case form::kRef4: case form::kRef8: return value.pUnit->m_nUnitOffset + symbase::LoadU32(p);
    case form::kRefUdata: return value.pUnit->m_nUnitOffset + leb.ULeb();
    default: SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  }
}

void CInfoTree::GetAttrBlock(const _SAttrValue& value, uint32_t& nLength, const char*& pData) const {
  const char* p = value.pRaw;
  if (p == nullptr || value.pUnit == nullptr || !form::IsBlock(value.nForm)) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  symbase::DwarfCursor cursor(p, value.pUnit->GetEnd());
  switch (value.nForm) {
    case form::kBlock1: nLength = cursor.U8(); break;
    case form::kBlock2: nLength = cursor.U16(); break;
    case form::kBlock4: nLength = cursor.U32(); break;
    default: nLength = cursor.ULeb(); break;
  }
  pData = cursor.Pos();
}

std::string CInfoTree::GetEntryName() const {
  bool bFound = false;
  const std::string strName = GetEntryNameOr(std::string(), &bFound);
  if (!bFound) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  return strName;
}

std::string CInfoTree::GetEntryNameOr(const std::string& strDefault) const {
  bool bFound = false;
  const std::string strName = GetEntryNameOr(strDefault, &bFound);
  return bFound ? strName : strDefault;
}

std::string CInfoTree::GetEntryNameOr(const std::string& strDefault, bool* pFound) const {
  bool bAny = false;
  for (const auto& v : m_vecAttributes) {
    if (v.nAttribute != attr::kName) continue;
    bAny = true;
    if (!v.strText.empty()) {
      *pFound = true;
      return v.strText;
    }
  }
  // Names that are all empty are a failure in both forms.
  if (bAny) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  *pFound = false;
  return strDefault;
}

std::string CInfoTree::GetCurrentDir() const {
  std::string strDir;
  for (const auto& v : RootNode().m_vecAttributes)
    if (v.nAttribute == attr::kCompDir && !v.strText.empty()) strDir = v.strText;
  return strDir;
}

std::string CInfoTree::GetUnitPath() const {
  const CInfoTree& root = RootNode();
  const std::string strName = root.GetEntryName();
  const std::string strDir = root.GetCurrentDir();
  std::string strPath;
  if (IsAbsolutePath(strName) || strDir.empty()) {
    strPath = strName;
  } else {
    strPath = strDir + (EndsWithSeparator(strDir) ? "" : "\\") + strName;
  }
  std::replace(strPath.begin(), strPath.end(), '/', '\\');
  return strPath;
}

uint32_t CInfoTree::GetStmtList() const {
  uint32_t nOffset = 0;
  for (const auto& v : RootNode().m_vecAttributes)
    if (v.nAttribute == attr::kStmtList) nOffset = GetAttrValue(v);
  return nOffset;
}

_SAddrRange CInfoTree::GetPcRange() const {
  _SAddrRange range;
  bool bLow = false, bHigh = false;
  for (const auto& v : m_vecAttributes) {
    if (v.nAttribute != attr::kLowPc && v.nAttribute != attr::kHighPc) continue;
    if (!form::IsInteger(v.nForm)) SYM_ENTRY_FAIL(symerr::kEntryBadPcValue);
    if (v.nAttribute == attr::kLowPc) {
      range.nStart = GetAttrValue(v);
      bLow = true;
    } else {
      range.nEnd = GetAttrValue(v);
      bHigh = true;
    }
    if (bLow && bHigh) break;
  }
  return range;
}

uint32_t CInfoTree::GetTypeOffset() const {
  for (const auto& v : m_vecAttributes) {
    if (v.nAttribute != attr::kType) continue;
    if (!form::IsReference(v.nForm)) SYM_ENTRY_FAIL(symerr::kEntryBadTypeForm);
    return GetAttrValue(v);
  }
  return 0;
}

uint32_t CInfoTree::FirstInteger(uint32_t nAttribute) const {
  for (const auto& v : m_vecAttributes)
    if (v.nAttribute == nAttribute && form::IsInteger(v.nForm)) return GetAttrValue(v);
  SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
}

uint32_t CInfoTree::GetByteSize() const { return FirstInteger(attr::kByteSize); }
uint32_t CInfoTree::GetBitOffset() const { return FirstInteger(attr::kBitOffset); }
uint32_t CInfoTree::GetBitSize() const { return FirstInteger(attr::kBitSize); }
uint32_t CInfoTree::GetEncoding() const { return FirstInteger(attr::kEncoding); }

int32_t CInfoTree::GetConstValue() const {
  for (const auto& v : m_vecAttributes) {
    if (v.nAttribute != attr::kConstValue) continue;
    return form::IsConstant(v.nForm) ? static_cast<int32_t>(GetAttrValue(v)) : 0;
  }
  return 0;
}

uint32_t CInfoTree::GetDeclLine() const {
  uint32_t nLine = 0;
  for (const auto& v : m_vecAttributes)
    if (v.nAttribute == attr::kDeclLine && form::IsConstant(v.nForm)) nLine = GetAttrValue(v);
  return nLine;
}

void CInfoTree::GetLocation(uint32_t& nLength, const char*& pExpression) const {
  nLength = 0;
  pExpression = nullptr;
  for (const auto& v : m_vecAttributes) {
    if (v.nAttribute != attr::kLocation) continue;
    if (form::IsBlock(v.nForm)) {
      GetAttrBlock(v, nLength, pExpression);
    } else if (form::IsConstant(v.nForm)) {
      nLength = GetAttrValue(v);
    } else {
      SYM_ENTRY_FAIL(symerr::kEntryBadLocationForm);
    }
    return;
  }
}

void CInfoTree::GetMemberLocation(uint32_t& nValue, const char*& pData) const {
  for (const auto& v : m_vecAttributes) {
    if (v.nAttribute != attr::kDataMemberLocation) continue;
    pData = nullptr;
    if (form::IsBlock(v.nForm)) {
      GetAttrBlock(v, nValue, pData);
    } else if (form::IsInteger(v.nForm)) {
      nValue = GetAttrValue(v);
    } else {
      SYM_ENTRY_FAIL(symerr::kEntryBadLocationForm);
    }
    return;
  }
  SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
}

uint32_t CInfoTree::GetUpperBound() const {
  uint32_t nBound = 0;
  for (const auto& v : m_vecAttributes)
    if (v.nAttribute == attr::kUpperBound &&
        (v.nForm == form::kData1 || v.nForm == form::kData2 || v.nForm == form::kData4))
      nBound = GetAttrValue(v);
  return nBound;
}

bool CInfoTree::IsExternal() const { return HasAttribute(attr::kExternal) || HasAttribute(attr::kStaticLink); }
