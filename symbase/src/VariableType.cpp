// The type classes: construction, holds on other types, freeing of type graphs, names and the
// declaration dumps. Value texts: TypeFormat.cpp; member queries: TypeMember.cpp.
#include "symbase/VariableType.h"

#include <unordered_map>
#include <unordered_set>

#include "DwarfCursor.h"
#include "DwarfNames.h"
#include "TypeGraph.h"
#include "symbase/Variable.h"

namespace symbase {

// Lists the non-null types p holds a reference to, chosen by p's dynamic type. A type held twice,
// such as two int members, appears twice, matching the two references taken. Base and enum types
// hold nothing.
std::vector<CType*> TypeGraph::Held(CType* p) {
  std::vector<CType*> held;
  auto add = [&](CType* t) {
    if (t != nullptr) held.push_back(t);
  };
  if (auto* ptr = dynamic_cast<CPointerType*>(p)) {
    add(ptr->m_pTarget);
  } else if (auto* arr = dynamic_cast<CArrayType*>(p)) {
    add(arr->m_pElement);
  } else if (auto* def = dynamic_cast<CDefineType*>(p)) {
    add(def->m_pTarget);
  } else if (auto* fun = dynamic_cast<CFunType*>(p)) {
    add(fun->m_pReturn);
    for (CType* t : fun->m_vecParams) add(t);
  } else if (auto* st = dynamic_cast<CStructType*>(p)) {
    for (const auto* m : st->m_vecMembers) add(m->m_pType);
  } else if (auto* un = dynamic_cast<CUnionType*>(p)) {
    for (const auto* m : un->m_vecMembers) add(m->m_pType);
  }
  return held;
}

// Depth-first search from p for the first type with nID, visiting held types in their listed
// order. The seen set stops cycles such as a struct pointing to itself, and null is returned when
// nothing matches.
CType* TypeGraph::Seek(CType* p, uint32_t nID) {
  std::unordered_set<CType*> seen;
  std::vector<CType*> stack{p};
  while (!stack.empty()) {
    CType* t = stack.back();
    stack.pop_back();
    if (t == nullptr || !seen.insert(t).second) continue;
    if (t->m_nID == nID) return t;
    std::vector<CType*> next = Held(t);
    // Through a function type only the return type is followed, not its parameters.
    if (auto* fun = dynamic_cast<CFunType*>(t)) next.assign(1, fun->m_pReturn);
    stack.insert(stack.end(), next.rbegin(), next.rend());
  }
  return nullptr;
}

// Frees the types that have become unreachable, cycles included, because plain counts never reach
// zero inside a cycle. Example: struct S has a member pointer P back to S, and one variable holds
// S, so S has a count of 2 and P a count of 1. When the variable releases S, its count drops to 1.
// S and P then each have exactly one hold from inside the graph, so 1 - 1 and 1 - 1 leave neither
// held from outside, and both are deleted.
void TypeGraph::Collect(const std::vector<CType*>& vecCandidates) {
  // The graph reachable from the candidates, and how many of each type's holds come from it.
  std::vector<CType*> graph;
  std::unordered_map<CType*, std::vector<CType*>> held;
  std::unordered_map<CType*, int> inner;
  std::vector<CType*> stack(vecCandidates.begin(), vecCandidates.end());
  while (!stack.empty()) {
    CType* t = stack.back();
    stack.pop_back();
    // Dying types are already set for deletion and are left out of the graph.
    if (t == nullptr || t->m_bDying || held.count(t) != 0) continue;
    graph.push_back(t);
    held[t] = Held(t);
    for (CType* h : held[t]) stack.push_back(h);
  }
  for (CType* t : graph)
    for (CType* h : held[t]) ++inner[h];
  // Alive: held from outside the graph, or reachable from a type that is.
  std::unordered_set<CType*> alive;
  for (CType* t : graph)
    if (t->m_nRefCount - inner[t] > 0) stack.push_back(t);
  while (!stack.empty()) {
    CType* t = stack.back();
    stack.pop_back();
    if (!alive.insert(t).second) continue;
    for (CType* h : held[t]) stack.push_back(h);
  }
  std::vector<CType*> garbage;
  for (CType* t : graph)
    if (alive.count(t) == 0) garbage.push_back(t);
  // All garbage is marked dying before any count changes or deletion. As a result, holds between
  // garbage types are not given back, the destructors' Drop calls do nothing, and the order of
  // deletion does not matter.
  for (CType* t : garbage) t->m_bDying = true;
  // The holds the garbage has on surviving types are given back here; destroying a dying type
  // gives back nothing itself.
  for (CType* t : garbage)
    for (CType* h : held[t])
      if (!h->m_bDying) --h->m_nRefCount;
  for (CType* t : garbage) delete t;
}

void TypeGraph::ReleaseEach(const std::vector<CType*>& vecTypes) {
  // Counts stop at zero; a single Collect over all the types then frees whatever is no longer
  // held.
  for (CType* t : vecTypes)
    if (t->m_nRefCount > 0) --t->m_nRefCount;
  Collect(vecTypes);
}

}  // namespace symbase

using symbase::TypeGraph;

// ---- CType

CType::CType(const uint32_t& nID) : CType(nID, "", 0) {}

// A new type starts with a count of 0; its first Reference or Hold gives it its first holder.
CType::CType(const uint32_t& nID, const std::string& strName, const uint32_t& nSize)
    : m_nRefCount(0), m_strName(strName), m_nSize(nSize), m_nID(nID), m_nTypeAddr(0), m_nBitSize(0), m_nBitOff(0),
      m_bDying(false) {}

// A copy has no holders of its own and is never dying, whatever the state of the source.
CType::CType(const CType& other)
    : m_nRefCount(0), m_strName(other.m_strName), m_nSize(other.m_nSize), m_nID(other.m_nID),
      m_nTypeAddr(other.m_nTypeAddr), m_nBitSize(other.m_nBitSize), m_nBitOff(other.m_nBitOff), m_bDying(false) {}

// Copies the description only; the count and the dying flag belong to this object and are left
// alone.
CType& CType::operator=(const CType& other) {
  m_strName = other.m_strName;
  m_nSize = other.m_nSize;
  m_nID = other.m_nID;
  m_nTypeAddr = other.m_nTypeAddr;
  m_nBitSize = other.m_nBitSize;
  m_nBitOff = other.m_nBitOff;
  return *this;
}

CType::~CType() = default;

bool CType::Release() {
  // A dying type is already being freed by a Collect, so releasing it changes nothing.
  if (m_bDying) return true;
  if (m_nRefCount > 0) --m_nRefCount;
  // This may delete the type and any types only it kept alive, so the caller must not use the
  // pointer afterwards; a type that was never referenced is freed by its first release.
  TypeGraph::Collect({this});
  return true;
}

bool CType::Reference() {
  // Refusing dying types keeps new holds off a type that Collect is about to delete.
  if (m_bDying) return false;
  ++m_nRefCount;
  return true;
}

CType* CType::SeekType(const uint32_t& nID) { return TypeGraph::Seek(this, nID); }
std::string CType::GetTypeName() { return m_strName; }
uint32_t CType::GetArraySize() { return 0; }

CType* CType::Hold(CType* pType) {
  // Null passes through without a hold; a refused reference throws instead of returning.
  if (pType != nullptr && !pType->Reference()) SYM_THROW(CParseException, symerr::kTypeReferenceRefused);
  return pType;
}

void CType::Drop(CType* pType) const {
  // A dying holder gives back nothing: Collect has already given back its holds on survivors, and
  // its holds on other garbage must not touch types that are being deleted.
  if (!m_bDying && pType != nullptr) pType->Release();
}

// ---- CBaseType

namespace {

const char* BaseName(uint32_t nEncoding) {
  // Encodings 4 and 5 get the names float and int and a size of 4; any other encoding gets an
  // empty name and a size of 0.
  switch (nEncoding) {
    case 4: return "float";
    case 5: return "int";
    default: return "";
  }
}

}  // namespace

CBaseType::CBaseType(const uint32_t& nID, const uint32_t& nEncoding)
    : CType(nID, BaseName(nEncoding), (nEncoding == 4 || nEncoding == 5) ? 4 : 0), m_nEncoding(nEncoding) {}
CBaseType::CBaseType(const CBaseType& other) = default;
CBaseType& CBaseType::operator=(const CBaseType& other) = default;
CBaseType::~CBaseType() = default;

bool CBaseType::HasChildren() { return false; }
bool CBaseType::IsPointer() { return false; }
int CBaseType::QueryRelation(_SMemberIndex*) { return 0; }

bool CBaseType::Output(std::ostream& os) {
  os << '\t' << m_strName << ";\n";
  return true;
}

// ---- CPointerType

CPointerType::CPointerType(const uint32_t& nID, CType* pTarget) : CType(nID, "pointer", 4), m_pTarget(Hold(pTarget)) {}
// A copy shares the target and takes its own hold on it.
CPointerType::CPointerType(const CPointerType& other) : CType(other), m_pTarget(Hold(other.m_pTarget)) {}

CPointerType& CPointerType::operator=(const CPointerType& other) {
  if (this != &other) {
    CType::operator=(other);
    PointTo(other.m_pTarget);
  }
  return *this;
}

CPointerType::~CPointerType() { Drop(m_pTarget); }

void CPointerType::PointTo(CType* pTarget) {
  CType* pOld = m_pTarget;
  // The new target is held before the old one is dropped, so pointing at the target already held
  // cannot free it in between.
  m_pTarget = Hold(pTarget);
  Drop(pOld);
}

std::string CPointerType::TargetText() const { return (m_pTarget != nullptr ? m_pTarget->GetTypeName() : "void") + "*"; }

bool CPointerType::HasChildren() { return true; }
bool CPointerType::IsPointer() { return true; }
int CPointerType::QueryRelation(_SMemberIndex*) { return 0; }

bool CPointerType::Output(std::ostream& os) {
  os << '\t' << TargetText() << '\n';
  return true;
}

// ---- CArrayType

CArrayType::CArrayType(const uint32_t& nID) : CType(nID, "array", 0), m_pElement(nullptr), m_nCount(0) {}

CArrayType::CArrayType(const uint32_t& nID, CType* pElement, const int& nCount)
    : CType(nID, "array", 0), m_pElement(nullptr), m_nCount(nCount) {
  SetArrayType(pElement);
}

CArrayType::CArrayType(const CArrayType& other)
    : CType(other), m_pElement(Hold(other.m_pElement)), m_nCount(other.m_nCount) {}

CArrayType& CArrayType::operator=(const CArrayType& other) {
  if (this != &other) {
    CType::operator=(other);
    CType* pOld = m_pElement;
    m_pElement = Hold(other.m_pElement);
    Drop(pOld);
    m_nCount = other.m_nCount;
  }
  return *this;
}

CArrayType::~CArrayType() { Drop(m_pElement); }

// Holds the new element before dropping the old one, takes the element's name and recomputes the
// size from the count already stored.
void CArrayType::SetArrayType(CType* pElement) {
  CType* pOld = m_pElement;
  m_pElement = Hold(pElement);
  Drop(pOld);
  if (m_pElement != nullptr) m_strName = m_pElement->GetTypeName();
  SetArraySize(m_nCount);
}

void CArrayType::SetArraySize(const int& nCount) {
  m_nCount = nCount;
  // The size is the count times the element's size at this moment: 10 elements of a 4-byte int
  // give 40. Without an element the size is 0, and a later change to the element's size is not
  // followed.
  m_nSize = m_pElement != nullptr ? static_cast<uint32_t>(nCount) * m_pElement->GetTypeSize() : 0;
}

// The element's current name takes precedence over the name stored when the element was set.
std::string CArrayType::GetTypeName() { return m_pElement != nullptr ? m_pElement->GetTypeName() : m_strName; }
uint32_t CArrayType::GetArraySize() { return static_cast<uint32_t>(m_nCount); }
bool CArrayType::HasChildren() { return true; }
bool CArrayType::IsPointer() { return false; }
int CArrayType::QueryRelation(_SMemberIndex*) { return 0; }

bool CArrayType::Output(std::ostream& os) {
  os << GetTypeName() << '\n';
  return true;
}

// ---- CDefineType

CDefineType::CDefineType(const uint32_t& nID) : CType(nID), m_pTarget(nullptr) {}

CDefineType::CDefineType(const uint32_t& nID, CType* pTarget, const std::string& strEqName)
    : CType(nID), m_pTarget(nullptr), m_strEqName(strEqName) {
  SetType(pTarget);
}

CDefineType::CDefineType(const CDefineType& other)
    : CType(other), m_pTarget(Hold(other.m_pTarget)), m_strEqName(other.m_strEqName) {}

CDefineType& CDefineType::operator=(const CDefineType& other) {
  if (this != &other) {
    CType::operator=(other);
    CType* pOld = m_pTarget;
    m_pTarget = Hold(other.m_pTarget);
    Drop(pOld);
    m_strEqName = other.m_strEqName;
  }
  return *this;
}

CDefineType::~CDefineType() { Drop(m_pTarget); }

// Copies the target's name, size and bit layout as they are at the time of the call; a null target
// leaves the earlier values. m_strName keeps the target's name, while GetTypeName answers the
// alias m_strEqName.
void CDefineType::SetType(CType* pTarget) {
  CType* pOld = m_pTarget;
  m_pTarget = Hold(pTarget);
  Drop(pOld);
  if (m_pTarget == nullptr) return;
  m_strName = m_pTarget->GetTypeName();
  m_nSize = m_pTarget->GetTypeSize();
  m_nBitSize = m_pTarget->GetBitSize();
  m_nBitOff = m_pTarget->GetBitOff();
}

std::string CDefineType::GetTypeName() { return m_strEqName; }
// A typedef has children exactly when its target does.
bool CDefineType::HasChildren() { return m_pTarget != nullptr && m_pTarget->HasChildren(); }
bool CDefineType::IsPointer() { return false; }
int CDefineType::QueryRelation(_SMemberIndex*) { return 0; }

bool CDefineType::Output(std::ostream& os) {
  os << "typedef\t" << (m_pTarget != nullptr ? m_pTarget->GetTypeName() : "") << '\t' << m_strEqName << '\n';
  return true;
}

// ---- CFunType

CFunType::CFunType(const uint32_t& nID, CType* pReturn) : CType(nID, "function", 4), m_pReturn(Hold(pReturn)) {}

CFunType::CFunType(const uint32_t& nID, CType* pReturn, const std::vector<CType*>& vecParams)
    : CFunType(nID, pReturn) {
  AddParameter(vecParams);
}

CFunType::CFunType(const CFunType& other) : CType(other), m_pReturn(Hold(other.m_pReturn)) {
  AddParameter(other.m_vecParams);
}

// New holds are taken before the old return and parameter types are dropped, so types shared by
// both sides survive the assignment.
CFunType& CFunType::operator=(const CFunType& other) {
  if (this != &other) {
    CType::operator=(other);
    const std::vector<CType*> vecOld = m_vecParams;
    CType* pOld = m_pReturn;
    m_pReturn = Hold(other.m_pReturn);
    m_vecParams.clear();
    AddParameter(other.m_vecParams);
    Drop(pOld);
    for (CType* p : vecOld) Drop(p);
  }
  return *this;
}

CFunType::~CFunType() {
  Drop(m_pReturn);
  for (CType* p : m_vecParams) Drop(p);
}

void CFunType::SetType(CType* pReturn) {
  CType* pOld = m_pReturn;
  m_pReturn = Hold(pReturn);
  Drop(pOld);
}

// A parameter type listed twice is held twice, and the destructor drops it twice.
void CFunType::AddParameter(CType* pParam) { m_vecParams.push_back(Hold(pParam)); }

void CFunType::AddParameter(const std::vector<CType*>& vecParams) {
  for (CType* p : vecParams) AddParameter(p);
}

bool CFunType::HasChildren() { return false; }
bool CFunType::IsPointer() { return false; }
int CFunType::QueryRelation(_SMemberIndex*) { return 0; }

bool CFunType::Output(std::ostream& os) {
  os << '\t' << (m_pReturn != nullptr ? m_pReturn->GetTypeName() : "") << '\n';
  return true;
}

// ---- CStructType

CStructType::CStructType(const uint32_t& nID) : CType(nID) {}
CStructType::CStructType(const uint32_t& nID, const std::string& strName, const uint32_t& nSize)
    : CType(nID, strName, nSize) {}

// If a member copy fails, the members already copied are freed before the error passes on.
CStructType::CStructType(const CStructType& other) : CType(other) {
  try {
    TypeGraph::CopyMembers(other.m_vecMembers, m_vecMembers);
  } catch (...) {
    FreeMembers();
    throw;
  }
}

void CStructType::FreeMembers() { TypeGraph::FreeMembers(*this, m_vecMembers); }

CStructType& CStructType::operator=(const CStructType& other) {
  if (this != &other) {
    // The copy is made first, so a throw leaves this struct unchanged; the swap hands the old
    // members to the copy, whose destructor frees them.
    CStructType copy(other);
    CType::operator=(other);
    std::swap(m_vecMembers, copy.m_vecMembers);
  }
  return *this;
}

CStructType::~CStructType() { FreeMembers(); }

bool CStructType::AddMember(const std::string& strName, CType* pType, const uint32_t& nOffset, const bool& bVariable) {
  auto* pMember = new CStructMember;
  pMember->m_strName = strName;
  pMember->m_nOffset = nOffset;
  pMember->m_bVariable = bVariable;
  try {
    // If the type refuses a hold, the new member is deleted and the error passes on, so no
    // half-made member is added.
    pMember->m_pType = Hold(pType);
  } catch (...) {
    delete pMember;
    throw;
  }
  m_vecMembers.push_back(pMember);
  return true;
}

bool CStructType::AddMember(const std::string& strName, CType* pType, const char* pExpression, const uint32_t& nValue,
                            const bool& bVariable) {
  namespace op = symbase::op;
  // With no expression, nValue is the offset itself; otherwise it is the expression's length in
  // bytes.
  if (pExpression == nullptr) return AddMember(strName, pType, nValue, bVariable);
  symbase::DwarfCursor expr(pExpression, pExpression + nValue);
  uint32_t nOffset = 0;
  try {
    // Only the first operation sets the offset. An address gives 0, constant forms give their
    // operand, and signed forms are sign-extended first, so a 1-byte signed -4 becomes 0xFFFFFFFC.
    // An unknown operation or a truncated expression returns false and adds no member.
    switch (expr.U8()) {
      case op::kAddr: nOffset = 0; break;
      case op::kConst1u: nOffset = expr.U8(); break;
      case op::kConst1s: nOffset = static_cast<uint32_t>(static_cast<int8_t>(expr.U8())); break;
      case op::kConst2u: nOffset = expr.U16(); break;
      case op::kConst2s: nOffset = static_cast<uint32_t>(static_cast<int16_t>(expr.U16())); break;
      case op::kConst4u: case op::kConst4s: nOffset = expr.U32(); break;
      case op::kConstu: case op::kPlusUconst: nOffset = expr.ULeb(); break;
      case op::kConsts: nOffset = static_cast<uint32_t>(expr.SLeb()); break;
      default: return false;
    }
  } catch (CParseException&) {
    return false;
  } catch (CLsbException&) {
    return false;
  }
  return AddMember(strName, pType, nOffset, bVariable);
}

bool CStructType::AddMember(const std::string& strName, CVariable* pVariable) {
  // This member takes no hold on any type; when dumped, its type name is read from the variable.
  auto* pMember = new CStructMember;
  pMember->m_strName = strName;
  pMember->m_bVariable = true;
  pMember->m_pVariable = pVariable;
  m_vecMembers.push_back(pMember);
  return true;
}

bool CStructType::HasChildren() { return true; }
bool CStructType::IsPointer() { return false; }
int CStructType::QueryRelation(_SMemberIndex*) { return 0; }

bool CStructType::Output(std::ostream& os) {
  // The member types' own declarations are dumped before the struct, in member order, skipping
  // variable members.
  for (CStructMember* m : m_vecMembers)
    if (!m->m_bVariable && m->m_pType != nullptr) m->m_pType->Output(os);
  os << "struct " << m_strName << "{\n";
  for (CStructMember* m : m_vecMembers) {
    CType* pType = m->m_bVariable ? nullptr : m->m_pType;
    const std::string strType = pType != nullptr ? pType->GetTypeName()
                                : m->m_pVariable != nullptr ? m->m_pVariable->GetTypeName()
                                                            : "";
    os << '\t' << strType << '\t' << m->m_strName;
    // Bit fields get :size and arrays get [count] after the name, so a member holding 10 ints
    // prints as its element name int followed by name[10];.
    if (pType != nullptr && pType->GetBitSize() != 0) os << ':' << pType->GetBitSize();
    if (pType != nullptr && pType->GetArraySize() != 0) {
      os << '[' << pType->GetArraySize() << "];\n";
    } else {
      os << ";\n";
    }
  }
  os << "}\n";
  return true;
}

// ---- CEnumType

CEnumType::CEnumType(const uint32_t& nID) : CType(nID) {}
CEnumType::CEnumType(const uint32_t& nID, const std::string& strName) : CType(nID, strName, 0) {}
CEnumType::CEnumType(const uint32_t& nID, const std::string& strName, const std::map<int, std::string>& mapEnumators)
    : CType(nID, strName, 0), m_mapEnumators(mapEnumators) {}
CEnumType::CEnumType(const CEnumType& other) = default;
CEnumType& CEnumType::operator=(const CEnumType& other) = default;
CEnumType::~CEnumType() = default;

// An existing value gets its name replaced; the map keeps enumerators ordered by value, which is
// the order Output prints them in.
void CEnumType::AddEnumator(const int& nValue, const std::string& strName) { m_mapEnumators[nValue] = strName; }

void CEnumType::AddEnumator(const std::map<int, std::string>& mapEnumators) {
  for (const auto& [nValue, strName] : mapEnumators) m_mapEnumators[nValue] = strName;
}

bool CEnumType::HasChildren() { return false; }
bool CEnumType::IsPointer() { return false; }
int CEnumType::QueryRelation(_SMemberIndex*) { return 0; }

bool CEnumType::Output(std::ostream& os) {
  os << '\t' << m_strName << "{\n";
  for (const auto& [nValue, strName] : m_mapEnumators) os << strName << '=' << nValue << ",\n";
  os << "}\n";
  return true;
}

// ---- CUnionType

CUnionType::CUnionType(const uint32_t& nID) : CType(nID) {}
CUnionType::CUnionType(const uint32_t& nID, const std::string& strName, const uint32_t& nSize)
    : CType(nID, strName, nSize) {}

CUnionType::CUnionType(const CUnionType& other) : CType(other) {
  try {
    TypeGraph::CopyMembers(other.m_vecMembers, m_vecMembers);
  } catch (...) {
    FreeMembers();
    throw;
  }
}

void CUnionType::FreeMembers() { TypeGraph::FreeMembers(*this, m_vecMembers); }

// Same copy-then-swap as the struct assignment, leaving this union unchanged if the copy throws.
CUnionType& CUnionType::operator=(const CUnionType& other) {
  if (this != &other) {
    CUnionType copy(other);
    CType::operator=(other);
    std::swap(m_vecMembers, copy.m_vecMembers);
  }
  return *this;
}

CUnionType::~CUnionType() { FreeMembers(); }

bool CUnionType::AddMember(const std::string& strName, CType* pType) {
  auto* pMember = new CUnionMember;
  pMember->m_strName = strName;
  try {
    pMember->m_pType = Hold(pType);
  } catch (...) {
    delete pMember;
    throw;
  }
  m_vecMembers.push_back(pMember);
  return true;
}

bool CUnionType::HasChildren() { return true; }
bool CUnionType::IsPointer() { return false; }
int CUnionType::QueryRelation(_SMemberIndex*) { return 0; }

bool CUnionType::Output(std::ostream& os) {
  // Member types are dumped before the union, as for structs, but no bit-field size is printed.
  for (CUnionMember* m : m_vecMembers)
    if (m->m_pType != nullptr) m->m_pType->Output(os);
  os << "union\t" << m_strName << "{\n";
  for (CUnionMember* m : m_vecMembers) {
    CType* pType = m->m_pType;
    os << '\t' << (pType != nullptr ? pType->GetTypeName() : "") << '\t' << m->m_strName;
    if (pType != nullptr && pType->GetArraySize() != 0) {
      os << '[' << pType->GetArraySize() << "];\n";
    } else {
      os << ";\n";
    }
  }
  os << "}\n";
  return true;
}
