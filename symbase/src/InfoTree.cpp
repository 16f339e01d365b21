// The attribute accessors of the entry nodes.
#include <algorithm>

#include "DwarfCursor.h"
#include "DwarfNames.h"
#include "EntryError.h"
#include "EntryStore.h"
#include "symbase/DebugInfo.h"

namespace form = symbase::form;
namespace attr = symbase::attr;

namespace {

// The first n (at most 4) bytes at p as a little-endian number.
uint32_t LoadUpTo(const char* p, uint32_t n) {
  // Never reads more than 4 bytes; for example, n = 2 over bytes 34 12 gives 0x1234, and n = 8
  // still reads only the first 4.
  uint32_t v = 0;
  for (uint32_t i = 0; i < n && i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

bool IsAbsolutePath(const std::string& s) {
  // Absolute means a leading slash or backslash, or a second character ':' as in "C:".
  return (!s.empty() && (s[0] == '/' || s[0] == '\\')) || (s.size() >= 2 && s[1] == ':');
}

bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// The integer value of a form at p (bytes up to the unit's end); the forms without one fail.
uint32_t ValueOf(uint32_t nForm, const char* p, const CCompileUnit* pUnit) {
  // Text values carry no raw pointer, so they fail here like a value with no unit.
  if (p == nullptr || pUnit == nullptr) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  // The cursor is bounded by the unit's end and used only for the LEB128 forms.
  symbase::DwarfCursor leb(p, pUnit->GetEnd());
  switch (nForm) {
    case form::kAddr: case form::kData4: return symbase::LoadU32(p);
    case form::kRefAddr: return LoadUpTo(p, pUnit->m_nAddrSize);
    case form::kData2: return symbase::LoadU16(p);
    case form::kData1: return static_cast<uint8_t>(*p);
    // Only the low 32 bits of an 8-byte value are returned.
    case form::kData8: return symbase::LoadU32(p);
    case form::kFlag: return *p != 0 ? 1 : 0;
    case form::kSdata: return static_cast<uint32_t>(leb.SLeb());
    case form::kUdata: return leb.ULeb();
    // References are unit-relative; adding the unit offset gives a section offset, so a unit at
    // 0x100 with ref4 0x2A gives 0x12A.
    case form::kRef1: return pUnit->m_nUnitOffset + static_cast<uint8_t>(*p);
    case form::kRef2: return pUnit->m_nUnitOffset + symbase::LoadU16(p);
    case form::kRef4: case form::kRef8: return pUnit->m_nUnitOffset + symbase::LoadU32(p);
    case form::kRefUdata: return pUnit->m_nUnitOffset + leb.ULeb();
    default: SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  }
}

// Reads the block form's length prefix and points pData just past it; the bytes stay in the
// section.
void BlockOf(uint32_t nForm, const char* p, const CCompileUnit* pUnit, uint32_t& nLength, const char*& pData) {
  if (p == nullptr || pUnit == nullptr || !form::IsBlock(nForm)) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  symbase::DwarfCursor cursor(p, pUnit->GetEnd());
  switch (nForm) {
    case form::kBlock1: nLength = cursor.U8(); break;
    case form::kBlock2: nLength = cursor.U16(); break;
    case form::kBlock4: nLength = cursor.U32(); break;
    // DW_FORM_block carries its length as an unsigned LEB128.
    default: nLength = cursor.ULeb(); break;
  }
  pData = cursor.Pos();
}

bool IsText(uint32_t nForm) { return nForm == form::kString || nForm == form::kStrp; }

}  // namespace

CInfoTree::CInfoTree() = default;
// Frees the attribute list that GetAttributes builds lazily, if any.
CInfoTree::~CInfoTree() { delete m_pAttributes.load(); }

// One shared empty list serves every node without children.
const std::vector<CInfoTree*>& CInfoTree::NoChildren() {
  static const std::vector<CInfoTree*> kNone;
  return kNone;
}

// A node with no declaration reports code 0.
uint32_t CInfoTree::GetCode() const { return m_pShape != nullptr ? m_pShape->nCode : 0; }

CInfoTree* CInfoTree::GetRoot() { return const_cast<CInfoTree*>(&RootNode()); }

// Follows parent links up to the unit's root entry.
const CInfoTree& CInfoTree::RootNode() const {
  const CInfoTree* p = this;
  while (p->m_pParent != nullptr) p = p->m_pParent;
  return *p;
}

std::string CInfoTree::TextOf(uint32_t nForm, const char* pValue) const {
  if (nForm == form::kString) {
    std::string strText(pValue);  // terminated inside the unit: the decode checked it
    // Only inline strings have '/' turned into '\\'; strp text is returned as stored.
    std::replace(strText.begin(), strText.end(), '/', '\\');
    return strText;
  }
  // strp: the decode checked the offset against the table.
  const uint32_t nOffset = symbase::LoadU32(pValue);
  const char* pBegin = m_pShape->pStrings + nOffset;
  // The text ends at the first NUL or at the table's end, whichever comes first.
  const char* pEnd = std::find(pBegin, m_pShape->pStrings + m_pShape->nStringsSize, '\0');
  return std::string(pBegin, pEnd);
}

const std::vector<_SAttrValue>& CInfoTree::GetAttributes() const {
  // The list is built once; the acquire load pairs with the exchange below so another thread sees
  // a complete list.
  if (const std::vector<_SAttrValue>* pDone = m_pAttributes.load(std::memory_order_acquire)) return *pDone;
  auto pValues = std::make_unique<std::vector<_SAttrValue>>();
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    _SAttrValue& v = pValues->emplace_back();
    v.nAttribute = nAttribute;
    v.nForm = nForm;
    v.pUnit = m_pUnit;
    // Text forms keep their decoded string; every other form keeps a pointer into the section for
    // GetAttrValue and GetAttrBlock.
    if (IsText(nForm)) {
      v.strText = TextOf(nForm, pValue);
    } else {
      v.pRaw = pValue;
    }
    return true;
  });
  // Two first calls at once: one list is kept, the other goes.
  std::vector<_SAttrValue>* pExpected = nullptr;
  // The winner hands its list to m_pAttributes; the loser's list is freed by unique_ptr and the
  // stored one is returned.
  if (m_pAttributes.compare_exchange_strong(pExpected, pValues.get(), std::memory_order_acq_rel)) return *pValues.release();
  return *pExpected;
}

bool CInfoTree::HasAttribute(uint32_t nAttribute) const {
  // Looks only at the declaration, not at the values.
  if (m_pShape == nullptr) return false;
  return std::any_of(m_pShape->vecSpecs.begin(), m_pShape->vecSpecs.end(),
                     [&](const _SAttrSpec& spec) { return spec.nAttribute == nAttribute; });
}

uint32_t CInfoTree::GetAttrValue(const _SAttrValue& value) const { return ValueOf(value.nForm, value.pRaw, value.pUnit); }

void CInfoTree::GetAttrBlock(const _SAttrValue& value, uint32_t& nLength, const char*& pData) const {
  BlockOf(value.nForm, value.pRaw, value.pUnit, nLength, pData);
}

// Throws when the entry has no name attribute at all.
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

// Scans until a non-empty text name turns up; a name in a non-text form leaves strName empty and
// the scan goes on.
std::string CInfoTree::GetEntryNameOr(const std::string& strDefault, bool* pFound) const {
  bool bAny = false;
  std::string strName;
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    if (nAttribute != attr::kName) return true;
    bAny = true;
    if (IsText(nForm)) strName = TextOf(nForm, pValue);
    return strName.empty();
  });
  if (!strName.empty()) {
    *pFound = true;
    return strName;
  }
  // Names that are all empty are a failure in both forms.
  if (bAny) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  *pFound = false;
  return strDefault;
}

// Reads the root's comp_dir attributes; the last non-empty one wins, and the result is empty when
// there is none.
std::string CInfoTree::GetCurrentDir() const {
  std::string strDir;
  RootNode().ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    if (nAttribute == attr::kCompDir && IsText(nForm)) {
      std::string strText = TextOf(nForm, pValue);
      if (!strText.empty()) strDir = std::move(strText);
    }
    return true;
  });
  return strDir;
}

std::string CInfoTree::GetUnitPath() const {
  const CInfoTree& root = RootNode();
  // Throws if the root has no name.
  const std::string strName = root.GetEntryName();
  const std::string strDir = root.GetCurrentDir();
  std::string strPath;
  // For example, name "src/a.c" with directory "C:\\proj" gives "C:\\proj\\src\\a.c", while a name
  // starting with '/' is kept as the whole path.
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
  const CInfoTree& root = RootNode();
  root.ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    // A text form is passed to ValueOf as form 0, which throws; when there are several, the last
    // stmt_list wins, and 0 means none was found.
    if (nAttribute == attr::kStmtList) nOffset = ValueOf(IsText(nForm) ? 0 : nForm, pValue, root.m_pUnit);
    return true;
  });
  return nOffset;
}

_SAddrRange CInfoTree::GetPcRange() const {
  _SAddrRange range;
  bool bLow = false, bHigh = false;
  // Stops once both bounds are read; a bound that is missing keeps the range's default value.
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    if (nAttribute != attr::kLowPc && nAttribute != attr::kHighPc) return true;
    // A bound in a non-integer form throws kEntryBadPcValue.
    if (!form::IsInteger(nForm)) SYM_ENTRY_FAIL(symerr::kEntryBadPcValue);
    if (nAttribute == attr::kLowPc) {
      range.nStart = ValueOf(nForm, pValue, m_pUnit);
      bLow = true;
    } else {
      range.nEnd = ValueOf(nForm, pValue, m_pUnit);
      bHigh = true;
    }
    return !(bLow && bHigh);
  });
  return range;
}

uint32_t CInfoTree::GetTypeOffset() const {
  uint32_t nOffset = 0;
  // Only the first type attribute counts, and its value is returned as a section offset; 0 means
  // there is none.
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    if (nAttribute != attr::kType) return true;
    if (!form::IsReference(nForm)) SYM_ENTRY_FAIL(symerr::kEntryBadTypeForm);
    nOffset = ValueOf(nForm, pValue, m_pUnit);
    return false;
  });
  return nOffset;
}

uint32_t CInfoTree::FirstInteger(uint32_t nAttribute) const {
  bool bFound = false;
  uint32_t nValue = 0;
  ForEachValue([&](uint32_t nAttr, uint32_t nForm, const char* pValue) {
    // Skips values of that attribute in non-integer forms and throws only when no integer value
    // exists.
    if (nAttr != nAttribute || !form::IsInteger(nForm)) return true;
    nValue = ValueOf(nForm, pValue, m_pUnit);
    bFound = true;
    return false;
  });
  if (!bFound) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
  return nValue;
}

uint32_t CInfoTree::GetByteSize() const { return FirstInteger(attr::kByteSize); }
uint32_t CInfoTree::GetBitOffset() const { return FirstInteger(attr::kBitOffset); }
uint32_t CInfoTree::GetBitSize() const { return FirstInteger(attr::kBitSize); }
uint32_t CInfoTree::GetEncoding() const { return FirstInteger(attr::kEncoding); }

int32_t CInfoTree::GetConstValue() const {
  int32_t nValue = 0;
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    if (nAttribute != attr::kConstValue) return true;
    // Only the first const_value counts; a non-constant form gives 0, as does having no
    // const_value.
    nValue = form::IsConstant(nForm) ? static_cast<int32_t>(ValueOf(nForm, pValue, m_pUnit)) : 0;
    return false;
  });
  return nValue;
}

uint32_t CInfoTree::GetDeclLine() const {
  uint32_t nLine = 0;
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    // The last constant-form decl_line wins; 0 means none was found.
    if (nAttribute == attr::kDeclLine && form::IsConstant(nForm)) nLine = ValueOf(nForm, pValue, m_pUnit);
    return true;
  });
  return nLine;
}

void CInfoTree::GetLocation(uint32_t& nLength, const char*& pExpression) const {
  nLength = 0;
  pExpression = nullptr;
  // Only the first location counts: a block gives its length and bytes, while a constant puts its
  // value in nLength and leaves the pointer null.
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    if (nAttribute != attr::kLocation) return true;
    if (form::IsBlock(nForm)) {
      BlockOf(nForm, pValue, m_pUnit, nLength, pExpression);
    } else if (form::IsConstant(nForm)) {
      nLength = ValueOf(nForm, pValue, m_pUnit);
    } else {
      SYM_ENTRY_FAIL(symerr::kEntryBadLocationForm);
    }
    return false;
  });
}

void CInfoTree::GetMemberLocation(uint32_t& nValue, const char*& pData) const {
  bool bFound = false;
  // Like GetLocation, but the value goes to nValue and the lack of the attribute throws.
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    if (nAttribute != attr::kDataMemberLocation) return true;
    bFound = true;
    pData = nullptr;
    if (form::IsBlock(nForm)) {
      BlockOf(nForm, pValue, m_pUnit, nValue, pData);
    } else if (form::IsInteger(nForm)) {
      nValue = ValueOf(nForm, pValue, m_pUnit);
    } else {
      SYM_ENTRY_FAIL(symerr::kEntryBadLocationForm);
    }
    return false;
  });
  if (!bFound) SYM_ENTRY_FAIL(symerr::kEntryValueMissing);
}

uint32_t CInfoTree::GetUpperBound() const {
  uint32_t nBound = 0;
  ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
    // Only the data1, data2 and data4 forms count; the last such upper bound wins, and 0 means
    // none was found.
    if (nAttribute == attr::kUpperBound && (nForm == form::kData1 || nForm == form::kData2 || nForm == form::kData4))
      nBound = ValueOf(nForm, pValue, m_pUnit);
    return true;
  });
  return nBound;
}

// A static link attribute also counts as external.
bool CInfoTree::IsExternal() const { return HasAttribute(attr::kExternal) || HasAttribute(attr::kStaticLink); }
