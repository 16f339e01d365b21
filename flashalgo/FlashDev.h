/* The device description that a flash programming host reads from the algorithm file: the
 * "DevDscr" section holds one FlashDevice record, little-endian, 4,256 bytes. */
#ifndef FLASHDEV_H
#define FLASHDEV_H

#include <stddef.h>
#include <stdint.h>

#define FLASH_DRIVER_VERSION 0x0100u     /* version of the record layout; Vers adds the algorithm's */
#define FLASH_DEVTYPE_ONCHIP 1u          /* on-chip flash */
#define FLASH_SECTOR_COUNT   512u        /* room in the sector table */
#define FLASH_SECTOR_END     0xFFFFFFFFu /* szSector and AddrSector of the end marker */

struct FlashSector {
  uint32_t szSector;   /* size of each sector from AddrSector on */
  uint32_t AddrSector; /* offset of the first such sector from DevAdr */
};

struct FlashDevice {
  uint16_t Vers;       /* record version + algorithm version */
  char DevName[128];   /* device name, zero-filled */
  uint16_t DevType;
  uint32_t DevAdr;     /* base of the device */
  uint32_t szDev;      /* size of the device */
  uint32_t szPage;     /* programming block handed to ProgramPage */
  uint32_t Res;
  uint8_t valEmpty;    /* value of an erased byte; three padding bytes follow */
  uint32_t toProg;     /* time-out of one ProgramPage, ms */
  uint32_t toErase;    /* time-out of one EraseSector, ms */
  struct FlashSector sectors[FLASH_SECTOR_COUNT];
};

#ifndef __cplusplus /* checked where the C sources compile */
_Static_assert(offsetof(struct FlashDevice, DevType) == 130, "DevType");
_Static_assert(offsetof(struct FlashDevice, DevAdr) == 132, "DevAdr");
_Static_assert(offsetof(struct FlashDevice, valEmpty) == 148, "valEmpty");
_Static_assert(offsetof(struct FlashDevice, toProg) == 152, "toProg");
_Static_assert(offsetof(struct FlashDevice, sectors) == 160, "sectors");
_Static_assert(sizeof(struct FlashDevice) == 4256, "FlashDevice is 4,256 bytes");
#endif

extern const struct FlashDevice FlashDevice;

#endif /* FLASHDEV_H */
