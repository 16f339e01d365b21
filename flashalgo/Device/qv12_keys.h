/* Keys and codes that the QV12 flash controller and system control fix.
 *
 * PLACEHOLDERS: the values below stand in for the chip's own, which this project does not have.
 * The algorithm and the host model of the chip both take them from here, so the algorithm's use
 * of them (which key, written where, when) is checked; the values themselves are not. Replace
 * them with the chip's values before the algorithm is used on silicon. */
#ifndef QV12_KEYS_H
#define QV12_KEYS_H

/* Region write-permission keys written to EFC CHK0, one per region of EFC_MpuWrEnable:
 * 1 below the DATA boundary, 2 up to 0x7F000, 3 up to 0x80000, 4 the page at 0x80000. */
#define QV12_REGION_KEY1 0x1A2B3C01u
#define QV12_REGION_KEY2 0x1A2B3C02u
#define QV12_REGION_KEY3 0x1A2B3C03u
#define QV12_REGION_KEY4 0x1A2B3C04u

/* Per-4 KB permission keys of the protected block 0x78000-0x7EFFF, written to EFC CHK1. */
#define QV12_BLOCK_KEY_COUNT 7
#define QV12_BLOCK_KEYS \
  { 0x4B590078u, 0x4B590079u, 0x4B59007Au, 0x4B59007Bu, 0x4B59007Cu, 0x4B59007Du, 0x4B59007Eu }

/* Start codes: each 16-bit code written to its own trigger address in the controller's command
 * window starts one operation. The erase code also starts the chip erase (with CTRL.MAS1). */
#define QV12_CMD_PROGRAM_ADDR 0x40054200u
#define QV12_CMD_PROGRAM_CODE 0xA51Eu
#define QV12_CMD_ERASE_ADDR   0x40054204u
#define QV12_CMD_ERASE_CODE   0xA52Du
#define QV12_CMD_VERIFY_ADDR  0x40054208u
#define QV12_CMD_VERIFY_CODE  0xA53Cu

/* Written to SCM REGWP0, in this order, before a protected system-control register is changed;
 * REGWP0 is set to 0 afterwards. */
#define QV12_REGWP0_UNLOCK1 0x5Au
#define QV12_REGWP0_UNLOCK2 0xA5u
#define QV12_REGWP0_UNLOCK3 0x96u

#endif /* QV12_KEYS_H */
