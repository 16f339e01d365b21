// The simulated target as the probe drives it: run states and the DEBUG/STATUS bits that go with
// them, forced halts and their causes, single steps, software and hardware breakpoints, the
// memories and registers the probe reaches, reset, the boot stub and the fault knobs of the core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arc_fixture.h"
#include "listing.h"
#include "printers.h"
#include "sim/arc/devices.h"
#include "sim/arc/elf_image.h"
#include "sim/arc/target.h"

namespace simarc::test {
namespace {

uint32_t read_word(Target& t, Space space, uint32_t addr) {
  uint32_t v = 0;
  EXPECT_EQ(t.read(space, addr, reinterpret_cast<uint8_t*>(&v), 4), kDone);
  return v;
}

void write_word(Target& t, Space space, uint32_t addr, uint32_t v) {
  ASSERT_EQ(t.write(space, addr, reinterpret_cast<const uint8_t*>(&v), 4), kDone);
}

uint16_t read_half(Target& t, uint32_t addr) {
  uint8_t b[2] = {};
  EXPECT_EQ(t.read(Space::Memory, addr, b, 2), kDone);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Runs until the core halts (or the exchanges run out).
void run_to_halt(Target& t, unsigned exchanges = 1000) {
  ASSERT_EQ(t.run(), kDone);
  for (unsigned i = 0; i < exchanges && t.run_state() == 0; ++i) t.advance();
}

struct HaltBits {
  uint32_t state, status_bit0, debug_step, debug_break, debug_self;
};

HaltBits bits(Target& t) {
  const uint32_t status = read_word(t, Space::AuxReg, aux::kStatus);
  const uint32_t debug = read_word(t, Space::AuxReg, aux::kDebug);
  return {t.run_state(), status & 1u, (debug >> 2) & 1u, (debug >> 29) & 1u, (debug >> 30) & 1u};
}

void expect_bits(Target& t, HaltBits want) {
  const HaltBits got = bits(t);
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.status_bit0, want.status_bit0);
  EXPECT_EQ(got.debug_step, want.debug_step);
  EXPECT_EQ(got.debug_break, want.debug_break);
  EXPECT_EQ(got.debug_self, want.debug_self);
}

class TargetWithCatalogue : public ::testing::Test {
 protected:
  TargetWithCatalogue() : isa_(read_listing(arcfixture::folder() + "/proof/expect/isa.dis", "isa")) {
    load_segments(t_, read_elf_file(arcfixture::folder() + "/proof/isa.elf"));
  }
  uint32_t at(const std::string& text) const { return address_of(isa_, text); }

  Target t_;
  Listing isa_;
};

TEST_F(TargetWithCatalogue, RunStatesWithTheirStatusAndDebugBits) {
  // After reset: halted (1), PC 0.
  expect_bits(t_, {1, 1, 0, 0, 0});
  EXPECT_EQ(read_word(t_, Space::AuxReg, aux::kPc), 0u);

  // Running: 0, STATUS bit 0 clear. "b 0" branches to itself for ever.
  write_word(t_, Space::AuxReg, aux::kPc, at("b 0"));
  ASSERT_EQ(t_.run(), kDone);
  t_.advance();
  expect_bits(t_, {0, 0, 0, 0, 0});

  // Stopped by the probe: 1, no reason bit.
  ASSERT_EQ(t_.stop(), kDone);
  expect_bits(t_, {1, 1, 0, 0, 0});
  EXPECT_EQ(t_.core().pc(), at("b 0"));

  // One step: 3 and DEBUG bit 2.
  ASSERT_EQ(t_.step(), kDone);
  expect_bits(t_, {3, 1, 1, 0, 0});

  // A stop of a halted core keeps its state.
  ASSERT_EQ(t_.stop(), kDone);
  EXPECT_EQ(t_.run_state(), 3u);

  // BRK_S: 2, DEBUG bit 29, PC = its address + 2.
  write_word(t_, Space::AuxReg, aux::kPc, at("brk_s"));
  run_to_halt(t_);
  expect_bits(t_, {2, 1, 0, 1, 0});
  EXPECT_EQ(t_.core().pc(), at("brk_s") + 2);
  // The 32-bit BRK too, with the PC past its 4 bytes.
  write_word(t_, Space::AuxReg, aux::kPc, at("brk"));
  run_to_halt(t_);
  expect_bits(t_, {2, 1, 0, 1, 0});
  EXPECT_EQ(t_.core().pc(), at("brk") + 4);

  // FLAG 1 (flag.eq with Z set): 4, DEBUG bit 30, PC on the next instruction.
  write_word(t_, Space::AuxReg, aux::kStatus32, 1u << 11);
  write_word(t_, Space::AuxReg, aux::kPc, at("flag.eq 0x1"));
  run_to_halt(t_);
  expect_bits(t_, {4, 1, 0, 0, 1});
  EXPECT_EQ(t_.core().pc(), at("flag.eq 0x1") + 4);

  // Reset from any state: 1 again, the reason bits gone.
  ASSERT_EQ(t_.reset(), kDone);
  expect_bits(t_, {1, 1, 0, 0, 0});
}

TEST_F(TargetWithCatalogue, BreakpointInADelaySlotResumesTheBranchOnceThePcIsRewound) {
  const uint32_t branch = at("b.d -4");
  const uint32_t slot = branch + 4;
  uint32_t saved = 0;
  ASSERT_EQ(t_.set_soft_bp(slot, saved), kDone);
  write_word(t_, Space::AuxReg, aux::kPc, branch);
  run_to_halt(t_);
  expect_bits(t_, {2, 1, 0, 1, 0});
  EXPECT_EQ(t_.core().pc(), slot + 2);

  // As the debugger does it: the instruction back, the PC onto it, then resume.
  ASSERT_EQ(t_.clear_soft_bp(slot, saved), kDone);
  write_word(t_, Space::AuxReg, aux::kPc, slot);
  ASSERT_EQ(t_.step(), kDone);
  EXPECT_EQ(t_.core().pc(), at("b 0")) << "the branch completes after its delay slot";

  // Left on the address after the breakpoint, the core goes on in sequence.
  ASSERT_EQ(t_.set_soft_bp(slot, saved), kDone);
  write_word(t_, Space::AuxReg, aux::kPc, branch);
  run_to_halt(t_);
  ASSERT_EQ(t_.clear_soft_bp(slot, saved), kDone);
  write_word(t_, Space::AuxReg, aux::kStatus32, 1u << 11);  // Z: the bne.d that follows falls through
  ASSERT_EQ(t_.step(), kDone);
  EXPECT_EQ(t_.core().pc(), at("bne.d -8") + 4 + 2) << "bne.d after the slot ran, not the b.d";
}

TEST_F(TargetWithCatalogue, ForcedHaltsRecordTheirCause) {
  struct Case {
    const char* name;
    const char* text;  // the instruction to run from (nullptr: the PC below)
    std::map<unsigned, uint32_t> regs;
    uint32_t pc;       // when text is nullptr
    HaltCause cause;
    uint32_t address;  // the access address (0: where the core halted)
    uint32_t halt_pc;  // where the core halts (0: the instruction's own address)
  };
  const Case cases[] = {
      {"load outside the map", "ld r0,[r1,r2]", {{1, 0xC0000000}, {2, 4}}, 0, HaltCause::Unmapped, 0xC0000004, 0},
      {"store outside the map", "st.di r0,[r1,8]", {{1, 0xA0000000}}, 0, HaltCause::Unmapped, 0xA0000008, 0},
      {"store into internal flash", "st.di r0,[r1,8]", {{1, ARC_FLASH_BASE}}, 0, HaltCause::ReadOnlyStore,
       ARC_FLASH_BASE + 8, 0},
      {"store into the boot ROM", "st.di r0,[r1,8]", {{1, 0}}, 0, HaltCause::ReadOnlyStore, 8, 0},
      {"byte access to a device register", "ldb_s r0,[r1,0x1f]", {{1, FLASH_CTL_BASE}}, 0, HaltCause::Unmapped,
       FLASH_CTL_BASE + 0x1F, 0},
      {"auxiliary register the core does not have", "lr r0,[r1]", {{1, 0x7777}}, 0, HaltCause::NotExecuted, 0, 0},
      {"fetch outside the map", nullptr, {}, 0xC0000000, HaltCause::Unmapped, 0, 0},
      {"fetch at an odd address", nullptr, {}, 0x90010001, HaltCause::Unmapped, 0, 0},
      {"jump outside the map", "j_s [r1]", {{1, 0xC0000000}}, 0, HaltCause::Unmapped, 0, 0xC0000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_.reset();
    for (const auto& [n, v] : c.regs) t_.core().set_reg(n, v);
    const uint32_t pc = c.text ? at(c.text) : c.pc;
    write_word(t_, Space::AuxReg, aux::kPc, pc);
    run_to_halt(t_);
    expect_bits(t_, {1, 1, 0, 0, 0});
    const ForcedHalt& f = t_.core().forced_halt();
    const uint32_t where = c.halt_pc ? c.halt_pc : pc;
    EXPECT_EQ(f.cause, c.cause);
    EXPECT_EQ(f.pc, where);
    EXPECT_EQ(t_.core().pc(), where) << "the PC stays on the instruction";
    EXPECT_EQ(f.address, c.address ? c.address : where);
    if (c.text && !c.halt_pc) {
      Fetch fetch;
      for (; fetch.count < 4; ++fetch.count) fetch.half[fetch.count] = read_half(t_, pc + 2 * fetch.count);
      EXPECT_EQ(f.word, decode(pc, fetch).word);
    }
  }
}

TEST(TargetHalts, InstructionsTheCoreDoesNotExecuteHaltItWithTheirWord) {
  Target t;
  load_segments(t, read_elf_file(arcfixture::elf_path("flow")));
  const Listing flow = read_listing(arcfixture::folder() + "/expect/flow.dis", "flow");
  const uint32_t trap = address_of(flow, "trap_s 0");
  write_word(t, Space::AuxReg, aux::kPc, trap);
  run_to_halt(t);
  EXPECT_EQ(t.run_state(), 1u);
  EXPECT_EQ(t.core().forced_halt().cause, HaltCause::NotExecuted);
  EXPECT_EQ(t.core().forced_halt().pc, trap);
  EXPECT_EQ(t.core().forced_halt().word, 0x781Eu);
}

TEST_F(TargetWithCatalogue, StepRunsOneInstructionLongImmediateIncludedAndNeedsAHaltedCore) {
  write_word(t_, Space::AuxReg, aux::kPc, at("add r0,r1,0x80000000"));
  ASSERT_EQ(t_.step(), kDone);
  EXPECT_EQ(t_.core().pc(), at("add r0,0x80000000,r1"));
  ASSERT_EQ(t_.step(), kDone);
  EXPECT_EQ(t_.core().pc(), at("mov r0,0x7fffffff"));

  ASSERT_EQ(t_.run(), kDone);
  EXPECT_EQ(t_.step(), kNotHalted);
  EXPECT_EQ(t_.run_state(), 0u);
}

TEST_F(TargetWithCatalogue, EachExchangeRunsAtMostTheBurstOfInstructions) {
  // From the start of the catalogue: 4-byte ALU forms in a row.
  write_word(t_, Space::AuxReg, aux::kPc, at("adc r0,r1,r2"));
  t_.set_burst(3);
  ASSERT_EQ(t_.run(), kDone);
  EXPECT_EQ(t_.core().pc(), at("adc r0,r1,r2")) << "nothing runs outside an exchange";
  t_.advance();
  EXPECT_EQ(t_.core().pc(), at("sbc.f r3,r3,-100") + 4);
  t_.advance();
  EXPECT_EQ(t_.core().pc(), at("bset r0,r1,0x1f"));
  EXPECT_EQ(t_.run_state(), 0u);
}

TEST_F(TargetWithCatalogue, SoftBreakpointsSwapInBrkSAndRestoreExactlyTheirHalfword) {
  const uint32_t a = at("ld_s r0,[r1,r2]");  // 16-bit forms two bytes apart
  const uint32_t before_a = read_word(t_, Space::Memory, a);
  const uint32_t before_b = read_word(t_, Space::Memory, a + 2);

  uint32_t saved_a = 0, saved_b = 0;
  ASSERT_EQ(t_.set_soft_bp(a, saved_a), kDone);
  EXPECT_EQ(saved_a, before_a) << "the 4 bytes found there";
  EXPECT_EQ(read_half(t_, a), kBrkS);
  ASSERT_EQ(t_.set_soft_bp(a + 2, saved_b), kDone);
  EXPECT_EQ(saved_b, before_b);
  EXPECT_EQ(saved_a & 0xFFFF0000u, before_a & 0xFFFF0000u);
  EXPECT_EQ(read_half(t_, a + 2), kBrkS);

  // Cleared in the order they were set: the first one's saved word carries the original second
  // halfword in its upper half, which must not come back over the second breakpoint.
  ASSERT_EQ(t_.clear_soft_bp(a, saved_a), kDone);
  EXPECT_EQ(read_half(t_, a), before_a & 0xFFFFu);
  EXPECT_EQ(read_half(t_, a + 2), kBrkS);
  ASSERT_EQ(t_.clear_soft_bp(a + 2, saved_b), kDone);
  EXPECT_EQ(read_word(t_, Space::Memory, a), before_a);
  EXPECT_EQ(read_word(t_, Space::Memory, a + 2), before_b);

  // An odd address acts on the halfword below it.
  ASSERT_EQ(t_.set_soft_bp(a + 1, saved_a), kDone);
  EXPECT_EQ(saved_a, before_a);
  EXPECT_EQ(read_half(t_, a), kBrkS);
  ASSERT_EQ(t_.clear_soft_bp(a + 1, saved_a), kDone);
  EXPECT_EQ(read_word(t_, Space::Memory, a), before_a);

  // A breakpoint stops the program there; cleared, the instruction runs again.
  ASSERT_EQ(t_.set_soft_bp(a, saved_a), kDone);
  write_word(t_, Space::AuxReg, aux::kPc, at("sth r0,[r1,255]"));
  t_.core().set_reg(1, 0x90001000);
  run_to_halt(t_);
  EXPECT_EQ(t_.run_state(), 2u);
  EXPECT_EQ(t_.core().pc(), a + 2);
  ASSERT_EQ(t_.clear_soft_bp(a, saved_a), kDone);
  write_word(t_, Space::AuxReg, aux::kPc, a);
  ASSERT_EQ(t_.step(), kDone);
  EXPECT_EQ(t_.core().pc(), a + 2);
  EXPECT_EQ(t_.run_state(), 3u);

  // Not in the boot ROM, nor outside the memories.
  EXPECT_EQ(t_.set_soft_bp(0x10, saved_a), kNotThere);
  EXPECT_EQ(t_.set_soft_bp(0xC0000000, saved_a), kNotThere);
  EXPECT_EQ(t_.clear_soft_bp(0xC0000000, saved_a), kNotThere);
}

TEST(TargetBreakpoints, InFlashTheyArePatchesOfTheProbeInTheJournal) {
  Target t;
  t.memory().turn_flash_journal_on();
  uint32_t saved = 0;
  ASSERT_EQ(t.set_soft_bp(0x80000100, saved), kDone);
  EXPECT_EQ(saved, 0xFFFFFFFFu);
  ASSERT_EQ(t.clear_soft_bp(0x80000100, saved), kDone);
  const std::vector<FlashRecord> want = {{FlashWriter::Probe, FlashChange::Patch, 0x80000100, 0x80000102},
                                         {FlashWriter::Probe, FlashChange::Patch, 0x80000100, 0x80000102}};
  EXPECT_EQ(t.memory().flash_journal(), want);
  EXPECT_EQ(read_word(t, Space::Memory, 0x80000100), 0xFFFFFFFFu);
}

TEST(TargetBreakpoints, HardwareBreakpointsAreKeptAndNeverFire) {
  Target t;
  load_segments(t, read_elf_file(arcfixture::folder() + "/proof/isa.elf"));
  const uint32_t words[3] = {0x90010004, 0x12, 0x34};
  ASSERT_EQ(t.set_hard_bp(2, words), kDone);
  EXPECT_EQ(t.hard_bps().at(2), (std::array<uint32_t, 3>{0x90010004, 0x12, 0x34}));
  write_word(t, Space::AuxReg, aux::kPc, 0x90010000);
  ASSERT_EQ(t.step(), kDone);
  ASSERT_EQ(t.step(), kDone);
  EXPECT_EQ(t.run_state(), 3u) << "passing the address does not stop the core";
  ASSERT_EQ(t.clear_hard_bp(2), kDone);
  EXPECT_TRUE(t.hard_bps().empty());
}

TEST(TargetMemory, TheProbeReachesTheFourMemoriesAndTheBootRomOnly) {
  Target t;
  struct Case {
    uint32_t addr;
    std::size_t count;
    uint8_t read, write;
  };
  const Case cases[] = {
      {ARC_RAM_BASE, 16, kDone, kDone},
      {ARC_RAM_BASE + ARC_RAM_SIZE - 4, 4, kDone, kDone},
      {ARC_RAM_BASE + ARC_RAM_SIZE - 2, 4, kNotThere, kNotThere},  // runs past the end
      {ARC_FLASH_BASE, 8, kDone, kDone},
      {ARC_FLASH_BASE + ARC_FLASH_SIZE, 4, kNotThere, kNotThere},
      {ARC_SQI_BASE + ARC_SQI_SIZE - 8, 8, kDone, kDone},
      {ARC_SDRAM_BASE + 0x123456, 8, kDone, kDone},
      {ARC_SDRAM_BASE + ARC_SDRAM_SIZE, 4, kNotThere, kNotThere},
      {0, 4, kDone, kNotThere},                            // boot ROM: read only
      {ARC_BOOT_ROM_SIZE, 4, kNotThere, kNotThere},
      {FLASH_CTL_STATUS, 4, kNotThere, kNotThere},         // device registers: programs only
      {SDRAM_CTL_CONFIG, 4, kNotThere, kNotThere},
      {0x70000000, 4, kNotThere, kNotThere},
      {0xFFFFFFFE, 4, kNotThere, kNotThere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    std::vector<uint8_t> buf(c.count, 0x5A);
    EXPECT_EQ(t.read(Space::Memory, c.addr, buf.data(), buf.size()), c.read);
    std::vector<uint8_t> data(c.count);
    for (std::size_t i = 0; i < c.count; ++i) data[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(t.write(Space::Memory, c.addr, data.data(), data.size()), c.write);
    if (c.write == kDone) {
      std::vector<uint8_t> back(c.count);
      EXPECT_EQ(t.read(Space::Memory, c.addr, back.data(), back.size()), kDone);
      EXPECT_EQ(back, data);
    }
  }
  // Untouched flash and SQI read erased, RAM and SDRAM zero.
  EXPECT_EQ(read_word(t, Space::Memory, ARC_FLASH_BASE + 0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(read_word(t, Space::Memory, ARC_SQI_BASE + 0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(read_word(t, Space::Memory, ARC_RAM_BASE + 0x1000), 0u);
  EXPECT_EQ(read_word(t, Space::Memory, ARC_SDRAM_BASE + 0x1000), 0u);
}

TEST(TargetMemory, TheBootRomHoldsTheBootStubAsBuilt) {
  const ElfImage boot = read_elf_file(arcfixture::folder() + "/loaders/boot.elf");
  ASSERT_EQ(boot.segments.size(), 1u);
  EXPECT_EQ(boot.segments[0].vaddr, 0u);
  EXPECT_EQ(boot_rom(), boot.segments[0].bytes);
  Target t;
  std::vector<uint8_t> rom(boot_rom().size());
  ASSERT_EQ(t.read(Space::Memory, 0, rom.data(), rom.size()), kDone);
  EXPECT_EQ(rom, boot_rom());
}

TEST(TargetMemory, ResetKeepsEveryMemoryAndClearsTheCore) {
  Target t;
  const uint32_t where[] = {ARC_RAM_BASE + 0x100, ARC_FLASH_BASE + 0x100, ARC_SQI_BASE + 0x100, ARC_SDRAM_BASE + 0x100};
  for (uint32_t a : where) write_word(t, Space::Memory, a, a ^ 0x5A5A5A5A);
  t.core().set_reg(5, 99);
  write_word(t, Space::AuxReg, aux::kPc, 0x90000000);
  ASSERT_EQ(t.reset(), kDone);
  for (uint32_t a : where) EXPECT_EQ(read_word(t, Space::Memory, a), a ^ 0x5A5A5A5Au);
  EXPECT_EQ(t.core().reg(5), 0u);
  EXPECT_EQ(t.core().pc(), 0u);
  EXPECT_EQ(t.run_state(), 1u);
}

TEST(TargetRegisters, CoreRegistersAsTheProbeSeesThem) {
  Target t;
  for (uint32_t n = 0; n < 63; ++n) write_word(t, Space::CoreReg, n, 0x1000 + n);
  for (uint32_t n = 0; n < 63; ++n) EXPECT_EQ(read_word(t, Space::CoreReg, n), 0x1000 + n);
  // 63 reads PCL and cannot be written.
  write_word(t, Space::AuxReg, aux::kPc, 0x90010006);
  EXPECT_EQ(read_word(t, Space::CoreReg, 63), 0x90010004u);
  uint32_t v = 1;
  EXPECT_EQ(t.write(Space::CoreReg, 63, reinterpret_cast<uint8_t*>(&v), 4), kNotThere);
  EXPECT_EQ(t.read(Space::CoreReg, 64, reinterpret_cast<uint8_t*>(&v), 4), kNotThere);
  // A run of registers, 4 bytes each, the last one partly.
  uint8_t run[10] = {};
  ASSERT_EQ(t.read(Space::CoreReg, 13, run, sizeof run), kDone);
  uint32_t r13 = 0, r14 = 0;
  std::memcpy(&r13, run, 4);
  std::memcpy(&r14, run + 4, 4);
  EXPECT_EQ(r13, 0x100Du);
  EXPECT_EQ(r14, 0x100Eu);
  EXPECT_EQ(run[8] | run[9] << 8, 0x100F);
  const uint8_t low[2] = {0xEF, 0xBE};
  ASSERT_EQ(t.write(Space::CoreReg, 20, low, 2), kDone);
  EXPECT_EQ(read_word(t, Space::CoreReg, 20), 0xBEEFu) << "the upper bytes of a partial register stay";
  // A run that reaches past 63 is refused whole.
  uint8_t big[12] = {};
  EXPECT_EQ(t.write(Space::CoreReg, 61, big, sizeof big), kNotThere);
  EXPECT_EQ(read_word(t, Space::CoreReg, 61), 0x103Du);
}

TEST(TargetRegisters, TheDumpListOfAuxiliaryRegistersReadsBackWhatWasWritten) {
  // Plain storage registers of the dump list (the ones the core gives a meaning are checked
  // below).
  const uint32_t plain[] = {0x1,   0xB,   0xC,   0x11,  0x21,  0x22,  0x23,  0x25,  0x41,  0x43,  0x44,
                            0x45,  0x46,  0x47,  0x49,  0x4A,  0x4C,  0x7A,  0x9F,  0xA0,  0x63,  0x65,
                            0x68,  0x6E,  0x72,  0x75,  0x76,  0x77,  0x7B,  0x7C,  0x7D,  0x7F,  0x100,
                            0x101, 0x102, 0x200, 0x201, 0x220, 0x230, 0x237, 0x400, 0x401, 0x402, 0x403,
                            0x404, 0x40A, 0x40B, 0x40C, 0x40D, 0x412, 0x413, 0x414, 0x415, 0x416, 0xFFFF8000u,
                            aux::kIdentity, aux::kIvic, aux::kLpStart, aux::kLpEnd};
  Target t;
  EXPECT_EQ(read_word(t, Space::AuxReg, aux::kIdentity), Core::kIdentityValue);
  for (uint32_t n : plain) {
    SCOPED_TRACE(n);
    write_word(t, Space::AuxReg, n, n * 7 + 1);
    EXPECT_EQ(read_word(t, Space::AuxReg, n), n * 7 + 1);
  }
  uint32_t v = 0;
  EXPECT_EQ(t.read(Space::AuxReg, 0x238, reinterpret_cast<uint8_t*>(&v), 4), kNotThere);
  EXPECT_EQ(t.write(Space::AuxReg, 0x8, reinterpret_cast<uint8_t*>(&v), 4), kNotThere);
}

TEST(TargetRegisters, DebugBit24IsStoredAndChangesNothing) {
  Target t;
  write_word(t, Space::AuxReg, aux::kDebug, read_word(t, Space::AuxReg, aux::kDebug) | 0x01000000u);
  EXPECT_EQ(read_word(t, Space::AuxReg, aux::kDebug), 0x01000000u);
  EXPECT_EQ(t.run_state(), 1u);
  // The reason bits are the core's: writing them does not make a halt reason.
  write_word(t, Space::AuxReg, aux::kDebug, 0x61000004u);
  EXPECT_EQ(read_word(t, Space::AuxReg, aux::kDebug), 0x01000000u);
  EXPECT_EQ(t.run_state(), 1u);
}

TEST(TargetRegisters, DataCacheFlushIsBusyForSomeReadsOfDcCtrl) {
  Target t;
  write_word(t, Space::AuxReg, aux::kDcCtrl, 0xC2);
  write_word(t, Space::AuxReg, aux::kDcFlsh, 1);
  for (unsigned i = 0; i < Core::kFlushPolls; ++i) EXPECT_EQ(read_word(t, Space::AuxReg, aux::kDcCtrl), 0x1C2u);
  EXPECT_EQ(read_word(t, Space::AuxReg, aux::kDcCtrl), 0xC2u);

  // Knob: the flush bit never clears.
  t.core().flush_stuck = true;
  write_word(t, Space::AuxReg, aux::kDcFlsh, 1);
  for (unsigned i = 0; i < 50; ++i) EXPECT_EQ(read_word(t, Space::AuxReg, aux::kDcCtrl) & kDcCtrlFlushing, kDcCtrlFlushing);
}

TEST_F(TargetWithCatalogue, NeverHaltKnobTurnsBreakpointsAndFlagIntoNothing) {
  t_.core().never_halt = true;
  write_word(t_, Space::AuxReg, aux::kPc, at("brk_s"));
  ASSERT_EQ(t_.step(), kDone);
  EXPECT_EQ(t_.run_state(), 3u);
  EXPECT_EQ(t_.core().pc(), at("brk"));
  write_word(t_, Space::AuxReg, aux::kStatus32, 1u << 11);
  write_word(t_, Space::AuxReg, aux::kPc, at("flag.eq 0x1"));
  ASSERT_EQ(t_.step(), kDone);
  EXPECT_EQ(t_.run_state(), 3u);
}

TEST(TargetBoot, TheBootStubEntersThroughTheHeadRecordOrHalts) {
  // Without a head record: the stub reaches its trap_s at 0x1C.
  Target t;
  run_to_halt(t);
  EXPECT_EQ(t.run_state(), 1u);
  EXPECT_EQ(t.core().forced_halt().cause, HaltCause::NotExecuted);
  EXPECT_EQ(t.core().forced_halt().pc, 0x1Cu);
  EXPECT_EQ(t.core().forced_halt().word, 0x781Eu);

  // With one (written here as a patch), the flash-linked program runs from its entry to its end.
  const ElfImage flash = read_elf_file(arcfixture::elf_path("flash"));
  load_segments(t, flash);
  write_word(t, Space::Memory, ARC_FLASH_BASE, ARC_HEAD_MAGIC);
  write_word(t, Space::Memory, ARC_HEAD_ENTRY, flash.entry);
  ASSERT_EQ(t.reset(), kDone);
  run_to_halt(t);
  EXPECT_EQ(t.run_state(), 4u);
  EXPECT_EQ(t.core().reg(0), 8u);  // main's result
  EXPECT_EQ(read_word(t, Space::Memory, flash.symbol("g_seed")), 0xACE1D6DCu);
}

}  // namespace
}  // namespace simarc::test
