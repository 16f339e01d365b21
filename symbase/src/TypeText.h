// Small text and byte helpers shared by the value texts and the member queries.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "symbase/ErrorCodes.h"
#include "symbase/VariableType.h"

namespace symbase::text {

__attribute__((format(printf, 1, 2))) inline std::string Printf(const char* pFormat, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pFormat);
  const int n = std::vsnprintf(buffer, sizeof buffer, pFormat, args);
  va_end(args);
  if (n < 0) return "";
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, pFormat);
  std::vsnprintf(big.data(), big.size(), pFormat, args);
  va_end(args);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// The first min(nSize, nMax) bytes at p as a little-endian number (nMax at most 8), sign-extended
// from the last byte read when bSigned.
inline uint64_t Load(const char* p, uint32_t nSize, uint32_t nMax, bool bSigned) {
  const uint32_t n = nSize < nMax ? nSize : nMax;
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  if (bSigned && n > 0 && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t{0} << (8 * n);
  return v;
}

// "'c'" for the byte c; "''" for 0, TAB, LF and CR.
inline std::string CharText(uint8_t c) {
  if (c == 0 || c == 9 || c == 10 || c == 13) return "''";
  return std::string("'") + static_cast<char>(c) + "'";
}

// A bit field of a storage unit of n bytes at p: (unit << bit offset) >> (8n - bit size) within
// the n bytes. False when the field does not lie inside the unit.
inline bool ExtractBits(const char* p, uint32_t n, uint32_t nBitOff, uint32_t nBitSize, uint32_t& nValue) {
  const uint32_t nBits = 8 * n;
  if (nBitSize == 0 || nBitSize > nBits || nBitOff > nBits - nBitSize) return false;
  const uint64_t nMask = nBits == 64 ? ~uint64_t{0} : (uint64_t{1} << nBits) - 1;
  const uint64_t nShifted = (Load(p, n, 8, false) << nBitOff) & nMask;
  nValue = static_cast<uint32_t>(nShifted >> (nBits - nBitSize));
  return true;
}

// Storage units a bit field can be read from.
inline bool IsBitUnit(uint32_t n) { return n == 1 || n == 2 || n == 4; }

// A character-form list text longer than 1024 characters: its first 1000 and "......}".
inline std::string CutList(const std::string& s) {
  if (s.size() <= symbuf::kListTextCut) return s;
  return s.substr(0, symbuf::kListTextKept) + "......}";
}

// The text and its terminating zero into a value buffer (symbuf::kValueTextBytes bytes).
inline void CopyValue(char* pOut, const std::string& s) {
  const std::size_t n = s.size() < symbuf::kValueTextBytes - 1 ? s.size() : symbuf::kValueTextBytes - 1;
  std::memcpy(pOut, s.data(), n);
  pOut[n] = '\0';
}

// At most 255 characters of a name into a name buffer (symbuf::kNameTextBytes bytes), with or
// without a terminating zero.
inline void CopyName(char* pOut, const std::string& s, bool bTerminate) {
  const std::size_t n = s.size() < symbuf::kNameTextBytes - 1 ? s.size() : symbuf::kNameTextBytes - 1;
  std::memcpy(pOut, s.data(), n);
  if (bTerminate) pOut[n] = '\0';
}

// The format byte of a member query: 0 and 2 stay, anything else is hexadecimal.
inline CType::EFormat MapFormat(uint8_t nFormat) {
  return nFormat == 0 ? CType::FORMAT_DEC : nFormat == 2 ? CType::FORMAT_BIN : CType::FORMAT_HEX;
}

inline bool IsHex(CType::EFormat eFormat) { return eFormat == CType::FORMAT_HEX || eFormat == CType::FORMAT_DEFAULT; }

}  // namespace symbase::text
