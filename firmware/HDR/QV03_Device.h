/*
 * QV03: memory map, register blocks and fields, boot-ROM interface, module numbers and the
 * placeholder key values of the chip.
 *
 * The firmware and the simulated chip (sim/qv03) both compile this header. The linker script is
 * run through the C preprocessor with QV03_LINKER_SCRIPT defined and takes the memory map from
 * here, so every address and size below is named once.
 *
 * PLACEHOLDERS: the key values (register unlock, SRAM scrambling, timer control, flash write
 * permission), the command buffer's size and the assumed end of SRAM are not the chip's own
 * values; they stand in until the chip's documentation gives them. Each is defined once here.
 */
#ifndef QV03_DEVICE_H
#define QV03_DEVICE_H

#ifdef QV03_LINKER_SCRIPT
#define QV03_U(x) x
#else
#define QV03_U(x) x##u
#include <stdint.h>
#endif

/* ======================================================================================
 * Memory map
 * ====================================================================================== */

/* Main flash: code and constants from the start; the module's calibration area at 0x30000. */
#define QV03_FLASH_BASE QV03_U(0x10000000)
#define QV03_FLASH_PAGE_SIZE QV03_U(0x400)
#define QV03_FLASH_MAIN_SIZE QV03_U(0x40000)
#define QV03_FLASH_CODE_LIMIT QV03_U(0x10030000) /* code and constants end below this */
#define QV03_VECTOR_TABLE_SIZE QV03_U(0x100)     /* 44 entries, padded */
#define QV03_VECTOR_COUNT 44

/* Pages after main flash, as offsets from QV03_FLASH_BASE. */
#define QV03_PROG_FLAG_OFFSET QV03_U(0x40000)   /* program-flag page: erased = stay in the boot ROM */
#define QV03_CHIP_RECORD_OFFSET QV03_U(0x40400) /* 32-byte chip serial record */
#define QV03_CHIP_RECORD_SIZE QV03_U(32)
#define QV03_TRIM_OFFSET QV03_U(0x40420)        /* oscillator trim words, one per grade */
#define QV03_INFO_WORD_OFFSET QV03_U(0x407F8)   /* chooses the chip-erase form */
#define QV03_FLASH_SIZE QV03_U(0x40800)

/* SRAM. The boot ROM owns the first 0x70 bytes: its variables and its function table. */
#define QV03_SRAM_BASE QV03_U(0x20000000)
#define QV03_BOOT_VARS QV03_U(0x20000000)       /* 48 bytes */
#define QV03_BOOT_VARS_SIZE QV03_U(48)
#define QV03_BOOT_VAR_CLOCK QV03_U(0x20000000)  /* system clock in Hz */
#define QV03_BOOT_VAR_TIMING0 QV03_U(0x20000020)
#define QV03_BOOT_VAR_TIMING1 QV03_U(0x20000024)
#define QV03_BOOT_VAR_TICKS QV03_U(0x20000028)
#define QV03_ROM_TABLE QV03_U(0x20000030)       /* 13 pointers */
#define QV03_RAM_DATA_START QV03_U(0x20000070)  /* initialised and zeroed data */
#define QV03_STACK_LIMIT QV03_U(0x20001600)     /* lowest stack address */
#define QV03_STACK_TOP QV03_U(0x20001C00)       /* initial stack pointer */
#define QV03_CMD_BUF_ADDR QV03_U(0x20001C00)    /* the command buffer sits above the stack */

/* PLACEHOLDER: the command buffer holds the largest request payload, a 1024-byte calibration
 * chunk with its 4-byte head. */
#define QV03_CMD_BUF_SIZE 1028
/* PLACEHOLDER: the end of SRAM assumed until the chip's size is known. */
#define QV03_SRAM_END_ASSUMED QV03_U(0x20004000)

#ifndef QV03_LINKER_SCRIPT

/* ======================================================================================
 * Placeholder keys (see the note at the top)
 * ====================================================================================== */
#define QV03_REGWP0_KEY1 0x00005AA5u /* register unlock: three words in this order */
#define QV03_REGWP0_KEY2 0x0000A55Au
#define QV03_REGWP0_KEY3 0x00003CC3u
#define QV03_REGWP1_KEY 0xC33C5AA5u   /* second write-protect register (SRAM scrambling keys) */
#define QV03_SRAM_KEY 0x13572468u     /* SRAM scrambling key value, the same at every start */
#define QV03_TMR_KEY 0xA5u            /* top byte of every timer control write */
#define QV03_EFC_KEY_AREA 0x5AA5F00Fu     /* flash write permission: pages 0x30000..0x3FFFF */
#define QV03_EFC_KEY_PROG_FLAG 0xA55A0FF0u /* flash write permission: the program-flag page */
#define QV03_EFC_KEY_CHIP_ERASE 0x3CC3E11Eu /* flash write permission: chip erase */

/* ======================================================================================
 * System control (ScmRegs)
 * ====================================================================================== */
#define SCM_BASE 0x40000000u
#define SCM_SOCID (SCM_BASE + 0x00u)
#define SCM_REGWP0 (SCM_BASE + 0x04u)       /* unlock: KEY1, KEY2, KEY3; lock: 0 */
#define SCM_REGWP1 (SCM_BASE + 0x08u)       /* open: REGWP1_KEY; close: 0 */
#define SCM_SYSCLKCTRL (SCM_BASE + 0x0Cu)
#define SCM_MODCLKCTRL (SCM_BASE + 0x10u)
#define SCM_MODRSTCTRL (SCM_BASE + 0x14u)   /* bit set = module running */
#define SCM_AMODENCTRL (SCM_BASE + 0x18u)   /* protected: write only while unlocked */
#define SCM_HFROSCCTRL (SCM_BASE + 0x1Cu)
#define SCM_USBPHYCTRL (SCM_BASE + 0x20u)
#define SCM_MEMREMAP (SCM_BASE + 0x24u)
#define SCM_SRAM_ADDR_KEY (SCM_BASE + 0x28u) /* written only while REGWP1 is open */
#define SCM_SRAM_DATA_KEY (SCM_BASE + 0x2Cu)

#define SCM_REGWP_OPEN (1u << 8)            /* REGWP0/REGWP1 read: unlocked */

#define SYSCLKCTRL_HFCLK (1u << 0)          /* system clock from the high-frequency oscillator */
#define SYSCLKCTRL_HFDIV (1u << 1)
#define SYSCLKCTRL_SEL_SHIFT 2u             /* bits 2..3: SYS_CLK selection */
#define SYSCLKCTRL_SEL_MASK (3u << 2)
#define SYSCLKCTRL_CLKEN (1u << 24)

#define AMODENCTRL_HFROSC (1u << 0)         /* the 48 MHz oscillator */

#define HFROSCCTRL_USBREC (1u << 0)         /* clock recovery from the USB bus */
#define HFROSCCTRL_TRIM_SHIFT 8u            /* bits 8..17: HFROscTrim */
#define HFROSCCTRL_TRIM_MASK (0x3FFu << 8)
#define HFROSCCTRL_GRADE_SHIFT 18u          /* bits 18..19 */
#define HFROSCCTRL_GRADE_MASK (3u << 18)

#define USBPHYCTRL_PURES (1u << 0)          /* UsbPuRes: the D+ pull-up */
#define USBPHYCTRL_PHYMOD (1u << 7)
#define USBPHYCTRL_PHYSEL (1u << 8)

/* Module numbers: bit positions in MODCLKCTRL and MODRSTCTRL. */
#define ID_SCM 0u
#define ID_GPIO 1u
#define ID_T0 2u
#define ID_SPI0 5u
#define ID_USB 7u
#define ID_T1 8u
#define ID_T2 9u
#define ID_EFC 21u
#define ID_SPI1 27u

/* System clock selections: SystemFrequency = 6 MHz << selection. */
#define SYS_CLK_6M 0u
#define SYS_CLK_12M 1u
#define SYS_CLK_24M 2u
#define SYS_CLK_48M 3u

/* ======================================================================================
 * GPIO (GpioRegs): ports A (0) and B (1), 32 pins each
 * ====================================================================================== */
#define GPIO_BASE 0x40004000u
#define GPIO_PORT_STRIDE 0x40u
#define GPIO_USE0 0x00u   /* GPxUSE0..3: 4 bits a pin, 8 pins a word */
#define GPIO_DATA 0x10u   /* read: pin levels; write: output latch */
#define GPIO_SET 0x14u
#define GPIO_CLR 0x18u
#define GPIO_TOG 0x1Cu
#define GPIO_INTSTAT 0x20u /* write 1 to acknowledge */
#define GPIO_PULLUP 0x24u
#define GPIO_DRIVE0 0x28u /* 2 bits a pin, 16 pins a word */
#define GPIO_REG(port, reg) (GPIO_BASE + (uint32_t)(port) * GPIO_PORT_STRIDE + (reg))
#define GPAUSE0 GPIO_REG(0, GPIO_USE0)
#define GPBUSE0 GPIO_REG(1, GPIO_USE0)

/* Pin functions. */
#define INPUT 0u
#define FUNC1 1u
#define FUNC2 2u
#define FUNC3 3u
#define OUTPUT 8u
#define INT_RISE_EDGE 12u
#define INT_FALL_EDGE 13u

#define GPIO_PORT_A 0u
#define GPIO_PORT_B 1u

/* ======================================================================================
 * Timers (T0Regs, T1Regs, T2Regs)
 * ====================================================================================== */
#define T0_BASE 0x40008000u
#define T1_BASE 0x40020000u
#define T2_BASE 0x40024000u
#define TMR_CTRL 0x00u
#define TMR_LIMIT 0x04u
#define TMR_COUNT 0x08u
#define TMR_CTRL_MODE_MASK 3u       /* 1 count, 2 count with interrupt, 3 watchdog */
#define TMR_CTRL_EN (1u << 4)
#define TMR_CTRL_CLK_SHIFT 6u       /* bits 6..7: clock source, 0 = system clock */
#define TMR_CTRL_KEY_SHIFT 24u

/* ======================================================================================
 * SPI master (Spi0Regs, Spi1Regs)
 * ====================================================================================== */
#define SPI0_BASE 0x40014000u
#define SPI1_BASE 0x4006C000u
#define SPI_CTRL 0x00u
#define SPI_BAUD 0x04u      /* SCK = system clock / (2 x (BAUD + 1)) */
#define SPI_STATUS 0x08u
#define SPI_DATA 0x0Cu
#define SPI_WAITLMT 0x10u   /* poll limit of the single-byte transfers, in units of 8 polls */
#define SPI_CTRL_EN (1u << 0)
#define SPI_CTRL_MSTR (1u << 1)
#define SPI_CTRL_MODE_SHIFT 2u
#define SPI_CTRL_4WIRE (1u << 4)
#define SPI_CTRL_FRAME (1u << 5)
#define SPI_CTRL_BITS_SHIFT 8u   /* bits 8..11: frame bits - 1 */
#define SPI_STATUS_TXFULL (1u << 0)
#define SPI_STATUS_RXNE (1u << 1)
#define SPI_STATUS_BUSY (1u << 2)
#define SPI_FIFO_DEPTH 4u

#define SPI0_MAP_A7_A9 0u
#define SPI1_MAP_B3_B5 1u
#define SPI1_MAP_B19_B21 2u

/* ======================================================================================
 * Flash controller (EfcRegs)
 * ====================================================================================== */
#define EFC_BASE 0x40054000u
#define EFC_CTRL (EFC_BASE + 0x00u)
#define EFC_WREN (EFC_BASE + 0x04u)        /* write-permission key; reads back the key */
#define EFC_ERASE_START (EFC_BASE + 0x08u)
#define EFC_ERASE_LIMIT (EFC_BASE + 0x0Cu)
#define EFC_TC0 (EFC_BASE + 0x10u)
#define EFC_TC1 (EFC_BASE + 0x14u)
#define EFC_CTRL_CACHE_MASK (3u << 12)     /* CTRL bits 12..13 */

/* ======================================================================================
 * USB device controller (UsbRegs), 8-bit registers
 * ====================================================================================== */
#define USB_BASE 0x50010000u
#define USB_FADDR (USB_BASE + 0x00u)
#define USB_POWER (USB_BASE + 0x01u)
#define USB_INTRIN (USB_BASE + 0x02u)    /* read clears */
#define USB_INTROUT (USB_BASE + 0x04u)   /* read clears */
#define USB_INTRUSB (USB_BASE + 0x06u)   /* read clears */
#define USB_INTRINE (USB_BASE + 0x07u)
#define USB_INTROUTE (USB_BASE + 0x08u)
#define USB_INTRUSBE (USB_BASE + 0x0Au)
#define USB_FRAME1 (USB_BASE + 0x0Cu)    /* frame number, low byte */
#define USB_FRAME2 (USB_BASE + 0x0Du)    /* frame number, high 3 bits */
#define USB_INDEX (USB_BASE + 0x0Eu)
#define USB_INMAXP (USB_BASE + 0x10u)    /* indexed */
#define USB_STAS (USB_BASE + 0x11u)      /* indexed: CSR0 for endpoint 0, else IN control */
#define USB_INCSRU (USB_BASE + 0x12u)
#define USB_OUTMAXP (USB_BASE + 0x13u)
#define USB_OUTCSRL (USB_BASE + 0x14u)
#define USB_OUTCSRU (USB_BASE + 0x15u)
#define USB_OUTCOUNT (USB_BASE + 0x16u)  /* OUT byte count, low byte */
#define USB_OUTCOUNT2 (USB_BASE + 0x17u) /* high byte */
#define USB_FIFO_EP0 (USB_BASE + 0x20u)  /* FIFO_EP0..FIFO_EP4, 4 bytes apart */
#define USB_FIFO(ep) (USB_FIFO_EP0 + 4u * (uint32_t)(ep))

#define USB_FADDR_UPDATE 0x80u           /* an address written and not yet taken */

#define USB_POWER_SUSPENDEN 0x01u        /* suspend detection */
#define USB_POWER_SUSPEND 0x02u          /* the controller is suspended */
#define USB_POWER_RESUME 0x04u           /* resume signalling */
#define USB_POWER_RESET 0x08u            /* bus reset in progress */

#define USB_INTRUSB_SUSPEND 0x01u
#define USB_INTRUSB_RESUME 0x02u
#define USB_INTRUSB_RESET 0x04u

#define USB_INTR_EP0 0x01u               /* INTRIN bit of endpoint 0 */
#define USB_INTR_EP1 0x02u               /* INTRIN/INTROUT bit of endpoint 1 */

/* STAS with INDEX 0 (CSR0). */
#define USB_CSR0_OUTPKTRDY 0x01u
#define USB_CSR0_INPKTRDY 0x02u
#define USB_CSR0_SENTSTALL 0x04u         /* write 0 to clear */
#define USB_CSR0_DATAEND 0x08u
#define USB_CSR0_SETUPEND 0x10u
#define USB_CSR0_SENDSTALL 0x20u
#define USB_CSR0_SVDOUTPKTRDY 0x40u      /* write 1: OutPktRdy serviced */
#define USB_CSR0_SVDSETUPEND 0x80u       /* write 1: SetupEnd serviced */

/* STAS with INDEX 1..4 (IN control). */
#define USB_INCSR_INPKTRDY 0x01u
#define USB_INCSR_FIFONE 0x02u
#define USB_INCSR_UNDERRUN 0x04u
#define USB_INCSR_FLUSH 0x08u
#define USB_INCSR_SENDSTALL 0x10u
#define USB_INCSR_SENTSTALL 0x20u        /* write 0 to clear */
#define USB_INCSR_CLRDATATOG 0x40u

#define USB_OUTCSR_OUTPKTRDY 0x01u       /* write 0 to release the packet */
#define USB_OUTCSR_FIFOFULL 0x02u
#define USB_OUTCSR_OVERRUN 0x04u
#define USB_OUTCSR_FLUSH 0x10u
#define USB_OUTCSR_SENDSTALL 0x20u
#define USB_OUTCSR_SENTSTALL 0x40u       /* write 0 to clear */
#define USB_OUTCSR_CLRDATATOG 0x80u

#define USB_OUTCSRU_BULK 0x20u           /* OUTCSRU bit 0x20, set after a bulk receive */

#define USB_EP_PACKET 64u

/* ======================================================================================
 * Cortex-M0 core
 * ====================================================================================== */
#define NVIC_ISER 0xE000E100u
#define NVIC_ICER 0xE000E180u
#define SCB_SCR 0xE000ED10u
#define SCB_SCR_SLEEPDEEP 0x04u
#define IRQ_GPIO 1u
#define IRQ_USB 7u

/* ======================================================================================
 * Boot ROM: the function table the firmware fills at 0x20000030, in this order
 * ====================================================================================== */
enum {
  ROM_SCM_SetSysClk,
  ROM_SCM_LoadHFRoscTrim,
  ROM_EFC_Program,
  ROM_EFC_IsEraseOK,
  ROM_EFC_Erase,
  ROM_EFC_PageProg,
  ROM_EFC_ConfigTiming,
  ROM_EFC_WriteInfo,
  ROM_EFC_Chip_Erase,
  ROM_SQI_PageProg,
  ROM_SQI_Init,
  ROM_SQI_ReadInfo,
  ROM_SQI_WriteInfo,
  ROM_FUNC_COUNT
};

/* The primitives' calling forms. Results: 0 done, nonzero failed, except _EFC_IsEraseOK
 * (1 blank). Flash offsets are from QV03_FLASH_BASE; pages are QV03_FLASH_PAGE_SIZE bytes. */
typedef uint32_t (*RomSetSysClk_t)(uint32_t sel);
typedef uint32_t (*RomLoadHFRoscTrim_t)(void);
typedef uint32_t (*RomProgram_t)(const uint32_t* src, uint32_t offset, uint32_t words);
typedef uint32_t (*RomIsEraseOK_t)(uint32_t first_page, uint32_t last_page);
typedef uint32_t (*RomErase_t)(uint32_t offset);
typedef uint32_t (*RomPageProg_t)(uint32_t offset, const uint32_t* page);
typedef uint32_t (*RomConfigTiming_t)(uint32_t mode, uint32_t tc1, uint32_t tc0);
typedef uint32_t (*RomWriteInfo_t)(const uint8_t* buf, uint32_t offset, uint32_t len);
typedef uint32_t (*RomChipErase_t)(uint32_t param);
typedef uint32_t (*RomSqiPageProg_t)(uint32_t addr, const uint8_t* page);
typedef uint32_t (*RomSqiInit_t)(uint32_t param);
typedef uint32_t (*RomSqiReadInfo_t)(uint8_t* buf, uint32_t addr, uint32_t len);
typedef uint32_t (*RomSqiWriteInfo_t)(const uint8_t* buf, uint32_t addr, uint32_t len);

#define QV03_SOCID 0x03030001u            /* SOCID of the revisions told apart by lot and date */

#endif /* !QV03_LINKER_SCRIPT */

#endif /* QV03_DEVICE_H */
