// The scripted module answers raw requests as the module's firmware does.
#include <gtest/gtest.h>

#include "devices/sim_bus.h"
#include "fingers/production.h"
#include "fp_formats.h"
#include "fpquality/fpquality.h"
#include "sim/fp_module.h"

using namespace sim;

namespace {

// Talks to the module over its USB personality with raw bytes.
class RawUsb : public ::testing::Test {
 protected:
  devices::SimBus bus;
  // The devices:: calls below reach this bus through the scoped backend.
  devices::ScopedBackend scoped{bus};
  // Made with make_shared because attach_usb calls shared_from_this.
  std::shared_ptr<FpModule> module = std::make_shared<FpModule>();
  devices::Handle out = devices::kInvalidHandle, in = devices::kInvalidHandle;

  void SetUp() override {
    module->attach_usb(bus, "if");
    // These paths must match the ones attach_usb builds from the interface path "if".
    out = devices::open("if\\PIPE01");
    in = devices::open("if\\PIPE01\\PIPE00");
  }

  // Sends cmd with the payload (cLen = len when given, else the payload's size); the reply block
  // and data, or nullopt when the module answered nothing.
  std::optional<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> ask(
      uint8_t cmd, const std::vector<uint8_t>& payload, std::optional<uint16_t> len = std::nullopt) {
    // Header and payload are written separately, and the module buffers until cLen bytes have
    // arrived. A len larger than the payload leaves the request waiting, so the read fails and ask
    // returns nullopt.
    TPCCmd h;
    mp_make_request(&h, cmd, len.value_or(static_cast<uint16_t>(payload.size())));
    uint32_t done = 0;
    devices::write(out, h.bytes, TPCCMD_SIZE, &done);
    if (!payload.empty()) devices::write(out, payload.data(), static_cast<uint32_t>(payload.size()), &done);
    std::vector<uint8_t> block(TRESPOND_SIZE);
    // The read fails when out_ is empty, which happens after a silent reply or an incomplete
    // request.
    if (!devices::read(in, block.data(), TRESPOND_SIZE, &done)) return std::nullopt;
    // Sized from the announced cLen, so an over-long scripted announcement asks for more bytes
    // than are queued.
    std::vector<uint8_t> data(mp_get_u16le(&block[TRESPOND_CLEN]));
    if (!data.empty()) devices::read(in, data.data(), static_cast<uint32_t>(data.size()), &done);
    return std::make_pair(block, data);
  }

  // Builds a write-calibration payload: the sub-command, the index, the big-endian size, then size
  // copies of fill.
  std::vector<uint8_t> chunk(uint8_t index, uint16_t size, uint8_t fill) {
    std::vector<uint8_t> p{MP_SUB_WRITE_CALIB, index, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    p.insert(p.end(), size, fill);
    return p;
  }
};

// The expected reply block: the echoed command, the status, then cLen little-endian.
std::vector<uint8_t> block(uint8_t cmd, uint8_t sw, uint16_t len) {
  return {cmd, sw, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
}

}  // namespace

TEST_F(RawUsb, DeviceInformationAndRefusedCommands) {
  auto r = ask(CMD_GET_DEV_INFO, {});
  ASSERT_TRUE(r);
  // Device information is 32 bytes: the zero-padded version at 0, the serial at 16 and a zero
  // after it.
  EXPECT_EQ(r->first, block(CMD_GET_DEV_INFO, 0, 32));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->second.data())), "RE5131Z_OV0.09");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r->second[16]), 12), "230615A00017");
  EXPECT_EQ(r->second[28], 0);

  // An unknown command and an unknown DIY sub-command both get RT_COMMAND_ERR with no data.
  EXPECT_EQ(ask(CMD_GET_DEV_CONFIG, {})->first, block(CMD_GET_DEV_CONFIG, RT_COMMAND_ERR, 0));
  EXPECT_EQ(ask(CMD_DIY, {0x77})->first, block(CMD_DIY, RT_COMMAND_ERR, 0));
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_GET_DEV_INFO})->second, ask(CMD_GET_DEV_INFO, {})->second);
}

TEST_F(RawUsb, CaptureTestsTheLowByteOfTheLength) {
  auto r = ask(CMD_DIY, {MP_SUB_GET_IMAGE});
  ASSERT_EQ(r->second.size(), MP_REPLY_GET_IMAGE);
  EXPECT_EQ(std::vector<uint8_t>(r->second.begin(), r->second.end() - 1), module->frame);
  EXPECT_EQ(r->second.back(), 0);

  std::vector<uint8_t> long_payload(257, 0);
  long_payload[0] = MP_SUB_GET_IMAGE;
  // The 256 extra payload bytes are ignored.
  EXPECT_EQ(ask(CMD_DIY, long_payload)->second.size(), MP_REPLY_GET_IMAGE);  // 257 & 0xFF == 1
  // Two payload bytes make cLen 2, so the module answers fail.
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_GET_IMAGE, 0})->second, std::vector<uint8_t>{MP_ANSWER_FAIL});

  module->finger_arrives = false;
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_GET_IMAGE})->second, std::vector<uint8_t>{MP_ANSWER_FAIL});
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_GET_IMAGE_EXT})->second, std::vector<uint8_t>{MP_ANSWER_FAIL});
}

TEST_F(RawUsb, ReplyLayoutsOfTheCalibrationCaptures) {
  // Sample 0 must come out high byte first, and sample 9 sits 18 bytes into the sample block.
  module->samples[0] = 0x1234;
  module->finger_byte = 1;
  auto f6 = ask(CMD_DIY, {MP_SUB_GAIN_JUDGE})->second;
  ASSERT_EQ(f6.size(), MP_REPLY_GAIN_JUDGE);
  EXPECT_EQ(std::vector<uint8_t>(f6.begin(), f6.begin() + MP_FRAME_SIZE), module->frame);
  EXPECT_EQ(f6[MP_REG_SAMPLES_OFFSET], 0x12);
  EXPECT_EQ(f6[MP_REG_SAMPLES_OFFSET + 1], 0x34);
  EXPECT_EQ(f6[MP_FINGER_BYTE_OFFSET], 1);

  module->ext_samples[9] = 0xBEEF;
  module->otp = {1, 2, 3, 4};
  auto f8 = ask(CMD_DIY, {MP_SUB_GET_IMAGE_EXT})->second;
  ASSERT_EQ(f8.size(), MP_REPLY_GET_IMAGE_EXT);
  EXPECT_EQ(std::vector<uint8_t>(f8.begin(), f8.begin() + MP_FRAME_SIZE), module->ext_frame);
  EXPECT_EQ(f8[MP_REG_SAMPLES_OFFSET + 18], 0xBE);
  EXPECT_EQ(f8[MP_REG_SAMPLES_OFFSET + 19], 0xEF);
  EXPECT_EQ(std::vector<uint8_t>(f8.begin() + MP_OTP_OFFSET, f8.begin() + MP_OTP_OFFSET + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(f8.back(), 0);
}

// A fresh module stands on the production station: the gain check reads the empty sensor, the
// capture with extras the glue block, and what they send passes FpQuality's tests as SensorBench
// runs them (register samples converted from big-endian). Its OTP bytes once failed the
// check-pair rule.
TEST_F(RawUsb, FreshModulePassesTheProductionTests) {
  const auto f6 = ask(CMD_DIY, {MP_SUB_GAIN_JUDGE})->second;
  const auto f8 = ask(CMD_DIY, {MP_SUB_GET_IMAGE_EXT})->second;
  ASSERT_EQ(f6.size(), MP_REPLY_GAIN_JUDGE);
  ASSERT_EQ(f8.size(), MP_REPLY_GET_IMAGE_EXT);
  EXPECT_EQ(f6[MP_FINGER_BYTE_OFFSET], 0);  // no finger during the gain check
  const auto expected = fingers::production_captures(FpModule::kSensorSeed, FpModule::kCaptureSeed);
  EXPECT_EQ(std::vector<uint8_t>(f6.begin(), f6.end() - 1), expected.adj_data0);
  EXPECT_EQ(std::vector<uint8_t>(f8.begin(), f8.end() - 1), expected.adj_data1);

  // Samples are turned back from big-endian before the quality functions see them.
  std::array<uint16_t, MP_REG_SAMPLE_COUNT> samples0, samples1;
  for (std::size_t i = 0; i < samples0.size(); ++i) {
    samples0[i] = mp_get_u16be(&f6[MP_REG_SAMPLES_OFFSET + 2 * i]);
    samples1[i] = mp_get_u16be(&f8[MP_REG_SAMPLES_OFFSET + 2 * i]);
  }
  const uint8_t* check = &f8[MP_OTP_OFFSET];
  EXPECT_TRUE(fp_check_bytes_valid(check));
  std::array<uint16_t, FPQ_ADJUST_OUTPUTS> adjust{};
  EXPECT_EQ(rud_get_adjustdata(FP_RA5131A_ROWS, FP_RA5131A_COLUMNS, f6.data(), samples0.data(), adjust.data()),
            FPQ_ADJUST_PASS);
  uint16_t count = 0xBEEF, lmt1 = 0xBEEF;
  std::array<uint8_t, FPQ_DEFECT_LIST_BYTES> list{};
  EXPECT_EQ(rud_finger_quality_judge(FP_RA5131A_ROWS, FP_RA5131A_COLUMNS, f6.data(), f8.data(), samples0.data(),
                                     samples1.data(), &count, list.data(), &lmt1, check),
            QJ_OK);
  // The fresh sensor yields no defects.
  EXPECT_EQ(count, 0);
}

TEST_F(RawUsb, CalibrationUploadFollowsTheChunkRules) {
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_READ_CALIB})->second, std::vector<uint8_t>{MP_ANSWER_NO_CALIB});
  // A zero-size chunk 0 is refused before it sets any chunk geometry.
  EXPECT_EQ(ask(CMD_DIY, chunk(0, 0, 0))->second, std::vector<uint8_t>{MP_ANSWER_FAIL});
  // Chunks 0 to 5 are each filled with their own index, so byte 1024*5+7 reads back 5.
  for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(ask(CMD_DIY, chunk(i, 1024, i))->second[0], MP_ANSWER_OK) << int(i);
  EXPECT_EQ(ask(CMD_DIY, chunk(7, 792, 0))->second[0], MP_ANSWER_FAIL);   // beyond the last chunk
  EXPECT_EQ(ask(CMD_DIY, chunk(6, 1024, 0))->second[0], MP_ANSWER_FAIL);  // would end past the record
  EXPECT_EQ(ask(CMD_DIY, chunk(3, 512, 0))->second[0], MP_ANSWER_FAIL);   // short, but not the last
  // Full chunks before the last and refused chunks leave the flag unset.
  EXPECT_FALSE(module->calibration_valid());
  auto last = chunk(6, 792, 0x66);
  last[last.size() - 2] = 0x31;  // the threshold pair ends the record
  last[last.size() - 1] = 0x22;
  EXPECT_EQ(ask(CMD_DIY, last)->second[0], MP_ANSWER_OK);
  EXPECT_TRUE(module->calibration_valid());
  EXPECT_EQ(module->thresholds, (std::array<uint8_t, 2>{0x31, 0x22}));

  auto f5 = ask(CMD_DIY, {MP_SUB_READ_CALIB})->second;
  ASSERT_EQ(f5.size(), MP_REPLY_READ_CALIB);
  EXPECT_EQ(f5[0], 0);
  // This byte lies in chunk 5.
  EXPECT_EQ(f5[1024 * 5 + 7], 5);
  EXPECT_EQ(f5[CALIB_RECORD_READ_SIZE - 1], 0x66);
  EXPECT_EQ(f5.back(), 0);
}

TEST_F(RawUsb, ThresholdsAndBootControl) {
  // The payload needs the sub-command and both threshold bytes.
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_SET_THRESHOLD, 0x12})->second[0], MP_ANSWER_FAIL);
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_SET_THRESHOLD, 0x12, 0x34})->second[0], MP_ANSWER_OK);
  EXPECT_EQ(module->thresholds, (std::array<uint8_t, 2>{0x12, 0x34}));

  module->store_calibration(std::vector<uint8_t>(CALIB_RECORD_SIZE, 1));
  // Mode 0 is answered OK and keeps calibration valid. Mode 2 is answered FAIL, yet it is recorded
  // and erases the area.
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_BOOT_CONTROL, 0})->second[0], MP_ANSWER_OK);
  EXPECT_TRUE(module->calibration_valid());
  EXPECT_EQ(ask(CMD_DIY, {MP_SUB_BOOT_CONTROL, 2})->second[0], MP_ANSWER_FAIL);
  EXPECT_EQ(module->boot_mode, 2);
  EXPECT_FALSE(module->calibration_valid());
}

TEST_F(RawUsb, ScriptedRepliesAndABadHeader) {
  // Status RT_FAIL with three bytes but 9 announced, so ask asks for 9 data bytes and gets the
  // three that are queued.
  module->script_reply({RT_FAIL, {1, 2, 3}, 9});
  auto r = ask(CMD_GET_DEV_INFO, {});
  EXPECT_EQ(r->first, block(CMD_GET_DEV_INFO, RT_FAIL, 9));
  // A silent reply leaves nothing to read, so ask returns nullopt.
  module->script_reply({.silent = true});
  EXPECT_FALSE(ask(CMD_GET_DEV_INFO, {}));

  // A wrong first head byte clears the buffer, so nothing is logged or queued.
  const uint8_t bad[6] = {0xEE, 0x01, 0x04, 0, 0, 0};
  uint32_t done = 0;
  devices::write(out, bad, 6, &done);
  uint8_t b[4];
  EXPECT_FALSE(devices::read(in, b, 4, &done));  // stalled: nothing to read
  // The scripted request and the silent one; the bad header never became a request.
  EXPECT_EQ(module->requests().size(), 2u);
}

TEST(FpModuleScsi, PhasesCarryTheRequestAndFetchTheReply) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  auto module = std::make_shared<FpModule>();
  module->attach_drive(bus, 'E', devices::DriveType::Removable);
  const auto h = devices::open("\\\\.\\E:");
  devices::ScsiPassThroughDirect r;
  // The EF 01 send phase; with no data buffer the payload is empty.
  r.Cdb[0] = 0xEF;
  r.Cdb[1] = 0x01;
  r.Cdb[2] = CMD_GET_DEV_INFO;
  ASSERT_TRUE(devices::scsi_pass_through(h, r));
  uint8_t status[4] = {};
  r.Cdb[1] = MP_CDB_STATUS;
  r.DataIn = devices::kScsiDataIn;
  r.DataBuffer = status;
  r.DataTransferLength = 4;
  ASSERT_TRUE(devices::scsi_pass_through(h, r));
  EXPECT_EQ(std::vector<uint8_t>(status, status + 4), block(CMD_GET_DEV_INFO, 0, 32));
  uint8_t data[40] = {};
  r.Cdb[1] = MP_CDB_DATA;
  r.DataBuffer = data;
  r.DataTransferLength = 40;
  ASSERT_TRUE(devices::scsi_pass_through(h, r));
  // Only the 32 bytes of device information move, not the 40 asked for.
  EXPECT_EQ(r.DataTransferLength, 32u);
  EXPECT_EQ(data[0], 'R');

  // A status phase cut to one byte: the echo only.
  module->status_bytes = 1;
  r.Cdb[1] = MP_CDB_SEND;
  r.DataIn = devices::kScsiDataOut;
  r.DataBuffer = nullptr;
  r.DataTransferLength = 0;
  // A new send replaces the stored reply. The cut status phase then writes one byte and leaves the
  // rest of the buffer as filled.
  ASSERT_TRUE(devices::scsi_pass_through(h, r));
  std::fill(std::begin(status), std::end(status), 0xCC);
  r.Cdb[1] = MP_CDB_STATUS;
  r.DataIn = devices::kScsiDataIn;
  r.DataBuffer = status;
  r.DataTransferLength = 4;
  ASSERT_TRUE(devices::scsi_pass_through(h, r));
  EXPECT_EQ(r.DataTransferLength, 1u);
  EXPECT_EQ(std::vector<uint8_t>(status, status + 4), (std::vector<uint8_t>{CMD_GET_DEV_INFO, 0xCC, 0xCC, 0xCC}));

  // With is_module false every phase fails, as on a plain disk.
  module->is_module = false;
  EXPECT_FALSE(devices::scsi_pass_through(h, r));
}
