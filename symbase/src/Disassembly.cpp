/*
 * Decoder functions from arcdasm are wrapped in three layers. CInstruction holds one instruction's
 * code, data word, PC and PCL together with its decode results; every setter clears a flag, so
 * getters refuse stale results. CInstSet turns decoder calls into a size test answering 0 or 1 and
 * a decode returning a class from 0 to 8, and throws CDasmException on any other answer or a
 * throw. CDisassembly runs the size test, then the matching 16- or 32-bit decode, and fills the
 * instruction. DecodeStep, the length measures and the branch judgements never throw; they give
 * -1, 0 or false instead.
 */
#include "symbase/Disassembly.h"

#include <cstring>

#include "StepDecode.h"
#include "arcdasm/arcdasm.h"
#include "symbase/ErrorSite.h"

namespace {

// Only classes 0 to 8 are accepted; a decoder answer of 9 counts as a refusal.
constexpr int kLastClass = 8;

// The string stops at the first NUL, or at size when there is none.
std::string TextOf(const char* buffer, std::size_t size) { return std::string(buffer, strnlen(buffer, size)); }

}  // namespace

// ---- CInstruction

CInstruction::CInstruction()
    : m_nAddress(0), m_nPC(0), m_nPCL(0), m_nCode(0), m_nData(0), m_nBranch1(0), m_nBranch2(0), m_nInstType(0),
      m_bRegister(false), m_bDisassembled(false) {}

CInstruction::CInstruction(const uint32_t& nAddress, const uint32_t& nCode, const uint32_t& nData,
                           const uint32_t& nPC, const uint32_t& nPCL)
    : m_nAddress(nAddress), m_nPC(nPC), m_nPCL(nPCL), m_nCode(nCode), m_nData(nData), m_nBranch1(0), m_nBranch2(0),
      m_nInstType(0), m_bRegister(false), m_bDisassembled(false) {}

CInstruction::CInstruction(const CInstruction& other) = default;
CInstruction& CInstruction::operator=(const CInstruction& other) = default;
CInstruction::~CInstruction() = default;

void CInstruction::SetAddress(const uint32_t& nAddress) {
  m_nAddress = nAddress;
  m_nPC = nAddress;
  // PCL is the address rounded down to a multiple of 4, so 0x1006 gives 0x1004.
  m_nPCL = nAddress & ~3u;
  m_bDisassembled = false;
}

void CInstruction::SetPC(const uint32_t& nPC) {
  // Every setter clears the flag, so the getters throw until the instruction is decoded again.
  m_nPC = nPC;
  m_bDisassembled = false;
}

void CInstruction::SetPCL(const uint32_t& nPCL) {
  m_nPCL = nPCL;
  m_bDisassembled = false;
}

void CInstruction::SetCode(const uint32_t& nCode) {
  m_nCode = nCode;
  m_bDisassembled = false;
}

void CInstruction::SetData(const uint32_t& nData) {
  m_nData = nData;
  m_bDisassembled = false;
}

void CInstruction::Clear() { *this = CInstruction(); }

void CInstruction::Disassembly() { m_bDisassembled = true; }

void CInstruction::RequireDisassembled() const {
  if (!m_bDisassembled) SYM_THROW(CDasmException, symerr::kNotDisassembled);
}

std::string CInstruction::GetDisassembly() const {
  RequireDisassembled();
  return m_strDasm;
}

uint32_t CInstruction::GetBranch1() const {
  RequireDisassembled();
  return m_nBranch1;
}

uint32_t CInstruction::GetBranch2() const {
  RequireDisassembled();
  return m_nBranch2;
}

void CInstruction::GetBranch(uint32_t& nBranch1, uint32_t& nBranch2) const {
  RequireDisassembled();
  nBranch1 = m_nBranch1;
  nBranch2 = m_nBranch2;
}

uint32_t CInstruction::GetInstType() const {
  RequireDisassembled();
  return m_nInstType;
}

// ---- CInstSet

CInstSet::CInstSet() = default;
CInstSet::CInstSet(const CInstSet&) = default;
CInstSet& CInstSet::operator=(const CInstSet&) = default;
CInstSet::~CInstSet() = default;

// A size-test answer of 1 is read as 32-bit and 0 as 16-bit. Any other answer, or a throw from the
// decoder, raises kParseType16Failed.
int CInstSet::ParseInstType(const uint16_t& nHalfword) const {
  int nType = -1;
  try {
    nType = JDLL_JudgeOpN_w(nHalfword);
  } catch (...) {
  }
  if (nType != 0 && nType != 1) SYM_THROW(CDasmException, symerr::kParseType16Failed);
  return nType;
}

int CInstSet::ParseInstType(const uint32_t& nWord) const {
  int nType = -1;
  try {
    nType = JDLL_JudgeOpN_dw(nWord);
  } catch (...) {
  }
  if (nType != 0 && nType != 1) SYM_THROW(CDasmException, symerr::kParseType32Failed);
  return nType;
}

namespace {

using Decoder = int(TK_STDCALL*)(uint32_t, char*, int32_t*, int32_t*, int32_t*, uint32_t, uint32_t, uint32_t);

// One decoder call into text (ARCDASM_TEXT_SIZE bytes); the class, or -1 when the decoder
// refused or threw.
int DecodeInto(Decoder decode, uint32_t nCode, uint32_t nData, uint32_t nPCL, uint32_t nPC, char* text,
               uint32_t& nNext, uint32_t& nTarget, bool& bIndirect) {
  // On a throw no output is written. After a call, nNext and nTarget are written even for a
  // rejected class, but bIndirect only for an accepted one.
  int32_t next = 0, target = 0, indirect = 0;
  int nClass = -1;
  try {
    nClass = decode(nCode, text, &next, &target, &indirect, nData, nPCL, nPC);
  } catch (...) {
    return -1;
  }
  nNext = static_cast<uint32_t>(next);
  nTarget = static_cast<uint32_t>(target);
  if (nClass < 0 || nClass > kLastClass) return -1;
  bIndirect = indirect != 0;
  return nClass;
}

// The same with the text as a string.
int Decode(Decoder decode, uint32_t nCode, uint32_t nData, uint32_t nPCL, uint32_t nPC, std::string& strText,
           uint32_t& nNext, uint32_t& nTarget, bool& bIndirect) {
  // The buffer is zeroed so it stays terminated if the decoder writes no text. strText changes
  // only on success.
  char text[ARCDASM_TEXT_SIZE] = {};
  const int nClass = DecodeInto(decode, nCode, nData, nPCL, nPC, text, nNext, nTarget, bIndirect);
  if (nClass >= 0) strText = TextOf(text, sizeof text);
  return nClass;
}

}  // namespace

int CInstSet::ParseInst(const uint32_t& nCode, const uint32_t& nData, const uint32_t& nPCL, const uint32_t& nPC,
                        std::string& strText, uint32_t& nNext, uint32_t& nTarget, bool& bIndirect) const {
  const int nClass = Decode(JDLL_ParseArc32Ex, nCode, nData, nPCL, nPC, strText, nNext, nTarget, bIndirect);
  if (nClass < 0) SYM_THROW(CDasmException, symerr::kDisassembly32Failed);
  return nClass;
}

int CInstSet::ParseInst(const uint16_t& nCode, const uint32_t& nData, const uint32_t& nPCL, const uint32_t& nPC,
                        std::string& strText, uint32_t& nNext, uint32_t& nTarget, bool& bIndirect) const {
  const int nClass = Decode(JDLL_ParseArc16Ex, nCode, nData, nPCL, nPC, strText, nNext, nTarget, bIndirect);
  if (nClass < 0) SYM_THROW(CDasmException, symerr::kDisassembly16Failed);
  return nClass;
}

// The class or -1 is returned without throwing. A 16-bit decode uses the low halfword of nCode,
// and the text is discarded.
int symbase::DecodeStep(bool b32, uint32_t nCode, uint32_t nData, uint32_t nPCL, uint32_t nPC, uint32_t& nNext) {
  char text[ARCDASM_TEXT_SIZE];
  uint32_t nTarget = 0;
  bool bIndirect = false;
  return DecodeInto(b32 ? JDLL_ParseArc32Ex : JDLL_ParseArc16Ex, b32 ? nCode : nCode & 0xFFFFu, nData, nPCL, nPC, text,
                    nNext, nTarget, bIndirect);
}

// ---- CDisassembly

CDisassembly::CDisassembly() = default;
CDisassembly::CDisassembly(const CDisassembly&) = default;
CDisassembly::CDisassembly(const CInstSet& instSet) : m_InstSet(instSet) {}
CDisassembly& CDisassembly::operator=(const CDisassembly&) = default;
CDisassembly::~CDisassembly() = default;

bool CDisassembly::IsValidateInst32(const uint32_t& nWord) const {
  try {
    return m_InstSet.ParseInstType(nWord) == 1;
  } catch (...) {
    return false;
  }
}

bool CDisassembly::IsValidateInst16(const uint16_t& nHalfword) const {
  try {
    return m_InstSet.ParseInstType(nHalfword) == 0;
  } catch (...) {
    return false;
  }
}

bool CDisassembly::IsValidateInst(const uint32_t& nWord) const {
  // The whole word is tried as a 32-bit instruction first, then its low halfword as a 16-bit one.
  return IsValidateInst32(nWord) || IsValidateInst16(static_cast<uint16_t>(nWord & 0xFFFF));
}

namespace {

// The length a decoder measures with pc 0: its next output, or 0 when it refuses.
uint32_t MeasureWith(Decoder decode, uint32_t nCode) {
  std::string text;
  uint32_t nNext = 0, nTarget = 0;
  bool bIndirect = false;
  // The data word and PC are 0 and PCL is 0xFFFFFFFF. Only nNext is kept.
  const int nClass = Decode(decode, nCode, 0, 0xFFFFFFFF, 0, text, nNext, nTarget, bIndirect);
  return nClass < 0 ? 0 : nNext;
}

// A judgement: true with the target when the decoder answered 0.
template <class Judge>
bool Judged(Judge judge, uint32_t nCode, uint32_t nPCL, uint32_t& nTarget) {
  uint32_t target = 0;
  try {
    // A decoder answer of 0 means yes. On false, or on a throw, nTarget is left untouched.
    if (judge(nCode, nPCL, &target) != 0) return false;
  } catch (...) {
    return false;
  }
  nTarget = target;
  return true;
}

}  // namespace

uint32_t CDisassembly::GetNextStep16(uint16_t nHalfword) const { return MeasureWith(JDLL_ParseArc16Ex, nHalfword); }
uint32_t CDisassembly::GetNextStep32(uint32_t nWord) const { return MeasureWith(JDLL_ParseArc32Ex, nWord); }

bool CDisassembly::IsBL16(uint16_t nHalfword, uint32_t nPCL, uint32_t& nTarget) const {
  return Judged(JDLL_JudgeBL16, nHalfword, nPCL, nTarget);
}
bool CDisassembly::IsBL32(uint32_t nWord, uint32_t nPCL, uint32_t& nTarget) const {
  return Judged(JDLL_JudgeBL32, nWord, nPCL, nTarget);
}
bool CDisassembly::IsBranch16(uint16_t nHalfword, uint32_t nPCL, uint32_t& nTarget) const {
  return Judged(JDLL_JudgeBranch16, nHalfword, nPCL, nTarget);
}
bool CDisassembly::IsBranch32(uint32_t nWord, uint32_t nPCL, uint32_t& nTarget) const {
  return Judged(JDLL_JudgeBranch32, nWord, nPCL, nTarget);
}

bool CDisassembly::FunctionRepalce(uint32_t nFunction, uint8_t* pCode, int nLength) const {
  // A null buffer or negative length is refused before the call. A nonzero answer or a throw gives
  // false.
  if (pCode == nullptr || nLength < 0) return false;
  try {
    return JDLL_TransFun(nFunction, pCode, static_cast<uint32_t>(nLength)) == 0;
  } catch (...) {
    return false;
  }
}

namespace {

// The size test of DasmInst, with its record on failure.
template <class Value>
int TypeOf(const CInstSet& instSet, const Value& value) {
  try {
    return instSet.ParseInstType(value);
  } catch (CDasmException& e) {
    SYM_ADD_PATH(e, "CDisassembly::DasmInst", "m_InstSet.ParseInstType(nCode)");
    throw CDasmException(&e);
  }
}

}  // namespace

bool CDisassembly::DasmInst(CInstruction& inst, const uint32_t& nWord) const {
  // nWord is only size-tested; the decode itself reads inst.m_nCode, with the width chosen by
  // bWord.
  return Decode(inst, TypeOf(m_InstSet, nWord), true);
}

bool CDisassembly::DasmInst(CInstruction& inst, const uint16_t& nHalfword) const {
  return Decode(inst, TypeOf(m_InstSet, nHalfword), false);
}

bool CDisassembly::Decode(CInstruction& inst, int nType, bool bWord) const {
  if (nType != 0 && nType != 1) SYM_THROW(CDasmException, symerr::kUnknownInstruction);
  try {
    if (bWord) {
      m_InstSet.ParseInst(inst.m_nCode, inst.m_nData, inst.m_nPCL, inst.m_nPC, inst.m_strDasm, inst.m_nBranch1,
                          inst.m_nBranch2, inst.m_bRegister);
    } else {
      // The 16-bit path decodes the low halfword of m_nCode.
      const auto nCode = static_cast<uint16_t>(inst.m_nCode & 0xFFFF);
      m_InstSet.ParseInst(nCode, inst.m_nData, inst.m_nPCL, inst.m_nPC, inst.m_strDasm, inst.m_nBranch1,
                          inst.m_nBranch2, inst.m_bRegister);
    }
  } catch (CDasmException& e) {
    SYM_ADD_PATH(e, "CDisassembly::DasmInst",
                 "m_InstSet.ParseInst(inst.m_nCode,inst.m_nData,inst.m_nPCL,inst.m_nPC,inst.m_strDasm,inst.m_nBranch1,"
                 "inst.m_nBranch2,inst.m_bRegister)");
    throw CDasmException(&e);
  }
  // The flag is set only after the decode returned without throwing.
  inst.m_bDisassembled = true;
  return true;
}

void CDisassembly::Output(std::ostream&) const {}
