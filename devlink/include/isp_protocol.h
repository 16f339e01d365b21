/*
 * The in-system programming protocol of the ARC chips in their update mode, shared by DevLink's
 * programming calls (QV_OpenCom, QV_VfyVeskType, QV_GetCodeAddr, QV_UpDate, QV_WriteSQIData) and
 * the simulated chip.
 *
 * Framing is the module protocol's (module_protocol.h): a TPCCmd header with cLen payload bytes,
 * answered by a TRespond block with cLen data bytes, over the chip's USB bulk interface (the
 * module driver's class and pipe names) or a serial port ("\\.\COM<n>"), where the same bytes
 * travel in the same order. The command codes below differ from the module's (CMD_GET_DEV_INFO,
 * CMD_GET_DEV_CONFIG, CMD_DIY), so a fingerprint module asked one of them answers RT_COMMAND_ERR.
 * The chip answers CMD_GET_DEV_INFO as a module does: its version text names the chip type and
 * the block size (DevLink's table of version texts). All addresses and lengths are u32
 * little-endian.
 *
 * Results, as the chip answers them in cSW and as DevLink's calls return them:
 *   RT_OK           done
 *   RT_FAIL         QV_VfyVeskType: the chip is not of the type asked for
 *   RT_COMMAND_ERR  the device does not know the command (it is no chip in update mode)
 *   RT_PARAM_ERR    a null or -1 handle, a null argument, a handle without a block size, an
 *                   image that is not a whole burn-data file, a record outside its flash, a
 *                   range or packet the chip refuses
 *   RT_ECC_ERR      what was read back differs from what was written
 *   RT_WRITE_ERR    the chip could not erase or program its flash
 *   RT_PACKAGE_ERR  the host's transfer failed
 *
 * QV_UpDate (internal flash): reads the image whole and checks it before the chip is asked to
 * change anything; then erases the whole internal flash, writes the records and reads them back,
 * and only then writes the head record at the code base and reads it back (a burn that fails on
 * the way leaves no magic word); with the run flag it asks the chip to restart. The
 * head record is the image's header as the file holds it: magic, entry point, cell count and the
 * register cells (9 + 9N bytes), so the boot code finds the magic word at the code base and the
 * entry point 4 bytes above it. Records must lie in the internal flash above the head record.
 * The 12-byte image of zeros is the clear command: it erases the whole internal flash.
 *
 * QV_WriteSQIData (SQI flash): the image is read whole and checked the same way; its records must
 * lie in the SQI flash; the chip erases every page the records touch, then they are written and
 * read back. The SQI flash has no head record: the image's register cells are not written there.
 *
 * Every write and read packet carries at most the chip's block size of data.
 */
#ifndef ISP_PROTOCOL_H
#define ISP_PROTOCOL_H

#include <stdint.h>

#include "module_protocol.h"

/* ---- Commands ---- */
#define ISP_CMD_GET_ADDR 0x60u /* no payload; reply: ISP_ADDR_SIZE bytes, below */
#define ISP_CMD_ERASE 0x61u    /* payload: u32 address, u32 length; erases every page the range touches */
#define ISP_CMD_WRITE 0x62u    /* payload: u32 address, then 1..block size bytes to program */
#define ISP_CMD_READ 0x63u     /* payload: u32 address, u32 length (1..block size); reply: the bytes */
#define ISP_CMD_RESTART 0x64u  /* no payload; the chip answers, then restarts and runs its program */

/* Payload layouts. */
#define ISP_ADDRESS 0u        /* u32: first address of the range */
#define ISP_LENGTH 4u         /* u32: ERASE and READ, the range's length */
#define ISP_RANGE_SIZE 8u     /* ERASE and READ payload */
#define ISP_WRITE_DATA 4u     /* WRITE: the data follow the address */

/* Reply of ISP_CMD_GET_ADDR: the internal flash (the code base) and the SQI flash. A chip
 * without SQI flash answers 0 for both of its words. */
#define ISP_ADDR_CODE_BASE 0u
#define ISP_ADDR_CODE_SIZE 4u
#define ISP_ADDR_SQI_BASE 8u
#define ISP_ADDR_SQI_SIZE 12u
#define ISP_ADDR_SIZE 16u

/* The clear command's image: this many bytes, all zero. */
#define ISP_CLEAR_IMAGE_SIZE 12u

/* Payload data of one WRITE packet can never exceed what cLen carries. */
#define ISP_MAX_PACKET_DATA (MP_MAX_DATA_LEN - ISP_WRITE_DATA)

static inline uint32_t isp_get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void isp_put_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v & 0xFFu);
  p[1] = (uint8_t)((v >> 8) & 0xFFu);
  p[2] = (uint8_t)((v >> 16) & 0xFFu);
  p[3] = (uint8_t)(v >> 24);
}

MP_STATIC_ASSERT(ISP_CMD_GET_ADDR > CMD_GET_DEV_CONFIG && ISP_CMD_RESTART < CMD_DIY,
                 "the commands lie between the module's, never on one of them");
MP_STATIC_ASSERT(ISP_ADDR_SIZE == 16u, "four words");

#endif /* ISP_PROTOCOL_H */
