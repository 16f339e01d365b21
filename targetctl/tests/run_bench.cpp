// Benchmark, not a test (built with the tree, not registered with CTest): the time from Excute to
// the reported stop at a breakpoint, and of one source-line step, in probe exchanges and in host
// time, on the simulated target running flow.elf. Run it from the build folder:
//   TOOLKIT_SOURCE_DIR=<source root> targetctl/tests/targetctl_run_bench
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "bench.h"
#include "sim/arc/elf_image.h"

namespace tctest {
namespace {

class RunBench : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Load();
    elf_ = Program("flow");
    ASSERT_EQ(TC(OpenProject)(elf_.data(), &prj_), 0u);
    ASSERT_EQ(TC(ConnectDebug)(0, prj_, &dbg_, 600), 0u);
    simarc::load_segments(arc_->target(), simarc::read_elf_file(elf_));
  }
  void TearDown() override {
    TC(DisconnectDebug)(dbg_);
    Bench::TearDown();
  }
  // Runs `call` `times` times and prints the mean exchanges and host time of one.
  template <typename Call>
  void Measure(const char* what, int times, Call call) {
    double exchanges = 0;
    std::chrono::nanoseconds spent{0};
    for (int i = 0; i < times; ++i) {
      probe_->clear_journal();
      const auto t0 = std::chrono::steady_clock::now();
      call(i);
      spent += std::chrono::steady_clock::now() - t0;
      exchanges += static_cast<double>(probe_->journal().size());
    }
    std::printf("%-40s %8.1f probe exchanges %10.3f ms host time (mean of %d)\n", what, exchanges / times,
                std::chrono::duration<double, std::milli>(spent).count() / times, times);
  }
  void RestartToMain() {
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    ASSERT_EQ(TC(Restart)(dbg_, file, &line, nullptr), 0u);
  }

  std::string elf_;
  int prj_ = 0;
  int dbg_ = 0;
};

TEST_F(RunBench, ExcuteToABreakpointAndOneSourceStep) {
  char flow[] = "flow.c";
  Measure("Excute from main to the breakpoint at 87", 50, [&](int) {
    RestartToMain();
    probe_->clear_journal();
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    uint32_t addr = 0;
    if (TC(AddSourceBp)(dbg_, flow, 87, nullptr) > 0x02102000u) FAIL();
    probe_->clear_journal();
    ASSERT_EQ(TC(Excute)(dbg_, file, &line, &addr), 0u);
    ASSERT_EQ(line, 87);
  });
  TC(DeleteAllSourceBp)(dbg_);
  Measure("SourceStepOver of line 92 (over a call)", 50, [&](int) {
    RestartToMain();
    char file[TC_FILE_TEXT_BYTES] = {};
    int line = 0;
    uint32_t addr = 0;
    ASSERT_EQ(TC(RunToCursor)(dbg_, flow, 92, file, &line, &addr), 0u);
    probe_->clear_journal();
    ASSERT_EQ(TC(SourceStepOver)(dbg_, flow, 92, file, &line, &addr), 0u);
    ASSERT_EQ(line, 93);
  });
}

}  // namespace
}  // namespace tctest
