// ElfExport on the committed ARC program linked in flash (tests/fixtures/arc, flash.elf), against
// what readelf printed about it (expect/flash.sections, expect/flash.syms).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arc_fixture.h"
#include "formatted_dat.h"
#include "qm_elf_mngr.h"
#include "test_files.h"

using namespace elfexport_test;

namespace {

// Base address handed to Pz_GetBurnSecLs; the burnable-list test expects exactly .text, the gap
// record and .rodata at this base.
constexpr uint32_t kFlashBase = 0x80000000;

// readelf's flag letters as sh_flags bits.
uint32_t flag_bits(const std::string& letters) {
  // Each letter ORs in its ELF sh_flags bit; an empty string gives 0, and any letter outside W, A,
  // X, M and S fails the test but adds no bit.
  uint32_t bits = 0;
  for (const char c : letters) {
    switch (c) {
      case 'W': bits |= 0x1; break;
      case 'A': bits |= 0x2; break;
      case 'X': bits |= 0x4; break;
      case 'M': bits |= 0x10; break;
      case 'S': bits |= 0x20; break;
      default: ADD_FAILURE() << "flag letter " << c;
    }
  }
  return bits;
}

// Builds the record CQmElfMngr is expected to produce for one readelf section, with the flag
// letters converted and a derived valid bit.
Row row(const arcfixture::Section& s) {
  const uint32_t flags = flag_bits(s.flags);
  // Only the low four flag bits matter, so M and S are ignored: "AX" gives 6 and "AMS" gives 0x32
  // & 0xF = 2, both valid, while "WA" gives 3 and is not.
  const bool valid = (flags & 0xF) == 2 || (flags & 0xF) == 6;
  return {s.name, flags, s.addr, s.offset, s.size, static_cast<uint8_t>(valid)};
}

// The header tables, the ELF path and the raw ELF bytes are loaded once per test as member
// initializers, before SetUp runs.
class FlashFixture : public ::testing::Test {
 protected:
  // Finds .text and .rodata, checks that the first segment spans exactly from the start of .text
  // to the end of .rodata, and derives the gap row and the segment's file bytes.
  void SetUp() override {
    const auto find = [&](const std::string& name) {
      const auto it = std::find_if(headers.sections.begin(), headers.sections.end(),
                                   [&](const arcfixture::Section& s) { return s.name == name; });
      EXPECT_NE(it, headers.sections.end()) << name;
      return *it;
    };
    text = find(".text");
    rodata = find(".rodata");
    // The code segment holds .text, a hole, then .rodata; the hole is the gap record.
    const arcfixture::Segment& code = headers.segments.at(0);
    ASSERT_EQ(code.flags, "RE");
    ASSERT_EQ(code.vaddr, text.addr);
    ASSERT_EQ(code.offset, text.offset);
    ASSERT_EQ(code.offset + code.filesz, rodata.offset + rodata.size);
    // Flags 2 (A only) and valid 1; the gap starts at the end of .text in both address and file
    // offset, and its size is the address distance up to .rodata.
    gap = {"*Extend_01", 2, text.addr + text.size, text.offset + text.size, rodata.addr - (text.addr + text.size), 1};
    ASSERT_EQ(gap.size, 0x10u);  // the 16-byte hole the program was linked with
    ASSERT_EQ(gap.offset + gap.size, rodata.offset);
    // The segment's bytes as they sit in the file, compared later with the concatenated payload of
    // the exported records.
    code_bytes = std::vector<uint8_t>(elf_bytes.begin() + code.offset, elf_bytes.begin() + code.offset + code.filesz);
  }

  const arcfixture::Headers headers = arcfixture::read_headers("flash");
  const std::string elf_path = arcfixture::elf_path("flash");
  const std::vector<uint8_t> elf_bytes = arcfixture::read_elf("flash");
  arcfixture::Section text, rodata;
  Row gap;
  std::vector<uint8_t> code_bytes;
};

TEST_F(FlashFixture, AllSectionsWithTheGap) {
  CQmElfMngr elf;
  ASSERT_EQ(elf.Qm_LoadELF(elf_path.c_str()), elfexport::kOk);
  EXPECT_EQ(elf.getiShnum(), static_cast<int>(headers.sections.size()));
  EXPECT_EQ(elf.getiPhnum(), static_cast<int>(headers.segments.size()));
  unsigned count = 0;
  // Called twice: with a null buffer it only reports the record count, and the second call fills a
  // buffer of that size.
  ASSERT_EQ(elf.Qm_GetAllSections(nullptr, &count, 1), elfexport::kOk);
  std::vector<_NameSections> records(count);
  ASSERT_EQ(elf.Qm_GetAllSections(records.data(), &count, 1), elfexport::kOk);

  std::vector<Row> expected;
  for (const auto& s : headers.sections) {
    // The gap record comes just before .rodata, so the expected list keeps readelf's section order
    // with the hole inserted where it lies.
    if (s.name == ".rodata") expected.push_back(gap);
    expected.push_back(row(s));
  }
  EXPECT_EQ(rows(records), expected);
}

TEST_F(FlashFixture, BurnableListAndItsExport) {
  unsigned count = 0;
  ASSERT_EQ(Pz_GetBurnSecLs(elf_path.c_str(), nullptr, &count, kFlashBase), 0);
  ASSERT_EQ(count, 3u);
  std::vector<_NameSections> records(count);
  ASSERT_EQ(Pz_GetBurnSecLs(elf_path.c_str(), records.data(), &count, kFlashBase), 0);
  EXPECT_EQ(rows(records),
            (std::vector<Row>{row(text), gap, row(rodata)}));

  // The export of the burnable list (all non-empty records, as the image builder asks for it).
  TempDir dir;
  const std::string out = dir.file("flash.dat");
  char message[512];
  // No register cells are passed (null and 0), so the image header's cell count must read 0.
  ASSERT_EQ(Pz_ExportDAT(elf_path.c_str(), records.data(), count, nullptr, 0, out.c_str(), 2, message), 0);
  const std::vector<uint8_t> file = read_file(out);
  const auto read = formatted_dat::read(file);
  ASSERT_TRUE(read.ok()) << read.fault->text;
  EXPECT_FALSE(read.trailing);

  const auto symbols = arcfixture::read_symbols("flash");
  const auto start = std::find_if(symbols.begin(), symbols.end(), [](const auto& s) { return s.name == "_start"; });
  ASSERT_NE(start, symbols.end());
  EXPECT_EQ(read.image.entry, start->value);
  EXPECT_EQ(Pz_GetEntry(elf_path.c_str()), start->value);
  // Empty because the export was given no register cells.
  EXPECT_TRUE(read.image.cells.empty());

  // Each record holds its section's bytes from the ELF file; together they are the code segment.
  ASSERT_EQ(read.image.records.size(), 3u);
  std::vector<uint8_t> payload;
  for (std::size_t k = 0; k < 3; ++k) {
    const formatted_dat::Record& r = read.image.records[k];
    EXPECT_EQ(r.address, records[k].addr);
    EXPECT_EQ(r.size, records[k].size);
    const auto data = file.begin() + static_cast<std::ptrdiff_t>(r.data_offset);
    EXPECT_TRUE(std::equal(data, data + r.size, elf_bytes.begin() + records[k].offset)) << records[k].name;
    payload.insert(payload.end(), data, data + r.size);
  }
  EXPECT_EQ(payload, code_bytes);
  // 9 header bytes with no cells, an 8-byte header for each of the 3 records, the payload, and the
  // 4-byte terminator.
  EXPECT_EQ(file.size(), 9 + 3 * 8 + code_bytes.size() + 4);
  EXPECT_EQ(std::string(message), "Success!\r\n\r\n数据文件路径: " + out + "\r\n段个数: 3\r\n写入数据大小: " +
                                      std::to_string(file.size()) + " Bytes");
}

}  // namespace
