#include "symbase/InstructionMap.h"

#include <algorithm>

void CInstructionMap::Add(uint32_t nAddress, uint32_t nCode, uint32_t nData, bool b32, bool bDecoded) {
  m_vecSteps.push_back(Step{nAddress, nCode, nData, b32, bDecoded});
}

void CInstructionMap::Seal() {
  if (m_nSealed == m_vecSteps.size()) return;
  const auto less = [](const Step& a, const Step& b) { return a.nAddress < b.nAddress; };
  // The walk goes up through each section: most steps come in order already.
  if (!std::is_sorted(m_vecSteps.begin() + static_cast<std::ptrdiff_t>(m_nSealed), m_vecSteps.end(), less))
    std::stable_sort(m_vecSteps.begin() + static_cast<std::ptrdiff_t>(m_nSealed), m_vecSteps.end(), less);
  std::inplace_merge(m_vecSteps.begin(), m_vecSteps.begin() + static_cast<std::ptrdiff_t>(m_nSealed),
                     m_vecSteps.end(), less);
  // Of steps at one address the last added stays.
  std::size_t n = 0;
  for (std::size_t i = 0; i < m_vecSteps.size(); ++i) {
    if (i + 1 < m_vecSteps.size() && m_vecSteps[i + 1].nAddress == m_vecSteps[i].nAddress) continue;
    m_vecSteps[n++] = m_vecSteps[i];
  }
  m_vecSteps.resize(n);
  m_vecSteps.shrink_to_fit();
  m_nSealed = n;
}

const CInstructionMap::Step* CInstructionMap::Find(uint32_t nAddress) const {
  const auto end = m_vecSteps.begin() + static_cast<std::ptrdiff_t>(m_nSealed);
  const auto it = std::lower_bound(m_vecSteps.begin(), end, nAddress,
                                   [](const Step& s, uint32_t a) { return s.nAddress < a; });
  return it != end && it->nAddress == nAddress ? &*it : nullptr;
}

bool CInstructionMap::GetInstruction(uint32_t nAddress, CDisassembly& dasm, CInstruction& inst) const {
  const Step* pStep = Find(nAddress);
  if (pStep == nullptr) return false;
  inst.Clear();
  inst.SetAddress(nAddress);
  inst.SetCode(pStep->nCode);
  inst.SetData(pStep->nData);
  if (pStep->bDecoded) {
    if (pStep->b32) {
      dasm.DasmInst(inst, pStep->nCode);
    } else {
      dasm.DasmInst(inst, static_cast<uint16_t>(pStep->nCode));
    }
  }
  return true;
}
