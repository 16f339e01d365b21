// A bench for driving TokenDev against the simulated key in one process: its own device bus with
// the key on a drive, and helpers to read the pass-through phases the bus saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/sim_bus.h"
#include "key_protocol.h"
#include "sim/security_key.h"
#include "tokendev/tokendev.h"

namespace bench {

inline const char kKeyDrive = 'K';

// One pass-through phase as the bus saw it.
struct Phase {
  std::vector<uint8_t> cdb;   // all 10 CDB bytes
  uint8_t direction = 0;      // kScsiDataOut / kScsiDataIn
  uint32_t length = 0;        // DataTransferLength asked
  std::vector<uint8_t> data;  // data out: the bytes sent; data in: the bytes returned
  bool ok = false;
};

inline std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The 10 CDB bytes of each phase.
inline std::vector<uint8_t> send_cdb(int code, int param, int len) {
  return bytes({0xEF, 0x01, code, 0, param & 0xFF, param >> 8, len & 0xFF, len >> 8, 0, 0});
}
inline const std::vector<uint8_t> kStatusCdb = bytes({0xEF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0});
inline const std::vector<uint8_t> kDataCdb = bytes({0xEF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0});

class KeyBench : public ::testing::Test {
 protected:
  devices::SimBus bus;
  devices::ScopedBackend scoped_bus{bus};
  std::shared_ptr<sim::SecurityKey> key = std::make_shared<sim::SecurityKey>();
  std::shared_ptr<sim::KeyDrive> drive;

  void SetUp() override { bus.turn_trace_on(); }
  void TearDown() override {
    for (void* h : opened_) NK_CloseDevice(h);
  }

  // Puts the key on drive K, its request log on, and opens it; the trace and the key's request
  // log start empty afterwards. The handle is closed at the end of the test.
  void* open_key() {
    key->turn_requests_on();
    drive = sim::attach_key_drive(bus, kKeyDrive, devices::DriveType::CdRom, key);
    void* h = nullptr;
    EXPECT_EQ(NK_OpenDevice(0, &h), 1);
    opened_.push_back(h);
    bus.clear_trace();
    key->clear_requests();
    return h;
  }

  // The pass-through phases since the last clear, each checked for the fixed request fields.
  std::vector<Phase> phases() const {
    std::vector<Phase> out;
    for (const auto& e : bus.trace_of(devices::SimOp::Scsi)) {
      const auto& r = e.request;
      EXPECT_EQ(r.Length, 44);
      EXPECT_EQ(r.PathId, 0);
      EXPECT_EQ(r.TargetId, 1);
      EXPECT_EQ(r.Lun, 0);
      EXPECT_EQ(r.CdbLength, 10);
      EXPECT_EQ(r.SenseInfoLength, 0);
      EXPECT_EQ(r.SenseInfoOffset, 48u);
      EXPECT_EQ(r.TimeOutValue, 2000u);
      EXPECT_EQ(e.path, devices::drive_path(kKeyDrive));
      out.push_back(Phase{{r.Cdb, r.Cdb + 10}, r.DataIn, e.requested, e.data, e.ok});
    }
    return out;
  }

  // The CDB bytes 0..1 of each phase since the last clear ("EF 01", "EF 02", "EF 03").
  std::vector<int> phase_kinds() const {
    std::vector<int> out;
    for (const auto& e : bus.trace_of(devices::SimOp::Scsi)) out.push_back(e.request.Cdb[1]);
    return out;
  }

 private:
  std::vector<void*> opened_;
};

}  // namespace bench
