// The stand-in loaders running on the simulated core: every series' flash loader erases and
// programs through the flash controller and reports in its mailbox, each target fault knob gives
// the loader's failure code or the halt it prevents, and the SDRAM set-up loader configures the
// SDRAM controller and halts itself.
#include <gtest/gtest.h>

#include "loader_driver.h"
#include "printers.h"
#include "sim/arc/devices.h"
#include "sim/arc/target.h"

namespace simarc::test {
namespace {

// The probe side straight on the target: every exchange first lets a running core advance.
struct DirectPort {
  Target& t;
  uint8_t reset() { return (t.advance(), t.reset()); }
  uint8_t run() { return (t.advance(), t.run()); }
  uint8_t run_state(uint32_t& state) {
    t.advance();
    state = t.run_state();
    return kDone;
  }
  uint8_t read(uint8_t space, uint32_t addr, uint8_t* out, uint32_t n) {
    t.advance();
    return t.read(static_cast<Space>(space), addr, out, n);
  }
  uint8_t write(uint8_t space, uint32_t addr, const uint8_t* data, uint32_t n) {
    t.advance();
    return t.write(static_cast<Space>(space), addr, data, n);
  }
  uint8_t set_bp(uint32_t addr, uint32_t& saved) { return (t.advance(), t.set_soft_bp(addr, saved)); }
  uint8_t clear_bp(uint32_t addr, uint32_t saved) { return (t.advance(), t.clear_soft_bp(addr, saved)); }
};

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

std::vector<uint8_t> flash_bytes(Target& t, uint32_t addr, std::size_t n) {
  std::vector<uint8_t> v(n);
  EXPECT_EQ(t.read(Space::Memory, addr, v.data(), n), kDone);
  return v;
}

class Loader : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    target.memory().turn_flash_journal_on();
    plan = loader_plan(GetParam());
    ASSERT_EQ(put_loader(port, plan), 0);
  }
  Target target;
  DirectPort port{target};
  LoaderPlan plan;
};

TEST_P(Loader, LiesInRamClearOfEveryMailboxAndEndsMainWithAReturn) {
  for (const ElfSegment& seg : plan.image.segments) {
    if (seg.type != 1) continue;
    EXPECT_GE(seg.vaddr, ARC_RAM_BASE + 0x70000);
    EXPECT_LE(seg.vaddr + seg.memsz, ARC_RAM_BASE + ARC_RAM_SIZE);
    // Mailboxes and buffers of every series: 0x90001700 (500) up to 0x90002100 + 0x8000.
    EXPECT_TRUE(seg.vaddr >= LOADER_MAILBOX_600 + LOADER_BUFFER_OFFSET + LOADER_BLOCK_LARGE ||
                seg.vaddr + seg.memsz <= LOADER_MAILBOX_500);
  }
  uint8_t last[2] = {};
  ASSERT_EQ(target.read(Space::Memory, plan.breakpoint, last, 2), kDone);
  EXPECT_EQ(last[0] | last[1] << 8, 0x7EE0) << "j_s [blink]";
}

TEST_P(Loader, ErasesProgramsAndReports0x5300ThroughTheFlashController) {
  const uint32_t start = ARC_FLASH_BASE + 0x100;
  const std::vector<uint8_t> data = pattern(plan.block, 3);
  const LoaderOutcome first =
      run_loader_command(port, plan, {data, start, ARC_FLASH_BASE + 0x100, ARC_FLASH_BASE + 0x100 + plan.block + 0x10});
  EXPECT_EQ(first.failed, 0);
  EXPECT_EQ(first.state, 2u) << "stopped at the breakpoint";
  EXPECT_EQ(first.pc, plan.breakpoint + 2);
  EXPECT_EQ(first.res, LOADER_OK);
  EXPECT_EQ(flash_bytes(target, start, data.size()), data);

  // A second command of the same loader, left in RAM across the reset: program only, at an odd
  // address and length; the bytes around it stay erased.
  const std::vector<uint8_t> more = pattern(13, 99);
  const uint32_t second_at = start + plan.block + 0x41;
  const LoaderOutcome second = run_loader_command(port, plan, {more, second_at, 0, 0});
  EXPECT_EQ(second.res, LOADER_OK);
  EXPECT_EQ(flash_bytes(target, second_at, more.size()), more);
  EXPECT_EQ(flash_bytes(target, second_at - 1, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(flash_bytes(target, second_at + 13, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

  // Only the controller changed flash: the erased pages, then the programmed words.
  const uint32_t erase_end = (ARC_FLASH_BASE + 0x100 + plan.block + 0x10 + FLASH_PAGE_SIZE - 1) & ~(FLASH_PAGE_SIZE - 1);
  const std::vector<FlashRecord> want = {
      {FlashWriter::Controller, FlashChange::Erase, ARC_FLASH_BASE, erase_end},
      {FlashWriter::Controller, FlashChange::Program, start, start + plan.block},
      {FlashWriter::Controller, FlashChange::Program, second_at - 1, second_at + 15}};
  EXPECT_EQ(target.memory().flash_journal(), want);
}

TEST_P(Loader, RefusesRangesOutsideFlashAndBlocksAboveItsBufferAndChecksWhatItWrote) {
  struct Case {
    const char* name;
    std::size_t len;
    uint32_t start, low, high;
    uint32_t res;
  };
  const Case cases[] = {
      {"more than one block", plan.block + 4, ARC_FLASH_BASE, 0, 0, LOADER_BAD_RANGE},
      {"data outside flash", 16, ARC_RAM_BASE, 0, 0, LOADER_BAD_RANGE},
      {"data past the end of flash", 16, ARC_FLASH_BASE + ARC_FLASH_SIZE - 8, 0, 0, LOADER_BAD_RANGE},
      {"erase range outside flash", 16, ARC_FLASH_BASE, ARC_FLASH_BASE, ARC_FLASH_BASE + ARC_FLASH_SIZE + 4,
       LOADER_BAD_RANGE},
      // Programming without erasing over bits already 0: the word reads back differently.
      {"no erase over programmed words", 16, ARC_FLASH_BASE + 0x40000, 0, 0, LOADER_VERIFY_FAILED},
  };
  const std::vector<uint8_t> zeros(16, 0);
  ASSERT_EQ(run_loader_command(port, plan, {zeros, ARC_FLASH_BASE + 0x40000, 0, 0}).res, LOADER_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoaderOutcome out = run_loader_command(port, plan, {pattern(c.len, 1), c.start, c.low, c.high});
    EXPECT_EQ(out.state, 2u);
    EXPECT_EQ(out.res, c.res);
  }
}

TEST_P(Loader, FaultKnobsGiveTheLoadersFailureCodesOrNoHalt) {
  const std::vector<uint8_t> data = pattern(64, 5);
  const LoaderCommand with_erase{data, ARC_FLASH_BASE + 0x100, ARC_FLASH_BASE, ARC_FLASH_BASE + 0x1000};

  target.memory().faults().erase_fails = true;
  EXPECT_EQ(run_loader_command(port, plan, with_erase).res, LOADER_ERASE_FAILED);
  target.memory().faults().erase_fails = false;

  target.memory().faults().program_fails = true;
  LoaderOutcome out = run_loader_command(port, plan, with_erase);
  EXPECT_EQ(out.res, LOADER_PROGRAM_FAILED);
  EXPECT_EQ(out.state, 2u);
  target.memory().faults().program_fails = false;

  target.memory().faults().stays_busy = true;
  EXPECT_EQ(run_loader_command(port, plan, with_erase).res, LOADER_BUSY_TIMEOUT);
  target.memory().faults().stays_busy = false;

  // The loader halts at its breakpoint without writing nRes: it keeps what the host left there.
  target.memory().faults().dropped_store = plan.mailbox + LOADER_RES;
  out = run_loader_command(port, plan, with_erase);
  EXPECT_EQ(out.state, 2u);
  EXPECT_EQ(out.pc, plan.breakpoint + 2);
  EXPECT_EQ(out.res, 0u);
  target.memory().faults().dropped_store.reset();

  // The program never halts: the polls end with the target still running.
  target.core().never_halt = true;
  out = run_loader_command(port, plan, with_erase, 200);
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(out.state, 0u);
  target.core().never_halt = false;

  // Without knobs the same command succeeds.
  EXPECT_EQ(run_loader_command(port, plan, with_erase).res, LOADER_OK);
}

INSTANTIATE_TEST_SUITE_P(Series, Loader, ::testing::Values(100u, 500u, 600u, 700u, 3000u, 3008u),
                         [](const auto& info) { return "WriteSF" + std::to_string(info.param); });

TEST(SdramLoader, ConfiguresTheSdramControllerAndHaltsItself) {
  Target target;
  const ElfImage image = read_elf_file(loader_path("QV08_Init_Sdram_RWN.elf"));
  load_segments(target, image);
  target.core().set_pc(image.entry);
  ASSERT_EQ(target.run(), kDone);
  for (unsigned i = 0; i < 1000 && target.run_state() == 0; ++i) target.advance();
  EXPECT_EQ(target.run_state(), 4u);
  EXPECT_EQ(target.core().reg(0), 0u) << "main's result: the SDRAM word read back";
  EXPECT_EQ(target.memory().sdram_config(), 0x00C3A00Du);
  for (const ElfSegment& seg : image.segments) {
    if (seg.type != 1) continue;
    EXPECT_GE(seg.vaddr, ARC_RAM_BASE + 0x60000);
    EXPECT_LE(seg.vaddr + seg.memsz, ARC_RAM_BASE + 0x70000) << "below the flash loaders";
  }
}

}  // namespace
}  // namespace simarc::test
