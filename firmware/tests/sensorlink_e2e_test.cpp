// SensorLink, as a program linked against it uses it, talking to the real command loop of the
// module firmware over the simulated USB bulk device.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "e2e_fixture.h"
#include "fp_formats.h"
#include "module_protocol.h"
#include "sensorlink/sensorlink.h"

namespace fwtest {
namespace {

class SensorLinkE2e : public HostLibraryTest {
 protected:
  void SetUp() override {
    HostLibraryTest::SetUp();
    // A failed assertion here ends the test with h_ still null, so TearDown skips the close and
    // only the base fixture is torn down.
    ASSERT_EQ(QVH_OpenDevice(0, &h_), 0);
  }
  void TearDown() override {
    if (h_) QVH_CloseDevice(h_);
    HostLibraryTest::TearDown();
  }
  // Clears h_ after the close so that, if the open below fails before storing a new handle,
  // TearDown does not close the same handle a second time.
  void reopen() {
    QVH_CloseDevice(h_);
    h_ = nullptr;
    ASSERT_EQ(QVH_OpenDevice(0, &h_), 0);
  }
  void* h_ = nullptr;
};

TEST_F(SensorLinkE2e, DeviceInformation) {
  uint8_t info[TDEVINFO_SIZE] = {};
  ASSERT_EQ(QVH_GetDevInfo(h_, info), 0);
  // Building a std::string from a char pointer stops at the first NUL, so this field must end
  // inside the buffer; the 12 bytes at offset 16 are compared by fixed length and need no
  // terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info)), "RE5131Z_OV0.09");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 16), 12), "HHN97918ABCD");
  EXPECT_EQ(std::vector<uint8_t>(info + 28, info + 32), std::vector<uint8_t>(4, 0));
}

// With a finger on, each of the three captures must return the sensor's latest frame.
TEST_F(SensorLinkE2e, FramesAreTheSensorsFrames) {
  sensor().finger_on(chip().now());
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> frame(MP_FRAME_SIZE);
    ASSERT_EQ(QVH_RA5131A_GetImgSrc(h_, frame.data()), 0);
    EXPECT_EQ(frame, sensor().last_frame());
  }
  // The sensor logs one read burst per capture, so any extra read by the library or the firmware
  // would push this count past three.
  EXPECT_EQ(sensor().bursts.entries().size(), 3u);
}

TEST_F(SensorLinkE2e, NoFingerGetsTheFailAnswerInVirtualTime) {
  const qv03::Ns t0 = chip().now();
  std::vector<uint8_t> frame(MP_FRAME_SIZE);
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h_, frame.data()), 1);
  // The fail answer comes only after 50 to 60 ms of simulated time have passed, not at once.
  EXPECT_GE(chip().now() - t0, qv03::ms(50));
  EXPECT_LE(chip().now() - t0, qv03::ms(60));
}

TEST_F(SensorLinkE2e, CalibrationUploadThenReadBack) {
  std::vector<uint8_t> read(CALIB_RECORD_READ_SIZE);
  EXPECT_EQ(QVH_RA5131A_GetAdjustImg(h_, read.data()), QVH_NO_CALIB_DATA);

  std::vector<uint8_t> rec(CALIB_RECORD_SIZE);
  // Each byte is i*13+1 modulo 256: for example, byte 0 is 1, byte 1 is 14 and byte 20 is 261-256
  // = 5, so a shifted or cut-short copy fails the comparisons below.
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 13 + 1);
  rec[CALIB_RECORD_THRESHOLD] = 0x12;
  rec[CALIB_RECORD_THRESHOLD + 1] = 0x34;
  ASSERT_EQ(QVH_RA5131A_T_SetAdjData1(h_, rec.data(), static_cast<int>(rec.size())), 0);
  // The two marker bytes sit ahead of the record, which therefore starts at START_FLASH_ADD+2.
  EXPECT_EQ(chip().flash.dump(START_FLASH_ADD, 2), (std::vector<uint8_t>{0xA5, 0x5A}));
  EXPECT_EQ(chip().flash.dump(START_FLASH_ADD + 2, CALIB_RECORD_SIZE), rec);
  ASSERT_EQ(QVH_RA5131A_GetAdjustImg(h_, read.data()), 0);
  // Only the first CALIB_RECORD_READ_SIZE bytes of the stored record come back.
  EXPECT_EQ(read, std::vector<uint8_t>(rec.begin(), rec.begin() + CALIB_RECORD_READ_SIZE));
}

TEST_F(SensorLinkE2e, ThresholdsSurviveAPowerCycle) {
  std::vector<uint8_t> rec(CALIB_RECORD_SIZE, 0x40);
  rec[CALIB_RECORD_THRESHOLD] = 0x2A;
  rec[CALIB_RECORD_THRESHOLD + 1] = 0x0B;
  ASSERT_EQ(QVH_RA5131A_T_SetAdjData1(h_, rec.data(), static_cast<int>(rec.size())), 0);
  // A threshold change lasts until the next start only.
  EXPECT_EQ(QVH_RA5131A_T_SetLmt0(h_, 0x3011), 0);
  ASSERT_TRUE(module_->power_cycle());
  reopen();
  // The scan starts after the writes made before this request, so only the set-ups that the
  // request triggers are counted.
  const size_t from = sensor().writes.entries().size();
  // The gain check configures the sensor twice (slow, then normal) with the pair in use.
  std::vector<uint8_t> adj(MP_ADJ_DATA0_SIZE);
  int len = 0;
  ASSERT_EQ(QVH_RA5131A_T_GetAdjData0(h_, adj.data(), &len), 0);
  EXPECT_EQ(len, static_cast<int>(MP_ADJ_DATA0_SIZE));
  module_->advance(qv03::ms(100));  // the normal set-up follows the reply
  int configs = 0;
  // The bound i+3 < size keeps w[i+3] in range. A run of four consecutive writes to registers 0x0A
  // to 0x0D counts as one configuration, and its values must be the stored pair twice, with
  // neither byte of 0x3011.
  for (size_t i = from; i + 3 < sensor().writes.entries().size(); ++i) {
    const auto& w = sensor().writes.entries();
    if (w[i].reg == 0x0A && w[i + 1].reg == 0x0B && w[i + 2].reg == 0x0C && w[i + 3].reg == 0x0D) {
      ++configs;
      EXPECT_EQ(w[i].value, 0x2A);
      EXPECT_EQ(w[i + 1].value, 0x0B);
      EXPECT_EQ(w[i + 2].value, 0x2A);
      EXPECT_EQ(w[i + 3].value, 0x0B);
    }
  }
  EXPECT_EQ(configs, 2);
}

TEST_F(SensorLinkE2e, CaptureWithExtrasCarriesTheStoredOtpBytes) {
  sensor().finger_on(chip().now());
  std::vector<uint8_t> adj(MP_ADJ_DATA1_SIZE);
  int len = 0;
  ASSERT_EQ(QVH_RA5131A_T_GetAdjData1(h_, adj.data(), &len), 0);
  ASSERT_EQ(len, static_cast<int>(MP_ADJ_DATA1_SIZE));
  // The reply starts with the frame, then holds a big-endian sample count at MP_REG_SAMPLES_OFFSET
  // and ends with exactly four OTP bytes from MP_OTP_OFFSET.
  EXPECT_EQ(std::vector<uint8_t>(adj.begin(), adj.begin() + MP_FRAME_SIZE), sensor().last_frame());
  EXPECT_EQ(mp_get_u16be(&adj[MP_REG_SAMPLES_OFFSET]), sensor().samples[0]);
  EXPECT_EQ(std::vector<uint8_t>(adj.begin() + MP_OTP_OFFSET, adj.end()), (std::vector<uint8_t>{0x3C, 0x5A, 0x44, 0x77}));
  EXPECT_EQ(fp_check_bytes_valid(&adj[MP_OTP_OFFSET]), 1) << "a genuine sensor's check pairs";
}

TEST_F(SensorLinkE2e, AWatchdogRestartIsATransferFailureUntilReopened) {
  sensor().finger_on(chip().now());
  // The host stops after the header of a request: the module resets and comes back.
  const uint8_t header[6] = {0xEF, 0x01, 0xFE, 0x00, 0x0A, 0x00};
  // The header goes out raw through the simulated host, not through the library, so the open
  // handle does not learn of the reset that follows.
  ASSERT_EQ(module_->host().bulk_out(header, 6, qv03::ms(100)), qv03::UsbResult::Ok);
  module_->advance(qv03::sec(6));
  ASSERT_EQ(chip().resets().back().cause, qv03::ResetCause::Watchdog);
  uint8_t info[TDEVINFO_SIZE] = {};
  // The handle opened before the reset fails with RT_PACKAGE_ERR. Only a new handle gets answers
  // again, and the finger placed earlier still yields a frame.
  EXPECT_EQ(QVH_GetDevInfo(h_, info), RT_PACKAGE_ERR);
  reopen();
  EXPECT_EQ(QVH_GetDevInfo(h_, info), 0);
  std::vector<uint8_t> frame(MP_FRAME_SIZE);
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h_, frame.data()), 0);
}

}  // namespace
}  // namespace fwtest
