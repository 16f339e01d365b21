// The host commands answered by the real command loop, through the simulated USB host.
#include <gtest/gtest.h>

#include <string>

#include "fw_fixture.h"

extern "C" {
#include "Command.h"
#include "QvCBW.h"
#include "RA5131A.h"
}

namespace fwtest {
namespace {

class CommandTest : public ModuleTest {};

std::vector<uint8_t> dev_info_bytes() {
  std::vector<uint8_t> want(32, 0);
  const std::string version = "RE5131Z_OV0.09";
  std::copy(version.begin(), version.end(), want.begin());
  const std::string sn = "HHN97918ABCD";  // chip record bytes 8..19
  std::copy(sn.begin(), sn.end(), want.begin() + 16);
  return want;
}

std::vector<size_t> streamed(size_t tail) {
  std::vector<size_t> sizes{4};
  sizes.insert(sizes.end(), 108, 64);
  sizes.push_back(tail);
  return sizes;
}

TEST_F(CommandTest, DeviceInformationCarriesVersionAndSerial) {
  const Exchange e = exchange(CMD_GET_DEV_INFO, {});
  ASSERT_EQ(e.received, qv03::UsbResult::Ok);
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0x04, 0x00, 0x20, 0x00}));
  EXPECT_EQ(e.data, dev_info_bytes());
}

TEST_F(CommandTest, CommandsAndSubCommandsNotServed) {
  struct Case {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> block;
  } cases[] = {
      {"device configuration", CMD_GET_DEV_CONFIG, {}, {0x13, 0x02, 0x00, 0x00}},
      {"command 0x55", 0x55, {1, 2, 3}, {0x55, 0x02, 0x00, 0x00}},
      {"sub-command 0x02", CMD_DIY, {0x02}, {0xFE, 0x02, 0x00, 0x00}},
      {"the command test's erase payload", CMD_DIY, {0xFE, 0x1A, 0x02, 0x00}, {0xFE, 0x02, 0x00, 0x00}},
  };
  const auto flash = chip().flash.bytes();
  for (const auto& c : cases) {
    const Exchange e = exchange(c.cmd, c.payload);
    EXPECT_EQ(e.received, qv03::UsbResult::Ok) << c.what;
    EXPECT_EQ(e.block, c.block) << c.what;
    EXPECT_TRUE(e.data.empty()) << c.what;
  }
  EXPECT_EQ(chip().flash.bytes(), flash);
}

TEST_F(CommandTest, SubCommandF4AnswersTheDeviceInformation) {
  const Exchange e = diy({MP_SUB_GET_DEV_INFO});
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0xFE, 0x00, 0x20, 0x00}));
  EXPECT_EQ(e.data, dev_info_bytes());
  EXPECT_TRUE(chip().usb.outcsru() & USB_OUTCSRU_BULK) << "set after the bulk receive";
}

TEST_F(CommandTest, FrameCaptureStreamsTheSensorsFrame) {
  finger_on();
  host().in_packets.clear();
  const Exchange e = diy({MP_SUB_GET_IMAGE});
  ASSERT_EQ(e.received, qv03::UsbResult::Ok);
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0xFE, 0x00, 0x01, 0x1B}));
  ASSERT_EQ(e.data.size(), 6913u);
  EXPECT_EQ(std::vector<uint8_t>(e.data.begin(), e.data.begin() + 6912), sensor().last_frame());
  EXPECT_EQ(sensor().last_frame(), qv03::default_finger_frame());
  EXPECT_EQ(e.data[6912], 0);
  EXPECT_EQ(host().in_packets.entries(), streamed(1));
  module_->advance(ms(10));
  EXPECT_EQ(sensor().mode(), 0xCC) << "the sensor sleeps after the capture";
  // One burst: chip select, at least 100 us, command 0x12, then exactly the frame's bytes.
  const auto& bursts = sensor().bursts.entries();
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_GE(bursts[0].command_start - bursts[0].select, us(100));
  EXPECT_EQ(bursts[0].bytes, 6912u);
}

TEST_F(CommandTest, FrameCaptureTakesAnyFrameTheSourceGives) {
  std::vector<uint8_t> frame(MP_FRAME_SIZE);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i / 96);  // row number
  sensor().frames = std::make_shared<qv03::FixedFrames>(frame, qv03::default_empty_frame());
  finger_on();
  const Exchange e = diy({MP_SUB_GET_IMAGE});
  ASSERT_EQ(e.data.size(), 6913u);
  EXPECT_EQ(std::vector<uint8_t>(e.data.begin(), e.data.begin() + 6912), frame);
}

TEST_F(CommandTest, CaptureWithoutFingerFailsAfterAboutFiftyMilliseconds) {
  const Exchange e = diy({MP_SUB_GET_IMAGE});
  expect_answer(e, MP_ANSWER_FAIL);
  const Ns took = e.answered_at - e.sent_at;
  EXPECT_GE(took, ms(50));
  EXPECT_LE(took, ms(60));
  EXPECT_TRUE(sensor().bursts.entries().empty());
}

// The length tests look at the low byte of cLen only.
TEST_F(CommandTest, LengthTests) {
  finger_on();
  std::vector<uint8_t> long01(257, 0);
  long01[0] = MP_SUB_GET_IMAGE;
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint16_t want_len;
    std::vector<uint8_t> want_tail;  // the last data bytes
  } cases[] = {
      {"[01] with cLen 257", long01, 6913, {0}},
      {"[01, 00]", {0x01, 0x00}, 1, {1}},
      {"[F8, 00]", {0xF8, 0x00}, 1, {1}},
      {"[F6, 00]", {0xF6, 0x00}, 1, {1}},
      {"[F7, 30]", {0xF7, 0x30}, 1, {1}},
      {"[F5, 00]", {0xF5, 0x00}, 1, {1}},
  };
  for (const auto& c : cases) {
    const Exchange e = diy(c.payload);
    EXPECT_EQ(e.received, qv03::UsbResult::Ok) << c.what;
    EXPECT_EQ(e.sw(), RT_OK) << c.what;
    EXPECT_EQ(e.len(), c.want_len) << c.what;
    ASSERT_GE(e.data.size(), c.want_tail.size()) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(e.data.end() - c.want_tail.size(), e.data.end()), c.want_tail) << c.what;
  }
}

TEST_F(CommandTest, CaptureWithExtrasAddsSamplesOtpAndStatus) {
  finger_on();
  // No valid record: the start-up copied the sensor's OTP bytes into the area.
  EXPECT_EQ(area(chip(), CALIB_AREA_OTP, 4), (std::vector<uint8_t>{0x3C, 0x5A, 0x44, 0x77}));
  host().in_packets.clear();
  const size_t reads_before = sensor().reads.entries().size();
  const Exchange e = diy({MP_SUB_GET_IMAGE_EXT});
  ASSERT_EQ(e.received, qv03::UsbResult::Ok);
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0xFE, 0x00, 0x19, 0x1B}));
  ASSERT_EQ(e.data.size(), 6937u);
  EXPECT_EQ(std::vector<uint8_t>(e.data.begin(), e.data.begin() + 6912), sensor().last_frame());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(mp_get_u16be(&e.data[6912 + 2 * i]), sensor().samples[i]) << "sample " << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(e.data.begin() + 6932, e.data.begin() + 6936),
            (std::vector<uint8_t>{0x3C, 0x5A, 0x44, 0x77}));
  EXPECT_EQ(e.data[6936], 0);
  EXPECT_EQ(host().in_packets.entries(), streamed(25));
  // Samples: register 0x16 then 0x17, the first at least 100 ms after the burst, then 8 ms apart.
  std::vector<qv03::SensorAccess> samples;
  const auto& reads = sensor().reads.entries();
  for (size_t i = reads_before; i < reads.size(); ++i) {
    if (reads[i].reg == 0x16 || reads[i].reg == 0x17) samples.push_back(reads[i]);
  }
  ASSERT_EQ(samples.size(), 20u);
  ASSERT_EQ(sensor().bursts.entries().size(), 1u);
  EXPECT_GE(samples[0].time - sensor().bursts.entries()[0].release, ms(100));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(samples[2 * i].reg, 0x16);
    EXPECT_EQ(samples[2 * i + 1].reg, 0x17);
    if (i > 0) {
      EXPECT_GE(samples[2 * i].time - samples[2 * i - 2].time, ms(8));
      EXPECT_LT(samples[2 * i].time - samples[2 * i - 2].time, ms(9));
    }
  }
}

// ---- the calibration record ----

class CalibrationTest : public ModuleTest {
 protected:
  Exchange chunk(uint8_t index, uint16_t size, uint16_t stride = 1024, int announced = -1) {
    std::vector<uint8_t> p{MP_SUB_WRITE_CALIB, index, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    for (uint16_t i = 0; i < size; ++i) {
      const size_t at = static_cast<size_t>(index) * stride + i;
      p.push_back(at < rec_.size() ? rec_[at] : 0xEE);
    }
    return exchange(CMD_DIY, p, announced);
  }
  void upload() {
    for (uint8_t i = 0; i < 7; ++i) expect_answer(chunk(i, i < 6 ? 1024 : 792), MP_ANSWER_OK);
  }
  std::vector<uint8_t> rec_ = calib_record(0x12, 0x34);
};

TEST_F(CalibrationTest, ReadBeforeAnyUploadAnswersNoData) {
  const Exchange e = diy({MP_SUB_READ_CALIB});
  expect_answer(e, MP_ANSWER_NO_CALIB);
}

TEST_F(CalibrationTest, UploadThenReadBack) {
  upload();
  EXPECT_EQ(area(chip(), 0, 2), (std::vector<uint8_t>{0xA5, 0x5A}));
  EXPECT_EQ(area(chip(), 2, CALIB_RECORD_SIZE), rec_);
  EXPECT_EQ(g_cFPD_TH[0], 0x12);
  EXPECT_EQ(g_cFPD_TH[1], 0x34);

  host().in_packets.clear();
  const Exchange e = diy({MP_SUB_READ_CALIB});
  ASSERT_EQ(e.received, qv03::UsbResult::Ok);
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0xFE, 0x00, 0x17, 0x1B}));
  ASSERT_EQ(e.data.size(), 6935u);
  EXPECT_EQ(std::vector<uint8_t>(e.data.begin(), e.data.begin() + 6934),
            std::vector<uint8_t>(rec_.begin(), rec_.begin() + 6934));
  EXPECT_EQ(e.data[6934], 0);
  EXPECT_EQ(host().in_packets.entries(), streamed(23));
}

TEST_F(CalibrationTest, ThresholdsSurviveAPowerCycle) {
  upload();
  ASSERT_TRUE(module_->power_cycle());
  const auto writes = sensor_writes(sensor());
  const auto want = config_writes(0x12, 0x34);
  ASSERT_GE(writes.size(), want.size());
  // The last configuration the start-up wrote carries the stored pair.
  const auto it = std::find_end(writes.begin(), writes.end(), want.begin(), want.end());
  EXPECT_NE(it, writes.end());
  EXPECT_EQ(g_cFPD_TH[0], 0x12);
  EXPECT_EQ(g_cFPD_TH[1], 0x34);
}

// After chunk 0 of 1024 bytes: which chunks are taken, and that a refused one changes nothing.
struct ChunkCase {
  const char* name;
  std::vector<std::pair<uint8_t, uint16_t>> before;  // chunks sent first, all accepted
  uint8_t index;
  uint16_t size;
  int announced;  // cLen to announce, -1 for 4 + size
  uint8_t want;
};

class ChunkRuleTest : public CalibrationTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkRuleTest, AcceptsOrRefuses) {
  const ChunkCase& c = GetParam();
  for (const auto& [index, size] : c.before) expect_answer(chunk(index, size), MP_ANSWER_OK);
  const auto flash = chip().flash.bytes();
  const Exchange e = chunk(c.index, c.size, 1024, c.announced);
  expect_answer(e, c.want);
  if (c.want == MP_ANSWER_FAIL) {
    EXPECT_EQ(chip().flash.bytes(), flash) << "a refused chunk writes nothing";
  } else {
    EXPECT_NE(chip().flash.bytes(), flash);
  }
}

const std::vector<std::pair<uint8_t, uint16_t>> kFirstSix = {{0, 1024}, {1, 1024}, {2, 1024},
                                                             {3, 1024}, {4, 1024}, {5, 1024}};

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkRuleTest,
    ::testing::Values(
        ChunkCase{"last_792_commits", kFirstSix, 6, 792, -1, MP_ANSWER_OK},
        ChunkCase{"index7_refused", kFirstSix, 7, 792, -1, MP_ANSWER_FAIL},
        ChunkCase{"last_of_1024_refused", kFirstSix, 6, 1024, -1, MP_ANSWER_FAIL},
        ChunkCase{"last_short_of_the_record_refused", kFirstSix, 6, 100, -1, MP_ANSWER_FAIL},
        ChunkCase{"other_size_refused", {{0, 1024}}, 1, 500, -1, MP_ANSWER_FAIL},
        ChunkCase{"skipped_chunks_refused", {{0, 1024}}, 6, 792, -1, MP_ANSWER_FAIL},
        ChunkCase{"repeated_chunk_refused", {{0, 1024}, {1, 1024}}, 1, 1024, -1, MP_ANSWER_FAIL},
        ChunkCase{"size0_refused", {}, 0, 0, -1, MP_ANSWER_FAIL},
        ChunkCase{"without_chunk0_refused", {}, 1, 1024, -1, MP_ANSWER_FAIL},
        ChunkCase{"short_request_refused", {{0, 1024}}, 1, 1024, 4 + 1000, MP_ANSWER_FAIL},
        ChunkCase{"length_low_byte_only_refused", {}, 0, 1024, 4, MP_ANSWER_FAIL},
        ChunkCase{"record_in_one_chunk_refused", {}, 0, 6936, 4, MP_ANSWER_FAIL},
        ChunkCase{"chunk0_accepted", {}, 0, 1024, -1, MP_ANSWER_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// Regression: chunk 0 of 6936 bytes announced with cLen 4 read far past the command buffer and
// was committed as a valid record.
TEST_F(CalibrationTest, OversizedChunkIsRefusedAndTheAreaStaysInvalid) {
  const Exchange e = chunk(0, 6936, 1024, 4);
  expect_answer(e, MP_ANSWER_FAIL);
  EXPECT_EQ(area(chip(), 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  expect_answer(diy({MP_SUB_READ_CALIB}), MP_ANSWER_NO_CALIB);
}

// Regression: an interrupted upload left an older record marked valid with some of its bytes
// already replaced.
TEST_F(CalibrationTest, AnUploadInProgressIsNotValid) {
  upload();
  rec_ = calib_record(0x55, 0x66);
  expect_answer(chunk(0, 1024), MP_ANSWER_OK);
  expect_answer(chunk(1, 1024), MP_ANSWER_OK);
  expect_answer(diy({MP_SUB_READ_CALIB}), MP_ANSWER_NO_CALIB);
  ASSERT_TRUE(module_->power_cycle());
  EXPECT_EQ(g_cFPD_TH[0], 0x27) << "no half-written pair is loaded";
  EXPECT_EQ(g_cFPD_TH[1], 0x10);
}

// Regression: flash failures were reported as success and a corrupt record was marked valid.
TEST_F(CalibrationTest, FlashFailureIsReportedAndNothingIsCommitted) {
  for (uint8_t i = 0; i < 6; ++i) expect_answer(chunk(i, 1024), MP_ANSWER_OK);
  chip().flash.stuck_erase.insert((START_FLASH_ADD + 2 + 6 * 1024) / 1024);
  chip().flash.load(START_FLASH_ADD + 2 + 6 * 1024 + 600, {0x00});  // the page needs an erase
  expect_answer(chunk(6, 792), MP_ANSWER_FAIL);
  EXPECT_EQ(area(chip(), 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  expect_answer(diy({MP_SUB_READ_CALIB}), MP_ANSWER_NO_CALIB);
  chip().flash.stuck_erase.clear();
  // The failed erase also wiped bytes of chunk 5 in the same page: the upload starts again
  // from chunk 0, and only then completes.
  expect_answer(chunk(6, 792), MP_ANSWER_FAIL);
  EXPECT_EQ(area(chip(), 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  upload();
  EXPECT_EQ(area(chip(), 2, CALIB_RECORD_SIZE), rec_);
  EXPECT_EQ(area(chip(), 0, 2), (std::vector<uint8_t>{0xA5, 0x5A}));
}

// ---- requests longer than the command buffer ----

// Regression: a request whose cLen exceeded the buffer was written past it.
TEST_F(CommandTest, PayloadBeyondTheBufferIsDrainedAndAnsweredWithTheFailAnswer) {
  finger_on();
  std::vector<uint8_t> big(1281, 0xAB);  // low byte of cLen is 1
  big[0] = MP_SUB_GET_IMAGE;
  const Exchange e = diy(big);
  EXPECT_EQ(e.sent, qv03::UsbResult::Ok) << "the whole payload was taken";
  expect_answer(e, MP_ANSWER_FAIL);
  EXPECT_TRUE(sensor().bursts.entries().empty());
  EXPECT_EQ(g_cRecSurplus, 1u);
  // The pipe is not stalled: the next request is served.
  const Exchange next = exchange(CMD_GET_DEV_INFO, {});
  EXPECT_EQ(next.data, dev_info_bytes());
  // Device information ignores its payload, surplus or not.
  const Exchange info = exchange(CMD_GET_DEV_INFO, std::vector<uint8_t>(2000, 1));
  EXPECT_EQ(info.data, dev_info_bytes());
}

TEST_F(CommandTest, PayloadThatFillsTheBufferExactlyIsServed) {
  std::vector<uint8_t> p(QV03_CMD_BUF_SIZE, 0);
  p[0] = 0x02;  // a sub-command not served
  const Exchange e = diy(p);
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0xFE, 0x02, 0x00, 0x00}));
  EXPECT_EQ(g_cRecSurplus, 0u);
}

// ---- bad requests ----

TEST_F(CommandTest, BadHeaderStallsTheRequestPipeAndGetsNoReply) {
  module_->read_timeout = ms(200);
  const Exchange e = exchange_raw({0xEF, 0x02, 0x04, 0x00, 0x00, 0x00}, {});
  EXPECT_EQ(e.sent, qv03::UsbResult::Ok);
  EXPECT_EQ(e.received, qv03::UsbResult::Timeout);
  EXPECT_EQ(module_->host().bulk_out(std::vector<uint8_t>(6, 0).data(), 6, ms(100)), qv03::UsbResult::Stall);
}

// Regression: CLEAR_FEATURE(ENDPOINT_HALT) left the hardware stall and the data toggle alone, so
// a stalled request pipe stayed stalled until a bus reset.
TEST_F(CommandTest, ClearingTheHaltRecoversTheRequestPipe) {
  module_->read_timeout = ms(200);
  exchange_raw({0xEF, 0x02, 0x04, 0x00, 0x00, 0x00}, {});
  ASSERT_EQ(host().clear_halt(0x01), qv03::UsbResult::Ok);
  // Three requests so that both data toggles are exercised.
  for (int i = 0; i < 3; ++i) {
    const Exchange e = exchange(CMD_GET_DEV_INFO, {});
    ASSERT_EQ(e.received, qv03::UsbResult::Ok) << i;
    EXPECT_EQ(e.data, dev_info_bytes()) << i;
  }
}

// An empty packet is no request: it is released and the next request is served.
TEST_F(CommandTest, EmptyPacketDoesNotBlockThePipe) {
  ASSERT_EQ(host().bulk_out(nullptr, 0, ms(100)), qv03::UsbResult::Ok);
  module_->advance(ms(5));
  const Exchange e = exchange(CMD_GET_DEV_INFO, {});
  EXPECT_EQ(e.data, dev_info_bytes());
}

// ---- thresholds ----

TEST_F(CommandTest, ThresholdChangeReconfiguresTheSensorUntilTheNextStart) {
  const size_t from = sensor().writes.entries().size();
  expect_answer(diy({MP_SUB_SET_THRESHOLD, 0x30, 0x11}), MP_ANSWER_OK);
  const auto writes = sensor_writes(sensor(), from);
  const auto want = config_writes(0x30, 0x11);
  EXPECT_NE(std::search(writes.begin(), writes.end(), want.begin(), want.end()), writes.end());
  EXPECT_TRUE(area(chip(), 0, 2) == (std::vector<uint8_t>{0xFF, 0xFF})) << "nothing stored";
  ASSERT_TRUE(module_->power_cycle());
  EXPECT_EQ(g_cFPD_TH[0], 0x27);
  EXPECT_EQ(g_cFPD_TH[1], 0x10);
}

// ---- boot control ----

TEST_F(CommandTest, BootControlMode0ClearsTheProgramFlag) {
  const Exchange e = diy({MP_SUB_BOOT_CONTROL, 0x00});
  expect_answer(e, MP_ANSWER_OK);
  module_->advance(ms(50));
  EXPECT_EQ(chip().flash.dump(QV03_PROG_FLAG_OFFSET, 1024), std::vector<uint8_t>(1024, 0xFF));
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).data, dev_info_bytes()) << "the firmware runs on";
  chip().power_cycle();
  chip().run_for(ms(500));
  EXPECT_EQ(chip().boot_state(), qv03::BootState::Download);
  EXPECT_FALSE(chip().usb.connected());
}

TEST_F(CommandTest, BootControlMode2AnswersThenErasesTheFirmware) {
  const Exchange e = diy({MP_SUB_BOOT_CONTROL, 0x02});
  expect_answer(e, MP_ANSWER_FAIL);
  chip().run_for(ms(100));
  EXPECT_EQ(chip().boot_state(), qv03::BootState::Halted);
  EXPECT_EQ(chip().halt_reason(), "instruction fetch from erased flash");
  chip().run_for(sec(6));
  EXPECT_EQ(chip().flash.dump(0, QV03_FLASH_MAIN_SIZE), std::vector<uint8_t>(QV03_FLASH_MAIN_SIZE, 0xFF));
  EXPECT_EQ(chip().flash.dump(QV03_PROG_FLAG_OFFSET, 1024), std::vector<uint8_t>(1024, 0xFF));
  // The core ran into erased flash; the watchdog restarted the chip into the boot ROM.
  ASSERT_GE(chip().resets().size(), 2u);
  EXPECT_EQ(chip().resets().back().cause, qv03::ResetCause::Watchdog);
  EXPECT_EQ(chip().boot_state(), qv03::BootState::Download);
}

TEST_F(CommandTest, BootControlOtherModesDoNothing) {
  const auto flash = chip().flash.bytes();
  expect_answer(diy({MP_SUB_BOOT_CONTROL, 0x01}), MP_ANSWER_FAIL);
  expect_answer(diy({MP_SUB_BOOT_CONTROL, 0x07}), MP_ANSWER_FAIL);
  module_->advance(ms(50));
  EXPECT_EQ(chip().flash.bytes(), flash);
}

// Regression: 0x1A read its mode from whatever the previous request left in the buffer.
TEST_F(CommandTest, BootControlWithoutExactlyOneModeByteDoesNothing) {
  const auto flash = chip().flash.bytes();
  expect_answer(diy({MP_SUB_SET_THRESHOLD, 0x02, 0x10}), MP_ANSWER_OK);  // leaves 02 in byte 1
  expect_answer(diy({MP_SUB_BOOT_CONTROL}), MP_ANSWER_FAIL);
  expect_answer(diy({MP_SUB_BOOT_CONTROL, 0x00, 0x00}), MP_ANSWER_FAIL);
  std::vector<uint8_t> p(258, 0);  // low byte of cLen is 2
  p[0] = MP_SUB_BOOT_CONTROL;
  expect_answer(diy(p), MP_ANSWER_FAIL);
  module_->advance(ms(50));
  EXPECT_EQ(chip().flash.bytes(), flash);
  EXPECT_EQ(chip().boot_state(), qv03::BootState::Running);
}

}  // namespace
}  // namespace fwtest
