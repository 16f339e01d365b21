// Walks over a unit's entry tree: scopes, function ranges, variable names and variable lookup.
#include <memory>

#include "DwarfNames.h"
#include "EntryError.h"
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
  for (CInfoTree* pChild : pRoot->m_vecChildren)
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
  pRoot->m_pFunction = pFound;
  return pFound != nullptr;
}

_SAddrRange CInfoTree::GetFunctionRange(uint32_t nAddress) {
  for (CInfoTree* pChild : GetRoot()->m_vecChildren) {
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
  CInfoTree* pFound = nullptr;
  Walk(GetRoot(), [&](CInfoTree* p) {
    if (p->m_nEntryOffset != nOffset) return Visit::kDescend;
    pFound = p;
    return Visit::kStop;
  });
  return pFound;
}

uint32_t CInfoTree::GetArrayBound() const {
  uint32_t nBound = 0;
  for (const CInfoTree* pChild : m_vecChildren)
    if (pChild->m_nTag == tag::kSubrangeType) nBound = pChild->GetUpperBound();
  return nBound;
}

std::string CInfoTree::GetSourcePath() { return GetRoot()->GetUnitPath(); }

void CInfoTree::QueryLocalNames(std::vector<std::string>& vecNames) {
  Walk(this, [&](CInfoTree* p) {
    if (!IsVariableOrParameter(p)) return Visit::kDescend;
    vecNames.push_back(p->GetEntryName());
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
  auto pVariable = std::make_unique<CVariable>(strName);
  pVariable->SetDefineLocation(GetSourcePath(), static_cast<int>(GetDeclLine()));
  pVariable->SetEntryOffset(m_nEntryOffset);
  uint32_t nLength = 0;
  const char* pExpression = nullptr;
  pLocated->GetLocation(nLength, pExpression);
  if (pExpression != nullptr) pVariable->SetDataLocation(const_cast<char*>(pExpression), nLength);
  CInfoTree* pTypeEntry = GetRoot()->FindEntry(GetTypeOffset());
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
    if (p->GetEntryNameOr("") != strName) return Visit::kSkipChildren;
    pFound = p;
    return Visit::kStop;
  });
  return pFound != nullptr ? pFound->MakeVariable(strName, pFound, pProject) : nullptr;
}

CVariable* CInfoTree::FindGlobalVariable(const std::string& strName, CProjectMngr* pProject) {
  const auto& children = GetRoot()->m_vecChildren;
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
        for (const auto& v : q->m_vecAttributes)
          if (v.nAttribute == attr::kSpecification && symbase::form::IsReference(v.nForm) &&
              q->GetAttrValue(v) == p->m_nEntryOffset)
            pLocated = q;
      }
    }
    return p->MakeVariable(strName, pLocated, pProject);
  }
  return nullptr;
}

CVariable* CInfoTree::FindScopedVariable(const std::string& strName, CProjectMngr* pProject) {
  CInfoTree* pRoot = GetRoot();
  if (pRoot->m_pFunction == nullptr) return nullptr;
  try {
    if (CVariable* pLocal = pRoot->m_pFunction->FindLocalVariable(strName, pProject)) return pLocal;
  } catch (CParseException&) {
    // a local that cannot be built counts as not found
  }
  return pRoot->FindGlobalVariable(strName, pProject);
}
