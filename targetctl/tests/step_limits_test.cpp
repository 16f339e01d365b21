// The limits of run control and stepping, through the exports: breakpoint requests the worker
// cannot serve, step out's rewritten returns on every way out of it, the bound, the halt request
// and the disconnect that end a search by single steps, and lines with more branches than a
// source step records.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "devices/pipe_io.h"
#include "probe_protocol.h"
#include "run_fixture.h"

namespace tctest {
namespace {

// The most single steps one search for a source line takes.
constexpr std::size_t kStepBound = 10000;

// What the tests here look for besides the fixture's helpers.
class Limits : public Looping {
 protected:
  // The bytes of each write into target memory at addr, in order.
  std::vector<std::vector<uint8_t>> WritesAt(uint32_t addr) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& call : probe_->journal()) {
      if (call.opcode != PROBE_OP_WRITE_MEM || call.param != PROBE_SPACE_MEMORY) continue;
      if (call.payload.size() < PROBE_MEM_HEAD_SIZE || LeWord(call.payload.data()) != addr) continue;
      out.emplace_back(call.payload.begin() + PROBE_MEM_HEAD_SIZE, call.payload.end());
    }
    return out;
  }
  // The next exchange fails: the writes of its command word fail for as long as the pipe retries
  // them (the first write and one more each millisecond of its retry time).
  void FailOneExchange() {
    bus_.fail_calls(std::string(kProbePath) + "\\PIPE01", devices::SimOp::Write, 1 + devices::kPipeWriteRetryMs);
  }
  void PutWord(uint32_t addr, uint32_t value) {
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 24)};
    ASSERT_EQ(TC(WriteMemory)(dbg_, addr, b, 4, 0), 0u);
  }
  // The program file's bytes at [addr, addr + n).
  std::vector<uint8_t> FileBytes(uint32_t addr, uint32_t n) const {
    const auto& code = Code();
    const auto from = code.bytes.begin() + (addr - code.vaddr);
    return {from, from + n};
  }
  template <typename Call>
  std::future<Stop> Async(Call call) {
    return std::async(std::launch::async, call);
  }
};

// ---- Breakpoint requests the worker cannot serve ----

// Each request is queued (0), then refused where it is served: dropped and logged, and the target
// runs on with the breakpoints it had, armed again.
TEST_F(Limits, ARequestTheWorkerCannotServeIsDroppedAndTheTargetRunsOn) {
  ASSERT_EQ(Start().nRes, 0u);
  EnableLog();
  ASSERT_EQ(AddLine(92), 0u) << "halted: added at once";
  LoopAt(kLine90First);
  auto run = ExcuteAsync();
  const struct {
    const char* what;
    std::function<uint32_t()> call;
    const char* dropped;
  } requests[] = {
      {"the line of a listed breakpoint", [&] { return AddLine(92); }, "Thread - request dropped, nRes = 0x02102000"},
      {"an address the target cannot break at", [&] { return TC(AddDasmBp)(dbg_, 0, nullptr); },
       "Thread - request dropped, nRes = 0x02002000"},
  };
  for (const auto& r : requests) {
    EXPECT_EQ(r.call(), 0u) << r.what << ": queued";
    const std::size_t at = WaitForLog(r.dropped);
    ASSERT_NE(at, std::string::npos) << r.what;
    EXPECT_TRUE(WaitForRunningPoll(at)) << r.what << ": the target runs on";
    EXPECT_EQ(Count(), 1) << r.what;
  }
  // The loop ends: the run goes on to the breakpoint that was armed again.
  Unloop();
  const Stop s = run.get();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 92);
  EXPECT_EQ(s.addr, kLine92);
  ExpectCodeIntact();
  // Nothing of the refused requests stays behind: the program runs to its end.
  const Stop end = Excute();
  EXPECT_EQ(end.nRes, 0u);
  EXPECT_EQ(end.line, 0);
  EXPECT_EQ(R0(), kResult);
  // The run-state line of each request, the next line of the call (the worker's lines may come
  // between): 2 after the start, 0 while the target ran.
  const auto lines = Lines(AllLogs());
  std::vector<std::string> states;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("enter AddSourceBp();") == std::string::npos) continue;
    std::size_t next = i + 1;
    while (next < lines.size() && lines[next].find("ProbeRunStatus : eState") != std::string::npos) ++next;
    if (next < lines.size()) states.push_back(lines[next]);
  }
  ASSERT_EQ(states.size(), 2u);
  EXPECT_NE(states[0].find("目标板状态; m_eStatus = 0x02"), std::string::npos) << states[0];
  EXPECT_NE(states[1].find("目标板状态; m_eStatus = 0x00"), std::string::npos) << states[1];
}

// ---- Step out: the function's code comes back on every way out ----

// tree_insert in lists-O2.elf has two returns: step out makes the first a branch to the last for
// the length of its run.
constexpr uint32_t kTreeInsert = 0x9001003c;      // line 96
constexpr uint32_t kSavedBlink = 0x9001003e;      // push_s r13, no row: blink is on the stack
constexpr uint32_t kTreeInsertEnd = 0x900100bc;   // its range's end; j_s [blink] 2 below
constexpr uint32_t kFirstReturn = 0x90010062;     // j_s [blink]
constexpr uint32_t kEmptyTree = 0x9001007c;       // line 98: the way of the first call (t null)
constexpr uint32_t kAfterFirstCall = 0x90010e26;  // main, line 166, after "bl tree_insert"
constexpr uint32_t kSelfLoop = 0x90010038;        // _start's b_s to itself, after flag 1
constexpr uint16_t kReturn = 0x7EE0;

class StepOut : public Limits {
 protected:
  std::string ProgramFile() override { return ProofProgram("lists-O2"); }
  // In tree_insert's first call (a static function: no start goes to it by name), with blink
  // saved on the stack.
  void SetUp() override {
    Limits::SetUp();
    ASSERT_EQ(Start().nRes, 0u);
    ASSERT_EQ(TC(AddDasmBp)(dbg_, kSavedBlink, nullptr), 0u);
    ASSERT_EQ(Excute().addr, kSavedBlink);
    ASSERT_EQ(TC(DelDasmBp)(dbg_, kSavedBlink), 0u);
  }
  std::vector<uint8_t> Function() { return Memory(kTreeInsert, kTreeInsertEnd - kTreeInsert); }
  std::vector<uint8_t> FunctionInFile() { return FileBytes(kTreeInsert, kTreeInsertEnd - kTreeInsert); }
  Stop Out() { return Step(TC(SourceStepOut), "lists.c", 97); }
  // A step out whose run loops at kEmptyTree, once the worker polls it.
  std::future<Stop> OutIntoALoop() {
    LoopAt(kEmptyTree);
    looped_ = Function();
    EnableLog();
    auto f = Async([this] { return Out(); });
    EXPECT_TRUE(WaitForRunningPoll());
    EXPECT_NE(Half(kFirstReturn), kReturn) << "the first return is a branch while the run lasts";
    return f;
  }
  std::vector<uint8_t> looped_;  // the function with the loop, as step out found it
};

TEST_F(StepOut, ReturnsToTheCallerWithTheCodeRewrittenForTheRunOnly) {
  probe_->clear_journal();
  const Stop s = Out();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 166);
  EXPECT_EQ(s.addr, kAfterFirstCall);
  EXPECT_EQ(Pc(), kAfterFirstCall);
  EXPECT_EQ(Function(), FunctionInFile());
  // Two writes of the whole function: the rewritten code, then the program's own.
  const auto writes = WritesAt(kTreeInsert);
  ASSERT_EQ(writes.size(), 2u);
  const uint32_t at = kFirstReturn - kTreeInsert;
  EXPECT_NE(writes[0][at] | writes[0][at + 1] << 8, kReturn);
  EXPECT_EQ(std::vector<uint8_t>(writes[1].begin(), writes[1].begin() + (kTreeInsertEnd - kTreeInsert)),
            FunctionInFile());
}

TEST_F(StepOut, AStopDuringTheRunRestoresTheCode) {
  auto out = OutIntoALoop();
  EXPECT_EQ(StopNow().nRes, 0u);
  const Stop s = out.get();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 98) << "where the halt left it";
  EXPECT_EQ(s.addr, kEmptyTree);
  EXPECT_EQ(Function(), looped_);
  Unloop();
  EXPECT_EQ(Function(), FunctionInFile());
}

TEST_F(StepOut, AProbeFailureDuringTheRunRestoresTheCode) {
  auto out = OutIntoALoop();
  FailOneExchange();
  ASSERT_EQ(out.wait_for(10s), std::future_status::ready);
  const Stop s = out.get();
  EXPECT_EQ(s.nRes, 0x02002000u);
  EXPECT_EQ(s.line, -1) << "no output after a failure";
  EXPECT_EQ(Function(), looped_) << "written back while the target runs on in the loop";
  EXPECT_EQ(StopNow().nRes, 0u);
  Unloop();
  EXPECT_EQ(Function(), FunctionInFile());
}

TEST_F(StepOut, ADisconnectDuringTheRunRestoresTheCode) {
  auto out = OutIntoALoop();
  EXPECT_EQ(TC(DisconnectDebug)(dbg_), 0u);
  dbg_ = 0;
  ASSERT_EQ(out.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(out.get().nRes, 0x02002000u);
  std::vector<uint8_t> code(looped_.size());
  ASSERT_EQ(arc_->target().read(simarc::Space::Memory, kTreeInsert, code.data(), code.size()), simarc::kDone);
  EXPECT_EQ(code, looped_);
}

// The return leads into code without line information that never ends: the search by single
// steps ends at its bound, with the code restored and the stop reported where the core is.
TEST_F(StepOut, TheSearchForALineEndsAtItsBound) {
  // The saved blink, which the return takes.
  PutWord(Register(false, 28), kSelfLoop);
  probe_->clear_journal();
  const Stop s = Out();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.file, "");
  EXPECT_EQ(s.line, 0);
  EXPECT_EQ(s.addr, kSelfLoop);
  EXPECT_EQ(Pc(), kSelfLoop);
  EXPECT_EQ(Calls(PROBE_OP_STEP), kStepBound);
  EXPECT_EQ(Function(), FunctionInFile());
}

// ---- Searches by single steps: the bound, Stop and the disconnect ----

// Excute on main halted by the program itself (its own "flag 1" in place of an instruction of line
// 89) on an endless loop at an address that is no row: the search for a line steps it.
constexpr uint32_t kLoopAfterFlag = kInLine89 + 4;  // b_s to itself, after the flag

class SearchInMain : public Limits {
 protected:
  void SetUp() override {
    Limits::SetUp();
    ASSERT_EQ(Start().nRes, 0u);
    PutHalf(kInLine89, 0x2069);  // flag 1 (as in _start)
    PutHalf(kInLine89 + 2, 0x0040);
    PutHalf(kLoopAfterFlag, BranchToSelf(kLoopAfterFlag));
    EnableLog();
    probe_->clear_journal();
    run_ = Async([this] { return Excute(); });
  }
  // The search has taken a few steps (each single step is followed by a stop update; the run had
  // one).
  void WhileSearching() { ASSERT_NE(WaitForLog("1. StopUpdate();", 20), std::string::npos); }
  // The stop outside every line: where the core is, with no file and line 0.
  void ExpectLineless(const Stop& s) {
    EXPECT_EQ(s.nRes, 0u);
    EXPECT_EQ(s.file, "");
    EXPECT_EQ(s.line, 0);
    EXPECT_EQ(s.addr, kLoopAfterFlag);
  }
  std::future<Stop> run_;
};

TEST_F(SearchInMain, EndsAtItsBound) {
  const Stop s = run_.get();
  ExpectLineless(s);
  EXPECT_EQ(Calls(PROBE_OP_STEP), kStepBound);
  EXPECT_EQ(Pc(), kLoopAfterFlag);
}

TEST_F(SearchInMain, EndsAtStop) {
  WhileSearching();
  EXPECT_EQ(StopNow().nRes, 0u);
  ASSERT_EQ(run_.wait_for(1s), std::future_status::ready);
  ExpectLineless(run_.get());
  EXPECT_LT(Calls(PROBE_OP_STEP), kStepBound);
}

TEST_F(SearchInMain, EndsAtDisconnect) {
  WhileSearching();
  EXPECT_EQ(TC(DisconnectDebug)(dbg_), 0u);
  dbg_ = 0;
  ASSERT_EQ(run_.wait_for(20s), std::future_status::ready);
  const Stop s = run_.get();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 0);
  EXPECT_LT(Calls(PROBE_OP_STEP), kStepBound);
}

// A source step from outside every function (flow.elf halted by its own flag 1 in _start, whose
// b_s loops for ever) ends at the bound, where the core is, not at the line the host named. (Step
// into and step over share this search.)
TEST_F(Limits, AStepOutsideEveryFunctionEndsAtItsBound) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(Excute().addr, kFlagOne + 4);
  probe_->clear_journal();
  const Stop s = Step(TC(SourceStepOver), "flow.c", 113);
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.file, "");
  EXPECT_EQ(s.line, 0);
  EXPECT_EQ(s.addr, kFlagOne + 16) << "on the b_s after three nop";
  EXPECT_EQ(Pc(), kFlagOne + 16);
  EXPECT_EQ(Calls(PROBE_OP_STEP), kStepBound);
}

// ---- Lines with more branches than a step records (steps-O0.elf) ----

// weave: line 12 ("r = 0") is followed, before the next line's range, by line 13's 25 branches,
// among them line 13's way back round itself, taken while g_rounds counts down.
constexpr uint32_t kWeaveLine12 = 0x900100d2;
constexpr uint32_t kWeaveLine13 = 0x9001020c;  // line 13's range: its last row
constexpr uint32_t kRounds = 0x9001027c;       // g_rounds (3 in the program)

class LongLine : public Limits {
 protected:
  std::string ProgramFile() override { return ProofProgram("steps-O0"); }
  void SetUp() override {
    Limits::SetUp();
    ToLine12();
  }
  // From the start to line 12, where no breakpoint stays.
  void ToLine12() {
    ASSERT_EQ(Start().nRes, 0u);
    ASSERT_EQ(AddLine(12, "steps.c"), 0u);
    const Stop at = Excute();
    ASSERT_EQ(at.line, 12);
    ASSERT_EQ(at.addr, kWeaveLine12);
    char file[] = "steps.c";
    ASSERT_EQ(TC(DelSourceBp)(dbg_, file, 12), 0u);
  }
  uint32_t Rounds() { return LeWord(Memory(kRounds, 4).data()); }
  void SetRounds(uint32_t n) { PutWord(kRounds, n); }
  Stop StepLine(StepFn* fn) { return Step(fn, "steps.c", 12); }
  // Steps line 12 with g_rounds large and calls `end` once the step single-steps (well past its
  // runs to the stop points): the step ends before its bound.
  void EndWhileStepping(const std::function<uint32_t()>& end) {
    SetRounds(100000);
    EnableLog();
    const std::size_t from = AllLogs().size();
    probe_->clear_journal();
    auto step = Async([this] { return StepLine(TC(SourceStepOver)); });
    ASSERT_NE(WaitForLog("1. StopUpdate();", 300, from), std::string::npos);
    EXPECT_EQ(end(), 0u);
    ASSERT_EQ(step.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(step.get().nRes, 0u);
    const std::size_t steps = Calls(PROBE_OP_STEP);
    EXPECT_GT(steps, 250u);
    EXPECT_LT(steps, kStepBound);
  }
};

// Once the 20 recorded stop points are used, single steps go on until the core leaves the line:
// the rows met on the way (line 13's, three rounds of them) end nothing.
TEST_F(LongLine, StepsGoOnPastTheRecordedStopPointsUntilTheLineIsLeft) {
  for (StepFn* fn : {TC(SourceStepOver), TC(SourceStepInto)}) {
    if (fn != TC(SourceStepOver)) ToLine12();
    probe_->clear_journal();
    const Stop s = StepLine(fn);
    EXPECT_EQ(s.nRes, 0u);
    EXPECT_EQ(s.line, 13);
    EXPECT_EQ(s.addr, kWeaveLine13);
    EXPECT_EQ(Rounds(), 0u) << "all three rounds went by";
    EXPECT_LE(Calls(PROBE_OP_RUN), 20u) << "one run to each recorded stop point at most";
    ExpectCodeIntact();
  }
}

// With g_rounds large the line never ends within the bound.
TEST_F(LongLine, TheSingleStepsEndAtTheirBound) {
  SetRounds(100000);
  probe_->clear_journal();
  const Stop s = StepLine(TC(SourceStepOver));
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(Calls(PROBE_OP_STEP), kStepBound);
  EXPECT_GT(Rounds(), 0u) << "the line still went round";
  EXPECT_EQ(s.addr, Pc());
  ExpectCodeIntact();
}

TEST_F(LongLine, TheSingleStepsEndAtStop) {
  EndWhileStepping([&] { return StopNow().nRes; });
  ExpectCodeIntact();
}

TEST_F(LongLine, TheSingleStepsEndAtDisconnect) {
  EndWhileStepping([&] { return TC(DisconnectDebug)(dbg_); });
  dbg_ = 0;
}

}  // namespace
}  // namespace tctest
