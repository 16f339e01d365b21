/*
 * The device protocol behind VeskAPIEx's flasher calls (veskapi.h), shared by the library and the
 * simulated ARC chip. Pure C11.
 *
 * Two channels reach a device:
 *   USB (channel 0): the module framing (module_protocol.h) on an interface of the module
 *     driver's class: a TPCCmd with one of the commands below and its payload, answered by a
 *     TRespond whose cSW is the result and which carries no data.
 *   Removable drive (channel 2): two pass-through phases on the drive, CDB byte 0 VESK_CDB_HEAD:
 *     send:   CDB VESK_CDB_HEAD VESK_CDB_SEND cmd 0 len-lo len-hi (the rest 0);
 *             data out = the len payload bytes
 *     status: CDB VESK_CDB_HEAD VESK_CDB_STATUS; data in = VESK_STATUS_SIZE bytes: the command
 *             echoed, the result
 * Results are the module protocol's RT_* codes. Multi-byte fields are little-endian.
 *
 * Commands:
 *   VESK_CMD_HELLO    no payload; a device that speaks this protocol answers RT_OK (the open's
 *                     check); any other device refuses the command or the phase.
 *   VESK_CMD_FLASHER  payload: i32 sector, u32 offset, then the block (1..VESK_FLASHER_MAX
 *                     bytes). The one write a device takes is the flag block: sector
 *                     VESK_FLAG_SECTOR, offset 0, VESK_FLAG_BLOCK_SIZE bytes all zero. It clears
 *                     the device's download flag; the device answers RT_OK and, once the answer
 *                     is read, restarts in its update mode. Any other write: RT_PARAM_ERR,
 *                     nothing changed.
 */
#ifndef VESKAPI_PROTOCOL_H
#define VESKAPI_PROTOCOL_H

#include <stdint.h>

#include "isp_protocol.h"
#include "module_protocol.h"

#define VESK_CMD_HELLO 0x68u
#define VESK_CMD_FLASHER 0x69u

/* VESK_CMD_FLASHER payload. */
#define VESK_FLASHER_SECTOR 0u /* i32 */
#define VESK_FLASHER_OFFSET 4u /* u32 */
#define VESK_FLASHER_DATA 8u
#define VESK_FLASHER_MAX 4096u

/* The flag block: the sector that holds the download flag, and the block that clears it. */
#define VESK_FLAG_SECTOR (-1)
#define VESK_FLAG_BLOCK_SIZE 128u

/* Drive phases. */
#define VESK_CDB_HEAD 0xEAu
#define VESK_CDB_SEND 0x01u
#define VESK_CDB_STATUS 0x02u
#define VESK_CDB_CMD 2u /* u8: the command */
#define VESK_CDB_LEN 4u /* u16: the payload length */
#define VESK_STATUS_SIZE 2u
#define VESK_STATUS_ECHO 0u
#define VESK_STATUS_RESULT 1u

MP_STATIC_ASSERT(VESK_CMD_HELLO > ISP_CMD_RESTART && VESK_CMD_FLASHER < CMD_DIY,
                 "the commands lie above the update mode's and below the module's pass-through");
MP_STATIC_ASSERT(VESK_FLASHER_DATA + VESK_FLASHER_MAX <= MP_MAX_DATA_LEN, "a flasher write fits one packet");

#endif /* VESKAPI_PROTOCOL_H */
