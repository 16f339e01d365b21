// A USB session on a link that stands in for libusb: claiming, stalls, and transfers that time
// out part-way, in virtual time (a transfer that times out takes its whole time-out).
#include <gtest/gtest.h>
#include <libusb.h>

#include <climits>
#include <deque>
#include <vector>

#include "devices/pipe_io.h"
#include "devices/sim_bus.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "usb_session.h"

using namespace devices;
using namespace devices::linux_hw;

namespace {

// What the fake link was asked, shared with the test after the session owns the link.
struct LinkLog {
  // One record per bulk_transfer call, in call order. The offset is measured from the first data
  // pointer this link saw, so a resumed write shows where in the caller's buffer it went on.
  struct Transfer {
    uint8_t endpoint;
    std::size_t offset;  // into the buffer of the first transfer of the call
    int length;
    unsigned timeout_ms;
  };
  std::vector<std::string> calls;  // in order: "detach 1", "claim 0", "release 0", "transfer 0x01", "clear 0x81"
  std::vector<Transfer> transfers;
  std::vector<uint8_t> cleared;
  // Set by the link's destructor, so a test can see that the session destroyed the link it owned.
  bool closed = false;
};

// One scripted reply to bulk_transfer: the libusb code to return and the byte count to report. The
// count may be negative or past the length asked, to test how the session limits it.
struct Outcome {
  int result;
  int moved;
};

class FakeLink final : public UsbLink {
 public:
  // Outcomes are handed out front first, one per bulk_transfer. claim_result is returned by every
  // claim_interface call, so a start can be made to fail.
  FakeLink(LinkLog& log, std::deque<Outcome> outcomes, int claim_result = LIBUSB_SUCCESS)
      : log_(log), outcomes_(std::move(outcomes)), claim_result_(claim_result) {}
  ~FakeLink() override { log_.closed = true; }

  int set_auto_detach_kernel_driver(bool on) override {
    log_.calls.push_back(std::string("detach ") + (on ? "1" : "0"));
    return LIBUSB_SUCCESS;
  }
  int claim_interface(uint8_t number) override {
    log_.calls.push_back("claim " + std::to_string(number));
    return claim_result_;
  }
  int release_interface(uint8_t number) override {
    log_.calls.push_back("release " + std::to_string(number));
    return LIBUSB_SUCCESS;
  }
  int bulk_transfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeout_ms) override {
    // The first call fixes the base, so every later offset is relative to the buffer of the first
    // transfer. The base is never reset, which suits a link that serves one session.
    if (!base_) base_ = data;
    log_.transfers.push_back({endpoint, static_cast<std::size_t>(data - base_), length, timeout_ms});
    // Running out of script fails the call instead of hanging, so a session that calls more than
    // expected shows up as an extra entry in transfers.
    if (outcomes_.empty()) {
      *transferred = 0;
      return LIBUSB_ERROR_IO;  // more calls than the test scripted
    }
    const Outcome o = outcomes_.front();
    outcomes_.pop_front();
    // Only a time-out costs time. It sleeps the full time-out on the virtual clock, so elapsed
    // time in the tests equals the number of time-outs times the time-out asked.
    if (o.result == LIBUSB_ERROR_TIMEOUT) platform::sleep_ms(timeout_ms);
    *transferred = o.moved;
    return o.result;
  }
  int clear_halt(uint8_t endpoint) override {
    log_.cleared.push_back(endpoint);
    return clear_result;
  }

  // Public so a test can make clear_halt fail before handing the link to the session.
  int clear_result = LIBUSB_SUCCESS;

 private:
  LinkLog& log_;
  std::deque<Outcome> outcomes_;
  int claim_result_;
  uint8_t* base_ = nullptr;
};

constexpr uint8_t kOut = 0x01;
constexpr uint8_t kIn = 0x81;

// The device the session is started for. Port "1-2" names it in the session's messages, and the
// pipes give interface 0 with OUT 0x01 and IN 0x81.
UsbDevice module_device() {
  UsbDevice d;
  d.port = "1-2";
  d.bus = 1;
  d.ports = {2};
  d.pipes = BulkPipes{0, kOut, kIn};
  return d;
}

class UsbSessionTest : public ::testing::Test {
 protected:
  // The sink set by capture() captures this fixture, so it is dropped before the fixture goes.
  void TearDown() override { platform::set_debug_sink(nullptr); }

  // Starts a session on a fresh FakeLink that logs into the fixture's log. The start is expected
  // to succeed, and the error code is not looked at.
  std::shared_ptr<UsbSession> session(std::deque<Outcome> outcomes) {
    uint32_t error = 99;
    auto s = UsbSession::start(std::make_unique<FakeLink>(log, std::move(outcomes)), module_device(), &error);
    EXPECT_TRUE(s);
    return s;
  }
  void capture() {
    platform::set_debug_sink([this](std::string_view text) { said += text; });
  }

  // With the scoped clock installed, platform::sleep_ms advances this virtual clock instead of
  // waiting, so 30-second bounds run at once.
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock{clock};
  LinkLog log;
  std::string said;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(6937);
  // 99 is a sentinel that no case expects, so each check also shows that transfer wrote its count.
  uint32_t done = 99;
};

}  // namespace

TEST_F(UsbSessionTest, TheKernelDriverIsDetachedBeforeTheClaimAndTheInterfaceReleasedAtTheEnd) {
  auto s = session({});
  EXPECT_EQ(log.calls, (std::vector<std::string>{"detach 1", "claim 0"}));
  // Dropping the last reference releases the claimed interface and then destroys the link.
  s.reset();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"detach 1", "claim 0", "release 0"}));
  EXPECT_TRUE(log.closed);
}

// Only LIBUSB_ERROR_BUSY is reported on the debug output. The other claim failures become an error
// code silently, by the same mapping that OpenErrorsOfLibusb checks for usb_open_error.
TEST_F(UsbSessionTest, AnInterfaceInUseByAnotherDriverOrProgramIsSaid) {
  struct Case {
    int claim;
    uint32_t error;
    const char* said;
  } cases[] = {
      {LIBUSB_ERROR_BUSY, kErrorGenFailure, "usb 1-2: interface 0 is in use by another driver or program\n"},
      {LIBUSB_ERROR_ACCESS, kErrorAccessDenied, ""},
      {LIBUSB_ERROR_NO_DEVICE, kErrorFileNotFound, ""},
      {LIBUSB_ERROR_NOT_FOUND, kErrorFileNotFound, ""},
  };
  capture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claim);
    said.clear();
    LinkLog claim_log;
    uint32_t error = 99;
    auto s = UsbSession::start(std::make_unique<FakeLink>(claim_log, std::deque<Outcome>{}, c.claim), module_device(), &error);
    EXPECT_FALSE(s);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(said, c.said);
    EXPECT_TRUE(claim_log.closed);  // the device is closed again
    EXPECT_EQ(claim_log.calls, (std::vector<std::string>{"detach 1", "claim 0"}));  // nothing to release
  }
}

TEST_F(UsbSessionTest, AStalledEndpointHasItsHaltClearedSoTheNextTransferRuns) {
  // Each direction gets a fresh link and session, so each sees one PIPE reply followed by one
  // success.
  for (const uint8_t endpoint : {kIn, kOut}) {
    SCOPED_TRACE(int{endpoint});
    LinkLog stall_log;
    uint32_t error = 0;
    auto s = UsbSession::start(std::make_unique<FakeLink>(stall_log, std::deque<Outcome>{{LIBUSB_ERROR_PIPE, 0},
                                                                                        {LIBUSB_SUCCESS, 4}}),
                               module_device(), &error);
    ASSERT_TRUE(s);
    said.clear();
    capture();
    // A stall fails the transfer with nothing moved and clears the halt once. The transfer is not
    // retried within the call.
    EXPECT_FALSE(s->transfer(endpoint, buffer.data(), 4, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(stall_log.cleared, std::vector<uint8_t>{endpoint});
    EXPECT_EQ(said, "usb 1-2: endpoint " + std::string(endpoint == kIn ? "0x81" : "0x01") + " stalled; its halt is cleared\n");
    // The next transfer gets the scripted success. The cleared list staying at one entry shows
    // that a success clears nothing.
    EXPECT_TRUE(s->transfer(endpoint, buffer.data(), 4, &done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(stall_log.cleared.size(), 1u);
  }
}

TEST_F(UsbSessionTest, AHaltThatCannotBeClearedIsSaid) {
  auto link = std::make_unique<FakeLink>(log, std::deque<Outcome>{{LIBUSB_ERROR_PIPE, 0}});
  link->clear_result = LIBUSB_ERROR_NO_DEVICE;
  uint32_t error = 0;
  auto s = UsbSession::start(std::move(link), module_device(), &error);
  ASSERT_TRUE(s);
  capture();
  EXPECT_FALSE(s->transfer(kIn, buffer.data(), 4, &done));
  // The message carries the libusb error name returned by the failing clear.
  EXPECT_EQ(said, "usb 1-2: endpoint 0x81 stalled; clearing its halt failed (LIBUSB_ERROR_NO_DEVICE)\n");
}

TEST_F(UsbSessionTest, AWriteThatTimesOutPartWayGoesOnFromWhereItStopped) {
  // The device refuses packets for a while as it writes its flash: each time-out moved some.
  auto s = session({{LIBUSB_ERROR_TIMEOUT, 640}, {LIBUSB_ERROR_TIMEOUT, 1024}, {LIBUSB_SUCCESS, 384}});
  // A time-out that moved bytes counts as progress. 640, then 1024 more, then 384 on success add
  // up to 2048, so the session goes on instead of failing.
  ASSERT_TRUE(s->transfer(kOut, buffer.data(), 2048, &done));
  EXPECT_EQ(done, 2048u);
  ASSERT_EQ(log.transfers.size(), 3u);
  // Offsets are the running totals before each call (0, 640, 640 + 1024 = 1664). Lengths are what
  // was still left (2048, 2048 - 640 = 1408, 1408 - 1024 = 384).
  const std::size_t offsets[] = {0, 640, 1664};
  const int lengths[] = {2048, 1408, 384};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log.transfers[i].endpoint, kOut);
    EXPECT_EQ(log.transfers[i].offset, offsets[i]) << i;
    EXPECT_EQ(log.transfers[i].length, lengths[i]) << i;
    // Every resumed call asks the same full time-out, not what remains of a budget.
    EXPECT_EQ(log.transfers[i].timeout_ms, kBulkTimeoutMs);
  }
}

TEST_F(UsbSessionTest, AWriteThatKeepsTricklingEndsThirtySecondsAfterItStarted) {
  // trickle builds `times` time-out replies that each move `moved` bytes. then_done appends one
  // success that moves `rest`.
  const auto trickle = [](int moved, std::size_t times) {
    return std::deque<Outcome>(times, {LIBUSB_ERROR_TIMEOUT, moved});
  };
  const auto then_done = [](std::deque<Outcome> first, int rest) {
    first.push_back({LIBUSB_SUCCESS, rest});
    return first;
  };
  struct Case {
    const char* what;
    std::deque<Outcome> outcomes;
    bool done_all;
    uint32_t done;
    std::size_t calls;
    // Only time-outs cost virtual time. Thirty of them take 30000 ms, which is 1000 ms each, and a
    // success adds nothing.
    uint64_t elapsed_ms;
  } cases[] = {
      {"64 bytes a second", trickle(64, 100), false, 30 * 64, 30, 30000},
      {"a byte a second", trickle(1, 100), false, 30, 30, 30000},
      {"a write that would end after 40 s", trickle(65536 / 40, 100), false, 30 * (65536 / 40), 30, 30000},
      {"the last bytes on the thirtieth call", then_done(trickle(64, 29), 65536 - 29 * 64), true, 65536, 30, 29000},
      {"done within the bound", then_done(trickle(8192, 7), 65536 - 7 * 8192), true, 65536, 8, 7000},
  };
  std::vector<uint8_t> big(65536);
  // At 65536 / 40 = 1638 bytes a call, 30 calls move 49140 bytes, short of 65536, so that write
  // fails. With 29 × 64 = 1856 bytes trickled, a success moving the 63680 left on the thirtieth
  // call still finishes, in 29000 ms.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset so each case's transfer count and offsets start from nothing.
    log = LinkLog{};
    auto s = session(std::move(c.outcomes));
    const uint64_t start = clock.now_ms();
    EXPECT_EQ(s->transfer(kOut, big.data(), 65536, &done), c.done_all);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(log.transfers.size(), c.calls);
    EXPECT_EQ(clock.now_ms() - start, c.elapsed_ms);
  }
}

// Every case ends in failure without a halt clear, since no case scripts LIBUSB_ERROR_PIPE.
TEST_F(UsbSessionTest, TransfersThatFail) {
  struct Case {
    const char* what;
    uint8_t endpoint;
    std::deque<Outcome> outcomes;
    uint32_t done;
    std::size_t calls;
  } cases[] = {
      {"a write whose time-out moved nothing", kOut, {{LIBUSB_ERROR_TIMEOUT, 0}}, 0, 1},
      {"a write that stops moving part-way", kOut, {{LIBUSB_ERROR_TIMEOUT, 640}, {LIBUSB_ERROR_TIMEOUT, 0}}, 640, 2},
      {"a write said done with nothing moved", kOut, {{LIBUSB_SUCCESS, 0}}, 0, 1},
      {"a read whose time-out moved nothing", kIn, {{LIBUSB_ERROR_TIMEOUT, 0}}, 0, 1},
      {"a packet longer than asked", kIn, {{LIBUSB_ERROR_OVERFLOW, 64}}, 64, 1},
      {"the device is gone", kIn, {{LIBUSB_ERROR_NO_DEVICE, 0}}, 0, 1},
      {"a write to a device that is gone", kOut, {{LIBUSB_ERROR_TIMEOUT, 64}, {LIBUSB_ERROR_NO_DEVICE, 0}}, 64, 2},
      {"a count below zero", kIn, {{LIBUSB_ERROR_IO, -5}}, 0, 1},
  };
  // A write stops once a time-out moves nothing (640 then 0 gives 640 after 2 calls). A success
  // that moves 0 bytes also fails, an overflow keeps the 64 bytes it reported, and a negative
  // count is reported as 0.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    log = LinkLog{};
    auto s = session(std::move(c.outcomes));
    EXPECT_FALSE(s->transfer(c.endpoint, buffer.data(), 2048, &done));
    EXPECT_EQ(done, c.done);
    // The session asks libusb no more after a failure that moved nothing or was not a time-out.
    EXPECT_EQ(log.transfers.size(), c.calls);
    EXPECT_TRUE(log.cleared.empty());
  }
}

// For reads, a time-out that moved bytes, a short packet and a full one all succeed. A reported
// count past the length asked is cut to that length (9000 becomes 6937).
TEST_F(UsbSessionTest, AReadHandsBackWhatArrivedBeforeATimeOut) {
  struct Case {
    const char* what;
    Outcome outcome;
    uint32_t done;
  } cases[] = {
      {"time-out part-way", {LIBUSB_ERROR_TIMEOUT, 4096}, 4096},
      {"short packet", {LIBUSB_SUCCESS, 4}, 4},
      {"all bytes", {LIBUSB_SUCCESS, 6937}, 6937},
      {"a count past the length asked", {LIBUSB_SUCCESS, 9000}, 6937},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log = LinkLog{};
    auto s = session({c.outcome});
    EXPECT_TRUE(s->transfer(kIn, buffer.data(), 6937, &done));
    EXPECT_EQ(done, c.done);
    ASSERT_EQ(log.transfers.size(), 1u);  // one transfer: the caller reads on for the rest
    EXPECT_EQ(log.transfers[0].length, 6937);
  }
}

namespace {

// The session's OUT endpoint as a pipe of the simulated device bus, so that pipe_write drives it.
class SessionPipe final : public SimDevice {
 public:
  // Holds a share of the session, so the session lives as long as the bus path.
  explicit SessionPipe(std::shared_ptr<UsbSession> session) : session_(std::move(session)) {}
  bool write(int, const uint8_t* buffer, uint32_t n, uint32_t* done) override {
    // The cast only fits the pointer to transfer's signature; the fake link never writes through
    // it.
    return session_->transfer(kOut, const_cast<uint8_t*>(buffer), n, done);
  }

 private:
  std::shared_ptr<UsbSession> session_;
};

}  // namespace

// In the first case the session's call returns after 512 bytes and a time-out that moved nothing
// (2 libusb calls, 2000 ms). pipe_write then resumes at 512, so the third libusb transfer also
// starts at 512 and sends the 1536 left at no further virtual cost.
TEST_F(UsbSessionTest, APipeWriteGoesOnAfterTheBytesTheDeviceTookAndEndsThirtySecondsAfterItBegan) {
  struct Case {
    const char* what;
    std::deque<Outcome> outcomes;
    int result;
    uint32_t done;
    std::vector<std::size_t> offsets;  // of each libusb transfer into the caller's buffer
    uint64_t elapsed_ms;
  };
  // A hundred replies is more than the 30 that a 30-second bound lets through.
  std::deque<Outcome> trickle(100, {LIBUSB_ERROR_TIMEOUT, 64});
  std::vector<std::size_t> trickled;
  // Each trickled call starts 64 bytes after the one before: 0, 64, up to 29 × 64 = 1856.
  for (std::size_t i = 0; i < 30; ++i) trickled.push_back(64 * i);
  Case cases[] = {
      {"the device takes 512 of 2048 bytes, then refuses for a second",
       {{LIBUSB_ERROR_TIMEOUT, 512}, {LIBUSB_ERROR_TIMEOUT, 0}, {LIBUSB_SUCCESS, 1536}}, kPipeOk, 2048, {0, 512, 512}, 2000},
      {"the device takes 64 bytes a second", trickle, kPipeWriteTimeout, 30 * 64, trickled, 30000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    log = LinkLog{};
    SimBus bus;
    ScopedBackend scoped(bus);
    bus.add_path("pipe", std::make_shared<SessionPipe>(session(std::move(c.outcomes))), 1);
    const Handle pipe = devices::open("pipe");
    const uint64_t start = clock.now_ms();
    uint32_t moved = 99;
    // In the trickle case no thirty-first libusb transfer is made once the 30 s are up.
    EXPECT_EQ(pipe_write(pipe, buffer.data(), 2048, &moved), c.result);
    EXPECT_EQ(moved, c.done);
    std::vector<std::size_t> offsets;
    for (const auto& t : log.transfers) offsets.push_back(t.offset);
    EXPECT_EQ(offsets, c.offsets) << "no byte goes to the device twice";
    EXPECT_EQ(clock.now_ms() - start, c.elapsed_ms);
    devices::close(pipe);
  }
}
