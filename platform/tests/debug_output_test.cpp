/*
 * Tests the debug output entry point. A sink installed with set_debug_sink receives every piece
 * exactly as written, including empty pieces and embedded zeros. With no sink, text reaches stderr
 * only when TOOLKIT_DEBUG_OUTPUT is exactly "1", and clearing the sink brings that default back.
 * Pieces written from several threads at once arrive whole and none are lost. Capture installs its
 * sink when constructed and clears it when destroyed, so a test sees output only while a Capture
 * lives.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

using namespace platform;
using platform::testing::ScopedEnv;

namespace {

// Collects debug output for the life of a scope.
class Capture {
 public:
  Capture() {
    // The lambda captures this, so the Capture must outlive every write made while its sink is
    // installed; the mutex lets sink calls from several threads append safely.
    set_debug_sink([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      pieces_.emplace_back(text);
    });
  }
  // Passing an empty function clears the sink, which EmptySinkReturnsToTheDefault relies on to get
  // stderr output back.
  ~Capture() { set_debug_sink({}); }
  std::vector<std::string> pieces() {
    // Returns a copy taken under the lock, so callers can inspect it while other threads may still
    // be writing.
    std::lock_guard lock(mutex_);
    return pieces_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> pieces_;
};

TEST(DebugOutput, SinkSeesEachPieceAsWritten) {
  Capture capture;
  debug_output("[VESK] open\n");
  debug_output("[ZO600]: ");
  debug_output("");
  // The explicit length keeps the zero byte; a plain literal would end at it.
  debug_output(std::string_view("a\0b", 3));
  EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"[VESK] open\n", "[ZO600]: ", "", std::string("a\0b", 3)}));
}

TEST(DebugOutput, DefaultWritesToStderrOnlyWhenEnabled) {
  struct Case {
    std::optional<std::string> setting;
    std::string expected;
  };
  // Only the exact text "1" turns output on; "yes" and "0" do not.
  const Case cases[] = {
      {std::nullopt, ""},
      {"0", ""},
      {"yes", ""},
      {"1", "[VESK][WbfPlug] line\n"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TOOLKIT_DEBUG_OUTPUT", c.setting);
    ::testing::internal::CaptureStderr();
    debug_output("[VESK][WbfPlug] line\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.setting.value_or("(unset)");
  }
}

TEST(DebugOutput, EmptySinkReturnsToTheDefault) {
  // Output is enabled here, so inside the block the sink is the only reason stderr stays empty.
  ScopedEnv env("TOOLKIT_DEBUG_OUTPUT", "1");
  {
    Capture capture;
    ::testing::internal::CaptureStderr();
    debug_output("captured");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(capture.pieces(), std::vector<std::string>{"captured"});
  }
  ::testing::internal::CaptureStderr();
  debug_output("shown");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown");
}

TEST(DebugOutput, PiecesFromManyThreadsArriveWhole) {
  Capture capture;
  const std::string line(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) debug_output(line);
    });
  }
  for (auto& th : threads) th.join();
  const auto pieces = capture.pieces();
  // 4 threads times 100 writes must give exactly 400 pieces, and a torn or interleaved piece would
  // fail the equality check below.
  ASSERT_EQ(pieces.size(), 400u);
  for (const auto& p : pieces) ASSERT_EQ(p, line);
}

}  // namespace
