// The delivered library as a program linked against it sees it: it reaches the devices of the
// process's device bus.
#include <gtest/gtest.h>

#include "busy_word_testing.h"
#include "devices/sim_bus.h"
#include "jtagpod/jtagpod.h"
#include "sim/jtag_probe.h"

namespace {

// Never the machine's own word: programs that use a real probe share that one.
const busy_testing::OwnBusyWord own_word("jtagpod-library");

// A target that notes whether the busy word the setting names is held while it serves.
class WatchingTarget : public sim::PlainTarget {
 public:
  // Runs once per exchange and appends whether the word named by own_word reads nonzero at that
  // moment, so held gets one entry for each exchange served.
  void before_exchange() override { held.push_back(busy_testing::RawWord(own_word.name()).get(devices::BusyWord::kWord) != 0); }
  std::vector<bool> held;
};

}  // namespace

TEST(JtagPodLibrary, WithNoProbeAttachedNothingIsFoundOrOpened) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  int count = 9;
  EXPECT_EQ(QV_GetNumDevices(&count), 0);
  EXPECT_EQ(count, 0);
  // A sentinel value, so the test can see that a failed open leaves the caller's handle exactly as
  // it was.
  void* h = reinterpret_cast<void*>(0x1234);
  // With an empty bus, opening index 0 returns 255 and writes nothing through h.
  EXPECT_EQ(QV_OpenUsb(0, &h), 255);
  EXPECT_EQ(h, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(QV_CloseUsb(nullptr), 1);
  EXPECT_EQ(QV_Stop(nullptr), 3);
  // A handle the library never issued (-1) gets the same 3 that a null handle gets from QV_Stop.
  EXPECT_EQ(QV_RunState(reinterpret_cast<void*>(-1), &count), 3);
}

TEST(JtagPodLibrary, DrivesASimulatedProbeOnEitherTransport) {
  // The same sequence runs once per transport, each pass with a fresh bus and probe.
  for (const bool scsi : {true, false}) {
    SCOPED_TRACE(scsi ? "SCSI" : "USB");
    devices::SimBus bus;
    devices::ScopedBackend scoped(bus);
    auto probe = std::make_shared<sim::JtagProbe>();
    if (scsi) {
      probe->attach_drive(bus, 'E', devices::DriveType::CdRom);
    } else {
      probe->attach_usb(bus, "\\\\?\\usb#probe#7#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}");
    }
    int count = 0;
    ASSERT_EQ(QV_GetNumDevices(&count), 0);
    EXPECT_EQ(count, 1);
    void* h = nullptr;
    ASSERT_EQ(QV_OpenUsb(0, &h), 0);
    const uint8_t code[6] = {0x0A, 0x24, 0x4A, 0x20, 0xE0, 0x7E};
    // The six bytes written at 0x90000000 must come back unchanged from the read that follows.
    EXPECT_EQ(QV_WriteMemory(h, 0x90000000, sizeof code, 0, code), 0);
    uint8_t back[6] = {};
    int n = 0;
    EXPECT_EQ(QV_ReadMemory(h, 0x90000000, sizeof back, 0, back, &n), 0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(code, code + 6));
    EXPECT_EQ(QV_Excute(h), 0);
    int state = -1;
    EXPECT_EQ(QV_RunState(h, &state), 0);
    EXPECT_EQ(state, PROBE_STATE_RUNNING);
    EXPECT_EQ(QV_CloseUsb(h), 0);
    // After the close, no handle remains open on the bus, whichever transport was used.
    EXPECT_EQ(bus.open_handle_count(), 0u);
  }
}

TEST(JtagPodLibrary, AScsiExchangeHoldsTheBusyWordTheSettingNames) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  auto target = std::make_shared<WatchingTarget>();
  auto probe = std::make_shared<sim::JtagProbe>(target);
  probe->attach_drive(bus, 'E', devices::DriveType::Removable);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &h), 0);
  EXPECT_EQ(QV_Stop(h), 0);
  EXPECT_EQ(QV_CloseUsb(h), 0);
  // Only one exchange (the Stop) reached the target, and the word was held while it ran.
  EXPECT_EQ(target->held, std::vector<bool>{true});
  // The word is released again once the exchange is over.
  EXPECT_EQ(busy_testing::RawWord(own_word.name()).get(devices::BusyWord::kWord), 0);
}
