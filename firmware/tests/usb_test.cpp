// The USB device stack: standard requests on endpoint 0, endpoint halts, data toggles, bulk
// packets, bus reset, suspend and resume with wake-up by a finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "fw_fixture.h"

extern "C" {
#include "Common.h"
#include "USBProtocol.h"
#include "UsbBase.h"
#include "bulkusb.h"
#include "scm.h"
#include "system_QV03.h"
}

namespace fwtest {
namespace {

using qv03::ControlReply;
using qv03::SetupPacket;
using qv03::UsbResult;

// The 18 bytes that enumeration must have read. The same bytes are the expected reply to any
// request of at least 18 bytes, and their first 8 are the reply to an 8-byte request.
const std::vector<uint8_t> kDeviceDesc = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x41,
                                          0x7A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
// The 32 bytes returned when the host asks for 255; a request for 9 returns only the first 9.
const std::vector<uint8_t> kConfigDesc = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x64, 0x09, 0x04,
                                          0x00, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x00, 0x07, 0x05, 0x81, 0x02,
                                          0x40, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00};

class UsbTest : public ModuleTest {
 protected:
  ControlReply control(SetupPacket s) { return host().control(s); }
  // Sends [01] with a finger on the sensor; the reply is left to the test.
  void request_frame() {
    finger_on();
    TPCCmd header;
    // The header announces one payload byte. The header and the sub-command go out as two separate
    // bulk OUT transfers, and nothing is read back, so a test can mix control transfers into the
    // reply stream.
    mp_make_request(&header, CMD_DIY, 1);
    const uint8_t sub = MP_SUB_GET_IMAGE;
    ASSERT_EQ(host().bulk_out(header.bytes, TPCCMD_SIZE, ms(100)), UsbResult::Ok);
    ASSERT_EQ(host().bulk_out(&sub, 1, ms(100)), UsbResult::Ok);
  }
};

TEST_F(UsbTest, EnumerationSawTheDescriptors) {
  EXPECT_EQ(host().device_descriptor(), kDeviceDesc);
  EXPECT_EQ(host().config_descriptor(), kConfigDesc);
  EXPECT_EQ(module_->interface_path(),
            "\\\\?\\usb#vid_7a41&pid_0101#SIM0001#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}");
}

// One control transfer with its label, expected result and expected data stage. The data is empty
// for stalls and for requests that have no data stage.
struct RequestCase {
  const char* what;
  SetupPacket setup;
  UsbResult result;
  std::vector<uint8_t> data;
};

// The cases run in order and share device state. SET_FEATURE remote wake-up turns the next
// GET_STATUS reply from 00 00 into 02 00 and CLEAR_FEATURE undoes it; SET_CONFIGURATION 0 makes
// GET_CONFIGURATION report 0; the last case restores configuration 1 so the bulk exchange at the
// end works. Reordering them breaks the expectations.
TEST_F(UsbTest, StandardClassAndVendorRequests) {
  const std::vector<uint8_t> config9(kConfigDesc.begin(), kConfigDesc.begin() + 9);
  const RequestCase cases[] = {
      {"GET_DESCRIPTOR device, 64", {0x80, 6, 0x0100, 0, 64}, UsbResult::Ok, kDeviceDesc},
      {"GET_DESCRIPTOR device, 8", {0x80, 6, 0x0100, 0, 8}, UsbResult::Ok, {0x12, 0x01, 0x10, 0x01, 0, 0, 0, 0x40}},
      {"GET_DESCRIPTOR configuration, 9", {0x80, 6, 0x0200, 0, 9}, UsbResult::Ok, config9},
      {"GET_DESCRIPTOR configuration, 255", {0x80, 6, 0x0200, 0, 255}, UsbResult::Ok, kConfigDesc},
      {"GET_DESCRIPTOR string 0", {0x80, 6, 0x0300, 0, 255}, UsbResult::Stall, {}},
      {"GET_DESCRIPTOR string 1", {0x80, 6, 0x0301, 0x0409, 255}, UsbResult::Stall, {}},
      {"GET_DESCRIPTOR string 2", {0x80, 6, 0x0302, 0x0409, 255}, UsbResult::Stall, {}},
      {"SYNCH_FRAME", {0x82, 12, 0, 0x81, 2}, UsbResult::Stall, {}},
      {"request 13", {0x80, 13, 0, 0, 0}, UsbResult::Stall, {}},
      {"vendor request", {0xC0, 1, 0, 0, 4}, UsbResult::Stall, {}},
      {"class request 0xFE", {0xA1, 0xFE, 0, 0, 1}, UsbResult::Ok, {0x00}},
      {"class request 0x01", {0x21, 0x01, 0, 0, 0}, UsbResult::Stall, {}},
      {"reserved request 2", {0x00, 2, 0, 0, 0}, UsbResult::Ok, {}},
      {"reserved request 4", {0x00, 4, 0, 0, 0}, UsbResult::Ok, {}},
      {"SET_DESCRIPTOR", {0x00, 7, 0x0100, 0, 0}, UsbResult::Ok, {}},
      {"GET_CONFIGURATION", {0x80, 8, 0, 0, 1}, UsbResult::Ok, {0x01}},
      {"SET_INTERFACE 0", {0x01, 11, 0, 0, 0}, UsbResult::Ok, {}},
      {"GET_INTERFACE", {0x81, 10, 0, 0, 1}, UsbResult::Ok, {0x00}},
      {"GET_STATUS device", {0x80, 0, 0, 0, 2}, UsbResult::Ok, {0x00, 0x00}},
      {"GET_STATUS interface", {0x81, 0, 0, 0, 2}, UsbResult::Ok, {0x00, 0x00}},
      {"GET_STATUS, wLength 1", {0x80, 0, 0, 0, 1}, UsbResult::Ok, {}},
      {"SET_FEATURE remote wake-up", {0x00, 3, 1, 0, 0}, UsbResult::Ok, {}},
      {"GET_STATUS after it", {0x80, 0, 0, 0, 2}, UsbResult::Ok, {0x02, 0x00}},
      {"CLEAR_FEATURE remote wake-up", {0x00, 1, 1, 0, 0}, UsbResult::Ok, {}},
      {"GET_STATUS after that", {0x80, 0, 0, 0, 2}, UsbResult::Ok, {0x00, 0x00}},
      {"SET_CONFIGURATION 0", {0x00, 9, 0, 0, 0}, UsbResult::Ok, {}},
      {"GET_CONFIGURATION then", {0x80, 8, 0, 0, 1}, UsbResult::Ok, {0x00}},
      {"SET_CONFIGURATION 1", {0x00, 9, 1, 0, 0}, UsbResult::Ok, {}},
  };
  for (const auto& c : cases) {
    const ControlReply r = control(c.setup);
    // Printing the result by name shows which outcome replaced the expected one.
    EXPECT_EQ(r.result, c.result) << c.what << ": " << qv03::to_string(r.result);
    EXPECT_EQ(r.data, c.data) << c.what;
  }
  // Endpoint 0 works on after every stall.
  EXPECT_EQ(control({0x80, 6, 0x0100, 0, 18}).data, kDeviceDesc);
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

TEST_F(UsbTest, SetAddressFinishesTheStatusStageBeforeTakingTheAddress) {
  const auto& log = chip().usb.log.entries();
  // These entries were logged during enumeration. The device must finish the status stage of
  // SET_ADDRESS at its old address before it switches, or the host never sees that stage complete.
  const auto setup = std::find(log.begin(), log.end(), "setup 00 05");
  ASSERT_NE(setup, log.end());
  const auto taken = std::find(setup, log.end(), "address 5");
  ASSERT_NE(taken, log.end());
  EXPECT_NE(std::find(setup, taken, "status"), taken) << "status stage first";
  // Later transfers go to the new address; a second SET_ADDRESS moves the device again.
  EXPECT_EQ(chip().usb.address(), 5u);
  // A second address change must also take effect, and both control and bulk traffic must then
  // reach the device at address 7.
  ASSERT_EQ(host().set_address(7), UsbResult::Ok);
  EXPECT_EQ(chip().usb.address(), 7u);
  EXPECT_EQ(control({0x80, 6, 0x0100, 0, 18}).data, kDeviceDesc);
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

// Regression: the halt flag of wIndex & 0x0F was read and written for any endpoint, past the
// three flags into the neighbouring globals, and 0x81 reported endpoint 1 OUT's flag.
TEST_F(UsbTest, HaltFlagsOfTheThreeEndpoints) {
  // Maps each endpoint number sent in wIndex to the index of its halt flag in
  // gSetupStatus.bEpHalt.
  const struct {
    uint16_t ep;
    int flag;
  } endpoints[] = {{0x00, 0}, {0x01, 1}, {0x81, 2}};
  for (const auto& e : endpoints) {
    SCOPED_TRACE(e.ep);
    // SET_FEATURE on an endpoint must set exactly the one mapped flag, and GET_STATUS must then
    // report 1. CLEAR_FEATURE clears it again, so each round starts with all three flags at zero.
    ASSERT_EQ(control({0x02, 3, 0, e.ep, 0}).result, UsbResult::Ok);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gSetupStatus.bEpHalt[i], i == e.flag ? 1 : 0);
    EXPECT_EQ(control({0x82, 0, 0, e.ep, 2}).data, (std::vector<uint8_t>{1, 0}));
    ASSERT_EQ(control({0x02, 1, 0, e.ep, 0}).result, UsbResult::Ok);
    EXPECT_EQ(control({0x82, 0, 0, e.ep, 2}).data, (std::vector<uint8_t>{0, 0}));
  }
  // SET_FEATURE sets only the flag: the request pipe still moves.
  ASSERT_EQ(control({0x02, 3, 0, 0x01, 0}).result, UsbResult::Ok);
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

TEST_F(UsbTest, HaltRequestsForOtherEndpointsStallAndTouchNothing) {
  // The list covers numbers absent from the device, 0x0F and 0x8F, a value above 0xFF and 0x80.
  // All three halt requests must stall for each of them.
  for (uint16_t ep : {0x02, 0x82, 0x03, 0x0F, 0x8F, 0x101, 0x80}) {
    SCOPED_TRACE(ep);
    uint8_t before[sizeof(SETUPSTATUS)];
    // A byte-for-byte snapshot of the whole SETUPSTATUS struct, plus the three globals beside it,
    // catches any write that lands outside the three flags.
    std::memcpy(before, &gSetupStatus, sizeof before);
    const uint8_t mode = gUsbMode, suspend = gSuspend, resume = gResume;
    EXPECT_EQ(control({0x02, 3, 0, ep, 0}).result, UsbResult::Stall);
    EXPECT_EQ(control({0x82, 0, 0, ep, 2}).result, UsbResult::Stall);
    EXPECT_EQ(control({0x02, 1, 0, ep, 0}).result, UsbResult::Stall);
    EXPECT_EQ(std::memcmp(before, &gSetupStatus, sizeof before), 0);
    EXPECT_EQ(gUsbMode, mode);
    EXPECT_EQ(gSuspend, suspend);
    EXPECT_EQ(gResume, resume);
  }
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

// Regression: CLEAR_FEATURE(ENDPOINT_HALT) left the data toggle alone, so after a reply of an odd
// number of packets the host's next reply block was taken for a repeat and lost.
TEST_F(UsbTest, ClearingTheHaltOfTheReplyPipeRestartsItsToggle) {
  // A one-packet reply leaves the IN data toggle odd. Clearing the halt resets the host's toggle,
  // so the next reply arrives only if the firmware resets its own toggle as well.
  const Exchange odd = exchange(CMD_GET_DEV_CONFIG, {});  // one packet: the reply block
  ASSERT_EQ(odd.block, (std::vector<uint8_t>{0x13, 0x02, 0x00, 0x00}));
  ASSERT_EQ(host().clear_halt(0x81), UsbResult::Ok);
  const Exchange e = exchange(CMD_GET_DEV_INFO, {});
  EXPECT_EQ(e.received, UsbResult::Ok);
  EXPECT_EQ(e.len(), 32u);
}

// Regression: the streamed reply's waits read the clear-on-read INTRIN and dropped the
// endpoint 0 flag, so a control transfer that arrived meanwhile was never answered.
TEST_F(UsbTest, ControlTransferDuringAStreamedReplyIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(request_frame());
  // The reply is a 4-byte block followed by 6913 bytes. The test reads the block, then 640 bytes
  // (ten 64-byte packets), sends a SETUP, reads the remaining 6273 bytes and only then collects
  // the control reply.
  std::vector<uint8_t> reply(4 + 6913);
  size_t got = 0;
  ASSERT_EQ(host().bulk_in(reply.data(), 4, &got, sec(1)), UsbResult::Ok);
  ASSERT_EQ(host().bulk_in(reply.data() + 4, 640, &got, sec(1)), UsbResult::Ok);
  const SetupPacket status{0x80, 0, 0, 0, 2};
  // Only the SETUP stage is sent here; control_finish fetches the data stage later, so the
  // firmware must keep the request pending through the rest of the stream.
  ASSERT_TRUE(host().control_setup(status));
  ASSERT_EQ(host().bulk_in(reply.data() + 644, 6913 - 640, &got, sec(1)), UsbResult::Ok);
  EXPECT_EQ(got, 6913u - 640);
  const ControlReply r = host().control_finish(status);
  EXPECT_EQ(r.result, UsbResult::Ok) << qv03::to_string(r.result);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0, 0}));
}

// The host resets the bus in the middle of a streamed reply: the stream never ends, the
// watchdog restarts the module, and it is enumerated and answers again.
TEST_F(UsbTest, BusResetDuringAStreamedReplyEndsInAWatchdogRestart) {
  ASSERT_NO_FATAL_FAILURE(request_frame());
  std::vector<uint8_t> reply(644);
  size_t got = 0;
  // The 644 bytes are the 4-byte block plus ten full packets, so the bus reset comes in the middle
  // of the frame data.
  ASSERT_EQ(host().bulk_in(reply.data(), 644, &got, sec(1)), UsbResult::Ok);
  host().bus_reset();
  const size_t resets = chip().resets().size();
  module_->advance(sec(6));
  EXPECT_EQ(chip().resets().size(), resets + 1);
  EXPECT_TRUE(module_->listed());
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

// ---- suspend and resume ----

class SuspendTest : public UsbTest {
 protected:
  // The 20 ms of simulated time let the firmware notice the suspend and go to sleep before the
  // test looks.
  void suspend() {
    host().suspend();
    module_->advance(ms(20));
  }
};

TEST_F(SuspendTest, SuspendedWithoutAFingerTheChipSleepsUntilTheHostResumes) {
  const uint32_t sleeps = chip().wfi_count();
  suspend();
  // Exactly one WFI shows a single sleep. The same count after 30 s shows the chip did not wake,
  // and with timer 0 stopped no watchdog reset can occur.
  EXPECT_EQ(chip().wfi_count(), sleeps + 1);
  EXPECT_EQ(sensor().mode(), 0x33) << "finger detection armed";
  EXPECT_EQ(chip().scr(), SCB_SCR_SLEEPDEEP);
  EXPECT_FALSE(chip().scm.amodenctrl & AMODENCTRL_HFROSC) << "the oscillator is off";
  EXPECT_EQ(g_cWathDogFlag, 0u);
  EXPECT_FALSE(chip().timers[0].enabled());
  const size_t resets = chip().resets().size();
  module_->advance(sec(30));
  EXPECT_EQ(chip().resets().size(), resets) << "no watchdog while suspended";
  EXPECT_EQ(chip().wfi_count(), sleeps + 1) << "still asleep";

  // 40 ms after the resume, the watchdog, the 24 MHz clock and the sensor's normal mode must all
  // be restored, and no remote wake-up was signalled because the host resumed first.
  host().resume();
  module_->advance(ms(40));
  EXPECT_EQ(g_cWathDogFlag, 1u) << "the watchdog runs again";
  EXPECT_EQ(chip().system_hz(), 24000000u) << "the clock is back";
  EXPECT_EQ(sensor().mode(), 0xCC);
  EXPECT_TRUE(chip().usb.remote_wakeups.empty());
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

TEST_F(SuspendTest, FingerWakesTheChipAndSignalsRemoteWakeUpForEightMilliseconds) {
  // Remote wake-up must be enabled by the host first; without this request a finger wakes only the
  // firmware.
  ASSERT_EQ(control({0x00, 3, 1, 0, 0}).result, UsbResult::Ok);
  suspend();
  // The finger is present from 5 ms to 300 ms after now, well inside the 100 ms advance.
  sensor().finger_on(chip().now() + ms(5), chip().now() + ms(300));
  module_->advance(ms(100));
  ASSERT_EQ(chip().usb.remote_wakeups.size(), 1u);
  const auto& w = chip().usb.remote_wakeups[0];
  EXPECT_GE(w.end - w.start, ms(7));
  EXPECT_LE(w.end - w.start, ms(9));
  EXPECT_EQ(gUSBWakeF, 0u) << "the host resumed the bus";
  EXPECT_EQ(g_cWathDogFlag, 1u);
  EXPECT_TRUE(chip().usb.bus_active());
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

// Because the simulated host never answers the wake-up signal, the flag stays set for the whole 11
// s, while the firmware still runs its watchdog without resetting.
TEST_F(SuspendTest, RemoteWakeUpWithoutAnAnswerLeavesTheFlag) {
  ASSERT_EQ(control({0x00, 3, 1, 0, 0}).result, UsbResult::Ok);
  chip().usb.answer_remote_wakeup = false;
  suspend();
  sensor().finger_on(chip().now() + ms(5), chip().now() + ms(300));
  const size_t resets = chip().resets().size();
  module_->advance(sec(11));
  ASSERT_EQ(chip().usb.remote_wakeups.size(), 1u);
  EXPECT_EQ(gUSBWakeF, 1u);
  EXPECT_EQ(chip().resets().size(), resets);
  EXPECT_EQ(g_cWathDogFlag, 1u) << "the watchdog runs after the wait";
}

TEST_F(SuspendTest, NoRemoteWakeUpUnlessTheHostEnabledIt) {
  suspend();
  sensor().finger_on(chip().now() + ms(5), chip().now() + ms(300));
  module_->advance(ms(100));
  EXPECT_TRUE(chip().usb.remote_wakeups.empty());
  EXPECT_EQ(g_cWathDogFlag, 1u) << "the firmware woke up";
  EXPECT_EQ(chip().system_hz(), 24000000u);
  // The bus stays suspended until the host resumes it, so the resume must come before the bulk
  // exchange.
  host().resume();
  module_->advance(ms(40));
  EXPECT_EQ(exchange(CMD_GET_DEV_INFO, {}).len(), 32u);
}

// ---- bulk packets, with a test program in place of the command loop ----

std::function<void()> g_program;

// Starts the chip as the firmware does, up to the USB set-up, then runs g_program.
void test_program_reset() {
  // The start-up steps run in the same order as the firmware's own start; port_halt runs only if
  // g_program returns.
  SystemInit();
  port_init_data();
  SCM_SetSysClk(SYS_CLK_24M);
  USB_Init(1);
  g_program();
  port_halt();
}

// The firmware's vector table is copied with only the reset entry replaced, so the chip boots into
// test_program_reset. Logging of IN packets is turned on so each packet size can be checked.
class BulkPacketTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  BulkPacketTest() : chip_({}, image()), host_(chip_) { host_.in_packets.turn_on(); }
  static qv03::FirmwareImage image() {
    // The table is static so it outlives image(), since the chip keeps using these vectors after
    // construction.
    static qv03_fn_t vectors[QV03_VECTOR_COUNT];
    const qv03::FirmwareImage fw = qv03::fpfw_image();
    std::copy(fw.vectors, fw.vectors + QV03_VECTOR_COUNT, vectors);
    vectors[1] = test_program_reset;
    return {vectors, fw.init_data};
  }
  qv03::Chip chip_;
  qv03::UsbHost host_;
};

TEST_P(BulkPacketTest, ALengthThatIsAMultipleOf64EndsWithAFullPacket) {
  const uint32_t n = GetParam();
  // Fills 200 bytes with 0 to 199, polls USB until the host sets a configuration, sends n bytes
  // once and then keeps servicing USB.
  g_program = [n] {
    static uint8_t data[200];
    for (uint32_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
    while (gSetupStatus.bConfigNum == 0) USB_DoWithPackage();
    USB_BulkSend(data, n);
    for (;;) USB_DoWithPackage();
  };
  chip_.power_on();
  ASSERT_TRUE(host_.enumerate());
  std::vector<uint8_t> buf(200);
  size_t got = 0;
  const UsbResult r = host_.bulk_in(buf.data(), buf.size(), &got, ms(200));
  // The expected packet sizes: n=64 gives {64}, n=65 gives {64, 1}, n=128 gives {64, 64} and n=63
  // gives {63}.
  std::vector<size_t> want(n / 64, 64);
  if (n % 64) want.push_back(n % 64);
  EXPECT_EQ(host_.in_packets.entries(), want);
  EXPECT_EQ(got, n);
  // Full packets only: the host waits on for a short one that never comes.
  EXPECT_EQ(r, n % 64 ? UsbResult::Ok : UsbResult::Timeout);
  EXPECT_TRUE(chip_.violations.empty());
  chip_.power_off();
}

// The lengths are one and two full packets and one byte on either side of 64.
INSTANTIATE_TEST_SUITE_P(Lengths, BulkPacketTest, ::testing::Values(64u, 65u, 128u, 63u));

}  // namespace
}  // namespace fwtest
