// The chip and its SQI carrier end to end, through the libraries the burner uses: DevLink's
// programming calls burn the carrier with the run flag, the chip comes back as a drive that
// TokenDev finds after the opens it refuses while booting, CD-area blocks land raw in SQI flash,
// and the key's update command brings the chip back in update mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_bus.h"
#include "devices/sim_bus.h"
#include "devlink/devlink.h"
#include "devlink/usb_bulk_if.h"
#include "formatted_dat.h"
#include "key_guard_word.h"
#include "key_protocol.h"
#include "platform/clock.h"
#include "scratch.h"
#include "sim/arc/carrier.h"
#include "sim/arc/devices.h"
#include "sim/arc/isp_chip.h"
#include "sim/arc/target.h"
#include "sim/security_key.h"
#include "tokendev/tokendev.h"

namespace simarc {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Device interface path under which the chip's USB side is attached to the simulated bus.
constexpr const char* kPath = "\\\\?\\usb#vid_7a41&pid_0101#T#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
constexpr unsigned kPort = 3;
constexpr char kLetter = 'L';

class CarrierFlow : public ::testing::Test {
 protected:
  // The chip is attached to the bus three ways (USB interface, serial port, carrier drive), and
  // the tests check which of these answer in each mode.
  void SetUp() override {
    chip_->attach_usb(bus_, kPath);
    chip_->attach_serial(bus_, kPort);
    chip_->attach_carrier_drive(bus_, kLetter);
  }

  // Reads n bytes of target memory as the probe sees it; an unreadable range fails the test but
  // still returns n bytes.
  Bytes flash(uint32_t addr, uint32_t n) {
    Bytes b(n);
    EXPECT_TRUE(target_.memory().probe_read(addr, b.data(), n));
    return b;
  }
  // Burns `image` through DevLink's USB path with the run flag given: QV_UpDate's result.
  int burn(const Bytes& image, int run) {
    // Returns -1 when no device opens; otherwise the handle is closed whatever QV_UpDate returned.
    void* h = nullptr;
    if (QV_OpenDevice(0, &h) != 0) return -1;
    const int r = QV_UpDate(h, run, image.data(), static_cast<uint32_t>(image.size()));
    QV_CloseDevice(h);
    return r;
  }
  std::string write_file(const Bytes& bytes) {
    // Always the same file name in the temporary folder, so each call overwrites the previous one.
    const fs::path p = dir_.path() / "outer.bin";
    platform::testing::write_file(p, std::string(bytes.begin(), bytes.end()));
    return p.string();
  }
  // NK_OpenDevice until it finds a key: the failed attempts before, and the handle.
  unsigned failed_key_opens(void** key, unsigned limit = 20) {
    // Bounded by limit, so a chip that never answers gives limit instead of looping; key holds the
    // handle from the last attempt.
    unsigned failed = 0;
    while (failed < limit && NK_OpenDevice(0, key) != 1) ++failed;
    return failed;
  }
  unsigned failed_module_opens(void** h, unsigned limit = 20) {
    unsigned failed = 0;
    while (failed < limit && QV_OpenDevice(0, h) != 0) ++failed;
    return failed;
  }
  // One key request on the carrier's drive, by hand: the status block's result.
  uint8_t key_request(uint8_t code, const Bytes& payload) {
    // Opens the drive, sends the request with its payload as data-out, then reads the status block
    // with a second pass-through whose CDB starts with KEY_HEAD0 and KEY_CDB_STATUS; the drive is
    // closed before the result byte is returned.
    const devices::Handle d = bus_.open(devices::drive_path(kLetter), &error_);
    EXPECT_TRUE(devices::valid_handle(d));
    Bytes data = payload;
    auto send = devices::drive_request(devices::kScsiDataOut, data.data(), static_cast<uint32_t>(data.size()), 2000);
    key_make_request(send.Cdb, code, 0, static_cast<uint16_t>(data.size()));
    EXPECT_TRUE(bus_.scsi_pass_through(d, send));
    uint8_t status[KEY_STATUS_SIZE] = {};
    auto get = devices::drive_request(devices::kScsiDataIn, status, KEY_STATUS_SIZE, 2000);
    get.Cdb[0] = KEY_HEAD0;
    get.Cdb[1] = KEY_CDB_STATUS;
    EXPECT_TRUE(bus_.scsi_pass_through(d, get));
    bus_.close(d);
    return status[KEY_STATUS_RESULT];
  }
  uint32_t download_word() {
    // The download word is stored little-endian in the marker record, at a fixed offset from the
    // marker address.
    return formatted_dat::get_u32(flash(carrier::kMarkerAddress + carrier::kDownloadWordOffset, 4), 0);
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  // Members are initialised in declaration order, so target_ exists before chip_'s initializer
  // takes it, and bus_ before the scoped backend built over it.
  Target target_;
  std::shared_ptr<IspChip> chip_ = std::make_shared<IspChip>(target_);
  devices::SimBus bus_;
  devices::ScopedBackend scoped_{bus_};
  platform::testing::TempDir dir_;
  uint32_t error_ = 0;
};

TEST_F(CarrierFlow, UpdateThenKeyThenCdAreaThenUpdateAgain) {
  // These counts set how many opens the chip refuses after each restart; the test expects exactly
  // 8 failed key opens and 5 failed module opens.
  chip_->carrier_boot_opens = 8;
  chip_->update_boot_opens = 5;
  // Old SQI contents under the image, to show the carrier erases before it writes.
  const Bytes old(0x3000, 0x00);
  ASSERT_TRUE(target_.memory().isp_program(ARC_SQI_BASE, old.data(), static_cast<uint32_t>(old.size())));

  // With the run flag set the chip restarts into carrier mode once, and the core stays halted.
  ASSERT_EQ(burn(carrier::carrier_image(), 1), 0);
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kCarrier);
  EXPECT_EQ(chip_->restarts(), 1u);
  EXPECT_EQ(target_.core().state(), RunState::Halted) << "the carrier is not the core's program";
  std::string path;
  EXPECT_EQ(bus_.interface_path(devlink::kUsbBulkIfGuid, 0, &path), devices::EnumResult::NoMoreItems)
      << "the update mode's interface is gone";
  void* h = nullptr;
  EXPECT_NE(QV_OpenCom(static_cast<int>(kPort), 115200, &h), 0) << "and its serial port";
  EXPECT_EQ(bus_.drive_type(kLetter), devices::DriveType::Removable);

  void* key = nullptr;
  EXPECT_EQ(failed_key_opens(&key), 8u);
  uint8_t info[NK_DEVICE_INFO_MAX] = {};
  ASSERT_EQ(NK_GetDeviceInfo(key, info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info)), IspChip::kCarrierVersion);

  // 5000 bytes: blocks 0 and 1 of 2048 and block 2 of 904, raw from SQI offset 0.
  Bytes outer(5000);
  // Byte i holds (i * 7 + 1) mod 256, so bytes 0, 1, 2 are 1, 8, 15 and a misplaced block shows up
  // as a mismatch.
  for (std::size_t i = 0; i < outer.size(); ++i) outer[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(NK_FormatCD(key, write_file(outer).c_str()), 0);
  EXPECT_EQ(flash(ARC_SQI_BASE, 5000), outer);
  // 0x2000 - 5000 = 3192 bytes after the image, up to the end of the first 0x2000 span, must read
  // erased.
  EXPECT_EQ(flash(ARC_SQI_BASE + 5000, 0x2000 - 5000), Bytes(0x2000 - 5000, 0xFF)) << "the rest of its page, erased";
  // The zeros from 0x2000 to 0x3000 were never erased, so the carrier erases only as far as it
  // writes.
  EXPECT_EQ(flash(ARC_SQI_BASE + 0x2000, 0x1000), Bytes(0x1000, 0x00)) << "pages past the image are kept";
  EXPECT_TRUE(chip_->carrier_key().cd_area().empty()) << "the blocks went to the SQI flash";

  // The download word goes from pending to cleared across NK_Update, and the chip restarts a
  // second time into update mode.
  EXPECT_EQ(download_word(), carrier::kDownloadPending);
  EXPECT_EQ(NK_Update(key), 0) << "the chip restarts once its status has been read";
  EXPECT_EQ(NK_CloseDevice(key), 1);
  EXPECT_EQ(download_word(), carrier::kDownloadCleared);
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kUpdate);
  EXPECT_EQ(chip_->restarts(), 2u);
  EXPECT_EQ(bus_.drive_type(kLetter), devices::DriveType::NoRootDir) << "the drive is gone";

  // 5 matches update_boot_opens set at the start.
  EXPECT_EQ(failed_module_opens(&h), 5u);
  const Bytes code = {0x11, 0x22, 0x33, 0x44};
  const formatted_dat::RecordData record{0x80000200, code};
  // An image with entry point 0x80000200, no register cells and one 4-byte record at that address.
  const Bytes inner = *formatted_dat::build_image(0x80000200, {}, {&record, 1});
  ASSERT_EQ(QV_UpDate(h, 1, inner.data(), static_cast<uint32_t>(inner.size())), 0);
  EXPECT_EQ(QV_CloseDevice(h), 0);
  EXPECT_EQ(flash(0x80000200, 4), code);
  // Burning the new program erased the marker address, so the chip no longer finds the carrier
  // there.
  EXPECT_EQ(flash(carrier::kMarkerAddress, 4), Bytes(4, 0xFF)) << "the program replaced the carrier";
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kUpdate);
  EXPECT_EQ(target_.core().state(), RunState::Running) << "a program without the marker runs";
  // Every handle the test opened has been closed.
  EXPECT_EQ(bus_.open_handle_count(), 0u);
}

TEST_F(CarrierFlow, OnlyTheGuardWordEndsTheCarrier) {
  ASSERT_EQ(burn(carrier::carrier_image(), 1), 0);
  auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  // The guard word with its low bit flipped, and an empty payload, are both rejected; the mode and
  // the pending download word stay as they were.
  EXPECT_EQ(key_request(KEY_UPDATE, le32(KEY_GUARD_WORD ^ 0x1u)), RT_PARAM_ERR);
  EXPECT_EQ(key_request(KEY_UPDATE, {}), RT_PARAM_ERR);
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kCarrier);
  EXPECT_EQ(download_word(), carrier::kDownloadPending);
  // Only the exact guard word, sent little-endian, moves the chip to update mode.
  EXPECT_EQ(key_request(KEY_UPDATE, le32(KEY_GUARD_WORD)), RT_OK);
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kUpdate);
}

TEST_F(CarrierFlow, FlashFaultsAreTheKeysAnswers) {
  ASSERT_EQ(burn(carrier::carrier_image(), 1), 0);
  void* key = nullptr;
  ASSERT_EQ(failed_key_opens(&key), 0u);
  // An erase fault makes NK_FormatCD report RT_WRITE_ERR.
  target_.memory().faults().erase_fails = true;
  EXPECT_EQ(NK_FormatCD(key, write_file(Bytes(100, 0x5A)).c_str()), RT_WRITE_ERR);
  target_.memory().faults().erase_fails = false;
  // With programming failing, the download flag cannot be cleared: NK_Update reports RT_WRITE_ERR,
  // the chip stays in carrier mode and the flag stays set.
  target_.memory().faults().program_fails = true;
  EXPECT_EQ(NK_Update(key), RT_WRITE_ERR) << "the flag could not be cleared";
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kCarrier);
  EXPECT_TRUE(chip_->carrier_key().download_flag);
  target_.memory().faults().program_fails = false;
  // Once the fault is removed, the same handle retries and succeeds.
  EXPECT_EQ(NK_Update(key), 0);
  EXPECT_EQ(NK_CloseDevice(key), 1);
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kUpdate);
}

TEST_F(CarrierFlow, PowerUpStartsWhatInternalFlashHolds) {
  // Burned without the run flag: the chip stays in update mode until it is powered up again.
  ASSERT_EQ(burn(carrier::carrier_image(), 0), 0);
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kUpdate);
  EXPECT_EQ(chip_->restarts(), 0u);
  // Power-up starts the carrier because internal flash holds its marker with the download still
  // pending.
  chip_->power_up();
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kCarrier);
  void* key = nullptr;
  // No boot-open count is set in this test, and the first open is expected to succeed.
  ASSERT_EQ(failed_key_opens(&key), 0u);
  ASSERT_EQ(NK_Update(key), 0);
  EXPECT_EQ(NK_CloseDevice(key), 1);
  // Cleared: the carrier's start-up code stays in update mode, at every start.
  chip_->power_up();
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kUpdate);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDevice(0, &h), 0);
  // A fresh carrier burn with the run flag adds exactly one restart and brings back carrier mode.
  const uint32_t restarts = chip_->restarts();
  const Bytes carrier_again = carrier::carrier_image();
  ASSERT_EQ(QV_UpDate(h, 1, carrier_again.data(), static_cast<uint32_t>(carrier_again.size())), 0);
  QV_CloseDevice(h);
  EXPECT_EQ(chip_->restarts(), restarts + 1);
  EXPECT_EQ(chip_->mode(), IspChip::Mode::kCarrier) << "a new carrier burn makes the download pending again";
}

}  // namespace
}  // namespace simarc
