// The chip model's own rules, which the algorithm's tests lean on: permission keys and start
// codes are checked, programming only clears bits, busy lasts a few polls, and protected system
// registers change only inside the unlock sequence.
#include <gtest/gtest.h>

#include "qv12_model.h"

extern "C" {
#include "Device/qv12_keys.h"
}

namespace qv12 {
namespace {

constexpr uint32_t SMW_SME_Fail = 1u << 16, SMW_SMP_Fail = 1u << 17, CTRL_SMW_en = 1u << 30;

void start_page_erase(Qv12Model& chip, uint32_t page, uint32_t chk0) {
  chip.write(reg::CHK0, 4, chk0, true);
  chip.write(reg::CTRL, 4, CTRL_SMW_en, true);
  chip.write(reg::WEN, 4, 0x80000000 | page, true);
  chip.write(reg::PEA, 4, page, true);
  chip.write(QV12_CMD_ERASE_ADDR, 2, QV12_CMD_ERASE_CODE, true);
}

TEST(Qv12Model, EraseNeedsTheRegionKey) {
  Qv12Model chip;
  std::fill_n(chip.flash() + 0x5000, 512, 0x00);
  start_page_erase(chip, 0x5000, QV12_REGION_KEY1);  // 0x5000 lies in region 2
  EXPECT_EQ(chip.peek(reg::SMW) & SMW_SME_Fail, SMW_SME_Fail);
  EXPECT_EQ(chip.flash()[0x5000], 0x00);
  ASSERT_EQ(chip.ops().size(), 1u);
  EXPECT_FALSE(chip.ops()[0].permitted);

  start_page_erase(chip, 0x5000, QV12_REGION_KEY2);
  EXPECT_EQ(chip.peek(reg::SMW) & SMW_SME_Fail, 0u);
  EXPECT_EQ(chip.flash()[0x5000], 0xFF);
  EXPECT_EQ(chip.flash()[0x51FF], 0xFF);
  EXPECT_TRUE(chip.faults().empty());
}

TEST(Qv12Model, ProgramClearsBitsOnlyAndBusyLastsItsPolls) {
  Qv12Model chip;
  chip.flash()[0x10] = 0xF0;
  chip.write(reg::CHK0, 4, QV12_REGION_KEY1, false);
  chip.write(reg::CTRL, 4, CTRL_SMW_en, false);
  chip.write(reg::WEN, 4, 0x80000000, false);
  chip.write(reg::FLASH + 0x10, 4, 0x3C3C3C3C, false);
  EXPECT_EQ(chip.read(reg::STS, 4, false) & 0x3Cu, 1u << 2);  // one word in the burst buffer
  chip.write(QV12_CMD_PROGRAM_ADDR, 2, QV12_CMD_PROGRAM_CODE, false);
  EXPECT_EQ(chip.read(reg::STS, 4, false) & 1u, 1u);
  EXPECT_EQ(chip.read(reg::STS, 4, false) & 1u, 1u);
  EXPECT_EQ(chip.read(reg::STS, 4, false) & 1u, 0u);
  EXPECT_EQ(chip.flash()[0x10], 0x30);
  EXPECT_EQ(chip.flash()[0x11], 0x3C);
  EXPECT_EQ(chip.peek(reg::SMW) & SMW_SMP_Fail, 0u);

  // A word outside the write-enabled page is not taken.
  chip.write(reg::FLASH + 0x200, 4, 0, false);
  ASSERT_EQ(chip.faults().size(), 1u);
}

TEST(Qv12Model, VerifyCountsWordsNotErased) {
  Qv12Model chip;
  chip.flash()[0x208] = 0x00;
  chip.flash()[0x3FC] = 0x7F;
  chip.write(reg::PEA, 4, 0x204, false);
  chip.write(reg::EVRF, 4, 0x1FC, false);
  chip.write(QV12_CMD_VERIFY_ADDR, 2, QV12_CMD_VERIFY_CODE, false);
  EXPECT_EQ(chip.peek(reg::STS) >> 24, 2u);
  chip.write(reg::EVRF, 4, 0x1F8, false);  // up to the word before 0x3FC
  chip.write(QV12_CMD_VERIFY_ADDR, 2, QV12_CMD_VERIFY_CODE, false);
  EXPECT_EQ(chip.peek(reg::STS) >> 24, 1u);
}

TEST(Qv12Model, ProtectedRegisterChangesOnlyWhenUnlocked) {
  Qv12Model chip;
  chip.write(reg::AMODENCTRL, 4, 0x101, false);
  EXPECT_EQ(chip.peek(reg::AMODENCTRL), reset::AMODENCTRL);
  for (uint32_t b : {QV12_REGWP0_UNLOCK1, QV12_REGWP0_UNLOCK3}) chip.write(reg::REGWP0, 4, b, false);  // out of order
  chip.write(reg::AMODENCTRL, 4, 0x101, false);
  EXPECT_EQ(chip.peek(reg::AMODENCTRL), reset::AMODENCTRL);
  for (uint32_t b : {QV12_REGWP0_UNLOCK1, QV12_REGWP0_UNLOCK2, QV12_REGWP0_UNLOCK3}) chip.write(reg::REGWP0, 4, b, false);
  chip.write(reg::AMODENCTRL, 4, 0x101, false);
  EXPECT_EQ(chip.peek(reg::AMODENCTRL), 0x101u);
  chip.write(reg::REGWP0, 4, 0, false);
  chip.write(reg::AMODENCTRL, 4, 0x001, false);
  EXPECT_EQ(chip.peek(reg::AMODENCTRL), 0x101u);
  EXPECT_EQ(chip.protected_refusals(), 3u);
}

}  // namespace
}  // namespace qv12
