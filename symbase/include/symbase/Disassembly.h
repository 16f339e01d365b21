// Disassembly through ArcDasm: the raw decoder calls (CInstSet), the interface the debugger and
// the ELF manager use (CDisassembly) and one decoded instruction (CInstruction).
//
// Instruction words are in the ARCompact order: a 32-bit instruction is the value whose bits
// 31-16 are its first halfword in memory (a word read little-endian from memory has its two
// halfwords exchanged); a 16-bit instruction is its halfword.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "symbase/SymBaseApi.h"

class SYMBASE_API CInstruction {
  friend class CDisassembly;

 public:
  // Text empty, every number 0, both flags false.
  CInstruction();
  // Branches, type and both flags 0.
  CInstruction(const uint32_t& nAddress, const uint32_t& nCode, const uint32_t& nData, const uint32_t& nPC,
               const uint32_t& nPCL);
  CInstruction(const CInstruction& other);
  CInstruction& operator=(const CInstruction& other);
  virtual ~CInstruction();

  // Every setter clears the disassembled flag. SetAddress also sets pc to the address and pcl to
  // the address with bits 1-0 cleared.
  void SetAddress(const uint32_t& nAddress);
  void SetPC(const uint32_t& nPC);
  void SetPCL(const uint32_t& nPCL);
  void SetCode(const uint32_t& nCode);
  void SetData(const uint32_t& nData);
  // Empties the text and zeroes every number and both flags.
  void Clear();
  // Marks the instruction disassembled.
  void Disassembly();

  uint32_t GetAddress() const { return m_nAddress; }
  // These need a disassembled instruction, else CDasmException 0x06001000.
  std::string GetDisassembly() const;  // mnemonic, TAB, operands; no line end
  uint32_t GetBranch1() const;         // the address after the instruction
  uint32_t GetBranch2() const;         // the decoder's target
  void GetBranch(uint32_t& nBranch1, uint32_t& nBranch2) const;
  uint32_t GetInstType() const;

 private:
  void RequireDisassembled() const;

  std::string m_strDasm;
  uint32_t m_nAddress;
  uint32_t m_nPC;
  uint32_t m_nPCL;
  uint32_t m_nCode;   // the 32-bit word, or the halfword in bits 15-0
  uint32_t m_nData;   // the 32 bits after the instruction, halves exchanged (a long immediate)
  uint32_t m_nBranch1;
  uint32_t m_nBranch2;
  uint32_t m_nInstType;
  bool m_bRegister;   // the target is a register number
  bool m_bDisassembled;
};

class SYMBASE_API CInstSet {
 public:
  CInstSet();
  CInstSet(const CInstSet& other);
  CInstSet& operator=(const CInstSet& other);
  virtual ~CInstSet();

  // 0 for a 16-bit instruction, 1 for the first halfword of a 32-bit one; else CDasmException
  // 0x06002001.
  int ParseInstType(const uint16_t& nHalfword) const;
  // 1 for a 32-bit instruction, 0 otherwise; else CDasmException 0x06002002.
  int ParseInstType(const uint32_t& nWord) const;
  // Decodes one instruction: the class 0-8, with the text, the address after it, the target and
  // whether the target is a register. Any other result is CDasmException 0x06003002 (0x06003001
  // for the halfword form).
  int ParseInst(const uint32_t& nCode, const uint32_t& nData, const uint32_t& nPCL, const uint32_t& nPC,
                std::string& strText, uint32_t& nNext, uint32_t& nTarget, bool& bIndirect) const;
  int ParseInst(const uint16_t& nCode, const uint32_t& nData, const uint32_t& nPCL, const uint32_t& nPC,
                std::string& strText, uint32_t& nNext, uint32_t& nTarget, bool& bIndirect) const;
};

// The tests and lengths answer false or 0 when the decoder refuses; only DasmInst throws.
// Callers pass as pcl the instruction address with bit 1 cleared; a target is written only when
// the result is true.
class SYMBASE_API CDisassembly {
 public:
  CDisassembly();
  CDisassembly(const CDisassembly& other);
  explicit CDisassembly(const CInstSet& instSet);
  CDisassembly& operator=(const CDisassembly& other);
  ~CDisassembly();

  // word < 0x40000000
  bool IsValidateInst32(const uint32_t& nWord) const;
  // halfword >= 0x4000
  bool IsValidateInst16(const uint16_t& nHalfword) const;
  // The word as a 32-bit instruction, or else its bits 15-0 as a 16-bit one.
  bool IsValidateInst(const uint32_t& nWord) const;
  // Instruction length (2, 4, 6 or 8), or 0 when the decoder refuses the instruction or cannot
  // measure it (an operand form it does not finish): callers advance by at least 2 themselves.
  uint32_t GetNextStep16(uint16_t nHalfword) const;
  uint32_t GetNextStep32(uint32_t nWord) const;
  bool IsBL16(uint16_t nHalfword, uint32_t nPCL, uint32_t& nTarget) const;
  bool IsBL32(uint32_t nWord, uint32_t nPCL, uint32_t& nTarget) const;
  bool IsBranch16(uint16_t nHalfword, uint32_t nPCL, uint32_t& nTarget) const;
  bool IsBranch32(uint32_t nWord, uint32_t nPCL, uint32_t& nTarget) const;
  // Rewrites a function's code (nLength bytes as in target memory at nFunction) so that every
  // return but the last branches to the last; false leaves the code unchanged.
  bool FunctionRepalce(uint32_t nFunction, uint8_t* pCode, int nLength) const;
  // Decodes the instruction's own code, data, pc and pcl into it. The value decides only the
  // size test. Failures are CDasmException with this member's record.
  bool DasmInst(CInstruction& inst, const uint32_t& nWord) const;
  bool DasmInst(CInstruction& inst, const uint16_t& nHalfword) const;
  // Does nothing.
  void Output(std::ostream& os) const;

 private:
  // Decodes the instruction after its size test gave nType (bWord: the 32-bit form).
  bool Decode(CInstruction& inst, int nType, bool bWord) const;

  CInstSet m_InstSet;
};
