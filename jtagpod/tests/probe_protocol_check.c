/* The probe protocol header as C code includes it. */
#include "probe_protocol.h"

typedef char probe_command_size_is_4[PROBE_COMMAND_SIZE == 4 ? 1 : -1];
typedef char probe_status_size_is_4[PROBE_STATUS_SIZE == 4 ? 1 : -1];

int probe_protocol_check_round_trip(void) {
  uint8_t word[PROBE_COMMAND_SIZE];
  probe_make_command(word, PROBE_OP_CLR_SOFT_BP, 1, 6);
  return probe_get_u16(word + PROBE_COMMAND_LENGTH) == 6 && word[PROBE_COMMAND_OPCODE] == 0x09;
}
