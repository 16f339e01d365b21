// Section lists with and without gap records, and the burnable list of the flat call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "byte_writer.h"
#include "qm_elf_mngr.h"
#include "test_files.h"

using namespace elfexport_test;
using testsupport::build_elf;
using testsupport::ElfImage;
using testsupport::ElfSegment;
namespace elf = testsupport::elf;

namespace {

// Chooses which manager call `list` makes: kAll calls Qm_GetAllSections, and kValid calls
// Qm_GetValSections.
enum class List { kAll, kValid };

// Both passes of a list call; the counting pass must agree with the filling pass, and the filling
// pass must leave the three bytes after `valid` alone.
std::vector<Row> list(CQmElfMngr& o, List which, int with_gaps) {
  const auto call = [&](_NameSections* r, unsigned* n) {
    return which == List::kAll ? o.Qm_GetAllSections(r, n, with_gaps) : o.Qm_GetValSections(r, n, with_gaps);
  };
  // Seeded with a value that no list here reaches, so a counting pass that never wrote it fails
  // the equality check after the filling pass.
  unsigned count = 12345;
  EXPECT_EQ(call(nullptr, &count), elfexport::kOk);
  // One record more than counted. The extra record keeps its 0xEE fill only if the call writes no
  // more than `count` records.
  std::vector<_NameSections> records(count + 1);
  // With every byte set to 0xEE, a reserved byte that still reads 0xEE after the call was never
  // written.
  std::memset(records.data(), 0xEE, records.size() * sizeof(_NameSections));
  // Starts at 0, so the comparison with `count` checks a value that the filling pass wrote itself.
  unsigned filled = 0;
  EXPECT_EQ(call(records.data(), &filled), elfexport::kOk);
  EXPECT_EQ(filled, count);
  for (const auto& r : records) {
    EXPECT_EQ(r.reserved[0], 0xEE);
    EXPECT_EQ(r.reserved[2], 0xEE);
  }
  EXPECT_EQ(static_cast<unsigned char>(records[count].name[0]), 0xEE) << "wrote past the counted records";
  // Drops the sentinel record before conversion, so the rows returned are exactly those the call
  // filled.
  records.resize(count);
  return rows(records);
}

// Each call gets a fresh manager and rewrites the same file name, so every list comes from a newly
// loaded file.
std::vector<Row> list_file(const TempDir& dir, const ElfImage& image, List which, int with_gaps) {
  CQmElfMngr o;
  EXPECT_EQ(o.Qm_LoadELF(dir.write("list.elf", build_elf(image).bytes).c_str()), elfexport::kOk);
  return list(o, which, with_gaps);
}

constexpr uint32_t AX = elf::SHF_ALLOC | elf::SHF_EXECINSTR, A = elf::SHF_ALLOC, WA = elf::SHF_ALLOC | elf::SHF_WRITE;

// Expected rows of f1_image, in the order name, flags, address, offset, size, valid. The null
// section header is all zeros.
const Row kNull{"", 0, 0, 0, 0, 0};
// Its offset 0x100 is the segment's file offset. Valid is 1 for sections inside the R+X segment
// and 0 for .data.
const Row kText{".text", AX, 0x10000000, 0x100, 0x100, 1};
// The offset 0x210 is 0x100 plus the 0x110 bytes that .text carries in the file, not 0x100 plus
// its claimed size.
const Row kRodata{".rodata", A, 0x10000110, 0x210, 0x20, 1};
const Row kData{".data", WA, 0x20000000, 0x230, 0x10, 0};

class SectionListTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The name table is built last, so it takes index size()-1. Its offset and size come from the
  // built file because the writer chooses them.
  Row shstrtab(const ElfImage& image) {
    const auto built = build_elf(image);
    const std::size_t n = built.section_offsets.size() - 1;
    return Row{".shstrtab", 0, 0, built.section_offsets[n],
               testsupport::get_u32(built.bytes, built.section_header(n) + elf::kShSize), 0};
  }
};

TEST_F(SectionListTest, AllSectionsWithAndWithoutGaps) {
  const ElfImage f1 = f1_image();
  const Row names = shstrtab(f1);
  // Gap record: it starts at .text's address plus its claimed size (0x10000100) and file offset
  // 0x100+0x100. It runs 0x110−0x100 = 0x10 bytes and is numbered 01.
  const Row gap{"*Extend_01", 2, 0x10000100, 0x200, 0x10, 1};
  EXPECT_EQ(list_file(dir, f1, List::kAll, 1), (std::vector<Row>{kNull, kText, gap, kRodata, kData, names}));
  EXPECT_EQ(list_file(dir, f1, List::kAll, 0), (std::vector<Row>{kNull, kText, kRodata, kData, names}));
}

TEST_F(SectionListTest, ValidSectionsWithAndWithoutGaps) {
  const ElfImage f1 = f1_image();
  // In the valid list a gap takes the rest of the segment from the gap on.
  const Row gap{"*Extend_01", 2, 0x10000100, 0x200, 0x30, 1};
  // The gap's 0x30 is the segment end 0x10000130 less 0x10000100, so it covers .rodata's bytes
  // too. Without gaps, only the sections marked valid remain.
  EXPECT_EQ(list_file(dir, f1, List::kValid, 1), (std::vector<Row>{kText, gap, kRodata}));
  EXPECT_EQ(list_file(dir, f1, List::kValid, 0), (std::vector<Row>{kText, kRodata}));
}

TEST_F(SectionListTest, AlignmentHoleMakesNoGap) {
  const ElfImage image = f1_aligned_image();
  // .text ends at 0x10000101 and .rodata starts at 0x10000104. The three bytes of padding between
  // them produce no gap record, and the later offsets shift to 0x204 and 0x224.
  const Row text{".text", AX, 0x10000000, 0x100, 0x101, 1};
  const Row rodata{".rodata", A, 0x10000104, 0x204, 0x20, 1};
  const Row data{".data", WA, 0x20000000, 0x224, 0x10, 0};
  EXPECT_EQ(list_file(dir, image, List::kAll, 1), (std::vector<Row>{kNull, text, rodata, data, shstrtab(image)}));
  EXPECT_EQ(list_file(dir, image, List::kValid, 1), (std::vector<Row>{text, rodata}));
}

// Two executable segments listed high address first; the walk takes them by address, numbers the
// gaps across segments, and ignores a writable load segment and an executable note segment.
ElfImage two_segments() {
  ElfImage image;
  image.entry = 0x10000000;
  // .text and .text2 carry more file bytes than their size claims (0x18 against 0x10, and 0x20
  // against 0x10). .data does the same, but it sits in a writable segment.
  image.sections = {
      {.name = ".text", .flags = AX, .addr = 0x10000000, .bytes = pattern(0x18, 1), .addralign = 0x100, .size = 0x10},
      {.name = ".rodata", .flags = A, .addr = 0x10000018, .bytes = pattern(8, 2), .addralign = 8},
      {.name = ".text2", .flags = AX, .addr = 0x10001000, .bytes = pattern(0x20, 3), .addralign = 0x100, .size = 0x10},
      {.name = ".rodata2", .flags = A, .addr = 0x10001020, .bytes = pattern(4, 4), .addralign = 4},
      {.name = ".data", .flags = WA, .addr = 0x20000000, .bytes = pattern(4, 5), .addralign = 0x100, .size = 2},
      {.name = ".bss", .flags = WA, .addr = 0x20000010, .bytes = pattern(4, 6), .addralign = 4},
  };
  image.segments = {
      {.flags = elf::PF_R | elf::PF_X, .vaddr = 0x10001000, .first_section = 3, .last_section = 4},
      {.type = 4, .flags = elf::PF_R | elf::PF_X, .vaddr = 0x20000000, .first_section = 5, .last_section = 6},
      {.flags = elf::PF_R | elf::PF_W, .vaddr = 0x20000000, .first_section = 5, .last_section = 6},
      {.flags = elf::PF_R | elf::PF_X, .vaddr = 0x10000000, .first_section = 1, .last_section = 2},
  };
  return image;
}

TEST_F(SectionListTest, SegmentsWalkedByAddress) {
  const ElfImage image = two_segments();
  const auto built = build_elf(image);
  // Expected offsets come from the writer's own layout rather than fixed numbers.
  const auto at = [&](std::size_t k) { return built.section_offsets[k]; };
  const Row text{".text", AX, 0x10000000, at(1), 0x10, 1};
  // Runs from .text's end at 0x10000010 up to .rodata at 0x10000018, which is 8 bytes.
  const Row gap1{"*Extend_01", 2, 0x10000010, at(1) + 0x10, 8, 1};
  const Row rodata{".rodata", A, 0x10000018, at(2), 8, 1};
  const Row text2{".text2", AX, 0x10001000, at(3), 0x10, 1};
  // Numbered 02 because numbering continues from the first segment. Its size is the 0x20 file
  // bytes less the 0x10 claimed.
  const Row gap2{"*Extend_02", 2, 0x10001010, at(3) + 0x10, 0x10, 1};
  const Row rodata2{".rodata2", A, 0x10001020, at(4), 4, 1};
  const Row data{".data", WA, 0x20000000, at(5), 2, 0};
  const Row bss{".bss", WA, 0x20000010, at(6), 4, 0};
  EXPECT_EQ(list_file(dir, image, List::kAll, 1),
            (std::vector<Row>{kNull, text, gap1, rodata, text2, gap2, rodata2, data, bss, shstrtab(image)}));
}

// Sixteen empty executable segments come first in the header; the seventeenth, the only one with
// bytes, is beyond what the walk takes, so it produces no gap. With fifteen it does.
TEST_F(SectionListTest, WalkTakesTheFirstSixteenExecutableSegments) {
  // With 15 empty segments the code segment is the sixteenth executable one; with 16 it is the
  // seventeenth.
  for (const int empty : {15, 16}) {
    ElfImage image = f1_image();
    const ElfSegment code = image.segments[0];
    image.segments.clear();
    for (int k = 0; k < empty; ++k) {
      // Each empty segment has no file bytes (filesz 0) and its own address from 0x30000000 upward
      // in 0x1000 steps.
      image.segments.push_back({.flags = elf::PF_R | elf::PF_X, .vaddr = 0x30000000u + 0x1000u * k,
                                .offset = 0, .filesz = 0, .memsz = 0x10});
    }
    image.segments.push_back(code);
    const auto rows = list_file(dir, image, List::kAll, 1);
    // The size check guards the index when no gap makes the list shorter.
    const bool has_gap = rows.size() > 2 && rows[2].name == "*Extend_01";
    EXPECT_EQ(has_gap, empty == 15) << empty << " segments before";
    // Six rows are null, .text, gap, .rodata, .data and .shstrtab; without the gap there are five.
    EXPECT_EQ(rows.size(), empty == 15 ? 6u : 5u);
  }
}

// Sections that run past their segment's file bytes leave nothing of it; the walk stops there
// instead of inventing gap records for the addresses behind.
TEST_F(SectionListTest, SegmentRestNeverWrapsBelowZero) {
  struct Case {
    const char* what;
    uint32_t filesz;
    std::vector<std::string> all;
  };
  const Case cases[] = {
      {"section longer than the segment", 0x80, {"", ".text", ".rodata", ".far", ".data", ".shstrtab"}},
      {"gap plus section longer than the segment", 0x120,
       {"", ".text", "*Extend_01", ".rodata", ".far", ".data", ".shstrtab"}},
  };
  for (const Case& c : cases) {
    ElfImage image = f1_image();
    // filesz 0x80 ends inside .text's 0x100 bytes. 0x120 covers .text's 0x110 file bytes, the gap
    // included, but only 0x10 of .rodata's 0x20.
    image.segments[0].filesz = c.filesz;
    // .far sits at 0x10000400, past either segment size, and is expected as a section with no gap
    // record before it.
    image.sections.insert(image.sections.begin() + 2,
                          {.name = ".far", .flags = AX, .addr = 0x10000400, .bytes = pattern(4, 9), .addralign = 4});
    std::vector<std::string> names;
    for (const Row& r : list_file(dir, image, List::kAll, 1)) names.push_back(r.name);
    EXPECT_EQ(names, c.all) << c.what;
  }
}

TEST_F(SectionListTest, ListErrors) {
  CQmElfMngr o;
  // Seeded with 7 so the check below shows that a call refused for no loaded file leaves the count
  // alone.
  unsigned count = 7;
  EXPECT_EQ(o.Qm_GetAllSections(nullptr, &count, 1), elfexport::kNotLoaded);
  EXPECT_EQ(o.Qm_GetValSections(nullptr, &count, 1), elfexport::kNotLoaded);
  EXPECT_EQ(count, 7u);
  ASSERT_EQ(o.Qm_LoadELF(dir.write("f1.elf", build_elf(f1_image()).bytes).c_str()), elfexport::kOk);
  // A null count is refused for either list and either gap setting.
  EXPECT_EQ(o.Qm_GetAllSections(nullptr, nullptr, 1), elfexport::kBadParameter);
  EXPECT_EQ(o.Qm_GetValSections(nullptr, nullptr, 0), elfexport::kBadParameter);
}

TEST_F(SectionListTest, BurnableList) {
  const ElfImage f1 = f1_image();
  const std::string path = dir.write("f1.elf", build_elf(f1).bytes);
  const Row gap{"*Extend_01", 2, 0x10000100, 0x200, 0x10, 1};

  unsigned count = 0;
  // A return of 0 means success. The three records are .text, the gap and .rodata, so gap records
  // are part of the burnable list.
  ASSERT_EQ(Pz_GetBurnSecLs(path.c_str(), nullptr, &count, 0x10000000), 0);
  ASSERT_EQ(count, 3u);
  std::vector<_NameSections> records(count);
  // 0x10FFFFFF shares the top byte 0x10 with 0x10000000, so the same three records come back.
  ASSERT_EQ(Pz_GetBurnSecLs(path.c_str(), records.data(), &count, 0x10FFFFFF), 0);
  EXPECT_EQ(rows(records), (std::vector<Row>{kText, gap, kRodata}));

  // Writable sections are kept too: only the top byte of the address counts.
  ASSERT_EQ(Pz_GetBurnSecLs(path.c_str(), records.data(), &count, 0x20000000), 0);
  // The top byte 0x20 matches only .data.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(rows({records[0]}), (std::vector<Row>{kData}));

  // Flash base 0: the sections at address 0 (null, name table).
  ASSERT_EQ(Pz_GetBurnSecLs(path.c_str(), nullptr, &count, 0), 0);
  // The two sections at address 0 are the null header and .shstrtab.
  EXPECT_EQ(count, 2u);

  // The second pass honours the caller's array: a list longer than it fills nothing past it.
  std::vector<_NameSections> two(3);
  std::memset(&two[2], 0xA5, sizeof two[2]);
  count = 2;
  // The return is 48 when the array is too small. The same code comes back below for a null path
  // and for a null count.
  EXPECT_EQ(Pz_GetBurnSecLs(path.c_str(), two.data(), &count, 0x10000000), 48);
  EXPECT_EQ(count, 3u) << "the count the list needs";
  EXPECT_EQ(rows({two[0], two[1]}), (std::vector<Row>{kText, gap}));
  EXPECT_EQ(static_cast<uint8_t>(two[2].name[0]), 0xA5) << "nothing written past the capacity";

  count = 99;
  // No section has the top byte 0x30: the call returns 19 and sets the count to 0.
  EXPECT_EQ(Pz_GetBurnSecLs(path.c_str(), nullptr, &count, 0x30000000), 19);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Pz_GetBurnSecLs(nullptr, nullptr, &count, 0x10000000), 48);
  EXPECT_EQ(Pz_GetBurnSecLs(path.c_str(), nullptr, nullptr, 0x10000000), 48);
  // A missing file returns 35, and the name "a.e" returns 34.
  EXPECT_EQ(Pz_GetBurnSecLs(dir.file("missing.elf").c_str(), nullptr, &count, 0x10000000), 35);
  EXPECT_EQ(Pz_GetBurnSecLs("a.e", nullptr, &count, 0x10000000), 34);
}

TEST_F(SectionListTest, EntryOfTheFlatCall) {
  const std::string path = dir.write("f1.elf", build_elf(f1_image()).bytes);
  // Returns the header's entry address, and 0 when there is no path, no file, or a file that is
  // not ELF (64 bytes of 0x7F).
  EXPECT_EQ(Pz_GetEntry(path.c_str()), 0x10000000u);
  EXPECT_EQ(Pz_GetEntry(nullptr), 0u);
  EXPECT_EQ(Pz_GetEntry(dir.file("missing.elf").c_str()), 0u);
  EXPECT_EQ(Pz_GetEntry(dir.write("bad.elf", std::vector<uint8_t>(64, 0x7F)).c_str()), 0u);
}

}  // namespace
