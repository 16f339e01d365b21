/*
 * Memory-mapped devices of the simulated ARC target, as programs running on it see them.
 * C-compatible: the on-target loaders include this header too.
 *
 * Flash controller (internal flash at 0x80000000, 512 KB, erased to 0xFF; programming only
 * clears bits). A program writes the operands, then the command, and polls STATUS until BUSY
 * clears; ERROR then tells whether the command failed.
 *   CMD    write FLASH_CMD_ERASE: erase every page that overlaps [LOW, HIGH)
 *          write FLASH_CMD_PROGRAM: program the word DATA at ADDR (ADDR & ~3)
 *   STATUS bit 0 busy, bit 1 the last command failed
 *
 * SDRAM controller (SDRAM at 0xB0000000, 8 MB): the set-up loader writes its configuration word
 * to CONFIG and polls STATUS until READY is set.
 *
 * The device registers take word accesses by programs only; the probe does not reach them.
 */
#ifndef SIM_ARC_DEVICES_H
#define SIM_ARC_DEVICES_H

#define ARC_BOOT_ROM_BASE 0x00000000u
#define ARC_BOOT_ROM_SIZE 0x00000100u
#define ARC_FLASH_BASE 0x80000000u
#define ARC_FLASH_SIZE 0x00080000u
#define ARC_SQI_BASE 0x88000000u
#define ARC_SQI_SIZE 0x01000000u
#define ARC_RAM_BASE 0x90000000u
#define ARC_RAM_SIZE 0x00080000u
#define ARC_SDRAM_BASE 0xB0000000u
#define ARC_SDRAM_SIZE 0x00800000u

/* Head record that flash programming writes at the start of internal flash; the boot stub at
   address 0 jumps to the entry word when the magic word is there. */
#define ARC_HEAD_MAGIC 0x12345678u
#define ARC_HEAD_ENTRY (ARC_FLASH_BASE + 4u)

#define FLASH_CTL_BASE 0xF0000000u
#define FLASH_CTL_CMD (FLASH_CTL_BASE + 0x00u)
#define FLASH_CTL_STATUS (FLASH_CTL_BASE + 0x04u)
#define FLASH_CTL_ADDR (FLASH_CTL_BASE + 0x08u)
#define FLASH_CTL_DATA (FLASH_CTL_BASE + 0x0Cu)
#define FLASH_CTL_LOW (FLASH_CTL_BASE + 0x10u)
#define FLASH_CTL_HIGH (FLASH_CTL_BASE + 0x14u)
#define FLASH_CTL_SIZE 0x18u

#define FLASH_CMD_ERASE 1u
#define FLASH_CMD_PROGRAM 2u
#define FLASH_STATUS_BUSY 0x1u
#define FLASH_STATUS_ERROR 0x2u
#define FLASH_PAGE_SIZE 0x1000u

#define SDRAM_CTL_BASE 0xF0001000u
#define SDRAM_CTL_CONFIG (SDRAM_CTL_BASE + 0x00u)
#define SDRAM_CTL_STATUS (SDRAM_CTL_BASE + 0x04u)
#define SDRAM_CTL_SIZE 0x08u
#define SDRAM_STATUS_READY 0x1u

#endif /* SIM_ARC_DEVICES_H */
