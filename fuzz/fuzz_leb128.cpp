// LebCodec's bounded decoders over the whole input, number after number, unsigned and signed.
// A value that is bad (too long, or cut off by the end) ends the walk.
#include <cstdint>

#include "lebcodec/LebCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const uint8_t* const end = data + size;
  for (const bool is_signed : {false, true}) {
    const uint8_t* p = data;
    while (p != nullptr && p < end) {
      uint32_t count = 0;
      const uint8_t* next = nullptr;
      try {
        if (is_signed) {
          int32_t value = 0;
          next = LsbDecodeSIntBounded(p, end, &value, &count);
        } else {
          uint32_t value = 0;
          next = LsbDecodeUIntBounded(p, end, &value, &count);
        }
      } catch (const CBaseException&) {
        break;  // a bad value: the rest cannot be told apart
      }
      if (next == nullptr || next <= p || next > end) break;
      p = next;
    }
  }
  return 0;
}
