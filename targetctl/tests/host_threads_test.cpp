// The library driven from several host threads at once, as an IDE drives it: a UI thread that
// queries the project, a progress callback that hands its work to that thread and waits for it,
// Stop and breakpoint requests from other threads, and a second debugger on the same project.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_threads.h"
#include "run_fixture.h"

namespace tctest {
namespace {

constexpr uint32_t kRestartTimedOut = 0x02001004;
constexpr uint32_t kVariableMissing = 0x02014000;
constexpr uint32_t kRestartWaitMs = 5000;
constexpr uint8_t kProbeOpStop = 0x06;

class HostThreads : public Looping {
 protected:
  void TearDown() override {
    OnProgress() = nullptr;
    Looping::TearDown();
  }

  // The host's progress callback runs `f` from now on.
  void ProgressCalls(std::function<void()> f) {
    OnProgress() = std::move(f);
    _SDebugConfig config{};
    config.pfnProgress = reinterpret_cast<intptr_t>(&HostProgress);
    ASSERT_EQ(TC(PrepareDebug)(&config), 0u);
  }

  // A Restart on a program that loops before main: it waits its limit (the clock is moved on once
  // it waits) unless something ends it sooner. Its result.
  uint32_t RestartOnTheLoop() {
    auto restart = std::async(std::launch::async, [this] { return Restart(); });
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (clock_.waiters() == 0 && restart.wait_for(1ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "Restart neither waited nor returned";
        break;
      }
    }
    if (restart.wait_for(0s) != std::future_status::ready) clock_.advance_ms(kRestartWaitMs);
    return restart.get().nRes;
  }

  void StopAfterARestartsTimeOut(const std::function<void(int)>& next);

  // The local names of a debugger's stop, in the host's two passes.
  std::vector<std::string> LocalNames(int id) {
    int count = -1;
    if (TC(QueryLocalVariable)(id, nullptr, &count) != 0 || count < 0) return {"(count failed)"};
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(count), std::vector<char>(TC_NAME_TEXT_BYTES, 0));
    std::vector<char*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    int written = -1;
    if (TC(QueryLocalVariable)(id, pointers.data(), &written) != 0) return {"(names failed)"};
    std::vector<std::string> names;
    for (const auto& b : buffers) names.emplace_back(b.data());
    if (written != count) names.emplace_back("(count changed)");
    return names;
  }

  uint32_t QueryMissingVariable(int id) {
    char name[] = "no_such_variable";
    _SMemberIndex index{};
    char subName[TC_NAME_TEXT_BYTES] = {}, subType[TC_NAME_TEXT_BYTES] = {}, subValue[TC_VALUE_TEXT_BYTES] = {};
    int valid = 0;
    intptr_t handle = 0;
    return TC(QueryVariable)(id, name, &index, 0, subName, subType, subValue, &valid, &handle);
  }

  // A second debugger on the project, stopped in fill (line 55) by its own start and steps.
  int SecondDebuggerInFill() {
    int other = 0;
    EXPECT_EQ(TC(ConnectDebug)(0, prj_, &other, 600), 0u);
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    uint32_t addr = 0;
    EXPECT_EQ(TC(Start)(other, file, &line, nullptr), 0u);
    char flow[] = "flow.c";
    EXPECT_EQ(TC(RunToCursor)(other, flow, 92, file, &line, &addr), 0u);
    EXPECT_EQ(TC(SourceStepInto)(other, flow, 92, file, &line, &addr), 0u);
    EXPECT_EQ(line, 55);
    return other;
  }
};

// A Restart on a program looping at its entry times out and leaves its worker polling; a Stop
// then is for that run. `next` is the run the host starts after the Stop returned, 20 times.
void HostThreads::StopAfterARestartsTimeOut(const std::function<void(int)>& next) {
  for (int round = 0; round < 20; ++round) {
    LoopAt(image_.entry);
    ASSERT_EQ(RestartOnTheLoop(), kRestartTimedOut) << round;
    ASSERT_EQ(StopNow().nRes, 0u) << round;
    next(round);
  }
}

// The next Restart never sees the Stop given before it: it waits its own limit.
TEST_F(HostThreads, AStopAfterARestartsTimeOutNeverHaltsTheNextRestart) {
  ASSERT_EQ(Start().nRes, 0u);
  StopAfterARestartsTimeOut([this](int round) {
    EXPECT_EQ(RestartOnTheLoop(), kRestartTimedOut) << "round " << round << ": halted by the earlier Stop";
  });
}

class FlashHostThreads : public HostThreads {
 protected:
  std::string ProgramFile() override { return Program("flash"); }
};

// The next Start of a flash program never sees it either: the flash loader is not halted, and the
// whole program is in flash.
TEST_F(FlashHostThreads, AStopAfterARestartsTimeOutNeverHaltsTheNextStartsLoader) {
  ASSERT_EQ(Start().nRes, 0u);
  StopAfterARestartsTimeOut([this](int round) {
    EXPECT_EQ(Start().nRes, 0u) << "round " << round << ": the loader halted by the earlier Stop";
    ExpectCodeIntact();
  });
}

// Start's progress callback hands its work to the UI thread and waits for it, and the UI thread
// meanwhile asks the project (the project form, any thread may call it): each answer comes.
TEST_F(HostThreads, AProgressCallbackWaitingForAProjectQueryOfTheUiThreadGoesOn) {
  UiThread ui;
  struct Answer {
    uint32_t nRes = ~0u;
    int line = -1;
  };
  int calls = 0;
  bool late = false;
  std::vector<std::shared_ptr<Answer>> answers;
  ProgressCalls([&] {
    ++calls;
    if (late) return;
    auto answer = std::make_shared<Answer>();
    answers.push_back(answer);
    late = !ui.Send(
        [this, answer] {
          char file[TC_FILE_TEXT_BYTES] = {};
          answer->nRes = TC(GetSourceFromDasm)(0, prj_, kLine87, file, &answer->line);
        },
        5s);
  });
  const Stop s = Start();
  EXPECT_FALSE(late) << "the UI thread's query waited for the download";
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 85);
  ASSERT_GT(calls, 0);
  ui.Send([] {}, 20s);
  for (const auto& a : answers) {
    EXPECT_EQ(a->nRes, 0u);
    EXPECT_EQ(a->line, 87);
  }
}

// QueryVariable from the progress callback while the UI thread calls it too, on a second
// debugger of the project: both go on (the watchdog ends a deadlock).
TEST_F(HostThreads, QueryVariableFromTheProgressCallbackAndTheUiThreadAtOnce) {
  int other = 0;
  ASSERT_EQ(TC(ConnectDebug)(0, prj_, &other, 600), 0u);
  Watchdog watchdog(30s, "QueryVariable from the progress callback and the UI thread");
  std::atomic<bool> starting{true};
  std::atomic<int> uiQueries{0};
  std::thread ui([&] {
    while (starting) {
      EXPECT_EQ(QueryMissingVariable(other), kVariableMissing);
      ++uiQueries;
    }
  });
  int callbackQueries = 0;
  ProgressCalls([&] {
    for (int i = 0; i < 50; ++i, ++callbackQueries) EXPECT_EQ(QueryMissingVariable(other), kVariableMissing);
  });
  const Stop s = Start();
  starting = false;
  ui.join();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_GT(callbackQueries, 0);
  EXPECT_GT(uiQueries.load(), 0);
  EXPECT_EQ(TC(DisconnectDebug)(other), 0u);
}

// A breakpoint request from a second thread during Start's download, then Stop from a third: the
// Stop returns at once and halts the Start's run, the request is served.
TEST_F(HostThreads, StopDuringADownloadWaitsForNoBreakpointRequest) {
  std::future<uint32_t> request;
  std::future<Stop> stop;
  bool stopReturned = false;
  bool asked = false;
  std::size_t haltsBefore = 0;
  ProgressCalls([&] {
    if (asked) return;
    asked = true;
    haltsBefore = Calls(kProbeOpStop);
    request = std::async(std::launch::async, [this] { return AddLine(90); });
    // Time for the request to reach whatever it waits for.
    std::this_thread::sleep_for(100ms);
    stop = std::async(std::launch::async, [this] { return StopNow(); });
    stopReturned = stop.wait_for(5s) == std::future_status::ready;
  });
  const Stop s = Start();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(stopReturned) << "Stop waited for the download";
  EXPECT_EQ(stop.get().nRes, 0u);
  EXPECT_EQ(request.get(), 0u);
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 85);
  EXPECT_GT(Calls(kProbeOpStop), haltsBefore) << "the Start's run took the Stop";
  EXPECT_EQ(Count(), 1);
}

// Two debuggers on one project, one stopped in main and one in fill, ask for their local names
// from two threads at once: each always gets its own stop's names.
TEST_F(HostThreads, TwoDebuggersOnOneProjectGetOnlyTheirOwnLocalNames) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kQueries = 2000;
#else
  constexpr int kQueries = 25000;
#endif
  ASSERT_EQ(Start().line, 85);
  const std::vector<std::string> inMain = LocalNames(dbg_);
  const int other = SecondDebuggerInFill();
  const std::vector<std::string> inFill = LocalNames(other);
  ASSERT_NE(inMain, inFill);
  ASSERT_EQ(LocalNames(dbg_), inMain) << "the first debugger's stop is still main";
  std::atomic<int> wrong[2] = {0, 0};
  auto ask = [&](int index, int id, const std::vector<std::string>& expected) {
    for (int i = 0; i < kQueries; ++i)
      if (LocalNames(id) != expected) ++wrong[index];
  };
  std::thread first(ask, 0, dbg_, inMain);
  std::thread second(ask, 1, other, inFill);
  first.join();
  second.join();
  EXPECT_EQ(wrong[0].load(), 0) << "main's debugger got other names";
  EXPECT_EQ(wrong[1].load(), 0) << "fill's debugger got other names";
  EXPECT_EQ(TC(DisconnectDebug)(other), 0u);
}

// Every pattern at once, as an IDE's threads bring them: Starts whose progress callback hands its
// work to the UI thread and waits, the UI thread asking the project and the second debugger
// meanwhile, a third thread asking the same, Stops and breakpoint requests from a fourth. No call
// hangs (the watchdog), every answer is one the call may give, and under ThreadSanitizer no race
// and no lock-order inversion is reported.
TEST_F(HostThreads, EveryHostThreadAtOnce) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kStarts = 4;
#else
  constexpr int kStarts = 12;
#endif
  constexpr uint32_t kBpExists = 0x02102000;
  Watchdog watchdog(120s, "the host threads");
  ASSERT_EQ(Start().line, 85);
  const int other = SecondDebuggerInFill();
  const std::vector<std::string> inFill = LocalNames(other);

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  const auto check = [&](bool ok) {
    if (!ok) ++wrong;
  };
  const auto askProject = [&] {
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    check(TC(GetSourceFromDasm)(0, prj_, kLine87, file, &line) == 0 && line == 87);
    check(LocalNames(other) == inFill);
    check(QueryMissingVariable(other) == kVariableMissing);
  };

  UiThread ui;
  std::atomic<int> late{0}, progress{0};
  ProgressCalls([&] {
    ++progress;
    if (!ui.Send(askProject, 5s)) ++late;
  });
  std::thread asker([&] {
    while (!done) askProject();
  });
  std::atomic<int> stops{0}, requests{0};
  std::thread controls([&] {
    char flow[] = "flow.c";
    for (int i = 0; !done; ++i) {
      const Stop s = StopNow();
      check(s.nRes == 0 || s.nRes == 1);
      ++stops;
      const uint32_t r = TC(AddSourceBp)(dbg_, flow, i % 2 ? 90 : 92, nullptr);
      check(r == 0 || r == TC_BP_REQUEST_PENDING || r == kBpExists);
      ++requests;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < kStarts; ++i) {
    const Stop s = Start();
    // A Stop may end a Start's run before main; otherwise the start stops at main.
    EXPECT_TRUE((s.nRes == 0 && s.line == 85) || s.nRes == 0x02001000u) << i << ": " << s.nRes;
  }
  done = true;
  asker.join();
  controls.join();
  ui.Send([] {}, 20s);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(late.load(), 0) << "the UI thread waited for the download";
  EXPECT_GT(progress.load(), 0);
  EXPECT_GT(stops.load(), 0);
  EXPECT_GT(requests.load(), 0);
  EXPECT_EQ(TC(DisconnectDebug)(other), 0u);
}

}  // namespace
}  // namespace tctest
