// Pass-through requests as SG_IO requests and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>

#include "sg_io.h"

using namespace devices;
using namespace devices::linux_hw;

namespace {

// The probe's status phase as JtagPod fills it.
ScsiPassThroughDirect status_request(uint8_t* buffer) {
  // The request every test starts from: ten CDB bytes, four bytes read into `buffer`, a
  // three-second time-out and 24 bytes of sense room.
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
  // The first and last CDB bytes reappear as "91" and "5a" in the failure texts below.
  r.Cdb[0] = 0x91;
  r.Cdb[9] = 0x5A;
  r.Cdb[10] = 0xEE;  // past CdbLength: not sent
  return r;
}

// Copies the header to_sg_io filled and sets only the fields the kernel writes back, so from_sg_io
// and failure_text can be tried without a device.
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
  SenseBuffer sense;
  auto r = status_request(data);
  sg_io_hdr_t h;
  ASSERT_TRUE(to_sg_io(r, sense, &h));
  EXPECT_EQ(h.interface_id, 'S');
  EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(h.cmd_len, 10);
  // cmdp points into the request's own Cdb rather than a copy, so the request must outlive the
  // header while the ioctl runs.
  EXPECT_EQ(h.cmdp, r.Cdb);
  EXPECT_EQ(h.mx_sb_len, 32);  // the backend's own buffer, whatever the caller asked
  EXPECT_EQ(h.sbp, sense);
  EXPECT_EQ(h.dxfer_len, 4u);
  EXPECT_EQ(h.dxferp, data);
  // TimeOutValue is in seconds; the header takes milliseconds, 3 → 3000.
  EXPECT_EQ(h.timeout, 3000u);  // 3 seconds
  EXPECT_EQ(h.iovec_count, 0);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_EQ(h.pack_id, 0);
  EXPECT_EQ(h.usr_ptr, nullptr);
}

TEST(LinuxSgIo, DirectionsAndTimeOutsInSecondsCappedAtThirty) {
  uint8_t data[8] = {};
  SenseBuffer sense;
  struct Case {
    uint8_t data_in;
    uint32_t length;
    uint32_t timeout_s;
    int direction;
    unsigned timeout_ms;
  } cases[] = {
      {kScsiDataIn, 8, 2, SG_DXFER_FROM_DEV, 2000},
      {kScsiDataOut, 0, 3, SG_DXFER_NONE, 3000},  // a send without payload moves no data
      {kScsiDataIn, 0, 0, SG_DXFER_NONE, 0},      // 0: the device's default
      {kScsiDataIn, 8, 30, SG_DXFER_FROM_DEV, 30000},
      // What the callers ask for: the INQUIRY's 200, the drive protocols' 2000, the probe's 3000.
      {kScsiDataIn, 8, 31, SG_DXFER_FROM_DEV, 30000},
      {kScsiDataIn, 64, 200, SG_DXFER_FROM_DEV, 30000},
      {kScsiDataOut, 8, 2000, SG_DXFER_TO_DEV, 30000},
      {kScsiDataOut, 8, 3000, SG_DXFER_TO_DEV, 30000},
      {kScsiDataIn, 8, 4294968, SG_DXFER_FROM_DEV, 30000},
      {kScsiDataIn, 8, UINT32_MAX, SG_DXFER_FROM_DEV, 30000},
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
    // With a length of 0 the data pointer is null and the direction is none, even though
    // DataBuffer is still set and DataIn says in.
    EXPECT_EQ(h.dxferp, c.length ? data : nullptr);
    // Any time-out over 30 seconds becomes 30000; 4294968 × 1000 exceeds UINT32_MAX, so the cap
    // must hold without that product wrapping.
    EXPECT_EQ(h.timeout, c.timeout_ms);
  }
}

TEST(LinuxSgIo, RequestsThatCannotBePut) {
  uint8_t data[4] = {};
  SenseBuffer sense;
  const std::function<void(ScsiPassThroughDirect&)> spoil[] = {
      [](ScsiPassThroughDirect& r) { r.CdbLength = 0; },
      [](ScsiPassThroughDirect& r) { r.CdbLength = 1; },  // the sg driver refuses blocks under 6 bytes
      [](ScsiPassThroughDirect& r) { r.CdbLength = 5; },
      [](ScsiPassThroughDirect& r) { r.CdbLength = 17; },
      [](ScsiPassThroughDirect& r) { r.DataIn = 2; },
      [](ScsiPassThroughDirect& r) { r.DataBuffer = nullptr; },
  };
  for (std::size_t i = 0; i < std::size(spoil); ++i) {
    auto r = status_request(data);
    spoil[i](r);
    sg_io_hdr_t h;
    // Refused: CDB lengths 0, 1, 5 and 17, a DataIn that is neither in nor out, and a null buffer
    // with four bytes to move.
    EXPECT_FALSE(to_sg_io(r, sense, &h)) << i;
  }
  // The standard CDB sizes pass and are carried unchanged into cmd_len.
  for (uint8_t length : {6, 10, 16}) {
    auto r = status_request(data);
    r.CdbLength = length;
    sg_io_hdr_t h;
    ASSERT_TRUE(to_sg_io(r, sense, &h)) << int{length};
    EXPECT_EQ(h.cmd_len, length);
  }
}

TEST(LinuxSgIo, StatusesOfTheAnswer) {
  uint8_t data[4] = {};
  SenseBuffer sense;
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
      {"more sense than the caller asked for", true, 0x02, 0, 0x08, 4, 30, false, 0x02, 0, 24},
      {"more sense than the kernel was given room for", true, 0x02, 0, 0x08, 4, 40, false, 0x02, 0, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = status_request(data);
    // A value no answer gives, so each case shows whether ScsiStatus was overwritten.
    r.ScsiStatus = 0x77;
    sg_io_hdr_t h;
    ASSERT_TRUE(to_sg_io(r, sense, &h));
    // Success needs status, host and driver all zero; the transferred length is DataTransferLength
    // minus resid, clamped to 0..4, so resid 3 gives 1, resid 9 gives 0 and resid -5 keeps 4.
    EXPECT_EQ(from_sg_io(answered(h, c.status, c.host, c.driver, c.resid, c.sense_written), c.ioctl_ok, r), c.ok);
    EXPECT_EQ(r.ScsiStatus, c.scsi_status);
    EXPECT_EQ(r.DataTransferLength, c.transferred);
    // The sense length written back is the smaller of sb_len_wr and the caller's 24, so 30 and 40
    // both give 24.
    EXPECT_EQ(r.SenseInfoLength, c.sense_length);
  }
}

TEST(LinuxSgIo, AFailedIoctlLeavesTheRequestAsItWas) {
  uint8_t data[4] = {};
  SenseBuffer sense;
  auto r = status_request(data);
  r.ScsiStatus = 0x77;
  sg_io_hdr_t h;
  ASSERT_TRUE(to_sg_io(r, sense, &h));
  // With the ioctl failed, the answer fields are ignored even though they report a check
  // condition.
  EXPECT_FALSE(from_sg_io(answered(h, 0x02, 0, 0, 4, 18), false, r));
  EXPECT_EQ(r.ScsiStatus, 0x77);
  EXPECT_EQ(r.DataTransferLength, 4u);
  // Status, transfer length and sense length all keep the values the request had before the call.
  EXPECT_EQ(r.SenseInfoLength, 24);
}

TEST(LinuxSgIo, SenseDataAreAskedForEvenWhenTheCallerAsksNone) {
  uint8_t data[4] = {};
  SenseBuffer sense;
  auto r = status_request(data);
  r.SenseInfoLength = 0;  // as every drive protocol sends it
  sg_io_hdr_t h;
  ASSERT_TRUE(to_sg_io(r, sense, &h));
  // The kernel always gets the 32-byte backend buffer, so sense data can still be reported in
  // failure texts.
  EXPECT_EQ(h.mx_sb_len, 32);
  EXPECT_EQ(h.sbp, sense);
  // The caller's block has no room for them: its SenseInfoLength stays 0.
  EXPECT_FALSE(from_sg_io(answered(h, 0x02, 0, 0x08, 4, 18), true, r));
  // 18 sense bytes were written, but the smaller of 18 and the caller's 0 is 0.
  EXPECT_EQ(r.SenseInfoLength, 0);
}

TEST(LinuxSgIo, FailuresAreToldWithTheirSenseData) {
  uint8_t data[4] = {};
  SenseBuffer sense{};
  const uint8_t fixed_sense[] = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00,
                                 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
  // answered sets only counts, so the sense bytes are placed in the buffer that sbp points to.
  std::copy(std::begin(fixed_sense), std::end(fixed_sense), sense);
  auto r = status_request(data);
  r.SenseInfoLength = 0;
  sg_io_hdr_t h;
  ASSERT_TRUE(to_sg_io(r, sense, &h));
  // The CDB shows CdbLength bytes in lower-case hex, the status two hex digits, host and driver
  // four, then sb_len_wr bytes of sense.
  EXPECT_EQ(failure_text("sg1", answered(h, 0x02, 0, 0x08, 4, 18), true, 0),
            "SG_IO on sg1, CDB 91 00 00 00 00 00 00 00 00 5a: status 0x02, host 0x0000, driver 0x0008, "
            "sense 70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00\n");
  // With sb_len_wr 0 no sense bytes are read.
  EXPECT_EQ(failure_text("sg1", answered(h, 0x00, 0x0003, 0, 4, 0), true, 0),
            "SG_IO on sg1, CDB 91 00 00 00 00 00 00 00 00 5a: status 0x00, host 0x0003, driver 0x0000, no sense data\n");
  // A count past the buffer reads no further than its 32 bytes.
  const std::string long_count = failure_text("sg1", answered(h, 0x02, 0, 0x08, 4, 200), true, 0);
  const std::string shown = long_count.substr(long_count.find("sense ") + 6);
  // A count of 200 is clamped to 32; 32 two-digit bytes with 31 separating blanks and the final
  // newline make 96 characters.
  EXPECT_EQ(shown.size(), 32u * 3) << long_count;
  // When the ioctl itself fails, the text gives the system's message for the passed error number
  // instead of the answer fields.
  EXPECT_EQ(failure_text("sg2", h, false, ENOTTY),
            "SG_IO on sg2, CDB 91 00 00 00 00 00 00 00 00 5a: the request failed (Inappropriate ioctl for device)\n");
}
