/* Device description of the QV12's 512 KB internal flash. */
#include "FlashDev.h"

#include "Device/QV12.h"

/* szPage 0x2000 hands ProgramPage 8 KB blocks of sixteen 512-byte pages. The single sector entry
   declares 8 KB sectors from offset 0 across all 512 KB, and the end marker follows it. */
__attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    .Vers = FLASH_DRIVER_VERSION + 1,
    .DevName = "QV12 512k Flash V1.07",
    .DevType = FLASH_DEVTYPE_ONCHIP,
    .DevAdr = QV12_FLASH_WINDOW,
    .szDev = QV12_FLASH_SIZE,
    .szPage = 0x2000,
    .Res = 0,
    .valEmpty = 0xFF,
    .toProg = 3000,
    .toErase = 8000,
    .sectors = {{0x2000, 0x000000}, {FLASH_SECTOR_END, FLASH_SECTOR_END}},
};
