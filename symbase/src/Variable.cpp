/*
 * Holds one variable's name, definition place, location expression, value bytes and a counted
 * reference to its CType, and reads or writes target memory and registers through caller-supplied
 * callbacks. EvaluateLocation decodes the location expression once. ReadData then fetches the
 * type's size in bytes into the owned buffer, and the value texts and member queries work on that
 * buffer. A successful member query marks the process-wide TheLastMember with the variable it
 * answered, and WriteData and WriteBitField act only on that same variable, so a query must come
 * before each write. Type declaration dumps go to one folder shared by every variable.
 */
#include "symbase/Variable.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "DwarfCursor.h"
#include "platform/whole_file.h"
#include "DwarfNames.h"
#include "LastMember.h"
#include "TypeText.h"

namespace op = symbase::op;
using symbase::TheLastMember;

namespace symbase {

// One record shared by every CVariable: BeginQuery clears it, EndQuery marks which variable a
// successful query was on, and WriteData refuses unless that mark names the variable being
// written.
LastMember& TheLastMember() {
  static LastMember state;
  return state;
}

}  // namespace symbase

namespace {

// Entry offset of a variable built only from a name; copies and assignment carry the source's
// value over.
constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// Computed from the system temporary directory on the first call, then shared by every variable
// until SetTypeDumpFolder replaces it.
std::string& TypeDumpFolder() {
  static std::string folder = std::filesystem::temp_directory_path().string();
  return folder;
}

// The format byte of the value texts: 0 and 2 stay, anything else is hexadecimal.
CType::EFormat ValueFormat(uint8_t nFormat) { return symbase::text::MapFormat(nFormat); }

}  // namespace

// Starts with no value bytes and no type, so HoldsValue is false until a type is set and data is
// stored.
CVariable::CVariable(std::string strName)
    : m_strName(std::move(strName)), m_nDefineLine(0), m_pData(nullptr), m_nDataLen(0), m_pType(nullptr),
      m_nEntryOffset(kNoEntry) {}

CVariable::CVariable(const std::string& strName, const std::string& strFile, const int& nLine) : CVariable(strName) {
  SetDefineLocation(strFile, nLine);
}

// The value bytes are duplicated and the type gets one more reference through SetType; m_pData and
// m_pType start null, so nothing is freed or released first.
CVariable::CVariable(const CVariable& other)
    : m_strName(other.m_strName), m_nDefineLine(other.m_nDefineLine), m_strDefineFile(other.m_strDefineFile),
      m_pData(nullptr), m_nDataLen(0), m_pType(nullptr), m_location(other.m_location),
      m_vecExpression(other.m_vecExpression), m_nEntryOffset(other.m_nEntryOffset) {
  // The copied location still points into other's expression bytes, so it is pointed at this
  // copy's own vector instead, or set to null when that vector is empty.
  m_location.pExpression = m_vecExpression.empty() ? nullptr : m_vecExpression.data();
  if (other.m_pData != nullptr) ReplaceData(std::vector<char>(other.m_pData, other.m_pData + other.m_nDataLen));
  SetType(other.m_pType);
}

// Copy-and-swap: the copy is built first, so a throw leaves this variable unchanged, and the
// copy's destructor then frees the old bytes and releases the old type.
CVariable& CVariable::operator=(const CVariable& other) {
  if (this != &other) {
    CVariable copy(other);
    std::swap(m_strName, copy.m_strName);
    std::swap(m_nDefineLine, copy.m_nDefineLine);
    std::swap(m_strDefineFile, copy.m_strDefineFile);
    std::swap(m_pData, copy.m_pData);
    std::swap(m_nDataLen, copy.m_nDataLen);
    std::swap(m_pType, copy.m_pType);
    std::swap(m_location, copy.m_location);
    // Swapping vectors moves their buffers with them, so the swapped m_location.pExpression still
    // points into this object's own expression bytes.
    std::swap(m_vecExpression, copy.m_vecExpression);
    std::swap(m_nEntryOffset, copy.m_nEntryOffset);
  }
  return *this;
}

CVariable::~CVariable() {
  delete[] m_pData;
  if (m_pType != nullptr) m_pType->Release();
}

void CVariable::SetType(CType* pType) {
  // The new reference is taken before the old one is released, so setting the type already held
  // cannot free it in between; a dying type refuses the reference, and this throws with the old
  // type kept.
  if (pType != nullptr && !pType->Reference()) SYM_THROW(CParseException, symerr::kTypeReferenceRefused);
  CType* pOld = m_pType;
  m_pType = pType;
  if (pOld != nullptr) pOld->Release();
}

std::string CVariable::GetTypeName() const { return m_pType != nullptr ? m_pType->GetTypeName() : ""; }

void CVariable::SetDefineLocation(const std::string& strFile, const int& nLine) {
  m_strDefineFile = strFile;
  m_nDefineLine = nLine;
}

void CVariable::SetDataLocation(char* pExpression, const uint32_t& nLength) {
  // A null pointer gives an empty copy, which leaves a null expression, so EvaluateLocation
  // returns false.
  m_vecExpression.assign(pExpression, pExpression != nullptr ? pExpression + nLength : pExpression);
  m_location = _SDataLocation();
  m_location.pExpression = m_vecExpression.empty() ? nullptr : m_vecExpression.data();
  m_location.nLength = static_cast<uint32_t>(m_vecExpression.size());
}

void CVariable::SetDataLocation(const uint32_t&) {}

void CVariable::ReplaceData(std::vector<char> bytes) {
  // Zero-filled and at least one byte long, so m_pData is never null after a replace, while
  // m_nDataLen records the real length (0 for empty input); the old buffer is freed only after the
  // new one is filled.
  auto* pNew = new char[bytes.empty() ? 1 : bytes.size()]();
  std::copy(bytes.begin(), bytes.end(), pNew);
  delete[] m_pData;
  m_pData = pNew;
  m_nDataLen = static_cast<uint32_t>(bytes.size());
}

bool CVariable::EvaluateLocation() {
  // Decoding happens once: after a kind is found, later calls return true without reading the
  // expression again.
  if (m_location.nKind != _SDataLocation::UNKNOWN) return true;
  if (m_location.pExpression == nullptr || m_location.nLength == 0) return false;
  // Only the first operation is read. An address gives a fixed memory location, a register
  // operation gives its distance from op::kReg0 as the register number, and a base-register
  // operation adds a signed LEB offset. Any other operation leaves the kind unknown and the result
  // false; a truncated expression throws inside the cursor and also gives false.
  symbase::DwarfCursor expr(m_location.pExpression, m_location.pExpression + m_location.nLength);
  try {
    const uint8_t nOp = expr.U8();
    if (nOp == op::kAddr) {
      m_location.nAddress = expr.U32();
      m_location.nKind = _SDataLocation::MEMORY;
    } else if (nOp >= op::kReg0 && nOp <= op::kReg31) {
      m_location.nRegister = nOp - op::kReg0;
      m_location.nKind = _SDataLocation::REGISTER;
    } else if (nOp >= op::kBreg0 && nOp <= op::kBreg31) {
      m_location.nRegister = nOp - op::kBreg0;
      m_location.nOffset = expr.SLeb();
      m_location.nKind = _SDataLocation::REGISTER_OFFSET;
    }
  } catch (CParseException&) {
    return false;
  } catch (CLsbException&) {
    return false;
  }
  return m_location.nKind != _SDataLocation::UNKNOWN;
}

bool CVariable::ReadData(PFN_READ_VARIABLE fnRead, void* pParam) {
  // Callbacks take 0 with an address to reach memory and 1 with a register number to reach a
  // register, as every call here shows.
  if (!EvaluateLocation() || m_pType == nullptr || fnRead == nullptr) return false;
  const uint32_t nSize = m_pType->GetTypeSize();
  if (nSize > symbuf::kMaxTargetBytes) return false;
  bool bRead = false;
  switch (m_location.nKind) {
    case _SDataLocation::MEMORY: {
      std::vector<char> bytes(nSize);
      bRead = fnRead(0, m_location.nAddress, nSize, bytes.data(), pParam);
      // The buffer replaces the value even when the read failed, so only the return value tells
      // whether the bytes are real.
      ReplaceData(std::move(bytes));
      break;
    }
    case _SDataLocation::REGISTER: {
      // A register is always read as 4 bytes: a 1-byte char still stores 4 bytes, and a type
      // larger than 4 bytes keeps zeros after the first 4.
      std::vector<char> bytes(std::max<uint32_t>(4, nSize));
      bRead = fnRead(1, m_location.nRegister, 4, bytes.data(), pParam);
      ReplaceData(std::move(bytes));
      break;
    }
    // The register's 4 bytes are the base address: a base of 0x1000 with offset -8 reads nSize
    // bytes from 0xFF8, because the offset wraps as unsigned.
    default: {  // register + offset
      std::vector<char> bytes(nSize);
      char base[4] = {};
      bRead = fnRead(1, m_location.nRegister, 4, base, pParam) &&
              fnRead(0, symbase::LoadU32(base) + static_cast<uint32_t>(m_location.nOffset), nSize, bytes.data(), pParam);
      ReplaceData(std::move(bytes));
      break;
    }
  }
  return bRead;
}

bool CVariable::WriteData(PFN_READ_VARIABLE fnRead, PFN_WRITE_VARIABLE fnWrite, char* pData, void* pParam) {
  return WriteData(fnRead, fnWrite, pData, symbuf::kWriteValueBytes, pParam);
}

bool CVariable::WriteData(PFN_READ_VARIABLE fnRead, PFN_WRITE_VARIABLE fnWrite, const char* pData, uint32_t nSize,
                          void* pParam) {
  const symbase::LastMember& item = TheLastMember();
  // Writes only when the last query succeeded on a variable with this entry offset and name; that
  // record supplies the member's length, offset and mode.
  if (!item.bQueried || item.nEntry != m_nEntryOffset || item.strVariable != m_strName) return false;
  if (pData == nullptr || fnWrite == nullptr || !EvaluateLocation()) return false;
  const uint32_t L = item.nLength;
  // The member length L is what gets written; nSize only has to cover it.
  if (L > nSize) return false;
  if (item.nMode == symbase::kWriteBitField)
    return WriteBitField(fnRead, fnWrite, static_cast<uint32_t>(symbase::text::Load(pData, nSize, 4, false)), pParam);
  // A member reached through a pointer is written at the pointer's target plus the member offset,
  // whatever the variable's own location is.
  if (item.bThroughPointer) return fnWrite(0, item.nTarget + item.nOffset, L, pData, pParam);
  switch (m_location.nKind) {
    case _SDataLocation::MEMORY: return fnWrite(0, m_location.nAddress + item.nOffset, L, pData, pParam);
    // A register variable is written as all 4 of its bytes from pData, and L and the member offset
    // are ignored.
    case _SDataLocation::REGISTER: return nSize >= 4 && fnWrite(1, m_location.nRegister, 4, pData, pParam);
    default: {
      char base[4] = {};
      return fnRead != nullptr && fnRead(1, m_location.nRegister, 4, base, pParam) &&
             fnWrite(0, symbase::LoadU32(base) + static_cast<uint32_t>(m_location.nOffset) + item.nOffset, L, pData,
                     pParam);
    }
  }
}

// Reads the field's storage unit, replaces the field's bits by the value's low bits and writes
// the unit back. A unit inside a register variable is changed in the register's 4 bytes.
bool CVariable::WriteBitField(PFN_READ_VARIABLE fnRead, PFN_WRITE_VARIABLE fnWrite, uint32_t nValue, void* pParam) {
  const symbase::LastMember& item = TheLastMember();
  const uint32_t L = item.nLength;
  const uint32_t nBits = 8 * L;
  if (fnRead == nullptr || !symbase::text::IsBitUnit(L) || item.nBitSize == 0 || item.nBitSize > nBits ||
      item.nBitOffset > nBits - item.nBitSize)
    return false;
  auto change = [&](char* pUnit) {
    // Bit offsets count from the unit's most significant bit: with L = 4, a 3-bit field at offset
    // 0 shifts by 32 - 0 - 3 = 29 and masks 0xE0000000, so the value's low 3 bits land there and
    // the rest of the unit is kept.
    const uint32_t nShift = nBits - item.nBitOffset - item.nBitSize;
    const uint64_t nMask = ((uint64_t{1} << item.nBitSize) - 1) << nShift;
    uint64_t unit = symbase::text::Load(pUnit, L, 4, false);
    unit = (unit & ~nMask) | ((static_cast<uint64_t>(nValue) << nShift) & nMask);
    // The unit is stored back low byte first.
    for (uint32_t i = 0; i < L; ++i) pUnit[i] = static_cast<char>(unit >> (8 * i));
  };
  // A unit inside a register variable must fit in the register's 4 bytes at the member offset;
  // with L = 2, the offset may be 0 to 2.
  if (!item.bThroughPointer && m_location.nKind == _SDataLocation::REGISTER) {
    char reg[4] = {};
    if (item.nOffset > 4 - L || !fnRead(1, m_location.nRegister, 4, reg, pParam)) return false;
    change(reg + item.nOffset);
    return fnWrite(1, m_location.nRegister, 4, reg, pParam);
  }
  uint32_t nAddress = 0;
  if (item.bThroughPointer) {
    nAddress = item.nTarget + item.nOffset;
  } else if (m_location.nKind == _SDataLocation::MEMORY) {
    nAddress = m_location.nAddress + item.nOffset;
  } else {
    char base[4] = {};
    if (!fnRead(1, m_location.nRegister, 4, base, pParam)) return false;
    nAddress = symbase::LoadU32(base) + static_cast<uint32_t>(m_location.nOffset) + item.nOffset;
  }
  char unit[4] = {};
  if (!fnRead(0, nAddress, L, unit, pParam)) return false;
  change(unit);
  return fnWrite(0, nAddress, L, unit, pParam);
}

bool CVariable::HoldsValue() const {
  return m_pType != nullptr && m_pData != nullptr && m_nDataLen >= m_pType->GetTypeSize();
}

void CVariable::BeginQuery(const _SMemberIndex* pIndex) const {
  // The record is cleared before any check, so a failed or throwing query leaves WriteData
  // refusing every variable.
  TheLastMember() = symbase::LastMember();
  if (!HoldsValue()) SYM_THROW(CParseException, symerr::kNoContentToRead);
  if (pIndex == nullptr) SYM_THROW(CParseException, symerr::kMemberIndexOverRange);
}

CType* CVariable::EndQuery(CType* pResult) const {
  // A null answer leaves the record unmarked, so no write can follow it.
  if (pResult == nullptr) return nullptr;
  symbase::LastMember& item = TheLastMember();
  item.bQueried = true;
  item.nEntry = m_nEntryOffset;
  item.strVariable = m_strName;
  return pResult;
}

CType* CVariable::QueryMember(char* pName, _SMemberIndex* pIndex, const uint8_t& nFormat, char* pSubName,
                              char* pSubType, char* pSubValue, int* pValid, PFN_READ_VARIABLE fnRead, void* pParam) {
  BeginQuery(pIndex);
  try {
    return EndQuery(
        m_pType->FindMember(pName, pIndex, nFormat, pSubName, pSubType, pSubValue, pValid, m_pData, fnRead, pParam));
  } catch (CParseException& e) {
    SYM_ADD_PATH(e, "CVariable::QueryMember",
                 "m_pType->FindMember(pName,pIndex,nFormat,pSubName,pSubType,pSubValue,pValidate,m_pData,fnRead,pParam)");
    throw CParseException(&e);
  }
}

CType* CVariable::QueryMember(const std::string& strName, _SMemberIndex* pIndex, const uint8_t& nFormat,
                              std::string& strSubName, std::string& strSubType, std::string& strSubValue,
                              PFN_READ_VARIABLE fnRead, void* pParam, int& nValid) {
  BeginQuery(pIndex);
  try {
    return EndQuery(m_pType->FindMember(strName, pIndex, nFormat, strSubName, strSubType, strSubValue, m_pData, fnRead,
                                        pParam, nValid));
  } catch (CParseException& e) {
    SYM_ADD_PATH(e, "CVariable::QueryMember",
                 "m_pType->FindMember(strName,pIndex,nFormat,strSubName,strSubType,strSubValue,m_pData,fnRead,pParam,nType)");
    throw CParseException(&e);
  }
}

std::string CVariable::ValueText(CType::EFormat eFormat) const {
  std::string s;
  // "Unknow" also covers a buffer shorter than the type's size.
  if (!HoldsValue() || !m_pType->FormatValue(s, m_pData, eFormat)) return "Unknow";
  return s;
}

std::string CVariable::FormatValue(const uint8_t& nFormat) { return ValueText(ValueFormat(nFormat)); }

// The format argument is ignored, and the type's default format is always used.
std::string CVariable::OutputValue(CType::EFormat) { return ValueText(CType::FORMAT_DEFAULT); }

bool CVariable::OutputType() {
  if (m_pType == nullptr) return false;
  std::string strFile = m_pType->GetTypeName();
  // Path separators, characters reserved in file names and control characters become '_', so a
  // type named a/b is dumped to a_b.txt, and an empty name gives .txt.
  for (char& c : strFile)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
      c = '_';
  std::ostringstream out;
  m_pType->Output(out);
  // The dump appears whole or not at all.
  return platform::write_whole_file((std::filesystem::path(TypeDumpFolder()) / (strFile + ".txt")).string(), out.str());
}

void CVariable::SetTypeDumpFolder(const std::string& strFolder) { TypeDumpFolder() = strFolder; }
std::string CVariable::GetTypeDumpFolder() { return TypeDumpFolder(); }
