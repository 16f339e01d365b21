// The graph side of the type model: which types a type holds, and freeing graphs whose types are
// held only from inside themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "symbase/VariableType.h"

namespace symbase {

class TypeGraph {
 public:
  // The types p holds, once per hold: pointer and typedef targets, the array element, the
  // function's return and parameter types, member types in order.
  static std::vector<CType*> Held(CType* p);
  // This type or the first type reachable from it (depth-first, in the order of Held, without
  // function parameters) with that id; each type is looked at once.
  static CType* Seek(CType* p, uint32_t nID);
  // Frees every type reachable from the candidates that is held neither from outside that graph
  // nor by a type that is.
  static void Collect(const std::vector<CType*>& vecCandidates);
  // Gives back one hold on each type, then frees what is left unheld.
  static void ReleaseEach(const std::vector<CType*>& vecTypes);
  // Gives back one hold without freeing anything: the type is then held only by whoever takes it
  // next (a type graph handed out as new).
  static void Disown(CType* p) {
    if (p->m_nRefCount > 0) --p->m_nRefCount;
  }
  // Appends copies of member records, each holding its type (a structure's or a union's).
  template <class Member>
  static void CopyMembers(const std::vector<Member*>& from, std::vector<Member*>& to) {
    for (const Member* m : from) {
      auto* pCopy = new Member(*m);
      pCopy->m_pType = nullptr;
      to.push_back(pCopy);
      pCopy->m_pType = CType::Hold(m->m_pType);
    }
  }
  // Gives back the owner's holds on the member types and deletes the records.
  template <class Member>
  static void FreeMembers(const CType& owner, std::vector<Member*>& members) {
    for (Member* m : members) {
      owner.Drop(m->m_pType);
      delete m;
    }
    members.clear();
  }
};

}  // namespace symbase
