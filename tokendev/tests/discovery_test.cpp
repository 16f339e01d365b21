// NK_OpenDevice: drives Z down to C, removable and CD-ROM only; the first that answers the
// device-information request is the key, every other drive opened on the way is closed again.
#include <string>

#include "bench.h"

namespace {

using devices::DriveType;

// Fixture whose helpers attach simulated keys on chosen drive letters and read back, from the bus
// trace, which letters the library tried to open.
class Discovery : public bench::KeyBench {
 protected:
  // Each key is a new SecurityKey with request recording turned on. The returned drive lets a test
  // change its presence or fail a phase, and it reaches the key through key().
  std::shared_ptr<sim::KeyDrive> add_key(char letter, DriveType type) {
    auto key = std::make_shared<sim::SecurityKey>();
    key->turn_requests_on();
    return sim::attach_key_drive(bus, letter, type, key);
  }
  // Character 4 of a device path is the drive letter: "\\\\.\\H:" in source is the path \\.\H:,
  // whose characters are \, \, ., \, H, :. Failed opens are traced as well, so the result lists
  // every attempt.
  std::string opened_letters() const {
    std::string out;
    for (const auto& e : bus.trace_of(devices::SimOp::Open)) out += e.path.substr(4, 1);
    return out;
  }
};

// Expected walk: Z opens but does not answer, Y, X, V and U are skipped for their types, W is a
// plain CD-ROM, P answers RT_FAIL, and H answers, so the walk stops. D below H is never reached.
TEST_F(Discovery, DrivesAreProbedFromZDownToCAndOnlyRemovableAndCdRomOnes) {
  bus.add_drive('Z', DriveType::Removable);  // a plain disk: opens, takes no requests
  add_key('Y', DriveType::Fixed);
  add_key('X', DriveType::Remote);
  bus.add_drive('W', DriveType::CdRom);
  bus.add_drive('V', DriveType::RamDisk);
  bus.add_drive('U', DriveType::NoRootDir);
  auto refusing = add_key('P', DriveType::Removable);
  refusing->key().script_reply({RT_FAIL, {}, {}});
  auto first = add_key('H', DriveType::CdRom);
  auto second = add_key('D', DriveType::Removable);
  // Taken before the call so the count check below ignores any handles the bench already holds.
  const std::size_t before = bus.open_handle_count();

  void* h = nullptr;
  ASSERT_EQ(NK_OpenDevice(0, &h), 1);
  EXPECT_EQ(opened_letters(), "ZWPH");
  // Exactly one more handle is open, H's. The handles of Z, W and P were closed after their probes
  // failed.
  EXPECT_EQ(bus.open_handle_count(), before + 1);
  EXPECT_EQ(first->key().requests().size(), 1u);
  EXPECT_TRUE(second->key().requests().empty());

  // Clearing the trace makes front() the first event of this call, which shows the returned handle
  // is H's.
  bus.clear_trace();
  uint8_t info[NK_DEVICE_INFO_MAX];
  ASSERT_EQ(NK_GetDeviceInfo(h, info), 0);
  EXPECT_EQ(bus.trace().front().path, "\\\\.\\H:");
  EXPECT_EQ(NK_CloseDevice(h), 1);
  EXPECT_EQ(bus.open_handle_count(), before);
}

// A and B lie below C, so they are never opened. On failure the out pointer keeps the value it had
// (0x77).
TEST_F(Discovery, DrivesBelowCAreNeverProbed) {
  add_key('B', DriveType::Removable);
  add_key('A', DriveType::Removable);
  void* h = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(NK_OpenDevice(0, &h), 0);
  EXPECT_EQ(h, reinterpret_cast<void*>(0x77));
  EXPECT_TRUE(bus.trace().empty());
  add_key('C', DriveType::CdRom);
  EXPECT_EQ(NK_OpenDevice(0, &h), 1);
  EXPECT_EQ(opened_letters(), "C");
  NK_CloseDevice(h);
}

// R's open is made to fail, G opens but its status phase fails, F's open fails because it is
// absent, and E is a CD-ROM with no key. The order R, G, F, E follows the descending walk.
TEST_F(Discovery, WithNoKeyNothingIsFoundAndNoHandleIsLeftOpen) {
  bus.add_drive('R', DriveType::Removable);
  bus.add_drive('E', DriveType::CdRom);
  add_key('F', DriveType::Removable)->present = false;  // vanished: its open fails
  add_key('G', DriveType::Removable)->fail_phase(KEY_CDB_STATUS);
  bus.fail_open(devices::drive_path('R'));
  void* h = nullptr;
  EXPECT_EQ(NK_OpenDevice(0, &h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(opened_letters(), "RGFE");
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

// A device-information reply one byte past NK_DEVICE_INFO_MAX disqualifies the drive, and its
// handle is still closed.
TEST_F(Discovery, ADeviceInformationReplyBeyondItsCapacityIsNoKey) {
  auto big = add_key('M', DriveType::Removable);
  big->key().script_reply({RT_OK, std::vector<uint8_t>(NK_DEVICE_INFO_MAX + 1), {}});
  void* h = nullptr;
  EXPECT_EQ(NK_OpenDevice(0, &h), 0);
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

// With no out pointer the call returns 0 before any drive is touched.
TEST_F(Discovery, WithoutAnOutPointerNothingIsOpened) {
  add_key('K', DriveType::CdRom);
  EXPECT_EQ(NK_OpenDevice(0, nullptr), 0);
  EXPECT_TRUE(bus.trace().empty());
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

}  // namespace
