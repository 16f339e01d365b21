// Pause, as an IDE gives it: Stop from the host's UI thread while a run call of the worker thread
// waits, at varied moments of every run call a user pauses. The call returns 0 with the file and
// the line where the target stands, and the IDE's next call from there works.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "held_fixture.h"
#include "host_threads.h"

namespace tctest {
namespace {

constexpr uint16_t kNop = 0x78E0;                 // nop_s
constexpr uint32_t kCountBitsShift = 0x9001014c;  // count_bits' v >>= 1 (lsr_s), line 42
constexpr uint32_t kFillIncrement = 0x900101f2;   // fill's i++ (add_s r2,r2,1), line 59
constexpr int kPausesPerCase = 5;
// Instructions the simulated core runs before each probe exchange while it runs, one value per
// pause of a case: where the Stop finds the program varies with them.
constexpr unsigned kBursts[kPausesPerCase] = {1, 7, 29, 211, 2000};

class Pauses : public Held, public ::testing::WithParamInterface<std::tuple<int, int>> {
 public:
  // A run call a user pauses, on a program patched so that the call never ends by itself while
  // the next calls do.
  struct Row {
    const char* name;
    // The halfword written over the program's code once Start has downloaded it.
    uint32_t patchAt;
    uint16_t patch;
    // Brings the target where the call begins; none: where the last pause and its next call left it.
    std::function<void(Pauses&)> arrive;
    std::function<Stop(Pauses&)> call;
    int breakpoint;  // a line the paused program passes again and again
  };
  // What the IDE does next from the pause's file and line.
  struct Next {
    const char* name;
    std::function<Stop(Pauses&, const Stop& pause, int breakpoint)> call;
  };
  static const std::vector<Row>& Rows();
  static const std::vector<Next>& Nexts();

 protected:
  // The line of the line-table row at addr, 0 for none.
  int RowLine(uint32_t addr) {
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    return TC(GetSourceFromDasm)(dbg_, 0, addr, file, &line) == 0 ? line : 0;
  }
  UiThread ui_;
};

const std::vector<Pauses::Row>& Pauses::Rows() {
  using F = Pauses;
  // The program's loop over lines 87 to 91: line 92 branches back to line 87.
  const uint16_t loopMain = BranchTo(kLine92, kLine87);
  static const std::vector<Row> rows = {
      {"Excute", kLine92, loopMain, nullptr, [](F& f) { return f.Excute(); }, 90},
      {"RunToCursorToALineNotReached", kLine92, loopMain, nullptr,
       [](F& f) { return f.Step(f.TC(RunToCursor), "flow.c", 95); }, 90},
      // fill's loop never ends: its i stays 0.
      {"SourceStepOverALongCall", kFillIncrement, kNop,
       [](F& f) {
         ASSERT_EQ(f.Restart().line, 85);
         ASSERT_EQ(f.Step(f.TC(RunToCursor), "flow.c", 92).line, 92);
       },
       [](F& f) { return f.Step(f.TC(SourceStepOver), "flow.c", 92); }, 58},
      // count_bits' loop never ends: its v keeps its bits.
      {"SourceStepOutOfALongFunction", kCountBitsShift, kNop,
       [](F& f) {
         ASSERT_EQ(f.Restart().line, 85);
         ASSERT_EQ(f.AddLine(39), 0u);
         ASSERT_EQ(f.Excute().line, 39);
         ASSERT_EQ(f.TC(DeleteAllSourceBp)(f.dbg_), 0u);
       },
       [](F& f) { return f.Step(f.TC(SourceStepOut), "flow.c", 39); }, 41},
      // The entry symbol is one the looping program never reaches (as a start-up that runs long
      // in code with line information before main).
      {"Restart", kLine92, loopMain, nullptr, [](F& f) { return f.Restart("fill"); }, 90},
  };
  return rows;
}

const std::vector<Pauses::Next>& Pauses::Nexts() {
  using F = Pauses;
  static const std::vector<Next> nexts = {
      {"SourceStepOver", [](F& f, const Stop& p, int) { return f.Step(f.TC(SourceStepOver), p.file, p.line); }},
      {"SourceStepInto", [](F& f, const Stop& p, int) { return f.Step(f.TC(SourceStepInto), p.file, p.line); }},
      {"ExcuteToABreakpoint",
       [](F& f, const Stop&, int breakpoint) {
         EXPECT_EQ(f.AddLine(breakpoint), 0u);
         const Stop s = f.Excute();
         EXPECT_EQ(s.line, breakpoint);
         EXPECT_EQ(f.TC(DeleteAllSourceBp)(f.dbg_), 0u);
         return s;
       }},
  };
  return nexts;
}

// Each run call paused from the UI thread at five moments (the core's pace varies), each pause
// followed by the IDE's next call: the pause returns 0 with the program's file and a line whose
// row holds the program counter (or its word's), and the next call returns 0 with a line. The
// program's code is whole at the end but for the patch.
TEST_P(Pauses, APauseReturnsTheLineWhereTheTargetStandsAndTheNextCallWorks) {
  const Row& row = Rows()[std::get<0>(GetParam())];
  const Next& next = Nexts()[std::get<1>(GetParam())];
  ASSERT_EQ(Start().line, 85);
  const uint16_t original = Half(row.patchAt);
  PutHalf(row.patchAt, row.patch);
  // Where each pause found the program: the address it stands at after the call, and the single
  // steps it took to get there from the halt.
  std::set<std::pair<uint32_t, std::size_t>> places;
  for (int k = 0; k < kPausesPerCase; ++k) {
    SCOPED_TRACE("pause " + std::to_string(k) + ", burst " + std::to_string(kBursts[k]));
    if (row.arrive) row.arrive(*this);
    if (HasFatalFailure()) return;
    arc_->target().set_burst(kBursts[k]);
    probe_->clear_journal();
    std::optional<std::future<Stop>> running = RunningCall([this, &row] { return row.call(*this); });
    if (!running) return;
    std::future<Stop>& call = *running;
    auto stopped = std::make_shared<std::atomic<uint32_t>>(~0u);
    EXPECT_TRUE(ui_.Send([this, stopped] { *stopped = StopNow().nRes; }, 5s)) << "Stop waited";
    EXPECT_EQ(stopped->load(), 0u);
    if (call.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end at the Stop";
      Abandon(call);
      return;
    }
    arc_->target().set_burst(simarc::Target::kDefaultBurst);
    const Stop pause = call.get();
    const uint32_t pc = Pc();
    places.emplace(pc, Calls(PROBE_OP_STEP));
    EXPECT_EQ(pause.nRes, 0u);
    EXPECT_EQ(pause.file, kFile);
    EXPECT_GT(pause.line, 0) << std::hex << "at 0x" << pc;
    EXPECT_TRUE(RowLine(pc) == pause.line || RowLine(pc & ~3u) == pause.line)
        << "line " << pause.line << " is not where the target stands, 0x" << std::hex << pc;
    const Stop after = next.call(*this, pause, row.breakpoint);
    EXPECT_EQ(after.nRes, 0u) << next.name << " from line " << pause.line;
    EXPECT_GT(after.line, 0) << next.name << " from line " << pause.line;
  }
  EXPECT_GT(places.size(), 1u) << "every pause found the program at one place, after as many steps";
  EXPECT_EQ(Count(), 0);
  PutHalf(row.patchAt, original);
  ExpectCodeIntact();
}

INSTANTIATE_TEST_SUITE_P(Pause, Pauses,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Pauses::Rows().size())),
                                            ::testing::Range(0, static_cast<int>(Pauses::Nexts().size()))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(Pauses::Rows()[std::get<0>(info.param)].name) + "_Then" +
                                  Pauses::Nexts()[std::get<1>(info.param)].name;
                         });

// ---- A pause at no row within reach ----

constexpr uint32_t kInLine58 = 0x900101d4;  // an instruction of fill's line 58 that is no row

// A run call paused while the program loops on one instruction that is no row: no search by
// single steps finds a row from there.
class PausesAtNoRow : public Held, public ::testing::WithParamInterface<std::tuple<int, int>> {
 public:
  struct Row {
    const char* name;
    // Brings the target where the call begins (none: main, where Start left it).
    std::function<void(PausesAtNoRow&)> arrive;
    uint32_t loopAt;
    std::function<Stop(PausesAtNoRow&)> call;
    std::size_t stepsBefore;  // the single steps of the call before the run the Stop halts
    uint32_t nRes;            // the call's result
  };
  static const std::vector<Row>& Rows();
};

const std::vector<PausesAtNoRow::Row>& PausesAtNoRow::Rows() {
  using F = PausesAtNoRow;
  static const std::vector<Row> rows = {
      {"Excute", nullptr, kInLine89, [](F& f) { return f.Excute(); }, 0, 0},
      {"RunToCursor", nullptr, kInLine89, [](F& f) { return f.Step(f.TC(RunToCursor), "flow.c", 95); }, 0, 0},
      // Its first run stops at the loop's branch, a single step takes it, and the next run loops.
      {"SourceStepOver", [](F& f) { ASSERT_EQ(f.Step(f.TC(RunToCursor), "flow.c", 89).line, 89); }, kInLine89,
       [](F& f) { return f.Step(f.TC(SourceStepOver), "flow.c", 89); }, 1, 0},
      {"SourceStepInto", [](F& f) { ASSERT_EQ(f.Step(f.TC(RunToCursor), "flow.c", 89).line, 89); }, kInLine89,
       [](F& f) { return f.Step(f.TC(SourceStepInto), "flow.c", 89); }, 1, 0},
      {"SourceStepOut",
       [](F& f) {
         ASSERT_EQ(f.Step(f.TC(RunToCursor), "flow.c", 92).line, 92);
         ASSERT_EQ(f.Step(f.TC(SourceStepInto), "flow.c", 92).line, 55);
       },
       kInLine58, [](F& f) { return f.Step(f.TC(SourceStepOut), "flow.c", 55); }, 0, 0},
      // Halted short of its entry symbol at no line: the start's failure.
      {"Restart", nullptr, kInLine89, [](F& f) { return f.Restart("fill"); }, 0, 0x02001000},
  };
  return rows;
}

// One Stop while the program loops at no row: the call's search by single steps goes on after
// the halt, within its bound, and the call returns within 1 s with no line. A second Stop while
// the search's first single step waits inside the probe: the search ends after that step.
TEST_P(PausesAtNoRow, TheSearchForARowEndsAtItsBoundOrAtASecondStop) {
  const Row& row = Rows()[std::get<0>(GetParam())];
  const bool second = std::get<1>(GetParam()) == 2;
  ASSERT_EQ(Start().line, 85);
  if (row.arrive) row.arrive(*this);
  if (HasFatalFailure()) return;
  LoopAt(row.loopAt);
  probe_->clear_journal();
  std::optional<std::future<Stop>> running = RunningCall([this, &row] { return row.call(*this); });
  if (!running) return;
  std::future<Stop>& call = *running;
  if (second) held_->HoldNext(HeldTarget::What::Step);
  EXPECT_EQ(StopNow().nRes, 0u);
  if (second) {
    if (!held_->WaitHeld(10s)) {
      ADD_FAILURE() << "no search by single steps followed the halt";
      Abandon(call);
      return;
    }
    auto again = std::async(std::launch::async, [this] { return StopNow().nRes; });
    EXPECT_EQ(again.wait_for(1s), std::future_status::ready) << "the second Stop waited";
    held_->Release();
    EXPECT_EQ(again.get(), 0u);
  }
  if (call.wait_for(1s) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not end at the Stop";
    Abandon(call);
    return;
  }
  const Stop s = call.get();
  EXPECT_EQ(s.nRes, row.nRes);
  if (row.nRes == 0) {
    EXPECT_EQ(s.file, "");
    EXPECT_EQ(s.line, 0);
  }
  EXPECT_EQ(Pc(), row.loopAt);
  const std::size_t searched = Calls(PROBE_OP_STEP) - row.stepsBefore;
  if (second) {
    EXPECT_EQ(searched, 1u) << "the second Stop ended the search";
  } else {
    EXPECT_GT(searched, 1u) << "the search went on after the halt";
    EXPECT_LE(searched, 300u) << "the search after a Stop is bounded";
  }
  ExpectHaltedAndStill("after the call");
  Unloop();
  ExpectCodeIntact();
}

INSTANTIATE_TEST_SUITE_P(Pause, PausesAtNoRow,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(PausesAtNoRow::Rows().size())),
                                            ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(PausesAtNoRow::Rows()[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) == 2 ? "_ASecondStop" : "_OneStop");
                         });

}  // namespace
}  // namespace tctest
