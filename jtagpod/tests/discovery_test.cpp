// Finding, counting, opening and closing probes.
#include <functional>

#include "bench.h"
#include "busy_word_testing.h"

using namespace bench;
using devices::DriveType;
using devices::SimOp;

namespace {

// Fixture helpers for the discovery tests. They put simulated probes on drive letters or USB
// interfaces of the shared bus, and read back the paths the bus saw opened.
class DiscoveryTest : public ProbeBench {
 protected:
  // A probe on a drive letter; `identity` is its INQUIRY text from byte 8.
  std::shared_ptr<sim::JtagProbe> drive(char letter, DriveType type, const std::string& identity = "JTAG Vesk ARC") {
    // Each call makes a separate simulated probe. A caller can keep the returned pointer to arm
    // failures on that one probe, as the inquiry-failure test does.
    auto p = std::make_shared<sim::JtagProbe>();
    p->inquiry_identity = identity;
    p->attach_drive(bus, letter, type);
    return p;
  }
  std::shared_ptr<sim::JtagProbe> usb(const std::string& instance) {
    auto p = std::make_shared<sim::JtagProbe>();
    // Interfaces are reached by index in the order these calls make them. In the open-by-index
    // test, index 1 reaches the second one made.
    p->attach_usb(bus, usb_path(instance));
    return p;
  }
  // The paths opened so far, in order (failed opens too).
  std::vector<std::string> opens() const {
    std::vector<std::string> out;
    // Failed opens are kept as well, so a test can show that a drive was tried even when its open
    // was refused.
    for (const auto& e : bus.trace_of(SimOp::Open)) out.push_back(e.path);
    return out;
  }
  // Opens a probe on a drive and says which drive it went to: the last one that opened (the
  // drives asked before it are closed again).
  std::string open_and_name(int index = 0) {
    // The handle starts out null, so the close below would get the null-handle result if the open
    // had not written one.
    void* h = nullptr;
    EXPECT_EQ(QV_OpenUsb(index, &h), 0);
    std::string name;
    // Only successful opens count. Drives that were asked and rejected before the probe were
    // opened successfully as well, so the last successful open is the drive that was kept.
    for (const auto& e : bus.trace_of(SimOp::Open)) {
      if (e.ok) name = e.path;
    }
    // Exactly one handle while the probe is open shows that every drive asked before it was closed
    // again.
    EXPECT_EQ(devices::open_handle_count(), 1u);
    EXPECT_EQ(QV_CloseUsb(h), 0);
    return name;
  }
};

}  // namespace

TEST_F(DiscoveryTest, DrivesAreAskedFromZDownToDRemovableFirstThenCdRom) {
  // "DISK Acme" is no probe identity, so every eligible drive is asked and none is kept. The trace
  // therefore shows the whole search order.
  for (char letter : {'D', 'H', 'Z'}) drive(letter, DriveType::Removable, "DISK Acme");
  for (char letter : {'E', 'Y'}) drive(letter, DriveType::CdRom, "DISK Acme");
  drive('G', DriveType::Fixed);  // never asked
  drive('C', DriveType::Removable);  // below D: never asked
  // Starting at 9 shows that the call writes the count even when it finds nothing.
  int count = 9;
  EXPECT_EQ(QV_GetNumDevices(&count), 0);
  EXPECT_EQ(count, 0);
  // Removable drives come first, from Z down to D (Z, H, D), then CD-ROM drives in the same order
  // (Y, E). The fixed drive G and the drive C below D are never opened.
  EXPECT_EQ(opens(), (std::vector<std::string>{"\\\\.\\Z:", "\\\\.\\H:", "\\\\.\\D:", "\\\\.\\Y:", "\\\\.\\E:"}));
  EXPECT_EQ(devices::open_handle_count(), 0u);  // every drive that is not a probe is closed again
}

TEST_F(DiscoveryTest, TheInquiryIsAStandardOneWithItsOwnFields) {
  drive('F', DriveType::Removable);
  int count = 0;
  ASSERT_EQ(QV_GetNumDevices(&count), 0);
  const auto asked = bus.trace_of(SimOp::Scsi);
  ASSERT_EQ(asked.size(), 1u);
  const auto& r = asked[0].request;
  // This is a standard 6-byte INQUIRY. Its allocation length 0x40 is 64, which matches the 64
  // bytes requested on the line below.
  EXPECT_EQ(std::vector<uint8_t>(r.Cdb, r.Cdb + 6), (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0x40, 0x00}));
  EXPECT_EQ(r.CdbLength, 6);
  EXPECT_EQ(r.DataIn, 1);
  EXPECT_EQ(asked[0].requested, 64u);
  EXPECT_EQ(r.SenseInfoLength, 24);
  EXPECT_EQ(r.TimeOutValue, 200u);
  EXPECT_EQ(r.Length, 44);
  EXPECT_EQ(r.TargetId, 1);
}

TEST_F(DiscoveryTest, TheKindAndTheMakerWordBothDecide) {
  struct Case {
    std::string identity;
    bool probe;
  } const cases[] = {
      {"JTAG Vesk ARC", true},
      {"JTAG-Vesk", true},  // byte 12 is not looked at
      {"JTAG Acme ARC", false},
      {"JTAX Vesk ARC", false},
      {"jtag vesk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    // Clearing the bus drops the drive from the previous case, so each case has only its own drive
    // E.
    bus.clear();
    drive('E', DriveType::Removable, c.identity);
    int count = 9;
    EXPECT_EQ(QV_GetNumDevices(&count), 0);
    EXPECT_EQ(count, c.probe ? 1 : 0);
    EXPECT_EQ(devices::open_handle_count(), 0u);
  }
}

TEST_F(DiscoveryTest, ARemovableProbeWinsOverACdRomProbeAndTheFirstInOrderOverTheRest) {
  // In Z-down removable order K is asked first but reports maker Acme. F is a probe, so it is kept
  // before E, and the CD-ROM X is never reached.
  drive('X', DriveType::CdRom);
  drive('F', DriveType::Removable);
  drive('E', DriveType::Removable);
  drive('K', DriveType::Removable, "JTAG Acme");
  EXPECT_EQ(open_and_name(), "\\\\.\\F:");

  bus.clear();
  // The only removable drive, Y, is no Vesk probe, so the search falls through to the CD-ROMs, and
  // X comes before W.
  drive('X', DriveType::CdRom);
  drive('W', DriveType::CdRom);
  drive('Y', DriveType::Removable, "JTAG Acme");
  EXPECT_EQ(open_and_name(), "\\\\.\\X:");
}

TEST_F(DiscoveryTest, ADriveThatFailsTheInquiryOrTheOpenIsPassedOver) {
  // In search order H fails its open, G fails its inquiry and F answers as a probe. Neither
  // failure stops the search.
  auto failing = drive('G', DriveType::Removable);
  failing->fail_phase(PROBE_INQUIRY_OPCODE);
  drive('F', DriveType::Removable);
  bus.fail_open("\\\\.\\H:");
  drive('H', DriveType::Removable);
  EXPECT_EQ(open_and_name(), "\\\\.\\F:");
  EXPECT_EQ(devices::open_handle_count(), 0u);
}

TEST_F(DiscoveryTest, CountIsTheUsbInterfacesAndOnlyWithoutThemAScsiProbe) {
  int count = 9;
  // With no drives and no interfaces the count is 0 and the call still succeeds.
  EXPECT_EQ(QV_GetNumDevices(&count), 0);
  EXPECT_EQ(count, 0);

  drive('F', DriveType::Removable);
  EXPECT_EQ(QV_GetNumDevices(&count), 0);
  EXPECT_EQ(count, 1);
  // Counting a SCSI probe opens its drive for the inquiry and closes it again, so no handle stays
  // open.
  EXPECT_EQ(devices::open_handle_count(), 0u);  // the probe found is closed again

  usb("1");
  // The failing member is added between the two good interfaces. The count is still 2, so an
  // unreadable member is skipped rather than ending the enumeration.
  bus.add_failing_interface(sim::kProbeInterfaceClass);  // a member that cannot be read is not counted
  usb("2");
  // The trace is cleared so that opens() shows only what this third count did.
  bus.clear_trace();
  EXPECT_EQ(QV_GetNumDevices(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(opens().empty());  // no drive is asked when the driver has probes
  // A null count pointer gets result 3, the same result that bad arguments get elsewhere.
  EXPECT_EQ(QV_GetNumDevices(nullptr), 3);
}

TEST_F(DiscoveryTest, OpenTakesAScsiProbeFirstWhateverTheIndex) {
  usb("1");
  drive('F', DriveType::Removable);
  // Index 7 is beyond the single USB interface, yet the open still succeeds on drive F. A SCSI
  // probe is taken before the index is looked at.
  EXPECT_EQ(open_and_name(7), "\\\\.\\F:");
}

TEST_F(DiscoveryTest, OpenByIndexOpensTheInterfaceAndItsPipesWithTheNamesAppendedInPlace) {
  usb("1");
  usb("2");
  void* h = nullptr;
  ASSERT_EQ(QV_OpenUsb(1, &h), 0);
  const std::string path = usb_path("2");
  // Each pipe name is appended to the previous path, so the read pipe's path still carries
  // "\PIPE01": interface, then write pipe, then read pipe.
  EXPECT_EQ(opens(), (std::vector<std::string>{path, path + "\\PIPE01", path + "\\PIPE01\\PIPE00"}));
  // An open USB probe holds three handles: the interface and both pipes.
  EXPECT_EQ(devices::open_handle_count(), 3u);
  EXPECT_EQ(QV_CloseUsb(h), 0);
  EXPECT_EQ(devices::open_handle_count(), 0u);
  // After the close, the same handle value is unknown and gets result 1.
  EXPECT_EQ(QV_CloseUsb(h), 1);  // closed already
}

TEST_F(DiscoveryTest, EveryFailedOpenClosesWhatItOpenedAndLeavesOutAlone) {
  usb("1");
  usb("2");
  const std::string path = usb_path("2");
  struct Case {
    const char* name;
    int index;
    std::string failing_path;
    int result;
  } const cases[] = {
      {"index beyond the interfaces", 5, "", 255},
      {"negative index", -1, "", 255},
      {"interface does not open", 1, path, 255},
      {"write pipe does not open", 1, path + "\\PIPE01", 1},
      {"read pipe does not open", 1, path + "\\PIPE01\\PIPE00", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus.clear();
    usb("1");
    usb("2");
    if (!c.failing_path.empty()) bus.fail_open(c.failing_path);
    // The sentinel pointer must come back unchanged, which shows that a failed open never writes
    // the output.
    void* h = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(QV_OpenUsb(c.index, &h), c.result);
    EXPECT_EQ(h, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(devices::open_handle_count(), 0u);
  }
  // A null output pointer is refused with 3 before anything is opened.
  EXPECT_EQ(QV_OpenUsb(0, nullptr), 3);
  EXPECT_EQ(devices::open_handle_count(), 0u);
}

TEST_F(DiscoveryTest, CountOpenAndCloseLeaveTheWordOfAnotherProcessInsideAnExchange) {
  drive('F', DriveType::Removable);
  // Another process inside a SCSI exchange; the kernel frees its word should it end.
  busy_testing::Party inside([this](busy_testing::Party& me) {
    // This party takes the busy word and tells the test with 'h'. It then blocks in hear() so the
    // word stays taken while every call in the loop below runs. The comma returns 0 only after
    // hear() has returned.
    devices::BusyWord w(word_name);
    w.take();
    me.say('h');
    return me.hear(), 0;
  });
  // The calls start only once the word is known to be taken.
  ASSERT_EQ(inside.hear(), 'h');
  void* h = nullptr;
  int n = 0;
  // These run in this order on purpose. The open uses the probe that the count just found, and the
  // close uses the handle the open wrote.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"count", [&] { EXPECT_EQ(QV_GetNumDevices(&n), 0); }},
      {"open", [&] { EXPECT_EQ(QV_OpenUsb(0, &h), 0); }},
      {"close", [&] { EXPECT_EQ(QV_CloseUsb(h), 0); }},
      {"close of nothing", [&] { EXPECT_EQ(QV_CloseUsb(nullptr), 1); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    call();
    EXPECT_TRUE(word().busy()) << "a clear would let a third process in beside the one inside";
  }
}
