/* System control of the QV12. */
#include "Scm.h"

#include "Efc.h"
#include "QV12.h"
#include "qv12_keys.h"
#include "system_QV12.h"

/* Every call of SCM_HFRoscAutoTrim stores its f here, including calls that then return 1.
   SCM_SetSysClk passes it back when it restarts the auto-trim after a clock change. */
QV12_PRGDATA uint32_t gAutoTrimRefFreq;

/* A setting carries the oscillator grade in bits 6-7 above the SYSCLKCTRL bits. For example,
   SYS_CLK_96M 140 gives grade 140 >> 6 = 2 and FclkSel (140 & 0xC) >> 2 = 3. */
#define SETTING_GRADE_POS 6u
#define GRADE_96M         2u
#define HFROSC_96M        96000000u
#define CNT_MS_96M        24000u
#define CNT_US_96M        13u
#define TRIM_MID_SCALE    0x200u
#define SLOW_FCLK_SEL     1u
/* A trim word whose low 12 bits are all set means the chip holds no trim for that grade. Otherwise
   bits 10-11 are the grade and bits 0-9 the trim value. */
#define TRIM_NONE         0xFFFu
#define TRIM_WORD_MSK     0xFFFu
#define TRIM_GRADE_POS    10u
#define TRIM_VALUE_MSK    0x3FFu
#define USB_TRIM_REF      0x10u /* bit of the USB controller byte that feeds reference 2 */

static uint32_t grade_of(uint32_t hfroscctrl) {
  return (hfroscctrl & SCM_HFROSCCTRL_HFROscGrade_Msk) >> SCM_HFROSCCTRL_HFROscGrade_Pos;
}

/* Sets bits of a protected register: REGWP0 unlock sequence, the change, REGWP0 back to 0. */
static void scm_set_protected(uint32_t reg, uint32_t bits) {
  SCM_WR(REGWP0, QV12_REGWP0_UNLOCK1);
  SCM_WR(REGWP0, QV12_REGWP0_UNLOCK2);
  SCM_WR(REGWP0, QV12_REGWP0_UNLOCK3);
  qv12_wr32(reg, qv12_rd32(reg) | bits);
  SCM_WR(REGWP0, 0);
}

/* Delay count for the new divider: (count << fclk_sel + 4) / 8, at least 1. */
static uint32_t scale_count(uint32_t count, uint32_t fclk_sel) {
  /* The count is rounded to the nearest eighth of count << fclk_sel. With FclkSel 3, 24000 stays
     24000. With FclkSel 0, (24000 + 4) / 8 = 3000 and (13 + 4) / 8 = 2. */
  uint32_t scaled = ((count << fclk_sel) + 4u) / 8u;
  return scaled != 0 ? scaled : 1u;
}

int SCM_LoadHFRoscTrim(void) {
  uint32_t grade = grade_of(SCM_RD(HFROSCCTRL));
  /* The words are 16 bits apart, one per grade, so grade 2 reads 0x10080024. */
  uint32_t trim = qv12_rd16(QV12_TRIM_WORDS + 2u * grade) & TRIM_WORD_MSK;
  /* When no trim is stored, it returns before any register is touched. */
  if (trim == TRIM_NONE) return 1;

  /* The oscillator takes the new grade and trim with its CRE and the auto-trim stopped. */
  uint32_t osc = SCM_RD(HFROSCCTRL);
  uint32_t trim_ctrl = SCM_RD(TRIM_CTRL);
  SCM_WR(HFROSCCTRL, osc & ~SCM_HFROSCCTRL_HFROscCRE);
  SCM_WR(TRIM_CTRL, trim_ctrl & ~SCM_TRIM_CTRL_TrimStart);
  uint32_t trimmed = osc & ~(SCM_HFROSCCTRL_HFROscCRE | SCM_HFROSCCTRL_HFROscGrade_Msk |
                             SCM_HFROSCCTRL_HFROscTrim_Msk);
  trimmed |= (trim >> TRIM_GRADE_POS) << SCM_HFROSCCTRL_HFROscGrade_Pos;
  trimmed |= (trim & TRIM_VALUE_MSK) << SCM_HFROSCCTRL_HFROscTrim_Pos;
  /* The new grade and trim go in while CRE is still clear. CRE is then set back to its state on
     entry in a separate write. */
  SCM_WR(HFROSCCTRL, trimmed);
  SCM_WR(HFROSCCTRL, trimmed | (osc & SCM_HFROSCCTRL_HFROscCRE));
  /* Restoring TRIM_CTRL restarts the auto-trim only if it was running on entry. */
  SCM_WR(TRIM_CTRL, trim_ctrl);
  return 0;
}

int SCM_HFRoscAutoTrim(uint32_t r, uint32_t f) {
  uint32_t count;
  gAutoTrimRefFreq = f;
  if (SCM_RD(SYSCLKCTRL) & (SCM_SYSCLKCTRL_FclkSrc | SCM_SYSCLKCTRL_RoscClkSel | SCM_SYSCLKCTRL_ExtClkSel))
    return 1; /* not running from the high-frequency oscillator */

  /* Cases 0-2 derive the count from SystemFrequency with fixed divisors. Cases 3-5 divide it by
     the caller's f. */
  switch (r) {
    case 0:
      count = SystemFrequency / 1000u;
      break;
    case 1:
      count = SystemFrequency / 5859u;
      /* The crystal is switched on through the REGWP0 sequence, and only when it is off. */
      if (!(SCM_RD(AMODENCTRL) & SCM_AMODENCTRL_Xtal)) scm_set_protected(SCM_REG(AMODENCTRL), SCM_AMODENCTRL_Xtal);
      break;
    case 2: {
      count = SystemFrequency >> 11;
      uint8_t usb = qv12_rd8(QV12_USB_CTRL_BYTE);
      if (!(usb & USB_TRIM_REF)) qv12_wr8(QV12_USB_CTRL_BYTE, (uint8_t)(usb | USB_TRIM_REF));
      break;
    }
    case 3:
    case 4:
    case 5:
      /* This also keeps count from dividing by zero. */
      if (f == 0) return 1; /* no reference frequency given */
      count = SystemFrequency / f;
      break;
    default:
      /* Any r above 5 returns here with TRIM_CTRL untouched. */
      return 1;
  }

  /* The auto-trim stays stopped while the thresholds and the reference change. It is started only
     at the end. */
  SCM_WR(TRIM_CTRL, SCM_RD(TRIM_CTRL) & ~SCM_TRIM_CTRL_TrimStart);
  /* Thresholds at 200/1000 of the count either side (count / 5 cannot overflow), the standard
   * window at 1/1000. */
  SCM_WR(TRIM_THRESHOLD_MIN, count - count / 5u);
  /* At 96 MHz with r 0, count is 96000, which gives thresholds 76800 and 115200 and a standard
     window of 95904 to 96096. */
  SCM_WR(TRIM_THRESHOLD_MAX, count + count / 5u);
  SCM_WR(TRIM_STD_MIN, count - count / 1000u);
  SCM_WR(TRIM_STD_MAX, count + count / 1000u);
  qv12_set_field(SCM_REG(TRIM_CTRL), SCM_TRIM_CTRL_TrimRefClkSel_Msk, (r & 7u) << SCM_TRIM_CTRL_TrimRefClkSel_Pos);
  SCM_WR(TRIM_CTRL, SCM_RD(TRIM_CTRL) | SCM_TRIM_CTRL_TrimStart);
  return 0;
}

void SCM_SetSysClk(uint32_t setting) {
  uint32_t grade = setting >> SETTING_GRADE_POS;
  uint32_t fclk_sel = (setting & SCM_SYSCLKCTRL_FclkSel_Msk) >> SCM_SYSCLKCTRL_FclkSel_Pos;
  uint32_t current = SCM_RD(SYSCLKCTRL) & SCM_SYSCLKCTRL_Setting_Msk;
  /* For example, SYSCLKCTRL bits 0x0C on grade 2 give 0x0C | 0x80 = 140, so SYS_CLK_96M returns at
     once without masking interrupts. */
  if ((current | (grade_of(SCM_RD(HFROSCCTRL)) << SETTING_GRADE_POS)) == setting) return;

  uint32_t mask = qv12_irq_save();
  uint32_t trim_ctrl = SCM_RD(TRIM_CTRL);
  SCM_WR(TRIM_CTRL, trim_ctrl & ~SCM_TRIM_CTRL_TrimStart);

  EFC_ConfigTiming(EFC_TIMING_SLOWEST); /* safe for any clock met on the way */

  if (!(SCM_RD(AMODENCTRL) & SCM_AMODENCTRL_Hfrosc)) scm_set_protected(SCM_REG(AMODENCTRL), SCM_AMODENCTRL_Hfrosc);

  /* A grade change first drops FclkSel to 1 and rewrites the grade until it reads back. It then
     sets the trim to mid-scale and loads the factory trim. The result of that load is ignored, so
     mid-scale stays when the chip holds no trim. */
  if (grade_of(SCM_RD(HFROSCCTRL)) != grade) {
    qv12_set_field(SCM_REG(SYSCLKCTRL), SCM_SYSCLKCTRL_FclkSel_Msk, SLOW_FCLK_SEL << SCM_SYSCLKCTRL_FclkSel_Pos);
    do {
      qv12_set_field(SCM_REG(HFROSCCTRL), SCM_HFROSCCTRL_HFROscGrade_Msk, grade << SCM_HFROSCCTRL_HFROscGrade_Pos);
    } while (grade_of(SCM_RD(HFROSCCTRL)) != grade);
    qv12_set_field(SCM_REG(HFROSCCTRL), SCM_HFROSCCTRL_HFROscTrim_Msk, TRIM_MID_SCALE << SCM_HFROSCCTRL_HFROscTrim_Pos);
    SCM_LoadHFRoscTrim();
  }

  /* The oscillator figures are set for 96 MHz. SystemFrequency starts from that value and is
     divided below. */
  gHFRoscFreq = HFROSC_96M;
  gCntMs = CNT_MS_96M;
  gCntUs = CNT_US_96M;
  SystemFrequency = gHFRoscFreq;

  /* The whole setting goes in, grade bits included; the USB clock select (bits 25-26) clears. */
  SCM_WR(SYSCLKCTRL, (SCM_RD(SYSCLKCTRL) & SCM_SYSCLKCTRL_Keep_Msk) | setting);
  /* The new clock settles before the flash timing is raised to match it. */
  qv12_nop5();

  /* With FclkSel 3, (96000000 << 3) >> 3 stays 96 MHz, and 768000000 still fits in 32 bits.
     FclkSel 0 gives 12 MHz. */
  SystemFrequency = (SystemFrequency << fclk_sel) >> 3;
  EFC_ConfigTiming(SystemFrequency);

  /* The auto-trim is restarted with its old reference so that its thresholds follow the new
     SystemFrequency. That call sets TrimStart itself. */
  if (trim_ctrl & SCM_TRIM_CTRL_TrimStart)
    SCM_HFRoscAutoTrim((trim_ctrl & SCM_TRIM_CTRL_TrimRefClkSel_Msk) >> SCM_TRIM_CTRL_TrimRefClkSel_Pos,
                       gAutoTrimRefFreq);

  gCntMs = (uint16_t)scale_count(gCntMs, fclk_sel);
  gCntUs = (uint8_t)scale_count(gCntUs, fclk_sel);
  /* Only TrimStart is taken from trim_ctrl, which leaves the auto-trim on or off as it was on
     entry. */
  qv12_set_field(SCM_REG(TRIM_CTRL), SCM_TRIM_CTRL_TrimStart, trim_ctrl);
  qv12_irq_restore(mask);
}
