/* QV12 register map: the blocks the flash algorithm touches, their register layout and fields.
 *
 * APB peripherals sit at 0x40000000 + 0x4000 x id. Each block's layout is given as a struct so
 * that offsets have names; the registers are reached through qv12_io.h, never through these
 * structs directly, so the same code runs on the chip and against the host model. */
#ifndef QV12_H
#define QV12_H

#include <stddef.h>
#include <stdint.h>

#define QV12_APB_BASE      0x40000000u
#define QV12_APB(id)       (QV12_APB_BASE + 0x4000u * (id))
#define SCM_BASE           QV12_APB(0)  /* system control */
#define EFC_BASE           QV12_APB(21) /* embedded flash controller */
#define CACHE_BASE         QV12_APB(35) /* flash cache */

#define QV12_FLASH_WINDOW  0x10000000u /* the array is read and written here */
#define QV12_FLASH_SIZE    0x80000u    /* 512 KB */
#define QV12_PAGE_SIZE     512u        /* erase and program unit */
#define QV12_TRIM_WORDS    0x10080020u /* factory oscillator trim, one 16-bit word per grade */
#define QV12_USB_CTRL_BYTE 0x50040072u /* USB controller byte whose bit 4 feeds the trim reference */

/* Read-write data of the algorithm. Everything goes into one section that is loaded whole
 * (zeros included) and is reached through the static base register on the chip. */
#define QV12_PRGDATA __attribute__((section("PrgData")))

/* ---- EFC_REGS: embedded flash controller ---------------------------------------------------- */
typedef struct {
  uint32_t TC0, TC1, TC2, TC3; /* 0x00 timing */
  uint32_t STS;                /* 0x10 */
  uint32_t PEA;                /* 0x14 */
  uint32_t CTRL;               /* 0x18 */
  uint32_t WEN;                /* 0x1C */
  uint32_t DATA;               /* 0x20 */
  uint32_t KEY0, KEY1;         /* 0x24 */
  uint32_t CHK0, CHK1;         /* 0x2C */
  uint32_t INTEN;              /* 0x34 */
  uint32_t INT;                /* 0x38 */
  uint32_t SMW;                /* 0x3C */
  uint32_t EVRF;               /* 0x40 */
  uint32_t ECC0, ECC1, ECC2;   /* 0x44 */
  uint32_t reserved0[2];
  uint32_t PREAD;              /* 0x58 */
  uint32_t reserved1[2];
  uint32_t ECC3;               /* 0x64 */
  uint32_t WHV_ARRAY;          /* 0x68 */
  uint32_t WMV_ARRAY;          /* 0x6C */
} EFC_REGS;

#ifndef __cplusplus /* checked where the C sources compile */
_Static_assert(offsetof(EFC_REGS, STS) == 0x10, "EFC STS");
_Static_assert(offsetof(EFC_REGS, CHK0) == 0x2C, "EFC CHK0");
_Static_assert(offsetof(EFC_REGS, EVRF) == 0x40, "EFC EVRF");
_Static_assert(offsetof(EFC_REGS, PREAD) == 0x58, "EFC PREAD");
_Static_assert(offsetof(EFC_REGS, WMV_ARRAY) == 0x6C, "EFC WMV_ARRAY");
#endif

#define EFC_STS_Busy           (1u << 0)
#define EFC_STS_Buf_empty      (1u << 1)
#define EFC_STS_Buf_ptr_Pos    2u
#define EFC_STS_Buf_ptr_Msk    (0xFu << EFC_STS_Buf_ptr_Pos)
#define EFC_STS_Key_en         (1u << 10)
#define EFC_STS_Err_num_Pos    24u
#define EFC_STS_Err_num_Msk    (0xFFu << EFC_STS_Err_num_Pos)

#define EFC_CTRL_WMV_Pos       10u
#define EFC_CTRL_WMV_Msk       (0x7u << EFC_CTRL_WMV_Pos)
#define EFC_CTRL_WHV_Pos       13u
#define EFC_CTRL_WHV_Msk       (0xFu << EFC_CTRL_WHV_Pos)
#define EFC_CTRL_WIPGM_th_Pos  17u
#define EFC_CTRL_WIPGM_th_Msk  (0x3Fu << EFC_CTRL_WIPGM_th_Pos)
#define EFC_CTRL_HW_MR         (1u << 23)
#define EFC_CTRL_EV            (1u << 24)
#define EFC_CTRL_PV            (1u << 25)
#define EFC_CTRL_MAS1          (1u << 29)
#define EFC_CTRL_SMW_en        (1u << 30)
#define EFC_CTRL_SMW_EVPV      (1u << 31)

#define EFC_WEN_We_addr_Msk    0x1FFFFFu
#define EFC_WEN_Wen            (1u << 31)
#define EFC_PEA_Pe_addr_Msk    0x1FFFFFu
#define EFC_DATA_Boundary_Msk  0x0FFFFFFFu /* low 28 bits: end of region 1 */

#define EFC_SMW_N_sme_Pos      0u
#define EFC_SMW_N_sme_Msk      (0xFFu << EFC_SMW_N_sme_Pos)
#define EFC_SMW_N_smp_Pos      8u
#define EFC_SMW_N_smp_Msk      (0xFFu << EFC_SMW_N_smp_Pos)
#define EFC_SMW_SME_Fail       (1u << 16)
#define EFC_SMW_SMP_Fail       (1u << 17)
#define EFC_SMW_Use_sep_WHV    (1u << 18)

/* ---- SCM_REGS: system control --------------------------------------------------------------- */
typedef struct {
  uint32_t reserved0[3];
  uint32_t SYSCLKCTRL;         /* 0x0C */
  uint32_t reserved1;
  uint32_t HFROSCCTRL;         /* 0x14 */
  uint32_t reserved2;
  uint32_t AMODENCTRL;         /* 0x1C */
  uint32_t reserved3[10];
  uint32_t REGWP0;             /* 0x48 */
  uint32_t reserved4[13];
  uint32_t TRIM_CTRL;          /* 0x80 */
  uint32_t TRIM_STD_MIN;       /* 0x84 */
  uint32_t TRIM_STD_MAX;       /* 0x88 */
  uint32_t TRIM_THRESHOLD_MIN; /* 0x8C */
  uint32_t TRIM_THRESHOLD_MAX; /* 0x90 */
} SCM_REGS;

#ifndef __cplusplus /* checked where the C sources compile */
_Static_assert(offsetof(SCM_REGS, SYSCLKCTRL) == 0x0C, "SCM SYSCLKCTRL");
_Static_assert(offsetof(SCM_REGS, AMODENCTRL) == 0x1C, "SCM AMODENCTRL");
_Static_assert(offsetof(SCM_REGS, REGWP0) == 0x48, "SCM REGWP0");
_Static_assert(offsetof(SCM_REGS, TRIM_CTRL) == 0x80, "SCM TRIM_CTRL");
_Static_assert(offsetof(SCM_REGS, TRIM_THRESHOLD_MAX) == 0x90, "SCM TRIM_THRESHOLD_MAX");
#endif

#define SCM_SYSCLKCTRL_FclkSrc     (1u << 0)
#define SCM_SYSCLKCTRL_Clk32kSel   (1u << 1)
#define SCM_SYSCLKCTRL_FclkSel_Pos 2u
#define SCM_SYSCLKCTRL_FclkSel_Msk (0x3u << SCM_SYSCLKCTRL_FclkSel_Pos)
#define SCM_SYSCLKCTRL_RoscClkSel  (1u << 4)
#define SCM_SYSCLKCTRL_ExtClkSel   (1u << 5)
#define SCM_SYSCLKCTRL_Setting_Msk 0x3Fu       /* bits 0-5: the clock selection */
#define SCM_SYSCLKCTRL_Keep_Msk    0xF9FFFFC0u /* what a new setting leaves alone */

#define SCM_HFROSCCTRL_HFROscCRE       (1u << 0)
#define SCM_HFROSCCTRL_HFROscTrim_Pos  8u
#define SCM_HFROSCCTRL_HFROscTrim_Msk  (0x3FFu << SCM_HFROSCCTRL_HFROscTrim_Pos)
#define SCM_HFROSCCTRL_HFROscGrade_Pos 18u
#define SCM_HFROSCCTRL_HFROscGrade_Msk (0x3u << SCM_HFROSCCTRL_HFROscGrade_Pos)

#define SCM_AMODENCTRL_Hfrosc      (1u << 0)
#define SCM_AMODENCTRL_Xtal        (1u << 8)

#define SCM_TRIM_CTRL_TrimStart          (1u << 0)
#define SCM_TRIM_CTRL_TrimRefClkSel_Pos  1u
#define SCM_TRIM_CTRL_TrimRefClkSel_Msk  (0x7u << SCM_TRIM_CTRL_TrimRefClkSel_Pos)

/* ---- CACHE_REGS: flash cache ---------------------------------------------------------------- */
typedef struct {
  uint32_t CTRL;
} CACHE_REGS;

#define CACHE_CTRL_Flush  (1u << 24)
#define CACHE_CTRL_Bypass (1u << 25)

/* Register access by block and name, e.g. EFC_RD(CTRL), SCM_WR(REGWP0, 0). */
#define EFC_REG(name)     (EFC_BASE + (uint32_t)offsetof(EFC_REGS, name))
#define SCM_REG(name)     (SCM_BASE + (uint32_t)offsetof(SCM_REGS, name))
#define CACHE_REG(name)   (CACHE_BASE + (uint32_t)offsetof(CACHE_REGS, name))
#define EFC_RD(name)      qv12_rd32(EFC_REG(name))
#define EFC_WR(name, v)   qv12_wr32(EFC_REG(name), (v))
#define SCM_RD(name)      qv12_rd32(SCM_REG(name))
#define SCM_WR(name, v)   qv12_wr32(SCM_REG(name), (v))
#define CACHE_RD(name)    qv12_rd32(CACHE_REG(name))
#define CACHE_WR(name, v) qv12_wr32(CACHE_REG(name), (v))

#include "qv12_io.h"

/* Read-modify-write of the field msk of the register at reg. */
static inline void qv12_set_field(uint32_t reg, uint32_t msk, uint32_t value) {
  qv12_wr32(reg, (qv12_rd32(reg) & ~msk) | (value & msk));
}

#endif /* QV12_H */
