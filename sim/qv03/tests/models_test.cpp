// The simulated QV03's parts on their own, driven as the firmware or the host would drive them.
#include <gtest/gtest.h>

#include "qv03/chip.h"
#include "qv03/usb_host.h"
#include "fingers/production.h"
#include "qv03/scheduled_frames.h"

namespace qv03 {
namespace {

class ModelTest : public ::testing::Test {
 protected:
  // Each test gets a fresh chip.
  Chip chip_;
};

// ---- flash and boot ROM ----

TEST_F(ModelTest, FlashProgrammingOnlyClearsBitsAndEraseSetsThemAgain) {
  Flash& f = chip_.flash;
  // Erased first, so the page starts all ones whatever it held.
  f.erase_page(START_FLASH_ADD / 1024);
  f.program_word(START_FLASH_ADD, 0xF0F0F0F0);
  f.program_word(START_FLASH_ADD, 0x0FFF00FF);
  // Programming ANDs: 0xF0F0F0F0 & 0x0FFF00FF = 0x00F000F0.
  EXPECT_EQ(f.read32(START_FLASH_ADD), 0x00F000F0u);
  EXPECT_FALSE(f.blank(START_FLASH_ADD / 1024));
  f.erase_page(START_FLASH_ADD / 1024);
  EXPECT_TRUE(f.blank(START_FLASH_ADD / 1024));
  // Counts are per page: two erases and two programs.
  EXPECT_EQ(f.erases.at(START_FLASH_ADD / 1024), 2u);
  EXPECT_EQ(f.programs.at(START_FLASH_ADD / 1024), 2u);
}

TEST_F(ModelTest, FlashFaultsPerPage) {
  Flash& f = chip_.flash;
  const uint32_t page = START_FLASH_ADD / 1024 + 3;
  f.stuck_erase.insert(page);
  f.erase_page(page);
  // A page marked stuck stays non-blank after the erase.
  EXPECT_FALSE(f.blank(page));
  f.failing_program.insert(page + 1);
  f.erase_page(page + 1);
  // Programming a failing page leaves it erased.
  f.program_word((page + 1) * 1024, 0);
  EXPECT_TRUE(f.blank(page + 1));
}

struct KeyCase {
  const char* what;
  uint32_t key;
  uint32_t offset;
  bool allowed;
};

TEST_F(ModelTest, EachFlashRangeOpensOnlyWithItsKey) {
  // Each key opens only its own range; any other key is refused with a violation.
  const KeyCase cases[] = {
      {"area with the area key", QV03_EFC_KEY_AREA, 0x30000, true},
      {"area end with the area key", QV03_EFC_KEY_AREA, 0x3FC00, true},
      {"area with no key", 0, 0x30000, false},
      {"area with the flag key", QV03_EFC_KEY_PROG_FLAG, 0x30000, false},
      {"flag page with its key", QV03_EFC_KEY_PROG_FLAG, QV03_PROG_FLAG_OFFSET, true},
      {"flag page with the area key", QV03_EFC_KEY_AREA, QV03_PROG_FLAG_OFFSET, false},
      {"code with the area key", QV03_EFC_KEY_AREA, 0x1000, false},
      {"chip record with the flag key", QV03_EFC_KEY_PROG_FLAG, QV03_CHIP_RECORD_OFFSET, false},
  };
  for (const auto& c : cases) {
    // A zero byte at the offset makes a successful erase show as 0xFF.
    chip_.flash.load(c.offset, {0x00});
    chip_.efc.wren = c.key;
    chip_.violations.clear();
    // rom.erase returns 0 on success.
    const uint32_t r = chip_.rom.erase(c.offset);
    EXPECT_EQ(r == 0, c.allowed) << c.what;
    EXPECT_EQ(chip_.flash.read8(c.offset), c.allowed ? 0xFF : 0x00) << c.what;
    EXPECT_EQ(chip_.violations.empty(), c.allowed) << c.what;
  }
}

TEST_F(ModelTest, BootRomStartsTheFirmwareOnlyWhileTheFlagPageIsProgrammed) {
  EXPECT_TRUE(chip_.rom.starts_firmware());
  // Without the programmed flag page, power-on ends in download mode within 10 ms.
  chip_.flash.erase_page(QV03_PROG_FLAG_OFFSET / 1024);
  EXPECT_FALSE(chip_.rom.starts_firmware());
  chip_.power_on();
  chip_.run_for(ms(10));
  EXPECT_EQ(chip_.boot_state(), BootState::Download);
  chip_.power_off();
}

TEST_F(ModelTest, EntriesOfTheOtherRevisionAreNoEntries) {
  // This chip has revision B; an address of table A is reported and leads nowhere.
  EXPECT_NE(chip_.rom_entry(ROM_EFC_Erase, 0x0895), nullptr);
  EXPECT_TRUE(chip_.violations.empty());
  // Only the violation is checked, not the returned entry.
  chip_.rom_entry(ROM_EFC_Erase, 0x08A1);
  ASSERT_EQ(chip_.violations.size(), 1u);
  EXPECT_NE(chip_.violations[0].find("no entry of revision B"), std::string::npos);
}

// ---- system control and timers ----

TEST_F(ModelTest, ProtectedRegisterNeedsTheThreeWordUnlock) {
  const uint32_t before = chip_.scm.amodenctrl;
  // Without the unlock the write is refused with one violation.
  chip_.port_write(SCM_AMODENCTRL, 0, 4);
  EXPECT_EQ(chip_.scm.amodenctrl, before);
  EXPECT_EQ(chip_.violations.size(), 1u);
  // The three keys in order open the protection, and REGWP0 then reads SCM_REGWP_OPEN.
  for (uint32_t key : {QV03_REGWP0_KEY1, QV03_REGWP0_KEY2, QV03_REGWP0_KEY3}) chip_.port_write(SCM_REGWP0, key, 4);
  EXPECT_EQ(chip_.port_read(SCM_REGWP0, 4), SCM_REGWP_OPEN);
  chip_.port_write(SCM_AMODENCTRL, 0x5, 4);
  EXPECT_EQ(chip_.scm.amodenctrl, 0x5u);
  // Writing 0 closes it again.
  chip_.port_write(SCM_REGWP0, 0, 4);
  EXPECT_EQ(chip_.port_read(SCM_REGWP0, 4), 0u);
  // A wrong word in the sequence starts it again.
  chip_.port_write(SCM_REGWP0, QV03_REGWP0_KEY1, 4);
  chip_.port_write(SCM_REGWP0, QV03_REGWP0_KEY3, 4);
  chip_.port_write(SCM_REGWP0, QV03_REGWP0_KEY3, 4);
  EXPECT_EQ(chip_.port_read(SCM_REGWP0, 4), 0u);
}

TEST_F(ModelTest, WatchdogCountsAtTheSystemClockAndResetsAtItsLimit) {
  // T0 needs its clock and reset bits, or every write is refused as written while stopped.
  chip_.port_write(SCM_MODCLKCTRL, chip_.scm.modclkctrl | 1u << ID_T0, 4);
  chip_.port_write(SCM_MODRSTCTRL, chip_.scm.modrstctrl | 1u << ID_T0, 4);
  chip_.port_write(T0_BASE + TMR_LIMIT, 12000000, 4);  // one second at 12 MHz
  chip_.port_write(T0_BASE + TMR_CTRL, 0x3u | TMR_CTRL_EN, 4);  // no key: refused
  EXPECT_FALSE(chip_.timers[0].enabled());
  chip_.violations.clear();
  chip_.port_write(T0_BASE + TMR_CTRL, 0x3u | TMR_CTRL_EN | QV03_TMR_KEY << 24, 4);
  const Ns start = chip_.now();
  chip_.run_for(ms(400));
  // 400 ms at 12 MHz is 4,800,000 counts, within 1000.
  EXPECT_NEAR(chip_.port_read(T0_BASE + TMR_COUNT, 4), 4800000.0, 1000.0);
  EXPECT_EQ(chip_.resets().size(), 0u);
  chip_.run_for(ms(700));
  ASSERT_EQ(chip_.resets().size(), 1u);
  // The reset lands within 1 µs after one second, as next_event rounds up to the first whole
  // nanosecond at the limit.
  EXPECT_GE(chip_.resets()[0].time - start, sec(1));
  EXPECT_LT(chip_.resets()[0].time - start, sec(1) + us(1));
  EXPECT_FALSE(chip_.timers[0].enabled()) << "the reset stops the timer";
}

TEST_F(ModelTest, AccessesOfTheWrongWidthOrToNothingAreReported) {
  // An 8-bit read of a 32-bit register, an unmapped address, and a 4-byte write to USB_POWER; only
  // the first two messages are checked.
  chip_.port_read(SCM_SOCID, 1);
  chip_.port_read(0x40100000, 4);
  chip_.port_write(USB_POWER, 0, 4);
  ASSERT_EQ(chip_.violations.size(), 3u);
  EXPECT_NE(chip_.violations[0].find("8-bit access"), std::string::npos);
  EXPECT_NE(chip_.violations[1].find("unmapped"), std::string::npos);
}

// ---- the sensor on its bus ----

class SensorModelTest : public ::testing::Test {
 protected:
  // Records bursts so the capture test can count them.
  void SetUp() override { s_.bursts.turn_on(); }
  // Sensor time, moved forward by each helper.
  Ns t_ = ms(1);
  Ra5131a s_;
  // Command byte 2*reg+1 writes and 2*reg reads. Bytes go 10 µs apart at 1 MHz, and the select
  // drops 1 µs later.
  void write(uint8_t reg, uint8_t v) {
    s_.select(true, t_);
    s_.exchange(static_cast<uint8_t>(2 * reg + 1), t_ += us(10), 1000000);
    s_.exchange(v, t_ += us(10), 1000000);
    s_.select(false, t_ += us(1));
  }
  uint8_t read(uint8_t reg) {
    s_.select(true, t_);
    s_.exchange(static_cast<uint8_t>(2 * reg), t_ += us(10), 1000000);
    const uint8_t v = s_.exchange(0, t_ += us(10), 1000000);
    s_.select(false, t_ += us(1));
    return v;
  }
};

TEST_F(SensorModelTest, SoftResetReadsZeroThenAaWhenDone) {
  EXPECT_EQ(read(0x14) & 0x12, 0x12) << "unconfigured after power-on";
  // Register 0x38 reads 0 during the soft reset and 0xAA once done, after which the unconfigured
  // bits read clear.
  write(0x38, 0x55);
  EXPECT_EQ(read(0x38), 0x00);
  t_ += ms(4);
  EXPECT_EQ(read(0x38), 0xAA);
  EXPECT_EQ(read(0x14) & 0x12, 0);
  // With one failing reset, 0x38 stays 0 even after 10 ms; soft_resets counts both attempts.
  s_.failing_resets = 1;
  write(0x38, 0x55);
  t_ += ms(10);
  EXPECT_EQ(read(0x38), 0x00);
  EXPECT_EQ(s_.soft_resets, 2u);
}

TEST_F(SensorModelTest, CaptureThenBurstReadsTheFrame) {
  std::vector<uint8_t> frame(MP_FRAME_SIZE);
  // Bytes follow i % 251, so a wrong offset shows up in the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i % 251);
  s_.frames = std::make_shared<FixedFrames>(frame, frame);
  write(0x30, 0x55);
  // Bit 0 of register 0x39 stays clear until capture_time has passed.
  EXPECT_EQ(read(0x39) & 1, 0);
  t_ += s_.capture_time;
  EXPECT_EQ(read(0x39) & 1, 1);
  s_.select(true, t_);
  // Command 0x12 starts the burst; each exchange after it returns the next frame byte.
  s_.exchange(0x12, t_ += us(100), 1000000);
  std::vector<uint8_t> got;
  for (size_t i = 0; i < MP_FRAME_SIZE; ++i) got.push_back(s_.exchange(0, t_ += us(8), 1000000));
  s_.select(false, t_);
  EXPECT_EQ(got, frame);
  // The whole frame is one recorded burst.
  ASSERT_EQ(s_.bursts.entries().size(), 1u);
  EXPECT_EQ(s_.bursts.entries()[0].bytes, MP_FRAME_SIZE);
  // Writing 0 to 0x39 clears the ready bit.
  write(0x39, 0x00);
  EXPECT_EQ(read(0x39) & 1, 0);
}

TEST_F(SensorModelTest, OtpReadSequence) {
  const uint8_t seq[][2] = {{0x63, 0x85}, {0x63, 0xEA}, {0x64, 0x94}, {0x64, 0x01}};
  // The expected bytes are OTP offsets 0x194 to 0x197: one read after the opening writes, then one
  // after each 0x77 write to 0x63; 0x8A closes the sequence.
  for (const auto& w : seq) write(w[0], w[1]);
  std::vector<uint8_t> otp{read(0x64)};
  for (int i = 0; i < 3; ++i) {
    write(0x63, 0x77);
    otp.push_back(read(0x64));
  }
  write(0x63, 0x8A);
  EXPECT_EQ(otp, std::vector<uint8_t>(s_.otp.begin() + 0x194, s_.otp.begin() + 0x198));
}

TEST_F(SensorModelTest, DetectionSeesAFingerAfterItsScanAndDrivesTheInterruptPin) {
  std::vector<std::pair<Ns, bool>> pin;
  // Records each pin level with the sensor time it changed.
  s_.on_int = [&](bool level) { pin.push_back({t_, level}); };
  write(0x38, 0x55);
  t_ += ms(3);
  // The soft reset completes once the sensor is fired after 3 ms.
  s_.fire(t_);
  s_.finger_on(ms(20), ms(40));
  // Writing 0x33 arms detection; bit 0 of 0x14 stays clear until the scan after the finger
  // arrives.
  write(0x30, 0x33);
  EXPECT_EQ(read(0x14) & 1, 0);
  const Ns seen = s_.next_event(t_);
  EXPECT_EQ(seen, ms(20) + s_.detect_time);
  t_ = seen;
  s_.fire(t_);
  EXPECT_EQ(read(0x14) & 1, 1);
  t_ = s_.next_event(t_);
  // Lifting the finger at 40 ms is the next event, and it drops the pin.
  EXPECT_EQ(t_, ms(40));
  s_.fire(t_);
  ASSERT_EQ(pin.size(), 2u);
  EXPECT_EQ(pin[0], (std::pair<Ns, bool>{ms(20) + s_.detect_time, true}));
  EXPECT_EQ(pin[1], (std::pair<Ns, bool>{ms(40), false}));
}

TEST_F(SensorModelTest, ScheduledScenesDecideDetectionFramesAndSamples) {
  using fingers::Scene;
  // The checks below show the schedule gives one empty capture, then two with finger 2.
  const auto source = use_synthetic_sensor(
      s_, 7, fingers::Schedule({{Scene::Kind::Empty, 0, 0, 1}, {Scene::Kind::Finger, 2, 16, 2}}));
  const auto check = fingers::otp_bytes(7);
  // The sensor's OTP bytes at 0x194 match those the fingers library gives for seed 7.
  EXPECT_EQ(std::vector<uint8_t>(s_.otp.begin() + 0x194, s_.otp.begin() + 0x198),
            std::vector<uint8_t>(check.begin(), check.end()));
  write(0x38, 0x55);
  t_ += ms(3);
  s_.fire(t_);
  // Arms detection; whether it sees something after its scan, which is also when the chip is
  // told something happens.
  const auto detects = [&] {
    write(0x30, 0x33);
    const Ns event = s_.next_event(t_);
    t_ += s_.detect_time;
    s_.fire(t_);
    const bool seen = (read(0x14) & 1) != 0;
    EXPECT_EQ(event != kNever && event <= t_, seen);
    return seen;
  };
  // A gain-check capture of `scene`: its frame, and the register samples read after it. The
  // frame is read out and the sensor sent to sleep, so the module is done with the capture.
  fingers::SceneSensor model(7);
  const auto capture_matches = [&](const Scene& scene, uint64_t seed) {
    const auto expected = model.capture(scene, seed);
    write(0x30, 0xAA);
    t_ += s_.capture_time;
    s_.select(true, t_);
    s_.exchange(0x12, t_ += us(100), 1000000);
    const uint8_t first = s_.exchange(0, t_ += us(8), 1000000);
    s_.select(false, t_);
    std::vector<uint16_t> samples;
    // Each sample joins register 0x16 as the high byte with 0x17 as the low byte.
    for (size_t i = 0; i < MP_REG_SAMPLE_COUNT; ++i) samples.push_back(static_cast<uint16_t>(read(0x16) << 8 | read(0x17)));
    const bool same = s_.last_frame() == expected.frame && first == expected.frame[0] &&
                      samples == std::vector<uint16_t>(expected.samples.begin(), expected.samples.end());
    EXPECT_EQ(detects(), scene.kind != Scene::Kind::Empty) << "the scene stays until the module is done";
    write(0x30, 0xCC);
    return same;
  };
  EXPECT_FALSE(detects()) << "the empty sensor";
  EXPECT_TRUE(capture_matches({Scene::Kind::Empty, 0, 0, 1}, 1));
  EXPECT_TRUE(detects()) << "finger 2 lies there now";
  EXPECT_TRUE(capture_matches({Scene::Kind::Finger, 2, 16, 2}, 2));
  EXPECT_TRUE(detects()) << "for two captures";
  EXPECT_TRUE(capture_matches({Scene::Kind::Finger, 2, 16, 2}, 3));
  EXPECT_FALSE(detects()) << "the schedule is over: the sensor stays empty";
  EXPECT_EQ(source->schedule().captures_served(), 3u);
  // Once the schedule is spent, captures match a default scene.
  EXPECT_TRUE(capture_matches(Scene{}, 4));
  // A capture whose frame is never read out is not served: the next one takes the same scene.
  source->set_schedule(fingers::Schedule({{Scene::Kind::GlueBlock, 0, 0, 1}}));
  write(0x30, 0x55);
  write(0x30, 0xCC);
  EXPECT_TRUE(detects());
  // A new schedule restarts the served count, and the unread capture did not count.
  EXPECT_EQ(source->schedule().captures_served(), 0u);
  EXPECT_TRUE(capture_matches({Scene::Kind::GlueBlock, 0, 0, 1}, 1));
  EXPECT_FALSE(detects());
}

// ---- the USB controller and the host ----

TEST_F(ModelTest, InterruptRegistersClearWhenRead) {
  // Pull-up, PHY select, clock and reset bits together make the controller attached.
  chip_.port_write(SCM_USBPHYCTRL, USBPHYCTRL_PURES | USBPHYCTRL_PHYSEL, 4);
  chip_.port_write(SCM_MODCLKCTRL, chip_.scm.modclkctrl | 1u << ID_USB, 4);
  chip_.port_write(SCM_MODRSTCTRL, chip_.scm.modrstctrl | 1u << ID_USB, 4);
  ASSERT_TRUE(chip_.usb.connected());
  // The bus reset makes the bus Active at address 0.
  chip_.usb.host_bus_reset();
  const uint8_t setup[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
  EXPECT_EQ(chip_.usb.host_setup(0, setup), Handshake::Ack);
  // Each flag reads once and then reads 0.
  EXPECT_EQ(chip_.port_read(USB_INTRUSB, 1), USB_INTRUSB_RESET);
  EXPECT_EQ(chip_.port_read(USB_INTRUSB, 1), 0u);
  EXPECT_EQ(chip_.port_read(USB_INTRIN, 1), USB_INTR_EP0);
  EXPECT_EQ(chip_.port_read(USB_INTRIN, 1), 0u);
  // The 8 setup bytes wait in the endpoint 0 FIFO.
  EXPECT_EQ(chip_.port_read(USB_OUTCOUNT, 1), 8u);
  // An address written while the status stage is still to come waits for it.
  chip_.port_write(USB_STAS, USB_CSR0_SVDOUTPKTRDY, 1);
  // Arms the zero-length status packet, so the address write below is held.
  chip_.port_write(USB_STAS, USB_CSR0_DATAEND | USB_CSR0_INPKTRDY, 1);
  chip_.port_write(USB_FADDR, 9, 1);
  // The held address reads with the update bit: 9 | 0x80.
  EXPECT_EQ(chip_.port_read(USB_FADDR, 1), 0x89u);
  std::vector<uint8_t> data;
  // Taking the status packet applies the address.
  EXPECT_EQ(chip_.usb.host_in(0, 0, &data, nullptr), Handshake::Ack);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(chip_.port_read(USB_FADDR, 1), 9u);
  EXPECT_EQ(chip_.usb.host_in(0, 0, &data, nullptr), Handshake::NoReply) << "the old address is gone";
}

TEST_F(ModelTest, BulkOutStallAndToggles) {
  chip_.port_write(SCM_USBPHYCTRL, USBPHYCTRL_PURES | USBPHYCTRL_PHYSEL, 4);
  chip_.port_write(SCM_MODCLKCTRL, chip_.scm.modclkctrl | 1u << ID_USB, 4);
  chip_.port_write(SCM_MODRSTCTRL, chip_.scm.modrstctrl | 1u << ID_USB, 4);
  chip_.usb.host_bus_reset();
  // Index 1 selects endpoint 1 for the maxp and csr registers.
  chip_.port_write(USB_INDEX, 1, 1);
  chip_.port_write(USB_OUTMAXP, 64, 1);
  const uint8_t p[3] = {1, 2, 3};
  // The first packet carries DATA0 and is stored.
  EXPECT_EQ(chip_.usb.host_out(0, 1, p, 3, false), Handshake::Ack);
  EXPECT_EQ(chip_.usb.host_out(0, 1, p, 3, true), Handshake::Nak) << "the buffer is full";
  EXPECT_EQ(chip_.port_read(USB_OUTCOUNT, 1), 3u);
  chip_.port_write(USB_OUTCSRL, 0, 1);  // released unread
  // The device now expects DATA1, so this DATA0 packet is a repeat.
  EXPECT_EQ(chip_.usb.host_out(0, 1, p, 3, false), Handshake::Ack) << "a repeat is taken and dropped";
  EXPECT_FALSE(chip_.usb.ep1_out_busy());
  chip_.port_write(USB_OUTCSRL, USB_OUTCSR_SENDSTALL, 1);
  EXPECT_EQ(chip_.usb.host_out(0, 1, p, 3, true), Handshake::Stall);
  EXPECT_TRUE(chip_.port_read(USB_OUTCSRL, 1) & USB_OUTCSR_SENTSTALL);
  // The toggle clear also drops SENDSTALL and SENTSTALL, since the write rebuilds every bit.
  chip_.port_write(USB_OUTCSRL, USB_OUTCSR_CLRDATATOG, 1);
  // After the clear, DATA0 is stored again and the buffer is busy.
  EXPECT_EQ(chip_.usb.host_out(0, 1, p, 3, false), Handshake::Ack);
  EXPECT_TRUE(chip_.usb.ep1_out_busy());
}

}  // namespace
}  // namespace qv03
