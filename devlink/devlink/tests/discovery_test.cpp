// Finding, numbering, opening, listing and closing modules.
#include <gtest/gtest.h>

#include <cstring>

#include "bench.h"
#include "dev_handle.h"
#include "devlink/usb_bulk_if.h"
#include "discovery.h"
#include "module_protocol.h"

using namespace bench;
using devices::DriveType;
using devices::SimOp;

namespace {

// Views the opaque handle that the open calls return as the DevHandle record it points at, so
// tests can read its mode, chip type, block size and the three bus handles directly.
const devlink::DevHandle& record(void* h) { return *static_cast<devlink::DevHandle*>(h); }

// Adds helpers that map a handle in an opened record back to the path the simulated bus logged
// when it opened that handle, so assertions can name devices by path instead of by handle value.
class DiscoveryTest : public ModuleBench {
 protected:
  // Opens module number `index`; the path of the device handle, or "" when nothing opened.
  std::string open_index(int index) {
    // Sentinel value: a failing open must leave the out parameter exactly as it was, and a pointer
    // that was already null could not show that.
    void* h = reinterpret_cast<void*>(0x1234);
    if (QV_OpenDevice(index, &h) != 0) {
      EXPECT_EQ(h, reinterpret_cast<void*>(0x1234)) << "out written on failure";
      return "";
    }
    keep(h);
    // The interface (USB) or drive (SCSI) handle identifies the module; for USB the write and read
    // pipes open later under longer paths.
    return path_of(record(h).hDev);
  }
  // Searches the Open trace for the entry whose handle matches. It returns "?" when there is none,
  // which never equals an expected path, so a mismatch shows up in the failure message. Handles
  // opened before the last clear_trace are not found.
  std::string path_of(intptr_t handle) {
    for (const auto& e : bus.trace_of(SimOp::Open)) {
      if (e.handle == handle) return e.path;
    }
    return "?";
  }
  // Every path the bus was asked to open since the last trace clear, in call order, including
  // opens that the bus refused.
  std::vector<std::string> opened_paths() {
    std::vector<std::string> out;
    for (const auto& e : bus.trace_of(SimOp::Open)) out.push_back(e.path);
    return out;
  }
};

}  // namespace

// USB interfaces take the low indexes and drives follow them. A USB open takes three bus handles:
// the interface, the write pipe under PIPE01, and the read pipe under PIPE01\PIPE00. A drive open
// takes one handle and leaves both pipe fields at -1. That makes 3 + 1 = 4 handles in all.
TEST_F(DiscoveryTest, UsbModulesComeFirstThenDrives) {
  auto usb = make_module("USBSERIAL001");
  auto drive = make_module("DRIVESERIAL1");
  usb->attach_usb(bus, usb_path(kUsbInstance));
  drive->attach_drive(bus, 'E', DriveType::Removable);

  void* h = nullptr;
  ASSERT_EQ(QV_OpenDevice(0, &h), 0);
  keep(h);
  EXPECT_EQ(record(h).mode, devlink::kModeUsb);
  EXPECT_EQ(path_of(record(h).hDev), usb_path(kUsbInstance));
  EXPECT_EQ(path_of(record(h).hWrite), usb_path(kUsbInstance) + "\\PIPE01");
  EXPECT_EQ(path_of(record(h).hRead), usb_path(kUsbInstance) + "\\PIPE01\\PIPE00");

  void* g = nullptr;
  ASSERT_EQ(QV_OpenDevice(1, &g), 0);
  keep(g);
  EXPECT_EQ(record(g).mode, devlink::kModeScsi);
  EXPECT_EQ(path_of(record(g).hDev), "\\\\.\\E:");
  EXPECT_EQ(record(g).hWrite, -1);
  EXPECT_EQ(record(g).hRead, -1);

  // Index 2 is past both modules: the open fails and opens nothing beyond the handles already
  // kept.
  EXPECT_EQ(open_index(2), "");
  EXPECT_EQ(bus.open_handle_count(), 4u);  // the two modules' handles, nothing left over
}

// Drive letters are scanned from V down to D before any CD-ROM interface path. T is therefore
// index 0 and E index 1, the CD-ROM module is index 2, W is above the range, and C is below it. G
// is opened and probed, then left uncounted.
TEST_F(DiscoveryTest, DrivesAreScannedFromVDownToDThenCdromInterfaces) {
  auto e = make_module("SERIAL_E0001");
  auto t = make_module("SERIAL_T0001");
  auto cd = make_module("SERIAL_CD001");
  e->attach_drive(bus, 'E', DriveType::Removable);
  t->attach_drive(bus, 'T', DriveType::CdRom);
  const std::string cd_path = "\\\\?\\ide#cdrom_ven_finger#5&1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  cd->attach_cdrom(bus, cd_path);
  auto far = make_module("SERIAL_W0001");
  far->attach_drive(bus, 'W', DriveType::Removable);  // beyond V: never looked at
  bus.add_drive('C', DriveType::Fixed);
  bus.add_drive('G', DriveType::Removable);  // a plain removable disk

  EXPECT_EQ(open_index(0), "\\\\.\\T:");
  // Clearing the trace while T's handle stays open shows that numbering index 1 rescans from the
  // start and opens T again only to count it.
  bus.clear_trace();
  EXPECT_EQ(open_index(1), "\\\\.\\E:");
  // T is opened to count it, G is opened and dropped, and E is the match. The T and G handles from
  // this scan are closed again, as the count of 3 below confirms (T, E and the CD-ROM from the
  // three successful opens).
  EXPECT_EQ(opened_paths(), (std::vector<std::string>{"\\\\.\\T:", "\\\\.\\G:", "\\\\.\\E:"}));
  EXPECT_EQ(open_index(2), cd_path);
  EXPECT_EQ(open_index(3), "");
  EXPECT_EQ(bus.open_handle_count(), 3u);
}

// Modules are told apart by serial, so one module reachable both as drive E and as a CD-ROM
// interface gives a single index. The CD-ROM interface is rejected and its handle is closed.
TEST_F(DiscoveryTest, TheSameModuleOnADriveAndACdromInterfaceCountsOnce) {
  auto m = make_module();
  m->attach_drive(bus, 'E', DriveType::Removable);
  m->attach_cdrom(bus, "\\\\?\\scsi#cdrom&ven_finger#1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(open_index(0), "\\\\.\\E:");
  EXPECT_EQ(open_index(1), "");
  EXPECT_EQ(bus.open_handle_count(), 1u);
}

// The blank-serial module on F is scanned before E. Indexes 0, 1 and 5 all open F, and the module
// on E is never reached by any of them.
TEST_F(DiscoveryTest, AModuleWithAnEmptySerialIsTakenByEveryIndex) {
  auto blank = make_module("");
  auto normal = make_module("NORMALSERIAL");
  blank->attach_drive(bus, 'F', DriveType::Removable);
  normal->attach_drive(bus, 'E', DriveType::Removable);
  EXPECT_EQ(open_index(0), "\\\\.\\F:");
  EXPECT_EQ(open_index(1), "\\\\.\\F:");
  EXPECT_EQ(open_index(5), "\\\\.\\F:");
}

// Only the first eight serial bytes are compared. "ABCDEFGH0001" and "ABCDEFGH0002" both reduce to
// "ABCDEFGH", so E counts as a repeat of F and index 1 finds nothing.
TEST_F(DiscoveryTest, SerialsDifferingOnlyAfterTheEighthByteAreOneModule) {
  auto a = make_module("ABCDEFGH0001");
  auto b = make_module("ABCDEFGH0002");
  a->attach_drive(bus, 'F', DriveType::Removable);
  b->attach_drive(bus, 'E', DriveType::Removable);
  EXPECT_EQ(open_index(0), "\\\\.\\F:");
  EXPECT_EQ(open_index(1), "");
}

// V down to L is 86 - 76 + 1 = 11 drives, numbered 0 to 10 in scan order: index 9 is M and index
// 10 is L. Index 11 fails. Only the two successful opens keep a handle.
TEST_F(DiscoveryTest, TheEleventhModuleIsReachedWithoutOverrunningTheSerialTable) {
  std::vector<std::shared_ptr<sim::FpModule>> modules;
  for (char letter = 'V'; letter >= 'L'; --letter) {  // 11 drives
    auto m = make_module(std::string("SERIAL_") + letter + "0001");
    m->attach_drive(bus, letter, DriveType::Removable);
    modules.push_back(m);
  }
  EXPECT_EQ(open_index(9), "\\\\.\\M:");
  EXPECT_EQ(open_index(10), "\\\\.\\L:");
  EXPECT_EQ(open_index(11), "");
  EXPECT_EQ(bus.open_handle_count(), 2u);
}

// Four ways a drive fails to be a module: H does not answer as a module, G answers the device
// information with RT_FAIL, F is a plain disk, and E refuses to open. All four are tried in scan
// order, none is counted, and nothing stays open.
TEST_F(DiscoveryTest, DrivesThatAreNotModulesAreSkippedAndClosed) {
  auto not_module = make_module();
  not_module->is_module = false;
  not_module->attach_drive(bus, 'H', DriveType::Removable);
  auto refusing = make_module();
  refusing->script_reply({RT_FAIL, {}});  // answers the device information with a failure
  refusing->attach_drive(bus, 'G', DriveType::CdRom);
  bus.add_drive('F', DriveType::Removable);
  bus.add_drive('E', DriveType::Removable);
  bus.fail_open("\\\\.\\E:", devices::kErrorAccessDenied);
  EXPECT_EQ(open_index(0), "");
  EXPECT_EQ(bus.open_handle_count(), 0u);
  EXPECT_EQ(opened_paths(), (std::vector<std::string>{"\\\\.\\H:", "\\\\.\\G:", "\\\\.\\F:", "\\\\.\\E:"}));
}

// Each case fails one step of the USB open: one of the three handle opens, or the device
// information with the other three opens succeeding. The test checks that the handles opened
// before the failure are closed and that the log ends on the step that failed.
TEST_F(DiscoveryTest, AUsbOpenCleansUpAfterEveryFailure) {
  const std::string path = usb_path(kUsbInstance);
  const struct {
    const char* what;
    std::string failing_open;  // "" : the device information fails instead
    const char* last_line;
  } cases[] = {
      {"interface", path, "[VESK][ZO600]: F32x_Open ERR.255\n"},
      {"write pipe", path + "\\PIPE01", "[VESK][ZO600]: hUSBWrite ERR.0\n"},
      {"read pipe", path + "\\PIPE01\\PIPE00", "[VESK][ZO600]: hUSBRead ERR.0\n"},
      {"device information", "", "[VESK][ZO600]: QV_GetDevInfo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting the bus and the log per case keeps one case's module, failures and lines out of
    // the next.
    bus.clear();
    debug.clear();
    auto m = make_module();
    m->attach_usb(bus, path);
    if (c.failing_open.empty()) {
      // A silent module takes all three opens but never answers, so the device information step
      // fails.
      m->script_reply({.silent = true});
    } else {
      bus.fail_open(c.failing_open, devices::kErrorAccessDenied);
    }
    EXPECT_EQ(open_index(0), "");
    EXPECT_EQ(bus.open_handle_count(), 0u);
    EXPECT_TRUE(debug.ends_with(c.last_line)) << debug;
    if (!c.failing_open.empty()) {
      // A refused open logs the invalid-handle value with the path, then the bus error. The
      // access-denied code set by fail_open appears as LastErr=0x00000005.
      EXPECT_NE(debug.find("[VESK][ZO600]: hDev = 0xFFFFFFFF, DM=" + c.failing_open + "\n[VESK][ZO600]: LastErr=0x00000005\n"),
                std::string::npos)
          << debug;
    }
  }
}

// The full log of a good USB open: the count of interfaces, the chosen name, the three handle
// opens with the values the simulated bus hands out (0x100, 0x104, 0x108), the device information
// and the success line. Closing logs one line and releases all three handles.
TEST_F(DiscoveryTest, DebugLinesOfASuccessfulUsbOpen) {
  auto m = make_module();
  const std::string path = usb_path(kUsbInstance);
  m->attach_usb(bus, path);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDevice(0, &h), 0);
  keep(h);
  EXPECT_EQ(debug,
            "[VESK][ZO600]: QV_OpenDevice\n"
            "[VESK][ZO600]: _DeviceNum = 1\n"
            "[VESK][ZO600]: DevName=" + path + "\n"
            "[VESK][ZO600]: hDev = 0x00000100, DM=" + path + "\n"
            "[VESK][ZO600]: hDev = 0x00000104, DM=" + path + "\\PIPE01\n"
            "[VESK][ZO600]: hDev = 0x00000108, DM=" + path + "\\PIPE01\\PIPE00\n"
            "[VESK][ZO600]: QV_GetDevInfo\n"
            "[VESK][ZO600]: OpenUsb SUCCESS.0\n");
  debug.clear();
  close(h);
  EXPECT_EQ(debug, "[VESK][ZO600]: QV_CloseDevice\n");
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

// The interface GUID's member 0 fails before the module is attached. _DeviceNum = 1 shows the
// failing member was left out of the count, yet the open of index 0 still ends in the
// interface-open error line and returns 1.
TEST_F(DiscoveryTest, FailingInterfaceIndexesAreSkippedWhenCounting) {
  bus.add_failing_interface(devlink::kUsbBulkIfGuid);
  auto m = make_module();
  m->attach_usb(bus, usb_path(kUsbInstance));
  void* h = nullptr;
  EXPECT_EQ(QV_OpenDevice(0, &h), 1);  // one interface counted; member 0 is the failing one
  EXPECT_NE(debug.find("_DeviceNum = 1\n"), std::string::npos);
  EXPECT_TRUE(debug.ends_with("F32x_Open ERR.255\n"));
}

// Maps version text to chipType and blockSize. Texts that match no rule, including the empty one,
// give type 0 and block size 0. The last row shows that the third character is checked before the
// prefix.
TEST(ChipType, VersionTextTable) {
  const struct {
    const char* ver;
    int type;
    int block;
  } cases[] = {
      {"QV6x", 6, 0x5800},  {"AT5xx", 5, 4096},         {"AV5xx", 105, 4096},    {"QV06 V01", 106, 4096},
      {"Q106", 106, 4096},      {"QV03 V01", 103, 8192},    {"QV09 V02xx", 1092, 8192}, {"QV09 V01", 109, 8192},
      {"QV04", 104, 2048},      {"QV07", 107, 0x5800},      {"QV08", 108, 0x5800},   {"QV7x", 7, 4096},
      {"QV3x", 3, 0x5800},      {"QV11 V01", 111, 0x4000},  {"RE5131Z_OV0.09", 0, 0}, {"", 0, 0},
      {"AT6x", 6, 0x5800},  // c2 = '6' is tested first
  };
  for (const auto& c : cases) {
    // The zeroed 16-byte buffer gives every shorter text its NUL; the longest case, 14 characters,
    // still fits.
    uint8_t ver[16] = {};
    std::memcpy(ver, c.ver, std::strlen(c.ver));
    devlink::DevHandle h;
    devlink::set_chip_type(h, ver);
    EXPECT_EQ(h.chipType, c.type) << c.ver;
    EXPECT_EQ(h.blockSize, c.block) << c.ver;
  }
}

// instance_part returns the text between the second '#' and the last '#', and an empty string when
// there are fewer than three '#'. For example, "a#b#c#d#e" gives "c#d", "a#b#c" gives "" and "###"
// gives "".
TEST(InstancePart, FieldBeforeTheLastHash) {
  const struct {
    const char* path;
    const char* instance;
  } cases[] = {
      {"\\\\?\\usb#vid_7a41&pid_0101#6&2c3f&0&1#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}", "6&2c3f&0&1"},
      {"a#b#c#d", "c"},
      {"a#b#c#d#e", "c#d"},
      {"a#b#c", ""},
      {"a#b", ""},
      {"plain", ""},
      {"###", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(devlink::instance_part(c.path), c.instance) << c.path;
}

// Full names go into 128-byte slots and instance parts into 32-byte slots. A failing member of the
// bulk interface GUID added between the two modules still leaves count 2. Both buffers are
// pre-filled with 'x' so the checks prove that everything after the last slot is zeroed, and the
// listing leaves no handle open.
TEST_F(DiscoveryTest, ListsOfUsbPathsAndInstanceParts) {
  auto a = make_module("AAAAAAAA0001");
  auto b = make_module("BBBBBBBB0001");
  a->attach_usb(bus, usb_path("6&2c3f&0&1"));
  bus.add_failing_interface(devlink::kUsbBulkIfGuid);
  b->attach_usb(bus, usb_path("7&aa&0&2"));
  std::vector<char> full(2048, 'x');
  int count = -1;
  EXPECT_EQ(QV_GetDeviceListFullName(&count, full.data()), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(&full[0]), usb_path("6&2c3f&0&1"));
  EXPECT_EQ(std::string(&full[128]), usb_path("7&aa&0&2"));
  EXPECT_TRUE(std::all_of(full.begin() + 256, full.end(), [](char c) { return c == 0; }));

  std::vector<char> parts(512, 'x');
  count = -1;
  EXPECT_EQ(QV_GetDeviceList(&count, parts.data()), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(&parts[0]), "6&2c3f&0&1");
  EXPECT_EQ(std::string(&parts[32]), "7&aa&0&2");
  EXPECT_TRUE(std::all_of(parts.begin() + 64, parts.end(), [](char c) { return c == 0; }));
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

// Only CD-ROM paths containing ven_finger that also open are listed: the other vendor is skipped
// and the locked interface fails to open. Once a USB module exists, the listing holds the USB
// interfaces instead.
TEST_F(DiscoveryTest, CdromListHoldsOnlyFingerprintModulesThatOpen) {
  auto m = make_module();
  const std::string finger = "\\\\?\\scsi#cdrom&ven_finger&prod_module#4&1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  const std::string other = "\\\\?\\scsi#cdrom&ven_other#4&2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  const std::string locked = "\\\\?\\scsi#cdrom&ven_finger#4&3#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  m->attach_cdrom(bus, other);
  m->attach_cdrom(bus, finger);
  m->attach_cdrom(bus, locked);
  bus.fail_open(locked);
  std::vector<char> full(2048);
  int count = -1;
  EXPECT_EQ(QV_GetDeviceListFullName(&count, full.data()), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::string(&full[0]), finger);
  EXPECT_EQ(bus.open_handle_count(), 0u);

  // The CD-ROM list is taken only when there is no USB module.
  auto usb = make_module();
  usb->attach_usb(bus, usb_path(kUsbInstance));
  EXPECT_EQ(QV_GetDeviceListFullName(&count, full.data()), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::string(&full[0]), usb_path(kUsbInstance));
}

// With no modules, the full-name list returns 1, sets count 0 and zeroes the whole 2048-byte
// buffer. A null count or null buffer returns RT_PARAM_ERR.
TEST_F(DiscoveryTest, EmptyListsAndLongPaths) {
  std::vector<char> full(2048, 'x');
  int count = -1;
  EXPECT_EQ(QV_GetDeviceListFullName(&count, full.data()), 1);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(std::all_of(full.begin(), full.end(), [](char c) { return c == 0; }));
  EXPECT_EQ(QV_GetDeviceListFullName(nullptr, full.data()), RT_PARAM_ERR);
  EXPECT_EQ(QV_GetDeviceList(&count, nullptr), RT_PARAM_ERR);

  // A 150-character instance makes the path longer than a slot, so the listed name is cut to 127
  // characters plus the NUL in its 128-byte slot.
  const std::string long_path = usb_path(std::string(150, 'i'));
  auto m = make_module();
  m->attach_usb(bus, long_path);
  EXPECT_EQ(QV_GetDeviceListFullName(&count, full.data()), 0);
  EXPECT_EQ(std::string(&full[0]), long_path.substr(0, 127));
  std::vector<char> parts(512);
  EXPECT_EQ(QV_GetDeviceList(&count, parts.data()), 0);
  EXPECT_EQ(std::string(&parts[0]), "");  // the cut path keeps only two '#'
}

// The text is matched as a substring against the listed paths, so "2c3f" picks the second module.
// Its one request is the device information read at open. A name that matches nothing, or a null
// name, returns 1 and leaves the out value untouched.
TEST_F(DiscoveryTest, OpenByPartOfAListedPath) {
  auto a = make_module("AAAAAAAA0001");
  auto b = make_module("BBBBBBBB0001");
  a->attach_usb(bus, usb_path("6&1111&0&1"));
  b->attach_usb(bus, usb_path("6&2c3f&0&1"));
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDeviceEx("2c3f", &h), 0);
  keep(h);
  EXPECT_EQ(path_of(record(h).hRead), usb_path("6&2c3f&0&1") + "\\PIPE01\\PIPE00");
  EXPECT_EQ(b->requests().size(), 1u);
  void* g = reinterpret_cast<void*>(0x99);
  EXPECT_EQ(QV_OpenDeviceEx("zzz", &g), 1);
  EXPECT_EQ(g, reinterpret_cast<void*>(0x99));
  EXPECT_EQ(QV_OpenDeviceEx(nullptr, &g), 1);
}

TEST_F(DiscoveryTest, OpenByFullPath) {
  auto usb = make_module();
  auto cd = make_module();
  // "QV03 V01" gives chip type 103 and block size 8192 by the version table above.
  usb->set_version("QV03 V01");
  usb->attach_usb(bus, usb_path(kUsbInstance));
  const std::string cd_path = "\\\\?\\scsi#cdrom&ven_finger#4&1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  cd->attach_cdrom(bus, cd_path);

  void* h = nullptr;
  ASSERT_EQ(QV_OpenDeviceExFull(usb_path(kUsbInstance).c_str(), &h), 0);
  keep(h);
  EXPECT_EQ(record(h).mode, devlink::kModeUsb);
  EXPECT_EQ(record(h).chipType, 103);
  EXPECT_EQ(record(h).blockSize, 8192);

  void* g = nullptr;
  ASSERT_EQ(QV_OpenDeviceExFull(cd_path.c_str(), &g), 0);
  keep(g);
  EXPECT_EQ(record(g).mode, devlink::kModeScsi);
  EXPECT_EQ(path_of(record(g).hDev), cd_path);

  // Once the CD-ROM module stops answering as a module, opening it by path fails. A null path or
  // null out also fails. The 4 open handles are the USB open's three plus the CD-ROM's one.
  cd->is_module = false;
  void* f = nullptr;
  EXPECT_EQ(QV_OpenDeviceExFull(cd_path.c_str(), &f), 1);
  EXPECT_EQ(QV_OpenDeviceExFull(nullptr, &f), 1);
  EXPECT_EQ(QV_OpenDeviceExFull(cd_path.c_str(), nullptr), 1);
  EXPECT_EQ(bus.open_handle_count(), 4u);
}

// Each loop clears the bus so only this length's module is present. The path is length - 4 'p'
// characters plus "#x#y", so its total is exactly `length`. The read pipe path is length + 14
// characters: 241 + 14 = 255 is accepted, 242 + 14 = 256 is refused before any open.
TEST_F(DiscoveryTest, InterfacePathsThatCannotTakeBothPipeNamesAreRefused) {
  // 255 characters hold the path and "\PIPE01\PIPE00" (14): 241 fits, 242 does not.
  for (const std::size_t length : {241u, 242u}) {
    SCOPED_TRACE(length);
    bus.clear();
    const std::string path = std::string(length - 4, 'p') + "#x#y";
    auto m = make_module();
    m->attach_usb(bus, path);
    void* h = nullptr;
    const int r = QV_OpenDeviceExFull(path.c_str(), &h);
    EXPECT_EQ(r, length == 241 ? 0 : 1);
    if (r == 0) {
      EXPECT_EQ(path_of(record(h).hRead).size(), 255u);
      close(h);
    } else {
      EXPECT_TRUE(bus.trace_of(SimOp::Open).empty());
    }
    // The same rule for a listed interface opened by number.
    EXPECT_EQ(QV_OpenDevice(0, &h), r);
    if (r == 0) close(h);
  }
}

// A bridge open wraps the caller's two channels instead of opening bus paths; hDev holds the read
// channel. The OpenOK line shows the serial and version, each cut at 16 bytes even without a NUL.
// Close passes the read channel and then the write channel to the module's close hook.
TEST_F(DiscoveryTest, BridgeOpenChecksTheModuleAndCloseGoesThroughTheHook) {
  auto m = make_module();
  m->set_version("ABCDEFGHIJKLMNOP");  // 16 characters, no NUL: the line still stops at 16
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDeviceDIY(&h, m->write_channel(), m->read_channel()), 0);
  EXPECT_EQ(record(h).mode, devlink::kModeDiy);
  EXPECT_EQ(record(h).hWrite, reinterpret_cast<intptr_t>(m->write_channel()));
  EXPECT_EQ(record(h).hRead, reinterpret_cast<intptr_t>(m->read_channel()));
  EXPECT_EQ(record(h).hDev, reinterpret_cast<intptr_t>(m->read_channel()));
  EXPECT_EQ(debug,
            "[VESK][ZO600]: QV_OpenDeviceDIY\n"
            "[VESK][ZO600]: QV_GetDevInfo\n"
            "[VESK][ZO600]: OpenOK. SN=230615A00017,Ver=ABCDEFGHIJKLMNOP\n");
  EXPECT_EQ(QV_CloseDevice(h), 0);
  ASSERT_EQ(m->bridge_closes().size(), 1u);
  EXPECT_EQ(m->bridge_closes()[0].first, m->read_channel());
  EXPECT_EQ(m->bridge_closes()[0].second, m->write_channel());

  // A 16-byte serial without a NUL.
  m->script_reply({RT_OK, std::vector<uint8_t>(32, 'S')});
  debug.clear();
  ASSERT_EQ(QV_OpenDeviceDIY(&h, m->write_channel(), m->read_channel()), 0);
  EXPECT_TRUE(debug.ends_with("OpenOK. SN=SSSSSSSSSSSSSSSS,Ver=SSSSSSSSSSSSSSSS\n")) << debug;
  QV_CloseDevice(h);

  // One failed bridge read makes the open fail. The out value is kept, the log ends with OpenErr.,
  // and no close goes through the hook, so the count stays at the two closes from the earlier
  // opens.
  m->bridge_read_faults = 1;
  debug.clear();
  void* g = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(QV_OpenDeviceDIY(&g, m->write_channel(), m->read_channel()), 1);
  EXPECT_EQ(g, reinterpret_cast<void*>(0x77));
  EXPECT_TRUE(debug.ends_with("[VESK][ZO600]: OpenErr.\n"));
  EXPECT_EQ(m->bridge_closes().size(), 2u);  // the failed open closed nothing through the hook
}

// Null and all-ones handles are both accepted as no-ops that return 0 and log only the call line.
TEST_F(DiscoveryTest, ClosingNullHandlesDoesNothing) {
  EXPECT_EQ(QV_CloseDevice(nullptr), 0);
  EXPECT_EQ(QV_CloseDevice(reinterpret_cast<void*>(-1)), 0);
  EXPECT_EQ(debug, "[VESK][ZO600]: QV_CloseDevice\n[VESK][ZO600]: QV_CloseDevice\n");
}
