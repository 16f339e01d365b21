// The simulated ARC target driven through JtagPod's exports (the shared library as programs link
// it, reaching the test's device bus) and the simulated JTAG probe, over both of the probe's
// transports: the proof programs run to their end state, a stand-in loader
// programs flash as the debugger's flash programming drives it (and each fault knob gives its
// outcome), and a breakpoint on a source line stops the program there and comes out again
// leaving the original instruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "arc_fixture.h"
#include "devices/sim_bus.h"
#include "jtagpod/jtagpod.h"
#include "loader_driver.h"
#include "own_busy_word.h"
#include "platform/paths.h"
#include "proof_programs.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/devices.h"
#include "sim/jtag_probe.h"

namespace simarc::test {
namespace {

// Never the machine's own busy word: programs that use a real probe share that one.
const busy_testing::OwnBusyWord own_word("sim-arc-jtagpod");

enum class Transport { Scsi, Usb };

class ThroughJtagPod : public ::testing::TestWithParam<Transport> {
 public:
  // Runs as the debugger's probe adapter does: the instruction-cache invalidate, then run.
  int execute() {
    write_word(2, aux::kIvic, 0);
    return QV_Excute(h_);
  }

 protected:
  void SetUp() override {
    target().memory().turn_flash_journal_on();
    if (GetParam() == Transport::Scsi) {
      probe_->attach_drive(bus_, 'F', devices::DriveType::Removable);
    } else {
      probe_->attach_usb(bus_, "\\\\?\\usb#vid_0b6a&pid_5346#5&1a2b3c&0&2#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}");
    }
    ASSERT_EQ(QV_OpenUsb(0, &h_), 0);
  }
  void TearDown() override { EXPECT_EQ(QV_CloseUsb(h_), 0); }

  Target& target() { return arc_->target(); }

  int write_word(int space, uint32_t addr, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return QV_WriteMemory(h_, addr, 4, space, b);
  }
  uint32_t read_word(int space, uint32_t addr) {
    uint8_t b[4] = {};
    int n = 0;
    EXPECT_EQ(QV_ReadMemory(h_, addr, 4, space, b, &n), 0);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
  }
  // Polls the run state until it is not 0; the last state read.
  int wait_halt(unsigned polls = 100000) {
    int state = 0;
    for (unsigned i = 0; i < polls; ++i) {
      EXPECT_EQ(QV_RunState(h_, &state), 0);
      if (state != 0) break;
    }
    return state;
  }
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<ArcProbeTarget> arc_ = std::make_shared<ArcProbeTarget>();
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>(arc_);
  void* h_ = nullptr;
};

// The probe side of the loader sequence as JtagPod's exports.
struct PodPort {
  ThroughJtagPod& bench;
  void* h;
  uint8_t reset() { return static_cast<uint8_t>(QV_Reset(h, 0)); }
  uint8_t run() { return static_cast<uint8_t>(bench.execute()); }
  uint8_t run_state(uint32_t& state) {
    int s = 0;
    const int r = QV_RunState(h, &s);
    state = static_cast<uint32_t>(s) & 0xFFu;
    return static_cast<uint8_t>(r);
  }
  uint8_t read(uint8_t space, uint32_t addr, uint8_t* out, uint32_t n) {
    int got = 0;
    return static_cast<uint8_t>(QV_ReadMemory(h, addr, n, space, out, &got));
  }
  uint8_t write(uint8_t space, uint32_t addr, const uint8_t* data, uint32_t n) {
    return static_cast<uint8_t>(QV_WriteMemory(h, addr, n, space, data));
  }
  uint8_t set_bp(uint32_t addr, uint32_t& saved) { return static_cast<uint8_t>(QV_SetSoftBP(h, 0, addr, &saved)); }
  uint8_t clear_bp(uint32_t addr, uint32_t saved) { return static_cast<uint8_t>(QV_ClrSoftBP(h, 0, addr, saved)); }
};

TEST_P(ThroughJtagPod, ProofProgramsRunToTheHostsResults) {
  for (const char* program : {"arith", "sort", "bits", "lists", "switch", "wide"}) {
    const HostResult& host = host_result(program);
    for (const char* level : {"O0", "O1", "O2", "Os"}) {
      SCOPED_TRACE(std::string(program) + "-" + level);
      const ElfImage image = read_elf_file(proof_elf(program, level));
      ASSERT_EQ(QV_Reset(h_, 0), 0);
      for (const ElfSegment& seg : image.segments) {
        std::vector<uint8_t> bytes(seg.memsz, 0);
        std::copy(seg.bytes.begin(), seg.bytes.end(), bytes.begin());
        ASSERT_EQ(QV_WriteMemory(h_, seg.vaddr, seg.memsz, 0, bytes.data()), 0);
      }
      ASSERT_EQ(write_word(1, kRegSp, image.symbol("__stack_top")), 0);
      ASSERT_EQ(write_word(2, aux::kPc, image.entry), 0);
      ASSERT_EQ(execute(), 0);
      ASSERT_EQ(wait_halt(), 4) << "halted by its own flag 1";
      EXPECT_EQ(read_word(1, 0), host.main_result);
      std::vector<uint32_t> words(host.words.size());
      int n = 0;
      ASSERT_EQ(QV_ReadMemory(h_, image.symbol(std::string(program) + "_result"), 4 * words.size(), 0,
                              reinterpret_cast<uint8_t*>(words.data()), &n),
                0);
      EXPECT_EQ(words, host.words);
    }
  }
}

TEST_P(ThroughJtagPod, LoaderProgramsFlashAndReports0x5300AndEachKnobGivesItsOutcome) {
  PodPort port{*this, h_};
  // The loader as programs find it: installed beside the host program.
  const LoaderPlan plan = loader_plan(600, platform::host_folder());
  ASSERT_EQ(put_loader(port, plan), 0);

  // One block of a program linked to flash from 0x80000100: the head record's page is erased
  // with it, as the first command of a download carries the whole range.
  std::vector<uint8_t> data(plan.block);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  const LoaderCommand command{data, ARC_FLASH_BASE + 0x100, ARC_FLASH_BASE + 0x100,
                              ARC_FLASH_BASE + 0x100 + plan.block};
  LoaderOutcome out = run_loader_command(port, plan, command);
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(out.state, 2u);
  EXPECT_EQ(out.pc, plan.breakpoint + 2);
  EXPECT_EQ(out.res, LOADER_OK);
  std::vector<uint8_t> back(data.size());
  int n = 0;
  ASSERT_EQ(QV_ReadMemory(h_, ARC_FLASH_BASE + 0x100, back.size(), 0, back.data(), &n), 0);
  EXPECT_EQ(back, data);
  // Every change of flash came from the flash controller: the loader wrote it.
  ASSERT_FALSE(target().memory().flash_journal().empty());
  for (const FlashRecord& r : target().memory().flash_journal()) EXPECT_EQ(r.writer, FlashWriter::Controller);
  // The breakpoint is gone again: main ends with its return.
  EXPECT_EQ(read_word(0, plan.breakpoint) & 0xFFFFu, 0x7EE0u);

  // Target fault knobs.
  MemoryFaults& faults = target().memory().faults();
  faults.erase_fails = true;
  EXPECT_EQ(run_loader_command(port, plan, command).res, LOADER_ERASE_FAILED);
  faults.erase_fails = false;
  faults.program_fails = true;
  EXPECT_EQ(run_loader_command(port, plan, command).res, LOADER_PROGRAM_FAILED);
  faults.program_fails = false;
  faults.stays_busy = true;
  EXPECT_EQ(run_loader_command(port, plan, command).res, LOADER_BUSY_TIMEOUT);
  faults.stays_busy = false;

  // Halts at the breakpoint without writing nRes: the debugger's download cleared it first and
  // reads 0; the stand-alone path leaves it as the last command left it.
  faults.dropped_store = plan.mailbox + LOADER_RES;
  out = run_loader_command(port, plan, command);
  EXPECT_EQ(out.state, 2u);
  EXPECT_EQ(out.res, 0u);
  LoaderCommand keep = command;
  keep.clear_res = false;
  ASSERT_EQ(write_word(0, plan.mailbox + LOADER_RES, 0x1234), 0);
  EXPECT_EQ(run_loader_command(port, plan, keep).res, 0x1234u);
  faults.dropped_store.reset();

  // The program never halts: polling sees state 0 for as long as it goes on.
  target().core().never_halt = true;
  out = run_loader_command(port, plan, command, 300);
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(out.state, 0u);
  ASSERT_EQ(QV_Stop(h_), 0);
  target().core().never_halt = false;

  // DC_CTRL's flush bit never clears.
  target().core().flush_stuck = true;
  ASSERT_EQ(write_word(2, aux::kDcFlsh, 1), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_word(2, aux::kDcCtrl) & kDcCtrlFlushing, kDcCtrlFlushing);
  target().core().flush_stuck = false;

  EXPECT_EQ(run_loader_command(port, plan, command).res, LOADER_OK);
}

TEST_P(ThroughJtagPod, EverySeriesLoaderProgramsABlock) {
  PodPort port{*this, h_};
  uint32_t at = ARC_FLASH_BASE + 0x100;
  for (unsigned series : {100u, 500u, 600u, 700u, 3000u, 3008u}) {
    SCOPED_TRACE(series);
    const LoaderPlan plan = loader_plan(series, platform::host_folder());
    ASSERT_EQ(put_loader(port, plan), 0);
    std::vector<uint8_t> data(plan.block);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + series);
    const LoaderOutcome out = run_loader_command(port, plan, {data, at, at, at + plan.block});
    EXPECT_EQ(out.state, 2u);
    EXPECT_EQ(out.res, LOADER_OK);
    std::vector<uint8_t> back(data.size());
    int n = 0;
    ASSERT_EQ(QV_ReadMemory(h_, at, back.size(), 0, back.data(), &n), 0);
    EXPECT_EQ(back, data);
    at = (at + plan.block + FLASH_PAGE_SIZE) & ~(FLASH_PAGE_SIZE - 1);
  }
}

// Burning the flash-linked program as the stand-alone flash programming plans it (series 600):
// the loader into RAM, the head record with the erase range, the code segment in blocks, the
// RAM segment through the probe; then a run from address 0 boots it through the head record.
TEST_P(ThroughJtagPod, FlashLinkedProgramBurntThroughTheLoaderBootsFromAddressZero) {
  PodPort port{*this, h_};
  const LoaderPlan plan = loader_plan(600, platform::host_folder());
  ASSERT_EQ(put_loader(port, plan), 0);
  const ElfImage program = read_elf_file(arcfixture::elf_path("flash"));
  uint32_t low = 0xFFFFFFFFu, high = 0;
  for (const ElfSegment& seg : program.segments) {
    if ((seg.vaddr >> 24) != (ARC_FLASH_BASE >> 24)) continue;
    low = std::min(low, seg.vaddr);
    high = std::max(high, seg.vaddr + seg.memsz);
  }
  ASSERT_EQ(low, ARC_FLASH_BASE + 0x100);

  std::vector<uint8_t> head(8);
  probe_put_u32(head.data(), ARC_HEAD_MAGIC);
  probe_put_u32(head.data() + 4, program.entry);
  EXPECT_EQ(run_loader_command(port, plan, {head, ARC_FLASH_BASE, ARC_FLASH_BASE, high}).res, LOADER_OK);
  for (const ElfSegment& seg : program.segments) {
    std::vector<uint8_t> bytes(seg.memsz, 0);
    std::copy(seg.bytes.begin(), seg.bytes.end(), bytes.begin());
    if ((seg.vaddr >> 24) != (ARC_FLASH_BASE >> 24)) {
      ASSERT_EQ(QV_WriteMemory(h_, seg.vaddr, seg.memsz, 0, bytes.data()), 0);
      continue;
    }
    for (uint32_t pos = 0; pos < seg.memsz; pos += plan.block) {
      const uint32_t n = std::min(plan.block, seg.memsz - pos);
      const std::vector<uint8_t> block(bytes.begin() + pos, bytes.begin() + pos + n);
      EXPECT_EQ(run_loader_command(port, plan, {block, seg.vaddr + pos, 0, 0}).res, LOADER_OK);
    }
  }
  for (const FlashRecord& r : target().memory().flash_journal()) EXPECT_EQ(r.writer, FlashWriter::Controller);

  ASSERT_EQ(QV_Reset(h_, 0), 0);
  ASSERT_EQ(write_word(2, aux::kPc, 0), 0);
  ASSERT_EQ(execute(), 0);
  EXPECT_EQ(wait_halt(), 4);
  EXPECT_EQ(read_word(1, 0), 8u);  // main's result
  EXPECT_EQ(read_word(0, program.symbol("g_seed")), 0xACE1D6DCu);
}

// The download's SDRAM phase: the set-up loader written, started and left alone; it has done its
// work by the end of the next exchange (the next phase's reset), and the reset keeps it set up.
TEST_P(ThroughJtagPod, SdramLoaderRunsWithinTheNextExchangeAndItsSetUpOutlivesTheReset) {
  const ElfImage sdram = read_elf_file(platform::host_folder() + "QV08_Init_Sdram_RWN.elf");
  for (const ElfSegment& seg : sdram.segments) {
    std::vector<uint8_t> bytes(seg.memsz, 0);
    std::copy(seg.bytes.begin(), seg.bytes.end(), bytes.begin());
    ASSERT_EQ(QV_WriteMemory(h_, seg.vaddr, seg.memsz, 0, bytes.data()), 0);
  }
  ASSERT_EQ(write_word(2, aux::kPc, sdram.entry), 0);
  ASSERT_EQ(execute(), 0);
  EXPECT_FALSE(target().memory().sdram_config()) << "nothing runs outside an exchange";
  ASSERT_EQ(QV_Reset(h_, 0), 0);
  EXPECT_EQ(target().memory().sdram_config(), 0x00C3A00Du);
  EXPECT_EQ(read_word(0, ARC_SDRAM_BASE), 0x5AA5C33Cu);
}

TEST_P(ThroughJtagPod, BreakpointOnALineStopsThereAndClearingItRestoresTheInstruction) {
  const ElfImage flow = read_elf_file(arcfixture::elf_path("flow"));
  for (const ElfSegment& seg : flow.segments) {
    std::vector<uint8_t> bytes(seg.memsz, 0);
    std::copy(seg.bytes.begin(), seg.bytes.end(), bytes.begin());
    ASSERT_EQ(QV_WriteMemory(h_, seg.vaddr, seg.memsz, 0, bytes.data()), 0);
  }
  // A line of main past its prologue: its second row.
  const uint32_t main_at = flow.symbol("main");
  std::vector<uint32_t> lines;
  for (const auto& row : arcfixture::read_rows("flow"))
    if (!row.end && row.addr >= main_at && row.addr < main_at + flow.symbols.at("main").size) lines.push_back(row.addr);
  ASSERT_GE(lines.size(), 2u);
  const uint32_t line = lines[1];
  const uint32_t original = read_word(0, line);

  uint32_t saved = 0;
  ASSERT_EQ(QV_SetSoftBP(h_, 0, line, &saved), 0);
  EXPECT_EQ(saved, original);
  EXPECT_EQ(read_word(0, line) & 0xFFFFu, 0x7FFFu) << "BRK_S in place";
  ASSERT_EQ(write_word(2, aux::kPc, flow.entry), 0);
  ASSERT_EQ(execute(), 0);
  EXPECT_EQ(wait_halt(), 2);
  EXPECT_EQ(read_word(2, aux::kPc), line + 2);
  EXPECT_EQ(read_word(1, kRegPcl), (line + 2) & ~3u);
  EXPECT_EQ((read_word(2, aux::kDebug) >> 29) & 1u, 1u);
  EXPECT_EQ(read_word(2, aux::kStatus) & 1u, 1u);

  ASSERT_EQ(QV_ClrSoftBP(h_, 0, line, saved), 0);
  EXPECT_EQ(read_word(0, line), original);
  // Back onto the line, as the debugger rewinds the PC: the program runs on to its end.
  ASSERT_EQ(write_word(2, aux::kPc, line), 0);
  ASSERT_EQ(execute(), 0);
  EXPECT_EQ(wait_halt(), 4);
  EXPECT_EQ(read_word(1, 0), 149993u);  // flow's result
}

TEST_P(ThroughJtagPod, RunStatesStepStopResetAndTheProbesOwnCalls) {
  const ElfImage image = read_elf_file(proof_elf("sort", "O2"));
  for (const ElfSegment& seg : image.segments) {
    std::vector<uint8_t> bytes(seg.memsz, 0);
    std::copy(seg.bytes.begin(), seg.bytes.end(), bytes.begin());
    ASSERT_EQ(QV_WriteMemory(h_, seg.vaddr, seg.memsz, 0, bytes.data()), 0);
  }
  int state = -1;
  ASSERT_EQ(QV_RunState(h_, &state), 0);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(write_word(2, aux::kPc, image.entry), 0);
  ASSERT_EQ(QV_Step(h_, 0), 0);
  ASSERT_EQ(QV_RunState(h_, &state), 0);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(read_word(2, aux::kDebug) & 4u, 4u);
  EXPECT_EQ(read_word(2, aux::kPc), image.entry + 8) << "mov sp, limm";

  target().set_burst(50);
  ASSERT_EQ(execute(), 0);
  ASSERT_EQ(QV_RunState(h_, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(read_word(2, aux::kStatus) & 1u, 0u);
  EXPECT_EQ(QV_Step(h_, 0), static_cast<int>(kNotHalted));
  ASSERT_EQ(QV_Stop(h_), 0);
  ASSERT_EQ(QV_RunState(h_, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(read_word(2, aux::kDebug) & 0x60000004u, 0u);

  ASSERT_EQ(QV_Reset(h_, 0), 0);
  EXPECT_EQ(read_word(2, aux::kPc), 0u);
  EXPECT_EQ(read_word(0, image.entry), image.segments[0].bytes[0] | image.segments[0].bytes[1] << 8 |
                                           image.segments[0].bytes[2] << 16 |
                                           static_cast<uint32_t>(image.segments[0].bytes[3]) << 24)
      << "the reset keeps RAM";

  uint8_t id[QV_IDCODE_MAX] = {};
  ASSERT_EQ(QV_ReadIDCode(h_, id), 0);
  EXPECT_EQ(probe_get_u32(id), Target::kIdCode);
  uint8_t version[QV_VERSION_MAX] = {};
  ASSERT_EQ(QV_ReadProbeVersion(h_, version), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(version), ArcProbeTarget::kVersion);
  EXPECT_EQ(QV_TestScanChain(h_), 0);
  ASSERT_EQ(QV_SetHardBP(h_, 1, 0x90010000, 0, 0), 0);
  EXPECT_EQ(target().hard_bps().count(1), 1u);

  uint8_t b[4] = {};
  int n = 0;
  EXPECT_EQ(QV_ReadMemory(h_, 0xC0000000, 4, 0, b, &n), 0x21);
  EXPECT_EQ(QV_ReadMemory(h_, 0x7777, 4, 2, b, &n), 0x21);
}

INSTANTIATE_TEST_SUITE_P(Transports, ThroughJtagPod, ::testing::Values(Transport::Scsi, Transport::Usb),
                         [](const auto& info) { return info.param == Transport::Scsi ? "SCSI" : "USB"; });

}  // namespace
}  // namespace simarc::test
