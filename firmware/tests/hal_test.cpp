// The chip support library against the simulated QV03, called directly from the test (the chip's
// own thread does not run).
#include <gtest/gtest.h>

#include <cstring>

#include "qv03/module.h"

extern "C" {
#include "Common.h"
#include "efc.h"
#include "gpio.h"
#include "rom_func.h"
#include "scm.h"
#include "spi.h"
#include "tmr.h"
}

namespace {

using qv03::Chip;
using qv03::ChipConfig;

// Builds a chip holding the firmware image and calls the support library on the test thread. SetUp
// runs the data-section copy and the ROM-table load, so library globals and ROM entries are ready
// before any test.
class HalTest : public ::testing::Test {
 protected:
  explicit HalTest(ChipConfig config = {}) : chip_(config, qv03::fpfw_image()) {}
  void SetUp() override {
    chip_.spi0.tx_levels.turn_on();
    chip_.sensor.bursts.turn_on();
    port_init_data();
    RomFuncInit(0);
  }
  // Any chip rule the direct calls broke fails the test.
  void TearDown() override {
    for (const auto& v : chip_.violations) ADD_FAILURE() << "chip rule broken: " << v;
  }
  Chip chip_;
};

// ---- system control ----

struct ClockRow {
  // One row per clock selection: the ROM timing call's two words, the delay counts, three SRAM
  // words and the resulting frequency.
  uint32_t sel, tc1, tc0;
  uint16_t cnt_ms;
  uint8_t cnt_us;
  uint32_t w20, w24, w28, hz;
};

// Each selection must make exactly one ROM timing call in mode 0 and leave gCntMs, gCntUs, the
// SRAM words at 0x20000020, 0x24 and 0x28, gSysClk and the reported frequency as its row says: 6,
// 12, 24 and 48 MHz for selections 0 to 3.
TEST_F(HalTest, SetSysClkFollowsTheClockTable) {
  const ClockRow rows[] = {
      {0, 0x22111112, 0x02020200, 367, 1, 0, 0, 1500, 6000000},
      {1, 0x22111112, 0x02020400, 976, 1, 0, 0, 3000, 12000000},
      {2, 0x22111112, 0x02020800, 1954, 1, 2, 2, 6000, 24000000},
      {3, 0x22211114, 0x02040F00, 3351, 3, 7, 7, 12000, 48000000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sel);
    // Cleared for each row, so every selection is checked for its own single call.
    chip_.rom.timing_calls.clear();
    ASSERT_EQ(SCM_SetSysClk(r.sel), 0u);
    ASSERT_EQ(chip_.rom.timing_calls.size(), 1u);
    EXPECT_EQ(chip_.rom.timing_calls[0].mode, 0u);
    EXPECT_EQ(chip_.rom.timing_calls[0].tc1, r.tc1);
    EXPECT_EQ(chip_.rom.timing_calls[0].tc0, r.tc0);
    EXPECT_EQ(gCntMs, r.cnt_ms);
    EXPECT_EQ(gCntUs, r.cnt_us);
    EXPECT_EQ(chip_.sram32(0x20000020), r.w20);
    EXPECT_EQ(chip_.sram32(0x20000024), r.w24);
    EXPECT_EQ(chip_.sram32(0x20000028), r.w28);
    EXPECT_EQ(SCM_GetSysClk(), r.hz);
    EXPECT_EQ(gSysClk, r.sel);
    EXPECT_EQ(chip_.system_hz(), r.hz);  // the chip runs at the clock the firmware believes in
  }
}

// Selection 4 lies past the table: it returns 1 without a ROM call, and the 24 MHz state set
// first, gCntMs of 1954 included, stays.
TEST_F(HalTest, SetSysClkRefusesSelectionFourAndChangesNothing) {
  ASSERT_EQ(SCM_SetSysClk(2), 0u);
  chip_.rom.timing_calls.clear();
  EXPECT_EQ(SCM_SetSysClk(4), 1u);
  EXPECT_TRUE(chip_.rom.timing_calls.empty());
  EXPECT_EQ(SCM_GetSysClk(), 24000000u);
  EXPECT_EQ(gCntMs, 1954u);
  EXPECT_EQ(chip_.system_hz(), 24000000u);
}

// Turns the oscillator off and relocks the registers by hand, then checks that SetSysClk unlocks
// on its own to turn it back on and locks again afterwards.
TEST_F(HalTest, SetSysClkSwitchesTheOscillatorOnUnderUnlock) {
  ASSERT_EQ(SCM_RegWrEn(), 0u);
  // Clearing AMODENCTRL_HFROSC needs the write enable just taken; writing 0 to REGWP0 locks again.
  port_wr32(SCM_AMODENCTRL, port_rd32(SCM_AMODENCTRL) & ~AMODENCTRL_HFROSC);
  port_wr32(SCM_REGWP0, 0);
  ASSERT_FALSE(chip_.scm.unlocked());
  EXPECT_EQ(SCM_SetSysClk(1), 0u);
  EXPECT_TRUE(chip_.scm.amodenctrl & AMODENCTRL_HFROSC);
  EXPECT_FALSE(chip_.scm.unlocked()) << "locked again afterwards";
}

// The masks apply to AMODENCTRL exactly as given: disable clears every bit of 0x10044, enable sets
// only 0x44, so 0x10000 stays clear; the registers are locked after both.
TEST_F(HalTest, AnalogPowerChangesOnlyTheMaskUnderUnlock) {
  const uint32_t before = chip_.scm.amodenctrl;
  SCM_AnModPowerDisable(0x10044);
  EXPECT_EQ(chip_.scm.amodenctrl, before & ~0x10044u);
  SCM_AnModPowerEnable(0x44);
  EXPECT_EQ(chip_.scm.amodenctrl, (before & ~0x10044u) | 0x44u);
  EXPECT_FALSE(chip_.scm.unlocked());
}

TEST_F(HalTest, OscillatorTrimComesFromTheWordOfTheGrade) {
  // Grade 2 reads the word at 0x10040424; 0x0A5B gives grade bits 2 and trim 0x25B.
  chip_.flash.load(QV03_TRIM_OFFSET + 4, {0x5B, 0x0A});
  // Returns 0 when a grade word is found; the grade lands in HFROSCCTRL bits 18..19 and the trim
  // in bits 8..17.
  EXPECT_EQ(SCM_LoadHFRoscTrim(), 0u);
  EXPECT_EQ((chip_.scm.hfroscctrl >> 18) & 3u, 2u);
  EXPECT_EQ((chip_.scm.hfroscctrl >> 8) & 0x3FFu, 0x25Bu);
}

// An erased word, FF FF, gives 1 and leaves HFROSCCTRL untouched.
TEST_F(HalTest, OscillatorTrimMissingLeavesTheOscillatorAsItWas) {
  chip_.flash.load(QV03_TRIM_OFFSET + 4, {0xFF, 0xFF});
  const uint32_t before = chip_.scm.hfroscctrl;
  EXPECT_EQ(SCM_LoadHFRoscTrim(), 1u);
  EXPECT_EQ(chip_.scm.hfroscctrl, before);
}

// Each selection 0 to 3 must give a 10 ms delay within 10 us of virtual time, so the delay counts
// follow the clock.
TEST_F(HalTest, MillisecondDelaysHoldAtEveryClock) {
  for (uint32_t sel = 0; sel < 4; ++sel) {
    ASSERT_EQ(SCM_SetSysClk(sel), 0u);
    const qv03::Ns t0 = chip_.now();
    _delay_ms(10);
    EXPECT_NEAR(static_cast<double>(chip_.now() - t0), 10e6, 0.01e6) << "selection " << sel;
  }
}

// At 24 MHz, 100 us must hold within 5 us.
TEST_F(HalTest, MicrosecondDelaysHoldAtTheFirmwaresClock) {
  ASSERT_EQ(SCM_SetSysClk(SYS_CLK_24M), 0u);
  const qv03::Ns t0 = chip_.now();
  _delay_us(100);
  EXPECT_NEAR(static_cast<double>(chip_.now() - t0), 100e3, 5e3);
}

// ---- boot-ROM table ----

struct RomCase {
  const char* name;
  uint32_t rev;
  uint32_t socid;
  const char* lot;     // record bytes 8..15 (lot and date), nullptr to keep the default
  const char* marker;  // record bytes 0x18..0x1C, nullptr for FF FF FF FF
  uint32_t want;       // ROM_TABLE_A, ROM_TABLE_B or ROM_TABLE_NONE
};

// The chip is built from the case, so the config is made before HalTest exists; the ROM revision
// is 'A' only where table A is wanted, and 'B' otherwise, ROM_TABLE_NONE included.
class RomFuncInitTest : public HalTest, public ::testing::WithParamInterface<RomCase> {
 protected:
  RomFuncInitTest() : HalTest(config_of(GetParam())) {}
  static ChipConfig config_of(const RomCase& c) {
    ChipConfig config;
    config.socid = c.socid;
    config.rom_revision = c.want == ROM_TABLE_A ? 'A' : 'B';
    if (c.lot) std::memcpy(config.chip_record.data() + 8, c.lot, 8);
    // Five marker bytes go in at record offset 0x18.
    if (c.marker) std::memcpy(config.chip_record.data() + 0x18, c.marker, 5);
    return config;
  }
  // SetUp leaves out RomFuncInit, so the test's own QVchipRomFuncInit call is the only table load.
  void SetUp() override { port_init_data(); }
};

// QVchipRomFuncInit returns which table it chose. The table in SRAM at QV03_ROM_TABLE is checked
// entry by entry; for ROM_TABLE_NONE no entry may equal either table's.
TEST_P(RomFuncInitTest, ChoosesTheTableOfTheRevision) {
  const RomCase& c = GetParam();
  EXPECT_EQ(QVchipRomFuncInit(c.rev), c.want);
  static const uint32_t kA[13] = {0x1111, 0x1195, 0x0809, 0x098D, 0x08A1, 0x09C5, 0x0A3F,
                                  0x0A59, 0x0953, 0x0D73, 0x0EB7, 0x10AF, 0x1019};
  static const uint32_t kB[13] = {0x1101, 0x115F, 0x07FD, 0x0991, 0x0895, 0x09C9, 0x0A43,
                                  0x0A5D, 0x0947, 0x0D69, 0x0EAD, 0x109F, 0x1009};
  for (uint32_t i = 0; i < 13; ++i) {
    const uint32_t word = chip_.sram32(QV03_ROM_TABLE + 4 * i);
    if (c.want == ROM_TABLE_A) {
      EXPECT_EQ(word, kA[i]) << "entry " << i;
    } else if (c.want == ROM_TABLE_B) {
      EXPECT_EQ(word, kB[i]) << "entry " << i;
    } else {
      EXPECT_NE(word, kA[i]);
      EXPECT_NE(word, kB[i]);
    }
  }
}

// Revision 1 gives table B even for lot HHN97915. With revision 0 and SoC id 0x03030001, lots
// HHN97916, 18, 23 and 25 give B, while HHN97915, HHN97926 and another lot give A. A marker letter
// A or B picks that table even under another SoC id; letter C gives none, and so does another SoC
// id without a marker.
INSTANTIATE_TEST_SUITE_P(
    Revisions, RomFuncInitTest,
    ::testing::Values(RomCase{"rev1", 1, 0x03030001, "HHN97915", nullptr, ROM_TABLE_B},
                      RomCase{"lot_date18", 0, 0x03030001, "HHN97918", nullptr, ROM_TABLE_B},
                      RomCase{"lot_date23", 0, 0x03030001, "HHN97923", nullptr, ROM_TABLE_B},
                      RomCase{"lot_date16", 0, 0x03030001, "HHN97916", nullptr, ROM_TABLE_B},
                      RomCase{"lot_date25", 0, 0x03030001, "HHN97925", nullptr, ROM_TABLE_B},
                      RomCase{"lot_date15", 0, 0x03030001, "HHN97915", nullptr, ROM_TABLE_A},
                      RomCase{"lot_date26", 0, 0x03030001, "HHN97926", nullptr, ROM_TABLE_A},
                      RomCase{"other_lot", 0, 0x03030001, "HHN98018", nullptr, ROM_TABLE_A},
                      RomCase{"other_socid", 0, 0x03030002, "HHN97918", nullptr, ROM_TABLE_NONE},
                      RomCase{"letter_A", 0, 0x03030002, nullptr, "0303A", ROM_TABLE_A},
                      RomCase{"letter_B", 0, 0x03030002, nullptr, "0303B", ROM_TABLE_B},
                      RomCase{"letter_C", 0, 0x03030001, nullptr, "0303C", ROM_TABLE_NONE}),
    [](const auto& info) { return std::string(info.param.name); });

// Regression: an unrecognised chip left the table as SRAM held it, and the first clock change
// jumped through garbage. Now every entry fails cleanly.
class UnrecognisedChipTest : public HalTest {
 protected:
  // A SoC id with no matching table and the default record, so RomFuncInit finds no table.
  UnrecognisedChipTest() : HalTest(config()) {}
  static ChipConfig config() {
    ChipConfig c;
    c.socid = 0x03030002;
    return c;
  }
  // RomFuncInit is left to the test, so its result can be checked.
  void SetUp() override { port_init_data(); }
};

// The key is set before each flash call, so the failures come from the missing table and not from
// write protection. SetSysClk returns 1 with the clock left at 12 MHz, the erase returns 1, the
// write returns non-zero, the byte stays FF, and the ROM erase primitive is never entered.
TEST_F(UnrecognisedChipTest, StubsFailInsteadOfJumpingThroughGarbage) {
  EXPECT_EQ(RomFuncInit(0), ROM_TABLE_NONE);
  EXPECT_EQ(SCM_SetSysClk(2), 1u);
  EXPECT_EQ(SCM_GetSysClk(), 12000000u) << "the clock stays where the boot ROM left it";
  EXPECT_EQ(chip_.system_hz(), 12000000u);
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_Erase(START_FLASH_ADD, 1), 1u);
  const uint8_t data[4] = {1, 2, 3, 4};
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_NE(EFC_WriteInfo(data, START_FLASH_ADD, 4), 0u);
  EXPECT_EQ(chip_.flash.read8(START_FLASH_ADD), 0xFF);
  EXPECT_EQ(chip_.rom.erase_calls, 0u) << "no boot-ROM primitive was entered";
}

// ---- flash ----

TEST_F(HalTest, EraseOfAPageThatStaysNonBlankGivesUpAfter31Tries) {
  // The page of the area's first byte; stuck_erase keeps that page non-blank after every erase.
  const uint32_t page = START_FLASH_ADD / QV03_FLASH_PAGE_SIZE;
  chip_.flash.stuck_erase.insert(page);
  // A known CTRL value, so the test can check that the erase puts CTRL back after giving up.
  chip_.efc.ctrl = 0x3000 | 0x5;
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_Erase(START_FLASH_ADD, 1), 1u);
  // 31 erase attempts, then result 1 with write enable cleared.
  EXPECT_EQ(chip_.rom.erase_calls, 31u);
  EXPECT_EQ(chip_.efc.wren, 0u);
  EXPECT_EQ(chip_.efc.ctrl, 0x3005u) << "CTRL restored";
}

// Starting 0x123 bytes into the first page with a count of 2 erases that page and the next, 2048
// bytes from the page start, with one ROM call each.
TEST_F(HalTest, EraseAlignsDownAndErasesEachPageOnce) {
  chip_.flash.load(START_FLASH_ADD, std::vector<uint8_t>(2048, 0x00));
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_Erase(START_FLASH_ADD + 0x123, 2), 0u);
  EXPECT_EQ(chip_.rom.erase_calls, 2u);
  EXPECT_EQ(chip_.flash.dump(START_FLASH_ADD, 2048), std::vector<uint8_t>(2048, 0xFF));
  EXPECT_EQ(chip_.flash.read8(START_FLASH_ADD + 2048), 0xFF);
}

// A zero length gives 3, and so does a two-byte range that starts at the last byte.
TEST_F(HalTest, WriteInfoOfNothingIsRefused) {
  const uint8_t b = 0;
  EXPECT_EQ(EFC_WriteInfo(&b, START_FLASH_ADD, 0), 3u);
  EXPECT_EQ(EFC_WriteInfo(&b, QV03_FLASH_SIZE - 1, 2), 3u) << "past the end of the flash";
}

// Eight bytes at offset 1020 span the pages at 0 and 1024; both hold data, so each is erased once
// and rewritten with its other bytes kept.
TEST_F(HalTest, WriteInfoRewritesBytesAndKeepsTheirNeighbours) {
  std::vector<uint8_t> page(2048);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 5);
  chip_.flash.load(START_FLASH_ADD, page);
  // Cleared so that only the erases made by the write are counted.
  chip_.flash.erases.clear();
  const uint8_t data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_WriteInfo(data, START_FLASH_ADD + 1020, 8), 0u);  // across the page border
  std::copy(data, data + 8, page.begin() + 1020);
  EXPECT_EQ(chip_.flash.dump(START_FLASH_ADD, 2048), page);
  EXPECT_EQ(chip_.flash.erases.size(), 2u);
}

// The first write lands in a blank page and is programmed without an erase; the second finds those
// bytes set and erases once. The key is given again before each call.
TEST_F(HalTest, WriteInfoErasesOnlyPagesThatAreNotBlank) {
  const uint8_t data[4] = {1, 2, 3, 4};
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_WriteInfo(data, START_FLASH_ADD + 6942, 4), 0u);
  EXPECT_TRUE(chip_.flash.erases.empty()) << "a blank page is programmed without an erase";
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_WriteInfo(data, START_FLASH_ADD + 6942, 4), 0u);
  EXPECT_EQ(chip_.flash.erases.size(), 1u);
}

// Regression: erase and program failures were reported as success.
TEST_F(HalTest, WriteInfoReportsFlashFailures) {
  const uint32_t page = START_FLASH_ADD / QV03_FLASH_PAGE_SIZE;
  // A 0x00 byte makes the page non-blank, so each write must erase before programming.
  chip_.flash.load(START_FLASH_ADD, {0x00});
  const uint8_t data[4] = {1, 2, 3, 4};

  chip_.flash.stuck_erase.insert(page);
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  // The stuck erase is reported as EFC_ERASE_FAILED and the failing program as EFC_PROGRAM_FAILED.
  EXPECT_EQ(EFC_WriteInfo(data, START_FLASH_ADD + 8, 4), EFC_ERASE_FAILED);
  chip_.flash.stuck_erase.clear();

  chip_.flash.failing_program.insert(page);
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_WriteInfo(data, START_FLASH_ADD + 8, 4), EFC_PROGRAM_FAILED);
  chip_.flash.failing_program.clear();

  // Without the key the boot ROM refuses, and that is reported too.
  EFC_WrProtect(0);
  EXPECT_NE(EFC_WriteInfo(data, START_FLASH_ADD + 8, 4), EFC_OK);
  EXPECT_FALSE(chip_.violations.empty());
  // The refusal under key 0 logs a rule violation; it is cleared so TearDown does not report it.
  chip_.violations.clear();
}

// Programming ANDs each little-endian word into the flash: F0 and 78 give 70, FF and 00 give 00,
// and FF stays FF.
TEST_F(HalTest, ProgramOnlyClearsBits) {
  const uint32_t words[2] = {0x12345678, 0xFFFF0000};
  chip_.flash.load(START_FLASH_ADD, {0xF0, 0xF0, 0xF0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF});
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  EXPECT_EQ(EFC_Program(words, START_FLASH_ADD, 2), 0u);
  EXPECT_EQ(chip_.flash.dump(START_FLASH_ADD, 8), (std::vector<uint8_t>{0x70, 0x50, 0x30, 0x10, 0x00, 0x00, 0xFF, 0xFF}));
}

// A null buffer only reports the record length, 32. Flash_ReadSn then copies the 12 serial bytes
// into g_cChipSn; in the default record they are bytes 8..19.
TEST_F(HalTest, ChipSerialRecord) {
  uint32_t len = 0;
  EXPECT_EQ(EFC_ReadChipSN(nullptr, &len), 0u);
  EXPECT_EQ(len, 32u);
  uint8_t record[32];
  EXPECT_EQ(EFC_ReadChipSN(record, &len), 0u);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32),
            std::vector<uint8_t>(chip_.config.chip_record.begin(), chip_.config.chip_record.end()));
  Flash_ReadSn();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_cChipSn), 12), "HHN97918ABCD");
}

// Mode 1 reads the flag and returns 1 while the area is blank; mode 0 writes A5 5A at offset 0,
// keeps the bytes after it, and mode 1 then returns 0.
TEST_F(HalTest, ValidFlagOfTheCalibrationArea) {
  EXPECT_EQ(RA5131A_Data_Flag_Oper(1), 1u);
  chip_.flash.load(START_FLASH_ADD + 2, {0x11, 0x22, 0x33});
  EXPECT_EQ(RA5131A_Data_Flag_Oper(0), 0u);
  EXPECT_EQ(RA5131A_Data_Flag_Oper(1), 0u);
  EXPECT_EQ(chip_.flash.dump(START_FLASH_ADD, 5), (std::vector<uint8_t>{0xA5, 0x5A, 0x11, 0x22, 0x33}));
}

// With key QV03_EFC_KEY_PROG_FLAG, exactly one erase clears the 1024-byte flag page, write enable
// ends cleared, and the boot ROM no longer starts the firmware.
TEST_F(HalTest, ClearingTheProgramFlagErasesItsPageOnly) {
  EXPECT_EQ(EFC_ClrProgFlag(QV03_EFC_KEY_PROG_FLAG), 0u);
  EXPECT_EQ(chip_.flash.dump(QV03_PROG_FLAG_OFFSET, 1024), std::vector<uint8_t>(1024, 0xFF));
  EXPECT_EQ(chip_.flash.erases.size(), 1u);
  EXPECT_EQ(chip_.efc.wren, 0u);
  EXPECT_FALSE(chip_.rom.starts_firmware());
}

// Runs once with the info word erased and once with it set.
class ChipEraseTest : public HalTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  ChipEraseTest() : HalTest(config()) {}
  static ChipConfig config() {
    ChipConfig c;
    c.info_word = GetParam();
    return c;
  }
};

// The area flag and a byte at 0x3E000 are set first. With the info word set, the ROM gets F7 with
// erase limit 0x1003E000 and the byte survives; with it erased, the ROM gets FF and the byte is
// erased. Either way the erase starts at 0x10040000, offsets 0 to 0x3E000 end erased, the flag
// page is erased, and the chip-record page is unchanged.
TEST_P(ChipEraseTest, ErasesFirmwareAreaAndFlagButKeepsTheChipRecord) {
  chip_.flash.load(START_FLASH_ADD, {0xA5, 0x5A});
  chip_.flash.load(0x3E000, {0x42});
  const auto record_page = chip_.flash.dump(QV03_CHIP_RECORD_OFFSET, 1024);
  EFC_ChipErase();
  const bool keeps_top = GetParam() != 0xFFFFFFFFu;
  ASSERT_EQ(chip_.rom.chip_erase_params.size(), 1u);
  EXPECT_EQ(chip_.rom.chip_erase_params[0], keeps_top ? 0xF7u : 0xFFu);
  if (keeps_top) {
    EXPECT_EQ(chip_.efc.erase_limit, 0x1003E000u);
  }
  EXPECT_EQ(chip_.efc.erase_start, 0x10040000u);
  EXPECT_EQ(chip_.flash.dump(0, 0x3E000), std::vector<uint8_t>(0x3E000, 0xFF));
  EXPECT_EQ(chip_.flash.read8(0x3E000), keeps_top ? 0x42 : 0xFF);
  EXPECT_EQ(chip_.flash.dump(QV03_PROG_FLAG_OFFSET, 1024), std::vector<uint8_t>(1024, 0xFF));
  EXPECT_EQ(chip_.flash.dump(QV03_CHIP_RECORD_OFFSET, 1024), record_page);
  EXPECT_EQ(chip_.efc.wren, 0u);
}

INSTANTIATE_TEST_SUITE_P(InfoWord, ChipEraseTest, ::testing::Values(0xFFFFFFFFu, 0x12345678u));

// ---- argument checks ----

TEST_F(HalTest, ArgumentChecks) {
  STRUCT_SPI_FORMAT format = {1, 8, 0, 0, 1000000, 1};
  STRUCT_SPI_FORMAT nine_bits = format;
  nine_bits.nBits = 9;
  STRUCT_SPI_FORMAT no_clock = format;
  no_clock.nSckFreq = 0;
  STRUCT_SPI_FORMAT mode3 = format;
  mode3.nMode = 3;
  STRUCT_SPI_FORMAT mode4 = format;
  mode4.nMode = 4;
  uint32_t count = 0;
  // The calls run in order as the array is built, so the accepted SPI_Init calls leave ports 0 and
  // 1 set up. A bad port, pin map, bit count, zero clock, mode, or timer clock or mode gives 1; a
  // pin map of another SPI port gives 3; SPI mode 3, timer clock 3 and the last two SPI calls give
  // 0.
  struct Case {
    const char* call;
    uint32_t result, want;
  } cases[] = {
      {"GPIO_Init(2, ...)", GPIO_Init(2, 0, OUTPUT), 1},
      {"GPIO_BitSet(2, ...)", GPIO_BitSet(2, 0), 1},
      {"GPIO_PortOut(2, ...)", GPIO_PortOut(2, 1), 1},
      {"SPI_Init(0, map 1)", SPI_Init(0, SPI1_MAP_B3_B5, &format), 3},
      {"SPI_Init(1, map 0)", SPI_Init(1, SPI0_MAP_A7_A9, &format), 3},
      {"SPI_Init(2, map 0)", SPI_Init(2, SPI0_MAP_A7_A9, &format), 3},
      {"SPI_Init(1, map 5)", SPI_Init(1, 5, &format), 1},
      {"SPI_Init nBits 9", SPI_Init(0, SPI0_MAP_A7_A9, &nine_bits), 1},
      {"SPI_Init SCK 0", SPI_Init(0, SPI0_MAP_A7_A9, &no_clock), 1},
      {"SPI_Init mode 4", SPI_Init(0, SPI0_MAP_A7_A9, &mode4), 1},
      {"SPI_Init mode 3", SPI_Init(0, SPI0_MAP_A7_A9, &mode3), 0},
      {"TMR_Init(3, ...)", TMR_Init(3, 100, 0, 1), 1},
      {"TMR_Init clock 4", TMR_Init(1, 100, 4, 1), 1},
      {"TMR_Init clock 3", TMR_Init(1, 100, 3, 1), 0},
      {"TMR_Init mode 4", TMR_Init(1, 100, 0, 4), 1},
      {"TMR_Init mode 0", TMR_Init(1, 100, 0, 0), 1},
      {"TMR_Start(3)", TMR_Start(3), 1},
      {"TMR_GetCnt(3)", TMR_GetCnt(3, &count), 1},
      {"SPI_Init(0, map 0)", SPI_Init(0, SPI0_MAP_A7_A9, &format), 0},
      {"SPI_Init(1, map 2)", SPI_Init(1, SPI1_MAP_B19_B21, &format), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.want) << c.call;
}

// ---- GPIO ----

TEST_F(HalTest, GpioFieldsAndPins) {
  // B11 as an output: a clear reads 0, a toggle 1, and BitOut 0 drops the simulated level.
  EXPECT_EQ(GPIO_Init(GPIO_PORT_B, 11, OUTPUT), 0u);
  EXPECT_EQ(GPIO_GetBitUse(GPIO_PORT_B, 11), OUTPUT);
  GPIO_BitClr(GPIO_PORT_B, 11);
  EXPECT_EQ(GPIO_BitIn(GPIO_PORT_B, 11), 0u);
  GPIO_BitTog(GPIO_PORT_B, 11);
  EXPECT_EQ(GPIO_BitIn(GPIO_PORT_B, 11), 1u);
  GPIO_BitOut(GPIO_PORT_B, 11, 0);
  EXPECT_FALSE(chip_.gpio.level(GPIO_PORT_B, 11));
  // An input reads its pull-up, or what the board drives.
  EXPECT_EQ(GPIO_BitIn(GPIO_PORT_B, 0), 1u);
  // set_boot_pin_low pulls B0 low from the board; B10 reads 0 once its pull-up is cleared.
  chip_.set_boot_pin_low(true);
  EXPECT_EQ(GPIO_BitIn(GPIO_PORT_B, 0), 0u);
  GPIO_BitPullClr(GPIO_PORT_B, 10);
  EXPECT_EQ(GPIO_BitIn(GPIO_PORT_B, 10), 0u);
  // Drive 3 on A17 lands at bit 2 of the second drive register, as with two bits per pin and
  // sixteen pins per register: (17 - 16) * 2 = 2.
  GPIO_BitDriveConfig(GPIO_PORT_A, 17, 3);
  EXPECT_EQ(port_rd32(GPIO_REG(0, GPIO_DRIVE0 + 4)), 3u << 2);
  // An edge on an interrupt pin latches until acknowledged.
  GPIO_Init(GPIO_PORT_B, 0, INT_RISE_EDGE);
  // Releasing B0 after it was held low is the rising edge; its status bit stays set until
  // GPIO_BitIntClr.
  chip_.set_boot_pin_low(false);
  EXPECT_EQ(GPIO_PortIntStat(GPIO_PORT_B), 1u);
  GPIO_BitIntClr(GPIO_PORT_B, 0);
  EXPECT_EQ(GPIO_PortIntStat(GPIO_PORT_B), 0u);
}

// ---- SPI ----

TEST_F(HalTest, SingleByteTransfersGiveUpOnAControllerThatNeverReceives) {
  const STRUCT_SPI_FORMAT format = {1, 8, 0, 0, 1000000, 1};
  ASSERT_EQ(SPI_Init(0, SPI0_MAP_A7_A9, &format), 0u);
  // With never_receive the controller never completes a receive, so the write and the single-byte
  // read both have to return 1.
  chip_.spi0.never_receive = true;
  const uint8_t b[2] = {1, 2};
  EXPECT_EQ(SPI_MasterWrite(0, b, 2), 1u);
  uint8_t in = 0;
  EXPECT_EQ(SpiReadByte(0, &in), 1u);
}

TEST_F(HalTest, FastReadMovesGroupsOfFourThenSingleBytes) {
  const STRUCT_SPI_FORMAT format = {1, 8, 0, 0, 1300000, 1};
  ASSERT_EQ(SPI_Init(0, SPI0_MAP_A7_A9, &format), 0u);
  // The sensor's frame burst: command 0x12 then the bytes.
  GPIO_BitSet(GPIO_PORT_B, 11);
  GPIO_Init(GPIO_PORT_B, 11, OUTPUT);
  chip_.sensor.power_on();
  GPIO_BitClr(GPIO_PORT_B, 11);
  SpiWriteByte(0, 0x12);
  chip_.spi0.tx_levels.clear();
  uint8_t buf[6] = {};
  SPI_FastRead(0, buf, 6);
  GPIO_BitSet(GPIO_PORT_B, 11);
  EXPECT_EQ(chip_.spi0.overruns, 0u);
  // Transmit levels 1, 2, 3, 4 show one group of four queued, then the last two bytes go one at a
  // time, with no receive overrun.
  EXPECT_EQ(chip_.spi0.tx_levels.entries(), (std::vector<uint8_t>{1, 2, 3, 4, 1, 1}));
  const auto& bursts = chip_.sensor.bursts.entries();
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0].bytes, 6u);
  // At 1.2 MHz, 7 bytes take about 47 us on the bus.
  EXPECT_GE(bursts[0].release - bursts[0].command_start, qv03::us(46));
}

// At 24 MHz each SCK asked for must be met from below within a quarter: for 1.3 MHz the result
// lies above 975 kHz and not above 1.3 MHz.
TEST_F(HalTest, SpiClockNeverAboveTheOneAsked) {
  ASSERT_EQ(SCM_SetSysClk(2), 0u);
  for (uint32_t hz : {400000u, 1300000u, 12000000u}) {
    const STRUCT_SPI_FORMAT format = {1, 8, 0, 0, hz, 1};
    ASSERT_EQ(SPI_Init(0, SPI0_MAP_A7_A9, &format), 0u);
    EXPECT_LE(chip_.spi0.sck_hz(), hz);
    EXPECT_GT(chip_.spi0.sck_hz(), hz * 3 / 4);
  }
}

// ---- timers ----

TEST_F(HalTest, WatchdogTimerResetsTheChipWhenItsCountReachesTheLimit) {
  ASSERT_EQ(SCM_SetSysClk(2), 0u);
  // At 24 MHz a limit of 24000000 counts is one second in mode 3.
  ASSERT_EQ(TMR_Init(0, 24000000, 0, 3), 0u);  // one second
  ASSERT_EQ(TMR_Start(0), 0u);
  const size_t resets = chip_.resets().size();
  _delay_ms(500);
  uint32_t count = 0;
  ASSERT_EQ(TMR_GetCnt(0, &count), 0u);
  // After 500 ms the count is near 12 million, within 1 percent.
  EXPECT_NEAR(count, 12000000.0, 120000.0);
  ASSERT_EQ(TMR_ClrCnt(0), 0u);
  ASSERT_EQ(TMR_GetCnt(0, &count), 0u);
  EXPECT_LT(count, 1000u) << "the count starts again";
  // After the clear, 900 ms brings no reset; 200 ms more, 1.1 s after the clear, brings exactly
  // one watchdog reset.
  _delay_ms(900);
  EXPECT_EQ(chip_.resets().size(), resets);
  _delay_ms(200);
  ASSERT_EQ(chip_.resets().size(), resets + 1);
  EXPECT_EQ(chip_.resets().back().cause, qv03::ResetCause::Watchdog);
}

// Init of timer 1 writes CTRL 1 and turns the T1 module on; start and stop switch its enable, and
// no chip rule may be broken by these writes.
TEST_F(HalTest, TimerControlCarriesItsKey) {
  ASSERT_EQ(TMR_Init(1, 100, 0, 1), 0u);
  EXPECT_EQ(chip_.timers[1].ctrl(), 1u);
  EXPECT_TRUE(chip_.scm.module_on(ID_T1));
  ASSERT_EQ(TMR_Start(1), 0u);
  EXPECT_TRUE(chip_.timers[1].enabled());
  ASSERT_EQ(TMR_Stop(1), 0u);
  EXPECT_FALSE(chip_.timers[1].enabled());
  EXPECT_TRUE(chip_.violations.empty());
}

// ---- watchdog operations ----

TEST_F(HalTest, WatchdogKickClearsOnlyAfterASecond) {
  ASSERT_EQ(SCM_SetSysClk(2), 0u);
  // Sets the flag, records the 24 MHz clock in g_dwSysClkValue and gives timer 0 a limit of
  // 120000000 in mode 3, five seconds at that clock.
  System_WatchDog_Int();
  EXPECT_EQ(g_cWathDogFlag, 1u);
  EXPECT_EQ(g_dwSysClkValue, 24000000u);
  EXPECT_EQ(chip_.timers[0].limit(), 120000000u);
  EXPECT_EQ(chip_.timers[0].mode(), 3u);

  _delay_ms(500);
  const uint32_t half = chip_.timers[0].count();
  // A kick at 0.5 s leaves the count alone; the kick at 1 s clears it, so kicks clear only once a
  // second has passed.
  System_WatchDog_Oper(WATCH_DOG_CLR);
  EXPECT_GE(chip_.timers[0].count(), half) << "0.5 s: left as it was";

  _delay_ms(500);
  System_WatchDog_Oper(WATCH_DOG_CLR);
  EXPECT_LT(chip_.timers[0].count(), 1000u) << "1 s: cleared";

  // Stop clears g_cWathDogFlag and the enable; a kick 1.5 s later neither clears the count nor
  // restarts the timer.
  System_WatchDog_Oper(WATCH_DOG_STOP);
  EXPECT_EQ(g_cWathDogFlag, 0u);
  EXPECT_FALSE(chip_.timers[0].enabled());
  const uint32_t stopped = chip_.timers[0].count();
  _delay_ms(1500);
  System_WatchDog_Oper(WATCH_DOG_CLR);
  EXPECT_EQ(chip_.timers[0].count(), stopped) << "stopped: a kick does nothing";
  EXPECT_FALSE(chip_.timers[0].enabled());
}

}  // namespace
