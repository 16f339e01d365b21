/*
 * Checks pipe_write and pipe_read against devices on a simulated bus, with a virtual clock so that
 * time bounds are checked to the millisecond. The fixture opens "pipe" on a Sink that always
 * succeeds. Tests that need other behaviour clear the bus, add a SilentPipe or Recorder under a
 * new name, and read back the bus trace of each call. The expectations are that writes retry for
 * 100 ms from a failure, resume after any bytes taken and end 30 s after they began, and that
 * reads give up after 502 calls or 3 s.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "devices/pipe_io.h"
#include "devices/sim_bus.h"
#include "platform/clock.h"

using namespace devices;

namespace {

class Sink : public SimDevice {
 public:
  // Takes every byte at once, so any retry seen in a trace comes from the bus's scripted failures.
  bool write(int, const uint8_t*, uint32_t n, uint32_t* done) override {
    *done = n;
    return true;
  }
  bool read(int, uint8_t* b, uint32_t n, uint32_t* done) override {
    for (uint32_t i = 0; i < n; ++i) b[i] = 0x5A;
    *done = n;
    return true;
  }
};

// A pipe whose every read waits out the driver's time-out of `wait_ms` and then fails.
class SilentPipe : public SimDevice {
 public:
  explicit SilentPipe(uint32_t wait_ms) : wait_ms_(wait_ms) {}
  bool read(int, uint8_t*, uint32_t, uint32_t* done) override {
    // The sleep runs on the virtual clock, so each failing read costs exactly wait_ms of test
    // time.
    platform::sleep_ms(wait_ms_);
    *done = 0;
    return false;
  }

 private:
  uint32_t wait_ms_;
};

class PipeIoTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock{clock};
  SimBus bus;
  ScopedBackend scoped{bus};
  Handle pipe = kInvalidHandle;
  // Tracing is on before the path is added, so every call to "pipe" is recorded.
  void SetUp() override {
    bus.turn_trace_on();
    bus.add_path("pipe", std::make_shared<Sink>(), 1);
    pipe = open("pipe");
    clock.advance_ms(1000);
  }
};

}  // namespace

TEST_F(PipeIoTest, ArgumentChecks) {
  uint8_t b[1] = {};
  EXPECT_EQ(pipe_write(kInvalidHandle, b, 1, nullptr), kPipeInvalidHandle);
  EXPECT_EQ(pipe_read(0, b, 1, nullptr), kPipeInvalidHandle);
  // Lengths of 0 and 65537 are refused before the device is called, and 65536 is the largest
  // length accepted.
  EXPECT_EQ(pipe_write(pipe, b, 0, nullptr), kPipeBadLength);
  EXPECT_EQ(pipe_read(pipe, b, 65537, nullptr), kPipeBadLength);
  EXPECT_TRUE(bus.trace_of(SimOp::Read).empty());
  std::vector<uint8_t> big(65536);
  uint32_t done = 0;
  EXPECT_EQ(pipe_read(pipe, big.data(), 65536, &done), kPipeOk);
  EXPECT_EQ(done, 65536u);
}

TEST_F(PipeIoTest, WriteRetriesForAHundredMillisecondsFromTheFirstFailure) {
  const uint8_t b[1] = {1};
  // Failing until 150 ms outlasts the 100 ms retry window, so the write must give up.
  bus.fail_until("pipe", SimOp::Write, clock.tick_ms() + 150);
  const uint32_t start = clock.tick_ms();
  EXPECT_EQ(pipe_write(pipe, b, 1, nullptr), kPipeWriteTimeout);
  EXPECT_EQ(clock.tick_ms() - start, 100u);
  const auto writes = bus.trace_of(SimOp::Write);
  EXPECT_EQ(writes.size(), 101u);  // the first try, then one every millisecond up to 100 ms

  bus.clear_trace();
  bus.fail_until("pipe", SimOp::Write, clock.tick_ms() + 40);
  // Failing until 40 ms lets the forty-first try, at 40 ms, go through.
  EXPECT_EQ(pipe_write(pipe, b, 1, nullptr), kPipeOk);
  EXPECT_EQ(bus.trace_of(SimOp::Write).size(), 41u);
}

TEST_F(PipeIoTest, ReadGivesUpAfterFiveHundredAndTwoCalls) {
  uint8_t b[4] = {};
  // 1000 scripted failures exceed the 502-call limit. In the second run, 501 failures make the
  // 502nd call the first to succeed.
  bus.fail_calls("pipe", SimOp::Read, 1000);
  const uint32_t start = clock.tick_ms();
  EXPECT_EQ(pipe_read(pipe, b, 4, nullptr), kPipeReadRetriesExhausted);
  EXPECT_EQ(bus.trace_of(SimOp::Read).size(), 502u);
  EXPECT_EQ(clock.tick_ms(), start);  // back to back

  bus.clear_trace();
  bus.fail_calls("pipe", SimOp::Read, 501);
  uint32_t done = 0;
  EXPECT_EQ(pipe_read(pipe, b, 4, &done), kPipeOk);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(bus.trace_of(SimOp::Read).size(), 502u);
}

TEST_F(PipeIoTest, ASilentReadEndsAfterThreeSecondsOrFiveHundredAndTwoCalls) {
  struct Case {
    uint32_t wait_ms;  // each failing read's own time-out
    std::size_t calls;
    uint32_t elapsed_ms;
  };
  const Case table[] = {
      {1000, 3, 3000},    // the USB driver's time-out: 3 s, not 502 s
      {2999, 2, 5998},    // the bound is looked at after each call
      {3000, 1, 3000},
      {7, 429, 3003},     // 429 x 7 ms is the first count at or past 3000 ms
      {5, 502, 2510},     // the call count ends it first
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.wait_ms);
    bus.clear();
    bus.add_path("silent", std::make_shared<SilentPipe>(c.wait_ms), 1);
    const Handle silent = open("silent");
    uint8_t b[4] = {};
    const uint32_t start = clock.tick_ms();
    EXPECT_EQ(pipe_read(silent, b, 4, nullptr), kPipeReadRetriesExhausted);
    EXPECT_EQ(bus.trace_of(SimOp::Read).size(), c.calls);
    EXPECT_EQ(clock.tick_ms() - start, c.elapsed_ms);
    close(silent);
  }
}

namespace {

// A pipe that keeps every byte it takes, in order. Each call takes at most `per_call` bytes
// (none: all), spends `call_ms` on the platform clock, and works only when it took all it was
// given, as a transfer that times out part-way.
class Recorder : public SimDevice {
 public:
  explicit Recorder(std::optional<uint32_t> per_call = std::nullopt, uint32_t call_ms = 0)
      : per_call_(per_call), call_ms_(call_ms) {}
  bool write(int, const uint8_t* b, uint32_t n, uint32_t* done) override {
    platform::sleep_ms(call_ms_);
    *done = per_call_ ? std::min(n, *per_call_) : n;
    received.insert(received.end(), b, b + *done);
    return *done == n;
  }
  std::vector<uint8_t> received;

 private:
  std::optional<uint32_t> per_call_;
  uint32_t call_ms_;
};

std::vector<uint8_t> counting_bytes(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  // Adding i / 256 shifts each 256-byte block, so a copy that starts at the wrong offset, even by
  // 256, does not match.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

}  // namespace

TEST_F(PipeIoTest, AWriteTheDeviceTookPartOfGoesOnAfterTheBytesTaken) {
  const std::vector<uint8_t> bytes = counting_bytes(2048);
  struct Case {
    const char* what;
    uint32_t refused_ms;  // after it took 512 bytes and failed
    int result;
    uint32_t done;
    uint32_t elapsed_ms;
  };
  const Case cases[] = {
      {"the device takes the rest within the retry bound", 50, kPipeOk, 2048, 50},
      {"the device refuses for a second", 1000, kPipeWriteTimeout, 512, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus.clear();
    // A Recorder with no limit takes everything; the partial take comes from take_part_then_fail
    // on the bus.
    auto device = std::make_shared<Recorder>();
    bus.add_path("part", device, 1);
    const Handle h = open("part");
    const uint32_t start = clock.tick_ms();
    // The bus makes the first write take 512 bytes and fail, then refuses writes until refused_ms
    // has passed.
    bus.take_part_then_fail("part", 512, start + c.refused_ms);
    uint32_t done = 99;
    EXPECT_EQ(pipe_write(h, bytes.data(), 2048, &done), c.result);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(clock.tick_ms() - start, c.elapsed_ms);
    // Every byte the device took came once, in order: the write went on after the bytes taken.
    EXPECT_EQ(device->received, std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.done));
    const auto writes = bus.trace_of(SimOp::Write);
    ASSERT_GE(writes.size(), 2u);
    // The first call asks for all 2048 bytes. Every retry asks only for the 1536 after the 512
    // taken, starting at byte 512.
    EXPECT_EQ(writes[0].requested, 2048u);
    EXPECT_EQ(writes[0].done, 512u);
    for (std::size_t i = 1; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].requested, 1536u);
      EXPECT_EQ(writes[i].data, std::vector<uint8_t>(bytes.begin() + 512, bytes.end()));
    }
    close(h);
  }
}

TEST_F(PipeIoTest, AWriteEndsThirtySecondsAfterItBeganWhateverTheDeviceTakes) {
  const std::vector<uint8_t> bytes = counting_bytes(4096);
  struct Case {
    const char* what;
    Recorder device;
    int result;
    uint32_t done;
    uint32_t elapsed_ms;
  };
  // With 29999 ms a call, the first call ends just inside 30 s, so a second runs and ends at 59998
  // ms with 128 bytes. At 256 bytes a call, 4096 bytes take 16 calls of 1000 ms. 100 bytes a call
  // with no time passing takes 41 calls and never reaches either bound.
  Case cases[] = {
      {"64 bytes a second", Recorder(64, 1000), kPipeWriteTimeout, 30 * 64, 30000},
      {"a call that ends past the bound", Recorder(64, 29999), kPipeWriteTimeout, 2 * 64, 59998},
      {"256 bytes a second: done on the sixteenth call", Recorder(256, 1000), kPipeOk, 4096, 16000},
      {"100 bytes a call at once", Recorder(100), kPipeOk, 4096, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus.clear();
    // The Recorder is copied from the case, so each run starts with an empty received list.
    auto device = std::make_shared<Recorder>(c.device);
    bus.add_path("slow", device, 1);
    const Handle h = open("slow");
    const uint32_t start = clock.tick_ms();
    uint32_t done = 99;
    EXPECT_EQ(pipe_write(h, bytes.data(), 4096, &done), c.result);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(clock.tick_ms() - start, c.elapsed_ms);
    EXPECT_EQ(device->received, std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.done));
    close(h);
  }
}
