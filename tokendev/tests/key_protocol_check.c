/* The key protocol header as C code includes it. */
#include "key_guard_word.h"
#include "key_protocol.h"

/* A negative array size stops compilation, so these typedefs check the protocol constants at
   compile time from C. */
typedef char key_cmd_size_is_8[KEY_CMD_SIZE == 8 ? 1 : -1];
typedef char key_status_size_is_4[KEY_STATUS_SIZE == 4 ? 1 : -1];
/* The key's codes continue the module's: RT_DATA_NOT_EXIST (9) directly follows RT_PACKAGE_ERR
   (8). */
typedef char key_codes_follow_the_module_codes[RT_DATA_NOT_EXIST == RT_PACKAGE_ERR + 1 ? 1 : -1];

/* Returns 1 only if the request keeps parameter 0x1234 and code 0x0D and the guard word survives a
   put and get through 4 bytes. */
int key_protocol_check_round_trip(void) {
  uint8_t block[KEY_CMD_SIZE];
  uint8_t word[KEY_UPDATE_PAYLOAD_SIZE];
  key_make_request(block, KEY_READ_INFO, 0x1234, 4);
  key_put_u32(word, KEY_GUARD_WORD);
  return key_get_u16(block + KEY_CMD_PARAM) == 0x1234 && block[KEY_CMD_CODE] == 0x0D &&
         key_get_u32(word) == KEY_GUARD_WORD;
}
