#include <gtest/gtest.h>

#include <memory>

#include "devices/pipe_io.h"
#include "devices/sim_bus.h"
#include "platform/clock.h"

using namespace devices;

namespace {

class Sink : public SimDevice {
 public:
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
  void SetUp() override {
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
  bus.fail_until("pipe", SimOp::Write, clock.tick_ms() + 150);
  const uint32_t start = clock.tick_ms();
  EXPECT_EQ(pipe_write(pipe, b, 1, nullptr), kPipeWriteTimeout);
  EXPECT_EQ(clock.tick_ms() - start, 100u);
  const auto writes = bus.trace_of(SimOp::Write);
  EXPECT_EQ(writes.size(), 101u);  // the first try, then one every millisecond up to 100 ms

  bus.clear_trace();
  bus.fail_until("pipe", SimOp::Write, clock.tick_ms() + 40);
  EXPECT_EQ(pipe_write(pipe, b, 1, nullptr), kPipeOk);
  EXPECT_EQ(bus.trace_of(SimOp::Write).size(), 41u);
}

TEST_F(PipeIoTest, ReadGivesUpAfterFiveHundredAndTwoCalls) {
  uint8_t b[4] = {};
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
