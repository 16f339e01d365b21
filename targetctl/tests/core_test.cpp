// The probe adapter, the breakpoint classes, the debugger object and its state dumps, driven on
// JtagPod against the simulated probe and ARC target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "Debugger.h"
#include "DebuggerCodes.h"
#include "Frame.h"
#include "UsbProbe.h"
#include "devices/sim_bus.h"
#include "jtagpod/jtagpod.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "probe_path.h"
#include "recording_prompt.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/jtag_probe.h"
#include "symbase/BaseException.h"

namespace tctest {
namespace {

using testsupport::RecordingPrompt;
using testsupport::Shown;

// Tests for the USB probe adapter, the soft breakpoint classes and the debugger object with its
// dump files, all run over JtagPod against a simulated JTAG probe wrapping an ARC target on a
// simulated USB bus. The fixture attaches the probe, opens one handle and points the host folder
// at a temporary directory for each process, where the dump and error files land. Tests queue
// canned probe answers with script(), which the next requests take in order, or let the real
// simulated target answer a given number of requests first with script_target_answers(). They then
// check the probe's request journal and the target's memory. kRam is a target RAM address that the
// breakpoint and memory tests write to.
constexpr uint32_t kRam = 0x90001000;

// Splits a word into four bytes with the lowest byte first, e.g. 0x12345678 becomes {0x78, 0x56,
// 0x34, 0x12}; used for scripted answer payloads and for memory writes.
std::vector<uint8_t> Le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Returns the file's lines without their newlines; a file that cannot be opened gives an empty
// vector, because the first getline already fails.
std::vector<std::string> FileLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The clock and bus members are declared before the probe, so they are constructed first and
// destroyed last; the handle is closed in TearDown while all of them still exist.
class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal is turned on before the probe is attached, so every request from the open onward
    // is recorded.
    probe_->turn_journal_on();
    probe_->attach_usb(bus_, kProbePath);
    ASSERT_EQ(QV_OpenUsb(0, &h_), 0);
    // The process id in the folder name keeps concurrent runs of the test binary apart.
    host_ = std::filesystem::temp_directory_path() / ("targetctl-core-" + std::to_string(getpid()));
    std::filesystem::create_directories(host_);
    platform::set_host_folder(host_.string());
  }
  void TearDown() override {
    // The host folder is unset before its directory is removed, so nothing writes into a directory
    // that is being deleted.
    platform::set_host_folder("");
    std::filesystem::remove_all(host_);
    EXPECT_EQ(QV_CloseUsb(h_), 0);
  }
  uint32_t Mem(uint32_t addr) {
    uint8_t b[4] = {};
    int n = 0;
    EXPECT_EQ(QV_ReadMemory(h_, addr, 4, 0, b, &n), 0);
    // b[3] is cast before the shift because a uint8_t is promoted to int, and a value of 0x80 or
    // more shifted by 24 would overflow int.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  void PutMem(uint32_t addr, uint32_t v) {
    const auto b = Le(v);
    ASSERT_EQ(QV_WriteMemory(h_, addr, 4, 0, b.data()), 0);
  }
  // The request the probe served last but `back`.
  const sim::ProbeCall& Call(std::size_t back = 0) { return probe_->journal()[probe_->journal().size() - 1 - back]; }

  // Virtual time starts at 0; bus failures are timed against clock_.tick_ms().
  platform::VirtualClock clock_{0};
  platform::ScopedClock scoped_clock_{clock_};
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<simarc::ArcProbeTarget> arc_ = std::make_shared<simarc::ArcProbeTarget>();
  // The probe shares arc_, so tests can reach the target core directly, for example to set
  // registers or make the flush stick.
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>(arc_);
  RecordingPrompt prompt_;
  std::filesystem::path host_;
  void* h_ = nullptr;
};

// ---- The probe adapter ----

TEST_F(Core, RunStateIsTheStateWordsLowestByteWhenItIsAState) {
  CUsbProbe probe(h_);
  // The low byte is taken only when it is 0 to 4, otherwise the state is 0xFF; e.g. 0x12345602
  // gives 2, 0x104 gives 4, and 5 gives 0xFF.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},          {1, 1},   {2, 2}, {3, 3}, {4, 4},
                                                 {5, 0xFF},       {0xFF, 0xFF}, {0x12345602, 2}, {0x104, 4}};
  for (const auto& [word, state] : cases) {
    probe_->script({PROBE_RESULT_DONE, Le(word)});
    // Preset to 77 so that a call which leaves the value untouched fails the check.
    uint32_t got = 77;
    probe.ProbeRunStatus(got);
    EXPECT_EQ(got, state) << std::hex << word;
  }
}

TEST_F(Core, RunStateFromRegistersTestsBreakpointThenStepThenSelfHalt) {
  CUsbProbe probe(h_);
  struct Case {
    uint32_t debug, status, state;
  };
  // The scripted DEBUG word comes first, then STATUS. A STATUS of 0 gives 0xFF whatever DEBUG
  // holds. Otherwise 0x60000000 gives 2, any word with 0x4 gives 3 even when 0x40000000 is also
  // set, 0x40000000 alone gives 4, and other words give 1.
  const Case cases[] = {{0x60000004, 0, 0xFF}, {0x60000000, 1, 2}, {0x4, 1, 3},  {0x40000004, 1, 3},
                        {0x40000000, 1, 4},    {0, 1, 1},          {0x01000000, 1, 1}};
  for (const Case& c : cases) {
    probe_->script({PROBE_RESULT_DONE, Le(c.debug)});
    probe_->script({PROBE_RESULT_DONE, Le(c.status)});
    uint32_t got = 77;
    probe.ProbeRunStatusByReg(got);
    EXPECT_EQ(got, c.state) << std::hex << c.debug << " " << c.status;
    // Each call must add one pair of reads, so the journal length stays even.
    EXPECT_EQ(probe_->journal().size() % 2, 0u);
  }
  // The two reads are DEBUG (aux 5) and STATUS (aux 0).
  EXPECT_EQ(Call(1).payload[0], aux_reg::kDebug);
  EXPECT_EQ(Call(0).payload[0], aux_reg::kStatus);
}

// Every adapter method turns a failed JtagPod call into its code (base | result) and message.
TEST_F(Core, EveryProbeFailureHasItsCodeAndMessage) {
  CUsbProbe probe(h_);
  CSoftBp bp(kRam);
  uint8_t buf[4] = {};
  struct Case {
    const char* what;
    uint32_t code;
    const char* message;
    std::function<void()> call;
    // The run command follows an instruction cache invalidate, and the register-based state reads
    // DEBUG before STATUS. before = 1 lets that first request succeed, so the scripted 0x21 hits
    // the request under test.
    uint32_t before = 0;  // requests the target answers first
  };
  uint32_t value = 0xAA;
  const std::vector<Case> cases = {
      {"read", 0x01003021, "ER_PROBE_READMEMORY", [&] { probe.ProbeReadMemory(kRam, 4, 0, buf); }},
      {"write", 0x01004021, "ER_PROBE_WRITEMEMORY", [&] { probe.ProbeWriteMemory(kRam, 4, 0, buf); }},
      {"core read", 0x01005021, "ER_PROBE_READCOREREG", [&] { probe.ProbeReadCoreRegister(3, value); }},
      {"core run", 0x01005021, "ER_PROBE_READCOREREG", [&] { probe.ProbeReadCoreRegister(3, 4, buf); }},
      {"core write", 0x01006021, "ER_PROBE_WRITECOREREG", [&] { probe.ProbeWriteCoreRegister(3, 1); }},
      {"aux read", 0x01007021, "ER_PROBE_READAUXIREG", [&] { probe.ProbeReadAuxRegister(6, value); }},
      {"aux write", 0x01008021, "ER_PROBE_WRITEAUXIREG", [&] { probe.ProbeWriteAuxRegister(6, 1); }},
      {"run", 0x0100B021, "ER_PROBE_EXCUTE", [&] { probe.ProbeExecute(); }, 1},
      {"step", 0x0100C021, "ER_PROBE_STEP", [&] { probe.ProbeStep(); }},
      {"stop", 0x0100D021, "ER_PROBE_STOP", [&] { probe.ProbeStop(); }},
      {"state", 0x0100E021, "ER_PROBE_RUNSTATUS", [&] { probe.ProbeRunStatus(value); }},
      {"set bp", 0x01010021, "ER_PROBE_SETSOFTBP", [&] { probe.ProbeSetSoftBp(bp); }},
      {"clear bp", 0x01011021, "ER_PROBE_CLRSOFTBP", [&] { probe.ProbeClrSoftBp(bp); }},
      {"state by registers", 0x01007021, "ER_PROBE_READAUXIREG", [&] { probe.ProbeRunStatusByReg(value); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) probe_->script_target_answers(c.before);
    probe_->script({0x21});
    value = 0xAA;
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const CProbeException& e) {
      EXPECT_EQ(e.GetErrCode(), c.code);
      // The error stack file's first line begins with "UsbProbe" and a tab, and its last
      // tab-separated field is the message.
      const std::string path = (host_ / "e.txt").string();
      e.OutputErrStack(path);
      std::ifstream in(path);
      std::string head;
      std::getline(in, head);
      EXPECT_EQ(head.substr(0, 9), "UsbProbe\t");
      EXPECT_EQ(head.substr(head.rfind('\t') + 1), c.message);
    }
  }
  // The value reads leave 0 behind when they fail.
  probe_->script({0x21});
  value = 0xAA;
  EXPECT_THROW(probe.ProbeReadAuxRegister(6, value), CProbeException);
  EXPECT_EQ(value, 0u);
  probe_->script({0x21});
  value = 0xAA;
  EXPECT_THROW(probe.ProbeReadCoreRegister(6, value), CProbeException);
  EXPECT_EQ(value, 0u);
  // The reset fails only when its command does not go out (its answer does not count).
  bus_.fail_until(std::string(kProbePath) + "\\PIPE01", devices::SimOp::Write, clock_.tick_ms() + 1000);
  try {
    probe.ProbeReset(0);
    ADD_FAILURE() << "no exception";
  } catch (const CProbeException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x0100F000u | QV_PROBE_SEND_FAILED);
  }
}

TEST_F(Core, ExecuteInvalidatesTheInstructionCacheFirstAndIgnoresItsResult) {
  CUsbProbe probe(h_);
  // Halting first and clearing the journal afterwards makes the invalidate and the run the only
  // two entries, at indexes 0 and 1.
  ASSERT_EQ(QV_Stop(h_), 0);
  probe_->clear_journal();
  probe_->script({0x21});  // the invalidate write fails
  // The invalidate fails, yet no exception follows and the run command is still sent.
  probe.ProbeExecute();
  ASSERT_EQ(probe_->journal().size(), 2u);
  EXPECT_EQ(probe_->journal()[0].opcode, PROBE_OP_WRITE_MEM);
  EXPECT_EQ(probe_->journal()[0].param, PROBE_SPACE_AUX_REG);
  EXPECT_EQ(probe_->journal()[0].payload[0], aux_reg::kIvic);
  EXPECT_EQ(probe_->journal()[1].opcode, PROBE_OP_RUN);
  // Halts the target again so it is not left running when the test ends.
  probe.ProbeStop();
}

TEST_F(Core, ClearingABreakpointChecksTheWordReadBack) {
  CUsbProbe probe(h_);
  PutMem(kRam, 0x12345678);
  CSoftBp bp(kRam);
  // Setting saves the original word and replaces its lower halfword with 0x7FFF; clearing writes
  // the word back and zeroes the saved copy.
  probe.ProbeSetSoftBp(bp);
  EXPECT_EQ(bp.GetSavedInst(), 0x12345678u);
  EXPECT_EQ(Mem(kRam) & 0xFFFF, 0x7FFFu);
  probe.ProbeClrSoftBp(bp);
  EXPECT_EQ(Mem(kRam), 0x12345678u);
  EXPECT_EQ(bp.GetSavedInst(), 0u);

  // Only the upper halfword differs: the clear stands.
  bp.SetSavedInst(0x12345678);
  // The first scripted answer completes the clear; the second is the read-back, whose lower
  // halfword 0x5678 matches the saved instruction.
  probe_->script({PROBE_RESULT_DONE});
  probe_->script({PROBE_RESULT_DONE, Le(0xABCD5678)});
  probe.ProbeClrSoftBp(bp);
  EXPECT_EQ(bp.GetSavedInst(), 0u);
  EXPECT_TRUE(prompt_.shown().empty());

  // The breakpoint instruction is still there: the warning, then 0x01011000 without probe bits.
  probe.ProbeSetSoftBp(bp);
  // The target still holds 0x7FFF, so the read-back finds the breakpoint. The error carries the
  // base code alone, the prompt is shown and the saved instruction is kept.
  probe_->script({PROBE_RESULT_DONE});  // the clear is answered, the target is not asked
  try {
    probe.ProbeClrSoftBp(bp);
    ADD_FAILURE() << "no exception";
  } catch (const CProbeException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x01011000u);
  }
  EXPECT_EQ(prompt_.shown(), (std::vector<Shown>{{"ER_PROBE_CLRSOFTBP\r\n\r\nPlease check your code. This error may be "
                                                  "caused by the overflow area code.",
                                                  "[System] KTIDE DEBUG ERROR", platform::Buttons::Ok,
                                                  platform::Icon::None}}));
  EXPECT_EQ(bp.GetSavedInst(), 0x12345678u);

  // A read-back that fails proves nothing: its own failure, no warning.
  probe_->script_target_answers(1);
  probe_->script({0x21});
  try {
    probe.ProbeClrSoftBp(bp);
    ADD_FAILURE() << "no exception";
  } catch (const CProbeException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x01003021u);
  }
  EXPECT_EQ(prompt_.shown().size(), 1u);
  EXPECT_EQ(Mem(kRam), 0x12345678u) << "the clear itself went through";
}

// Two adapters on one connection, on two threads: the exchanges that belong together (the two
// register reads of the register-based run state, a clear and its read-back) are never split by
// the other thread's exchanges.
TEST_F(Core, SequencesOfOneThreadAreNotSplitByAnothersExchanges) {
  CUsbProbe reader(h_);
  // Both adapters share one link; the writer thread floods the link with memory writes between the
  // reader's sequences.
  CUsbProbe other(reader.Link());
  PutMem(kRam, 0x12345678);
  probe_->clear_journal();
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  // Plain int: the writer alone updates it, and join() orders those updates before the main thread
  // reads it.
  int written = 0;
  std::thread writer([&] {
    const auto word = Le(0x0BADF00D);
    while (!done) {
      other.ProbeWriteMemory(kRam + 0x100, 4, 0, word.data());
      ++written;
    }
  });
  CSoftBp bp(kRam);
  for (int i = 0; i < kRounds; ++i) {
    uint32_t state = 0;
    reader.ProbeRunStatusByReg(state);
    reader.ProbeSetSoftBp(bp);
    reader.ProbeClrSoftBp(bp);
  }
  done = true;
  writer.join();
  const auto& j = probe_->journal();
  // Each round costs five requests: two register reads, one set, and a clear with its read-back.
  // Every other entry is one of the writer's memory writes.
  ASSERT_EQ(j.size(), 5u * kRounds + written);
  int writes = 0;
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (j[i].opcode == PROBE_OP_WRITE_MEM) {
      ++writes;
      continue;
    }
    // The first of a pair is followed by its second at once.
    if (j[i].opcode == PROBE_OP_READ_MEM && j[i].param == PROBE_SPACE_AUX_REG && j[i].payload[0] == aux_reg::kDebug) {
      ASSERT_LT(i + 1, j.size());
      EXPECT_EQ(j[i + 1].opcode, PROBE_OP_READ_MEM) << i;
      EXPECT_EQ(j[i + 1].payload[0], aux_reg::kStatus) << i;
    }
    if (j[i].opcode == PROBE_OP_CLR_SOFT_BP) {
      ASSERT_LT(i + 1, j.size());
      EXPECT_EQ(j[i + 1].opcode, PROBE_OP_READ_MEM) << i;
      EXPECT_EQ(j[i + 1].param, PROBE_SPACE_MEMORY) << i;
    }
  }
  EXPECT_EQ(writes, written);
}

TEST_F(Core, DataCacheFlushOnlyForItsSeriesAndBounded) {
  CUsbProbe probe(h_);
  // For series 100, 500 and 700 the flush sends nothing at all.
  for (uint32_t series : {100u, 500u, 700u}) {
    probe.nType = series;
    probe_->clear_journal();
    probe.ProbeFlushDCache();
    EXPECT_TRUE(probe_->journal().empty()) << series;
  }
  const uint8_t old[4] = {0x33, 0, 0, 0};
  // 0x33 is put in the data cache control register through space 2, so the last step of the flush
  // can be checked for restoring it.
  ASSERT_EQ(QV_WriteMemory(h_, aux_reg::kDcCtrl, 4, 2, old), 0);
  probe.nType = 600;
  probe_->clear_journal();
  probe.ProbeFlushDCache();
  // Takes the register number from the first two payload bytes, lowest byte first.
  auto target = [](const sim::ProbeCall& c) { return c.payload[0] | c.payload[1] << 8; };
  const auto& j = probe_->journal();
  ASSERT_GE(j.size(), 5u);
  EXPECT_EQ(j[0].opcode, PROBE_OP_READ_MEM);
  EXPECT_EQ(target(j[0]), 0x48);
  EXPECT_EQ(j[1].opcode, PROBE_OP_WRITE_MEM);
  EXPECT_EQ(target(j[1]), 0x48);
  EXPECT_EQ(j[1].payload[PROBE_MEM_HEAD_SIZE], 0xC2);
  EXPECT_EQ(target(j[2]), 0x4B);
  EXPECT_EQ(j[2].payload[PROBE_MEM_HEAD_SIZE], 1);
  EXPECT_EQ(j.back().opcode, PROBE_OP_WRITE_MEM);
  EXPECT_EQ(target(j.back()), 0x48);
  EXPECT_EQ(j.back().payload[PROBE_MEM_HEAD_SIZE], 0x33) << "the old value back";
  // Read, write, flush write and restore are four fixed requests; everything else in the journal
  // is a poll.
  const std::size_t polls = j.size() - 4;
  EXPECT_EQ(polls, 3u) << "bit 8 reads set twice, then clear";

  // A flush bit that never clears: the polls end at the bound.
  arc_->target().core().flush_stuck = true;
  probe_->clear_journal();
  probe.ProbeFlushDCache();
  // With the bit stuck, the polling stops after CUsbProbe::kFlushPolls reads, on top of the four
  // fixed requests.
  EXPECT_EQ(probe_->journal().size(), 4u + CUsbProbe::kFlushPolls);
  // A read that fails ends the wait at once.
  probe_->clear_journal();
  // The read, the control write and the flush write succeed; the first poll fails and the wait
  // ends there, five requests in all.
  probe_->script_target_answers(3);
  probe_->script({0x21});
  probe.ProbeFlushDCache();
  EXPECT_EQ(probe_->journal().size(), 5u);
  arc_->target().core().flush_stuck = false;
}

// ---- Breakpoints ----

TEST_F(Core, SoftBreakpointSetAndClearNeverThrow) {
  CUsbProbe probe(h_);
  PutMem(kRam, 0x264A7000);
  CSoftBp bp(kRam);
  EXPECT_TRUE(bp.IsSoftBp());
  EXPECT_FALSE(bp.IsHardBp());
  EXPECT_EQ(bp.GetNumber(), 0u);
  // Set and Clear report failure with false instead of throwing; clearing a breakpoint that is not
  // set does nothing and succeeds.
  EXPECT_TRUE(bp.Clear(probe)) << "not set: nothing to do";
  EXPECT_TRUE(bp.Set(probe));
  EXPECT_TRUE(bp.m_bSet);
  EXPECT_EQ(Mem(kRam) & 0xFFFF, 0x7FFFu);
  const std::size_t sent = probe_->journal().size();
  EXPECT_TRUE(bp.Set(probe));
  EXPECT_EQ(probe_->journal().size(), sent) << "a set breakpoint is not set again";
  probe_->script({0x21});
  // A failed clear keeps m_bSet, so the breakpoint still counts as set; the next Clear goes
  // through and restores the word.
  EXPECT_FALSE(bp.Clear(probe));
  EXPECT_TRUE(bp.m_bSet);
  EXPECT_TRUE(bp.Clear(probe));
  EXPECT_FALSE(bp.m_bSet);
  EXPECT_EQ(Mem(kRam), 0x264A7000u);
  probe_->script({0x21});
  // A failed set leaves m_bSet false and the memory word unchanged.
  EXPECT_FALSE(bp.Set(probe));
  EXPECT_FALSE(bp.m_bSet);
  EXPECT_EQ(Mem(kRam), 0x264A7000u);
}

// ---- The debugger object ----

TEST_F(Core, AFreshDebuggerIsHaltedAndSendsNothing) {
  probe_->clear_journal();
  {
    CDebugger d(h_);
    // A new debugger starts in status 1 with series 600 on both itself and its adapter. Neither
    // construction nor destruction sends any request.
    EXPECT_EQ(d.m_eStatus.load(), 1u);
    EXPECT_EQ(d.m_bpAssit, nullptr);
    EXPECT_TRUE(d.m_vecBp.empty());
    EXPECT_EQ(d.m_hStopEvent, nullptr);
    EXPECT_EQ(d.m_hStartEvent, nullptr);
    EXPECT_EQ(d.m_hInstOverEvent, nullptr);
    EXPECT_EQ(d.m_hWriteEvent, nullptr);
    EXPECT_EQ(d.nType, 600u);
    EXPECT_EQ(d.m_usbProbe.nType, 600u);
    EXPECT_EQ(d.m_pVariable, nullptr);
    EXPECT_FALSE(d.m_bTrace);
  }
  EXPECT_TRUE(probe_->journal().empty());
}

TEST_F(Core, TheAssistBreakpointIsMadeOnFirstUseAndClearedOnReuse) {
  CDebugger d(h_);
  PutMem(kRam, 0x11112222);
  // The first call creates the assist breakpoint at address 0. A later call returns the same
  // object, after taking it out of target memory if it was set.
  CBaseBp* assist = d.GetAssistBp();
  ASSERT_NE(assist, nullptr);
  EXPECT_EQ(d.m_bpAssit, assist);
  EXPECT_EQ(assist->m_nAddr, 0u);
  assist->m_nAddr = kRam;
  ASSERT_TRUE(assist->Set(d.m_usbProbe));
  EXPECT_EQ(Mem(kRam) & 0xFFFF, 0x7FFFu);
  EXPECT_EQ(d.GetAssistBp(), assist);
  EXPECT_EQ(Mem(kRam), 0x11112222u) << "cleared from target memory";
  EXPECT_FALSE(assist->m_bSet);
}

TEST_F(Core, DestructionLeavesTargetMemoryAsItIs) {
  PutMem(kRam, 0x11112222);
  PutMem(kRam + 4, 0x33334444);
  {
    CDebugger d(h_);
    for (uint32_t addr : {kRam, kRam + 4}) {
      CBaseBp* bp = d.NewSoftBp(addr);
      bp->m_bEnable = true;
      d.m_vecBp.push_back(bp);
    }
    ASSERT_TRUE(d.m_vecBp[0]->Set(d.m_usbProbe));
    d.GetAssistBp()->m_nAddr = kRam + 4;
    ASSERT_TRUE(d.m_bpAssit->Set(d.m_usbProbe));
    // IsNoBpAt returns 0 for an address held by an enabled list breakpoint or by the assist
    // breakpoint, and 1 otherwise.
    EXPECT_EQ(d.IsNoBpAt(kRam), 0u);
    d.m_vecBp[0]->m_bEnable = false;
    // A disabled breakpoint counts as none, even though its 0x7FFF halfword is still in memory.
    EXPECT_EQ(d.IsNoBpAt(kRam), 1u);
    EXPECT_EQ(d.IsNoBpAt(kRam + 4), 0u);
    EXPECT_EQ(d.IsNoBpAt(kRam + 8), 1u);
    probe_->clear_journal();
  }
  EXPECT_TRUE(probe_->journal().empty()) << "no probe traffic at destruction";
  // Destruction leaves both the list breakpoint and the assist breakpoint in memory.
  EXPECT_EQ(Mem(kRam) & 0xFFFF, 0x7FFFu);
  EXPECT_EQ(Mem(kRam + 4) & 0xFFFF, 0x7FFFu);
}

TEST_F(Core, TestConnectionImpResetsAndAnswersOneOnFailure) {
  CDebugger d(h_);
  probe_->clear_journal();
  // A working connection costs one reset request with param 0 and returns 0.
  EXPECT_EQ(d.TestConnectionImp(), 0u);
  ASSERT_EQ(probe_->journal().size(), 1u);
  EXPECT_EQ(probe_->journal()[0].opcode, PROBE_OP_RESET);
  EXPECT_EQ(probe_->journal()[0].param, 0);
  bus_.fail_until(std::string(kProbePath) + "\\PIPE01", devices::SimOp::Write, clock_.tick_ms() + 1000);
  EXPECT_EQ(d.TestConnectionImp(), 1u);
}

// A host call blocked on a run event while a worker polls the target: the disconnect ends the
// worker, wakes the call with its run code and returns only once the call has left the object.
TEST_F(Core, DisconnectWakesABlockedCallWithItsRunCodeAndWaitsForIt) {
  for (uint32_t runCode : {0x02001000u, 0x02002000u, 0x0200A000u}) {
    SCOPED_TRACE(runCode);
    auto d = std::make_unique<CDebugger>(h_);
    std::atomic<int> polls{0};
    std::atomic<bool> workerEnded{false}, left{false};
    std::atomic<uint32_t> caught{0};
    std::string message;
    // The test thread enters the host call, and the host thread leaves it, so Shutdown sees one
    // call in progress.
    ASSERT_TRUE(d->EnterHostCall());
    std::thread host([&] {
      platform::ManualResetEvent& event = d->RunEvent(d->m_hStopEvent);
      event.reset();
      d->StartWorker([&] {
        while (!d->Disconnecting()) {
          uint32_t state = 0;
          d->m_usbProbe.ProbeRunStatus(state);
          ++polls;
          std::this_thread::yield();
        }
        workerEnded = true;
      });
      try {
        // Blocks on the stop event, which nothing else sets; only the disconnect ends the wait,
        // and it does so with runCode.
        d->WaitRunEvent(event, std::nullopt, runCode);
      } catch (const CDebugException& e) {
        caught = e.GetErrCode();
        const std::string path = (host_ / ("run" + std::to_string(runCode))).string();
        e.OutputErrStack(path);
        std::ifstream in(path);
        std::getline(in, message);
      }
      // The delay before leaving makes the "left" check meaningful: a Shutdown that did not wait
      // for the call would return before left is set.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = true;
      d->LeaveHostCall();
    });
    while (polls < 3) std::this_thread::yield();
    d->Shutdown(false);
    EXPECT_TRUE(workerEnded);
    EXPECT_TRUE(left) << "the disconnect returns only after the call has left it";
    EXPECT_TRUE(d->Disconnecting()) << "the mark stays for any call still to come back";
    EXPECT_FALSE(d->EnterHostCall()) << "no call enters a debugger that is going";
    EXPECT_FALSE(d->StartWorker([] {})) << "no worker starts on it";
    // The object goes before the join; after LeaveHostCall the host thread no longer touches it.
    d.reset();
    host.join();
    EXPECT_EQ(caught.load(), runCode);
    // Each run code has its own message; 0x02002000 gives "None".
    const std::string text = runCode == 0x0200A000u   ? "Instruction step over excute failed"
                             : runCode == 0x02001000u ? "No Breakpoint resource"
                                                      : "None";
    EXPECT_EQ(message.substr(message.rfind('\t') + 1), text);
  }
}

TEST_F(Core, WorkersAreJoinedAtDestructionAndReadTheSettingsFile) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the debugger exists.
  std::ofstream(host_ / "ApiDLL.ini") << "[KTIDE_DEBUG]\nLogFlag=1\n";
  std::atomic<bool> sawLog{false};
  {
    CDebugger d(h_);
    d.StartWorker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sawLog = tc::LogOn();
    });
  }
  EXPECT_TRUE(sawLog) << "the worker ran to its end before the object went";
  std::ofstream(host_ / "ApiDLL.ini") << "[KTIDE_DEBUG]\nLogFlag=0\n";
  {
    CDebugger d(h_);
    d.StartWorker([] {});
  }
  // After the worker with LogFlag=0 has finished, the flag reads false.
  EXPECT_FALSE(tc::LogOn()) << "read again when the worker ended";
}

// ---- State dumps ----

TEST_F(Core, BreakpointListFile) {
  CDebugger d(h_);
  d.DumpBreakpoints(0x1000);
  // Even with no breakpoints the file has two lines: the PC in lowercase hex without prefix or
  // padding, then the heading.
  EXPECT_EQ(FileLines(host_ / "debug.bps"), (std::vector<std::string>{"Current PC=1000", "当前下载断点列表："}));
  auto add = [&](uint32_t addr, const char* file, uint32_t line, bool enable, bool source) {
    CBaseBp* bp = d.NewSoftBp(addr);
    bp->m_strFile = file;
    bp->m_nLine = line;
    bp->m_bEnable = enable;
    bp->m_bSourceBp = source;
    bp->m_bDasmBp = true;
    d.m_vecBp.push_back(bp);
  };
  add(0x9001002c, "flow.c", 12, true, true);
  add(0x80001234, "", 0, true, false);
  add(0x90010040, "flow.c", 30, false, true);
  // The disabled breakpoint at 0x90010040 is left out. Each line is file, line, address and the
  // software kind label, tab-separated, and an empty file name leaves the line starting with a
  // tab.
  d.DumpBreakpoints(0x9001000A);
  EXPECT_EQ(FileLines(host_ / "debug.bps"),
            (std::vector<std::string>{"Current PC=9001000a", "当前下载断点列表：", "flow.c\t12\t9001002c\t软件断点",
                                      "\t0\t80001234\t软件断点"}));
}

// The dumps are written while the breakpoint lock is held: a pipe by a dump's name holds nothing
// up, whether anybody reads it (who then gets the dump) or not (who then gets nothing).
TEST_F(Core, APipeNamedAsADumpNeverBlocks) {
  CDebugger d(h_);
  struct Dump {
    const char* name;
    std::function<void()> write;
    const char* first;
  };
  const Dump dumps[] = {
      {"debug.bps", [&] { d.DumpBreakpoints(0x1000); }, "Current PC=1000\n"},
      {"debug.dmp", [&] { d.DumpRegisters(kRam, false); }, "Stop address=\t"},
      {"debug.err", [&] { d.DumpRegisters(kRam, true); }, "Stop address=\t"},
  };
  for (const Dump& dump : dumps) {
    const std::filesystem::path pipe = host_ / dump.name;
    // A FIFO stands where the dump file goes; an ordinary blocking open of a FIFO for writing
    // waits until some reader opens it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const bool read_by_someone : {false, true}) {
      // The reader is opened non-blocking before the dump starts, so opening it cannot itself
      // hang.
      const int reader = read_by_someone ? open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      auto done = std::async(std::launch::async, dump.write);
      // Five seconds stands in for "never blocks".
      const bool in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      EXPECT_TRUE(in_time) << dump.name << (read_by_someone ? " with a reader" : " without a reader");
      // Opening a reader unblocks a dump that is stuck in its open, so the test can still end.
      if (!in_time) {  // let the blocked dump go
        const int late = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        done.wait();
        close(late);
      }
      if (reader >= 0) {
        char got[64] = {};
        EXPECT_GT(read(reader, got, sizeof got - 1), 0) << dump.name;
        // The bytes read must begin with the dump's first line.
        EXPECT_EQ(std::string(got).rfind(dump.first, 0), 0u) << dump.name << ": " << got;
        close(reader);
      }
    }
    // The dump must write into the FIFO rather than replace it with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe)) << dump.name;
    std::filesystem::remove(pipe);
  }
}

TEST_F(Core, RegisterDumpListsEveryRegisterUnderItsHeadings) {
  CDebugger d(h_);
  d.m_nStopAddr = 0x90001000;
  PutMem(kRam, 0x04030201);
  PutMem(kRam + 4, 0xF0E0D0C0);
  arc_->target().core().set_reg(5, 0xABCDEF01);
  // 0x90001010 with the lowest byte first, written through space 2; it shows up as both CORE_PCL
  // and AUXI_PC.
  const uint8_t pc[4] = {0x10, 0x10, 0x00, 0x90};
  ASSERT_EQ(QV_WriteMemory(h_, aux_reg::kPc, 4, 2, pc), 0);
  d.DumpRegisters(kRam, false);
  const auto lines = FileLines(host_ / "debug.dmp");
  // One stop-address line, the core heading, 126 register lines and three further headings.
  ASSERT_EQ(lines.size(), 1u + 1u + 126u + 3u);
  // After the stop address come the eight bytes at kRam in unpadded hex: 0x04030201 gives 1 2 3 4,
  // and 0xF0E0D0C0 gives c0 d0 e0 f0.
  EXPECT_EQ(lines[0], "Stop address=\t90001000\t1\t2\t3\t4\tc0\td0\te0\tf0\t");
  EXPECT_EQ(lines[1], "Core registers list:");
  EXPECT_EQ(lines[2], "CORE_R0\t0");
  EXPECT_EQ(lines[7], "CORE_R5\tabcdef01");
  EXPECT_EQ(lines[27], "CORE_R25\t0");
  EXPECT_EQ(lines[28].substr(0, 8), "CORE_GP\t");
  EXPECT_EQ(lines[33].substr(0, 11), "CORE_BLINK\t");
  EXPECT_EQ(lines[34], "tarnwell core reg extensions");
  EXPECT_EQ(lines[35].substr(0, 18), "CORE_VESKDIVHIR32\t");
  EXPECT_EQ(lines[42], "CORE_PCL\t90001010");
  EXPECT_EQ(lines[43], "Auxi registers:");
  EXPECT_EQ(lines[44].substr(0, 12), "AUXI_STATUS\t");
  EXPECT_EQ(lines[50], "AUXI_PC\t90001010");
  EXPECT_EQ(lines[62], "Tarnwell extension aux regs:");
  EXPECT_EQ(lines[63].substr(0, 17), "AUXI_VESKAUXMAC0\t");
  EXPECT_EQ(lines[75].substr(0, 16), "AUXI_VESKEXTCFG\t");
  EXPECT_EQ(lines[80].substr(0, 14), "AUXI_D_CHACHE\t");
  EXPECT_EQ(lines[83].substr(0, 19), "AUXI_I_CHAHE_BUILD\t");
  EXPECT_EQ(lines[93].substr(0, 13), "AUXI_AP_AMV0\t");
  EXPECT_EQ(lines[116].substr(0, 12), "AUXI_AP_AC7\t");
  EXPECT_EQ(lines.back().substr(0, 21), "AUXI_AUX_IRQ_PENDING\t");
  // The registers were read one by one, in the file's order.
  std::size_t coreReads = 0, auxReads = 0;
  for (const auto& call : probe_->journal()) {
    if (call.opcode != PROBE_OP_READ_MEM) continue;
    coreReads += call.param == PROBE_SPACE_CORE_REG;
    auxReads += call.param == PROBE_SPACE_AUX_REG;
  }
  // 40 core plus 86 auxiliary reads, one per register line.
  EXPECT_EQ(coreReads, 40u);
  EXPECT_EQ(auxReads, 86u);

  d.DumpRegisters(kRam, true);
  // The error variant writes the same contents to debug.err.
  EXPECT_EQ(FileLines(host_ / "debug.err"), lines) << "the same dump under the other name";
}

TEST_F(Core, AProbeFailureEndsTheDumpWhereItIs) {
  CDebugger d(h_);
  // One read for the code bytes and 49 register reads succeed. After the 40 core registers, the
  // 50th register read is the tenth auxiliary one, and it fails.
  probe_->script_target_answers(1 + 49);  // the code bytes and 49 registers
  probe_->script({0x21});
  try {
    d.DumpRegisters(kRam, false);
    ADD_FAILURE() << "no exception";
  } catch (const CProbeException& e) {
    EXPECT_EQ(e.GetErrCode(), 0x01007021u) << "the 50th register is an auxiliary one";
  }
  // The file keeps everything written before the failure, ending at the last register that was
  // read.
  const auto lines = FileLines(host_ / "debug.dmp");
  EXPECT_EQ(lines.size(), 2u + 49u + 2u) << "the first line, 49 registers and the two headings before them";
  EXPECT_EQ(lines.back().substr(0, 17), "AUXI_STATUS32_L1\t");
}

}  // namespace
}  // namespace tctest
