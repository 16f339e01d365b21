// The type builder: CType graphs from the type entries of a unit's tree.
//
// One build memoises every entry by its offset, so a type reached twice is one object and types
// that refer to each other through pointers close their cycle on the object under construction.
// Every object made during the build is held by the build until it ends; then whatever the result
// does not reach is freed, also after a failure or an exception.
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "DwarfNames.h"
#include "TypeGraph.h"
#include "symbase/DebugInfo.h"
#include "symbase/ErrorSite.h"
#include "symbase/VariableType.h"

namespace attr = symbase::attr;
namespace tag = symbase::tag;

namespace {

// Type chains deeper than this are not written by compilers; a deeper one builds as none.
constexpr std::size_t kMaxTypeDepth = 256;

class TypeBuild {
 public:
  explicit TypeBuild(CInfoTree* pRoot) : m_pRoot(pRoot) {}
  TypeBuild(const TypeBuild&) = delete;
  TypeBuild& operator=(const TypeBuild&) = delete;
  ~TypeBuild() { symbase::TypeGraph::ReleaseEach(m_vecMade); }

  // The type of an entry reached by a pointer or a function's return type (bWeak) or by
  // containment (array element, member, typedef or const target); null for none.
  CType* Build(CInfoTree* pEntry, bool bWeak);

  // Hands the result out as a new graph: everything else made by the build is freed.
  CType* Finish(CType* pResult) {
    if (pResult != nullptr) pResult->Reference();
    std::vector<CType*> vecMade;
    vecMade.swap(m_vecMade);
    symbase::TypeGraph::ReleaseEach(vecMade);
    if (pResult != nullptr) symbase::TypeGraph::Disown(pResult);
    return pResult;
  }

 private:
  struct Frame {
    uint32_t nOffset;
    bool bWeak;  // entered through a pointer or a function's return type
  };

  CType* ByTag(CInfoTree* pEntry);
  // The entry that the entry's DW_AT_type names; null when it has none, its form is not a
  // reference or no entry has that offset.
  CInfoTree* TypeEntry(CInfoTree* pEntry);
  // The entry's DW_AT_type, built; null when there is no such entry or it builds as none.
  CType* Referenced(CInfoTree* pEntry, bool bWeak);
  // Whether the entry's DW_AT_type names void: it has none, or it names only qualifiers of
  // nothing (the const void of a const void *).
  bool NamesVoid(CInfoTree* pEntry);
  // The member entry's type, with its bit size and bit offset when it is a bit field.
  CType* MemberType(CInfoTree* pMember);
  CInfoTree* Find(uint32_t nOffset);

  template <class T, class... Args>
  T* Make(Args&&... args) {
    T* p = nullptr;
    try {
      p = new T(std::forward<Args>(args)...);
      m_vecMade.push_back(p);
    } catch (std::bad_alloc& e) {
      delete p;
      throw CParseException(__LINE__, __FILE__, symerr::kOutOfMemory, e.what());
    }
    p->Reference();
    return p;
  }
  void Memo(uint32_t nOffset, CType* pType) {
    if (m_mapMemo.emplace(nOffset, pType).second) m_vecMemoOrder.push_back(nOffset);
  }

  CInfoTree* m_pRoot;
  std::unordered_map<uint32_t, CType*> m_mapMemo;
  std::vector<uint32_t> m_vecMemoOrder;
  std::unordered_set<uint32_t> m_setFailed;
  std::vector<Frame> m_vecStack;
  std::vector<CType*> m_vecMade;  // every object made, held once by the build
};

CInfoTree* TypeBuild::Find(uint32_t nOffset) { return m_pRoot->FindEntry(nOffset); }

CType* TypeBuild::Build(CInfoTree* pEntry, bool bWeak) {
  const uint32_t nOffset = pEntry->GetEntryOffset();
  for (std::size_t i = m_vecStack.size(); i-- > 0;) {
    if (m_vecStack[i].nOffset != nOffset) continue;
    // Back to an entry under construction: allowed when the way back passes a pointer (the
    // structure that points to itself); otherwise the type would contain itself.
    bool bThroughPointer = bWeak;
    for (std::size_t j = i + 1; j < m_vecStack.size(); ++j) bThroughPointer = bThroughPointer || m_vecStack[j].bWeak;
    const auto it = m_mapMemo.find(nOffset);
    return bThroughPointer && it != m_mapMemo.end() ? it->second : nullptr;
  }
  if (const auto it = m_mapMemo.find(nOffset); it != m_mapMemo.end()) return it->second;
  if (m_setFailed.count(nOffset) != 0 || m_vecStack.size() >= kMaxTypeDepth) return nullptr;

  m_vecStack.push_back(Frame{nOffset, bWeak});
  const std::size_t nMark = m_vecMemoOrder.size();
  CType* pType = ByTag(pEntry);
  m_vecStack.pop_back();
  if (pType == nullptr) {
    // What was made for this entry may refer to its unfinished object: none of it is used again.
    for (std::size_t i = nMark; i < m_vecMemoOrder.size(); ++i) m_mapMemo.erase(m_vecMemoOrder[i]);
    m_vecMemoOrder.resize(nMark);
    m_setFailed.insert(nOffset);
    return nullptr;
  }
  Memo(nOffset, pType);
  return pType;
}

CInfoTree* TypeBuild::TypeEntry(CInfoTree* pEntry) {
  uint32_t nOffset = 0;
  try {
    nOffset = pEntry->GetTypeOffset();
  } catch (CParseException&) {
    return nullptr;
  }
  return nOffset != 0 ? Find(nOffset) : nullptr;
}

CType* TypeBuild::Referenced(CInfoTree* pEntry, bool bWeak) {
  CInfoTree* pTarget = TypeEntry(pEntry);
  return pTarget != nullptr ? Build(pTarget, bWeak) : nullptr;
}

bool TypeBuild::NamesVoid(CInfoTree* pEntry) {
  for (std::size_t nDepth = 0; nDepth < kMaxTypeDepth; ++nDepth) {
    if (!pEntry->HasAttribute(attr::kType)) return true;
    CInfoTree* pTarget = TypeEntry(pEntry);
    if (pTarget == nullptr || (pTarget->GetTag() != tag::kConstType && pTarget->GetTag() != tag::kVolatileType))
      return false;
    pEntry = pTarget;
  }
  return false;
}

CType* TypeBuild::MemberType(CInfoTree* pMember) {
  CType* pType = Build(pMember, false);
  if (pType == nullptr) return nullptr;
  uint32_t nBitSize = 0, nBitOff = 0;
  try {
    nBitSize = pMember->GetBitSize();
    nBitOff = pMember->GetBitOffset();
  } catch (CParseException&) {
    nBitSize = nBitOff = 0;
  }
  if (nBitSize == 0) return pType;
  // The member's own copy carries the field's bits; the type it copies stays shared.
  CType* pField = nullptr;
  if (auto* pBase = dynamic_cast<CBaseType*>(pType)) {
    pField = Make<CBaseType>(*pBase);
  } else if (auto* pEnum = dynamic_cast<CEnumType*>(pType)) {
    pField = Make<CEnumType>(*pEnum);
  } else if (auto* pDefine = dynamic_cast<CDefineType*>(pType)) {
    pField = Make<CDefineType>(*pDefine);
  } else {
    return pType;
  }
  pField->SetBitSize(nBitSize);
  pField->SetBitOff(nBitOff);
  return pField;
}

CType* TypeBuild::ByTag(CInfoTree* pEntry) {
  const uint32_t nID = pEntry->GetEntryOffset();
  auto nameOr = [&](const char* pDefault) {
    try {
      return pEntry->GetEntryNameOr(pDefault);
    } catch (CParseException&) {
      return std::string(pDefault);
    }
  };
  // A member without a name (an anonymous structure or union inside another) is listed with an
  // empty name.
  auto memberName = [](CInfoTree* pMember) {
    try {
      return pMember->GetEntryNameOr("");
    } catch (CParseException&) {
      return std::string();
    }
  };
  switch (pEntry->GetTag()) {
    case tag::kArrayType: {
      auto* pArray = Make<CArrayType>(nID);
      Memo(nID, pArray);
      CType* pElement = Referenced(pEntry, false);
      const uint64_t nCount = static_cast<uint64_t>(pEntry->GetArrayBound()) + 1;
      if (pElement == nullptr || nCount > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
          nCount * pElement->GetTypeSize() > std::numeric_limits<uint32_t>::max())
        return nullptr;
      pArray->SetArraySize(static_cast<int>(nCount));
      pArray->SetArrayType(pElement);
      return pArray;
    }
    case tag::kEnumerationType: {
      uint32_t nSize = 0;
      try {
        nSize = pEntry->GetByteSize();
      } catch (CParseException&) {
        return nullptr;
      }
      auto* pEnum = Make<CEnumType>(nID, nameOr(""));
      Memo(nID, pEnum);
      pEnum->SetTypeSize(nSize);
      for (CInfoTree* pChild : pEntry->GetChildren()) pEnum->AddEnumator(pChild->GetConstValue(), pChild->GetEntryName());
      return pEnum;
    }
    case tag::kMember:
    case tag::kConstType:
    case tag::kVolatileType:  // a qualified type is shown as the type it qualifies
      return Referenced(pEntry, false);
    case tag::kPointerType: {
      auto* pPointer = Make<CPointerType>(nID, nullptr);
      Memo(nID, pPointer);
      if (NamesVoid(pEntry)) return pPointer;  // a pointer to void has no target
      CType* pTarget = Referenced(pEntry, true);
      if (pTarget == nullptr) return nullptr;
      pPointer->PointTo(pTarget);
      return pPointer;
    }
    case tag::kStructureType: {
      uint32_t nSize = 0;
      try {
        nSize = pEntry->GetByteSize();
      } catch (CParseException&) {
        return nullptr;
      }
      auto* pStruct = Make<CStructType>(nID, nameOr(""), nSize);
      Memo(nID, pStruct);
      for (CInfoTree* pChild : pEntry->GetChildren()) {
        if (pChild->GetTag() != tag::kMember) continue;
        CType* pType = MemberType(pChild);
        const std::string strName = memberName(pChild);
        uint32_t nValue = 0;
        const char* pExpression = nullptr;
        try {
          pChild->GetMemberLocation(nValue, pExpression);
        } catch (CParseException&) {
          continue;
        }
        // A member whose type builds as none, or whose offset cannot be decoded, is left out.
        if (pType != nullptr) pStruct->AddMember(strName, pType, pExpression, nValue, false);
      }
      return pStruct;
    }
    case tag::kSubroutineType: {
      auto* pFunction = Make<CFunType>(nID, nullptr);
      Memo(nID, pFunction);
      if (NamesVoid(pEntry)) return pFunction;  // a function without a result has no return type
      CType* pReturn = Referenced(pEntry, true);
      if (pReturn == nullptr) return nullptr;
      pFunction->SetType(pReturn);
      return pFunction;
    }
    case tag::kTypedef: {
      auto* pDefine = Make<CDefineType>(nID);
      Memo(nID, pDefine);
      CType* pTarget = Referenced(pEntry, false);
      if (pTarget == nullptr) return nullptr;
      pDefine->SetType(pTarget);
      pDefine->SetEqName(nameOr("Unknow"));
      return pDefine;
    }
    case tag::kUnionType: {
      uint32_t nSize = 0;
      try {
        nSize = pEntry->GetByteSize();
      } catch (CParseException&) {
        nSize = 0;
      }
      auto* pUnion = Make<CUnionType>(nID, nameOr(""), nSize);
      Memo(nID, pUnion);
      for (CInfoTree* pChild : pEntry->GetChildren()) {
        CType* pType = MemberType(pChild);
        const std::string strName = memberName(pChild);
        if (pType != nullptr) pUnion->AddMember(strName, pType);
      }
      return pUnion;
    }
    case tag::kSetType:
    case tag::kSubrangeType:
    case tag::kBaseType: {
      std::string strName;
      try {
        strName = pEntry->GetEntryName();
      } catch (CParseException&) {
        return nullptr;
      }
      uint32_t nSize = 4, nEncoding = 0, nBitSize = 0, nBitOff = 0;
      try {
        nSize = pEntry->GetByteSize();
        nEncoding = pEntry->GetEncoding();
      } catch (CParseException&) {
        nSize = 4;
        nEncoding = 0;
      }
      try {
        nBitSize = pEntry->GetBitSize();
        nBitOff = pEntry->GetBitOffset();
      } catch (CParseException&) {
        nBitSize = nBitOff = 0;
      }
      auto* pBase = Make<CBaseType>(nID, nEncoding);
      pBase->SetTypeName(strName);
      pBase->SetTypeSize(nSize);
      pBase->SetBitSize(nBitSize);
      pBase->SetBitOff(nBitOff);
      return pBase;
    }
    default:  // class, reference and other types
      return nullptr;
  }
}

}  // namespace

CType* CInfoTree::BuildType(CType* pOwner, CProjectMngr*) {
  if (pOwner != nullptr)
    if (CType* pKnown = pOwner->SeekType(m_nEntryOffset)) return pKnown;
  TypeBuild build(GetRoot());
  return build.Finish(build.Build(this, false));
}
