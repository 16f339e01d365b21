// LEB128 decoding of the variable-length integers of DWARF 2.
//
// A value takes at most 10 bytes; the low 32 bits of the number are kept. A value whose 10th
// byte still has its continuation bit set, or that runs past the end of the bytes it may use,
// throws CLsbException 0x0700B000 "Bad LEB128 value". Each call returns the position of the
// first byte after the value and stores the value and the number of bytes it took.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "symbase/BaseException.h"

#define LEBCODEC_API TK_EXPORT

extern "C" {

// Reads within [p, end): every SymBase reader passes the end of the data it is decoding.
LEBCODEC_API const uint8_t* TK_STDCALL LsbDecodeUIntBounded(const uint8_t* p, const uint8_t* end, uint32_t* value,
                                                            uint32_t* count);
// Signed form: the sign comes from bit 6 of the last byte.
LEBCODEC_API const uint8_t* TK_STDCALL LsbDecodeSIntBounded(const uint8_t* p, const uint8_t* end, int32_t* value,
                                                            uint32_t* count);

// The forms without an end: the caller guarantees that the value lies in readable memory; at
// most 10 bytes from p are looked at.
LEBCODEC_API const uint8_t* TK_STDCALL LsbDecodeUInt(const uint8_t* p, uint32_t* value, uint32_t* count);
LEBCODEC_API const uint8_t* TK_STDCALL LsbDecodeSInt(const uint8_t* p, int32_t* value, uint32_t* count);

}  // extern "C"
