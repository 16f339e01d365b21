// Field splits and the bit-text utilities.

#include <cstring>

#include "arcdasm/arcdasm.h"

extern "C" {

ARCDASM_API int TK_STDCALL JDLL_JudgeOpN(const char* bits) {
  // The second character is read only after the first is known to be non-NUL, so a one-character
  // text is never read past its end.
  if (bits == nullptr || bits[0] == '\0' || bits[1] == '\0') return -1;
  return bits[0] == '0' && bits[1] == '0' ? 1 : 0;
}

ARCDASM_API int TK_STDCALL JDLL_MadeArc32(uint32_t word, uint8_t* fields) {
  // Takes bits hi down to lo: the mask (2 << (hi - lo)) - 1 has hi - lo + 1 ones, so part(31, 27)
  // shifts by 27 and keeps 5 bits.
  const auto part = [word](unsigned hi, unsigned lo) {
    return static_cast<uint8_t>((word >> lo) & ((2u << (hi - lo)) - 1));
  };
  fields[0] = part(31, 27);  // major opcode
  fields[1] = part(26, 24);  // B, low part
  fields[2] = part(23, 22);  // P, operand mode
  fields[3] = part(21, 16);  // sub-opcode
  fields[4] = part(15, 15);  // F
  fields[5] = part(14, 12);  // B, high part
  fields[6] = part(11, 6);   // C
  fields[7] = part(5, 0);    // A
  // B is split across the word, bits 14-12 high and 26-24 low, so the whole 6-bit field is high *
  // 8 + low; high 3 and low 6 give 30.
  fields[8] = static_cast<uint8_t>(fields[5] * 8 + fields[1]);  // B whole
  return 0;
}

ARCDASM_API int TK_STDCALL JDLL_MadeArc16(uint32_t halfword, uint8_t* fields) {
  fields[0] = static_cast<uint8_t>((halfword >> 11) & 31u);  // major opcode
  fields[1] = static_cast<uint8_t>((halfword >> 8) & 7u);    // b
  fields[2] = static_cast<uint8_t>((halfword >> 5) & 7u);    // c
  fields[3] = static_cast<uint8_t>(halfword & 31u);          // low field
  return 0;
}

ARCDASM_API int TK_STDCALL JDLL_DWHex2Bin(uint32_t value, char* text, int32_t n) {
  if (text == nullptr || n < 1) return -1;
  // Digit positions from 32 on wrap through i % 32, so with n = 40 the leftmost 8 digits repeat
  // bits 7-0.
  for (int32_t i = 0; i < n; ++i) text[n - 1 - i] = (value >> (i % 32)) & 1u ? '1' : '0';
  text[n] = '\0';
  return 0;
}

ARCDASM_API uint32_t TK_STDCALL JDLL_Bin2Hex(const char* bits) {
  if (bits == nullptr) return 0;
  // The length is checked before any digit is read, because a 33rd digit would shift a bit out of
  // the 32-bit value.
  if (std::strlen(bits) > 32) return 0xFFFFFFFFu;
  uint32_t value = 0;
  for (const char* p = bits; *p != '\0'; ++p) {
    // A bad character anywhere yields 0, the same result as the text "0".
    if (*p != '0' && *p != '1') return 0;
    // Each digit shifts the value left once; "101" goes 1, 2, 5.
    value = value << 1 | static_cast<uint32_t>(*p - '0');
  }
  return value;
}

}  // extern "C"
