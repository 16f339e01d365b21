// Breakpoints, run control and stepping through the exports alone, as a debug host calls them,
// on the simulated target running the committed program flow.elf (its copy in the host folder),
// which Start downloads with the stand-in loaders beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "run_fixture.h"

namespace tctest {
namespace {

TEST_F(Run, StartDownloadsTheProgramAndRunsToMain) {
  const Stop s = Start();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.file, kFile);
  EXPECT_EQ(s.line, 85);
  EXPECT_EQ(Pc(), kMain) << "the program counter is back on the breakpoint's instruction";
  ExpectCodeIntact();
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.bps")) << "the start arms no user breakpoint";
  // Restart runs to main again without a download.
  ASSERT_EQ(AddLine(87), 0u);
  ASSERT_EQ(Excute().line, 87);
  probe_->clear_journal();
  const Stop again = Restart();
  EXPECT_EQ(again.nRes, 0u);
  EXPECT_EQ(again.line, 85);
  for (const auto& call : probe_->journal())
    EXPECT_FALSE(call.opcode == PROBE_OP_WRITE_MEM && call.param == PROBE_SPACE_MEMORY) << "nothing downloaded";
  ExpectCodeIntact();
}

TEST_F(Run, ExcuteStopsAtEachArmedBreakpointWithTheProgramWhole) {
  ASSERT_EQ(Start().nRes, 0u);
  EXPECT_EQ(Register(true, 5) & 0x01000000u, 0x01000000u) << "the start sets DEBUG bit 24";
  ASSERT_EQ(AddLine(87), 0u);
  ASSERT_EQ(AddLine(90), 0u);
  const struct {
    int line;
    uint32_t addr;
  } stops[] = {{87, kLine87}, {90, kLine90Last}, {90, kLine90Last}};
  for (const auto& want : stops) {
    const Stop s = Excute();
    EXPECT_EQ(s.nRes, 0u);
    EXPECT_EQ(s.file, "flow.c") << "a breakpoint's file as the host gave it";
    EXPECT_EQ(s.line, want.line);
    EXPECT_EQ(s.addr, want.addr);
    EXPECT_EQ(Pc(), want.addr) << "rewound onto the breakpoint's instruction";
    ExpectCodeIntact();
  }
  const auto bps = Lines(ReadText(host_ / "debug.bps"));
  ASSERT_EQ(bps.size(), 4u);
  EXPECT_EQ(bps[0], "Current PC=90010330");
  EXPECT_EQ(bps[2], "flow.c\t87\t90010306\t软件断点");
  EXPECT_EQ(bps[3], "flow.c\t90\t90010330\t软件断点");
}

// A breakpoint instruction that is none of the debugger's (the program's own) halts the core, and
// Excute runs on to the next stop it knows.
TEST_F(Run, AHaltAtABreakpointOfNoOnesMakesExcuteRunOn) {
  ASSERT_EQ(Start().nRes, 0u);
  PutHalf(kLine87, 0x7FFF);  // BRK_S in place of mov_s r2,0
  ASSERT_EQ(AddLine(92), 0u);
  probe_->clear_journal();
  const Stop s = Excute();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 92);
  EXPECT_EQ(s.addr, kLine92);
  EXPECT_EQ(Calls(PROBE_OP_RUN), 2u) << "resumed once after the foreign halt";
}

TEST_F(Run, ExcuteToTheProgramsEndStopsOutsideEveryFunction) {
  ASSERT_EQ(Start().nRes, 0u);
  const Stop s = Excute();
  EXPECT_EQ(s.nRes, 0u) << "Excute gives 0 whatever its operation gave";
  EXPECT_EQ(s.file, "");
  EXPECT_EQ(s.line, 0);
  EXPECT_EQ(s.addr, kFlagOne + 4) << "halted by the program's own flag 1";
  EXPECT_EQ(R0(), kResult) << "the program ran whole";
  ExpectCodeIntact();
}

TEST_F(Run, BreakpointListsByLineAndByAddress) {
  ASSERT_EQ(Start().nRes, 0u);
  char file[] = "flow.c";
  // One table of host calls, in order, with the result each gives and the count after it.
  const struct {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t nRes;
    int count;
  } steps[] = {
      {"add 87", [&] { return AddLine(87); }, 0, 1},
      {"add 90", [&] { return AddLine(90); }, 0, 2},
      {"add 90 again", [&] { return AddLine(90); }, 0x02102000, 2},
      {"add at a line's address", [&] { return TC(AddDasmBp)(dbg_, kLine90Last, nullptr); }, 0x02000100, 2},
      {"add address", [&] { return TC(AddDasmBp)(dbg_, kStart + 4, nullptr); }, 0, 3},
      {"disable 87", [&] { return TC(DisableSourceBp)(dbg_, file, 87); }, 0, 3},
      {"disable 91 (none there)", [&] { return TC(DisableSourceBp)(dbg_, file, 91); }, 0x02103000, 3},
      {"enable address", [&] { return TC(EnableDasmBp)(dbg_, kStart + 4); }, 0, 3},
      {"enable address without one", [&] { return TC(EnableDasmBp)(dbg_, kStart + 8); }, 0x02103000, 3},
      {"all address ones off the list", [&] { return TC(DelAllDasmBp)(dbg_); }, 0, 2},
      {"delete a line's one by address", [&] { return TC(DelDasmBp)(dbg_, kLine87); }, 0x02000100, 2},
      {"enable by address where none is listed", [&] { return TC(EnableDasmBp)(dbg_, kLine87); }, 0x02103000, 2},
      {"delete 87", [&] { return TC(DelSourceBp)(dbg_, file, 87); }, 0, 1},
      {"delete 87 again", [&] { return TC(DelSourceBp)(dbg_, file, 87); }, 0x02103000, 1},
      {"add address again", [&] { return TC(AddDasmBp)(dbg_, kStart + 4, nullptr); }, 0, 2},
      {"delete every source one", [&] { return TC(DeleteAllSourceBp)(dbg_); }, 0, 1},
      {"delete the address one", [&] { return TC(DelDasmBp)(dbg_, kStart + 4); }, 0, 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.call(), step.nRes) << step.what;
    EXPECT_EQ(Count(), step.count) << step.what;
  }
  // A line without code: the project's code, nothing added.
  EXPECT_EQ(AddLine(88), 0x03003000u);
  EXPECT_EQ(Count(), 0);
  const auto report = ReadText(host_ / "debug.exp");
  EXPECT_NE(report.find("CDebugger::AddSourceBpImp"), std::string::npos) << report;
  EXPECT_NE(report.find("UINT AddSourceBp"), std::string::npos) << report;
  // A buffer in the second pass gets nothing, and the count stays as it was.
  int n = 42;
  char buffer[64] = {};
  EXPECT_EQ(TC(ViewAllBp)(dbg_, buffer, &n), 0u);
  EXPECT_EQ(n, 42);
}

TEST_F(Run, AnAddressWithASourceLineTakesNoAddressBreakpoint) {
  ASSERT_EQ(Start().nRes, 0u);
  EnableLog();
  EXPECT_EQ(TC(AddDasmBp)(dbg_, kLine92, nullptr), 0x02000100u);
  EXPECT_EQ(Count(), 0);
  const std::string log = AllLogs();
  EXPECT_NE(log.find("enter AddDasmBp(); nDebugID=1, nAddr=0x90010380"), std::string::npos) << log;
  EXPECT_NE(log.find("leave GetSourceFromDasm(); nRes=0x00000000"), std::string::npos) << "asked through the export";
  EXPECT_EQ(log.find("leave AddDasmBp()"), std::string::npos) << "no exit line";
  // An instruction inside a line that starts no row takes one.
  EXPECT_EQ(TC(AddDasmBp)(dbg_, kInLine89, nullptr), 0u);
  EXPECT_EQ(Count(), 1);
  EXPECT_NE(AllLogs().find("leave AddDasmBp(); nRes=0x00000000"), std::string::npos);
}

// Each run's worker reads the settings file as it starts and ends; the flag the host sets at that
// moment is the one that stays.
TEST_F(Run, TheLogFlagSetWhileWorkersStartAndEndStaysSet) {
  ASSERT_EQ(Start().nRes, 0u);
  std::atomic<bool> running{true};
  std::thread restarts([&] {
    for (int i = 0; i < 40; ++i) EXPECT_EQ(Restart().nRes, 0u) << i;
    running = false;
  });
  int sets = 0;
  int lost = 0;
  while (running) {
    const int flag = sets++ % 2;
    ASSERT_EQ(TC(IDE_SetLog)(flag), 0u);
    int now = -1;
    ASSERT_EQ(TC(IDE_GetLog)(&now), 0u);
    if (now != flag) ++lost;
  }
  restarts.join();
  EXPECT_EQ(lost, 0) << "of " << sets << " settings";
}

TEST_F(Run, DisabledBreakpointsAreNeitherArmedNorReported) {
  ASSERT_EQ(Start().nRes, 0u);
  char file[] = "flow.c";
  ASSERT_EQ(AddLine(87), 0u);
  ASSERT_EQ(AddLine(92), 0u);
  ASSERT_EQ(TC(DisableSourceBp)(dbg_, file, 87), 0u);
  Stop s = Excute();
  EXPECT_EQ(s.line, 92);
  EXPECT_EQ(s.addr, kLine92);
  // Address breakpoints follow their twins: all off, then all on again.
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(TC(DelAllDasmBp)(dbg_), 0u);  // both stay as source-line breakpoints only
  ASSERT_EQ(TC(AddDasmBp)(dbg_, kInLine89, nullptr), 0u);
  ASSERT_EQ(TC(DisableAllDasmBp)(dbg_), 0u);
  s = Excute();
  EXPECT_EQ(s.line, 92) << "the address breakpoint is off";
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(TC(EnableAllDasmBp)(dbg_), 0u);
  s = Excute();
  EXPECT_EQ(s.addr, kInLine89);
  EXPECT_EQ(s.line, 0) << "an address breakpoint has no line";
  ExpectCodeIntact();
}

TEST_F(Run, StopWhileHaltedSendsNothingAndHandsBackAnEmptyStop) {
  ASSERT_EQ(Start().nRes, 0u);
  const std::size_t before = probe_->journal().size();
  const Stop s = StopNow();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.file, "");
  EXPECT_EQ(s.line, 0);
  EXPECT_EQ(s.addr, 0u);
  EXPECT_EQ(probe_->journal().size(), before);
}

TEST_F(Looping, StopDuringExcuteReturnsTheHaltsLine) {
  ASSERT_EQ(Start().nRes, 0u);
  LoopAt(kLine90First);
  auto run = ExcuteAsync();
  const Stop stop = StopNow();
  EXPECT_EQ(stop.nRes, 0u);
  EXPECT_EQ(stop.file, "");
  const Stop s = run.get();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.file, kFile);
  EXPECT_EQ(s.line, 90);
  EXPECT_EQ(s.addr, kLine90First);
  // Excute once the target is halted again: the loop is gone, the program runs to its end.
  Unloop();
  EXPECT_EQ(Excute().line, 0);
  EXPECT_EQ(R0(), kResult);
}

// The program halts at a breakpoint instruction of its own over and over, and Excute runs on from
// each halt: one Stop from another thread ends the call, also when it comes between two runs.
TEST_F(Looping, StopEndsAnExcuteThatKeepsHaltingAtTheProgramsOwnBreakpoint) {
  ASSERT_EQ(Start().nRes, 0u);
  const uint16_t saved[2] = {Half(kLine90First), Half(kLine90First + 2)};
  PutHalf(kLine90First, 0x7FFF);      // BRK_S
  PutHalf(kLine90First + 2, 0xF000);  // b_s back to it
  EnableLog();
  auto run = std::async(std::launch::async, [this] { return Excute(); });
  ASSERT_NE(WaitForLog("Leave WaitStop:...SUCCESS  eState = 2", 3), std::string::npos) << "halted and ran on";
  EXPECT_EQ(StopNow().nRes, 0u);
  if (run.wait_for(1s) != std::future_status::ready) {
    ADD_FAILURE() << "the Stop was lost";
    EXPECT_EQ(TC(DisconnectDebug)(dbg_), 0u);
    dbg_ = 0;
    return;
  }
  const Stop s = run.get();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 90);
  PutHalf(kLine90First, saved[0]);
  PutHalf(kLine90First + 2, saved[1]);
  ExpectCodeIntact();
}

// (A second request while the first waits: Inside.ASecondBreakpointRequestIsRefusedWhileTheFirstWaits.)
TEST_F(Looping, ABreakpointRequestWhileRunningIsServed) {
  ASSERT_EQ(Start().nRes, 0u);
  LoopAt(kLine90Last);
  auto run = ExcuteAsync();
  EXPECT_EQ(AddLine(90), 0u) << "queued";
  const Stop s = run.get();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 90);
  EXPECT_EQ(s.addr, kLine90Last);
  EXPECT_EQ(Count(), 1);
  const std::string log = AllLogs();
  for (const char* text : {"目标板状态; m_eStatus = 0x00", "Thread - ProbeStop", "Thread - AddSourceBpImp",
                           "Thread - xBpExcute", "enter xBpExcute.", "leave xBpExcute. ret = 0", "Thread - end",
                           "Thread - AddSourceBp() : nRes = 0", "Entry WaitStop:...", "Leave WaitStop:...SUCCESS  eState = 2"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
  Unloop();
  ExpectCodeIntact();
}

TEST_F(Looping, ABreakpointDeletedWhileRunningLeavesTheProgramWhole) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(AddLine(92), 0u);
  ASSERT_EQ(TC(AddDasmBp)(dbg_, kInLine91, nullptr), 0u);
  LoopAt(kLine90First);
  auto run = ExcuteAsync();  // both are armed, and never reached
  char file[] = "flow.c";
  EXPECT_EQ(TC(DelSourceBp)(dbg_, file, 92), 0u);
  EXPECT_EQ(TC(DisableDasmBp)(dbg_, kInLine91), 0u);
  StopNow();
  EXPECT_EQ(run.get().line, 90);
  Unloop();
  ExpectCodeIntact();
}

// Every run call refuses while a run is under way, with its code in the error report, and the run
// goes on to its own stop.
TEST_F(Looping, RunCallsWhileRunningAreRefused) {
  ASSERT_EQ(Start().nRes, 0u);
  LoopAt(kLine90First);
  auto run = ExcuteAsync();
  // The stop address an export hands back after a failure: the instruction steps write 0.
  constexpr uint32_t kUntouched = 0xDEADBEEF;
  const struct {
    std::function<Stop()> call;
    uint32_t code;
    const char* message;
    uint32_t addr;
  } calls[] = {
      {[&] { return Excute(); }, 0x02002001, "ER_DEBUGGER_EXCUTE|ER_STATUS_RUNNING", kUntouched},
      {[&] { return Step(TC(RunToCursor), "flow.c", 95); }, 0x02005001, "ER_DEBUGGER_SRC_RUNCURSOR|ER_STATUS_RUNNING",
       kUntouched},
      {[&] { return Step(TC(SourceStepOver), "flow.c", 90); }, 0x02005001,
       "ER_DEBUGGER_SRC_RUNCURSOR|ER_STATUS_RUNNING", kUntouched},
      {[&] { return Step(TC(SourceStepInto), "flow.c", 90); }, 0x02005001,
       "ER_DEBUGGER_SRC_RUNCURSOR|ER_STATUS_RUNNING", kUntouched},
      {[&] { return Step(TC(SourceStepOut), "flow.c", 90); }, 0x02002001, "ER_DEBUGGER_EXCUTE|ER_STATUS_RUNNING",
       kUntouched},
      {[&] { return InstStep(TC(InstStepOver), kLine90First + 2); }, 0x0200A000, "Instruction step over excute failed",
       0},
      {[&] { return InstStep(TC(InstStepInto), 0); }, 0x02002001, "ER_DEBUGGER_EXCUTE|ER_STATUS_RUNNING", 0},
  };
  for (const auto& c : calls) {
    const Stop s = c.call();
    EXPECT_EQ(s.nRes, c.code) << c.message;
    EXPECT_EQ(s.line, -1) << "no stop line handed back";
    EXPECT_EQ(s.addr, c.addr) << c.message;
    const auto head = Lines(ReadText(host_ / "debug.exp")).at(0);
    EXPECT_NE(head.find(std::to_string(c.code) + "\t" + c.message), std::string::npos) << head;
  }
  StopNow();
  EXPECT_EQ(run.get().line, 90);
}

TEST_F(Looping, ALineWithoutCodeIsRefusedAtOnceWhileRunning) {
  ASSERT_EQ(Start().nRes, 0u);
  LoopAt(kLine90First);
  auto run = ExcuteAsync();
  EXPECT_EQ(AddLine(88), 0x03003000u) << "checked before it is queued";
  EXPECT_EQ(TC(AddDasmBp)(dbg_, kStart + 4, nullptr), 0u) << "the queue is still free";
  StopNow();
  EXPECT_EQ(run.get().line, 90);
  EXPECT_EQ(Count(), 1);
}

TEST_F(Looping, AProbeLinkThatFailsDuringARunEndsTheWaitWithTheRunCode) {
  ASSERT_EQ(Start().nRes, 0u);
  LoopAt(kLine90First);
  auto run = ExcuteAsync();
  bus_.fail_until(std::string(kProbePath) + "\\PIPE01", devices::SimOp::Write, clock_.tick_ms() + 1000);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "the wait ends";
  const Stop s = run.get();
  EXPECT_EQ(s.nRes, 0x02002000u);
  EXPECT_EQ(s.line, -1) << "no output after a failure";
  EXPECT_NE(ReadText(host_ / "debug.exp").find("33562624"), std::string::npos) << "0x02002000 reported";
  EXPECT_NE(AllLogs().find("CDebugger::ExcuteImp: failed, cause=0x010"), std::string::npos) << "the probe code in the log";
  // The link back: the target is still looping, and a Stop with no worker halts it itself.
  clock_.advance_ms(2000);
  EXPECT_EQ(StopNow().nRes, 0u);
  Unloop();
  EXPECT_EQ(Restart().line, 85);
}

TEST_F(Looping, DisconnectDuringABlockedExcute) {
  ASSERT_EQ(Start().nRes, 0u);
  LoopAt(kLine90First);
  auto run = ExcuteAsync();
  EXPECT_EQ(TC(DisconnectDebug)(dbg_), 0u);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().nRes, 0x02002000u);
  dbg_ = 0;
}

TEST_F(Looping, RestartTimingOutIsFollowedByStop) {
  ASSERT_EQ(Start().nRes, 0u);
  LoopAt(kStart);
  auto restart = std::async(std::launch::async, [this] { return Restart(); });
  while (clock_.waiters() == 0) std::this_thread::sleep_for(1ms);
  clock_.advance_ms(5000);
  const Stop s = restart.get();
  EXPECT_EQ(s.nRes, 0x02001004u);
  EXPECT_EQ(s.line, -1);
  const auto report = ReadText(host_ / "debug.exp");
  EXPECT_NE(report.find("::WaitForSingleObject(m_hStartEvent,5000L)==WAIT_FAILED"), std::string::npos) << report;
  // The worker still polls: Stop lets it go and halts the target itself.
  EXPECT_EQ(StopNow().nRes, 0u);
  Unloop();
  const Stop again = Restart();
  EXPECT_EQ(again.nRes, 0u);
  EXPECT_EQ(again.line, 85);
  ExpectCodeIntact();
}

TEST_F(Looping, SourceStepIntoTimingOutLeavesTheTargetRunningUntilStop) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  // The line's first instruction jumps to itself through blink: the run never meets its goal.
  const uint16_t original = Half(kLine92);
  PutHalf(kLine92, 0x7EE0);  // j_s [blink]
  ASSERT_EQ(TC(WriteCoreRegisters)(dbg_, kLine92, 31), 0u);
  auto step = std::async(std::launch::async, [this] { return Step(TC(SourceStepInto), "flow.c", 92); });
  while (clock_.waiters() == 0) std::this_thread::sleep_for(1ms);
  clock_.advance_ms(3000);
  const Stop s = step.get();
  EXPECT_EQ(s.nRes, 0x02004004u);
  EXPECT_EQ(s.line, -1);
  EXPECT_NE(ReadText(host_ / "debug.exp").find("::WaitForSingleObject(m_hStopEvent,3000L)==WAIT_FAILED"),
            std::string::npos);
  // No worker polls any more: Stop halts the target itself.
  EXPECT_EQ(StopNow().nRes, 0u);
  EXPECT_TRUE(Halted());
  EXPECT_EQ(Pc(), kLine92);
  PutHalf(kLine92, original);
  ExpectCodeIntact();
  // And the debugger goes on from there.
  const Stop next = Step(TC(SourceStepOver), "flow.c", 92);
  EXPECT_EQ(next.nRes, 0u);
  EXPECT_EQ(next.line, 93);
}

TEST_F(Run, AProbeFailureDuringInstStepOverEndsItsWait) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  // The goal's breakpoint, the program counter read and the run (two exchanges) reach the
  // target; the worker's first poll fails.
  probe_->script_target_answers(4);
  probe_->script({0x21});
  uint32_t addr = 77;
  EXPECT_EQ(TC(InstStepOver)(dbg_, kLine92 + 2, &addr), 0x0200A000u);
  EXPECT_EQ(addr, 0u);
  const auto report = ReadText(host_ / "debug.exp");
  EXPECT_NE(report.find("Instruction step over excute failed"), std::string::npos) << report;
  ExpectCodeIntact();
}

// One start, then run-to-breakpoint and Stop over and over, with a restart every 100 cycles, on
// a program that starts itself again when main returns: no call hangs (each has its limit here),
// and no thread outlives the connection.
TEST_F(Run, ManyRunsToABreakpointWithStopsAndRestarts) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kCycles = 50;
#else
  constexpr int kCycles = 1000;
#endif
  const int before = ThreadCount();
  ASSERT_EQ(Start().line, 85);
  // _start's "flag 1" becomes a branch back to _start.
  PutHalf(kFlagOne, static_cast<uint16_t>(0xF000 | (((kStart - kFlagOne) >> 1) & 0x1FF)));
  PutHalf(kFlagOne + 2, 0x78E0);
  ASSERT_EQ(AddLine(90), 0u);
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    auto run = std::async(std::launch::async, [this] { return Excute(); });
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "cycle " << cycle;
    const Stop s = run.get();
    ASSERT_EQ(s.nRes, 0u) << cycle;
    ASSERT_EQ(s.line, 90) << cycle;
    ASSERT_EQ(StopNow().nRes, 0u) << cycle;
    if (cycle % 100 == 0) {
      ASSERT_EQ(Restart().line, 85) << cycle;
    }
  }
  EXPECT_EQ(TC(DisconnectDebug)(dbg_), 0u);
  dbg_ = 0;
  EXPECT_EQ(ThreadCount(), before);
}

// One project used from several threads at once: AddDasmBp's line check on a second host thread
// while Restart runs on the first (its stop lookup), and a second debugger on the same project
// asking for lines meanwhile. Under ThreadSanitizer every unguarded use is a report.
TEST_F(Run, AProjectIsUsedFromSeveralThreadsAndDebuggersAtOnce) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kRestarts = 10;
#else
  constexpr int kRestarts = 40;
#endif
  ASSERT_EQ(Start().nRes, 0u);
  int other = 0;
  ASSERT_EQ(TC(ConnectDebug)(0, prj_, &other, 600), 0u);
  std::atomic<bool> done{false};
  auto restarts = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRestarts; ++i) EXPECT_EQ(Restart().line, 85) << i;
    done = true;
  });
  int checks = 0;
  while (!done) {
    EXPECT_EQ(TC(AddDasmBp)(dbg_, kLine92, nullptr), 0x02000100u) << "an address with a line";
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    EXPECT_EQ(TC(GetSourceFromDasm)(other, 0, kLine87, file, &line), 0u);
    EXPECT_EQ(line, 87);
    ++checks;
  }
  restarts.get();
  EXPECT_GT(checks, 0);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(TC(DisconnectDebug)(other), 0u);
}

TEST_F(Run, StepsLandOnTheLineTablesRows) {
  ASSERT_EQ(Start().nRes, 0u);
  Stop s = Step(TC(RunToCursor), "flow.c", 92);
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 92);
  EXPECT_EQ(Pc(), kLine92);
  s = Step(TC(SourceStepInto), "flow.c", 92);
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 55) << "into fill";
  EXPECT_EQ(s.addr, kFill);
  s = Step(TC(SourceStepOut), "flow.c", 55);
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 93) << "back in main after the call";
  EXPECT_EQ(s.addr, kLine93First);
  ExpectCodeIntact();
  // Over the same call.
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  s = Step(TC(SourceStepOver), "flow.c", 92);
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 93);
  EXPECT_EQ(s.addr, kLine93Last) << "the next line's range starts at its last row";
  ExpectCodeIntact();
}

// A user breakpoint on the return that step out runs to: only one breakpoint instruction goes
// there, so the function's code comes back whole.
TEST_F(Run, StepOutWithAUserBreakpointOnTheReturn) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  ASSERT_EQ(Step(TC(SourceStepInto), "flow.c", 92).line, 55);
  const uint32_t fillReturn = 0x90010214;  // j_s [blink], no row of the line table
  ASSERT_EQ(TC(AddDasmBp)(dbg_, fillReturn, nullptr), 0u);
  const Stop s = Step(TC(SourceStepOut), "flow.c", 55);
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 93);
  ExpectCodeIntact();
  EXPECT_EQ(Excute().line, 0) << "the program runs on to its end";
  EXPECT_EQ(R0(), kResult);
}

TEST_F(Run, AnEntryTheTargetCannotBreakAtFailsAtOnce) {
  // No such symbol: the start's breakpoint would go to address 0, where the probe sets none.
  const Stop s = Start("no_such_entry");
  EXPECT_EQ(s.nRes, 0x02001000u);
  EXPECT_EQ(s.line, -1);
  EXPECT_NE(ReadText(host_ / "debug.exp").find("No Breakpoint resource"), std::string::npos);
}

TEST_F(Run, TheThreeDumpFiles) {
  ASSERT_EQ(Start().nRes, 0u);
  std::filesystem::remove(host_ / "debug.bps");
  ASSERT_EQ(TC(TraceReisters)(dbg_, 1), 0u);
  ASSERT_EQ(AddLine(87), 0u);
  ASSERT_EQ(Excute().line, 87);
  EXPECT_EQ(Lines(ReadText(host_ / "debug.bps")).at(0), "Current PC=900102f8") << "written by the run";
  const auto dump = Lines(ReadText(host_ / "debug.dmp"));
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump[0].rfind("Stop address=", 0), 0u) << dump[0];
  EXPECT_FALSE(std::filesystem::exists(host_ / "debug.err"));
  // A stop that reads the aligned program counter as 0, on a second connection without the
  // register trace: the PC read, the step and the data cache flush (7 exchanges on this target)
  // reach the target, then PCL reads 0.
  int other = 0;
  ASSERT_EQ(TC(ConnectDebug)(0, prj_, &other, 600), 0u);
  uint32_t addr = 77;
  probe_->script_target_answers(10);
  probe_->script({PROBE_RESULT_DONE, {0, 0, 0, 0}});
  EXPECT_EQ(TC(InstStepInto)(other, 0, &addr), 0u);
  EXPECT_EQ(TC(DisconnectDebug)(other), 0u);
  const auto err = Lines(ReadText(host_ / "debug.err"));
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err[0].rfind("Stop address=", 0), 0u) << err[0];
}

TEST_F(Run, RunToCursorRefusesLinesNotBelowTheCurrentOne) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  for (int line : {92, 87, 0}) EXPECT_EQ(Step(TC(RunToCursor), "flow.c", line).nRes, 0x02005005u) << line;
  EXPECT_EQ(Step(TC(RunToCursor), "", 95).nRes, 0x02005005u);
  EXPECT_EQ(Pc(), kLine92) << "nothing ran";
}

// The goal line is searched in the line table: a cursor line far past the file's last line with
// code runs to that line, and once there (or in a file without code) the answer comes at once.
TEST_F(Run, RunToCursorFarPastTheLastLineAnswersAtOnce) {
  ASSERT_EQ(Start().nRes, 0u);
  auto promptly = [this](const char* file, uint32_t line) {
    auto call = std::async(std::launch::async, [=, this] { return Step(TC(RunToCursor), file, static_cast<int>(line)); });
    EXPECT_EQ(call.wait_for(2s), std::future_status::ready) << file << ":" << line;
    return call.get();
  };
  const Stop last = promptly("flow.c", 10000000);
  EXPECT_EQ(last.nRes, 0u);
  EXPECT_EQ(last.line, 113) << "flow.c's last line with code";
  const uint32_t pc = Pc();
  for (const char* file : {"flow.c", "nosuch.c"})
    for (uint32_t line : {10000000u, 0xFFFFFFFFu}) EXPECT_EQ(promptly(file, line).nRes, 0x02005005u) << file << ":" << line;
  EXPECT_EQ(Pc(), pc) << "nothing ran";
}

TEST_F(Run, InstructionSteps) {
  ASSERT_EQ(Start().nRes, 0u);
  uint32_t addr = 0;
  // From main's first instruction, push_s blink (2 bytes), whatever address the host names; the
  // start's breakpoint at main, no longer in memory, does not pull the program counter back.
  EXPECT_EQ(TC(InstStepInto)(dbg_, 0x12345678, &addr), 0u);
  EXPECT_EQ(addr, kMain + 2);
  EXPECT_EQ(Pc(), kMain + 2);
  // Over the call to fill: the goal is the instruction after it.
  ASSERT_EQ(Step(TC(RunToCursor), "flow.c", 92).line, 92);
  const uint32_t call = 0x9001038a;  // bl fill
  while (Pc() != call) ASSERT_EQ(TC(InstStepInto)(dbg_, 0, &addr), 0u);
  EXPECT_EQ(TC(InstStepOver)(dbg_, call + 4, &addr), 0u);
  EXPECT_EQ(addr, call + 4);
  EXPECT_EQ(Pc(), call + 4);
  ExpectCodeIntact();
}

TEST_F(Run, UnknownIdsTouchNothing) {
  char file[TC_FILE_TEXT_BYTES] = {};
  int line = 0;
  uint32_t addr = 0;
  const int bad = 99;
  const std::pair<const char*, std::function<uint32_t()>> calls[] = {
      {"AddSourceBp", [&] { return TC(AddSourceBp)(bad, file, 1, nullptr); }},
      {"DelSourceBp", [&] { return TC(DelSourceBp)(bad, file, 1); }},
      {"DisableSourceBp", [&] { return TC(DisableSourceBp)(bad, file, 1); }},
      {"EnableSourceBp", [&] { return TC(EnableSourceBp)(bad, file, 1); }},
      {"DisableAllSourceBp", [&] { return TC(DisableAllSourceBp)(bad); }},
      {"EnableAllSourceBp", [&] { return TC(EnableAllSourceBp)(bad); }},
      {"DeleteAllSourceBp", [&] { return TC(DeleteAllSourceBp)(bad); }},
      {"ViewAllBp", [&] { return TC(ViewAllBp)(bad, nullptr, &line); }},
      {"AddDasmBp", [&] { return TC(AddDasmBp)(bad, kStart, nullptr); }},
      {"DelDasmBp", [&] { return TC(DelDasmBp)(bad, kStart); }},
      {"EnableDasmBp", [&] { return TC(EnableDasmBp)(bad, kStart); }},
      {"DisableDasmBp", [&] { return TC(DisableDasmBp)(bad, kStart); }},
      {"DelAllDasmBp", [&] { return TC(DelAllDasmBp)(bad); }},
      {"EnableAllDasmBp", [&] { return TC(EnableAllDasmBp)(bad); }},
      {"DisableAllDasmBp", [&] { return TC(DisableAllDasmBp)(bad); }},
      {"Excute", [&] { return TC(Excute)(bad, file, &line, &addr); }},
      {"Stop", [&] { return TC(Stop)(bad, 0, file, &line, &addr); }},
      {"RunToCursor", [&] { return TC(RunToCursor)(bad, file, 1, file, &line, &addr); }},
      {"SourceStepInto", [&] { return TC(SourceStepInto)(bad, file, 1, file, &line, &addr); }},
      {"SourceStepOver", [&] { return TC(SourceStepOver)(bad, file, 1, file, &line, &addr); }},
      {"SourceStepOut", [&] { return TC(SourceStepOut)(bad, file, 1, file, &line, &addr); }},
      {"InstStepInto", [&] { return TC(InstStepInto)(bad, 0, &addr); }},
      {"InstStepOver", [&] { return TC(InstStepOver)(bad, 0, &addr); }},
  };
  probe_->clear_journal();
  for (const auto& [name, call] : calls) {
    line = 5;
    addr = 5;
    EXPECT_EQ(call(), 0x1F003000u) << name;
    EXPECT_EQ(line, 5) << name;
    EXPECT_EQ(addr, 5u) << name;
  }
  EXPECT_EQ(TC(Start)(bad, file, &line, nullptr), 0x02045000u);
  EXPECT_EQ(TC(Restart)(bad, file, &line, nullptr), 0x02045000u);
  EXPECT_TRUE(probe_->journal().empty());
}

}  // namespace
}  // namespace tctest
