// The RA5131A driver against the sensor model: configuration, detection, capture, gain check,
// lost set-ups and a sensor that does not reset.
#include <gtest/gtest.h>

#include <algorithm>

#include "fw_fixture.h"

extern "C" {
#include "RA5131A.h"
}

namespace fwtest {
namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// Drives the RA5131A driver in ModuleTest's simulated module against a sensor model and compares
// the register writes, reads, bus speeds, timings and answers it records with the sequences the
// driver should produce. Expected write sequences are built from config_writes and otp_copy and
// searched for in slices taken with sensor_writes from a remembered index, so only writes after
// that point are compared. Fault flags on the sensor model (lost set-ups, hanging captures,
// failing resets) are set before a request, and the following request checks that the module
// recovers.
Writes otp_copy() {
  return {{0x63, 0x85}, {0x63, 0xEA}, {0x64, 0x94}, {0x64, 0x01}, {0x63, 0x77}, {0x63, 0x77}, {0x63, 0x77}, {0x63, 0x8A}};
}

// Index of the first write of `pattern` in `writes` at or after `from`, or writes.size().
size_t find(const Writes& writes, const Writes& pattern, size_t from = 0) {
  // writes.begin() + from requires from to be at most writes.size(); not found gives
  // writes.size(), so callers test with < size.
  return static_cast<size_t>(std::search(writes.begin() + from, writes.end(), pattern.begin(), pattern.end()) - writes.begin());
}

class SensorTest : public ModuleTest {};

TEST_F(SensorTest, StartUpWritesTheConfigurationInOrder) {
  // The expected start-up order is the 0x38 write, the configuration, the OTP copy, then the 0x39
  // write.
  Writes want{{0x38, 0x55}};
  const Writes config = config_writes(0x27, 0x10);
  want.insert(want.end(), config.begin(), config.end());
  const Writes otp = otp_copy();
  want.insert(want.end(), otp.begin(), otp.end());
  want.push_back({0x39, 0x00});
  EXPECT_EQ(sensor_writes(sensor()), want);
  // The reset read 00 at once and AA 4 ms later; the OTP bytes landed in the area.
  const auto& reads = sensor().reads.entries();
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].reg, 0x38);
  EXPECT_EQ(reads[0].value, 0x00);
  EXPECT_EQ(reads[1].value, 0xAA);
  EXPECT_GE(reads[1].time - reads[0].time, ms(4));
  EXPECT_EQ(area(chip(), CALIB_AREA_OTP, 4), (std::vector<uint8_t>{0x3C, 0x5A, 0x44, 0x77}));
  // Every start-up write must have been clocked at no more than 1.3 MHz.
  for (const auto& w : sensor().writes.entries()) EXPECT_LE(w.sck_hz, 1300000u);
}

TEST_F(SensorTest, StartUpWithAValidRecordCopiesNoOtpBytes) {
  std::vector<uint8_t> area_bytes(CALIB_AREA_SIZE, 0xFF);
  area_bytes[0] = 0xA5;
  area_bytes[1] = 0x5A;
  // A record whose header bytes are 0xA5, 0x5A and whose threshold bytes are 0x21, 0x43 makes
  // start-up configure with those two values instead of 0x27, 0x10.
  area_bytes[CALIB_AREA_THRESHOLD] = 0x21;
  area_bytes[CALIB_AREA_THRESHOLD + 1] = 0x43;
  chip().flash.load(START_FLASH_ADD, area_bytes);
  // Writes made before the power cycle are excluded from the comparison.
  const size_t from = sensor().writes.entries().size();
  ASSERT_TRUE(module_->power_cycle());
  Writes want{{0x38, 0x55}};
  const Writes config = config_writes(0x21, 0x43);
  want.insert(want.end(), config.begin(), config.end());
  want.push_back({0x39, 0x00});
  EXPECT_EQ(sensor_writes(sensor(), from), want);
  EXPECT_EQ(area(chip(), CALIB_AREA_OTP, 4), std::vector<uint8_t>(4, 0xFF));
}

TEST_F(SensorTest, GainCheckOnAnEmptySensor) {
  const size_t from = sensor().writes.entries().size();
  host().in_packets.clear();
  const Exchange e = diy({MP_SUB_GAIN_JUDGE});
  ASSERT_EQ(e.received, qv03::UsbResult::Ok);
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0xFE, 0x00, 0x15, 0x1B}));
  // 6912 frame bytes, 10 big-endian 16-bit samples (20 bytes) and one finger byte: 6912 + 20 + 1 =
  // 6933, so the finger byte is at index 6932.
  ASSERT_EQ(e.data.size(), 6933u);
  EXPECT_EQ(std::vector<uint8_t>(e.data.begin(), e.data.begin() + 6912), qv03::default_empty_frame());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mp_get_u16be(&e.data[6912 + 2 * i]), sensor().samples[i]);
  EXPECT_EQ(e.data[6932], 0) << "no finger";
  // Lets the driver finish restoring the normal configuration after the answer, so those writes
  // are in the log.
  module_->advance(ms(100));
  const Writes writes = sensor_writes(sensor(), from);
  // The slow configuration first, on a bus of at most 400 kHz.
  const size_t slow = find(writes, config_writes(0x27, 0x10, 0x2F));
  ASSERT_LT(slow, writes.size());
  // writes is a slice starting at from, so from is added back to index the full log for the bus
  // speed of each of the 33 writes.
  for (size_t i = from + slow; i < from + slow + 33; ++i) EXPECT_LE(sensor().writes.entries()[i].sck_hz, 400000u);
  // At capture time 0x34 = 27, 0x35 = 10 and the mode is AA.
  const size_t capture = find(writes, {{0x34, 0x27}, {0x35, 0x10}, {0x39, 0x00}, {0x30, 0xAA}}, slow);
  EXPECT_LT(capture, writes.size());
  // Afterwards the normal configuration again.
  EXPECT_LT(find(writes, config_writes(0x27, 0x10), capture), writes.size());
}

TEST_F(SensorTest, GainCheckWithAFingerLeftOnFailsAfterAboutTwoAndAHalfSeconds) {
  // Raised so the host side waits past the roughly 2.5 s the failing check takes.
  module_->read_timeout = sec(5);
  finger_on();
  const size_t from = sensor().writes.entries().size();
  const Exchange e = diy({MP_SUB_GAIN_JUDGE});
  expect_answer(e, MP_ANSWER_FAIL);
  const Ns took = e.answered_at - e.sent_at;
  EXPECT_GE(took, ms(2500));
  EXPECT_LE(took, ms(2800));
  EXPECT_EQ(chip().resets().size(), 1u) << "the waits kick the watchdog";
  const Writes writes = sensor_writes(sensor(), from);
  const Writes normal = config_writes(0x27, 0x10);
  const Writes slow = config_writes(0x27, 0x10, 0x2F);
  // find_end gives the last occurrence, so the comparison below tells which configuration came
  // last.
  const auto last_normal = std::find_end(writes.begin(), writes.end(), normal.begin(), normal.end());
  const auto last_slow = std::find_end(writes.begin(), writes.end(), slow.begin(), slow.end());
  ASSERT_NE(last_normal, writes.end());
  ASSERT_NE(last_slow, writes.end());
  EXPECT_GT(last_normal, last_slow) << "the last configuration is the normal one";
}

TEST_F(SensorTest, GainCheckReportsAFingerThatArrivesDuringTheCheck) {
  // Free at the start, a finger on the sensor when the finger byte is taken.
  sensor().finger_on(chip().now() + ms(150));
  const Exchange e = diy({MP_SUB_GAIN_JUDGE});
  ASSERT_EQ(e.data.size(), 6933u);
  EXPECT_EQ(e.data[6932], 1);
}

// A set-up lost while waiting for the frame: configured again, this request fails, the next works.
TEST_F(SensorTest, LostSetUpDuringACaptureReconfiguresAndFailsThatRequest) {
  finger_on();
  sensor().lose_setup_on_capture = true;
  const uint32_t resets = sensor().soft_resets;
  expect_answer(diy({MP_SUB_GET_IMAGE}), MP_ANSWER_FAIL);
  EXPECT_EQ(sensor().soft_resets, resets + 1);
  const Exchange next = diy({MP_SUB_GET_IMAGE});
  EXPECT_EQ(next.len(), 6913u);
}

TEST_F(SensorTest, LostSetUpDuringDetectionReconfiguresAndFailsThatRequest) {
  finger_on();
  sensor().lose_setup_at = chip().now();
  const size_t from = sensor().writes.entries().size();
  expect_answer(diy({MP_SUB_GET_IMAGE}), MP_ANSWER_FAIL);
  // The normal configuration is written again after the loss; the find result is an index into the
  // slice, compared with the slice's length.
  EXPECT_LT(find(sensor_writes(sensor(), from), config_writes(0x27, 0x10)), sensor().writes.entries().size() - from);
  // No burst read was made, so no frame was read after the set-up was lost.
  EXPECT_TRUE(sensor().bursts.entries().empty());
  EXPECT_EQ(diy({MP_SUB_GET_IMAGE}).len(), 6913u);
}

TEST_F(SensorTest, CaptureThatNeverFinishesFailsAfterSeventyTries) {
  finger_on();
  sensor().captures_hang = true;
  const Exchange e = diy({MP_SUB_GET_IMAGE});
  expect_answer(e, MP_ANSWER_FAIL);
  // The failing answer must arrive between 70 and 90 ms after the request.
  EXPECT_GE(e.answered_at - e.sent_at, ms(70));
  EXPECT_LE(e.answered_at - e.sent_at, ms(90));
  // After another 10 ms the model's mode must read 0xCC.
  module_->advance(ms(10));
  EXPECT_EQ(sensor().mode(), 0xCC);
}

class DeadSensorTest : public ModuleTest {
 protected:
  // Runs through ModuleTest's Prepare hook, so every reset of the sensor model fails from start-up
  // on.
  void Prepare() override { sensor().failing_resets = UINT32_MAX; }
};

TEST_F(DeadSensorTest, ModuleStillEnumeratesAndAnswersButCapturesFail) {
  EXPECT_EQ(sensor().soft_resets, 8u) << "eight tries at start-up";
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
  finger_on();
  const uint32_t before = sensor().soft_resets;
  expect_answer(diy({MP_SUB_GET_IMAGE}), MP_ANSWER_FAIL);
  // A multiple of eight fits repeated configurations each giving up after eight resets.
  EXPECT_EQ((sensor().soft_resets - before) % 8, 0u) << "eight tries per configuration";
  EXPECT_GT(sensor().soft_resets, before);
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

}  // namespace
}  // namespace fwtest
