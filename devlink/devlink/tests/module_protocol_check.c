/* The module protocol header built as the firmware builds it: C11, freestanding, no warnings. */
#include "module_protocol.h"

int module_protocol_c_request(uint8_t* out, uint8_t cmd, uint16_t len) {
  TPCCmd header;
  mp_make_request(&header, cmd, len);
  for (unsigned i = 0; i < TPCCMD_SIZE; ++i) out[i] = header.bytes[i];
  return (int)TPCCMD_SIZE;
}

int module_protocol_c_sizes(void) { return (int)(sizeof(TPCCmd) + sizeof(TRespond) + sizeof(TDevInfo)); }
