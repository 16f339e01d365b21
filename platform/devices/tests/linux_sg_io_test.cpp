// Pass-through requests as SG_IO requests and back.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "sg_io.h"

using namespace devices;
using namespace devices::linux_hw;

namespace {

// The probe's status phase as JtagPod fills it.
ScsiPassThroughDirect status_request(uint8_t* buffer) {
  ScsiPassThroughDirect r;
  r.Length = 44;
  r.PathId = 0;
  r.TargetId = 1;
  r.Lun = 0;
  r.CdbLength = 10;
  r.SenseInfoLength = 24;
  r.DataIn = kScsiDataIn;
  r.DataTransferLength = 4;
  r.TimeOutValue = 3;
  r.DataBuffer = buffer;
  r.SenseInfoOffset = 48;
  r.Cdb[0] = 0x91;
  r.Cdb[9] = 0x5A;
  r.Cdb[10] = 0xEE;  // past CdbLength: not sent
  return r;
}

sg_io_hdr_t answered(const sg_io_hdr_t& asked, uint8_t status, uint16_t host, uint16_t driver, int resid,
                     uint8_t sense_written) {
  sg_io_hdr_t h = asked;
  h.status = status;
  h.host_status = host;
  h.driver_status = driver;
  h.resid = resid;
  h.sb_len_wr = sense_written;
  return h;
}

}  // namespace

TEST(LinuxSgIo, EveryFieldOfARequest) {
  uint8_t data[4] = {};
  uint8_t sense[kSenseMax];
  auto r = status_request(data);
  sg_io_hdr_t h;
  ASSERT_TRUE(to_sg_io(r, sense, &h));
  EXPECT_EQ(h.interface_id, 'S');
  EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(h.cmd_len, 10);
  EXPECT_EQ(h.cmdp, r.Cdb);
  EXPECT_EQ(h.mx_sb_len, 24);
  EXPECT_EQ(h.sbp, sense);
  EXPECT_EQ(h.dxfer_len, 4u);
  EXPECT_EQ(h.dxferp, data);
  EXPECT_EQ(h.timeout, 3000u);  // seconds × 1000
  EXPECT_EQ(h.iovec_count, 0);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_EQ(h.pack_id, 0);
  EXPECT_EQ(h.usr_ptr, nullptr);
}

TEST(LinuxSgIo, DirectionsAndTimeOuts) {
  uint8_t data[8] = {};
  uint8_t sense[kSenseMax];
  struct Case {
    uint8_t data_in;
    uint32_t length;
    uint32_t timeout_s;
    int direction;
    unsigned timeout_ms;
  } cases[] = {
      {kScsiDataIn, 8, 2, SG_DXFER_FROM_DEV, 2000},
      {kScsiDataOut, 8, 200, SG_DXFER_TO_DEV, 200000},
      {kScsiDataOut, 0, 3, SG_DXFER_NONE, 3000},  // a send without payload moves no data
      {kScsiDataIn, 0, 0, SG_DXFER_NONE, 0},
      {kScsiDataIn, 8, 4294967, SG_DXFER_FROM_DEV, 4294967000u},
      {kScsiDataIn, 8, 4294968, SG_DXFER_FROM_DEV, UINT_MAX},  // beyond the kernel's field: the longest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.data_in} << " " << c.length << " " << c.timeout_s);
    auto r = status_request(data);
    r.DataIn = c.data_in;
    r.DataTransferLength = c.length;
    r.TimeOutValue = c.timeout_s;
    sg_io_hdr_t h;
    ASSERT_TRUE(to_sg_io(r, sense, &h));
    EXPECT_EQ(h.dxfer_direction, c.direction);
    EXPECT_EQ(h.dxfer_len, c.length);
    EXPECT_EQ(h.dxferp, c.length ? data : nullptr);
    EXPECT_EQ(h.timeout, c.timeout_ms);
  }
}

TEST(LinuxSgIo, RequestsThatCannotBePut) {
  uint8_t data[4] = {};
  uint8_t sense[kSenseMax];
  const std::function<void(ScsiPassThroughDirect&)> spoil[] = {
      [](ScsiPassThroughDirect& r) { r.CdbLength = 0; },
      [](ScsiPassThroughDirect& r) { r.CdbLength = 17; },
      [](ScsiPassThroughDirect& r) { r.DataIn = 2; },
      [](ScsiPassThroughDirect& r) { r.DataBuffer = nullptr; },
  };
  for (std::size_t i = 0; i < std::size(spoil); ++i) {
    auto r = status_request(data);
    spoil[i](r);
    sg_io_hdr_t h;
    EXPECT_FALSE(to_sg_io(r, sense, &h)) << i;
  }
}

TEST(LinuxSgIo, StatusesOfTheAnswer) {
  uint8_t data[4] = {};
  uint8_t sense[kSenseMax];
  struct Case {
    const char* what;
    bool ioctl_ok;
    uint8_t status;
    uint16_t host, driver;
    int resid;
    uint8_t sense_written;
    bool ok;
    uint8_t scsi_status;   // as the request holds it afterwards
    uint32_t transferred;  // DataTransferLength afterwards
    uint8_t sense_length;  // SenseInfoLength afterwards
  } cases[] = {
      {"done", true, 0x00, 0, 0, 0, 0, true, 0x00, 4, 0},
      {"short transfer", true, 0x00, 0, 0, 3, 0, true, 0x00, 1, 0},
      {"nothing moved", true, 0x00, 0, 0, 4, 0, true, 0x00, 0, 0},
      {"check condition", true, 0x02, 0, 0x08, 4, 18, false, 0x02, 0, 18},
      {"busy", true, 0x08, 0, 0, 4, 0, false, 0x08, 0, 0},
      {"host: device gone", true, 0x00, 0x01, 0, 4, 0, false, 0x00, 0, 0},
      {"host: time-out", true, 0x00, 0x03, 0, 2, 0, false, 0x00, 2, 0},
      {"driver status only", true, 0x00, 0, 0x06, 0, 0, false, 0x00, 4, 0},
      {"negative residue", true, 0x00, 0, 0, -5, 0, true, 0x00, 4, 0},
      {"residue past the length", true, 0x00, 0, 0, 9, 0, true, 0x00, 0, 0},
      {"more sense than room", true, 0x02, 0, 0x08, 4, 40, false, 0x02, 0, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = status_request(data);
    r.ScsiStatus = 0x77;
    sg_io_hdr_t h;
    ASSERT_TRUE(to_sg_io(r, sense, &h));
    EXPECT_EQ(from_sg_io(answered(h, c.status, c.host, c.driver, c.resid, c.sense_written), c.ioctl_ok, r), c.ok);
    EXPECT_EQ(r.ScsiStatus, c.scsi_status);
    EXPECT_EQ(r.DataTransferLength, c.transferred);
    EXPECT_EQ(r.SenseInfoLength, c.sense_length);
  }
}

TEST(LinuxSgIo, AFailedIoctlLeavesTheRequestAsItWas) {
  uint8_t data[4] = {};
  uint8_t sense[kSenseMax];
  auto r = status_request(data);
  r.ScsiStatus = 0x77;
  sg_io_hdr_t h;
  ASSERT_TRUE(to_sg_io(r, sense, &h));
  EXPECT_FALSE(from_sg_io(answered(h, 0x02, 0, 0, 4, 18), false, r));
  EXPECT_EQ(r.ScsiStatus, 0x77);
  EXPECT_EQ(r.DataTransferLength, 4u);
  EXPECT_EQ(r.SenseInfoLength, 24);
}
