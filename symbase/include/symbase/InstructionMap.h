// The project's instruction map, held compactly: each walked section (its code bytes, kept as the
// walk read them) with a mark per step start and whether that step decoded, instead of an
// instruction object and its text per address. An instruction is read again from the bytes when it is asked for, and decoded
// as the walk decoded it, so its text is the walk's text.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "symbase/Disassembly.h"
#include "symbase/Section.h"
#include "symbase/SymBaseApi.h"

class SYMBASE_API CInstructionMap {
 public:
  // A section the walk enters, read: its address, the section (kept, with its content) and the
  // size of its code; the steps added next are this section's.
  void AddSection(uint32_t nAddress, std::shared_ptr<const CSection> pSection, uint32_t nSize);
  // A step of the last section added, at an even offset from its start. A step of a later
  // section at the same address replaces an earlier one.
  void AddStep(uint32_t nOffset, bool bDecoded);

  // Whether a step starts at the address.
  bool Contains(uint32_t nAddress) const;
  // The instruction of the step at the address as the walk stored it: decoded when its decode
  // succeeded, else set up only (its text then throws CDasmException 0x06001000). False when no
  // step starts there.
  bool GetInstruction(uint32_t nAddress, CDisassembly& dasm, CInstruction& inst) const;
  // The addresses that have a step.
  std::size_t Count() const;

 private:
  struct Block {
    uint32_t nAddress = 0;
    std::shared_ptr<const CSection> pSection;  // owns the code bytes
    const uint8_t* pCode = nullptr;
    uint32_t nSize = 0;
    std::vector<uint64_t> vecStarts;   // bit k: a step starts at offset 2k
    std::vector<uint64_t> vecDecoded;  // bit k: that step decoded
  };
  // The block whose step starts at the address (the last such block), or null; nOffset is the
  // step's offset in it.
  const Block* Find(uint32_t nAddress, uint32_t& nOffset) const;

  std::vector<Block> m_vecBlocks;  // in walk order
};
