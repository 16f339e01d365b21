/* The in-system programming protocol header built as plain C11: freestanding, no warnings. */
#include "isp_protocol.h"

uint32_t isp_protocol_c_round_trip(uint32_t value) {
  uint8_t bytes[4];
  isp_put_u32(bytes, value);
  return isp_get_u32(bytes);
}
