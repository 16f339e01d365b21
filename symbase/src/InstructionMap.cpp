/*
 * Records, for each loaded code section, which halfword offsets start an instruction and which of
 * those starts were decoded, and rebuilds a CInstruction from the section's bytes on request.
 * AddSection opens a block, and AddStep marks offsets in the newest block, so each section's steps
 * must follow it. Lookups search the newest block first, so a later section covering the same
 * address replaces an earlier one.
 */
#include "symbase/InstructionMap.h"

namespace {

bool Bit(const std::vector<uint64_t>& bits, uint32_t k) { return (bits[k / 64] >> (k % 64)) & 1u; }

// The code as the walk reads it: bytes past the end read as zero; words in the ARCompact order.
uint32_t Halfword(const uint8_t* pCode, uint32_t nSize, uint64_t nOffset) {
  const auto byte = [&](uint64_t o) -> uint32_t { return o < nSize ? pCode[o] : 0u; };
  return byte(nOffset) | byte(nOffset + 1) << 8;
}
// Example: the bytes 11 22 33 44 at nOffset give Halfword 0x2211 and Word 0x22114433, with the
// first halfword in the high half.
uint32_t Word(const uint8_t* pCode, uint32_t nSize, uint64_t nOffset) {
  return Halfword(pCode, nSize, nOffset) << 16 | Halfword(pCode, nSize, nOffset + 2);
}

}  // namespace

void CInstructionMap::AddSection(uint32_t nAddress, std::shared_ptr<const CSection> pSection, uint32_t nSize) {
  Block& block = m_vecBlocks.emplace_back();
  block.nAddress = nAddress;
  // pCode is read before pSection is moved into the block, and the stored shared_ptr keeps that
  // content alive for as long as the block exists.
  block.pCode = reinterpret_cast<const uint8_t*>(pSection->GetContent());
  block.nSize = nSize;
  block.pSection = std::move(pSection);
  // The vector holds one bit per halfword plus one spare. Example: nSize 128 gives 64 halfwords,
  // and (64 + 64) / 64 = 2 words, which is bits 0 to 127.
  const std::size_t nWords = (static_cast<std::size_t>(nSize) / 2 + 64) / 64;
  block.vecStarts.assign(nWords, 0);
  block.vecDecoded.assign(nWords, 0);
}

void CInstructionMap::AddStep(uint32_t nOffset, bool bDecoded) {
  Block& block = m_vecBlocks.back();
  const uint32_t k = nOffset / 2;
  block.vecStarts[k / 64] |= uint64_t{1} << (k % 64);
  if (bDecoded) block.vecDecoded[k / 64] |= uint64_t{1} << (k % 64);
}

const CInstructionMap::Block* CInstructionMap::Find(uint32_t nAddress, uint32_t& nOffset) const {
  for (auto it = m_vecBlocks.rbegin(); it != m_vecBlocks.rend(); ++it) {
    // An address below the block's start wraps to a large offset, so it fails the size check.
    const uint32_t o = nAddress - it->nAddress;
    if (o >= it->nSize || o % 2 != 0 || !Bit(it->vecStarts, o / 2)) continue;
    nOffset = o;
    return &*it;
  }
  return nullptr;
}

bool CInstructionMap::Contains(uint32_t nAddress) const {
  uint32_t nOffset = 0;
  return Find(nAddress, nOffset) != nullptr;
}

bool CInstructionMap::GetInstruction(uint32_t nAddress, CDisassembly& dasm, CInstruction& inst) const {
  uint32_t o = 0;
  const Block* pBlock = Find(nAddress, o);
  if (pBlock == nullptr) return false;
  const uint32_t w = Word(pBlock->pCode, pBlock->nSize, o);
  // The data is the word 4 or 2 bytes on. Without the decoded bit, inst keeps its code and data
  // but is not disassembled.
  const bool b32 = dasm.IsValidateInst32(w);
  const uint32_t nCode = b32 ? w : Halfword(pBlock->pCode, pBlock->nSize, o);
  inst.Clear();
  inst.SetAddress(nAddress);
  inst.SetCode(nCode);
  inst.SetData(Word(pBlock->pCode, pBlock->nSize, o + (b32 ? 4 : 2)));
  if (Bit(pBlock->vecDecoded, o / 2)) {
    if (b32) {
      dasm.DasmInst(inst, w);
    } else {
      dasm.DasmInst(inst, static_cast<uint16_t>(nCode));
    }
  }
  return true;
}

std::size_t CInstructionMap::Count() const {
  std::size_t n = 0;
  for (std::size_t b = 0; b < m_vecBlocks.size(); ++b) {
    const Block& block = m_vecBlocks[b];
    // Each start bit is checked against all blocks, so an address shared by overlapping sections
    // is counted once.
    for (uint32_t k = 0; k < block.nSize / 2 + 1; ++k) {
      if (!Bit(block.vecStarts, k)) continue;
      uint32_t nOffset = 0;
      if (Find(block.nAddress + 2 * k, nOffset) == &block) ++n;  // not replaced by a later section
    }
  }
  return n;
}
