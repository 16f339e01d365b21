// The project's instruction map, held compactly: per instruction address of the program's code,
// the instruction as the walk read it (its number, the 32 bits after it, its size form and
// whether it decoded), without its text. A text is decoded again when it is asked for, from the
// same numbers, so it reads as the walk's decode did.
#pragma once

#include <cstdint>
#include <vector>

#include "symbase/Disassembly.h"
#include "symbase/SymBaseApi.h"

class SYMBASE_API CInstructionMap {
 public:
  // One walk step, in walk order; it answers once sealed. A later step at the same address
  // replaces an earlier one.
  void Add(uint32_t nAddress, uint32_t nCode, uint32_t nData, bool b32, bool bDecoded);
  // Sorts the steps added since the last seal in with those before.
  void Seal();

  // Whether a step starts at the address.
  bool Contains(uint32_t nAddress) const { return Find(nAddress) != nullptr; }
  // The instruction of the step at the address as the walk stored it: decoded when its decode
  // succeeded, else set up only (its text then throws CDasmException 0x06001000). False when no
  // step starts there.
  bool GetInstruction(uint32_t nAddress, CDisassembly& dasm, CInstruction& inst) const;
  std::size_t Count() const { return m_vecSteps.size(); }

 private:
  struct Step {
    uint32_t nAddress;
    uint32_t nCode;  // the word, or the halfword of a 16-bit instruction
    uint32_t nData;  // the 32 bits after it, halves exchanged
    bool b32;
    bool bDecoded;
  };
  const Step* Find(uint32_t nAddress) const;

  std::vector<Step> m_vecSteps;  // sorted by address once sealed
  std::size_t m_nSealed = 0;     // steps before this index are sorted
};
