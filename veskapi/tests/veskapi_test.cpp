// VeskAPIEx against the simulated ARC chip: the flag block on the USB channel in update mode and on
// the disk channel while the chip runs its SQI carrier, the devices each channel passes over, the
// writes and arguments refused, and no device at all on the hardware backend.
#include "veskapi/veskapi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_bus.h"
#include "devices/hardware_backend.h"
#include "devices/sim_bus.h"
#include "devlink/usb_bulk_if.h"
#include "formatted_dat.h"
#include "module_protocol.h"
#include "sim/arc/carrier.h"
#include "sim/arc/devices.h"
#include "sim/arc/isp_chip.h"
#include "sim/arc/target.h"
#include "sim/security_key.h"
#include "veskapi_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The two paths differ only in one segment. The module's interface is added before the chip's, so
// the USB search meets the module first.
constexpr const char* kOtherPath = "\\\\?\\usb#vid_7a41&pid_0101#M#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
constexpr const char* kChipPath = "\\\\?\\usb#vid_7a41&pid_0101#C#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
constexpr char kCarrierLetter = 'L';

// A fingerprint module as far as this protocol goes: it answers every request RT_COMMAND_ERR.
class OtherModule : public devices::SimDevice {
 public:
  // Holds the command byte of every write that is at least a request header long, in order.
  std::vector<uint8_t> commands;
  // A header-sized write queues a 4-byte reply that echoes the command with RT_COMMAND_ERR. Every
  // write is reported as fully taken.
  bool write(int, const uint8_t* b, uint32_t n, uint32_t* done) override {
    if (n >= TPCCMD_SIZE) {
      commands.push_back(b[TPCCMD_CCMD]);
      reply_ = {b[TPCCMD_CCMD], RT_COMMAND_ERR, 0, 0};
    }
    *done = n;
    return true;
  }
  // Fails when no reply is queued. Otherwise it hands out up to n bytes and drops them, so a reply
  // can be read in pieces.
  bool read(int, uint8_t* b, uint32_t n, uint32_t* done) override {
    if (reply_.empty()) return false;
    const uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(reply_.size()));
    std::copy_n(reply_.begin(), k, b);
    reply_.erase(reply_.begin(), reply_.begin() + k);
    *done = k;
    return true;
  }

 private:
  Bytes reply_;
};

class VeskApi : public ::testing::Test {
 protected:
  // The module's interface and its two pipes are registered under ids 0, 1 and 2. The chip then
  // appears both on USB and as the carrier drive.
  void SetUp() override {
    bus_.turn_trace_on();
    other_ = std::make_shared<OtherModule>();
    bus_.add_interface(devlink::kUsbBulkIfGuid, kOtherPath, other_, 0, 0);
    bus_.add_path(std::string(kOtherPath) + "\\PIPE01", other_, 1);
    bus_.add_path(std::string(kOtherPath) + "\\PIPE01\\PIPE00", other_, 2);
    chip_->attach_usb(bus_, kChipPath, 1);
    chip_->attach_carrier_drive(bus_, kCarrierLetter);
    // The carrier as the update mode burns it: the head at the code base, the marker record.
    const Bytes image = simarc::carrier::carrier_image();
    // The carrier image must parse before any of it is programmed into the target.
    const auto parsed = formatted_dat::read(image);
    ASSERT_TRUE(parsed.ok());
    ASSERT_TRUE(target_.memory().isp_program(ARC_FLASH_BASE, image.data(), 9));
    const Bytes marker = simarc::carrier::marker_data();
    const uint32_t marker_size = static_cast<uint32_t>(marker.size());
    ASSERT_TRUE(target_.memory().isp_program(simarc::carrier::kMarkerAddress, marker.data(), marker_size));
  }

  // Reads the 32-bit download flag from the marker record in the target's memory; the tests
  // compare it with kDownloadPending and kDownloadCleared.
  uint32_t download_word() {
    uint8_t w[4] = {};
    const uint32_t at = simarc::carrier::kMarkerAddress + simarc::carrier::kDownloadWordOffset;
    EXPECT_TRUE(target_.memory().probe_read(at, w, 4));
    return isp_get_u32(w);
  }
  void* open(int channel) {
    void* h = nullptr;
    EXPECT_EQ(PSOpenDeviceEx(&h, channel, 1, 1, 2, nullptr), VESK_OK);
    EXPECT_NE(h, nullptr);
    return h;
  }

  // Members are built in declaration order, so target_ exists before chip_ is made from it, and
  // bus_ before scoped_ takes it. They are destroyed in reverse, so scoped_ goes first.
  simarc::Target target_;
  std::shared_ptr<simarc::IspChip> chip_ = std::make_shared<simarc::IspChip>(target_);
  std::shared_ptr<OtherModule> other_;
  devices::SimBus bus_;
  devices::ScopedBackend scoped_{bus_};
  const Bytes zeros_ = Bytes(VESK_FLAG_BLOCK_SIZE, 0);
};

// The module is asked HELLO first and closed, leaving only the chip's three handles open. Then the
// flag block clears the word and restarts the chip once.
TEST_F(VeskApi, FlagBlockOnTheUsbChannelInUpdateMode) {
  ASSERT_EQ(chip_->mode(), simarc::IspChip::Mode::kUpdate);
  void* h = open(VESK_CHANNEL_USB);
  EXPECT_EQ(other_->commands, Bytes{VESK_CMD_HELLO}) << "the module before the chip was asked and passed over";
  EXPECT_EQ(bus_.open_handle_count(), 3u) << "the chip's interface and pipes; the module's were closed";
  EXPECT_EQ(PSFlasher(h, -1, 0, zeros_.data(), 128), VESK_OK);
  EXPECT_EQ(download_word(), simarc::carrier::kDownloadCleared);
  EXPECT_EQ(chip_->restarts(), 1u);
  EXPECT_EQ(chip_->mode(), simarc::IspChip::Mode::kUpdate);
  EXPECT_EQ(PSCloseDeviceEx(h), VESK_OK);
  EXPECT_EQ(bus_.open_handle_count(), 0u);
  // A fresh start reads the cleared flag and stays in update mode.
  chip_->power_up();
  EXPECT_EQ(chip_->mode(), simarc::IspChip::Mode::kUpdate) << "the cleared flag holds at the next start";
}

// In carrier mode the chip is reachable only as drive L:. Once the flag block clears the word, the
// drive is gone and the chip answers on USB again.
TEST_F(VeskApi, FlagBlockOnTheDiskChannelEndsTheCarrier) {
  // A security key above the chip's letter: the search from Z: down asks it first.
  sim::attach_key_drive(bus_, 'M', devices::DriveType::Removable, std::make_shared<sim::SecurityKey>());
  chip_->power_up();
  ASSERT_EQ(chip_->mode(), simarc::IspChip::Mode::kCarrier);
  void* none = nullptr;
  EXPECT_EQ(PSOpenDeviceEx(&none, VESK_CHANNEL_USB, 1, 1, 2, nullptr), VESK_ERR_NO_DEVICE)
      << "only the module is on USB while the carrier runs";
  EXPECT_EQ(none, nullptr);
  void* h = open(VESK_CHANNEL_DISK);
  EXPECT_EQ(PSFlasher(h, -1, 0, zeros_.data(), 128), VESK_OK);
  EXPECT_EQ(download_word(), simarc::carrier::kDownloadCleared);
  EXPECT_EQ(chip_->mode(), simarc::IspChip::Mode::kUpdate);
  EXPECT_EQ(bus_.drive_type(kCarrierLetter), devices::DriveType::NoRootDir);
  EXPECT_EQ(PSCloseDeviceEx(h), VESK_OK);
  h = open(VESK_CHANNEL_USB);
  EXPECT_EQ(PSCloseDeviceEx(h), VESK_OK) << "the chip is back on USB";
  EXPECT_EQ(bus_.open_handle_count(), 0u);
}

// Each write differs from the flag block in one way only: a nonzero byte, the sector, the offset,
// or a length off by one.
TEST_F(VeskApi, WritesOtherThanTheFlagBlockAreRefused) {
  Bytes one_set = zeros_;
  one_set[127] = 0x01;
  const Bytes short_block(127, 0), long_block(129, 0);
  const struct {
    const char* name;
    int sector, offset;
    const Bytes* data;
  } cases[] = {
      {"a byte not zero", -1, 0, &one_set},  {"sector 0", 0, 0, &zeros_},      {"offset 4", -1, 4, &zeros_},
      {"127 bytes", -1, 0, &short_block},    {"129 bytes", -1, 0, &long_block},
  };
  // USB runs first, while the chip is in update mode. power_up then switches it to the carrier so
  // the disk channel can reach it.
  for (int channel : {VESK_CHANNEL_USB, VESK_CHANNEL_DISK}) {
    if (channel == VESK_CHANNEL_DISK) chip_->power_up();
    void* h = open(channel);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on channel " + std::to_string(channel));
      EXPECT_EQ(PSFlasher(h, c.sector, c.offset, c.data->data(), static_cast<int>(c.data->size())), VESK_ERR_REFUSED);
      EXPECT_EQ(download_word(), simarc::carrier::kDownloadPending);
      EXPECT_EQ(chip_->restarts(), 0u);
    }
    EXPECT_EQ(PSCloseDeviceEx(h), VESK_OK);
  }
  // No refused write changed the flag, so the chip stays in carrier mode.
  EXPECT_EQ(chip_->mode(), simarc::IspChip::Mode::kCarrier);
}

// Every refused open must null h even though h held 0x1 beforehand.
TEST_F(VeskApi, ArgumentsTheCallsDoNotTake) {
  void* h = reinterpret_cast<void*>(0x1);
  const struct {
    const char* name;
    int channel, m1, m2, m3;
    void* reserved;
  } opens[] = {
      {"channel 1", 1, 1, 1, 2, nullptr},       {"channel 3", 3, 1, 1, 2, nullptr},
      {"first word 0", 0, 0, 1, 2, nullptr},    {"second word 2", 0, 1, 2, 2, nullptr},
      {"third word 1", 2, 1, 1, 1, nullptr},    {"a reserved pointer", 0, 1, 1, 2, &h},
  };
  for (const auto& c : opens) {
    SCOPED_TRACE(c.name);
    h = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(PSOpenDeviceEx(&h, c.channel, c.m1, c.m2, c.m3, c.reserved), VESK_ERR_PARAM);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(PSOpenDeviceEx(nullptr, 0, 1, 1, 2, nullptr), VESK_ERR_PARAM);
  // The arguments are refused before the backend check and before any search, so the bus sees no
  // traffic.
  EXPECT_EQ(bus_.trace().size(), 0u) << "nothing was sent";

  h = open(VESK_CHANNEL_USB);
  EXPECT_EQ(PSFlasher(h, -1, 0, nullptr, 128), VESK_ERR_PARAM);
  EXPECT_EQ(PSFlasher(h, -1, 0, zeros_.data(), 0), VESK_ERR_PARAM);
  EXPECT_EQ(PSFlasher(h, -1, -1, zeros_.data(), 128), VESK_ERR_PARAM);
  const Bytes too_long(VESK_FLASHER_MAX + 1, 0);
  EXPECT_EQ(PSFlasher(h, -1, 0, too_long.data(), static_cast<int>(too_long.size())), VESK_ERR_PARAM);
  int not_a_handle = 0;
  // An address that the library never handed out is unknown to the registry.
  EXPECT_EQ(PSFlasher(&not_a_handle, -1, 0, zeros_.data(), 128), VESK_ERR_PARAM);
  EXPECT_EQ(PSCloseDeviceEx(&not_a_handle), VESK_ERR_PARAM);
  EXPECT_EQ(PSCloseDeviceEx(nullptr), VESK_ERR_PARAM);
  EXPECT_EQ(PSCloseDeviceEx(h), VESK_OK);
  // After the close, the same pointer value is no longer registered.
  EXPECT_EQ(PSFlasher(h, -1, 0, zeros_.data(), 128), VESK_ERR_PARAM) << "closed";
  EXPECT_EQ(PSCloseDeviceEx(h), VESK_ERR_PARAM) << "closed twice";
  EXPECT_EQ(download_word(), simarc::carrier::kDownloadPending);
}

TEST_F(VeskApi, AFailedTransferIsNoAnswer) {
  void* h = open(VESK_CHANNEL_USB);
  // One failed write on the chip's write pipe makes the flag request fail as a transfer, and the
  // handle can still be closed.
  bus_.fail_calls(std::string(kChipPath) + "\\PIPE01", devices::SimOp::Write, 1);
  EXPECT_EQ(PSFlasher(h, -1, 0, zeros_.data(), 128), VESK_ERR_TRANSFER);
  EXPECT_EQ(download_word(), simarc::carrier::kDownloadPending);
  EXPECT_EQ(PSCloseDeviceEx(h), VESK_OK);

  // The chip's HELLO read fails, and the module answers RT_COMMAND_ERR, so no device is found and
  // every probed handle is closed again.
  bus_.fail_calls(std::string(kChipPath) + "\\PIPE01\\PIPE00", devices::SimOp::Read, 1);
  void* none = nullptr;
  EXPECT_EQ(PSOpenDeviceEx(&none, VESK_CHANNEL_USB, 1, 1, 2, nullptr), VESK_ERR_NO_DEVICE);
  EXPECT_EQ(bus_.open_handle_count(), 0u);
}

TEST_F(VeskApi, ADriveWhosePhasesMoveNothingIsNoDevice) {
  // A removable drive whose phases move nothing gives no valid status, so it is closed and passed
  // over.
  bus_.add_drive('P', devices::DriveType::Removable, std::make_shared<devices::BlankDrive>());
  void* none = nullptr;
  EXPECT_EQ(PSOpenDeviceEx(&none, VESK_CHANNEL_DISK, 1, 1, 2, nullptr), VESK_ERR_NO_DEVICE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(bus_.open_handle_count(), 0u);
}

// This test has no simulated bus. Switching to the hardware backend makes both channels refuse
// before any search and null the handle.
TEST(VeskApiHardware, NoDeviceOpensOnTheHardwareBackend) {
  devices::ScopedBackend hardware(devices::hardware_backend());
  for (int channel : {VESK_CHANNEL_USB, VESK_CHANNEL_DISK}) {
    void* h = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(PSOpenDeviceEx(&h, channel, 1, 1, 2, nullptr), VESK_ERR_NOT_AVAILABLE);
    EXPECT_EQ(h, nullptr);
  }
}

}  // namespace
