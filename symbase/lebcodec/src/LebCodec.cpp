/*
 * Both decoders share one byte loop that gathers 7-bit groups into 64 bits and throws
 * CLsbException with symerr::kBadLeb128 on an empty, truncated or eleven-byte value. The signed
 * form then extends the sign, and each form keeps the low 32 bits. The unbounded forms give the
 * loop an end 10 bytes past p, so the count limit and the end meet at the same byte.
 */
#include "lebcodec/LebCodec.h"

#include "symbase/ErrorSite.h"

namespace {

constexpr uint32_t kMaxBytes = 10;

// Reads one LEB128 number into the low 64 bits of `bits`; `shift` ends as the number of value
// bits read.
const uint8_t* ReadGroups(const uint8_t* p, const uint8_t* end, uint64_t& bits, uint32_t& shift, uint8_t& last,
                          uint32_t& count) {
  bits = 0;
  shift = 0;
  count = 0;
  if (p == nullptr || end == nullptr || p >= end) SYM_THROW(CLsbException, symerr::kBadLeb128);
  for (;;) {
    if (p >= end || count == kMaxBytes) SYM_THROW(CLsbException, symerr::kBadLeb128);
    last = *p++;
    ++count;
    // The guard keeps every shift below 64: the 10th byte lands at shift 63, so only its lowest
    // bit is kept, while shift still grows to 70.
    if (shift < 64) bits |= static_cast<uint64_t>(last & 0x7F) << shift;
    shift += 7;
    if ((last & 0x80) == 0) return p;
  }
}

}  // namespace

extern "C" {

const uint8_t* TK_STDCALL LsbDecodeUIntBounded(const uint8_t* p, const uint8_t* end, uint32_t* value,
                                              uint32_t* count) {
  uint64_t bits;
  uint32_t shift, n;
  uint8_t last;
  const uint8_t* next = ReadGroups(p, end, bits, shift, last, n);
  *value = static_cast<uint32_t>(bits);
  *count = n;
  return next;
}

const uint8_t* TK_STDCALL LsbDecodeSIntBounded(const uint8_t* p, const uint8_t* end, int32_t* value,
                                              uint32_t* count) {
  uint64_t bits;
  uint32_t shift, n;
  uint8_t last;
  const uint8_t* next = ReadGroups(p, end, bits, shift, last, n);
  // Example: the single byte 0x7E gives bits 0x7E and shift 7; bit 6 is set, so ones fill from bit
  // 7 up and the low 32 bits read -2. After 10 bytes shift is 70, the fill is skipped, and the low
  // 32 bits come from the data itself.
  if (shift < 64 && (last & 0x40)) bits |= ~uint64_t{0} << shift;
  *value = static_cast<int32_t>(static_cast<uint32_t>(bits));
  *count = n;
  return next;
}

const uint8_t* TK_STDCALL LsbDecodeUInt(const uint8_t* p, uint32_t* value, uint32_t* count) {
  return LsbDecodeUIntBounded(p, p == nullptr ? nullptr : p + kMaxBytes, value, count);
}

const uint8_t* TK_STDCALL LsbDecodeSInt(const uint8_t* p, int32_t* value, uint32_t* count) {
  return LsbDecodeSIntBounded(p, p == nullptr ? nullptr : p + kMaxBytes, value, count);
}

}  // extern "C"
