// The program file an operation holds open: its bytes are those of the file it opened, whatever
// is renamed over the path; a file changed in place or cut short gives no more bytes.
#include "program_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "test_files.h"

namespace {

using elfexport::ProgramFile;

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void RenameOver(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  WriteFileBytes(path.string() + ".new", bytes);
  std::filesystem::rename(path.string() + ".new", path);
}

class ProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("elfexport-program-file-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    path_ = folder_ / "program.elf";
    for (int i = 0; i < 256; ++i) opened_.push_back(static_cast<uint8_t>(i));
    WriteFileBytes(path_, opened_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::vector<uint8_t> Read(const ProgramFile& file, uint64_t offset, std::size_t n, bool& ok) {
    std::vector<uint8_t> bytes(n, 0xEE);
    ok = file.Read(offset, bytes.data(), n);
    return bytes;
  }

  std::filesystem::path folder_, path_;
  std::vector<uint8_t> opened_;
};

TEST_F(ProgramFileTest, ChangesAfterTheOpeningDoNotMixIntoItsBytes) {
  const std::vector<uint8_t> other(300, 0x5A);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool readable;  // the bytes of the opened version still come
    bool atItsPath;
  };
  const Case cases[] = {
      {"unchanged", [] {}, true, true},
      {"renamed over", [&] { RenameOver(path_, other); }, true, false},
      {"written in place", [&] { WriteFileBytes(path_, other); }, false, false},
      {"cut short", [&] { std::filesystem::resize_file(path_, 128); }, false, false},
      {"removed", [&] { std::filesystem::remove(path_); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path_, opened_);
    const ProgramFile file(path_.string());
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), opened_.size());
    c.change();
    bool ok = false;
    const std::vector<uint8_t> bytes = Read(file, 16, 100, ok);
    EXPECT_EQ(ok, c.readable);
    if (c.readable) {
      EXPECT_EQ(bytes, std::vector<uint8_t>(opened_.begin() + 16, opened_.begin() + 116));
    }
    EXPECT_EQ(file.IsAtItsPath(), c.atItsPath);
  }
}

// Reads that the file cannot give whole, from offsets and lengths a header may claim.
TEST_F(ProgramFileTest, ReadsPastTheEndAreRefused) {
  const ProgramFile file(path_.string());
  struct Case {
    uint64_t offset;
    std::size_t n;
    bool ok;
  };
  const Case cases[] = {
      {0, 256, true},          {255, 1, true},   {256, 0, true},          {256, 1, false},
      {200, 57, false},        {257, 0, false},  {0xFFFFFFFF, 16, false}, {~uint64_t{0}, 1, false},
      {1, ~std::size_t{0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.n);
    std::vector<uint8_t> bytes(c.n <= 256 ? c.n : 1);
    EXPECT_EQ(file.Read(c.offset, bytes.data(), c.n), c.ok);
  }
}

// A pipe that nobody writes or a device is no program file, refused at once rather than waited on
// (the alarm ends a test that waits).
TEST_F(ProgramFileTest, AMissingFileAFolderAPipeOrADeviceIsNotOpen) {
  ASSERT_EQ(mkfifo((folder_ / "lonely.elf").c_str(), 0600), 0);
  const std::filesystem::path paths[] = {folder_ / "missing.elf", folder_, folder_ / "lonely.elf", "/dev/zero"};
  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.string());
    alarm(10);
    const ProgramFile file(path.string());
    alarm(0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.IsAtItsPath());
    uint8_t byte = 0;
    EXPECT_FALSE(file.Read(0, &byte, 1));
  }
}

}  // namespace

namespace {

// The tables, the names and the bytes of a program come from the opening: a later build renamed
// over the path while the program is held changes none of them.
TEST(ProgramFileTables, HeadersNamesAndBytesAreThoseOfTheOpening) {
  const elfexport_test::TempDir dir;
  const testsupport::BuiltElf first = testsupport::build_elf(elfexport_test::f1_image());
  const std::string path = dir.write("app.elf", first.bytes);
  const ProgramFile program(path);
  ASSERT_TRUE(program.IsElf());
  const std::string later = dir.write("app.new", testsupport::build_elf(elfexport_test::f1_rebuilt_image()).bytes);
  std::filesystem::rename(later, path);

  EXPECT_FALSE(program.IsAtItsPath());
  ASSERT_EQ(program.Sections().size(), 5u);
  EXPECT_EQ(program.Sections()[2].sh_addr, 0x10000110u);  // .rodata where the first build has it
  EXPECT_EQ(program.SectionName(2), ".rodata");
  const std::vector<_NameSections> listed = elfexport::ListSections(program, true, false);
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_STREQ(listed[2].name, "*Extend_01");
  std::vector<uint8_t> text(0x100);
  ASSERT_TRUE(program.Read(first.section_offsets[1], text.data(), text.size()));
  EXPECT_EQ(text, std::vector<uint8_t>(first.bytes.begin() + first.section_offsets[1],
                                       first.bytes.begin() + first.section_offsets[1] + 0x100));
  // A record of the later build is none of the first's.
  const elfexport::ListedRecords records(program);
  EXPECT_TRUE(records.Holds(listed[3]));
  _NameSections moved = listed[3];
  moved.addr = 0x10000130;
  EXPECT_FALSE(records.Holds(moved));
}

}  // namespace
