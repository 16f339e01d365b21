/*
 * The JTAG probe's wire protocol, shared by the probe library and the simulated probe.
 *
 * Every probe operation is one exchange: the host sends a 4-byte command word and `length`
 * payload bytes, the probe answers with a 4-byte status block and `length` data bytes. All
 * multi-byte fields are little-endian. The exchange travels either
 *   - over SCSI pass-through on a removable or CD-ROM drive: three vendor commands (send, status,
 *     data), each one pass-through request; or
 *   - over the probe's USB bulk driver: the bytes in order on the write pipe, the answer on the
 *     read pipe.
 */
#ifndef JTAGPOD_PROBE_PROTOCOL_H
#define JTAGPOD_PROBE_PROTOCOL_H

#include <stdint.h>

/* ---- Command word (ProbeCommandWord): followed by `length` payload bytes ---- */
#define PROBE_COMMAND_SIZE 4
#define PROBE_COMMAND_OPCODE 0 /* u8 */
#define PROBE_COMMAND_PARAM 1  /* u8 */
#define PROBE_COMMAND_LENGTH 2 /* u16: payload length */

/* ---- Status block (ProbeStatusBlock): followed by `length` data bytes ---- */
#define PROBE_STATUS_SIZE 4
#define PROBE_STATUS_ECHO 0   /* u8: the probe's echo; the host does not look at it */
#define PROBE_STATUS_RESULT 1 /* u8: see PROBE_RESULT_* */
#define PROBE_STATUS_LENGTH 2 /* u16: data length */

/* Result bytes with a meaning to the host; every other nonzero value is an error of the probe
 * that the host passes on as it came. */
#define PROBE_RESULT_DONE 0
#define PROBE_RESULT_BUSY 4
#define PROBE_RESULT_BUSY_TOO 5

/* ---- Opcodes ----
 * opcode                      parameter                  payload                        reply data
 * READ_MEM                    space                      address u32, count u16         count bytes
 * WRITE_MEM                   space                      address u32, count u16, bytes  -
 * STEP                        step parameter (0: one)    -                              -
 * RUN                         0                          -                              -
 * RUN_STATE                   0                          -                              state word u32
 * STOP                        0                          -                              -
 * RESET                       reset mode                 -                              -
 * SET_SOFT_BP                 kind (0: 4-byte, else 2)   address u32                    replaced word u32
 * CLR_SOFT_BP                 kind                       address u32, saved (2 or 4)    -
 * SET_HARD_BP                 breakpoint number          three u32 words                -
 * CLR_HARD_BP                 breakpoint number          -                              -
 * READ_IDCODE                 0                          -                              JTAG ID code
 * READ_VERSION                0                          -                              firmware version
 * UPDATE                      0 whole / chunk: 1 last    image; or offset u32, size u16, bytes
 * TEST_SCAN_CHAIN             0                          -                              -
 */
#define PROBE_OP_READ_MEM 0x01
#define PROBE_OP_WRITE_MEM 0x02
#define PROBE_OP_STEP 0x03
#define PROBE_OP_RUN 0x04
#define PROBE_OP_RUN_STATE 0x05
#define PROBE_OP_STOP 0x06
#define PROBE_OP_RESET 0x07
#define PROBE_OP_SET_SOFT_BP 0x08
#define PROBE_OP_CLR_SOFT_BP 0x09
#define PROBE_OP_SET_HARD_BP 0x0A
#define PROBE_OP_CLR_HARD_BP 0x0B
#define PROBE_OP_READ_IDCODE 0x0C
#define PROBE_OP_READ_VERSION 0x0D
#define PROBE_OP_UPDATE 0x0E
#define PROBE_OP_TEST_SCAN_CHAIN 0x0F

/* Memory spaces of READ_MEM and WRITE_MEM; for the register spaces the address is the register
 * number and the bytes run on through the following registers, 4 bytes each. */
#define PROBE_SPACE_MEMORY 0
#define PROBE_SPACE_CORE_REG 1
#define PROBE_SPACE_AUX_REG 2

/* READ_MEM and WRITE_MEM payload head: address, count. */
#define PROBE_MEM_HEAD_SIZE 6
#define PROBE_MEM_ADDRESS 0 /* u32 */
#define PROBE_MEM_COUNT 4   /* u16 */

/* Soft breakpoints: kind 0 covers a 4-byte instruction, any other kind a 2-byte one. The SET
 * reply is the 4 bytes found at the address; CLR carries the address and the saved bytes. */
#define PROBE_SOFT_BP_ADDRESS_SIZE 4
#define PROBE_SOFT_BP_REPLY_SIZE 4
#define PROBE_SOFT_BP_SAVED_LONG 4
#define PROBE_SOFT_BP_SAVED_SHORT 2

#define PROBE_HARD_BP_WORDS 3
#define PROBE_HARD_BP_PAYLOAD_SIZE 12

/* The run-state word: the host looks at its lowest byte only.
 *   0 running; 1 halted (stopped by the host, after a reset, or by a fault); 2 halted at a
 *   software breakpoint; 3 halted after a single step; 4 halted by the program itself.
 * The debugger treats any other lowest byte as "not known yet" and keeps polling. */
#define PROBE_RUN_STATE_SIZE 4
#define PROBE_STATE_RUNNING 0
#define PROBE_STATE_HALTED 1
#define PROBE_STATE_BREAKPOINT 2
#define PROBE_STATE_STEPPED 3
#define PROBE_STATE_SELF_HALTED 4

/* READ_IDCODE's reply: the ID code, 4 bytes; READ_VERSION's: the version text padded with NULs
 * to 64 bytes. */
#define PROBE_IDCODE_SIZE 4
#define PROBE_VERSION_SIZE 64

/* Chunked probe update: each chunk's payload head is offset u32, size u16. */
#define PROBE_UPDATE_HEAD_SIZE 6
#define PROBE_UPDATE_OFFSET 0
#define PROBE_UPDATE_SIZE 4
#define PROBE_UPDATE_LAST_CHUNK 1

/* Memory, register and update transfers go in pieces of at most this many bytes, and the USB
 * pipes move at most this many bytes per call. */
#define PROBE_PIECE_SIZE 2048

/* ---- SCSI personality ----
 * Each phase is one SCSI_PASS_THROUGH_DIRECT request on the drive with these fields. */
#define PROBE_CDB_SEND 0x92   /* CDB bytes 1..4: the command word; data out: the payload */
#define PROBE_CDB_STATUS 0x91 /* data in: the status block (4 bytes) */
#define PROBE_CDB_DATA 0x93   /* data in: the reply data */
#define PROBE_CDB_LENGTH 10
#define PROBE_CDB_WORD 1 /* offset of the command word in the send CDB */
#define PROBE_SPTD_LENGTH 44
#define PROBE_SPTD_PATH_ID 0
#define PROBE_SPTD_TARGET_ID 1
#define PROBE_SPTD_LUN 0
#define PROBE_SPTD_SENSE_LENGTH 0
#define PROBE_SPTD_SENSE_OFFSET 48
#define PROBE_SPTD_TIMEOUT 3000
/* A 1-byte data phase is asked of the driver as this many bytes. */
#define PROBE_DATA_PHASE_MIN 2

/* Discovery on drives: a standard INQUIRY (CDB 12 00 00 00 40 00) names the probe by "JTAG" at
 * bytes 8..11 and "Vesk" at bytes 13..16; byte 12 is not looked at. */
#define PROBE_INQUIRY_OPCODE 0x12
#define PROBE_INQUIRY_CDB_LENGTH 6
#define PROBE_INQUIRY_SIZE 0x40
#define PROBE_INQUIRY_SENSE_LENGTH 24
#define PROBE_INQUIRY_TIMEOUT 200
#define PROBE_INQUIRY_KIND 8
#define PROBE_INQUIRY_KIND_TEXT "JTAG"
#define PROBE_INQUIRY_MAKER 13
#define PROBE_INQUIRY_MAKER_TEXT "Vesk"
#define PROBE_INQUIRY_WORD_SIZE 4

/* ---- USB personality ----
 * The probe's bulk driver registers device interfaces of class
 * {0172AC5A-BE8B-4630-9EDD-8F204C25B5DD}; the pipe names are appended to the interface path in
 * place, so the write pipe is "<interface>\PIPE01" and the read pipe "<interface>\PIPE01\PIPE00". */
#define PROBE_USB_GUID_DATA1 0x0172AC5Au
#define PROBE_USB_GUID_DATA2 0xBE8Bu
#define PROBE_USB_GUID_DATA3 0x4630u
#define PROBE_USB_GUID_DATA4 {0x9E, 0xDD, 0x8F, 0x20, 0x4C, 0x25, 0xB5, 0xDD}
#define PROBE_USB_WRITE_PIPE "PIPE01"
#define PROBE_USB_READ_PIPE "PIPE00"
#define PROBE_USB_MAX_INTERFACES 127

/* ---- Little-endian fields ---- */
static inline uint16_t probe_get_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t probe_get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void probe_put_u16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void probe_put_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static inline void probe_make_command(uint8_t* word, uint8_t opcode, uint8_t param, uint16_t length) {
  word[PROBE_COMMAND_OPCODE] = opcode;
  word[PROBE_COMMAND_PARAM] = param;
  probe_put_u16(word + PROBE_COMMAND_LENGTH, length);
}

static inline void probe_make_status(uint8_t* block, uint8_t echo, uint8_t result, uint16_t length) {
  block[PROBE_STATUS_ECHO] = echo;
  block[PROBE_STATUS_RESULT] = result;
  probe_put_u16(block + PROBE_STATUS_LENGTH, length);
}

#endif /* JTAGPOD_PROBE_PROTOCOL_H */
