// The in-system programming calls end to end against the simulated ARC chip in update mode, on a
// device bus of the test's own: chip type and addresses, images burnt into internal and SQI
// flash, refusals before anything is written, packets of at most the block size, the clear
// command, the restart, and the serial port.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "dev_handle.h"
#include "devlink/devlink.h"
#include "formatted_dat.h"
#include "isp_protocol.h"
#include "sim/arc/devices.h"
#include "sim/arc/isp_chip.h"
#include "sim/arc/target.h"

using Bytes = std::vector<uint8_t>;
using devices::SimOp;
using simarc::FlashChange;
using simarc::FlashRecord;
using simarc::FlashWriter;
using simarc::IspChip;

namespace {

// Chip and COM paths match SetUp, which attaches the chip as a USB interface and as serial port 3.
const std::string kChipPath = bench::usb_path("7&ab12&0&2");
const std::string kComPath = "\\\\.\\COM3";

// Bytes of a record: a pattern that differs from erased flash everywhere.
Bytes pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  // The values run from 0 to 250 and never reach 0xFF, so no byte can pass for erased flash; for
  // example, i = 36 with seed 3 gives 255 % 251 = 4.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return b;
}

struct Rec {
  uint32_t address;
  Bytes data;
};

// Wraps formatted_dat::build_image. Its result is dereferenced, so the tests pass only records it
// builds. The overlapping-records case shows overlap still builds.
Bytes image_of(uint32_t entry, std::vector<_RegCell> cells, const std::vector<Rec>& records) {
  std::vector<formatted_dat::RecordData> spans;
  for (const Rec& r : records) spans.push_back({r.address, r.data});
  return *formatted_dat::build_image(entry, cells, spans);
}

// A simulated ARC target whose ISP chip is reachable both over USB and over COM3, sharing one
// flash, so USB and serial burns land in the same memory.
class IspTest : public bench::ModuleBench {
 protected:
  simarc::Target target;
  std::shared_ptr<IspChip> chip = std::make_shared<IspChip>(target);
  void* h = nullptr;

  void SetUp() override {
    ModuleBench::SetUp();
    // The flash journal records each erase and program range, so tests can assert which ranges a
    // burn touched; the chip log records each command byte.
    target.memory().turn_flash_journal_on();
    chip->turn_log_on();
    chip->attach_usb(bus, kChipPath);
    chip->attach_serial(bus, 3);
  }

  // Opens the chip over USB (as interface 0) and clears the logs.
  void open_usb() {
    // The chip is the only USB interface SetUp attaches, so it is index 0. A test that adds a
    // module opens that module as index 1.
    ASSERT_EQ(QV_OpenDevice(0, &h), 0);
    keep(h);
    clear_logs();
  }
  // Clears every log the assertions read: bus trace, chip commands, flash journal and debug text.
  // Handles stay open.
  void clear_logs() {
    bus.clear_trace();
    chip->clear_log();
    target.memory().clear_flash_journal();
    debug.clear();
  }

  Bytes flash(uint32_t addr, uint32_t n) {
    Bytes b(n);
    // Reads flash straight from the target's memory, with no chip command, so checking it does not
    // change the command log.
    EXPECT_TRUE(target.memory().probe_read(addr, b.data(), n));
    return b;
  }
  Bytes internal_flash() { return flash(ARC_FLASH_BASE, ARC_FLASH_SIZE); }

  int update(int run, const Bytes& image) { return QV_UpDate(h, run, image.data(), static_cast<uint32_t>(image.size())); }
  int write_sqi(const Bytes& image) { return QV_WriteSQIData(h, image.data(), static_cast<uint32_t>(image.size())); }

  // The internal flash as a burn of `image` leaves it: the header at the code base, the records
  // at their addresses, erased bytes everywhere else.
  static Bytes burnt(const Bytes& image, const std::vector<Rec>& records) {
    Bytes want(ARC_FLASH_SIZE, 0xFF);
    const auto read = formatted_dat::read(image);
    std::copy_n(image.begin(), read.image.records_offset, want.begin());
    for (const Rec& r : records) std::copy(r.data.begin(), r.data.end(), want.begin() + (r.address - ARC_FLASH_BASE));
    return want;
  }
};

// A small program for the internal flash: entry 0x80000100, where a BRK_S stops the core.
const std::vector<Rec> kProgram = {
    {0x80000100, {0xFF, 0x7F, 0x01, 0x02}},
    {0x80004000, pattern(5000, 3)},
};
// Two register cells go into the image header; records_offset grows with the number of cells.
const std::vector<_RegCell> kCells = {{0xF0001000, 0x00010203, 4}, {0x90000000, 0xA5A5A5A5, 0}};

// The chip type and block size come from the version text read at open. QV_VfyVeskType compares
// the exact type, so 600, 103, 0 and -1 all fail, and a null or all-ones handle gives
// RT_PARAM_ERR.
TEST_F(IspTest, TheVersionTextGivesChipTypeSixAndItsBlockSize) {
  open_usb();
  const auto* record = static_cast<const devlink::DevHandle*>(h);
  EXPECT_EQ(record->mode, devlink::kModeUsb);
  EXPECT_EQ(record->chipType, 6);
  EXPECT_EQ(record->blockSize, 0x5800);
  EXPECT_EQ(IspChip::kBlockSize, 0x5800u);

  const struct {
    int type;
    int result;
  } cases[] = {{6, RT_OK}, {0, RT_FAIL}, {600, RT_FAIL}, {103, RT_FAIL}, {-1, RT_FAIL}};
  for (const auto& c : cases) EXPECT_EQ(QV_VfyVeskType(h, c.type), c.result) << c.type;
  EXPECT_EQ(QV_VfyVeskType(nullptr, 6), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(QV_VfyVeskType(reinterpret_cast<void*>(-1), 6), static_cast<int>(RT_PARAM_ERR));
  EXPECT_TRUE(chip->commands().empty()) << "the type comes from the version text read at open";
}

// One GET_ADDR command gives the internal flash and SQI flash bases. A null handle, code or SQI
// pointer gives RT_PARAM_ERR, and the third output may be null.
TEST_F(IspTest, CodeAddressesAreTheInternalAndSqiFlash) {
  open_usb();
  uint32_t code = 0, sqi = 0, third = 0;
  EXPECT_EQ(QV_GetCodeAddr(h, &code, &sqi, &third), 0);
  EXPECT_EQ(code, 0x80000000u);
  EXPECT_EQ(sqi, 0x88000000u);
  EXPECT_EQ(chip->commands(), Bytes{ISP_CMD_GET_ADDR});

  EXPECT_EQ(QV_GetCodeAddr(nullptr, &code, &sqi, &third), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(QV_GetCodeAddr(h, nullptr, &sqi, &third), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(QV_GetCodeAddr(h, &code, nullptr, &third), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(QV_GetCodeAddr(h, &code, &sqi, nullptr), 0) << "the third output is not needed";
}

// With run flag 0, the whole internal flash is erased. The test checks that the 4-byte and
// 5000-byte records each go as one WRITE, both are read back, and only then is the head record
// written and read back, with no restart. The first 8 flash bytes hold 0x12345678 and then the
// entry 0x80000100, both little-endian.
TEST_F(IspTest, UpDateBurnsTheWholeImageAndReadsItBack) {
  open_usb();
  const Bytes image = image_of(0x80000100, kCells, kProgram);
  ASSERT_EQ(update(0, image), 0);
  EXPECT_EQ(internal_flash(), burnt(image, kProgram)) << "head record, records, erased bytes between";
  EXPECT_EQ(flash(ARC_FLASH_BASE, 4), (Bytes{0x78, 0x56, 0x34, 0x12})) << "the magic word the boot code looks for";
  EXPECT_EQ(flash(ARC_FLASH_BASE + 4, 4), (Bytes{0x00, 0x01, 0x00, 0x80})) << "the entry point";

  // Erase, the records and their read-back, then the head record and its read-back; no restart
  // with run flag 0.
  EXPECT_EQ(chip->commands(), (Bytes{ISP_CMD_GET_ADDR, ISP_CMD_ERASE, ISP_CMD_WRITE, ISP_CMD_WRITE, ISP_CMD_READ,
                                     ISP_CMD_READ, ISP_CMD_WRITE, ISP_CMD_READ}));
  // Header length for two cells: the last journal entry covers the head record written last, from
  // the code base up to this offset.
  const uint32_t head = static_cast<uint32_t>(formatted_dat::records_offset(kCells.size()));
  const std::vector<FlashRecord> journal = {
      {FlashWriter::Isp, FlashChange::Erase, ARC_FLASH_BASE, ARC_FLASH_BASE + ARC_FLASH_SIZE},
      {FlashWriter::Isp, FlashChange::Program, 0x80000100, 0x80000104},
      {FlashWriter::Isp, FlashChange::Program, 0x80004000, 0x80004000 + 5000},
      {FlashWriter::Isp, FlashChange::Program, ARC_FLASH_BASE, ARC_FLASH_BASE + head}};
  EXPECT_EQ(target.memory().flash_journal(), journal);
  EXPECT_EQ(chip->restarts(), 0u);
  EXPECT_EQ(target.core().state(), simarc::RunState::Halted);
}

// With run flag 1, the RESTART command comes last. The last bus read shows the chip's answer went
// out before the restart. The boot code then runs to the BRK_S at the entry, and the pc stands two
// bytes past it.
TEST_F(IspTest, RunFlagOneRestartsTheChipAfterItsAnswerAndTheBurntProgramRuns) {
  open_usb();
  ASSERT_EQ(update(1, image_of(0x80000100, {}, kProgram)), 0);
  EXPECT_EQ(chip->commands().back(), ISP_CMD_RESTART);
  EXPECT_EQ(chip->restarts(), 1u);
  const auto reads = bus.trace_of(SimOp::Read);
  EXPECT_EQ(reads.back().data, (Bytes{ISP_CMD_RESTART, RT_OK, 0, 0})) << "the answer went out";
  // The boot code finds the head record and jumps to the entry, where the BRK_S stops the core.
  ASSERT_EQ(target.core().state(), simarc::RunState::Running);
  target.advance();
  EXPECT_EQ(target.core().state(), simarc::RunState::Break);
  EXPECT_EQ(target.core().pc(), 0x80000102u);
}

// 0x5800 is 22528, so 70000 = 3 × 22528 + 2416 gives four record packets. Nine bytes of head
// record follow for an image with no cells. Each packet is read back, which makes 5 READs, and no
// bus write exceeds the command, the write header and one block.
TEST_F(IspTest, AnImageOverSixtyFourKilobytesGoesInPacketsOfTheBlockSize) {
  open_usb();
  const std::vector<Rec> big = {{0x80001000, pattern(70000, 11)}};
  const Bytes image = image_of(0x80001000, {}, big);
  ASSERT_EQ(update(0, image), 0);
  EXPECT_EQ(internal_flash(), burnt(image, big));
  // 70000 = 3 x 0x5800 + 2416, then the 9 bytes of head record.
  EXPECT_EQ(chip->write_packets(), (std::vector<uint32_t>{0x5800, 0x5800, 0x5800, 2416, 9}));
  EXPECT_EQ(std::count(chip->commands().begin(), chip->commands().end(), ISP_CMD_READ), 5);
  for (const auto& w : bus.trace_of(SimOp::Write)) {
    EXPECT_LE(w.requested, TPCCMD_SIZE + ISP_WRITE_DATA + 0x5800) << "no packet above the block size";
  }
}

// Twelve zero bytes form the clear command: after GET_ADDR, only an ERASE of the whole internal
// flash follows, with no writes and no restart even though a program was burnt first.
TEST_F(IspTest, TheClearCommandErasesTheInternalFlash) {
  open_usb();
  ASSERT_EQ(update(0, image_of(0x80000100, kCells, kProgram)), 0);
  clear_logs();
  const Bytes zeros(12, 0);
  ASSERT_EQ(update(0, zeros), 0);
  EXPECT_EQ(internal_flash(), Bytes(ARC_FLASH_SIZE, 0xFF));
  EXPECT_EQ(chip->commands(), (Bytes{ISP_CMD_GET_ADDR, ISP_CMD_ERASE}));
  EXPECT_EQ(target.memory().flash_journal(),
            (std::vector<FlashRecord>{
                {FlashWriter::Isp, FlashChange::Erase, ARC_FLASH_BASE, ARC_FLASH_BASE + ARC_FLASH_SIZE}}));
  EXPECT_EQ(chip->restarts(), 0u);
}

// Each corrupt image, built by changing a copy of a good one, gets RT_PARAM_ERR from both burn
// calls with no chip command at all, not even GET_ADDR. The flash left by the good burn is
// compared at the end.
TEST_F(IspTest, ACorruptImageIsRefusedBeforeTheChipIsAsked) {
  open_usb();
  const Bytes good = image_of(0x80000100, kCells, kProgram);
  ASSERT_EQ(update(0, good), 0);
  const Bytes before = internal_flash();
  const Bytes sqi_before = flash(ARC_SQI_BASE, 0x10000);

  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // Offset of the first record in the good image, which has two cells; the "running past the end"
  // case changes the byte after it.
  const uint32_t records = static_cast<uint32_t>(formatted_dat::records_offset(kCells.size()));
  const struct {
    const char* name;
    Bytes image;
  } cases[] = {
      {"bad magic", with([](Bytes& b) { b[0] = 0x79; })},
      {"cut before its terminator", with([](Bytes& b) { b.resize(b.size() - 4); })},
      {"a record running past the end", with([&](Bytes& b) { b[records + 1] = 0xFF; })},
      {"cells past the end", with([](Bytes& b) { b.resize(20); b[8] = 3; })},
      {"short header", Bytes{0x78, 0x56, 0x34, 0x12, 0}},
      {"empty", Bytes{}},
      {"twelve bytes that are no clear command", with([](Bytes& b) { b.resize(12); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_logs();
    EXPECT_EQ(update(0, c.image), static_cast<int>(RT_PARAM_ERR));
    EXPECT_EQ(write_sqi(c.image), static_cast<int>(RT_PARAM_ERR));
    EXPECT_TRUE(chip->commands().empty());
    EXPECT_TRUE(target.memory().flash_journal().empty());
    if (!c.image.empty()) {  // an empty vector hands over no buffer at all
      EXPECT_NE(debug.find("[ZO600]: QV_UpDate: image refused, offset 0x"), std::string::npos) << debug;
    }
  }
  debug.clear();
  // Changing byte 0 of the little-endian magic to 0x79 makes the word 0x12345679, which the
  // refusal line reports with offset 0x0.
  EXPECT_EQ(update(0, cases[0].image), static_cast<int>(RT_PARAM_ERR));
  EXPECT_NE(debug.find("[ZO600]: QV_UpDate: image refused, offset 0x0: magic 0x12345679, expected 0x12345678\n"),
            std::string::npos)
      << debug;
  // A null buffer with a nonzero size is refused the same way as a corrupt image.
  EXPECT_EQ(QV_UpDate(h, 0, nullptr, 100), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(QV_WriteSQIData(h, nullptr, 100), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(internal_flash(), before);
  EXPECT_EQ(flash(ARC_SQI_BASE, 0x10000), sqi_before);
}

// Address checks run after GET_ADDR and before the ERASE, so a bad record stops the burn with only
// that one command sent. The internal image may not cover the head record area, and wrapping cases
// overflow 32 bits: 0xFFFFFFF0 + 32 ends at 0x10.
TEST_F(IspTest, ARecordOutsideItsFlashIsRefusedBeforeAnythingIsWritten) {
  open_usb();
  const Bytes good = image_of(0x80000100, {}, kProgram);
  ASSERT_EQ(update(0, good), 0);
  ASSERT_EQ(write_sqi(image_of(0, {}, {{0x88000000, pattern(64, 1)}})), 0);
  const Bytes before = internal_flash();
  const Bytes sqi_before = flash(ARC_SQI_BASE, 0x1000);

  const struct {
    const char* name;
    bool sqi;  // QV_WriteSQIData, else QV_UpDate
    Rec record;
  } cases[] = {
      {"below the internal flash", false, {0x7FFFFFF0, pattern(32, 2)}},
      {"across the internal flash's end", false, {0x8007FFF0, pattern(32, 2)}},
      {"over the head record", false, {0x80000004, pattern(8, 2)}},
      {"internal image into the SQI flash", false, {0x88000000, pattern(8, 2)}},
      {"wrapping round the address space", false, {0xFFFFFFF0, pattern(32, 2)}},
      {"SQI image into the internal flash", true, {0x80000100, pattern(8, 2)}},
      {"across the SQI flash's end", true, {0x88FFFFF0, pattern(32, 2)}},
      {"SQI image wrapping round", true, {0xFFFFFFF0, pattern(32, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_logs();
    // A good record first: nothing of it may be written either.
    const Bytes image = c.sqi ? image_of(0, {}, {{0x88001000, pattern(16, 5)}, c.record})
                              : image_of(0x80000100, {}, {{0x80000200, pattern(16, 5)}, c.record});
    EXPECT_EQ(c.sqi ? write_sqi(image) : update(0, image), static_cast<int>(RT_PARAM_ERR));
    EXPECT_EQ(chip->commands(), Bytes{ISP_CMD_GET_ADDR});
    EXPECT_TRUE(target.memory().flash_journal().empty());
  }
  EXPECT_EQ(internal_flash(), before);
  EXPECT_EQ(flash(ARC_SQI_BASE, 0x1000), sqi_before);
}

// Burns records into the SQI flash. Records sharing a page keep each other, a page no record
// touches keeps an earlier burn, and no head record lands at the SQI base. Packets follow the
// block size: 30000 goes as 0x5800 and then 30000 - 0x5800 = 7472 bytes.
TEST_F(IspTest, SqiDataGoesIntoTheSqiFlashAndRecordsSharingAPageKeepEachOther) {
  open_usb();
  ASSERT_EQ(write_sqi(image_of(0, {}, {{0x88020000, pattern(16, 9)}})), 0);  // an earlier burn elsewhere
  const std::vector<Rec> records = {
      {0x88000010, pattern(16, 1)}, {0x88000100, pattern(32, 2)}, {0x88010000, pattern(30000, 3)}};
  clear_logs();
  ASSERT_EQ(write_sqi(image_of(0x80000100, kCells, records)), 0);
  for (const Rec& r : records) EXPECT_EQ(flash(r.address, static_cast<uint32_t>(r.data.size())), r.data);
  EXPECT_EQ(flash(0x88000000, 16), Bytes(16, 0xFF));
  EXPECT_EQ(flash(0x88020000, 16), pattern(16, 9)) << "pages no record touches stay";
  EXPECT_EQ(chip->write_packets(), (std::vector<uint32_t>{16, 32, 0x5800, 30000 - 0x5800}));
  EXPECT_TRUE(target.memory().flash_journal().empty()) << "the internal flash is not touched";
  EXPECT_EQ(chip->restarts(), 0u);
}

TEST_F(IspTest, WhatTheFlashDidNotTakeIsFoundByTheReadBack) {
  open_usb();
  // A cell that does not take its byte fails the read-back with RT_ECC_ERR. The log names the
  // start of the record that holds it, and run flag 1 then gives no restart.
  chip->stuck_cell = 0x80004000 + 100;
  EXPECT_EQ(update(1, image_of(0x80000100, {}, kProgram)), static_cast<int>(RT_ECC_ERR));
  EXPECT_EQ(chip->restarts(), 0u) << "no restart after a failed burn";
  EXPECT_NE(debug.find("[ZO600]: verify ERR at 0x80004000"), std::string::npos) << debug;

  chip->stuck_cell = 0x88000003;
  EXPECT_EQ(write_sqi(image_of(0, {}, {{0x88000000, pattern(8, 1)}})), static_cast<int>(RT_ECC_ERR));
}

// The chip announces 64 bytes of read-back but sends 1. The burn fails with RT_PACKAGE_ERR before
// the head record is written and with no restart. Once the faults are reset, the same image burns
// correctly.
TEST_F(IspTest, AReadBackAnsweredShortFailsAndComparesNoBytesItDidNotRead) {
  open_usb();
  // Zeros where the flash did not take them: a read-back that compared bytes it never received
  // against a zero-filled buffer would pass them.
  const std::vector<Rec> zeros = {{0x80001000, Bytes(64, 0)}};
  chip->stuck_cell = 0x80001000 + 10;
  chip->read_reply_bytes = 1;
  EXPECT_EQ(update(1, image_of(0x80001000, {}, zeros)), static_cast<int>(RT_PACKAGE_ERR));
  EXPECT_EQ(chip->restarts(), 0u) << "no restart after a failed burn";
  EXPECT_EQ(flash(ARC_FLASH_BASE, 4), Bytes(4, 0xFF)) << "no head record";
  const auto reads = bus.trace_of(SimOp::Read);
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[reads.size() - 2].data, (Bytes{ISP_CMD_READ, RT_OK, 64, 0})) << "64 announced";
  EXPECT_EQ(reads.back().done, 1u) << "1 sent";

  chip->stuck_cell.reset();
  chip->read_reply_bytes.reset();
  const Bytes image = image_of(0x80001000, {}, zeros);
  ASSERT_EQ(update(0, image), 0);
  EXPECT_EQ(internal_flash(), burnt(image, zeros));
}

// Each case first burns a bootable image and then fails a second burn. The test checks that the
// erase has removed the old head and that the head record, written last, is never programmed: the
// first 9 bytes (magic, entry, cell count) stay erased.
TEST_F(IspTest, AFailedBurnLeavesNoHeadRecordForTheBootCode) {
  open_usb();
  const Bytes image = image_of(0x80000100, kCells, kProgram);
  struct Case {
    const char* name;
    Bytes image;
    uint32_t refused_write;
    int result;
  };
  const std::vector<Case> cases = {
      {"records that overlap", image_of(0x80000100, kCells, {{0x80000100, pattern(64, 1)}, {0x80000120, pattern(64, 2)}}),
       0, RT_ECC_ERR},
      {"the chip refuses the first write", image, 1, RT_WRITE_ERR},
      {"the chip refuses the second write", image, 2, RT_WRITE_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(update(0, image), 0);  // a bootable program from an earlier burn
    clear_logs();
    // refused_write is the number of the WRITE command the chip refuses; 0 refuses none and is put
    // back after each case.
    chip->refused_write = c.refused_write;
    EXPECT_EQ(update(1, c.image), c.result);
    chip->refused_write = 0;
    EXPECT_EQ(flash(ARC_FLASH_BASE, 9), Bytes(9, 0xFF)) << "no magic word, entry or cell count";
    EXPECT_EQ(chip->restarts(), 0u);
    for (const FlashRecord& r : target.memory().flash_journal()) {
      EXPECT_FALSE(r.change == FlashChange::Program && r.start == ARC_FLASH_BASE) << "the head was never programmed";
    }
  }
}

// An erase fault ends the burn at the ERASE command with RT_WRITE_ERR. A program fault gives
// RT_WRITE_ERR for both the internal flash and the SQI flash.
TEST_F(IspTest, FlashThatFailsToEraseOrProgramGivesWriteError) {
  open_usb();
  const Bytes image = image_of(0x80000100, {}, kProgram);
  target.memory().faults().erase_fails = true;
  EXPECT_EQ(update(0, image), static_cast<int>(RT_WRITE_ERR));
  EXPECT_EQ(chip->commands().back(), ISP_CMD_ERASE);
  target.memory().faults().erase_fails = false;
  target.memory().faults().program_fails = true;
  EXPECT_EQ(update(0, image), static_cast<int>(RT_WRITE_ERR));
  EXPECT_EQ(write_sqi(image_of(0, {}, {{0x88000000, pattern(8, 1)}})), static_cast<int>(RT_WRITE_ERR));
}

// The module is USB index 1, behind the chip. Its block size of 0 makes every burn call, including
// the clear command, return RT_PARAM_ERR before any request is sent. GET_ADDR does go out, and the
// module's answer gives RT_COMMAND_ERR.
TEST_F(IspTest, AHandleWithoutABlockSizeIsRefusedAndAModuleKnowsNoneOfTheCommands) {
  // The fingerprint module's version text names no chip: type 0, block size 0.
  auto module = make_module();
  module->attach_usb(bus, bench::usb_path("8&0&0&1"));
  void* m = nullptr;
  ASSERT_EQ(QV_OpenDevice(1, &m), 0);
  keep(m);
  EXPECT_EQ(static_cast<const devlink::DevHandle*>(m)->blockSize, 0);
  module->clear_log();
  const Bytes image = image_of(0x80000100, {}, kProgram);
  EXPECT_EQ(QV_UpDate(m, 0, image.data(), static_cast<uint32_t>(image.size())), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(QV_UpDate(m, 0, Bytes(12, 0).data(), 12), static_cast<int>(RT_PARAM_ERR));
  EXPECT_EQ(QV_WriteSQIData(m, image.data(), static_cast<uint32_t>(image.size())), static_cast<int>(RT_PARAM_ERR));
  EXPECT_TRUE(module->requests().empty());
  EXPECT_EQ(QV_VfyVeskType(m, 0), static_cast<int>(RT_FAIL));

  uint32_t code = 0, sqi = 0, third = 0;
  EXPECT_EQ(QV_GetCodeAddr(m, &code, &sqi, &third), static_cast<int>(RT_COMMAND_ERR));
  ASSERT_EQ(module->requests().size(), 1u);
  EXPECT_EQ(module->requests()[0].cmd, ISP_CMD_GET_ADDR);
  EXPECT_EQ(QV_UpDate(nullptr, 0, image.data(), static_cast<uint32_t>(image.size())), static_cast<int>(RT_PARAM_ERR));
}

// ---- The serial port ----

// A serial port that delivers at most three bytes a read, as a slow line does.
class Trickle : public devices::SimDevice {
 public:
  explicit Trickle(std::shared_ptr<IspChip> chip) : chip_(std::move(chip)) {}
  // Writes pass straight to the chip's serial side; only reads are limited.
  bool write(int, const uint8_t* b, uint32_t n, uint32_t* done) override {
    return chip_->write(IspChip::kSerial, b, n, done);
  }
  // Each read returns at most three bytes, so a reply arrives in pieces. A silent port reports
  // success with zero bytes, as a read time-out does.
  bool read(int, uint8_t* b, uint32_t n, uint32_t* done) override {
    reads++;
    if (silent) {
      *done = 0;  // the time-out passed with nothing arrived
      return true;
    }
    return chip_->read(IspChip::kSerial, b, std::min<uint32_t>(n, 3), done);
  }
  bool set_serial_line(int, uint32_t baud) override { return chip_->set_serial_line(IspChip::kSerial, baud); }
  // When set, every read returns success with zero bytes.
  bool silent = false;
  // Count of read calls, reset by the test before the call it measures.
  unsigned reads = 0;

 private:
  std::shared_ptr<IspChip> chip_;
};

// QV_OpenCom sets the line speed, reads the version text as the USB open does, and gives mode COM
// with chip type 6. A full burn with restart then runs with every bus operation on COM3, and
// closing makes exactly one bus close.
TEST_F(IspTest, OpenComSetsTheLineAndBurnsOverTheSerialPort) {
  ASSERT_EQ(QV_OpenCom(3, 115200, &h), 0);
  keep(h);
  EXPECT_EQ(chip->serial_baud(), 115200u);
  const auto* record = static_cast<const devlink::DevHandle*>(h);
  EXPECT_EQ(record->mode, devlink::kModeCom);
  EXPECT_EQ(record->chipType, 6);
  EXPECT_EQ(record->blockSize, 0x5800);
  EXPECT_EQ(QV_VfyVeskType(h, 6), 0);
  clear_logs();

  const Bytes image = image_of(0x80000100, kCells, kProgram);
  ASSERT_EQ(update(1, image), 0);
  EXPECT_EQ(internal_flash(), burnt(image, kProgram));
  EXPECT_EQ(chip->restarts(), 1u);
  for (const auto& e : bus.trace()) EXPECT_EQ(e.path, kComPath);

  bus.clear_trace();
  close(h);
  h = nullptr;
  EXPECT_EQ(bus.trace_of(SimOp::Close).size(), 1u) << "one port, one close";
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

// With three bytes a read, the 4-byte reply header takes 2 reads (3 + 1) and the 16 data bytes
// take 6 (5 × 3 + 1). Reads repeat until the reply is whole, while a port that returns nothing
// gives RT_PACKAGE_ERR.
TEST_F(IspTest, ASlowSerialLineIsReadUntilTheReplyIsWholeAndASilentOneFails) {
  auto port = std::make_shared<Trickle>(chip);
  bus.add_path("\\\\.\\COM7", port, 0);
  ASSERT_EQ(QV_OpenCom(7, 9600, &h), 0);
  keep(h);
  EXPECT_EQ(chip->serial_baud(), 9600u);
  uint32_t code = 0, sqi = 0, third = 0;
  port->reads = 0;
  ASSERT_EQ(QV_GetCodeAddr(h, &code, &sqi, &third), 0);
  EXPECT_EQ(code, 0x80000000u);
  EXPECT_EQ(port->reads, 2u + 6u) << "4 reply bytes in 2 reads, 16 data bytes in 6";

  port->silent = true;
  EXPECT_EQ(QV_GetCodeAddr(h, &code, &sqi, &third), static_cast<int>(RT_PACKAGE_ERR));
}

TEST_F(IspTest, OpenComFailsCleanly) {
  // A port that takes no line setting: a device bus path without serial lines.
  bus.add_path("\\\\.\\COM5", make_module(), sim::FpModule::kWritePipe);
  const struct {
    const char* name;
    int port, baud;
  } cases[] = {{"no such port", 4, 115200}, {"port 0", 0, 115200}, {"rate 0", 3, 0},
               {"negative rate", 3, -9600}, {"no line setting", 5, 115200}};
  // Every refusal returns 1, leaves the out value as it was and leaves no handle open; a null out
  // also returns 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(QV_OpenCom(c.port, c.baud, &out), 1);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234)) << "*out is left as it was";
    EXPECT_EQ(bus.open_handle_count(), 0u);
  }
  EXPECT_EQ(QV_OpenCom(3, 115200, nullptr), 1);
  // A port whose device does not answer the device information.
  bus.fail_calls(kComPath, SimOp::Read, 1);
  void* out = nullptr;
  EXPECT_EQ(QV_OpenCom(3, 115200, &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

}  // namespace
