/*
 * The security key's command protocol, shared by the key library TokenDev and the simulated key.
 *
 * Every command is one request and one reply, each in pass-through phases on the key's drive:
 *   1. send:   CDB bytes 0..7 = the KeyCmdBlock (EF 01 code 00 param-lo param-hi len-lo len-hi),
 *              data out = the len payload bytes;
 *   2. status: CDB EF 02, data in = the 4-byte KeyStatus;
 *   3. data:   CDB EF 03, data in = the reply data (only when the status announces some).
 * Multi-byte fields are little-endian. Result codes 0..8 are the module protocol's RT_* codes
 * (module_protocol.h); 9..11 come only from the key. Pure C11.
 */
#ifndef TOKENDEV_KEY_PROTOCOL_H
#define TOKENDEV_KEY_PROTOCOL_H

#include <stdint.h>

#include "module_protocol.h"

/* ---- KeyCmdBlock: the request, carried in CDB bytes 0..7 ---- */
#define KEY_CMD_SIZE 8u
#define KEY_CMD_HEAD 0u  /* 2 bytes: KEY_HEAD0, KEY_CDB_SEND */
#define KEY_CMD_CODE 2u  /* u8: KEY_* */
#define KEY_CMD_RESERVED 3u
#define KEY_CMD_PARAM 4u /* u16 */
#define KEY_CMD_LEN 6u   /* u16: payload length */

/* ---- Phases: CDB byte 0 is KEY_HEAD0, byte 1 selects the phase ---- */
#define KEY_HEAD0 0xEFu
#define KEY_CDB_SEND 0x01u
#define KEY_CDB_STATUS 0x02u
#define KEY_CDB_DATA 0x03u

/* ---- KeyStatus: the reply block, followed by `length` data bytes ---- */
#define KEY_STATUS_SIZE 4u
#define KEY_STATUS_ECHO 0u   /* not looked at by the host */
#define KEY_STATUS_RESULT 1u /* 0 done, else the error code */
#define KEY_STATUS_LEN 2u    /* u16: data length */

/* ---- Result codes of the key beyond RT_OK..RT_PACKAGE_ERR ---- */
#define RT_DATA_NOT_EXIST 9u
#define RT_DATA_EXISTED 10u
#define RT_DATA_FULL 11u

/* ---- Command codes (15 is not used) ----
 * code                 parameter          payload                         reply data
 * GET_DEVICE_INFO      0                  -                               device information
 * GEN_RANDOM           count              -                               count random bytes
 * GEN_RSA_KEY          caller's value     -                               -
 * RSA_PUBLIC           0                  input block                     result block
 * RSA_PRIVATE          0                  input block                     result block
 * SET_SM1_KEY          0                  key bytes                       -
 * SM1_ENCRY/DECRY      input length       input                           result
 * SM1XN_ENCRY/DECRY    caller's value     -                               -
 * RAND_XN              caller's value     -                               -
 * WRITE_INFO           0                  offset u16, length u16, bytes   -
 * READ_INFO            0                  offset u16, length u16          the bytes
 * FORMAT_CD            block index        one block (1..KEY_CD_BLOCK)     -
 * UPDATE               0                  the guard word (u32)            -
 */
#define KEY_GET_DEVICE_INFO 1u
#define KEY_GEN_RANDOM 2u
#define KEY_GEN_RSA_KEY 3u
#define KEY_RSA_PUBLIC 4u
#define KEY_RSA_PRIVATE 5u
#define KEY_SET_SM1_KEY 6u
#define KEY_SM1_ENCRY 7u
#define KEY_SM1_DECRY 8u
#define KEY_SM1XN_ENCRY 9u
#define KEY_SM1XN_DECRY 10u
#define KEY_RAND_XN 11u
#define KEY_WRITE_INFO 12u
#define KEY_READ_INFO 13u
#define KEY_FORMAT_CD 14u
#define KEY_UPDATE 16u

/* The info-area payload head of WRITE_INFO and READ_INFO. */
#define KEY_INFO_OFFSET 0u /* u16 */
#define KEY_INFO_LEN 2u    /* u16 */
#define KEY_INFO_HEAD_SIZE 4u

/* The CD area is written in blocks of this many bytes; the block index travels as u16. */
#define KEY_CD_BLOCK 2048u
#define KEY_CD_MAX_BLOCKS 65536u

/* The UPDATE payload: the guard word (key_guard_word.h), little-endian. */
#define KEY_UPDATE_PAYLOAD_SIZE 4u

static inline uint16_t key_get_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline void key_put_u16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v & 0xFFu);
  p[1] = (uint8_t)(v >> 8);
}
static inline uint32_t key_get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void key_put_u32(uint8_t* p, uint32_t v) {
  key_put_u16(p, (uint16_t)(v & 0xFFFFu));
  key_put_u16(p + 2, (uint16_t)(v >> 16));
}

/* Fills the 8 request bytes. */
static inline void key_make_request(uint8_t* block, uint8_t code, uint16_t param, uint16_t len) {
  block[KEY_CMD_HEAD] = KEY_HEAD0;
  block[KEY_CMD_HEAD + 1] = KEY_CDB_SEND;
  block[KEY_CMD_CODE] = code;
  block[KEY_CMD_RESERVED] = 0;
  key_put_u16(&block[KEY_CMD_PARAM], param);
  key_put_u16(&block[KEY_CMD_LEN], len);
}

#endif /* TOKENDEV_KEY_PROTOCOL_H */
