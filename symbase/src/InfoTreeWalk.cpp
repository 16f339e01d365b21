// Walks over a unit's entry tree: scopes, function ranges, variable names and variable lookup.
#include <algorithm>
#include <initializer_list>
#include <memory>

#include "DwarfNames.h"
#include "EntryError.h"
#include "EntryStore.h"
#include "TypeText.h"
#include "symbase/DebugInfo.h"
#include "symbase/Variable.h"

namespace attr = symbase::attr;
namespace tag = symbase::tag;

namespace {

enum class Visit { kDescend, kSkipChildren, kStop };

// Depth-first, parent before children, children in order.
template <class Fn>
void Walk(CInfoTree* pStart, Fn&& fn) {
  std::vector<CInfoTree*> stack{pStart};
  while (!stack.empty()) {
    CInfoTree* p = stack.back();
    stack.pop_back();
    const Visit v = fn(p);
    if (v == Visit::kStop) return;
    if (v == Visit::kSkipChildren) continue;
    const auto& children = p->GetChildren();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

bool IsVariableOrParameter(const CInfoTree* p) {
  return p->GetTag() == tag::kVariable || p->GetTag() == tag::kFormalParameter;
}

bool Holds(const _SAddrRange& range, uint32_t nAddress) { return range.nStart <= nAddress && nAddress < range.nEnd; }

// A subprogram whose range holds the address; an unreadable range holds nothing.
bool FunctionHolds(CInfoTree* p, uint32_t nAddress) {
  if (p->GetTag() != tag::kSubprogram) return false;
  try {
    return Holds(p->GetPcRange(), nAddress);
  } catch (CParseException&) {
    return false;
  }
}

// How many DW_AT_abstract_origin or DW_AT_specification links a name is followed through.
constexpr int kMaxOriginSteps = 8;

// The entry that p's DW_AT_abstract_origin or DW_AT_specification refers to, or null.
CInfoTree* Origin(CInfoTree* p) {
  for (const auto& v : p->GetAttributes())
    if ((v.nAttribute == attr::kAbstractOrigin || v.nAttribute == attr::kSpecification) &&
        symbase::form::IsReference(v.nForm))
      return p->GetRoot()->FindEntry(p->GetAttrValue(v));
  return nullptr;
}

// The entry that names p: p itself when it has a name; else, for a concrete copy of an inlined or
// out-of-line function, its parameters and locals (which carry only DW_AT_abstract_origin), and
// for a definition of something declared earlier (DW_AT_specification), the entry referred to.
CInfoTree* Described(CInfoTree* p) {
  CInfoTree* q = p;
  for (int i = 0; i < kMaxOriginSteps && !q->HasAttribute(attr::kName); ++i) {
    CInfoTree* pNext = Origin(q);
    if (pNext == nullptr) break;
    q = pNext;
  }
  return q;
}

// The first of the entries that has the attribute, or the last one.
CInfoTree* FirstWith(uint32_t nAttribute, std::initializer_list<CInfoTree*> entries) {
  CInfoTree* pLast = nullptr;
  for (CInfoTree* p : entries) {
    if (p->HasAttribute(nAttribute)) return p;
    pLast = p;
  }
  return pLast;
}

void AppendName(char** ppNames, int& nCount, const std::string& strName) {
  if (nCount < 0 || nCount >= symbuf::kMaxNameCount) return;
  symbase::text::CopyName(ppNames[nCount], strName, false);
  ++nCount;
}

}  // namespace

_SAddrRange CInfoTree::GetUnitRange() { return GetRoot()->GetPcRange(); }

bool CInfoTree::HoldsAddress(uint32_t nAddress) {
  CInfoTree* pRoot = GetRoot();
  if (pRoot->HasAttribute(attr::kLowPc) || pRoot->HasAttribute(attr::kHighPc)) {
    try {
      return Holds(pRoot->GetPcRange(), nAddress);
    } catch (CParseException&) {
      return false;
    }
  }
  for (CInfoTree* pChild : pRoot->GetChildren())
    if (FunctionHolds(pChild, nAddress)) return true;
  return false;
}

bool CInfoTree::SetCurrentScope(uint32_t nAddress) {
  CInfoTree* pRoot = GetRoot();
  CInfoTree* pFound = nullptr;
  Walk(pRoot, [&](CInfoTree* p) {
    if (!FunctionHolds(p, nAddress)) return Visit::kDescend;
    pFound = p;
    return Visit::kStop;
  });
  pRoot->m_pScope = pFound;
  return pFound != nullptr;
}

_SAddrRange CInfoTree::GetFunctionRange(uint32_t nAddress) {
  for (CInfoTree* pChild : GetRoot()->GetChildren()) {
    if (pChild->m_nTag != tag::kSubprogram) continue;
    _SAddrRange range;
    try {
      range = pChild->GetPcRange();
    } catch (CParseException&) {
      return _SAddrRange{};
    }
    if (Holds(range, nAddress)) return range;
  }
  return _SAddrRange{};
}

CInfoTree* CInfoTree::FindEntry(uint32_t nOffset) {
  // Entries are decoded in section order, parents before children: the children's offsets
  // ascend, and a child's descendants lie between its offset and its next sibling's. So the
  // search goes down one child per level, the last one that starts at or before the offset.
  CInfoTree* p = GetRoot();
  while (p->m_nEntryOffset != nOffset) {
    const auto& children = p->GetChildren();
    const auto it = std::upper_bound(children.begin(), children.end(), nOffset,
                                     [](uint32_t n, const CInfoTree* q) { return n < q->m_nEntryOffset; });
    if (it == children.begin()) return nullptr;
    p = *(it - 1);
  }
  return p;
}

uint32_t CInfoTree::GetArrayBound() const {
  uint32_t nBound = 0;
  for (const CInfoTree* pChild : GetChildren())
    if (pChild->m_nTag == tag::kSubrangeType) nBound = pChild->GetUpperBound();
  return nBound;
}

std::string CInfoTree::GetSourcePath() { return GetRoot()->GetUnitPath(); }

void CInfoTree::QueryLocalNames(std::vector<std::string>& vecNames) {
  Walk(this, [&](CInfoTree* p) {
    if (!IsVariableOrParameter(p)) return Visit::kDescend;
    vecNames.push_back(Described(p)->GetEntryName());
    return Visit::kSkipChildren;
  });
}

void CInfoTree::QueryLocalNames(char** ppNames, int& nCount) {
  std::vector<std::string> vecNames;
  QueryLocalNames(vecNames);
  for (const auto& strName : vecNames) AppendName(ppNames, nCount, strName);
}

void CInfoTree::QueryGlobalNames(std::vector<std::string>& vecNames) {
  Walk(this, [&](CInfoTree* p) {
    if (!IsVariableOrParameter(p)) return Visit::kDescend;
    if (p->IsExternal()) vecNames.push_back(p->GetEntryNameOr(""));
    return Visit::kSkipChildren;
  });
}

void CInfoTree::QueryGlobalNames(char** ppNames, int& nCount) {
  std::vector<std::string> vecNames;
  QueryGlobalNames(vecNames);
  for (const auto& strName : vecNames) AppendName(ppNames, nCount, strName);
}

// A new variable for the entry: name, declaration place, location (of pLocated, the entry that
// holds it) and type. A type that cannot be built fails the lookup.
CVariable* CInfoTree::MakeVariable(const std::string& strName, CInfoTree* pLocated, CProjectMngr* pProject) {
  // What the entry leaves out (a concrete copy of an inlined function's local, a definition of a
  // declared global) comes from the entry that describes it.
  CInfoTree* pDescribed = Described(this);
  auto pVariable = std::make_unique<CVariable>(strName);
  // The line of the definition, where there is one apart from the declaration.
  const CInfoTree* pLined = FirstWith(attr::kDeclLine, {pLocated, this, pDescribed});
  pVariable->SetDefineLocation(GetSourcePath(), static_cast<int>(pLined->GetDeclLine()));
  pVariable->SetEntryOffset(m_nEntryOffset);
  uint32_t nLength = 0;
  const char* pExpression = nullptr;
  FirstWith(attr::kLocation, {pLocated, pDescribed})->GetLocation(nLength, pExpression);
  if (pExpression != nullptr) pVariable->SetDataLocation(const_cast<char*>(pExpression), nLength);
  CInfoTree* pTypeEntry = GetRoot()->FindEntry(FirstWith(attr::kType, {this, pDescribed})->GetTypeOffset());
  CType* pType = pTypeEntry != nullptr ? pTypeEntry->BuildType(nullptr, pProject) : nullptr;
  if (pType == nullptr) SYM_ENTRY_FAIL(0);
  try {
    pVariable->SetType(pType);
  } catch (...) {
    pType->Reference();
    pType->Release();
    throw;
  }
  return pVariable.release();
}

CVariable* CInfoTree::FindLocalVariable(const std::string& strName, CProjectMngr* pProject) {
  CInfoTree* pFound = nullptr;
  Walk(this, [&](CInfoTree* p) {
    if (!IsVariableOrParameter(p)) return Visit::kDescend;
    if (Described(p)->GetEntryNameOr("") != strName) return Visit::kSkipChildren;
    pFound = p;
    return Visit::kStop;
  });
  return pFound != nullptr ? pFound->MakeVariable(strName, pFound, pProject) : nullptr;
}

CVariable* CInfoTree::FindInlinedStatic(const std::string& strName, CProjectMngr* pProject) {
  CInfoTree* pFound = nullptr;
  Walk(this, [&](CInfoTree* p) {
    if (p->m_nTag != tag::kInlinedSubroutine) return Visit::kDescend;
    CInfoTree* pAbstract = Described(p);
    if (pAbstract == p) return Visit::kDescend;
    for (CInfoTree* pChild : pAbstract->GetChildren()) {
      if (pChild->m_nTag == tag::kVariable && pChild->HasAttribute(attr::kLocation) &&
          pChild->GetEntryNameOr("") == strName) {
        pFound = pChild;
        return Visit::kStop;
      }
    }
    return Visit::kDescend;
  });
  return pFound != nullptr ? pFound->MakeVariable(strName, pFound, pProject) : nullptr;
}

CVariable* CInfoTree::FindGlobalVariable(const std::string& strName, CProjectMngr* pProject) {
  const auto& children = GetRoot()->GetChildren();
  for (std::size_t i = 0; i < children.size(); ++i) {
    CInfoTree* p = children[i];
    if (p->m_nTag != tag::kVariable || p->GetEntryNameOr("") != strName) continue;
    // A declaration without a location whose definition follows in the unit (the definition
    // refers to it by DW_AT_specification and has no name): the variable lives where the
    // definition says.
    CInfoTree* pLocated = p;
    if (!p->HasAttribute(attr::kLocation)) {
      for (std::size_t j = i + 1; j < children.size() && pLocated == p; ++j) {
        CInfoTree* q = children[j];
        if (q->m_nTag != tag::kVariable || !q->HasAttribute(attr::kLocation)) continue;
        q->ForEachValue([&](uint32_t nAttribute, uint32_t nForm, const char* pValue) {
          if (nAttribute == attr::kSpecification && symbase::form::IsReference(nForm)) {
            _SAttrValue v;
            v.nForm = nForm;
            v.pRaw = pValue;
            v.pUnit = q->m_pUnit;
            if (q->GetAttrValue(v) == p->m_nEntryOffset) pLocated = q;
          }
          return true;
        });
      }
    }
    return p->MakeVariable(strName, pLocated, pProject);
  }
  return nullptr;
}

CVariable* CInfoTree::FindScopedVariable(const std::string& strName, CProjectMngr* pProject) {
  CInfoTree* pRoot = GetRoot();
  if (pRoot->m_pScope == nullptr) return nullptr;
  try {
    if (CVariable* pLocal = pRoot->m_pScope->FindLocalVariable(strName, pProject)) return pLocal;
  } catch (CParseException&) {
    // a local that cannot be built counts as not found
  }
  try {
    if (CVariable* pStatic = pRoot->m_pScope->FindInlinedStatic(strName, pProject)) return pStatic;
  } catch (CParseException&) {
    // the same
  }
  return pRoot->FindGlobalVariable(strName, pProject);
}
