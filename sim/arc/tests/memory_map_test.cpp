// The memory map as programs see it: the flash controller (erase by pages, programming that only
// clears bits, busy and error bits, its fault knobs, the journal of who changed flash), the SDRAM
// controller, read-only memories and device registers that take words only.
#include <gtest/gtest.h>

#include <vector>

#include "sim/arc/devices.h"
#include "printers.h"
#include "sim/arc/memory_map.h"

namespace simarc {
namespace {

// EXPECT rather than ASSERT, so a refused load is recorded and the caller still gets a value, 0 on
// failure, and the test goes on.
uint32_t load(MemoryMap& m, uint32_t addr) {
  uint32_t v = 0;
  EXPECT_EQ(m.load(addr, 4, v), Access::Ok);
  return v;
}

// Every helper store must succeed; ASSERT_EQ in a void helper ends only this helper on failure.
void store(MemoryMap& m, uint32_t addr, uint32_t v) { ASSERT_EQ(m.store(addr, 4, v), Access::Ok); }

// Polls STATUS until BUSY clears; the number of polls that read busy.
unsigned busy_polls(MemoryMap& m, unsigned limit = 100) {
  // Counts the loads that read BUSY and stops at `limit`, so a controller that never finishes
  // returns exactly `limit`, as FaultKnobs expects with 1000.
  unsigned n = 0;
  while (n < limit && (load(m, FLASH_CTL_STATUS) & FLASH_STATUS_BUSY)) ++n;
  return n;
}

// CMD is written last: ADDR and DATA must already hold the word and its address when the command
// store starts the controller.
void program(MemoryMap& m, uint32_t addr, uint32_t word) {
  store(m, FLASH_CTL_ADDR, addr);
  store(m, FLASH_CTL_DATA, word);
  store(m, FLASH_CTL_CMD, FLASH_CMD_PROGRAM);
}

// Same order as program: LOW and HIGH first, then CMD.
void erase(MemoryMap& m, uint32_t low, uint32_t high) {
  store(m, FLASH_CTL_LOW, low);
  store(m, FLASH_CTL_HIGH, high);
  store(m, FLASH_CTL_CMD, FLASH_CMD_ERASE);
}

TEST(FlashController, ProgrammingClearsBitsOnlyAndEraseSetsWholePagesBack) {
  MemoryMap m;
  m.turn_flash_journal_on();
  program(m, ARC_FLASH_BASE + 0x1004, 0x12345678);
  EXPECT_EQ(busy_polls(m), MemoryMap::kProgramBusyPolls);
  EXPECT_EQ(load(m, FLASH_CTL_STATUS), 0u);
  EXPECT_EQ(load(m, ARC_FLASH_BASE + 0x1004), 0x12345678u);
  program(m, ARC_FLASH_BASE + 0x1006, 0xFFFF0F0F);  // ADDR & ~3: the same word
  busy_polls(m);
  // Programming ANDs the new word into the old: 0x5678 & 0x0F0F = 0x0608, so 0x12345678 becomes
  // 0x12340608.
  EXPECT_EQ(load(m, ARC_FLASH_BASE + 0x1004), 0x12340608u) << "only 1 -> 0";

  // An erase reaches every page the range touches: here the page at 0x1000 and 0x2000.
  program(m, ARC_FLASH_BASE + 0x2FFC, 0);
  program(m, ARC_FLASH_BASE + 0x3000, 0);  // refused: the controller is busy
  // The refused command sets ERROR while the first program is still busy; the wait below lets that
  // program finish.
  EXPECT_EQ(load(m, FLASH_CTL_STATUS) & FLASH_STATUS_ERROR, FLASH_STATUS_ERROR);
  busy_polls(m);
  // Programmed again once idle, so the word just past the erase range holds 0 and shows that the
  // erase stops at the page boundary.
  program(m, ARC_FLASH_BASE + 0x3000, 0);
  busy_polls(m);
  // Both ends widen to pages: 0x1FF0 rounds down to 0x1000, 0x2001 rounds up to 0x3000, as the
  // journal's erase record shows.
  erase(m, ARC_FLASH_BASE + 0x1FF0, ARC_FLASH_BASE + 0x2001);
  EXPECT_EQ(busy_polls(m), MemoryMap::kEraseBusyPolls);
  EXPECT_EQ(load(m, FLASH_CTL_STATUS), 0u);
  EXPECT_EQ(load(m, ARC_FLASH_BASE + 0x1004), 0xFFFFFFFFu);
  EXPECT_EQ(load(m, ARC_FLASH_BASE + 0x2FFC), 0xFFFFFFFFu);
  EXPECT_EQ(load(m, ARC_FLASH_BASE + 0x3000), 0u) << "the page after the range stays";

  // The two programs of 0x1004 stay two records, the refused program leaves none, and the adjacent
  // words 0x2FFC and 0x3000 merge into 0x2FFC..0x3004.
  const std::vector<FlashRecord> want = {
      {FlashWriter::Controller, FlashChange::Program, ARC_FLASH_BASE + 0x1004, ARC_FLASH_BASE + 0x1008},
      {FlashWriter::Controller, FlashChange::Program, ARC_FLASH_BASE + 0x1004, ARC_FLASH_BASE + 0x1008},
      {FlashWriter::Controller, FlashChange::Program, ARC_FLASH_BASE + 0x2FFC, ARC_FLASH_BASE + 0x3004},
      {FlashWriter::Controller, FlashChange::Erase, ARC_FLASH_BASE + 0x1000, ARC_FLASH_BASE + 0x3000}};
  EXPECT_EQ(m.flash_journal(), want) << "consecutive words are one record";
}

TEST(FlashController, RangesOutsideFlashAndUnknownCommandsEndWithTheErrorBit) {
  struct Case {
    const char* name;
    uint32_t cmd, addr, low, high;
  };
  const Case cases[] = {
      {"program below flash", FLASH_CMD_PROGRAM, ARC_FLASH_BASE - 4, 0, 0},
      {"program above flash", FLASH_CMD_PROGRAM, ARC_FLASH_BASE + ARC_FLASH_SIZE, 0, 0},
      {"erase of an empty range", FLASH_CMD_ERASE, 0, ARC_FLASH_BASE + 0x100, ARC_FLASH_BASE + 0x100},
      {"erase past the end", FLASH_CMD_ERASE, 0, ARC_FLASH_BASE, ARC_FLASH_BASE + ARC_FLASH_SIZE + 4},
      {"erase in RAM", FLASH_CMD_ERASE, 0, ARC_RAM_BASE, ARC_RAM_BASE + 0x100},
      {"unknown command", 7, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh map per case, so an error bit or journal record cannot carry over from the case
    // before.
    MemoryMap m;
    m.turn_flash_journal_on();
    store(m, FLASH_CTL_ADDR, c.addr);
    store(m, FLASH_CTL_LOW, c.low);
    store(m, FLASH_CTL_HIGH, c.high);
    store(m, FLASH_CTL_CMD, c.cmd);
    busy_polls(m);
    // STATUS is exactly ERROR: BUSY has cleared and no other bit is set.
    EXPECT_EQ(load(m, FLASH_CTL_STATUS), FLASH_STATUS_ERROR);
    // A refused command changes no flash, so it leaves no record.
    EXPECT_TRUE(m.flash_journal().empty());
  }
}

TEST(FlashController, FaultKnobs) {
  {
    MemoryMap m;
    m.faults().erase_fails = true;
    erase(m, ARC_FLASH_BASE, ARC_FLASH_BASE + 0x1000);
    busy_polls(m);
    EXPECT_EQ(load(m, FLASH_CTL_STATUS), FLASH_STATUS_ERROR);
    program(m, ARC_FLASH_BASE, 0);
    busy_polls(m);
    // The failed erase does not stick: the next command that succeeds leaves STATUS at 0.
    EXPECT_EQ(load(m, FLASH_CTL_STATUS), 0u) << "programming still works";
  }
  {
    MemoryMap m;
    m.turn_flash_journal_on();
    m.faults().program_fails = true;
    program(m, ARC_FLASH_BASE, 0);
    busy_polls(m);
    EXPECT_EQ(load(m, FLASH_CTL_STATUS), FLASH_STATUS_ERROR);
    // A failed program leaves the word at its erased value and writes no record.
    EXPECT_EQ(load(m, ARC_FLASH_BASE), 0xFFFFFFFFu);
    EXPECT_TRUE(m.flash_journal().empty());
  }
  {
    MemoryMap m;
    m.faults().stays_busy = true;
    program(m, ARC_FLASH_BASE, 0);
    // With stays_busy, BUSY never clears, so the poll count reaches the limit.
    EXPECT_EQ(busy_polls(m, 1000), 1000u);
  }
}

// A chip that serves a program for as long as it runs keeps no journal.
TEST(FlashJournal, IsOffUntilATestTurnsItOn) {
  MemoryMap m;
  program(m, ARC_FLASH_BASE, 0x11223344);
  busy_polls(m);
  const uint8_t patch[2] = {0x0F, 0x00};
  ASSERT_TRUE(m.probe_write(ARC_FLASH_BASE + 0x100, patch, 2));
  const uint8_t word[4] = {0, 0, 0, 0};
  ASSERT_TRUE(m.isp_program(ARC_FLASH_BASE + 0x200, word, 4));
  EXPECT_EQ(load(m, ARC_FLASH_BASE), 0x11223344u) << "the flash changes all the same";
  EXPECT_TRUE(m.flash_journal().empty());
  // Changes made while the journal is off are not counted as dropped either.
  EXPECT_EQ(m.flash_journal_dropped(), 0u);

  m.turn_flash_journal_on();
  // A 4-byte ISP erase is recorded as the whole page it touches, 0x1000 bytes.
  ASSERT_TRUE(m.isp_erase(ARC_FLASH_BASE, 4));
  EXPECT_EQ(m.flash_journal(), (std::vector<FlashRecord>{
                                   {FlashWriter::Isp, FlashChange::Erase, ARC_FLASH_BASE, ARC_FLASH_BASE + 0x1000}}));
}

TEST(FlashJournal, KeepsTheFirstRecordsUpToItsLimitAndCountsTheRest) {
  MemoryMap m;
  m.turn_flash_journal_on();
  const uint8_t patch[2] = {0xFF, 0xFF};
  const uint8_t word[4] = {0, 0, 0, 0};
  const uint32_t programmed = ARC_FLASH_BASE + 0x4000;
  // Patches of one place are never merged: each is a record.
  for (std::size_t i = 0; i + 1 < MemoryMap::kFlashJournalLimit; ++i) {
    ASSERT_TRUE(m.probe_write(ARC_FLASH_BASE, patch, 2));
  }
  // The patches fill limit - 1 records; this program makes exactly the limit.
  ASSERT_TRUE(m.isp_program(programmed, word, 4));
  ASSERT_TRUE(m.isp_program(programmed + 4, word, 4));  // merged into the record before
  EXPECT_EQ(m.flash_journal().size(), MemoryMap::kFlashJournalLimit);
  EXPECT_EQ(m.flash_journal_dropped(), 0u);
  // The first change past the limit is dropped, so the count is 1.
  ASSERT_TRUE(m.probe_write(ARC_FLASH_BASE, patch, 2));
  // Once a change is left out, the record kept last is no longer the last change: nothing merges.
  ASSERT_TRUE(m.isp_program(programmed + 8, word, 4));
  EXPECT_EQ(m.flash_journal().size(), MemoryMap::kFlashJournalLimit);
  // The program at programmed + 8 would have extended the last kept record, but after the dropped
  // patch it is dropped too, so the count is 2.
  EXPECT_EQ(m.flash_journal_dropped(), 2u);
  EXPECT_EQ(m.flash_journal().back(), (FlashRecord{FlashWriter::Isp, FlashChange::Program, programmed, programmed + 8}));
  // A clear starts again, with the journal still on.
  m.clear_flash_journal();
  EXPECT_TRUE(m.flash_journal().empty());
  EXPECT_EQ(m.flash_journal_dropped(), 0u);
  // After the clear this program opens a new record instead of joining one made before the clear.
  ASSERT_TRUE(m.isp_program(programmed + 12, word, 4));
  EXPECT_EQ(m.flash_journal(), (std::vector<FlashRecord>{
                                   {FlashWriter::Isp, FlashChange::Program, programmed + 12, programmed + 16}}));
}

TEST(MemoryMapStorage, FlashAndSqiKeptInCellsOfTheirOwn) {
  MemoryMap m;
  std::vector<uint8_t> flash(ARC_FLASH_SIZE, 0xFF), sqi(ARC_SQI_SIZE, 0xFF);
  flash[0x2000] = 0x11;  // what the cells hold is the memory's contents from now on
  ASSERT_TRUE(m.keep_in(ARC_FLASH_BASE, flash.data()));
  ASSERT_TRUE(m.keep_in(ARC_SQI_BASE, sqi.data()));
  // Loads are little-endian: 0x11 at offset 0x2000 and 0xFF in the next three bytes read as
  // 0xFFFFFF11.
  EXPECT_EQ(load(m, ARC_FLASH_BASE + 0x2000), 0xFFFFFF11u);

  // Every path that changes them changes the cells: the controller's program and erase, the probe.
  program(m, ARC_FLASH_BASE + 0x1004, 0x12345678);
  busy_polls(m);
  // Programmed bytes land low byte first: 0x78 at 0x1004 and 0x12 at 0x1007.
  EXPECT_EQ(flash[0x1004], 0x78);
  EXPECT_EQ(flash[0x1007], 0x12);
  // The range 0x1000..0x1001 erases the whole page 0x1000..0x1FFF and nothing more.
  erase(m, ARC_FLASH_BASE + 0x1000, ARC_FLASH_BASE + 0x1001);
  busy_polls(m);
  EXPECT_EQ(flash[0x1004], 0xFF);
  EXPECT_EQ(flash[0x2000], 0x11) << "the next page is left alone";
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(m.probe_write(ARC_SQI_BASE + ARC_SQI_SIZE - 3, bytes, 3));
  EXPECT_EQ(sqi[ARC_SQI_SIZE - 1], 3);
  // Unlike flash, SQI takes a program's word store, and that store reaches the cells as well.
  store(m, ARC_SQI_BASE + 0x10, 0xA1B2C3D4);
  EXPECT_EQ(sqi[0x10], 0xD4);
  uint8_t back[3] = {};
  ASSERT_TRUE(m.probe_read(ARC_SQI_BASE + ARC_SQI_SIZE - 3, back, 3));
  EXPECT_EQ(back[2], 3);

  // Only the two flash memories can be kept elsewhere.
  std::vector<uint8_t> ram(ARC_RAM_SIZE);
  // Only flash and SQI accept outside cells; RAM and a null buffer are refused.
  EXPECT_FALSE(m.keep_in(ARC_RAM_BASE, ram.data()));
  EXPECT_FALSE(m.keep_in(ARC_FLASH_BASE, nullptr));
}

TEST(MemoryMapAccess, ProgramsCannotStoreIntoFlashOrRomAndDevicesTakeWordsOnly) {
  MemoryMap m;
  uint32_t v = 0;
  EXPECT_EQ(m.store(ARC_FLASH_BASE, 4, 0), Access::ReadOnly);
  // Low addresses are read-only to programs, as flash is.
  EXPECT_EQ(m.store(0x10, 1, 0), Access::ReadOnly);
  EXPECT_EQ(m.load(ARC_FLASH_BASE, 4, v), Access::Ok);
  // Device registers take aligned 4-byte accesses only: a halfword load, a misaligned store and an
  // access past the window are all Unmapped.
  EXPECT_EQ(m.load(FLASH_CTL_STATUS, 2, v), Access::Unmapped);
  EXPECT_EQ(m.store(FLASH_CTL_DATA + 1, 4, 0), Access::Unmapped);
  EXPECT_EQ(m.load(FLASH_CTL_BASE + FLASH_CTL_SIZE, 4, v), Access::Unmapped);
  // An access that crosses the end of RAM is refused whole, not cut short.
  EXPECT_EQ(m.load(ARC_RAM_BASE + ARC_RAM_SIZE - 2, 4, v), Access::Unmapped) << "an access across the end";
  uint16_t half = 0;
  // Instructions cannot be fetched from device registers.
  EXPECT_FALSE(m.fetch(FLASH_CTL_STATUS, half));
  EXPECT_TRUE(m.fetch(0, half));
  EXPECT_EQ(half, 0x1600u);
}

TEST(MemoryMapAccess, DroppedStoreKnobLeavesThatWordAlone) {
  MemoryMap m;
  m.faults().dropped_store = ARC_RAM_BASE + 0x2000;
  EXPECT_EQ(m.store(ARC_RAM_BASE + 0x2000, 4, 0x5300), Access::Ok);
  // A halfword store inside the dropped word is dropped too, so the word still reads 0.
  EXPECT_EQ(m.store(ARC_RAM_BASE + 0x2002, 2, 0x5300), Access::Ok);
  EXPECT_EQ(m.store(ARC_RAM_BASE + 0x2004, 4, 7), Access::Ok);
  EXPECT_EQ(load(m, ARC_RAM_BASE + 0x2000), 0u);
  // The next word is untouched by the knob.
  EXPECT_EQ(load(m, ARC_RAM_BASE + 0x2004), 7u);
}

TEST(SdramController, ReadyAfterTheConfigurationWordAndSomePolls) {
  MemoryMap m;
  // Before the configuration word, STATUS reads 0 and sdram_config is empty.
  EXPECT_EQ(load(m, SDRAM_CTL_STATUS), 0u);
  EXPECT_FALSE(m.sdram_config());
  store(m, SDRAM_CTL_CONFIG, 0x00C3A00D);
  unsigned polls = 0;
  while (polls < 10 && !(load(m, SDRAM_CTL_STATUS) & SDRAM_STATUS_READY)) ++polls;
  // READY appears after kSdramReadyPolls polls; the bound of 10 keeps the loop finite.
  EXPECT_EQ(polls, MemoryMap::kSdramReadyPolls);
  EXPECT_EQ(m.sdram_config(), 0x00C3A00Du);
  m.reset_devices();
  EXPECT_EQ(m.sdram_config(), 0x00C3A00Du) << "a core reset keeps the SDRAM set up";
  // After reset_devices, READY is set at once, with no polls needed.
  EXPECT_EQ(load(m, SDRAM_CTL_STATUS), SDRAM_STATUS_READY);
}

}  // namespace
}  // namespace simarc
