/*
 * Implements the module-test helpers. SetUp turns the logs on and plugs the module; exchange
 * builds a request header and hands it to exchange_raw, which sends the header, then the payload,
 * and reads the reply block and its data. The free functions read the calibration area and the
 * sensor log and build the expected configuration writes and calibration records.
 */
#include "fw_fixture.h"

namespace fwtest {

void ModuleTest::SetUp() {
  // The logs these tests read, from power-on.
  chip().usb.log.turn_on();
  chip().scm.writes.turn_on();
  sensor().writes.turn_on();
  sensor().reads.turn_on();
  sensor().bursts.turn_on();
  host().in_packets.turn_on();
  Prepare();
  // plugged_ keeps the outcome; the ASSERT ends SetUp on failure, so no test body runs against a
  // module that did not enumerate.
  plugged_ = module_->plug(bus_);
  ASSERT_TRUE(plugged_) << "the module did not enumerate";
}

void ModuleTest::TearDown() {
  for (const auto& v : chip().violations) ADD_FAILURE() << "chip rule broken: " << v;
  module_->unplug();
}

Exchange ModuleTest::exchange(uint8_t cmd, const std::vector<uint8_t>& payload, int announced) {
  TPCCmd header;
  // A negative announced means cLen is the payload size; otherwise cLen is announced, cut to 16
  // bits. Example: a calibration chunk of 4 + 6936 bytes announced as 4 gives cLen 4, and only its
  // first 4 bytes are sent.
  const size_t len = announced >= 0 ? static_cast<size_t>(announced) : payload.size();
  mp_make_request(&header, cmd, static_cast<uint16_t>(len));
  // The host sends what it announces.
  const std::vector<uint8_t> sent(payload.begin(), payload.begin() + std::min(len, payload.size()));
  return exchange_raw(std::vector<uint8_t>(header.bytes, header.bytes + TPCCMD_SIZE), sent);
}

// Returns as soon as a step fails, so later fields keep their Timeout defaults and answered_at
// stays 0.
Exchange ModuleTest::exchange_raw(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload) {
  Exchange e;
  auto& h = host();
  const Ns timeout = module_->write_timeout;
  e.sent_at = chip().now();
  e.sent = h.bulk_out(header.data(), header.size(), timeout);
  // An empty payload is not sent, so a request without one is a single transfer.
  if (e.sent == qv03::UsbResult::Ok && !payload.empty()) e.sent = h.bulk_out(payload.data(), payload.size(), timeout);
  if (e.sent != qv03::UsbResult::Ok) return e;
  e.block.resize(TRESPOND_SIZE);
  size_t got = 0;
  e.received = h.bulk_in(e.block.data(), e.block.size(), &got, module_->read_timeout);
  e.block.resize(got);
  // A failed or short reply block returns without a data read; len() then gives 0 unless the block
  // has 4 bytes.
  if (e.received != qv03::UsbResult::Ok || got != TRESPOND_SIZE) return e;
  // The data phase reads cLen bytes in one transfer, and data is cut to what arrived, so a short
  // data phase shows as a shorter vector.
  if (e.len() > 0) {
    e.data.resize(e.len());
    e.received = h.bulk_in(e.data.data(), e.data.size(), &got, module_->read_timeout);
    e.data.resize(got);
  }
  e.answered_at = chip().now();
  return e;
}

// The block-size ASSERT stops the remaining checks when no full reply block arrived.
void expect_answer(const Exchange& e, uint8_t value) {
  EXPECT_EQ(e.received, qv03::UsbResult::Ok);
  ASSERT_EQ(e.block.size(), 4u);
  EXPECT_EQ(e.block[0], CMD_DIY);
  EXPECT_EQ(e.sw(), RT_OK);
  EXPECT_EQ(e.len(), 1u);
  EXPECT_EQ(e.data, std::vector<uint8_t>{value});
}

// Offsets count from START_FLASH_ADD: the tests read the valid flag at offsets 0 and 1 and the
// record from offset 2.
std::vector<uint8_t> area(qv03::Chip& chip, uint32_t offset, uint32_t len) {
  return chip.flash.dump(START_FLASH_ADD + offset, len);
}

std::vector<std::pair<uint8_t, uint8_t>> sensor_writes(const qv03::Ra5131a& s, size_t from) {
  std::vector<std::pair<uint8_t, uint8_t>> out;
  const auto& writes = s.writes.entries();
  for (size_t i = from; i < writes.size(); ++i) out.emplace_back(writes[i].reg, writes[i].value);
  return out;
}

std::vector<std::pair<uint8_t, uint8_t>> config_writes(uint8_t th0, uint8_t th1, uint8_t reg06) {
  return {{0x30, 0x00}, {0x01, 0x06}, {0x02, 0x01}, {0x03, 0x0A}, {0x04, 0x05}, {0x05, 0x00}, {0x06, reg06},
          {0x07, 0x00}, {0x08, 0x00}, {0x0A, th0},  {0x0B, th1},  {0x0C, th0},  {0x0D, th1},  {0x0E, 0xF8},
          {0x0F, 0x00}, {0x10, 0xF8}, {0x11, 0x00}, {0x12, 0x03}, {0x31, 0x00}, {0x32, 0x0C}, {0x33, 0x0D},
          {0x34, 0xF9}, {0x35, 0xBF}, {0x36, 0x01}, {0x3A, 0x01}, {0x3B, 0x00}, {0x3C, 0x20}, {0x3D, 0x02},
          {0x3E, 0x01}, {0x3F, 0x99}, {0x40, 0x00}, {0x41, 0xC3}, {0x42, 0x07}};
}

std::vector<uint8_t> calib_record(uint8_t th0, uint8_t th1) {
  std::vector<uint8_t> rec(CALIB_RECORD_SIZE);
  // Byte i is (i * 31 + 11) mod 256, giving 11, 42, 73, 104 and so on; the threshold pair then
  // overwrites two of them.
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 31 + 11);
  rec[CALIB_RECORD_THRESHOLD] = th0;
  rec[CALIB_RECORD_THRESHOLD + 1] = th1;
  return rec;
}

}  // namespace fwtest
