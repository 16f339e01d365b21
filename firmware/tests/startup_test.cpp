// Start-up, the boot pin, the watchdog and an unrecognised chip, on the simulated module.
#include <gtest/gtest.h>

#include "fw_fixture.h"

extern "C" {
#include "Common.h"
#include "UsbBase.h"
#include "scm.h"
}

namespace fwtest {
namespace {

class StartupTest : public ModuleTest {};

bool written(const qv03::Chip& chip, uint32_t addr, uint32_t value) {
  return std::any_of(chip.scm.writes.entries().begin(), chip.scm.writes.entries().end(),
                     [&](const qv03::RegWrite& w) { return w.addr == addr && w.value == value; });
}

TEST_F(StartupTest, RegisterEffects) {
  const qv03::Chip& c = chip();
  // Module clocks and resets were written with GPIO, USB, flash controller and SPI1 running;
  // SPI0 and timer 0 were added later by their own set-up.
  EXPECT_TRUE(written(c, SCM_MODCLKCTRL, 0x08200082));
  EXPECT_TRUE(written(c, SCM_MODRSTCTRL, 0x08200082));
  EXPECT_EQ(c.scm.modclkctrl, 0x08200082u | 1u << ID_SPI0 | 1u << ID_T0);
  // 24 MHz, with the boot ROM's words for it.
  EXPECT_EQ(c.scm.selection(), SYS_CLK_24M);
  EXPECT_EQ(SystemFrequency, 24000000u);
  EXPECT_EQ(c.sram32(0x20000000), 12000000u);
  EXPECT_EQ(c.sram32(0x20000020), 2u);
  EXPECT_EQ(c.sram32(0x20000024), 2u);
  EXPECT_EQ(c.sram32(0x20000028), 6000u);
  EXPECT_EQ(c.scm.memremap, 2u);
  // The SRAM scrambling keys, loaded under the second write-protect register, which is closed.
  EXPECT_EQ(c.scm.sram_addr_key, QV03_SRAM_KEY);
  EXPECT_EQ(c.scm.sram_data_key, QV03_SRAM_KEY >> 8);
  EXPECT_FALSE(c.scm.regwp1_open);
  EXPECT_FALSE(c.scm.unlocked());
  // Analog modules off; pins.
  EXPECT_EQ(c.scm.amodenctrl & (0x10044u | 1u << 17), 0u);
  EXPECT_FALSE(c.gpio.pullup(GPIO_PORT_B, 10));
  EXPECT_FALSE(c.gpio.pullup(GPIO_PORT_A, 0));
  EXPECT_TRUE(c.gpio.pullup(GPIO_PORT_B, 12));
  EXPECT_EQ(c.gpio.function(GPIO_PORT_B, 11), OUTPUT) << "the sensor's chip select";
  EXPECT_EQ(c.gpio.function(GPIO_PORT_A, 8), FUNC1) << "SPI0";
  // Interrupts on, the GPIO interrupt enabled, USB polled, the watchdog running on timer 0.
  EXPECT_FALSE(c.irq_masked());
  EXPECT_EQ(c.nvic_enabled(), 1u << IRQ_GPIO);
  EXPECT_EQ(gUsbMode, 1u);
  EXPECT_EQ(g_cWathDogFlag, 1u);
  EXPECT_EQ(c.timers[0].mode(), 3u);
  EXPECT_TRUE(c.timers[0].enabled());
  EXPECT_EQ(c.timers[0].limit(), 120000000u);
  // B0 was high: the program flag stays.
  EXPECT_TRUE(c.rom.starts_firmware());
}

class BootPinTest : public ModuleTest {
 protected:
  void Prepare() override { chip().set_boot_pin_low(true); }
};

TEST_F(BootPinTest, HeldLowAtPowerOnTheNextResetStaysInTheBootRom) {
  EXPECT_EQ(chip().flash.dump(QV03_PROG_FLAG_OFFSET, 1024), std::vector<uint8_t>(1024, 0xFF));
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u) << "this start runs normally";
  chip().set_boot_pin_low(false);
  EXPECT_FALSE(module_->power_cycle());
  EXPECT_EQ(chip().boot_state(), qv03::BootState::Download);
  EXPECT_FALSE(module_->listed());
}

// The host sends the header of a request with ten payload bytes and then nothing.
TEST_F(StartupTest, WatchdogResetsFourToFiveSecondsAfterTheLastKick) {
  const std::vector<uint8_t> header{0xEF, 0x01, 0xFE, 0x00, 0x0A, 0x00};
  const Ns sent = chip().now();
  ASSERT_EQ(host().bulk_out(header.data(), header.size(), ms(100)), qv03::UsbResult::Ok);
  const size_t resets = chip().resets().size();
  module_->advance(sec(10));
  ASSERT_EQ(chip().resets().size(), resets + 1) << "exactly one reset";
  const qv03::ResetEvent& reset = chip().resets().back();
  EXPECT_EQ(reset.cause, qv03::ResetCause::Watchdog);
  EXPECT_GE(reset.time - sent, sec(4));
  EXPECT_LE(reset.time - sent, sec(5));
  // The module came back: enumerated and answering.
  EXPECT_TRUE(module_->listed());
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

TEST_F(StartupTest, NoResetWhileTheMainLoopRuns) {
  const size_t resets = chip().resets().size();
  module_->advance(sec(60));
  EXPECT_EQ(chip().resets().size(), resets);
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

// Regression: a chip whose boot ROM was not recognised jumped through an unset table at the
// first clock change and hung before the watchdog ran.
class UnrecognisedChipModuleTest : public ModuleTest {
 protected:
  UnrecognisedChipModuleTest() : ModuleTest(config()) {}
  static qv03::ChipConfig config() {
    qv03::ChipConfig c;
    c.socid = 0x03030002;
    return c;
  }
};

TEST_F(UnrecognisedChipModuleTest, StartsAtTheBootRomsClockAndRefusesFlashWrites) {
  EXPECT_EQ(chip().boot_state(), qv03::BootState::Running);
  EXPECT_EQ(SystemFrequency, 12000000u);
  EXPECT_EQ(chip().system_hz(), 12000000u);
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
  std::vector<uint8_t> chunk{MP_SUB_WRITE_CALIB, 0, 0x04, 0x00};
  chunk.resize(4 + 1024, 0x11);
  expect_answer(diy(chunk), MP_ANSWER_FAIL);
  EXPECT_EQ(chip().rom.erase_calls, 0u);
  EXPECT_EQ(chip().flash.read8(START_FLASH_ADD + 2), 0xFF);
}

}  // namespace
}  // namespace fwtest
