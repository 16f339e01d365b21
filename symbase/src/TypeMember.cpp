// Member queries: each type answers one level of a member path, or hands the rest of the path to
// the type one level down, and records where the selected item lies (the last-member state).
//
// Both forms of FindMember share one answer per class; a MemberSink writes the answer into the
// caller's buffers (character form) or strings (string form).
#include <string>
#include <vector>

#include "LastMember.h"
#include "TypeText.h"
#include "symbase/ErrorSite.h"
#include "symbase/VariableType.h"

using namespace symbase::text;
using symbase::TheLastMember;

namespace {

// Bits of the valid result.
constexpr int kSiblingFollows = 1;
// Bit 1 tells the caller that another member follows at the same level, and bit 2 that the item
// can be expanded; they are combined with | into the valid result.
constexpr int kExpandable = 2;

// A sink is built once per FindMember call on the caller's outputs and handed to one answer
// function. Ask passes the same outputs down to the next level's FindMember, which builds its own
// sink.
class MemberSink {
 public:
  // Character form: names and types are copied into the buffers (at most 255 characters), values
  // with their terminating zero.
  MemberSink(char* pName, char* pSubName, char* pSubType, char* pSubValue, int* pValid, uint8_t nFormat,
             PFN_READ_VARIABLE fnRead, void* pParam)
      : m_pName(pName), m_strName(pName != nullptr ? pName : ""), m_pSubName(pSubName), m_pSubType(pSubType),
        m_pSubValue(pSubValue), m_pValid(pValid), m_eFormat(MapFormat(nFormat)), m_nFormat(nFormat),
        m_fnRead(fnRead), m_pParam(pParam) {}
  // String form.
  MemberSink(const std::string& strName, std::string& strSubName, std::string& strSubType,
             std::string& strSubValue, int& nValid, uint8_t nFormat, PFN_READ_VARIABLE fnRead, void* pParam)
      : m_strName(strName), m_pStrName(&strSubName), m_pStrType(&strSubType), m_pStrValue(&strSubValue),
        m_pValid(&nValid), m_eFormat(MapFormat(nFormat)), m_nFormat(nFormat), m_fnRead(fnRead), m_pParam(pParam) {}

  // The string form is recognised only by its string pointers; the character constructor leaves
  // them null.
  bool IsString() const { return m_pStrName != nullptr; }
  // In the character form this is a copy of pName taken at construction, or empty for a null
  // pName.
  const std::string& QueryName() const { return m_strName; }
  CType::EFormat Format() const { return m_eFormat; }

  // The string form always names the item after the query.
  void ItemName() {
    // The character form has no output for the queried item's own name, so nothing is written
    // there.
    if (IsString()) *m_pStrName = m_strName;
  }
  // Without bTerminate, CopyName writes no zero, and the buffer keeps whatever follows the copied
  // text.
  void Name(const std::string& s, bool bTerminate) {
    if (IsString()) {
      *m_pStrName = s;
    } else if (m_pSubName != nullptr) {
      CopyName(m_pSubName, s, bTerminate);
    }
  }
  void Type(const std::string& s, bool bTerminate) {
    if (IsString()) {
      *m_pStrType = s;
    } else if (m_pSubType != nullptr) {
      CopyName(m_pSubType, s, bTerminate);
    }
  }
  // The type's value text; "Unknow" when it has none.
  void Value(CType& type, const char* pData) {
    // A failed FormatValue writes "Unknow" instead of a value text. A null value buffer in the
    // character form skips the value entirely.
    if (IsString()) {
      if (!type.FormatValue(*m_pStrValue, pData, m_eFormat)) *m_pStrValue = "Unknow";
    } else if (m_pSubValue != nullptr) {
      if (!type.FormatValue(m_pSubValue, pData, m_eFormat, 0)) CopyValue(m_pSubValue, "Unknow");
    }
  }
  void Text(const std::string& s) {
    if (IsString()) {
      *m_pStrValue = s;
    } else if (m_pSubValue != nullptr) {
      CopyValue(m_pSubValue, s);
    }
  }
  // The character form may pass a null pValid; setting it then does nothing and reading it gives
  // 0.
  void SetValid(int n) {
    if (m_pValid != nullptr) *m_pValid = n;
  }
  int GetValid() const { return m_pValid != nullptr ? *m_pValid : 0; }

  // The next level: the type's own FindMember in this sink's form. The string form names that
  // level strName.
  CType* Ask(CType& type, const std::string& strName, _SMemberIndex* pIndex, char* pData) {
    // The next level's answer overwrites the same outputs. The string form passes strName so that
    // the lower level's ItemName writes this level's name.
    if (IsString())
      return type.FindMember(strName, pIndex, m_nFormat, *m_pStrName, *m_pStrType, *m_pStrValue, pData, m_fnRead,
                             m_pParam, *m_pValid);
    return type.FindMember(m_pName, pIndex, m_nFormat, m_pSubName, m_pSubType, m_pSubValue, m_pValid, pData,
                           m_fnRead, m_pParam);
  }
  // The target's bytes are read through the caller's callback, with 0 as its first argument.
  // Without a callback the read fails.
  bool Read(uint32_t nAddress, uint32_t nLength, char* pBuffer) const {
    return m_fnRead != nullptr && m_fnRead(0, nAddress, nLength, pBuffer, m_pParam);
  }

 private:
  // Character-form outputs; each is null in the string form and may also be null in the character
  // form.
  char* m_pName = nullptr;
  std::string m_strName;
  char* m_pSubName = nullptr;
  char* m_pSubType = nullptr;
  char* m_pSubValue = nullptr;
  // String-form outputs; IsString tests m_pStrName.
  std::string* m_pStrName = nullptr;
  std::string* m_pStrType = nullptr;
  std::string* m_pStrValue = nullptr;
  int* m_pValid = nullptr;
  // m_eFormat is the mapped format used for value texts. m_nFormat is the raw byte, passed
  // unchanged to the next level, which maps it again.
  CType::EFormat m_eFormat;
  uint8_t m_nFormat;
  PFN_READ_VARIABLE m_fnRead;
  void* m_pParam;
};

// A null index, or one with no next level, means the current type itself is the selected item.
bool IsItem(const _SMemberIndex* pIndex) { return pIndex == nullptr || pIndex->pNext == nullptr; }

// The 1-based position of the level below, checked against the number of children.
uint32_t Position(const _SMemberIndex* pIndex, std::size_t nCount) {
  // pIndex is the current level and pNext selects the child. For example, nIndex 3 among 5
  // children gives 2, while 0 or 6 throws.
  const uint32_t n = pIndex->pNext->nIndex;
  if (n < 1 || n > nCount) SYM_THROW(CParseException, symerr::kMemberIndexOverRange);
  return n - 1;
}

// Base, enumeration and function types answer for themselves whatever the path; a base type
// leaves valid as it is, the others set it to 0.
CType* AnswerLeaf(CType& type, MemberSink& sink, char* pData) {
  // A leaf answers the same way at any depth, because the rest of the path is ignored.
  sink.ItemName();
  sink.Type(type.GetTypeName(), false);
  sink.Value(type, pData);
  TheLastMember().nLength = type.GetTypeSize();
  return &type;
}

CType* AnswerEnum(CEnumType& type, MemberSink& sink, char* pData) {
  AnswerLeaf(type, sink, pData);
  // Enumerations answer 0 even though AnswerLeaf has left valid as it was.
  sink.SetValid(0);
  return &type;
}

CType* AnswerFunction(CFunType& type, MemberSink& sink, char* pData) {
  AnswerLeaf(type, sink, pData);
  // Only the character form overwrites the name with "Function", terminated.
  if (!sink.IsString()) sink.Name("Function", true);
  sink.SetValid(0);
  return &type;
}

// A member of a structure or union at nPosition of the aggregate's nWhole bytes at pData.
CType* AnswerMember(MemberSink& sink, _SMemberIndex* pIndex, char* pData, uint32_t nWhole, const std::string& strMember,
                    CType* pType, uint32_t nPosition, bool bMoreFollow, bool bTerminateName) {
  // The last-member offset builds up across levels: each member adds its position inside its
  // parent.
  auto& state = TheLastMember();
  if (pType == nullptr) {  // a variable shown by name only
    sink.Name(strMember, bTerminateName);
    return nullptr;
  }
  const uint32_t nSize = pType->GetTypeSize();
  // A member reaching past its aggregate throws instead of reading outside the value.
  if (nPosition > nWhole || nSize > nWhole - nPosition) SYM_THROW(CParseException, symerr::kMemberIndexOverRange);
  char* pMember = pData + nPosition;
  state.nOffset += nPosition;
  state.nLength = nSize;
  uint32_t v = 0;
  // A bit field is formatted here rather than by its type, and the write mode records the bits to
  // change. For example, a 2-byte unit 34 12 with bit offset 4 and size 8 gives (0x1234 << 4) &
  // 0xFFFF = 0x2340, then >> 8 = 0x23, shown as "0x0023" or "35".
  if (pType->GetBitSize() != 0 && IsBitUnit(nSize) &&
      ExtractBits(pMember, nSize, pType->GetBitOff(), pType->GetBitSize(), v)) {
    const bool bHex = sink.Format() == CType::FORMAT_HEX;
    if (nSize == 1) {
      const std::string strChar = CharText(static_cast<uint8_t>(v));
      sink.Text(bHex ? Printf("0x%02x %s", v, strChar.c_str()) : Printf("%d %s", static_cast<int>(v), strChar.c_str()));
    } else {
      sink.Text(bHex ? Printf(nSize == 2 ? "0x%04x" : "0x%08x", v) : Printf("%d", static_cast<int>(v)));
    }
    state.nMode = symbase::kWriteBitField;
    state.nBitOffset = pType->GetBitOff();
    state.nBitSize = pType->GetBitSize();
    sink.Type(pType->GetTypeName(), true);
    sink.Name(strMember, true);
    // A bit field is never expandable; only the sibling bit can be set.
    sink.SetValid(bMoreFollow ? kSiblingFollows : 0);
    return pType;
  }
  // Valid is cleared before the lower level answers, so the only bit kept is the expandable bit
  // that level sets; the sibling bit is added afterwards. The name is written after the call so
  // that it replaces the lower level's name.
  const bool bItem = IsItem(pIndex->pNext);
  if (bItem) sink.SetValid(0);
  // When the path goes deeper, the lower level's outputs and valid stand as it leaves them.
  CType* pResult = sink.Ask(*pType, strMember, pIndex->pNext, pMember);
  if (bItem) {
    sink.Name(strMember, bTerminateName);
    sink.SetValid((sink.GetValid() & kExpandable) | (bMoreFollow ? kSiblingFollows : 0));
  }
  return pResult;
}

// A structure, union or array selected as a whole.
CType* AnswerWhole(CType& type, MemberSink& sink, const std::string& strType, char* pData) {
  sink.ItemName();
  sink.Type(strType, false);
  sink.Value(type, pData);
  // A whole aggregate always answers as expandable, even with no members or elements.
  sink.SetValid(kExpandable);
  TheLastMember().nLength = type.GetTypeSize();
  return &type;
}

CType* AnswerPointer(CPointerType& type, MemberSink& sink, _SMemberIndex* pIndex, char* pData) {
  auto& state = TheLastMember();
  if (IsItem(pIndex)) {
    sink.ItemName();
    // The type text is the target's name plus "*", or "void*" without a target.
    sink.Type((type.GetTarget() != nullptr ? type.GetTarget()->GetTypeName() : "void") + "*", false);
    sink.Value(type, pData);
    sink.SetValid(kExpandable);
    state.nLength = 4;
    // Only the string form records the write mode for the pointer value itself.
    if (sink.IsString()) state.nMode = symbase::kWritePointerItself;
    return &type;
  }
  CType* pTarget = type.GetTarget();
  // A deeper path dereferences the pointer. The pointed-to object is read into a local buffer of
  // the target's size, which is limited to kMaxTargetBytes.
  const auto nAddress = static_cast<uint32_t>(Load(pData, 4, 4, false));
  const uint32_t nSize = pTarget != nullptr ? pTarget->GetTypeSize() : 0;
  std::vector<char> object;
  if (pTarget != nullptr && nSize <= symbuf::kMaxTargetBytes) {
    object.resize(nSize);
    if (!sink.Read(nAddress, nSize, object.data())) pTarget = nullptr;
  } else {
    pTarget = nullptr;
  }
  // With no target, a target that is too large, or a failed read, the answer is null; only the
  // string form writes "Unknow".
  if (pTarget == nullptr) {
    if (sink.IsString()) sink.Text("Unknow");
    return nullptr;
  }
  state.nMode = symbase::kWriteThroughPointer;
  state.nTarget = nAddress;
  // The offset restarts at 0, since every deeper offset is measured from the pointed-to object at
  // nTarget.
  state.nOffset = 0;
  state.nLength = nSize;
  state.bThroughPointer = true;
  // The pointer uses up one index level without reading its nIndex, and the query name stays the
  // same.
  const bool bItem = IsItem(pIndex->pNext);
  if (bItem) sink.SetValid(0);
  CType* pResult = sink.Ask(*pTarget, sink.QueryName(), pIndex->pNext, object.data());
  // A dereferenced item keeps only the expandable bit; a pointer has no siblings.
  if (bItem) sink.SetValid(sink.GetValid() & kExpandable);
  return pResult;
}

CType* AnswerArray(CArrayType& type, MemberSink& sink, _SMemberIndex* pIndex, char* pData) {
  CType* pElement = type.GetElementType();
  if (IsItem(pIndex)) return AnswerWhole(type, sink, type.GetTypeName(), pData);
  // A path into an array whose element type is missing throws.
  if (pElement == nullptr) SYM_THROW(CParseException, symerr::kMemberIndexOverRange);
  const uint32_t nCount = type.GetArraySize();
  const uint32_t k = Position(pIndex, nCount);
  const uint32_t nElement = pElement->GetTypeSize();
  // The selected element must end inside the array's bytes. For example, k 2 with 4-byte elements
  // needs 12 bytes, which a 12-byte array has.
  if (static_cast<uint64_t>(k + 1) * nElement > type.GetTypeSize())
    SYM_THROW(CParseException, symerr::kMemberIndexOverRange);
  auto& state = TheLastMember();
  state.nOffset += k * nElement;
  state.nLength = nElement;
  char* pItem = pData + static_cast<std::size_t>(k) * nElement;
  // The name uses the 0-based index, and the string form prefixes the query name, so "arr" and
  // index 3 give "arr[2]".
  const std::string strIndex = "[" + std::to_string(k) + "]";
  const std::string strElementName = sink.IsString() ? sink.QueryName() + strIndex : strIndex;
  if (!IsItem(pIndex->pNext)) return sink.Ask(*pElement, strElementName, pIndex->pNext, pItem);
  sink.Value(*pElement, pItem);
  sink.Type(pElement->GetTypeName(), false);
  sink.Name(strElementName, false);
  // The sibling bit is set when the 1-based index is below the count, that is, for every element
  // except the last.
  sink.SetValid((pIndex->pNext->nIndex < nCount ? kSiblingFollows : 0) | (pElement->HasChildren() ? kExpandable : 0));
  return pElement;
}

CType* AnswerDefine(CDefineType& type, MemberSink& sink, _SMemberIndex* pIndex, char* pData) {
  // A typedef without a target answers null and writes nothing.
  if (type.GetTarget() == nullptr) return nullptr;
  // A typedef consumes no index level; its target answers the same path.
  CType* pResult = sink.Ask(*type.GetTarget(), sink.QueryName(), pIndex, pData);
  if (IsItem(pIndex)) {
    // After the target has answered, the typedef's own name replaces the type text and its size
    // replaces the length.
    sink.Type(type.GetTypeName(), true);
    TheLastMember().nLength = type.GetTypeSize();
    // The string form answers 2 for a typedef selected as a whole, whatever it names.
    if (sink.IsString()) sink.SetValid(kExpandable);
  }
  return pResult;
}

CType* AnswerStruct(CStructType& type, MemberSink& sink, _SMemberIndex* pIndex, char* pData) {
  if (IsItem(pIndex)) return AnswerWhole(type, sink, type.GetTypeName(), pData);
  const auto& members = type.GetMembers();
  const uint32_t k = Position(pIndex, members.size());
  const CStructType::CStructMember& m = *members[k];
  // A variable member is passed without a type, so AnswerMember only names it. Structure names are
  // written terminated.
  return AnswerMember(sink, pIndex, pData, type.GetTypeSize(), m.m_strName, m.m_bVariable ? nullptr : m.m_pType,
                      m.m_nOffset, k + 1 < members.size(), true);
}

CType* AnswerUnion(CUnionType& type, MemberSink& sink, _SMemberIndex* pIndex, char* pData) {
  if (IsItem(pIndex)) return AnswerWhole(type, sink, type.GetTypeName(), pData);
  const auto& members = type.GetMembers();
  const uint32_t k = Position(pIndex, members.size());
  // Union members all start at position 0, and their names are written without a terminating zero.
  return AnswerMember(sink, pIndex, pData, type.GetTypeSize(), members[k]->m_strName, members[k]->m_pType, 0,
                      k + 1 < members.size(), false);
}

}  // namespace

// ---- The two forms of every class

#define SYM_FIND_MEMBER_FORMS(Class, answer)                                                                    \
  CType* Class::FindMember(char* pName, _SMemberIndex* pIndex, const uint8_t& nFormat, char* pSubName,         \
                           char* pSubType, char* pSubValue, int* pValid, char* pData, PFN_READ_VARIABLE fnRead, \
                           void* pParam) {                                                                      \
    MemberSink sink(pName, pSubName, pSubType, pSubValue, pValid, nFormat, fnRead, pParam);                     \
    static_cast<void>(pIndex);                                                                                  \
    return answer;                                                                                              \
  }                                                                                                             \
  CType* Class::FindMember(const std::string& strName, _SMemberIndex* pIndex, const uint8_t& nFormat,          \
                           std::string& strSubName, std::string& strSubType, std::string& strSubValue,          \
                           char* pData, PFN_READ_VARIABLE fnRead, void* pParam, int& nValid) {                 \
    MemberSink sink(strName, strSubName, strSubType, strSubValue, nValid, nFormat, fnRead, pParam);             \
    static_cast<void>(pIndex);                                                                                  \
    return answer;                                                                                              \
  }

// Each class gets both forms from one answer. The void cast covers answers that do not use pIndex.
SYM_FIND_MEMBER_FORMS(CBaseType, AnswerLeaf(*this, sink, pData))
SYM_FIND_MEMBER_FORMS(CEnumType, AnswerEnum(*this, sink, pData))
SYM_FIND_MEMBER_FORMS(CFunType, AnswerFunction(*this, sink, pData))
SYM_FIND_MEMBER_FORMS(CPointerType, AnswerPointer(*this, sink, pIndex, pData))
SYM_FIND_MEMBER_FORMS(CArrayType, AnswerArray(*this, sink, pIndex, pData))
SYM_FIND_MEMBER_FORMS(CDefineType, AnswerDefine(*this, sink, pIndex, pData))
SYM_FIND_MEMBER_FORMS(CStructType, AnswerStruct(*this, sink, pIndex, pData))
SYM_FIND_MEMBER_FORMS(CUnionType, AnswerUnion(*this, sink, pIndex, pData))
