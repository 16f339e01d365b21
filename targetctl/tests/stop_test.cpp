// Stop against every run call, through the exports, on a target that never reaches the call's
// goal: the call returns soon after the Stop with the target halted, wherever the Stop finds it
// (while the target runs, in a search by single steps, or at the call's first probe exchange).
// And the workers a time-out leaves: after Stop the target stays halted, and a breakpoint
// request ends with its run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "held_fixture.h"

namespace tctest {
namespace {

constexpr uint32_t kSelfLoop = 0x90010038;  // _start's b_s to itself: no line, in no function
constexpr uint32_t kCallFill = 0x9001038a;  // line 92's bl fill
constexpr uint32_t kInFill = 0x900101ca;    // an instruction of fill after its first

// Writes `half` at the program address `addr` of the ELF file at `path`, through its program
// headers.
void PatchProgramFile(const std::string& path, uint32_t addr, uint16_t half) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  const auto at = [&](std::streamoff offset, int n) {
    uint8_t b[4] = {};
    f.seekg(offset);
    f.read(reinterpret_cast<char*>(b), n);
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
  };
  const uint32_t phoff = at(0x1C, 4), phentsize = at(0x2A, 2), phnum = at(0x2C, 2);
  for (uint32_t i = 0; i < phnum; ++i) {
    const std::streamoff ph = phoff + i * phentsize;
    const uint32_t offset = at(ph + 4, 4), vaddr = at(ph + 8, 4), filesz = at(ph + 16, 4);
    if (addr < vaddr || addr + 2 > vaddr + filesz) continue;
    const char b[2] = {static_cast<char>(half), static_cast<char>(half >> 8)};
    f.seekp(offset + (addr - vaddr));
    f.write(b, 2);
    ASSERT_TRUE(f.flush());
    return;
  }
  FAIL() << "no segment holds " << std::hex << addr;
}

// ---- Every run call ends at a Stop ----

// Where the Stop finds the call. On its way in: the call's entry log line waits for a reader of
// the log file, which is a pipe.
enum class Moment { WhileItRuns, AtItsFirstExchange, OnItsWayIn };

class EveryRunCall : public Held, public ::testing::WithParamInterface<std::pair<int, Moment>> {
 public:
  // One run call on a target that never reaches the call's goal.
  struct Row {
    const char* name;
    // Brings the target where the call never reaches its goal.
    std::function<void(EveryRunCall&)> setup;
    std::function<Stop(EveryRunCall&)> call;
    // Waits until the call is where the Stop should find it while it runs (none: the call ends
    // at once, and only its first exchange can be met).
    std::function<bool(EveryRunCall&)> underWay;
    // Checks the call's own answer.
    std::function<void(EveryRunCall&, const Stop&)> expect;
  };
  static const std::vector<Row>& Rows();

 protected:
  void ToLine92() {
    ASSERT_EQ(Start().line, 85);
    ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  }
  bool Running() { return WaitUntilRunning(); }

  // Makes today's log file a pipe that nobody reads yet and turns the log on.
  void LogIntoAPipe() {
    EnableLog();
    const std::string day = LogName(clock_.local_time());
    std::filesystem::remove(day);
    ASSERT_EQ(mkfifo(day.c_str(), 0600), 0);
  }
  // True once the thread `tid` waits to open a file (at most 10 s).
  static bool WaitsOpeningAFile(const std::atomic<pid_t>& tid) {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (tid != 0) {
        std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        if (syscall >> number && number == SYS_openat) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

const std::vector<EveryRunCall::Row>& EveryRunCall::Rows() {
  using F = EveryRunCall;
  using S = Stop;
  static const std::vector<Row> rows = {
      {"Start", [](F& f) { PatchProgramFile(f.elf_, f.image_.entry, BranchToSelf(f.image_.entry)); },
       [](F& f) { return f.Start(); }, &F::Running,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0x02001000u) << "halted before main"; }},
      {"Restart",
       [](F& f) {
         ASSERT_EQ(f.Start().line, 85);
         f.LoopAt(f.image_.entry);
       },
       [](F& f) { return f.Restart(); }, &F::Running,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0x02001000u) << "halted before main"; }},
      {"ExcuteLoopingAtALine",
       [](F& f) {
         ASSERT_EQ(f.Start().line, 85);
         f.LoopAt(kLine90First);
       },
       [](F& f) { return f.Excute(); }, &F::Running,
       [](F& f, const S& s) {
         EXPECT_EQ(s.nRes, 0u);
         if (f.GetParam().second == Moment::WhileItRuns) {
           EXPECT_EQ(s.line, 90);
         }
       }},
      // In code with no row within reach, the search by single steps that follows the Stop's halt
      // ends at its bound: the call ends with no line.
      {"ExcuteLoopingAtNoLine",
       [](F& f) {
         ASSERT_EQ(f.Start().line, 85);
         f.LoopAt(kInLine89);
       },
       [](F& f) { return f.Excute(); }, &F::Running,
       [](F& f, const S& s) {
         EXPECT_EQ(s.nRes, 0u);
         // Stopped at its first exchange, the call never ran the target: it is still at main.
         EXPECT_EQ(s.line, f.GetParam().second == Moment::WhileItRuns ? 0 : 85);
         EXPECT_LE(f.Calls(PROBE_OP_STEP), 300u) << "the search after the halt is bounded";
       }},
      // Halted by the program itself (its own flag 1) at no line, on an endless loop: the Stop
      // comes during the search for a line.
      {"ExcutesLineSearchAfterAHalt",
       [](F& f) {
         ASSERT_EQ(f.Start().line, 85);
         f.PutHalf(kInLine89, 0x2069);
         f.PutHalf(kInLine89 + 2, 0x0040);
         f.PutHalf(kInLine89 + 4, BranchToSelf(kInLine89 + 4));
         f.EnableLog();
       },
       [](F& f) { return f.Excute(); },
       [](F& f) { return f.WaitForLog("1. StopUpdate();", 20) != std::string::npos; },
       [](F& f, const S& s) {
         EXPECT_EQ(s.nRes, 0u);
         EXPECT_LT(f.Calls(PROBE_OP_STEP), 10000u);
       }},
      {"RunToCursor",
       [](F& f) {
         ASSERT_EQ(f.Start().line, 85);
         f.LoopAt(kLine90First);
       },
       [](F& f) { return f.Step(f.TC(RunToCursor), "flow.c", 92); }, &F::Running,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0u); }},
      // The IDE's everyday case: step over a call that never returns (here it goes to a loop
      // without line information, as a library routine that blocks), and press Stop.
      {"SourceStepOverACallThatNeverReturns",
       [](F& f) {
         f.ToLine92();
         f.PutHalf(kFill, BranchTo(kFill, kSelfLoop));
       },
       [](F& f) { return f.Step(f.TC(SourceStepOver), "flow.c", 92); }, &F::Running,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0u); }},
      // The line's first instruction jumps to itself through blink.
      {"SourceStepIntoALineThatLoops",
       [](F& f) {
         f.ToLine92();
         f.LoopThroughBlink();
       },
       [](F& f) { return f.Step(f.TC(SourceStepInto), "flow.c", 92); }, &F::Running,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0u); }},
      {"SourceStepOutOfAFunctionThatNeverReturns",
       [](F& f) {
         f.ToLine92();
         ASSERT_EQ(f.Step(f.TC(SourceStepInto), "flow.c", 92).line, 55);
         f.LoopAt(kInFill);
       },
       [](F& f) { return f.Step(f.TC(SourceStepOut), "flow.c", 55); }, &F::Running,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0u); }},
      {"InstStepOverACallThatNeverReturns",
       [](F& f) {
         f.ToLine92();
         uint32_t addr = 0;
         while (f.Pc() != kCallFill) ASSERT_EQ(f.TC(InstStepInto)(f.dbg_, 0, &addr), 0u);
         f.PutHalf(kFill, BranchToSelf(kFill));
       },
       [](F& f) { return f.InstStep(f.TC(InstStepOver), kCallFill + 4); }, &F::Running,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0x0200A000u) << "halted short of its goal"; }},
      // One instruction: its goal is always reached; a Stop can meet it only at its exchange.
      {"InstStepInto", [](F& f) { ASSERT_EQ(f.Start().line, 85); },
       [](F& f) { return f.InstStep(f.TC(InstStepInto), 0); }, nullptr,
       [](F&, const S& s) { EXPECT_EQ(s.nRes, 0u); }},
  };
  return rows;
}

std::vector<std::pair<int, Moment>> RunCallCases() {
  std::vector<std::pair<int, Moment>> cases;
  for (int i = 0; i < static_cast<int>(EveryRunCall::Rows().size()); ++i) {
    if (EveryRunCall::Rows()[i].underWay) cases.emplace_back(i, Moment::WhileItRuns);
    cases.emplace_back(i, Moment::AtItsFirstExchange);
    cases.emplace_back(i, Moment::OnItsWayIn);
  }
  return cases;
}

// Each run call, with the target never reaching its goal, and a Stop from another thread while the
// target runs, while the call searches for a line, at the call's very first probe exchange, or
// before that while its entry log line waits (the call has begun and nothing more): the Stop
// returns 0 at once, the call returns within 1 s, and the target is halted and stays so; a call
// stopped before its run never runs the target. A second Stop finds nothing running.
TEST_P(EveryRunCall, EndsAtAStopWithTheTargetHalted) {
  const Row& row = Rows()[GetParam().first];
  const Moment moment = GetParam().second;
  row.setup(*this);
  if (HasFatalFailure()) return;
  if (moment == Moment::OnItsWayIn) {
    LogIntoAPipe();
    if (HasFatalFailure()) return;
  }
  probe_->clear_journal();
  if (moment == Moment::AtItsFirstExchange) held_->HoldNext(HeldTarget::What::Exchange);
  std::atomic<pid_t> tid{0};
  auto call = Async([this, &row, &tid] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    return row.call(*this);
  });
  bool there = false;
  switch (moment) {
    case Moment::WhileItRuns: there = row.underWay(*this); break;
    case Moment::AtItsFirstExchange: there = held_->WaitHeld(10s); break;
    case Moment::OnItsWayIn: there = WaitsOpeningAFile(tid); break;
  }
  if (!there) {
    ADD_FAILURE() << "the call never got where the Stop should find it";
    Abandon(call);
    return;
  }
  // The Stop itself logs nothing, so it does not wait for the log file the call waits for.
  if (moment == Moment::OnItsWayIn) {
    EXPECT_EQ(TC(IDE_SetLog)(0), 0u);
  }
  auto stop = std::async(std::launch::async, [this] { return StopNow().nRes; });
  const bool stopReturned = stop.wait_for(1s) == std::future_status::ready;
  EXPECT_TRUE(stopReturned) << "Stop waited";
  // With the call held before or at its first exchange nothing else talks to the probe: the runs
  // so far.
  const bool beforeItsRun = moment != Moment::WhileItRuns;
  const std::size_t runsAtStop = beforeItsRun ? Calls(PROBE_OP_RUN) : 0;
  held_->Release();
  // The log file gets its reader, kept open until the call has written its line and ended.
  const int reader =
      moment == Moment::OnItsWayIn ? ::open(LogName(clock_.local_time()).c_str(), O_RDONLY | O_NONBLOCK) : -1;
  EXPECT_EQ(stop.get(), 0u) << "the Stop was for the call under way";
  const bool ended = call.wait_for(1s) == std::future_status::ready;
  if (!ended) {
    ADD_FAILURE() << "the call did not end at the Stop";
    Abandon(call);
  }
  if (reader >= 0) ::close(reader);
  if (!ended) return;
  row.expect(*this, call.get());
  if (beforeItsRun) {
    EXPECT_EQ(Calls(PROBE_OP_RUN), runsAtStop) << "the call ran the target after Stop returned";
  }
  ExpectHaltedAndStill("after the call");
  // The library too has the target halted: a second Stop finds nothing to halt.
  probe_->clear_journal();
  EXPECT_EQ(StopNow().nRes, 0u);
  EXPECT_TRUE(probe_->journal().empty()) << "a second Stop sent something";
}

std::string RunCallCaseName(const ::testing::TestParamInfo<std::pair<int, Moment>>& info) {
  static const char* const moments[] = {"_WhileItRuns", "_AtItsFirstExchange", "_OnItsWayIn"};
  return std::string(EveryRunCall::Rows()[info.param.first].name) + moments[static_cast<int>(info.param.second)];
}

INSTANTIATE_TEST_SUITE_P(Stops, EveryRunCall, ::testing::ValuesIn(RunCallCases()), RunCallCaseName);

// ---- Workers a time-out leaves ----

// A run call whose wait has a limit, on a target that never reaches the call's goal, with the
// worker in the middle of an action on the target when the limit passes: that action's exchange
// waits inside the probe.
class TimedOut : public Held, public ::testing::WithParamInterface<int> {
 public:
  struct Row {
    const char* name;
    std::function<void(TimedOut&)> setup;
    std::function<Stop(TimedOut&)> call;
    uint32_t limitMs;
    // Puts the worker into the action the limit passes in (its exchange held); false when it
    // never got there. The log so far is as long as the second argument.
    std::function<bool(TimedOut&, std::size_t)> intoAnAction;
    uint32_t timedOut;  // the call's code
    int breakpoints;    // listed at the end
  };
  static const std::vector<Row>& Rows();
};

const std::vector<TimedOut::Row>& TimedOut::Rows() {
  using F = TimedOut;
  static const std::vector<Row> rows = {
      // The case: the step's worker serves a breakpoint request (its halt for the request
      // held) when the step's 3 s pass.
      {"SourceStepIntoServingABreakpointRequest",
       [](F& f) {
         ASSERT_EQ(f.Start().line, 85);
         ASSERT_EQ(f.Step(f.TC(RunToCursor), "flow.c", 92).line, 92);
         f.LoopThroughBlink();
         f.EnableLog();
       },
       [](F& f) { return f.Step(f.TC(SourceStepInto), "flow.c", 92); }, 3000,
       [](F& f, std::size_t logged) {
         if (!f.WaitForRunningPoll(logged)) return false;
         f.held_->HoldNext(HeldTarget::What::Halt);
         EXPECT_EQ(f.AddLine(87), 0u) << "queued";
         return f.held_->WaitHeld(10s);
       },
       0x02004004, 1},
      // A restart's worker, left polling by the time-out, in the middle of a poll.
      {"RestartPolling",
       [](F& f) {
         ASSERT_EQ(f.Start().line, 85);
         f.LoopAt(f.image_.entry);
       },
       [](F& f) { return f.Restart(); }, 5000,
       [](F& f, std::size_t) {
         if (!f.WaitUntilRunning()) return false;
         f.held_->HoldNext(HeldTarget::What::Exchange);
         return f.held_->WaitHeld(10s);
       },
       0x02001004, 0},
  };
  return rows;
}

// The limit passes while the worker acts, a Stop comes from another thread at once, and the
// worker's exchange is let go: the Stop returns 0, the call returns (its time-out, or the halt when
// the worker took the Stop before the call took its time-out), and from then on the target is
// halted and stays so, with the program's code whole. A request the worker was serving was
// served. Three rounds: where the Stop's halt falls among the worker's actions varies.
TEST_P(TimedOut, AWorkerLeftByATimeOutNeverMovesTheTargetAfterStop) {
  const Row& row = Rows()[GetParam()];
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(TC(DeleteAllSourceBp)(dbg_), 0u);
    row.setup(*this);
    if (HasFatalFailure()) return;
    const std::size_t logged = AllLogs().size();
    auto call = Async([this, &row] { return row.call(*this); });
    if (!row.intoAnAction(*this, logged) || !WaitsOnTheClock()) {
      ADD_FAILURE() << "the worker never got into its action";
      Abandon(call);
      return;
    }
    clock_.advance_ms(row.limitMs);
    auto stop = std::async(std::launch::async, [this] { return StopNow().nRes; });
    std::this_thread::sleep_for(50ms);
    held_->Release();
    EXPECT_EQ(stop.wait_for(1s), std::future_status::ready) << "Stop waited";
    EXPECT_EQ(stop.get(), 0u);
    if (call.wait_for(1s) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end";
      Abandon(call);
      return;
    }
    const uint32_t nRes = call.get().nRes;
    EXPECT_TRUE(nRes == row.timedOut || nRes == 0) << std::hex << nRes;
    ExpectHaltedAndStill("after the Stop");
    EXPECT_EQ(Count(), row.breakpoints);
    Unloop();
    ExpectCodeIntact();
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, TimedOut, ::testing::Range(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return TimedOut::Rows()[info.param].name; });

// A breakpoint request the worker had not served when its step's limit passed ends with that run:
// it is in the list at once, and the next request is taken, not refused as one already waiting.
TEST_F(Held, ABreakpointRequestEndsWithARunItsLimitEnded) {
  ASSERT_EQ(Start().line, 85);
  ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  LoopThroughBlink();
  EnableLog();
  auto step = Async([this] { return Step(TC(SourceStepInto), "flow.c", 92); });
  // The worker's next poll waits inside the probe: the request waits for it.
  const bool polling = WaitForRunningPoll();
  if (polling) held_->HoldNext(HeldTarget::What::Exchange);
  if (!polling || !held_->WaitHeld(10s) || !WaitsOnTheClock()) {
    ADD_FAILURE() << "the step never polled a running target";
    Abandon(step);
    return;
  }
  EXPECT_EQ(AddLine(93), 0u) << "queued";
  clock_.advance_ms(3000);
  // The step may return before the held poll is let go: it needs no probe for the request.
  const bool returned = step.wait_for(1s) == std::future_status::ready;
  held_->Release();
  ASSERT_TRUE(returned || step.wait_for(1s) == std::future_status::ready);
  EXPECT_EQ(step.get().nRes, 0x02004004u);
  EXPECT_EQ(Count(), 1) << "the request is listed with the run's end";
  EXPECT_EQ(AddLine(95), 0u) << "nothing waits";
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(StopNow().nRes, 0u);
  Unloop();
  const Stop next = Excute();
  EXPECT_EQ(next.line, 93) << "the listed breakpoints are armed by the next run";
  ExpectCodeIntact();
}

// ---- A run call counts from its first statement ----

// A Restart whose wait ran out leaves its worker polling; the next Restart first lets that worker
// go and waits for it to end, which here takes as long as the worker's poll waits inside the
// probe. A Stop meanwhile is for that Restart, which it ends: the Restart returns within 1 s of
// the Stop, halted short of main, instead of running on into its own wait.
TEST_F(Held, AStopWhileARestartWaitsForTheLastWorkerEndsThatRestart) {
  ASSERT_EQ(Start().line, 85);
  LoopAt(image_.entry);
  auto first = Async([this] { return Restart(); });
  if (!WaitsOnTheClock()) {
    ADD_FAILURE() << "the Restart never waited";
    Abandon(first);
    return;
  }
  clock_.advance_ms(5000);
  ASSERT_EQ(first.get().nRes, 0x02001004u) << "timed out, its worker left polling";
  EnableLog();
  const std::size_t logged = AllLogs().size();
  held_->HoldNext(HeldTarget::What::Exchange);
  ASSERT_TRUE(held_->WaitHeld(10s)) << "the worker's poll";
  auto second = Async([this] { return Restart(); });
  // The Restart has begun (its first log line); it waits for the worker.
  if (WaitForLog("enter Restart();", 1, logged) == std::string::npos) {
    ADD_FAILURE() << "the Restart never began";
    Abandon(second);
    return;
  }
  auto stop = Async([this] { return StopNow(); });
  EXPECT_EQ(stop.wait_for(1s), std::future_status::ready) << "Stop waited for the probe";
  held_->Release();
  EXPECT_EQ(stop.get().nRes, 0u);
  if (second.wait_for(1s) != std::future_status::ready) {
    ADD_FAILURE() << "the Restart did not end at the Stop";
    Abandon(second);
    return;
  }
  EXPECT_EQ(second.get().nRes, 0x02001000u) << "halted before main";
  ExpectHaltedAndStill("after the Restart");
}

// ---- A Stop with no run call under way, and a run call that begins meanwhile ----

// After a step's time-out the target runs with no worker: a Stop halts it itself. A Restart the
// host begins while that Stop's halt waits inside the probe starts only once the Stop is done:
// nothing of the Stop's halt (its stop update) falls into the Restart, which stops at main.
TEST_F(Held, AStopWithNoRunIsDoneBeforeARunCallBegins) {
  ASSERT_EQ(Start().line, 85);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
    LoopThroughBlink();
    auto step = Async([this] { return Step(TC(SourceStepInto), "flow.c", 92); });
    if (!WaitsOnTheClock() || !WaitUntilRunning()) {
      ADD_FAILURE() << "the step never ran";
      Abandon(step);
      return;
    }
    clock_.advance_ms(3000);
    ASSERT_EQ(step.get().nRes, 0x02004004u);
    Unloop();
    held_->HoldNext(HeldTarget::What::Halt);
    auto stop = Async([this] { return StopNow(); });
    ASSERT_TRUE(held_->WaitHeld(10s));
    auto restart = Async([this] { return Restart(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(restart.wait_for(0s), std::future_status::ready);
    held_->Release();
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(stop.get().nRes, 0u);
    if (restart.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the Restart did not end";
      Abandon(restart);
      return;
    }
    const Stop s = restart.get();
    EXPECT_EQ(s.nRes, 0u);
    EXPECT_EQ(s.line, 85) << "the Restart stopped at main";
    EXPECT_EQ(Pc(), kMain);
    ExpectCodeIntact();
  }
}

}  // namespace
}  // namespace tctest
