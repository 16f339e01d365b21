// Breakpoints and step out where the program's code is at stake, through the exports: two
// addresses on one halfword, a probe that fails to take a breakpoint out, step out from code in
// no function, and the listing into a host buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "probe_protocol.h"
#include "run_fixture.h"
#include "symbase/BaseException.h"

namespace tctest {
namespace {

// ---- Two breakpoints on one halfword (sort-O0.elf) ----

class ProofBreakpoints : public Run {
 protected:
  std::string ProgramFile() override { return ProofProgram("sort-O0"); }
  // The first address of a line of sort.c, as the project gives it.
  uint32_t LineStart(int line) {
    char file[] = "sort.c";
    uint32_t start = 0, end = 0;
    EXPECT_EQ(TC(GetDasmFromSource)(0, prj_, file, line, &start, &end), 0u);
    return start;
  }
};

// The probe acts on address & ~1: a line's first address and the address one above it are one
// breakpoint, whichever the host adds first. The second is refused, the run stops once there,
// and after the delete the program's code is whole and runs to its end.
TEST_F(ProofBreakpoints, TwoBreakpointsOnOneHalfwordAreOne) {
  constexpr int kLine = 98;  // insertion(work, N), run once
  const uint32_t start = LineStart(kLine);
  ASSERT_NE(start, 0u);
  char file[] = "sort.c";
  const auto addLine = [&] { return AddLine(kLine, "sort.c"); };
  const auto addOdd = [&] { return TC(AddDasmBp)(dbg_, start + 1, nullptr); };
  const struct {
    const char* what;
    std::function<uint32_t()> first, second, remove;
  } cases[] = {
      {"line, then the odd address", addLine, addOdd, [&] { return TC(DelSourceBp)(dbg_, file, kLine); }},
      {"the odd address, then the line", addOdd, addLine, [&] { return TC(DelDasmBp)(dbg_, start + 1); }},
  };
  ASSERT_EQ(Start().nRes, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.first(), 0u);
    EXPECT_EQ(c.second(), 0x02102000u) << "the halfword has a breakpoint";
    EXPECT_EQ(Count(), 1);
    const Stop hit = Excute();
    EXPECT_EQ(hit.nRes, 0u);
    EXPECT_EQ(hit.addr, start);
    EXPECT_EQ(Pc(), start);
    ExpectCodeIntact();
    EXPECT_EQ(c.remove(), 0u);
    EXPECT_EQ(Count(), 0);
    ExpectCodeIntact();
    // A program left with a breakpoint instruction in it would run astray.
    if (HasFailure()) return;
    const Stop end = Excute();
    EXPECT_EQ(end.nRes, 0u);
    EXPECT_EQ(end.line, 0) << "ran on to the program's own halt";
    ExpectCodeIntact();
    ASSERT_EQ(Restart().nRes, 0u);
  }
}

// ---- A probe that fails to take a breakpoint out ----

// The simulated target, whose next `failures` breakpoint clears fail.
class ClearFailingTarget : public simarc::ArcProbeTarget {
 public:
  uint8_t clear_soft_bp(uint8_t kind, uint32_t address, uint32_t saved) override {
    if (failures > 0) {
      --failures;
      return simarc::kNotThere;
    }
    return ArcProbeTarget::clear_soft_bp(kind, address, saved);
  }
  std::atomic<int> failures{0};
};

class ClearFails : public Looping {
 protected:
  ClearFails() {
    arc_ = failing_;
    probe_ = std::make_shared<sim::JtagProbe>(arc_);
  }
  std::shared_ptr<ClearFailingTarget> failing_ = std::make_shared<ClearFailingTarget>();
};

// While the target runs, line 92's breakpoint is in target memory. A change that must take it
// out first, with the probe failing that, passes the probe's failure on and leaves the breakpoint
// listed with the word it replaced: the run still stops there, and the code comes back whole.
TEST_F(ClearFails, AChangeWhoseClearFailsKeepsTheBreakpointAndItsSavedWord) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(AddLine(92), 0u);
  LoopAt(kLine90First);
  auto run = ExcuteAsync();
  char file[] = "flow.c";
  const struct {
    const char* what;
    std::function<uint32_t()> call;
  } changes[] = {
      {"DelSourceBp", [&] { return TC(DelSourceBp)(dbg_, file, 92); }},
      {"DeleteAllSourceBp", [&] { return TC(DeleteAllSourceBp)(dbg_); }},
      {"DisableSourceBp", [&] { return TC(DisableSourceBp)(dbg_, file, 92); }},
      {"DisableAllSourceBp", [&] { return TC(DisableAllSourceBp)(dbg_); }},
  };
  for (const auto& c : changes) {
    failing_->failures = 1;
    EXPECT_THROW(c.call(), CProbeException) << c.what;
    EXPECT_EQ(failing_->failures, 0) << c.what << ": the clear was tried";
    EXPECT_EQ(Count(), 1) << c.what;
    EXPECT_EQ(Half(kLine92), simarc::kBrkS) << c.what << ": still armed";
  }
  // A breakpoint instruction nobody knows of would send the run astray: the disconnect ends it.
  if (HasFailure()) return;
  Unloop();
  const Stop s = run.get();
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 92) << "still enabled: the run stops there";
  EXPECT_EQ(s.addr, kLine92);
  ExpectCodeIntact();
  EXPECT_EQ(TC(DelSourceBp)(dbg_, file, 92), 0u);
  EXPECT_EQ(Count(), 0);
  const Stop end = Excute();
  EXPECT_EQ(end.line, 0);
  EXPECT_EQ(R0(), kResult);
  ExpectCodeIntact();
}

// ---- Step out from code in no function (flow.elf) ----

constexpr uint32_t kFillReturn = 0x90010214;  // fill's j_s [blink]
constexpr uint32_t kPadding = 0x90010216;     // between fill and grid, inside flow.c's unit

// Halted on the padding (reached by fill's return with blink pointing there), step out has no
// function to leave: it is refused with the project's code for an address in no function, without
// touching the target and without an exception leaving the export.
TEST_F(Run, StepOutFromThePaddingBetweenTwoFunctionsIsRefused) {
  ASSERT_EQ(Start().nRes, 0u);
  ASSERT_EQ(TC(WriteCoreRegisters)(dbg_, kPadding, 31), 0u);
  ASSERT_EQ(TC(WriteAuxiRegisters)(dbg_, kFillReturn, 6), 0u);
  ASSERT_EQ(InstStep(TC(InstStepInto), 0).addr, kPadding);
  probe_->clear_journal();
  Stop s;
  try {
    s = Step(TC(SourceStepOut), "flow.c", 55);
  } catch (...) {
    FAIL() << "an exception left SourceStepOut";
  }
  EXPECT_EQ(s.nRes, 0x03020000u);
  EXPECT_EQ(s.line, -1) << "no output after a refusal";
  for (const auto& call : probe_->journal())
    EXPECT_FALSE(call.opcode == PROBE_OP_READ_MEM && call.param == PROBE_SPACE_MEMORY) << "no code read";
  EXPECT_EQ(Calls(PROBE_OP_RUN), 0u);
  EXPECT_EQ(Pc(), kPadding);
  ExpectCodeIntact();
  const std::string report = ReadText(host_ / "debug.exp");
  EXPECT_NE(report.find("CDebugger::SourceStepOutImp"), std::string::npos) << report;
  EXPECT_NE(report.find("UINT SourceStepOut"), std::string::npos) << report;
}

// ---- The listing into a host buffer without a size ----

// A null buffer is refused (1) in both forms, the debug connection's and the project's; a buffer
// gets the listing.
TEST_F(Run, AListingIntoANullBufferIsRefused) {
  EXPECT_EQ(TC(DisassemblyPrjToMem)(dbg_, 0, nullptr, kMain, kMain + 8), 1u);
  EXPECT_EQ(TC(DisassemblyPrjToMem)(0, prj_, nullptr, kMain, kMain + 8), 1u);
  std::string listing(4096, '\0');
  EXPECT_EQ(TC(DisassemblyPrjToMem)(0, prj_, listing.data(), kMain, kMain), 0u);
  EXPECT_EQ(listing.substr(0, 12), "0x900102F8:\t");
}

}  // namespace
}  // namespace tctest
