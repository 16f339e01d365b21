// The library driven from several host threads at once, as an IDE drives it: a UI thread that
// queries the project, a progress callback and a message prompt that hand their work to that
// thread and wait for it, Stop and breakpoint requests from other threads, a second debugger on
// the same project, projects closed while they are queried, and a connection slow to open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "held_fixture.h"
#include "host_threads.h"
#include "recording_prompt.h"

namespace tctest {
namespace {

constexpr uint32_t kRestartTimedOut = 0x02001004;
constexpr uint32_t kVariableMissing = 0x02014000;
constexpr uint32_t kRestartWaitMs = 5000;
constexpr uint8_t kProbeOpRun = 0x04;

class HostThreads : public Held {
 protected:
  void TearDown() override {
    OnProgress() = nullptr;
    Held::TearDown();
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

  // The host's progress callback hands `job` to the UI thread at its first call and waits for it
  // (`late` when it had not run within 3 s); `calls` counts the callback's calls.
  void FirstProgressWaitsFor(UiThread& ui, std::function<void()> job, int& calls, bool& late) {
    ProgressCalls([&ui, job = std::move(job), &calls, &late] {
      if (calls++ > 0) return;
      late = !ui.Send(job, 3s);
    });
  }

  // A session after a disconnect, with no progress callback: the program opened and connected
  // anew starts at main.
  void ExpectANewSessionStartsAtMain() {
    OnProgress() = nullptr;
    int prj = 0, dbg = 0;
    ASSERT_EQ(TC(OpenProject)(elf_.data(), &prj), 0u);
    ASSERT_EQ(TC(ConnectDebug)(0, prj, &dbg, 600), 0u);
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    EXPECT_EQ(TC(Start)(dbg, file, &line, nullptr), 0u);
    EXPECT_EQ(line, 85);
    EXPECT_EQ(TC(DisconnectDebug)(dbg), 0u);
    EXPECT_EQ(TC(CloseProject)(prj), 0u);
  }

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
// then lets that worker go and halts the target. `next` is the run the host starts after the Stop
// returned, 20 times.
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
// Stop returns at once and ends the Start, which never runs the target; the request is served.
TEST_F(HostThreads, StopDuringADownloadWaitsForNoBreakpointRequest) {
  std::future<uint32_t> request;
  std::future<Stop> stop;
  bool stopReturned = false;
  bool asked = false;
  std::size_t runsAtStop = 0;
  ProgressCalls([&] {
    if (asked) return;
    asked = true;
    request = std::async(std::launch::async, [this] { return AddLine(90); });
    // Time for the request to reach whatever it waits for.
    std::this_thread::sleep_for(100ms);
    stop = std::async(std::launch::async, [this] { return StopNow(); });
    stopReturned = stop.wait_for(5s) == std::future_status::ready;
    runsAtStop = Calls(kProbeOpRun);
  });
  const Stop s = Start();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(stopReturned) << "Stop waited for the download";
  EXPECT_EQ(stop.get().nRes, 0u);
  EXPECT_EQ(request.get(), 0u);
  EXPECT_EQ(s.nRes, 0x02001000u) << "halted before main";
  EXPECT_EQ(Calls(kProbeOpRun), runsAtStop) << "the Start ran the target after Stop returned";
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

// Every pattern at once, as an IDE's threads bring them: Starts, each followed by a run to the
// cursor and source steps over a call, whose progress callback hands its work to the UI thread and
// waits; the UI thread asking the project and the second debugger meanwhile, a third thread
// asking the same; Stops, source-line breakpoint requests and address breakpoints added and
// deleted from a fourth; a fifth opening and closing a project that a sixth queries by its id. No
// call hangs (the watchdog), every answer is one the call may give, and under ThreadSanitizer no
// race and no lock-order inversion is reported.
TEST_F(HostThreads, EveryHostThreadAtOnce) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kStarts = 4;
#else
  constexpr int kStarts = 12;
#endif
  constexpr uint32_t kBpExists = 0x02102000;
  constexpr uint32_t kBpMissing = 0x02103000;
  constexpr uint32_t kRunCursorBadLine = 0x02005005;
  constexpr uint32_t kNeverRun[] = {0x90010038, 0x9001003a};  // _start after its flag 1: no line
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
      const uint32_t a = TC(AddDasmBp)(dbg_, kNeverRun[i % 2], nullptr);
      check(a == 0 || a == TC_BP_REQUEST_PENDING || a == kBpExists);
      const uint32_t d = TC(DelDasmBp)(dbg_, kNeverRun[(i + 1) % 2]);
      check(d == 0 || d == kBpMissing);
      ++requests;
      std::this_thread::sleep_for(1ms);
    }
  });
  // A project of its own, opened and closed over and over, and asked by its id meanwhile.
  std::atomic<int> project{0};
  std::thread projects([&] {
    while (!done) {
      int p = 0;
      check(TC(OpenProject)(elf_.data(), &p) == 0);
      project = p;
      std::this_thread::sleep_for(2ms);
      check(TC(CloseProject)(p) == 0);
    }
  });
  std::thread projectAsker([&] {
    while (!done) {
      char file[TC_FILE_TEXT_BYTES] = {};
      int line = 0;
      const uint32_t r = TC(GetSourceFromDasm)(0, project.load(), kLine87, file, &line);
      check((r == 0 && line == 87) || r == TC_NO_PROJECT);
    }
  });
  for (int i = 0; i < kStarts; ++i) {
    const Stop s = Start();
    // A Stop may end a Start's run before main; otherwise the start stops at main.
    EXPECT_TRUE((s.nRes == 0 && s.line == 85) || s.nRes == 0x02001000u) << i << ": " << s.nRes;
    // Line 92 or a breakpoint before it, unless a Stop left the core at 92 or past it already.
    const uint32_t cursor = Step(TC(RunToCursor), "flow.c", 92).nRes;
    EXPECT_TRUE(cursor == 0 || cursor == kRunCursorBadLine) << i << ": " << cursor;
    EXPECT_EQ(Step(TC(SourceStepOver), "flow.c", 92).nRes, 0u) << i;
    EXPECT_EQ(Step(TC(SourceStepInto), "flow.c", 93).nRes, 0u) << i;
  }
  done = true;
  asker.join();
  controls.join();
  projects.join();
  projectAsker.join();
  ui.Send([] {}, 20s);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(late.load(), 0) << "the UI thread waited for the download";
  EXPECT_GT(progress.load(), 0);
  EXPECT_GT(stops.load(), 0);
  EXPECT_GT(requests.load(), 0);
  EXPECT_EQ(TC(DisconnectDebug)(other), 0u);
}

// ---- Disconnecting during a download ----

// The everyday "stop debugging" click during a download: the UI thread disconnects while Start's
// progress callback waits for that very thread (as a window message does), and closes the project,
// which no registered debugger uses any more. DisconnectDebug returns without waiting for the call
// in the callback; the call ends its download when the callback returns, and leaves; the project
// lives until that call has left it.
TEST_F(HostThreads, ADisconnectFromTheThreadTheProgressCallbackWaitsForReturns) {
  Watchdog watchdog(60s, "a disconnect during a download");
  UiThread ui;
  std::atomic<uint32_t> disconnected{~0u}, closed{~0u};
  int calls = 0;
  bool late = false;
  FirstProgressWaitsFor(
      ui,
      [&] {
        disconnected = TC(DisconnectDebug)(dbg_);
        closed = TC(CloseProject)(prj_);
      },
      calls, late);
  const Stop s = Start();
  EXPECT_FALSE(late) << "DisconnectDebug waited for the call in the progress callback";
  ui.Send([] {}, 20s);
  EXPECT_EQ(disconnected.load(), 0u);
  EXPECT_EQ(closed.load(), 0u);
  EXPECT_NE(s.nRes, 0u) << "the download ended with the disconnect";
  EXPECT_EQ(s.line, -1);
  EXPECT_EQ(calls, 1) << "no progress after the disconnect";
  dbg_ = 0;
  // The connection is whole again for the next session.
  ExpectANewSessionStartsAtMain();
}

// "Stop debugging" as an IDE gives it during a download, from the UI thread while Start's progress
// callback waits for that thread: Stop, then DisconnectDebug, with CloseProject and CloseDevice in
// the same click (beside a disconnect alone). The Start finds its debugger disconnected when the
// callback returns and leaves: no probe request after DisconnectDebug returned, the disconnect's
// code, and no exception. The next session starts as usual.
TEST_F(HostThreads, StopDebuggingDuringADownloadLeavesTheTargetAlone) {
  constexpr uint32_t kDisconnected = 0x0500E000;  // the download step the disconnect refused
  const struct {
    const char* what;
    bool stop, closeProject, closeDevice;
  } clicks[] = {
      {"DisconnectDebug", false, false, false},
      {"Stop, DisconnectDebug", true, false, false},
      {"Stop, DisconnectDebug, CloseProject", true, true, false},
      {"Stop, DisconnectDebug, CloseProject, CloseDevice", true, true, true},
  };
  Watchdog watchdog(60s, "stop debugging during a download");
  ASSERT_EQ(TC(DisconnectDebug)(dbg_), 0u);
  dbg_ = 0;
  UiThread ui;
  for (const auto& click : clicks) {
    SCOPED_TRACE(click.what);
    int prj = 0, dbg = 0;
    ASSERT_EQ(TC(OpenProject)(elf_.data(), &prj), 0u);
    ASSERT_EQ(TC(ConnectDebug)(0, prj, &dbg, 600), 0u);
    std::atomic<uint32_t> stopped{~0u}, disconnected{~0u}, closed{~0u}, deviceClosed{~0u};
    std::size_t requestsAtDisconnect = 0;
    int calls = 0;
    bool late = false;
    FirstProgressWaitsFor(
        ui,
        [&] {
          if (click.stop) {
            char file[TC_FILE_TEXT_BYTES] = {};
            int line = 0;
            uint32_t addr = 0;
            stopped = TC(Stop)(dbg, 100, file, &line, &addr);
          }
          disconnected = TC(DisconnectDebug)(dbg);
          if (click.closeProject) closed = TC(CloseProject)(prj);
          if (click.closeDevice) deviceClosed = TC(CloseDevice)(0);
          // The Start waits in the callback until this job ends: what it sends comes later.
          requestsAtDisconnect = probe_->journal().size();
        },
        calls, late);
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = -1;
    uint32_t nRes = ~0u;
    try {
      nRes = TC(Start)(dbg, file, &line, nullptr);
    } catch (...) {
      ADD_FAILURE() << "an exception left Start";
    }
    ui.Send([] {}, 20s);
    EXPECT_FALSE(late) << "DisconnectDebug waited for the call in the progress callback";
    EXPECT_EQ(calls, 1) << "no progress after the disconnect";
    if (click.stop) {
      EXPECT_EQ(stopped.load(), 0u);
    }
    EXPECT_EQ(disconnected.load(), 0u);
    EXPECT_EQ(probe_->journal().size(), requestsAtDisconnect) << "the Start sent requests after the disconnect";
    EXPECT_EQ(nRes, kDisconnected);
    EXPECT_EQ(line, -1);
    if (click.closeProject) {
      EXPECT_EQ(closed.load(), 0u);
    } else {
      EXPECT_EQ(TC(CloseProject)(prj), 0u);
    }
    if (click.closeDevice) {
      EXPECT_EQ(deviceClosed.load(), 0u);
    }
    OnProgress() = nullptr;
  }
  ExpectANewSessionStartsAtMain();
}

// ---- Projects closed while they are queried ----

// One thread opens and closes a project over and over; another asks it, by its id, for a line and
// for a listing (a long query) meanwhile. A query either finds no project or answers from one that
// lives until it has answered (under the sanitizers: no use after free, no race).
TEST_F(HostThreads, AProjectClosedDuringQueriesByItsIdLivesUntilTheyEnd) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 15;
#else
  constexpr int kRounds = 60;
#endif
  Watchdog watchdog(120s, "projects closed during queries");
  const std::string listing = (host_ / "listing.dasm").string();
  std::atomic<int> id{0};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, answered{0};
  std::thread asker([&] {
    std::string path = listing;
    while (!done) {
      const int p = id.load();
      char file[TC_FILE_TEXT_BYTES] = {};
      int line = 0;
      const uint32_t r = TC(GetSourceFromDasm)(0, p, kLine87, file, &line);
      if (r == 0 && line == 87) ++answered;
      else if (r != TC_NO_PROJECT) ++wrong;
      const uint32_t l = TC(DisassemblyPrjToFile)(0, p, path.data());
      if (l != 0 && l != TC_NO_PROJECT) ++wrong;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    int p = 0;
    ASSERT_EQ(TC(OpenProject)(elf_.data(), &p), 0u);
    id = p;
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(TC(CloseProject)(p), 0u) << i;
  }
  done = true;
  asker.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(answered.load(), 0);
}

// ---- Messages for the user ----

// A breakpoint whose clear the target does not take raises the warning; the host's prompt hands
// its work to the UI thread and waits for it, and the UI thread adds a breakpoint and gives a Stop
// on the same connection. The message comes on the host thread of the call, with no lock of the
// library held: the UI thread's calls are answered, and the message is shown once.
TEST_F(HostThreads, AMessageForTheUserIsShownOnTheCallsThreadWithNoLockHeld) {
  const struct {
    const char* what;
    uint32_t at;  // the breakpoint that stays in memory
    std::function<Stop()> call;
    uint32_t nRes;
  } cases[] = {
      {"the call's own stop update (Excute at a breakpoint)", kLine87,
       [this] {
         EXPECT_EQ(AddLine(87), 0u);
         return Excute();
       },
       0x02002000},
      {"a worker's stop update (Start at main)", kMain, [this] { return Start(); }, 0x02001000},
  };
  ASSERT_EQ(Start().line, 85);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watchdog watchdog(60s, c.what);
    UiThread ui;
    testsupport::RecordingPrompt prompt;
    std::atomic<std::thread::id> shownOn{};
    std::atomic<uint32_t> added{~0u}, stopped{~0u};
    bool late = false;
    prompt.on_show([&](const testsupport::Shown&) {
      shownOn = std::this_thread::get_id();
      late = !ui.Send(
          [&] {
            added = TC(AddDasmBp)(dbg_, kStart + 4, nullptr);
            stopped = StopNow().nRes;
          },
          2s);
    });
    held_->KeepBreakpointAt(c.at);
    const Stop s = c.call();
    EXPECT_EQ(s.nRes, c.nRes) << "the breakpoint stayed in memory";
    ui.Send([] {}, 20s);
    EXPECT_FALSE(late) << "the message was shown while the call held a lock the UI thread's calls need";
    EXPECT_EQ(shownOn.load(), std::this_thread::get_id()) << "shown on another thread";
    EXPECT_EQ(prompt.shown(),
              (std::vector<testsupport::Shown>{{"ER_PROBE_CLRSOFTBP\r\n\r\nPlease check your code. This error may be "
                                                "caused by the overflow area code.",
                                                "[System] KTIDE DEBUG ERROR", platform::Buttons::Ok,
                                                platform::Icon::None}}));
    EXPECT_EQ(added.load(), 0u);
    EXPECT_EQ(stopped.load(), 0u);
    // The next session: the breakpoints go, memory takes the clears again.
    held_->KeepBreakpointAt(0);
    ASSERT_EQ(TC(DeleteAllSourceBp)(dbg_), 0u);
    ASSERT_EQ(TC(DelAllDasmBp)(dbg_), 0u);
    ASSERT_EQ(Start().line, 85);
  }
}

// ---- A connection slow to open ----

// ConnectDebug's halt of the probe (on the open connection, or on one it opens anew after
// CloseDevice) waits inside the probe: meanwhile Stop, the breakpoint list and the queries of the
// connection already there, and the queries by project id, answer at once.
TEST_F(HostThreads, AConnectionSlowToHaltHoldsUpNoOtherCall) {
  ASSERT_EQ(Start().line, 85);
  const struct {
    const char* what;
    std::function<uint32_t()> call;
  } calls[] = {
      {"Stop", [this] { return StopNow().nRes; }},
      {"GetSourceFromDasm by project",
       [this] {
         char file[TC_FILE_TEXT_BYTES] = {};
         int line = 0;
         const uint32_t r = TC(GetSourceFromDasm)(0, prj_, kLine87, file, &line);
         return r == 0 && line == 87 ? 0u : 1u;
       }},
      {"GetSourceFromDasm by connection",
       [this] {
         char file[TC_FILE_TEXT_BYTES] = {};
         int line = 0;
         const uint32_t r = TC(GetSourceFromDasm)(dbg_, 0, kLine87, file, &line);
         return r == 0 && line == 87 ? 0u : 1u;
       }},
      {"AddSourceBp", [this] { return AddLine(90); }},
      {"ViewAllBp", [this] { return Count() == 1 ? 0u : 1u; }},
      {"DelSourceBp",
       [this] {
         char file[] = "flow.c";
         return TC(DelSourceBp)(dbg_, file, 90);
       }},
  };
  for (bool anew : {false, true}) {
    SCOPED_TRACE(anew ? "a connection opened anew" : "the open connection");
    if (anew) {
      ASSERT_EQ(TC(CloseDevice)(0), 0u);
    }
    held_->HoldNext(HeldTarget::What::Exchange);
    int other = 0;
    auto connect = std::async(std::launch::async, [&] { return TC(ConnectDebug)(0, prj_, &other, 600); });
    ASSERT_TRUE(held_->WaitHeld(10s));
    for (const auto& c : calls) {
      auto call = std::async(std::launch::async, c.call);
      const bool atOnce = call.wait_for(1s) == std::future_status::ready;
      EXPECT_TRUE(atOnce) << c.what << " waited for the connection";
      // A call that waits goes on once the connection does; the others cannot be asked then.
      if (!atOnce) held_->Release();
      EXPECT_EQ(call.get(), 0u) << c.what;
      if (!atOnce) break;
    }
    held_->Release();
    EXPECT_EQ(connect.get(), 0u);
    EXPECT_EQ(TC(DisconnectDebug)(other), 0u);
  }
}

}  // namespace
}  // namespace tctest
