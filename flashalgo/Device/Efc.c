/* Embedded flash controller of the QV12. */
#include "Efc.h"

QV12_PRGDATA uint32_t nKeyPermission[QV12_BLOCK_KEY_COUNT] = QV12_BLOCK_KEYS;

#define PAGE_MASK (QV12_PAGE_SIZE - 1u)
#define BURSTS_PER_PAGE 8u
#define WORDS_PER_BURST 16u

/* Regions of the write permission (offsets). */
#define PROTECTED_START 0x78000u /* per-4 KB keys from here ... */
#define REGION2_END     0x7F000u /* ... up to here */
#define REGION3_END     0x80000u
#define REGION4_END     0x80200u

/* Smart-write settings. */
#define WIPGM_TH        0x13u
#define PROG_WHV        0x55555554u
#define PROG_WMV        0x66666666u
#define PROG_PULSES     12u   /* N_smp */
#define ERASE_WHV       0xDDDB9542u
#define ERASE_WMV       0x55555555u
#define ERASE_PULSES    0x2Eu /* N_sme */
#define ERASE_EVRF      (QV12_PAGE_SIZE - 4u) /* offset of a page's last word */

/* Chip erase settings. */
#define CHIP_ERASE_PAGE 0x18000u
#define CHIP_ERASE_WMV  5u
#define CHIP_ERASE_WHV  13u

/* Flash timing by system clock: TC0, TC1, TC2, TC3 for clocks up to `limit` Hz. */
static const struct {
  uint32_t limit;
  uint32_t tc[4];
} timing[] = {
    {1000000u, {0x01010101u, 0x01020101u, 0x00000000u, 0x00000000u}},
    {2000000u, {0x01010101u, 0x01030102u, 0x00000000u, 0x00000000u}},
    {4000000u, {0x02020202u, 0x02060104u, 0x00000000u, 0x00000100u}},
    {6000000u, {0x03030303u, 0x03090106u, 0x00000000u, 0x00000100u}},
    {12000000u, {0x05050605u, 0x0612020Bu, 0x00000001u, 0x00000300u}},
    {18000000u, {0x08080908u, 0x091A0211u, 0x00000001u, 0x00000501u}},
    {24000000u, {0x0A0A0C0Au, 0x0C230316u, 0x00000001u, 0x00000701u}},
    {36000000u, {0x0F0F110Fu, 0x12340421u, 0x00111002u, 0x00100A02u}},
    {48000000u, {0x14141714u, 0x1845052Cu, 0x00111002u, 0x00100E02u}},
    {72000000u, {0x1D1D221Du, 0x24680841u, 0x00222003u, 0x00201504u}},
    {96000000u, {0x27272D27u, 0x308A0A57u, 0x00222004u, 0x00201C05u}},
    {0xFFFFFFFFu, {0x3A3A443Au, 0x48CF0F82u, 0x00444006u, 0x00402B08u}},
};

void EFC_ConfigTiming(uint32_t hz) {
  unsigned row = 0;
  while (hz > timing[row].limit) ++row; /* the last limit is the largest clock there is */
  EFC_WR(TC0, timing[row].tc[0]);
  EFC_WR(TC1, timing[row].tc[1]);
  EFC_WR(TC2, timing[row].tc[2]);
  EFC_WR(TC3, timing[row].tc[3]);
}

/* Writes a start code and waits for the controller; returns the status that ended the wait. */
static uint32_t efc_run(uint32_t trigger, uint16_t code) {
  uint32_t sts;
  qv12_wr16(trigger, code);
  do {
    sts = EFC_RD(STS);
  } while (sts & EFC_STS_Busy);
  return sts;
}

/* Smart-write set-up shared by program and erase: the high and middle voltage arrays and the
 * pulse count field of SMW given by pulses_msk. */
static void efc_smart_write(uint32_t whv, uint32_t wmv, uint32_t pulses_msk, uint32_t pulses) {
  EFC_WR(CTRL, EFC_RD(CTRL) | EFC_CTRL_SMW_en | EFC_CTRL_SMW_EVPV);
  qv12_set_field(EFC_REG(CTRL), EFC_CTRL_WIPGM_th_Msk, WIPGM_TH << EFC_CTRL_WIPGM_th_Pos);
  EFC_WR(SMW, EFC_RD(SMW) | EFC_SMW_Use_sep_WHV);
  EFC_WR(WHV_ARRAY, whv);
  EFC_WR(WMV_ARRAY, wmv);
  qv12_set_field(EFC_REG(SMW), pulses_msk, pulses);
}

void EFC_MpuWrEnable(uint32_t o) {
  uint32_t boundary = EFC_RD(DATA) & EFC_DATA_Boundary_Msk;
  if (o < boundary) {
    EFC_WR(CHK0, QV12_REGION_KEY1);
  } else if (o < REGION2_END) {
    EFC_WR(CHK0, QV12_REGION_KEY2);
    if (o >= PROTECTED_START && (EFC_RD(STS) & EFC_STS_Key_en))
      EFC_WR(CHK1, nKeyPermission[(o - PROTECTED_START) >> 12]);
  } else if (o < REGION3_END) {
    EFC_WR(CHK0, QV12_REGION_KEY3);
  } else if (o < REGION4_END) {
    EFC_WR(CHK0, QV12_REGION_KEY4);
  } else {
    EFC_WR(CHK0, 0);
  }
}

/* Word i (a byte index, multiple of 4) of a page whose data ends at len: little-endian from buf,
 * 0xFF for every byte at or beyond len. Reads buf a byte at a time, so buf needs no alignment. */
static uint32_t page_word(const uint8_t *buf, uint32_t i, uint32_t len) {
  uint32_t word = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    uint32_t byte = i + b < len ? buf[i + b] : 0xFFu;
    word |= byte << (8 * b);
  }
  return word;
}

int EFC_PageProg(uint32_t o, const uint8_t *buf, uint32_t len) {
  uint32_t p = o & ~PAGE_MASK;
  uint32_t mask = qv12_irq_save();
  int result = 0;
  EFC_WR(WEN, EFC_WEN_Wen | p);
  efc_smart_write(PROG_WHV, PROG_WMV, EFC_SMW_N_smp_Msk, PROG_PULSES << EFC_SMW_N_smp_Pos);
  uint32_t i = 0;
  for (uint32_t burst = 0; burst < BURSTS_PER_PAGE; ++burst) {
    for (uint32_t w = 0; w < WORDS_PER_BURST; ++w, i += 4)
      qv12_wr32(QV12_FLASH_WINDOW + p + i, page_word(buf, i, len));
    efc_run(QV12_CMD_PROGRAM_ADDR, QV12_CMD_PROGRAM_CODE);
    if (EFC_RD(SMW) & EFC_SMW_SMP_Fail) {
      result = 1;
      break;
    }
  }
  EFC_WR(WEN, 0);
  qv12_irq_restore(mask);
  return result;
}

int EFC_Erase(uint32_t p, uint32_t count) {
  int result = 0;
  efc_smart_write(ERASE_WHV, ERASE_WMV, EFC_SMW_N_sme_Msk, ERASE_PULSES << EFC_SMW_N_sme_Pos);
  for (; count != 0; --count, p += QV12_PAGE_SIZE) {
    uint32_t mask = qv12_irq_save();
    EFC_WR(WEN, EFC_WEN_Wen | p);
    EFC_WR(PEA, p);
    EFC_WR(EVRF, ERASE_EVRF);
    efc_run(QV12_CMD_ERASE_ADDR, QV12_CMD_ERASE_CODE);
    uint32_t failed = EFC_RD(SMW) & EFC_SMW_SME_Fail;
    qv12_irq_restore(mask);
    if (failed) {
      result = 1;
      break;
    }
  }
  EFC_WR(WEN, 0);
  return result;
}

void EFC_ChipErase(void) {
  uint32_t mask = qv12_irq_save();
  EFC_WR(CHK0, QV12_REGION_KEY1);
  EFC_WR(CTRL, EFC_RD(CTRL) & ~EFC_CTRL_SMW_en);
  EFC_WR(WEN, EFC_WEN_Wen | CHIP_ERASE_PAGE);
  EFC_WR(PEA, CHIP_ERASE_PAGE);
  qv12_set_field(EFC_REG(CTRL), EFC_CTRL_WMV_Msk, CHIP_ERASE_WMV << EFC_CTRL_WMV_Pos);
  qv12_set_field(EFC_REG(CTRL), EFC_CTRL_WHV_Msk, CHIP_ERASE_WHV << EFC_CTRL_WHV_Pos);
  EFC_WR(CTRL, EFC_RD(CTRL) | EFC_CTRL_MAS1);
  efc_run(QV12_CMD_ERASE_ADDR, QV12_CMD_ERASE_CODE);
  EFC_WR(CTRL, EFC_RD(CTRL) & ~EFC_CTRL_MAS1);
  EFC_WR(CHK0, 0);
  qv12_irq_restore(mask);
}

int EFC_IsEraseOK(uint32_t o, uint32_t n, uint32_t ev) {
  uint32_t mask = qv12_irq_save();
  int result = 0;
  EFC_WR(CTRL, EFC_RD(CTRL) & ~EFC_CTRL_SMW_en);
  EFC_WR(CTRL, EFC_RD(CTRL) | EFC_CTRL_HW_MR);
  qv12_set_field(EFC_REG(CTRL), EFC_CTRL_EV, (ev & 1u) ? EFC_CTRL_EV : 0);
  for (uint32_t left = n * 4; left != 0;) {
    uint32_t in_page = o & PAGE_MASK;
    uint32_t chunk = QV12_PAGE_SIZE - in_page;
    if (chunk > left) chunk = left;
    EFC_WR(PEA, o);
    EFC_WR(EVRF, in_page + chunk - 4);
    if (efc_run(QV12_CMD_VERIFY_ADDR, QV12_CMD_VERIFY_CODE) & EFC_STS_Err_num_Msk) {
      result = 1;
      break;
    }
    o += chunk;
    left -= chunk;
  }
  EFC_WR(CTRL, EFC_RD(CTRL) & ~EFC_CTRL_EV);
  qv12_irq_restore(mask);
  return result;
}
