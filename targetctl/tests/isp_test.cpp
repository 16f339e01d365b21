// In-system burning through the delivered library and DevLink, to the simulated ARC chip in its
// update mode on the test's device bus: the images each export builds and leaves on disk, and
// what the chip's internal and SQI flash hold afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "bench.h"
#include "byte_writer.h"
#include "devices/sim_bus.h"
#include "elf_writer.h"
#include "file_size_limit.h"
#include "formatted_dat.h"
#include "isp_protocol.h"
#include "qm_elf_mngr.h"
#include "recording_prompt.h"
#include "sim/arc/isp_chip.h"

namespace tctest {

using testsupport::RecordingPrompt;
using testsupport::Shown;

namespace {

namespace fs = std::filesystem;
using testsupport::ElfImage;
using testsupport::ElfSection;
using testsupport::ElfSegment;
namespace elf = testsupport::elf;

constexpr uint32_t kFlash = 0x80000000, kSqi = 0x88000000;
constexpr uint32_t kFlashSize = 512 * 1024, kSqiProbe = 0x1000;

// The chip's interface of the module driver's class (interface 0).
const std::string kChipPath = "\\\\?\\usb#vid_7a41&pid_0101#6&2b3c4d&0&1#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";

std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

std::vector<uint8_t> Bytes(const fs::path& file) {
  const std::string text = ReadText(file);
  return {text.begin(), text.end()};
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  WriteText(file, std::string(bytes.begin(), bytes.end()));
}

struct Rec {
  uint32_t address;
  std::vector<uint8_t> data;
  bool operator==(const Rec&) const = default;
};

// A burn-data image read back: entry, cells and records.
struct Parsed {
  uint32_t entry = 0;
  std::vector<_RegCell> cells;
  std::vector<Rec> records;
};

Parsed Parse(const std::vector<uint8_t>& bytes) {
  const formatted_dat::ReadResult read = formatted_dat::read(bytes);
  EXPECT_TRUE(read.ok());
  EXPECT_FALSE(read.trailing);
  Parsed p;
  p.entry = read.image.entry;
  p.cells = read.image.cells;
  for (const auto& r : read.image.records)
    p.records.push_back({r.address, {bytes.begin() + r.data_offset, bytes.begin() + r.data_offset + r.size}});
  return p;
}

// A program with sections in the internal flash, the SQI flash and RAM.
//   1 .text   0x80000100, `text` bytes, AX
//   2 .rodata right after .text, 32 bytes, A
//   3 .sqi    0x88000000, 0x300 bytes, A
//   4 .data   0x90000000, 16 bytes, WA
//   5 .bss    0x90000010, 32 bytes, NOBITS
struct SplitProgram {
  std::vector<uint8_t> text, rodata, sqi, data;
  uint32_t rodata_addr = 0;
  static constexpr uint32_t kEntry = 0x80000104;

  explicit SplitProgram(std::size_t textSize)
      : text(Pattern(textSize, 1)), rodata(Pattern(32, 2)), sqi(Pattern(0x300, 3)), data(Pattern(16, 4)) {
    rodata_addr = 0x80000100 + static_cast<uint32_t>(textSize);
  }
  std::vector<uint8_t> Build() const {
    ElfImage image;
    image.entry = kEntry;
    image.sections = {
        {".text", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_EXECINSTR, 0x80000100, text, 0, 0, 4},
        {".rodata", elf::SHT_PROGBITS, elf::SHF_ALLOC, rodata_addr, rodata, 0, 0, 4},
        {".sqi", elf::SHT_PROGBITS, elf::SHF_ALLOC, kSqi, sqi, 0, 0, 4},
        {".data", elf::SHT_PROGBITS, elf::SHF_ALLOC | elf::SHF_WRITE, 0x90000000, data, 0, 0, 4},
        {".bss", elf::SHT_NOBITS, elf::SHF_ALLOC | elf::SHF_WRITE, 0x90000010, {}, 0, 0, 4, 0, 32},
    };
    ElfSegment code;
    code.flags = elf::PF_R | elf::PF_X;
    code.vaddr = 0x80000100;
    code.first_section = 1;
    code.last_section = 2;
    ElfSegment sqiSegment;
    sqiSegment.vaddr = kSqi;
    sqiSegment.first_section = 3;
    sqiSegment.last_section = 3;
    image.segments = {code, sqiSegment};
    return testsupport::build_elf(image).bytes;
  }
  std::vector<Rec> InnerRecords() const { return {{0x80000100, text}, {rodata_addr, rodata}}; }
};

const _RegCell kCells[2] = {{0xC0001000, 0x12345678, 3}, {0xC0001004, 0x0000FFFF, 0}};

class Isp : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    chip_->turn_log_on();
    chip_->attach_usb(bus_, kChipPath);
    const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    fs::copy_file(fs::path(source) / "targetctl" / "ChipConfig.xml", host_ / "ChipConfig.xml");
    Load();
  }

  // The committed program flash.elf, copied beside nothing else in its own folder.
  std::string FlashProgram() {
    fs::create_directories(host_ / "prog");
    const fs::path to = host_ / "prog" / "flash.elf";
    if (!fs::exists(to)) fs::copy_file(arcfixture::elf_path("flash"), to);
    return to.string();
  }
  // The burnable list of a program, through both passes.
  static std::vector<_NameSections> BurnList(const std::string& elfPath) {
    unsigned count = 0;
    EXPECT_EQ(Pz_GetBurnSecLs(elfPath.c_str(), nullptr, &count, kFlash), 0);
    std::vector<_NameSections> records(count);
    EXPECT_EQ(Pz_GetBurnSecLs(elfPath.c_str(), records.data(), &count, kFlash), 0);
    records.resize(count);
    return records;
  }
  // flash.elf's sections in the internal flash, as readelf listed them.
  std::vector<Rec> FlashSections() {
    const std::vector<uint8_t> elfBytes = arcfixture::read_elf("flash");
    std::vector<Rec> records;
    for (const auto& s : arcfixture::read_headers("flash").sections) {
      if ((s.addr >> 24) != 0x80 || s.size == 0) continue;
      records.push_back({s.addr, {elfBytes.begin() + s.offset, elfBytes.begin() + s.offset + s.size}});
    }
    return records;
  }
  std::string SplitElf(const SplitProgram& program, const char* name = "split.elf") {
    fs::create_directories(host_ / "prog");
    const fs::path to = host_ / "prog" / name;
    WriteBytes(to, program.Build());
    return to.string();
  }

  std::vector<uint8_t> Memory(uint32_t address, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(arc_->target().read(simarc::Space::Memory, address, bytes.data(), size), 0) << std::hex << address;
    return bytes;
  }
  // The internal flash as the image says it must be: the header with its cells at the code base,
  // the records at their addresses, erased bytes everywhere else.
  void ExpectFlashHolds(const std::vector<uint8_t>& image) {
    const formatted_dat::ReadResult read = formatted_dat::read(image);
    ASSERT_TRUE(read.ok());
    std::vector<uint8_t> expected(kFlashSize, 0xFF);
    std::copy_n(image.begin(), read.image.records_offset, expected.begin());
    for (const auto& r : read.image.records) {
      ASSERT_GE(r.address, kFlash);
      ASSERT_LE(r.address - kFlash + r.size, kFlashSize);
      std::copy_n(image.begin() + r.data_offset, r.size, expected.begin() + (r.address - kFlash));
    }
    EXPECT_TRUE(Memory(kFlash, kFlashSize) == expected);
  }
  bool ChipWasWritten() const {
    const auto& c = chip_->commands();
    return std::any_of(c.begin(), c.end(), [](uint8_t cmd) { return cmd == ISP_CMD_ERASE || cmd == ISP_CMD_WRITE; });
  }

  std::shared_ptr<simarc::IspChip> chip_ = std::make_shared<simarc::IspChip>(arc_->target(), arc_);
  RecordingPrompt prompt_;
};

// ---- BurnSelect ----

TEST_F(Isp, BurnSelectBurnsTheSelectedSectionsAndLeavesTheImageBesideTheElf) {
  std::string elfPath = FlashProgram();
  std::vector<_NameSections> records = BurnList(elfPath);
  const unsigned count = static_cast<unsigned>(records.size());
  // Only .text is selected.
  for (auto& r : records) r.valid = std::strcmp(r.name, ".text") == 0;
  _RegCell cells[2] = {kCells[0], kCells[1]};
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records.data(), static_cast<int>(count), 1, cells, 2, 0), 0);

  const fs::path image = host_ / "prog" / "flash.dat";
  ASSERT_TRUE(fs::exists(image));
  const Parsed parsed = Parse(Bytes(image));
  EXPECT_EQ(parsed.entry, formatted_dat::get_u32(arcfixture::read_elf("flash"), elf::kEntry));
  ASSERT_EQ(parsed.cells.size(), 2u);
  EXPECT_EQ(parsed.cells[0].addr, kCells[0].addr);
  EXPECT_EQ(parsed.cells[1].value, kCells[1].value);
  EXPECT_EQ(parsed.records, std::vector<Rec>{FlashSections()[0]});
  ExpectFlashHolds(Bytes(image));
  // Every change of the internal flash was made by the update mode: the whole flash erased, then
  // the record and, last, the head record programmed.
  const auto& journal = arc_->target().memory().flash_journal();
  using simarc::FlashChange;
  using simarc::FlashWriter;
  EXPECT_EQ(journal, (std::vector<simarc::FlashRecord>{{FlashWriter::Isp, FlashChange::Erase, kFlash, kFlash + kFlashSize},
                                                       {FlashWriter::Isp, FlashChange::Program, 0x80000100, 0x800001f0},
                                                       {FlashWriter::Isp, FlashChange::Program, kFlash, kFlash + 27}}));
  EXPECT_EQ(chip_->restarts(), 1u);
  EXPECT_TRUE(prompt_.shown().empty());
}

// The update's own failure codes below 16 reach the host as 3 (Flasher's "update failed" text);
// a flash that does not read back fails DevLink's update with 5.
TEST_F(Isp, BurnSelectGivesThreeForAnUpdateThatFailedWithASmallCode) {
  std::string elfPath = FlashProgram();
  std::vector<_NameSections> records = BurnList(elfPath);
  const unsigned count = static_cast<unsigned>(records.size());
  chip_->stuck_cell = 0x80000180;  // inside .text
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records.data(), static_cast<int>(count), 0, nullptr, 0, 0), 3);
}

TEST_F(Isp, BurnSelectWithNothingSelectedTouchesNoFileAndNoChip) {
  std::string elfPath = FlashProgram();
  _NameSections records[2] = {};
  std::strcpy(records[0].name, ".text");
  records[0].addr = 0x80000100;
  records[0].size = 0xf0;
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records, 2, 0, nullptr, 0, 1), 4);
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), nullptr, 2, 0, nullptr, 0, 1), 4);
  records[0].valid = 1;
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records, 0, 0, nullptr, 0, 1), 4);
  EXPECT_FALSE(fs::exists(host_ / "prog" / "flash.dat"));
  EXPECT_TRUE(chip_->commands().empty());
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(Isp, BurnSelectAsksWithTheCodeSizeAndACancelBurnsNothing) {
  // 5000 data bytes: 4 KB and 904 bytes.
  const SplitProgram program(5000 - 32);
  std::string elfPath = SplitElf(program);
  std::vector<_NameSections> records = BurnList(elfPath);
  const unsigned count = static_cast<unsigned>(records.size());
  const Shown asked{"代码大小为 4 KB 904 Bytes ", "温馨提示", platform::Buttons::OkCancel, platform::Icon::Exclamation};

  const std::vector<uint8_t> before = Memory(kFlash, kFlashSize);
  prompt_.answer(platform::Answer::Cancel);
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records.data(), static_cast<int>(count), 0, nullptr, 0, 1), 6);
  EXPECT_EQ(prompt_.shown(), std::vector<Shown>{asked});
  EXPECT_FALSE(ChipWasWritten());
  EXPECT_TRUE(Memory(kFlash, kFlashSize) == before);
  EXPECT_TRUE(fs::exists(host_ / "prog" / "split.dat"));

  prompt_.take();
  prompt_.answer(platform::Answer::Ok);
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records.data(), static_cast<int>(count), 0, nullptr, 0, 1), 0);
  EXPECT_EQ(prompt_.shown(), std::vector<Shown>{asked});
  EXPECT_EQ(Parse(Bytes(host_ / "prog" / "split.dat")).records, program.InnerRecords());
  ExpectFlashHolds(Bytes(host_ / "prog" / "split.dat"));
  EXPECT_EQ(chip_->restarts(), 0u);
}

TEST_F(Isp, BurnSelectRefusesAnotherChipAndAnAbsentDevice) {
  std::string elfPath = FlashProgram();
  std::vector<_NameSections> records = BurnList(elfPath);
  const unsigned count = static_cast<unsigned>(records.size());
  const std::vector<uint8_t> before = Memory(kFlash, kFlashSize);

  // The chip's code base is not the flash base of the chip settings.
  ASSERT_EQ(TC(IDE_SetFSAddr)(0x10000000, kSqi), 0u);
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records.data(), static_cast<int>(count), 0, nullptr, 0, 0), 5);
  EXPECT_EQ(prompt_.shown(),
            (std::vector<Shown>{{"芯片类型不匹配", "温馨提示", platform::Buttons::Ok, platform::Icon::None}}));
  EXPECT_FALSE(ChipWasWritten());

  // More register cells than the image can carry: the image is not written.
  ASSERT_EQ(TC(IDE_SetFSAddr)(kFlash, kSqi), 0u);
  fs::remove(host_ / "prog" / "flash.dat");
  std::vector<_RegCell> cells(256, kCells[0]);
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records.data(), static_cast<int>(count), 0, cells.data(), 256, 0), 2);
  EXPECT_FALSE(fs::exists(host_ / "prog" / "flash.dat"));

  bus_.remove_device(chip_.get());
  EXPECT_EQ(TC(BurnSelect)(elfPath.data(), records.data(), static_cast<int>(count), 0, nullptr, 0, 0), 1);
  EXPECT_TRUE(fs::exists(host_ / "prog" / "flash.dat"));
  EXPECT_TRUE(Memory(kFlash, kFlashSize) == before);
}

// ---- The image builders ----

TEST_F(Isp, GetBurnBytesWritesTheFlashSectionsIntoTheCurrentFolder) {
  std::string elfPath = FlashProgram();
  const fs::path cwd = fs::current_path();
  fs::create_directories(host_ / "cwd");
  fs::current_path(host_ / "cwd");
  void* image = nullptr;
  uint32_t size = 0;
  _RegCell cells[2] = {kCells[0], kCells[1]};
  const int built = TC(J_ARC_GetBurnBytes)(elfPath.data(), &image, &size, cells, 2, nullptr, 0);
  fs::current_path(cwd);
  ASSERT_EQ(built, 0);
  const std::vector<uint8_t> file = Bytes(host_ / "cwd" / "B_ElfData.dat");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size), file);
  const Parsed parsed = Parse(file);
  EXPECT_EQ(parsed.cells.size(), 2u);
  // Every flash section of at least one byte, in index order, without gap records.
  EXPECT_EQ(parsed.records, FlashSections());
  // The images come from the program's own opening: no twin copy is made beside it.
  EXPECT_FALSE(fs::exists(host_ / "prog" / "flash.Dbg"));

  // A second call frees the first buffer; an output path is taken as given.
  const std::string out = (host_ / "given.dat").string();
  EXPECT_EQ(TC(J_ARC_GetBurnBytes)(elfPath.data(), &image, &size, nullptr, 0, const_cast<char*>(out.c_str()), 0), 0);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size), Bytes(out));
  EXPECT_EQ(TC(J_ARC_Free)(&image), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(TC(J_ARC_Free)(&image), 0);
}

TEST_F(Isp, GetBurnBytesRefusesPathsAndCellsItCannotUse) {
  std::string elfPath = FlashProgram();
  const std::vector<uint8_t> elfBytes = arcfixture::read_elf("flash");
  for (const char* name : {"a.ELF", "b.out", "c.axf", "d.o", "x.elf.bak"}) WriteBytes(host_ / name, elfBytes);
  struct Case {
    std::string path;
    const _RegCell* cells;
    int count;
    int result;
  };
  std::vector<_RegCell> many(256, kCells[0]);
  const std::string out = (host_ / "out.dat").string();
  const Case cases[] = {
      {(host_ / "a.ELF").string(), nullptr, 0, 0},
      {(host_ / "b.out").string(), nullptr, 0, 0},
      {(host_ / "c.axf").string(), nullptr, 0, -1},
      {(host_ / "x.elf.bak").string(), nullptr, 0, -1},
      {"d.o", nullptr, 0, -1},
      {".elf", nullptr, 0, -1},
      {elfPath, many.data(), 256, -1},
      {elfPath, many.data(), 255, 0},
      {elfPath, nullptr, 1, -1},
      {elfPath, kCells, -1, -1},
      {(host_ / "missing.elf").string(), nullptr, 0, -3},
  };
  for (const Case& c : cases) {
    fs::remove(out);
    void* image = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(TC(J_ARC_GetBurnBytes)(const_cast<char*>(c.path.c_str()), &image, &size,
                                     const_cast<_RegCell*>(c.cells), c.count, const_cast<char*>(out.c_str()), 0),
              c.result)
        << c.path << " " << c.count;
    EXPECT_EQ(fs::exists(out), c.result == 0) << c.path << " " << c.count;
    TC(J_ARC_Free)(&image);
  }
  void* image = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(TC(J_ARC_GetBurnBytes)(nullptr, &image, &size, nullptr, 0, nullptr, 0), -1);
  // Nowhere to put the image or its size.
  EXPECT_EQ(TC(J_ARC_GetBurnBytes)(elfPath.data(), nullptr, &size, nullptr, 0, const_cast<char*>(out.c_str()), 0), -1);
  EXPECT_EQ(TC(J_ARC_GetBurnBytes)(elfPath.data(), &image, nullptr, nullptr, 0, const_cast<char*>(out.c_str()), 0), -1);
  EXPECT_EQ(TC(J_ARC_GetBurnBytesEx)(elfPath.data(), nullptr, &size, nullptr, 0, const_cast<char*>(out.c_str()), 6), -1);
  EXPECT_FALSE(fs::exists(out));
  // An output that cannot be created.
  const std::string nowhere = (host_ / "no" / "such" / "folder.dat").string();
  EXPECT_EQ(TC(J_ARC_GetBurnBytes)(elfPath.data(), &image, &size, nullptr, 0, const_cast<char*>(nowhere.c_str()), 0),
            -4);
  EXPECT_EQ(image, nullptr);
}

TEST_F(Isp, GetBurnBytesRefusesASectionWhoseBytesAreNotInTheFile) {
  SplitProgram program(64);
  ElfImage image;
  image.entry = SplitProgram::kEntry;
  image.sections = {{".text", elf::SHT_PROGBITS, elf::SHF_ALLOC, 0x80000100, program.text, 0, 0, 4, 0, 0x10000}};
  fs::create_directories(host_ / "prog");
  WriteBytes(host_ / "prog" / "cut.elf", testsupport::build_elf(image).bytes);
  std::string elfPath = (host_ / "prog" / "cut.elf").string();
  const std::string out = (host_ / "out.dat").string();
  void* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(TC(J_ARC_GetBurnBytes)(const_cast<char*>(elfPath.c_str()), &bytes, &size, nullptr, 0,
                                   const_cast<char*>(out.c_str()), 0),
            -3);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), -3);
  EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat"));
  EXPECT_FALSE(fs::exists(host_ / "B_SQIData.dat"));
}

TEST_F(Isp, GetBurnBytesExExportsTheFlashRangeWithGapRecordsBesideTheElf) {
  std::string elfPath = FlashProgram();
  ASSERT_EQ(TC(IDE_SetFSAddr)(0x10000000, 0x20000000), 0u);
  void* image = nullptr;
  uint32_t size = 0;
  _RegCell cells[1] = {kCells[0]};
  ASSERT_EQ(TC(J_ARC_GetBurnBytesEx)(elfPath.data(), &image, &size, cells, 1, nullptr, 6), 0);
  // The chip type's bases from the chip list.
  uint32_t flash = 0, sqi = 0;
  ASSERT_EQ(TC(IDE_GetFSAddr)(&flash, &sqi), 0u);
  EXPECT_EQ(flash, kFlash);
  EXPECT_EQ(sqi, kSqi);
  const std::vector<uint8_t> file = Bytes(host_ / "prog" / "flash.dat");
  ASSERT_EQ(size, file.size());
  const auto* got = static_cast<const uint8_t*>(image);
  EXPECT_EQ(std::vector<uint8_t>(got, got + size), file);
  // Four zero bytes after the image.
  EXPECT_EQ(std::vector<uint8_t>(got + size, got + size + 4), std::vector<uint8_t>(4, 0));
  // .text, the 16 bytes between .text and .rodata, .rodata.
  const std::vector<Rec> sections = FlashSections();
  const std::vector<uint8_t> elfBytes = arcfixture::read_elf("flash");
  const Rec gap{0x800001f0, {elfBytes.begin() + 0x164, elfBytes.begin() + 0x174}};
  EXPECT_EQ(Parse(file).records, (std::vector<Rec>{sections[0], gap, sections[1]}));
  EXPECT_EQ(TC(J_ARC_Free)(&image), 0);

  std::vector<_RegCell> many(256, kCells[0]);
  EXPECT_EQ(TC(J_ARC_GetBurnBytesEx)(elfPath.data(), &image, &size, many.data(), 256, nullptr, 6), -1);
  EXPECT_EQ(TC(J_ARC_GetBurnBytesEx)(elfPath.data(), &image, &size, nullptr, 3, nullptr, 6), -1);
  std::string missing = (host_ / "missing.elf").string();
  EXPECT_EQ(TC(J_ARC_GetBurnBytesEx)(missing.data(), &image, &size, nullptr, 0, nullptr, 6),
            static_cast<int>(elfexport::kOpenFailed));
  EXPECT_EQ(image, nullptr);
}

TEST_F(Isp, GetBurnData418KSplitsAProgramIntoTheHostFoldersImages) {
  const SplitProgram program(0x400);
  std::string elfPath = SplitElf(program, "split.axf");  // no extension test here
  _RegCell cells[2] = {kCells[0], kCells[1]};
  ASSERT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, cells, 2), 0);
  const Parsed inner = Parse(Bytes(host_ / "B_ElfData.dat"));
  EXPECT_EQ(inner.entry, SplitProgram::kEntry);
  EXPECT_EQ(inner.cells.size(), 2u);
  EXPECT_EQ(inner.records, program.InnerRecords());
  const std::vector<uint8_t> sqiBytes = Bytes(host_ / "B_SQIData.dat");
  const Parsed sqi = Parse(sqiBytes);
  EXPECT_EQ(sqiBytes[8], 0);  // the SQI image never carries cells
  EXPECT_EQ(sqi.entry, SplitProgram::kEntry);
  EXPECT_EQ(sqi.records, (std::vector<Rec>{{kSqi, program.sqi}}));
  // The images come from the program's own opening: no twin copy is made beside it.
  EXPECT_FALSE(fs::exists(host_ / "prog" / "split.Dbg"));

  // Given paths; an output that cannot be created leaves neither behind.
  const std::string a = (host_ / "a.dat").string(), b = (host_ / "b.dat").string();
  const std::string nowhere = (host_ / "no" / "b.dat").string();
  EXPECT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), const_cast<char*>(a.c_str()),
                                  const_cast<char*>(b.c_str()), nullptr, 0),
            0);
  EXPECT_EQ(Parse(Bytes(a)).records, program.InnerRecords());
  EXPECT_EQ(Parse(Bytes(b)).records, sqi.records);
  fs::remove(a);
  EXPECT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), const_cast<char*>(a.c_str()),
                                  const_cast<char*>(nowhere.c_str()), nullptr, 0),
            -4);
  EXPECT_FALSE(fs::exists(a));

  struct Case {
    std::string path;
    const _RegCell* cells;
    int count;
  };
  std::vector<_RegCell> many(256, kCells[0]);
  for (const Case& c : {Case{"a.o", nullptr, 0}, Case{(host_ / "missing.elf").string(), nullptr, 0},
                        Case{elfPath, many.data(), 256}, Case{elfPath, nullptr, 2}}) {
    fs::remove(host_ / "B_ElfData.dat");
    EXPECT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(c.path.c_str()), nullptr, nullptr,
                                    const_cast<_RegCell*>(c.cells), c.count),
              -1)
        << c.path << " " << c.count;
    EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat"));
  }
  EXPECT_EQ(TC(J_GetBurnData418K)(nullptr, nullptr, nullptr, nullptr, 0), -1);

  // An ELF file named like a twin copy is read as any other, and stays.
  const fs::path named = host_ / "prog" / "twin.Dbg";
  fs::copy_file(elfPath, named);
  EXPECT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(named.c_str()), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Parse(Bytes(host_ / "B_ElfData.dat")).records, program.InnerRecords());
  EXPECT_EQ(Bytes(named), program.Build());
}

TEST_F(Isp, GetBurnData418KExSplitsElfExportsListWithoutATwin) {
  const SplitProgram program(0x400);
  std::string elfPath = SplitElf(program);
  ASSERT_EQ(TC(J_GetBurnData418KEx)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Parse(Bytes(host_ / "B_ElfData.dat")).records, program.InnerRecords());
  EXPECT_EQ(Parse(Bytes(host_ / "B_SQIData.dat")).records, (std::vector<Rec>{{kSqi, program.sqi}}));
  EXPECT_FALSE(fs::exists(host_ / "prog" / "split.Dbg"));

  fs::remove(host_ / "B_ElfData.dat");
  std::string missing = (host_ / "missing.elf").string();
  EXPECT_EQ(TC(J_GetBurnData418KEx)(missing.data(), nullptr, nullptr, nullptr, 0), -2);
  EXPECT_EQ(TC(J_GetBurnData418KEx)(nullptr, nullptr, nullptr, nullptr, 0), -2);
  std::vector<_RegCell> many(256, kCells[0]);
  EXPECT_EQ(TC(J_GetBurnData418KEx)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, many.data(), 256), -1);
  EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat"));
}

// Peak resident memory of the process in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
// The same, after the peak was set back to what is resident now.
long ResetPeakKiB() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return PeakKiB();
}

// A section header that claims far more bytes than the file holds (.rodata of 0x7fffff00 bytes
// in a file of a few KiB): the image builders refused it only after growing the image by the
// claim, 13 s and 2.1 GB later. The claim is checked against the file first: the call fails at
// once with its code, and the process's peak memory does not grow by the claim.
TEST_F(Isp, SectionClaimingGigabytesTheFileDoesNotHoldFailsAtOnceWithoutTheMemory) {
  const SplitProgram program(0x400);
  std::vector<uint8_t> bytes = program.Build();
  const std::size_t rodata = formatted_dat::get_u32(bytes, elf::kShoff) + 2 * elf::kShdrSize;
  testsupport::set_u32(bytes, rodata + elf::kShSize, 0x7fffff00);
  fs::create_directories(host_ / "prog");
  WriteBytes(host_ / "prog" / "huge.elf", bytes);
  std::string elfPath = (host_ / "prog" / "huge.elf").string();
  struct Case {
    const char* call;
    std::function<int()> build;
  };
  void* image = nullptr;
  uint32_t size = 0;
  const std::string out = (host_ / "huge.dat").string();
  const Case cases[] = {
      {"J_ARC_GetBurnBytes",
       [&] { return TC(J_ARC_GetBurnBytes)(elfPath.data(), &image, &size, nullptr, 0, const_cast<char*>(out.c_str()), 0); }},
      {"J_GetBurnData418K", [&] { return TC(J_GetBurnData418K)(elfPath.data(), nullptr, nullptr, nullptr, 0); }},
      {"J_GetBurnData418KEx", [&] { return TC(J_GetBurnData418KEx)(elfPath.data(), nullptr, nullptr, nullptr, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const long before = ResetPeakKiB();
    ASSERT_GT(before, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.build(), -3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(PeakKiB() - before, 64 * 1024) << "KiB more at the peak";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat"));
    EXPECT_EQ(image, nullptr);
  }
}

// Sections that the file holds, but more of them than the memory they go to: seventeen section
// headers naming the same MiB of the file make no 17 MiB image for a 16 MiB memory (any number of
// headers may name the same bytes, so the file's size alone bounds nothing).
TEST_F(Isp, SectionsLargerTogetherThanTheirMemoryMakeNoImage) {
  ElfImage image;
  image.entry = 0x80000100;
  image.sections.push_back({".big", elf::SHT_PROGBITS, elf::SHF_ALLOC, 0x80000000, Pattern(0x100000, 1), 0, 0, 4});
  for (uint32_t k = 1; k < 17; ++k)
    image.sections.push_back({".same" + std::to_string(k), elf::SHT_PROGBITS, elf::SHF_ALLOC, 0x80000000 + k * 0x80000,
                              {0}, 0, 0, 4});
  const testsupport::BuiltElf built = testsupport::build_elf(image);
  // Headers 2 to 17 name the bytes of .big (section 1): `named` of them all its MiB, the others none.
  const auto program = [&](uint32_t named) {
    std::vector<uint8_t> bytes = built.bytes;
    for (uint32_t k = 2; k < 18; ++k) {
      testsupport::set_u32(bytes, built.section_header(k) + elf::kShOffset, built.section_offsets[1]);
      testsupport::set_u32(bytes, built.section_header(k) + elf::kShSize, k < 2 + named ? 0x100000 : 0);
    }
    fs::create_directories(host_ / "prog");
    WriteBytes(host_ / "prog" / "parts.elf", bytes);
    return (host_ / "prog" / "parts.elf").string();
  };
  std::string elfPath = program(16);
  EXPECT_EQ(TC(J_GetBurnData418K)(elfPath.data(), nullptr, nullptr, nullptr, 0), -3);
  EXPECT_EQ(TC(J_GetBurnData418KEx)(elfPath.data(), nullptr, nullptr, nullptr, 0), -3);
  EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat"));
  // Fifteen more than .big fill the memory exactly, and make their image (the sixteenth header
  // names no bytes).
  elfPath = program(15);
  EXPECT_EQ(TC(J_GetBurnData418K)(elfPath.data(), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Parse(Bytes(host_ / "B_ElfData.dat")).records.size(), 16u);
}

// ---- Outputs that name the program ----

// An image path made from the ELF path, or a default one, that names the ELF file itself (a
// program called flash.dat, or a link to it there) keeps the program: no image is written over
// it, nothing is burnt, and the export gives its "not written" code.
TEST_F(Isp, DefaultImagePathNamingTheElfKeepsItAndBurnsNothing) {
  const std::vector<uint8_t> program = arcfixture::read_elf("flash");
  struct Case {
    const char* what;
    std::function<std::string()> place;  // puts the program where the case needs it; its path
    std::function<int(char* elfPath)> run;
    int code;
  };
  const auto beside = [&](const char* name) {
    fs::create_directories(host_ / "prog");
    WriteBytes(host_ / "prog" / name, program);
    return (host_ / "prog" / name).string();
  };
  const auto linked = [&](const char* name, const fs::path& link) {
    const std::string elfPath = beside(name);
    fs::create_hard_link(elfPath, link);
    return elfPath;
  };
  void* image = nullptr;
  uint32_t size = 0;
  const Case cases[] = {
      {"BurnSelect, flash.dat", [&] { return beside("flash.dat"); },
       [&](char* e) {
         std::vector<_NameSections> records = BurnList(e);
         return TC(BurnSelect)(e, records.data(), static_cast<int>(records.size()), 0, nullptr, 0, 0);
       },
       2},
      {"BurnSelect, app.dat a link to app.elf", [&] { return linked("app.elf", host_ / "prog" / "app.dat"); },
       [&](char* e) {
         std::vector<_NameSections> records = BurnList(e);
         return TC(BurnSelect)(e, records.data(), static_cast<int>(records.size()), 0, nullptr, 0, 0);
       },
       2},
      {"J_ARC_GetBurnBytesEx", [&] { return beside("ex.dat"); },
       [&](char* e) { return TC(J_ARC_GetBurnBytesEx)(e, &image, &size, nullptr, 0, nullptr, 6); },
       static_cast<int>(elfexport::kCreateFailed)},
      {"J_ARC_Update", [&] { return beside("update.dat"); },
       [&](char* e) { return TC(J_ARC_Update)(e, nullptr, 0, 0, 6, 0, 0); }, 2},
      {"J_ARC_GetBurnBytes, B_ElfData.dat of the current folder a link",
       [&] {
         fs::create_directories(host_ / "cwd");
         return linked("bytes.elf", host_ / "cwd" / "B_ElfData.dat");
       },
       [&](char* e) {
         const fs::path cwd = fs::current_path();
         fs::current_path(host_ / "cwd");
         const int built = TC(J_ARC_GetBurnBytes)(e, &image, &size, nullptr, 0, nullptr, 0);
         fs::current_path(cwd);
         return built;
       },
       -4},
      {"J_GetBurnData418K, the host folder's B_ElfData.dat",
       [&] {
         WriteBytes(host_ / "B_ElfData.dat", program);
         return (host_ / "B_ElfData.dat").string();
       },
       [&](char* e) { return TC(J_GetBurnData418K)(e, nullptr, nullptr, nullptr, 0); }, -4},
      {"J_GetBurnData418KEx, the host folder's B_SQIData.dat",
       [&] {
         WriteBytes(host_ / "B_SQIData.dat", program);
         return (host_ / "B_SQIData.dat").string();
       },
       [&](char* e) { return TC(J_GetBurnData418KEx)(e, nullptr, nullptr, nullptr, 0); }, -4},
      {"J_Update418KEx, the host folder's B_ElfData.dat",
       [&] {
         WriteBytes(host_ / "B_ElfData.dat", program);
         return (host_ / "B_ElfData.dat").string();
       },
       [&](char* e) { return TC(J_Update418KEx)(e, nullptr, 0, 1, 0, nullptr, 0, nullptr, 0); }, -4},
  };
  for (const Case& c : cases) {
    std::string elfPath = c.place();
    EXPECT_EQ(c.run(elfPath.data()), c.code) << c.what;
    EXPECT_EQ(Bytes(elfPath), program) << c.what;
    EXPECT_FALSE(ChipWasWritten()) << c.what;
    EXPECT_EQ(image, nullptr) << c.what;
    fs::remove(host_ / "B_ElfData.dat");
    fs::remove(host_ / "B_SQIData.dat");
  }
}

// An image path the caller names as the ELF file itself gets the program's real image.
TEST_F(Isp, ImageNamedAsItsElfByTheCallerHoldsTheProgramsBytes) {
  std::string elfPath = FlashProgram();
  void* image = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(TC(J_ARC_GetBurnBytesEx)(elfPath.data(), &image, &size, nullptr, 0, nullptr, 6), 0);
  const std::vector<uint8_t> expected(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size);
  EXPECT_EQ(TC(J_ARC_Free)(&image), 0);
  ASSERT_EQ(TC(J_ARC_GetBurnBytesEx)(elfPath.data(), &image, &size, nullptr, 0, elfPath.data(), 6), 0);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size), expected);
  EXPECT_EQ(Bytes(elfPath), expected);
  EXPECT_EQ(TC(J_ARC_Free)(&image), 0);
}

// A failed image write leaves the images that were there before whole: with a disk that takes
// no more than 100 bytes, and with an SQI image that cannot be created beside a good inner one.
TEST_F(Isp, FailedImageWriteKeepsTheOldImages) {
  const SplitProgram program(0x400);
  std::string elfPath = SplitElf(program);
  const std::string old(1000, 'o');
  const fs::path inner = host_ / "old-inner.dat", sqi = host_ / "old-sqi.dat";
  std::string innerPath = inner.string(), sqiPath = sqi.string();
  std::string nowhere = (host_ / "no" / "sqi.dat").string();
  void* image = nullptr;
  uint32_t size = 0;
  struct Case {
    const char* what;
    std::function<int()> run;
    int code;
  };
  const Case cases[] = {
      {"J_ARC_GetBurnBytesEx on a full disk",
       [&] {
         const testsupport::FileSizeLimit limit(100);
         return TC(J_ARC_GetBurnBytesEx)(elfPath.data(), &image, &size, nullptr, 0, innerPath.data(), 6);
       },
       static_cast<int>(elfexport::kCreateFailed)},
      {"J_GetBurnData418KEx on a full disk",
       [&] {
         const testsupport::FileSizeLimit limit(100);
         return TC(J_GetBurnData418KEx)(elfPath.data(), innerPath.data(), sqiPath.data(), nullptr, 0);
       },
       -4},
      {"J_GetBurnData418K, the SQI image not created",
       [&] { return TC(J_GetBurnData418K)(elfPath.data(), innerPath.data(), nowhere.data(), nullptr, 0); }, -4},
      {"J_GetBurnData418KEx, the SQI image not created",
       [&] { return TC(J_GetBurnData418KEx)(elfPath.data(), innerPath.data(), nowhere.data(), nullptr, 0); }, -4},
  };
  for (const Case& c : cases) {
    WriteText(inner, old);
    WriteText(sqi, old);
    EXPECT_EQ(c.run(), c.code) << c.what;
    EXPECT_EQ(ReadText(inner), old) << c.what;
    EXPECT_EQ(ReadText(sqi), old) << c.what;
    EXPECT_EQ(image, nullptr) << c.what;
  }
}

// ---- Burns through the chip ----

TEST_F(Isp, ArcUpdateBurnsOverUsbAndOverASerialPortAtTheDefaultRate) {
  const SplitProgram program(0x11000);  // over 64 KiB: several packets
  std::string elfPath = SplitElf(program);
  chip_->attach_serial(bus_, 3);
  _RegCell cells[2] = {kCells[0], kCells[1]};

  EXPECT_EQ(TC(J_ARC_Update)(const_cast<char*>(elfPath.c_str()), cells, 2, 1, 6, 3, 0), 0);
  EXPECT_EQ(chip_->serial_baud(), 115200u);
  EXPECT_EQ(chip_->restarts(), 1u);
  const std::vector<uint8_t> image = Bytes(host_ / "prog" / "split.dat");
  EXPECT_EQ(Parse(image).records, program.InnerRecords());
  ExpectFlashHolds(image);
  const auto& packets = chip_->write_packets();
  EXPECT_GT(packets.size(), 3u);
  EXPECT_LE(*std::max_element(packets.begin(), packets.end()), simarc::IspChip::kBlockSize);

  // Over USB, without restart; a clear first shows the burn writes it all again.
  EXPECT_EQ(TC(J_ARC_Clear)(), 0);
  EXPECT_TRUE(Memory(kFlash, kFlashSize) == std::vector<uint8_t>(kFlashSize, 0xFF));
  EXPECT_EQ(TC(J_ARC_Update)(const_cast<char*>(elfPath.c_str()), cells, 2, 0, 6, 0, 0), 0);
  EXPECT_EQ(chip_->restarts(), 1u);
  ExpectFlashHolds(image);
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(Isp, ArcUpdateRefusesAnotherChipTypeAndCodeBase) {
  const SplitProgram program(0x100);
  std::string elfPath = SplitElf(program);
  const std::vector<uint8_t> before = Memory(kFlash, kFlashSize);
  EXPECT_EQ(TC(J_ARC_Update)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 1, 108, 0, 9600), 5);
  EXPECT_EQ(prompt_.shown(),
            (std::vector<Shown>{{"芯片类型不匹配!!!", "温馨提示*_*", platform::Buttons::Ok, platform::Icon::None}}));
  EXPECT_FALSE(fs::exists(host_ / "prog" / "split.dat"));
  EXPECT_FALSE(ChipWasWritten());

  prompt_.take();
  // A chip list whose type 6 has another flash base (in the same top byte, so the flash sections
  // are found).
  WriteText(host_ / "ChipConfig.xml",
            "<ChipClassifyList><C><VeskType>6</VeskType><FlashAddrBase>80000001</FlashAddrBase></C></ChipClassifyList>");
  EXPECT_EQ(TC(J_ARC_Update)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 1, 6, 0, 9600), 5);
  EXPECT_EQ(prompt_.shown(),
            (std::vector<Shown>{{"芯片地址不匹配", "温馨提示", platform::Buttons::Ok, platform::Icon::None}}));
  EXPECT_FALSE(ChipWasWritten());
  EXPECT_TRUE(Memory(kFlash, kFlashSize) == before);

  // No chip on the port.
  EXPECT_EQ(TC(J_ARC_Update)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 1, 6, 4, 9600), 1);
  // An ELF file without code for the flash: no image.
  std::string missing = (host_ / "missing.elf").string();
  ASSERT_EQ(TC(IDE_AutoSetSFAddrEx)(6), 0u);
  EXPECT_EQ(TC(J_ARC_Update)(missing.data(), nullptr, 0, 1, 6, 0, 9600), 2);
  bus_.remove_device(chip_.get());
  EXPECT_EQ(TC(J_ARC_Clear)(), 1);
}

TEST_F(Isp, AFlashThatDoesNotReadBackFailsTheBurns) {
  const SplitProgram program(0x100);
  std::string elfPath = SplitElf(program);
  chip_->stuck_cell = 0x80000180;
  EXPECT_EQ(TC(J_ARC_Update)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 0, 6, 0, 0), 3);
  ASSERT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), 0);
  // The internal update's own code, unchanged.
  EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, nullptr, 0, 0, nullptr, 0), static_cast<int>(RT_ECC_ERR));
}

TEST_F(Isp, Update418KBurnsBothFlashesWithTheExtraFileSpliced) {
  const SplitProgram program(0x2000);
  std::string elfPath = SplitElf(program);
  ASSERT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), 0);
  const std::vector<uint8_t> extra = Pattern(0x180, 9);
  WriteBytes(host_ / "extra.bin", extra);
  std::string extraPath = (host_ / "extra.bin").string();
  constexpr uint32_t kExtraAddr = kSqi + 0x10000;

  EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, extraPath.data(), kExtraAddr, 1, nullptr, 0), 0);
  ExpectFlashHolds(Bytes(host_ / "B_ElfData.dat"));
  EXPECT_EQ(Memory(kSqi, 0x300), program.sqi);
  EXPECT_EQ(Memory(kExtraAddr, 0x180), extra);
  EXPECT_EQ(chip_->restarts(), 1u);
  // The files on disk stay as they were.
  EXPECT_EQ(Parse(Bytes(host_ / "B_SQIData.dat")).records, (std::vector<Rec>{{kSqi, program.sqi}}));
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(Isp, Update418KWritesNoEmptySqiImage) {
  const SplitProgram program(0x100);
  std::string elfPath = SplitElf(program);
  ASSERT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), 0);
  // An SQI image of 13 bytes (no records), and one absent.
  std::vector<uint8_t> empty;
  ASSERT_TRUE(formatted_dat::put_header(empty, 0, {}));
  formatted_dat::put_terminator(empty);
  ASSERT_EQ(empty.size(), 13u);
  WriteBytes(host_ / "B_SQIData.dat", empty);
  const std::vector<uint8_t> sqiBefore = Memory(kSqi, kSqiProbe);
  // The chip sees the same requests as when there is no SQI image at all.
  std::vector<std::vector<uint8_t>> seen;
  for (bool present : {true, false}) {
    if (!present) fs::remove(host_ / "B_SQIData.dat");
    chip_->clear_log();
    EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, nullptr, 0, 0, nullptr, 0), 0) << present;
    ExpectFlashHolds(Bytes(host_ / "B_ElfData.dat"));
    EXPECT_EQ(Memory(kSqi, kSqiProbe), sqiBefore);
    seen.push_back(chip_->commands());
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_FALSE(seen[0].empty());
}

// A pipe that nobody writes, named as the ELF file, is refused at once (the alarm ends a call that
// waits), and no image is written.
TEST_F(Isp, APipeAsTheElfFileIsRefusedWithoutWaiting) {
  std::string fifo = (host_ / "lonely.elf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* call;
    std::function<int(char*)> build;
    int result;
  };
  const Case cases[] = {
      {"J_GetBurnData418K", [this](char* elf) { return TC(J_GetBurnData418K)(elf, nullptr, nullptr, nullptr, 0); }, -1},
      {"J_GetBurnData418KEx", [this](char* elf) { return TC(J_GetBurnData418KEx)(elf, nullptr, nullptr, nullptr, 0); },
       -2},
  };
  for (const Case& c : cases) {
    alarm(10);
    EXPECT_EQ(c.build(fifo.data()), c.result) << c.call;
    alarm(0);
    EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat")) << c.call;
    EXPECT_FALSE(fs::exists(host_ / "B_SQIData.dat")) << c.call;
  }
}

// A pipe that nobody writes at the SQI image's path is no SQI file: the burn does not wait on it
// and sends the chip what it sends when there is no SQI file at all.
TEST_F(Isp, Update418KTakesAPipeAsTheSqiFileForNoneWithoutWaiting) {
  const SplitProgram program(0x100);
  std::string elfPath = SplitElf(program);
  ASSERT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), 0);
  fs::remove(host_ / "B_SQIData.dat");
  std::string sqiPath = (host_ / "lonely.dat").string();
  const std::vector<uint8_t> sqiBefore = Memory(kSqi, kSqiProbe);
  std::vector<std::vector<uint8_t>> seen;
  for (bool pipe : {false, true}) {
    if (pipe) {
      ASSERT_EQ(mkfifo(sqiPath.c_str(), 0600), 0);
    }
    chip_->clear_log();
    alarm(10);
    EXPECT_EQ(TC(J_Update418K)(nullptr, sqiPath.data(), nullptr, 0, 0, nullptr, 0), 0) << pipe;
    alarm(0);
    ExpectFlashHolds(Bytes(host_ / "B_ElfData.dat"));
    EXPECT_EQ(Memory(kSqi, kSqiProbe), sqiBefore);
    seen.push_back(chip_->commands());
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_FALSE(seen[0].empty());
}

TEST_F(Isp, Update418KChecksBothImagesBeforeTheChipIsOpened) {
  const SplitProgram program(0x100);
  std::string elfPath = SplitElf(program);
  ASSERT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), 0);
  const std::vector<uint8_t> inner = Bytes(host_ / "B_ElfData.dat");
  const std::vector<uint8_t> sqi = Bytes(host_ / "B_SQIData.dat");
  const std::vector<uint8_t> flashBefore = Memory(kFlash, kFlashSize);
  const std::vector<uint8_t> sqiBefore = Memory(kSqi, kSqiProbe);
  auto cut = [](std::vector<uint8_t> b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  auto badMagic = [](std::vector<uint8_t> b) {
    b[0] ^= 0xFF;
    return b;
  };
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> inner, sqi;  // nullopt: no file
    const char* extra;                               // a path under the host folder, or null
  };
  const Case cases[] = {
      {"inner without its terminator", cut(inner, 4), sqi, nullptr},
      {"inner cut inside a record", cut(inner, 40), sqi, nullptr},
      {"inner with another magic", badMagic(inner), sqi, nullptr},
      {"no inner image", std::nullopt, sqi, nullptr},
      {"SQI cut inside a record", inner, cut(sqi, 100), nullptr},
      {"SQI with another magic", inner, badMagic(sqi), nullptr},
      {"no extra file", inner, sqi, "missing.bin"},
  };
  for (const Case& c : cases) {
    fs::remove(host_ / "B_ElfData.dat");
    fs::remove(host_ / "B_SQIData.dat");
    if (c.inner) WriteBytes(host_ / "B_ElfData.dat", *c.inner);
    if (c.sqi) WriteBytes(host_ / "B_SQIData.dat", *c.sqi);
    std::string extra = c.extra ? (host_ / c.extra).string() : "";
    chip_->clear_log();
    EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, c.extra ? extra.data() : nullptr, kSqi + 0x1000, 1, nullptr, 0), 2)
        << c.what;
    EXPECT_TRUE(chip_->commands().empty()) << c.what;
  }
  EXPECT_TRUE(Memory(kFlash, kFlashSize) == flashBefore);
  EXPECT_EQ(Memory(kSqi, kSqiProbe), sqiBefore);
  EXPECT_EQ(chip_->restarts(), 0u);
}

TEST_F(Isp, Update418KRefusesAChipWithOtherBasesAndOpensTheGivenDevice) {
  const SplitProgram program(0x100);
  std::string elfPath = SplitElf(program);
  ASSERT_EQ(TC(J_GetBurnData418K)(const_cast<char*>(elfPath.c_str()), nullptr, nullptr, nullptr, 0), 0);
  const Shown mismatch{"芯片类型不匹配", "温馨提示", platform::Buttons::Ok, platform::Icon::None};
  struct Case {
    uint32_t flash, sqi;
    int result;
  };
  for (const Case& c : {Case{0x10000000, kSqi, 5}, Case{kFlash, 0x87000000, 5}}) {
    prompt_.take();
    chip_->clear_log();
    ASSERT_EQ(TC(IDE_SetFSAddr)(c.flash, c.sqi), 0u);
    EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, nullptr, 0, 0, nullptr, 0), c.result);
    EXPECT_EQ(prompt_.shown(), std::vector<Shown>{mismatch});
    EXPECT_FALSE(ChipWasWritten());
  }
  ASSERT_EQ(TC(IDE_SetFSAddr)(kFlash, kSqi), 0u);
  prompt_.take();
  // By the whole path, by a part of it, and a device that is not there.
  std::string full = kChipPath, part = "6&2b3c4d", other = "7&ffffff";
  EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, nullptr, 0, 0, full.data(), 1), 0);
  EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, nullptr, 0, 0, part.data(), 0), 0);
  EXPECT_EQ(TC(J_Update418K)(nullptr, nullptr, nullptr, 0, 0, other.data(), 0), 1);
  EXPECT_TRUE(prompt_.shown().empty());
  ExpectFlashHolds(Bytes(host_ / "B_ElfData.dat"));
}

TEST_F(Isp, Update418KExBuildsBurnsAndRemovesTheImagesUnlessKept) {
  const SplitProgram program(0x800);
  std::string elfPath = SplitElf(program);
  _RegCell cells[1] = {kCells[0]};
  EXPECT_EQ(TC(J_Update418KEx)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 0, 1, nullptr, 0, cells, 1), 0);
  EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat"));
  EXPECT_FALSE(fs::exists(host_ / "B_SQIData.dat"));
  EXPECT_EQ(Memory(kSqi, 0x300), program.sqi);
  EXPECT_EQ(Memory(0x80000100, 0x800), program.text);
  EXPECT_EQ(chip_->restarts(), 1u);

  EXPECT_EQ(TC(J_Update418KEx)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 1, 0, nullptr, 0, cells, 1), 0);
  ExpectFlashHolds(Bytes(host_ / "B_ElfData.dat"));
  EXPECT_TRUE(fs::exists(host_ / "B_SQIData.dat"));

  std::string missing = (host_ / "missing.elf").string();
  EXPECT_EQ(TC(J_Update418KEx)(missing.data(), nullptr, 0, 0, 0, nullptr, 0, nullptr, 0), -2);
  EXPECT_EQ(TC(J_Update418KEx)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 0, 0, nullptr, 0, nullptr, 4), -1);
  bus_.remove_device(chip_.get());
  EXPECT_EQ(TC(J_Update418KEx)(const_cast<char*>(elfPath.c_str()), nullptr, 0, 0, 0, nullptr, 0, nullptr, 0), 1);
  EXPECT_FALSE(fs::exists(host_ / "B_ElfData.dat"));
}

// ---- Paths ----

TEST_F(Isp, GetPathNameGivesThePartsOfAPath) {
  struct Case {
    const char* path;
    int mode;
    const char* part;
  };
  const Case cases[] = {
      {"C:\\tools\\burn\\Flasher.exe", 0, "C:\\tools\\burn\\Flasher.exe"},
      {"C:\\tools\\burn\\Flasher.exe", 1, "Flasher.exe"},
      {"C:\\tools\\burn\\Flasher.exe", 2, "C:\\tools\\burn"},
      {"C:\\tools\\burn\\Flasher.exe", 3, "Flasher"},
      {"/opt/kit/app.v2.bin", 1, "app.v2.bin"},
      {"/opt/kit/app.v2.bin", 2, "/opt/kit"},
      {"/opt/kit/app.v2.bin", 3, "app.v2"},
      {"/opt/my.kit/app", 3, "app"},
      {"plain", 1, "plain"},
      {"plain", 2, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(TC(Qm_GetPathName)(out, c.mode, const_cast<char*>(c.path)), 0);
    EXPECT_STREQ(out, c.part) << c.path << " " << c.mode;
  }
  // Modes 1 to 3 write no NUL.
  char out[16];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(TC(Qm_GetPathName)(out, 1, const_cast<char*>("/a/bc")), 0);
  EXPECT_EQ(std::string(out, 3), "bc#");
  // Without a path: the host program.
  char host[512] = {};
  EXPECT_EQ(TC(Qm_GetPathName)(host, 0, nullptr), 0);
  EXPECT_EQ(std::string(host), platform::host_program());
  EXPECT_EQ(TC(Qm_GetPathName)(host, 4, nullptr), -1);
  EXPECT_EQ(TC(Qm_GetPathName)(host, -1, nullptr), -1);
  EXPECT_EQ(TC(Qm_GetPathName)(nullptr, 0, nullptr), -1);
}

}  // namespace
}  // namespace tctest
