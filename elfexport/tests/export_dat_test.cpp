// Qm_ExportDAT and Pz_ExportDAT: the FormattedDat files they write, their report and their errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "as_user.h"
#include "byte_writer.h"
#include "file_size_limit.h"
#include "formatted_dat.h"
#include "qm_elf_mngr.h"
#include "test_files.h"

using namespace elfexport_test;
using testsupport::build_elf;
using testsupport::BuiltElf;
using testsupport::ByteWriter;

namespace {

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t size) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

_NameSections record(const char* name, uint32_t addr, uint32_t offset, uint32_t size, uint8_t valid) {
  _NameSections r{};
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.flags = 2;
  r.addr = addr;
  r.offset = offset;
  r.size = size;
  r.valid = valid;
  return r;
}

// Rewrites the file's bytes from offset 0x100 in place, its size kept and its time moved on.
void WriteInPlace(const std::string& path, std::size_t size) {
  std::vector<uint8_t> bytes = read_file(path);
  ASSERT_EQ(bytes.size(), size);
  for (std::size_t k = 0x100; k < bytes.size(); ++k) bytes[k] ^= 0x5A;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  const std::filesystem::file_time_type later = std::filesystem::last_write_time(path) + std::chrono::seconds(2);
  std::filesystem::last_write_time(path, later);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(elf.Qm_LoadELF(f1_path.c_str()), elfexport::kOk);
    unsigned count = 0;
    ASSERT_EQ(elf.Qm_GetAllSections(nullptr, &count, 1), elfexport::kOk);
    all.resize(count);
    ASSERT_EQ(elf.Qm_GetAllSections(all.data(), &count, 1), elfexport::kOk);
  }

  unsigned export_to(const std::string& out, unsigned mode, const _RegCell* cells = nullptr, int cell_count = 0,
                     char* message = nullptr) {
    return elf.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), cells, cell_count, out.c_str(), mode,
                            message);
  }

  TempDir dir;
  BuiltElf f1 = build_elf(f1_image());
  std::string f1_path = dir.write("f1.elf", f1.bytes);
  CQmElfMngr elf;
  std::vector<_NameSections> all;  // null, .text, *Extend_01, .rodata, .data, .shstrtab
};

TEST_F(ExportTest, ModeThreeWithOneCellByteExact) {
  const _RegCell cell{0x40000000, 0x12345678, 3};
  char message[512];
  const std::string out = dir.file("f1.dat");
  ASSERT_EQ(export_to(out, 3, &cell, 1, message), elfexport::kOk);

  ByteWriter expected;
  expected.raw({0x78, 0x56, 0x34, 0x12})                                  // magic
      .raw({0x00, 0x00, 0x00, 0x10})                                      // entry 0x10000000
      .raw({0x01})                                                        // one cell
      .raw({0x00, 0x00, 0x00, 0x40, 0x78, 0x56, 0x34, 0x12, 0x03})        // {0x40000000, 0x12345678, 3}
      .raw({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10})              // .text: 0x100 bytes at 0x10000000
      .raw(slice(f1.bytes, 0x100, 0x100))
      .raw({0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10})              // *Extend_01: 0x10 bytes at 0x10000100
      .raw(slice(f1.bytes, 0x200, 0x10))
      .raw({0x20, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x10})              // .rodata: 0x20 bytes at 0x10000110
      .raw(slice(f1.bytes, 0x210, 0x20))
      .raw({0x00, 0x00, 0x00, 0x00});                                     // terminator
  const std::vector<uint8_t> file = read_file(out);
  EXPECT_EQ(file.size(), 350u);
  EXPECT_EQ(file, expected.bytes());
  EXPECT_EQ(std::string(message),
            "Success!\r\n\r\n数据文件路径: " + out + "\r\n段个数: 3\r\n写入数据大小: 350 Bytes");
}

TEST_F(ExportTest, ReaderGetsBackWhatWasWritten) {
  const std::vector<_RegCell> cells = {{0xFC00D01C, 0x11111111, 0}, {0xFC00D01D, 0x22222222, 255},
                                       {0xFC00D020, 0x10001000, 7}};
  const std::string out = dir.file("round.dat");
  ASSERT_EQ(export_to(out, 2, cells.data(), 3), elfexport::kOk);
  const std::vector<uint8_t> file = read_file(out);
  const auto read = formatted_dat::read(file);
  ASSERT_TRUE(read.ok()) << read.fault->text;
  EXPECT_FALSE(read.trailing);
  EXPECT_EQ(read.image.entry, 0x10000000u);
  ASSERT_EQ(read.image.cells.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(read.image.cells[k].addr, cells[k].addr);
    EXPECT_EQ(read.image.cells[k].value, cells[k].value);
    EXPECT_EQ(read.image.cells[k].cycle, cells[k].cycle);
  }
  // Mode 2: every non-empty record, valid or not; the null section (size 0) is left out.
  ASSERT_EQ(read.image.records.size(), 5u);
  std::size_t k = 0;
  for (const _NameSections& r : all) {
    if (r.size == 0) continue;
    const auto& got = read.image.records[k++];
    EXPECT_EQ(got.address, r.addr) << r.name;
    EXPECT_EQ(got.size, r.size) << r.name;
    EXPECT_EQ(slice(file, got.data_offset, got.size), slice(f1.bytes, r.offset, r.size)) << r.name;
  }
  EXPECT_EQ(read.image.terminator_offset + 4, file.size());
}

TEST_F(ExportTest, NothingSelectedGivesThirteenBytes) {
  for (auto& r : all) r.valid = 0;
  for (const int cells : {0, -5}) {
    const std::string out = dir.file("empty.dat");
    char message[512];
    ASSERT_EQ(export_to(out, 1, nullptr, cells, message), elfexport::kOk);
    EXPECT_EQ(read_file(out), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::string(message), "Success!\r\n\r\n数据文件路径: " + out + "\r\n段个数: 0\r\n写入数据大小: 13 Bytes");
  }
}

// A size-0 record would read as the terminator and hide the records behind it: it is never
// written, whatever the mode.
TEST_F(ExportTest, EmptyRecordsAreNeverWritten) {
  const std::vector<_NameSections> records = {record("a", 0x10000000, 0x100, 4, 1), record("empty", 0x10000004, 0x104, 0, 1),
                                              record("b", 0x10000008, 0x108, 4, 1)};
  for (const unsigned mode : {0u, 1u, 2u, 3u}) {
    const std::string out = dir.file("gaps.dat");
    char message[512];
    ASSERT_EQ(elf.Qm_ExportDAT(records.data(), 3, nullptr, 0, out.c_str(), mode, message), elfexport::kOk);
    const auto read = formatted_dat::read(read_file(out));
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.image.records.size(), 2u) << "mode " << mode;
    EXPECT_EQ(read.image.records[1].address, 0x10000008u);
    EXPECT_NE(std::string(message).find("段个数: 2\r\n"), std::string::npos);
  }
}

TEST_F(ExportTest, ModeBitZeroSelectsValidRecords) {
  struct Case {
    unsigned mode;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {0, {".text", "*Extend_01", ".rodata", ".data", ".shstrtab"}},
      {1, {".text", "*Extend_01", ".rodata"}},
      {2, {".text", "*Extend_01", ".rodata", ".data", ".shstrtab"}},
      {3, {".text", "*Extend_01", ".rodata"}},
      {0xFFFFFFFC, {".text", "*Extend_01", ".rodata", ".data", ".shstrtab"}},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("modes.dat");
    ASSERT_EQ(export_to(out, c.mode), elfexport::kOk);
    const auto read = formatted_dat::read(read_file(out));
    ASSERT_TRUE(read.ok());
    std::vector<std::string> names;
    for (const auto& r : read.image.records) {
      for (const auto& s : all) {
        if (s.addr == r.address && s.size == r.size) names.push_back(s.name);
      }
    }
    EXPECT_EQ(names, c.written) << "mode " << c.mode;
  }
}

// A record reaching past the end of the ELF file is written at full size, zeros in place of the
// missing bytes (and copied in more than one piece).
TEST_F(ExportTest, BytesPastTheEndOfTheElfFileAreZeros) {
  const uint32_t tail = static_cast<uint32_t>(f1.bytes.size() - 0x10);
  const std::vector<_NameSections> records = {record("tail", 0x10000000, tail, 0x30000, 1),
                                              record("beyond", 0x10040000, 0xFFFFFF00, 0x20, 1)};
  const std::string out = dir.file("tail.dat");
  ASSERT_EQ(elf.Qm_ExportDAT(records.data(), 2, nullptr, 0, out.c_str(), 3, nullptr), elfexport::kOk);
  const std::vector<uint8_t> file = read_file(out);
  const auto read = formatted_dat::read(file);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.image.records.size(), 2u);
  const auto& r = read.image.records[0];
  ASSERT_EQ(r.size, 0x30000u);
  std::vector<uint8_t> expected = slice(f1.bytes, tail, 0x10);
  expected.resize(0x30000, 0);
  EXPECT_EQ(slice(file, r.data_offset, r.size), expected);
  EXPECT_EQ(slice(file, read.image.records[1].data_offset, 0x20), std::vector<uint8_t>(0x20, 0));
}

TEST_F(ExportTest, DefaultOutputPath) {
  struct Case {
    std::string elf;  // relative to the test folder
    std::string dat;
  };
  std::filesystem::create_directory(dir.file("d.x"));
  const Case cases[] = {
      {"app.elf", "app.dat"},
      {"app.v1.elf", "app.v1.dat"},
      {"d.x/app", "d.x/app.dat"},   // no extension: the folder's '.' is not cut
      {"d.x/app.", "d.x/app.dat"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.elf, f1.bytes);
    CQmElfMngr o;
    ASSERT_EQ(o.Qm_LoadELF(path.c_str()), elfexport::kOk);
    dir.write(c.dat, std::vector<uint8_t>(1000, 0xAB));  // replaced
    char message[512];
    ASSERT_EQ(o.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, nullptr, 3, message),
              elfexport::kOk)
        << c.elf;
    EXPECT_EQ(read_file(dir.file(c.dat)).size(), 341u) << c.elf;
    EXPECT_NE(std::string(message).find("数据文件路径: " + dir.file(c.dat) + "\r\n"), std::string::npos);
  }
}

TEST_F(ExportTest, RefusalsCreateNoFile) {
  const std::string out = dir.file("refused.dat");
  const std::vector<_RegCell> cells(256, _RegCell{1, 2, 3});
  EXPECT_EQ(elf.Qm_ExportDAT(nullptr, 3, nullptr, 0, out.c_str(), 3, nullptr), elfexport::kBadParameter);
  EXPECT_EQ(elf.Qm_ExportDAT(all.data(), 0, nullptr, 0, out.c_str(), 3, nullptr), elfexport::kBadParameter);
  // The cell count is one byte in the file: 256 cells would be read back as records.
  EXPECT_EQ(export_to(out, 3, cells.data(), 256), elfexport::kBadParameter);
  EXPECT_EQ(export_to(out, 3, nullptr, 1), elfexport::kBadParameter);
  EXPECT_EQ(export_to(long_path(dir, 260, ".dat"), 3), elfexport::kBadParameter);
  EXPECT_FALSE(file_exists(out));
  EXPECT_EQ(export_to(dir.file("no/such/folder/x.dat"), 3), elfexport::kCreateFailed);

  // 255 cells are the most a file holds.
  ASSERT_EQ(export_to(out, 3, cells.data(), 255), elfexport::kOk);
  const auto read = formatted_dat::read(read_file(out));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.image.cells.size(), 255u);
  EXPECT_EQ(read.image.records.size(), 3u);

  // An output path of 259 characters is the longest taken.
  const std::string longest = long_path(dir, 259, ".dat");
  EXPECT_EQ(export_to(longest, 3), elfexport::kOk);
  EXPECT_TRUE(file_exists(longest));
}

TEST_F(ExportTest, OversizedRecordsAreRefusedBeforeTheFileIsCreated) {
  const std::string out = dir.file("big.dat");
  struct Case {
    const char* what;
    _NameSections r;
    unsigned mode;
    unsigned code;
  };
  const Case cases[] = {
      {"one byte above 256 MiB", record(".big", 0x10000000, 0x100, formatted_dat::kMaxRecordSize + 1, 1), 3,
       elfexport::kBadParameter},
      {"address plus size past 4 GiB", record(".wrap", 0xFFFFFF00, 0x100, 0x101, 1), 3, elfexport::kBadParameter},
      {"gigabytes in an invalid record, valid ones asked", record(".huge", 0, 0x100, 0xFFFFFFF0, 0), 1,
       elfexport::kOk},
      {"ending at 4 GiB exactly", record(".top", 0xFFFFFF00, 0x100, 0x100, 1), 3, elfexport::kOk},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    std::vector<_NameSections> records = all;
    records.push_back(c.r);
    EXPECT_EQ(elf.Qm_ExportDAT(records.data(), static_cast<unsigned>(records.size()), nullptr, 0, out.c_str(), c.mode,
                               nullptr),
              c.code)
        << c.what;
    EXPECT_EQ(file_exists(out), c.code == elfexport::kOk) << c.what;
  }
}

TEST_F(ExportTest, GigabyteSectionsInASmallFileWriteNothing) {
  // Found by fuzzing: four sections of 0xFFFFFFF0 bytes in a file of a few hundred bytes made
  // the export write 17 GB of zeros and report success.
  BuiltElf hostile = build_elf(f1_image());
  for (unsigned k = 1; k <= 4; ++k) {
    testsupport::set_u32(hostile.bytes, hostile.section_header(k) + testsupport::elf::kShSize, 0xFFFFFFF0);
  }
  CQmElfMngr o;
  ASSERT_EQ(o.Qm_LoadELF(dir.write("hostile.elf", hostile.bytes).c_str()), elfexport::kOk);
  unsigned count = 0;
  ASSERT_EQ(o.Qm_GetAllSections(nullptr, &count, 0), elfexport::kOk);
  std::vector<_NameSections> records(count);
  ASSERT_EQ(o.Qm_GetAllSections(records.data(), &count, 0), elfexport::kOk);
  const std::string out = dir.file("hostile.dat");
  EXPECT_EQ(o.Qm_ExportDAT(records.data(), count, nullptr, 0, out.c_str(), 2, nullptr), elfexport::kBadParameter);
  EXPECT_FALSE(file_exists(out));
  EXPECT_EQ(Pz_ExportDAT(dir.file("hostile.elf").c_str(), records.data(), count, nullptr, 0, out.c_str(), 2, nullptr),
            static_cast<int>(elfexport::kBadParameter));
  EXPECT_FALSE(file_exists(out));
}

TEST_F(ExportTest, DefaultPathTooLongIsRefused) {
  for (const std::size_t length : {255u, 256u}) {
    const std::string path = long_path(dir, length, "");
    dir.write(path.substr(dir.path().size() + 1), f1.bytes);
    CQmElfMngr o;
    ASSERT_EQ(o.Qm_LoadELF(path.c_str()), elfexport::kOk);
    const unsigned result = o.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, nullptr, 3, nullptr);
    if (length == 255) {
      EXPECT_EQ(result, elfexport::kOk);
      EXPECT_TRUE(file_exists(path + ".dat"));
    } else {
      EXPECT_EQ(result, elfexport::kBadParameter);
      EXPECT_FALSE(file_exists(path + ".dat"));
    }
  }
}

TEST_F(ExportTest, ObjectWithoutPathOrFile) {
  const std::string out = dir.file("nopath.dat");
  CQmElfMngr fresh;
  EXPECT_EQ(fresh.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, out.c_str(), 3, nullptr),
            elfexport::kOpenFailed);
  EXPECT_FALSE(file_exists(out));

  // After an unload the path stays: the export reads the file and writes entry 0.
  elf.Qm_UnloadELF();
  ASSERT_EQ(export_to(out, 3), elfexport::kOk);
  const auto read = formatted_dat::read(read_file(out));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.image.entry, 0u);
  EXPECT_EQ(read.image.records.size(), 3u);

  std::filesystem::remove(f1_path);
  EXPECT_EQ(export_to(dir.file("gone.dat"), 3), elfexport::kOpenFailed);
  EXPECT_FALSE(file_exists(dir.file("gone.dat")));
}

TEST_F(ExportTest, FailedWritesAreReported) {
  // A device that refuses every byte: reported; the device itself is left alone.
  if (file_exists("/dev/full")) {
    EXPECT_EQ(export_to("/dev/full", 3), elfexport::kCreateFailed);
    EXPECT_TRUE(file_exists("/dev/full"));
  }
}

// A failed export leaves its path as it was: an older image there stays whole, and a new path
// stays empty (no partial file, nothing left beside it).
TEST_F(ExportTest, FailedExportKeepsTheOldFile) {
  const std::vector<uint8_t> old_image(1000, 0xAB);
  int run = 0;  // each run reads an ELF file of its own
  struct Case {
    const char* what;
    std::function<unsigned(const std::string& out)> run;
    unsigned code;
  };
  const Case cases[] = {
      {"a file that cannot grow past 100 bytes",
       [&](const std::string& out) {
         const testsupport::FileSizeLimit limit(100);
         return export_to(out, 3);
       },
       elfexport::kCreateFailed},
      {"an ELF file written in place after it was loaded (its size kept)",
       [&](const std::string& out) {
         const std::string elf_path = dir.write("inplace" + std::to_string(run++) + ".elf", f1.bytes);
         CQmElfMngr o;
         EXPECT_EQ(o.Qm_LoadELF(elf_path.c_str()), elfexport::kOk);
         WriteInPlace(elf_path, f1.bytes.size());
         return o.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, out.c_str(), 3, nullptr);
       },
       elfexport::kOpenFailed},
      {"an ELF file cut short after it was loaded",
       [&](const std::string& out) {
         const std::string elf_path = dir.write("cut" + std::to_string(run++) + ".elf", f1.bytes);
         CQmElfMngr o;
         EXPECT_EQ(o.Qm_LoadELF(elf_path.c_str()), elfexport::kOk);
         std::filesystem::resize_file(elf_path, 0x208);
         return o.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, out.c_str(), 3, nullptr);
       },
       elfexport::kOpenFailed},
  };
  for (const Case& c : cases) {
    const TempDir outputs;
    const std::string old_out = outputs.write("old.dat", old_image);
    EXPECT_EQ(c.run(old_out), c.code) << c.what;
    EXPECT_EQ(read_file(old_out), old_image) << c.what;
    const std::string new_out = outputs.file("new.dat");
    EXPECT_EQ(c.run(new_out), c.code) << c.what;
    EXPECT_FALSE(file_exists(new_out)) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outputs.path()), {}), 1) << c.what;
  }
}

// The user's own read-only release.dat is refused, as it always was ("cannot create", 36), and
// kept. Root, whom file modes do not bind, may write it: the exports run as another user.
TEST_F(ExportTest, AReadOnlyOutputOfTheUserIsRefusedAndKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the exports as another user, whom file modes bind";
  const TempDir outputs;
  ASSERT_EQ(chmod(outputs.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::vector<uint8_t> old_image(1000, 0xAB);
  const std::string out = outputs.write("release.dat", old_image);
  ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  const unsigned n = static_cast<unsigned>(all.size());
  EXPECT_TRUE(testsupport::holds_as({65534, 65534, {}}, [&] {
    return Pz_ExportDAT(f1_path.c_str(), all.data(), n, nullptr, 0, out.c_str(), 3, nullptr) == 36 &&
           export_to(out, 3) == elfexport::kCreateFailed;
  }));
  EXPECT_EQ(read_file(out), old_image);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outputs.path()), {}), 1);
}

// An export whose output is its own input (the same path, a symbolic or a hard link) writes the
// ELF file's real bytes, not the zeros of a file emptied before it was read.
TEST_F(ExportTest, OutputNamedAsItsInputGetsTheElfBytes) {
  const std::string reference = dir.file("reference.dat");
  ASSERT_EQ(export_to(reference, 2), elfexport::kOk);
  const std::vector<uint8_t> image = read_file(reference);
  struct Case {
    const char* what;
    std::function<std::string(const std::string& elf_path)> output;
    bool elf_kept;  // the ELF file's own name still holds the program
  };
  const Case cases[] = {
      {"the same path", [](const std::string& e) { return e; }, false},
      {"a symbolic link to it",
       [](const std::string& e) {
         std::filesystem::create_symlink(e, e + ".soft.dat");
         return e + ".soft.dat";
       },
       false},
      {"a hard link to it",
       [](const std::string& e) {
         std::filesystem::create_hard_link(e, e + ".hard.dat");
         return e + ".hard.dat";
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool flat : {false, true}) {
      const std::string elf_path = dir.write("self" + std::to_string(n++) + ".elf", f1.bytes);
      const std::string out = c.output(elf_path);
      if (flat) {
        EXPECT_EQ(Pz_ExportDAT(elf_path.c_str(), all.data(), static_cast<unsigned>(all.size()), nullptr, 0,
                               out.c_str(), 2, nullptr),
                  0)
            << c.what;
      } else {
        CQmElfMngr o;
        ASSERT_EQ(o.Qm_LoadELF(elf_path.c_str()), elfexport::kOk);
        EXPECT_EQ(o.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, out.c_str(), 2, nullptr),
                  elfexport::kOk)
            << c.what;
      }
      EXPECT_EQ(read_file(out), image) << c.what << (flat ? ", flat" : ", member");
      EXPECT_EQ(read_file(elf_path), c.elf_kept ? f1.bytes : image) << c.what << (flat ? ", flat" : ", member");
    }
  }
}

// The output path made from the ELF path (no output named) may name the ELF file itself: a
// program called prog.dat, or app.elf with app.dat a link to it. The export is refused and the
// program kept, rather than replaced by its own image.
TEST_F(ExportTest, DefaultOutputNamingTheElfKeepsIt) {
  struct Case {
    const char* what;
    std::string elf;
    std::function<void(const std::string& elf_path)> link;
  };
  const Case cases[] = {
      {"named .dat", "prog.dat", nullptr},
      {"a hard link beside it", "hard.elf",
       [&](const std::string& e) { std::filesystem::create_hard_link(e, dir.file("hard.dat")); }},
      {"a symbolic link beside it", "soft.elf",
       [&](const std::string& e) { std::filesystem::create_symlink(e, dir.file("soft.dat")); }},
  };
  for (const Case& c : cases) {
    const std::string elf_path = dir.write(c.elf, f1.bytes);
    if (c.link) c.link(elf_path);
    char message[512] = "untouched";
    CQmElfMngr o;
    ASSERT_EQ(o.Qm_LoadELF(elf_path.c_str()), elfexport::kOk);
    EXPECT_EQ(o.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, nullptr, 2, message),
              elfexport::kCreateFailed)
        << c.what;
    EXPECT_EQ(Pz_ExportDAT(elf_path.c_str(), all.data(), static_cast<unsigned>(all.size()), nullptr, 0, nullptr, 2,
                           message),
              static_cast<int>(elfexport::kCreateFailed))
        << c.what;
    EXPECT_STREQ(message, "untouched") << c.what;
    EXPECT_EQ(read_file(elf_path), f1.bytes) << c.what;
  }
}

// Bytes the ELF file's headers say it holds but that its end cuts off are a read failure, never
// zeros reported as success. Bytes past everything the file holds stay zeros.
TEST_F(ExportTest, ElfFileCutShortIsAReadFailure) {
  const std::string reference = dir.file("reference.dat");
  ASSERT_EQ(export_to(reference, 3), elfexport::kOk);
  struct Case {
    const char* what;
    uintmax_t cut;  // the file's length when the export runs
    unsigned mode;
    unsigned code;
  };
  const Case cases[] = {
      {"inside .text", 0x180, 3, elfexport::kOpenFailed},
      {"inside the gap", 0x208, 3, elfexport::kOpenFailed},
      {"inside .rodata", 0x220, 3, elfexport::kOpenFailed},
      // Cut in place since the load: another version of the file, whose bytes are not taken.
      {"at the end of .rodata, its records whole", 0x230, 3, elfexport::kOpenFailed},
      {"at the end of .rodata, .data asked too", 0x230, 2, elfexport::kOpenFailed},
      {"empty", 0, 3, elfexport::kOpenFailed},
  };
  for (const Case& c : cases) {
    const std::string elf_path = dir.write("cut.elf", f1.bytes);
    CQmElfMngr o;
    ASSERT_EQ(o.Qm_LoadELF(elf_path.c_str()), elfexport::kOk);
    std::filesystem::resize_file(elf_path, c.cut);
    const std::string out = dir.file("cut.dat");
    std::filesystem::remove(out);
    EXPECT_EQ(o.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, out.c_str(), c.mode, nullptr),
              c.code)
        << c.what;
    if (c.code == elfexport::kOk) {
      EXPECT_EQ(read_file(out), read_file(reference)) << c.what;
    } else {
      EXPECT_FALSE(file_exists(out)) << c.what;
    }
  }
}

// A section that claims more bytes than the file has: its record is a read failure. A section
// without file bytes (NOBITS) holds none, so reading past the end for it gives zeros.
TEST_F(ExportTest, SectionClaimingBytesPastTheEndIsAReadFailure) {
  struct Case {
    const char* what;
    uint32_t type;
    unsigned code;
  };
  const Case cases[] = {
      {"PROGBITS", testsupport::elf::SHT_PROGBITS, elfexport::kOpenFailed},
      {"NOBITS", testsupport::elf::SHT_NOBITS, elfexport::kOk},
  };
  for (const Case& c : cases) {
    testsupport::ElfImage image = f1_image();
    image.sections.push_back({.name = ".tail", .type = c.type, .flags = testsupport::elf::SHF_ALLOC,
                              .addr = 0x10001000, .bytes = {}, .size = 0x1000});
    const BuiltElf built = build_elf(image);
    const std::string elf_path = dir.write("tail.elf", built.bytes);
    const _NameSections tail = record(".tail", 0x10001000, built.section_offsets[4], 0x1000, 1);
    const std::string out = dir.file("tail.dat");
    std::filesystem::remove(out);
    EXPECT_EQ(Pz_ExportDAT(elf_path.c_str(), &tail, 1, nullptr, 0, out.c_str(), 3, nullptr), static_cast<int>(c.code))
        << c.what;
    if (c.code != elfexport::kOk) {
      EXPECT_FALSE(file_exists(out)) << c.what;
      continue;
    }
    const std::vector<uint8_t> file = read_file(out);
    const auto read = formatted_dat::read(file);
    ASSERT_TRUE(read.ok()) << c.what;
    ASSERT_EQ(read.image.records.size(), 1u);
    std::vector<uint8_t> expected = slice(built.bytes, tail.offset, built.bytes.size() - tail.offset);
    expected.resize(0x1000, 0);
    EXPECT_EQ(slice(file, read.image.records[0].data_offset, 0x1000), expected) << c.what;
  }
}

TEST_F(ExportTest, FlatExport) {
  const std::string out = dir.file("flat.dat");
  const _RegCell cell{0x40000000, 0x12345678, 3};
  char message[512] = {};
  ASSERT_EQ(Pz_ExportDAT(f1_path.c_str(), all.data(), static_cast<unsigned>(all.size()), &cell, 1, out.c_str(), 3,
                         message),
            0);
  const std::vector<uint8_t> flat = read_file(out);
  ASSERT_EQ(export_to(dir.file("member.dat"), 3, &cell, 1), elfexport::kOk);
  EXPECT_EQ(flat, read_file(dir.file("member.dat")));
  EXPECT_EQ(std::string(message), "Success!\r\n\r\n数据文件路径: " + out + "\r\n段个数: 3\r\n写入数据大小: 350 Bytes");

  const unsigned n = static_cast<unsigned>(all.size());
  EXPECT_EQ(Pz_ExportDAT(nullptr, all.data(), n, nullptr, 0, out.c_str(), 3, nullptr), 33);
  EXPECT_EQ(Pz_ExportDAT("a.e", all.data(), n, nullptr, 0, out.c_str(), 3, nullptr), 34);
  EXPECT_EQ(Pz_ExportDAT(dir.file("missing.elf").c_str(), all.data(), n, nullptr, 0, out.c_str(), 3, nullptr), 35);
  EXPECT_EQ(Pz_ExportDAT(f1_path.c_str(), nullptr, n, nullptr, 0, out.c_str(), 3, nullptr), 48);
  EXPECT_EQ(Pz_ExportDAT(f1_path.c_str(), all.data(), n, nullptr, 0, dir.file("no/folder.dat").c_str(), 3, nullptr), 36);
}

}  // namespace

// Records listed earlier go to the flat export with the file as it is now: each record it writes
// must still be one of the file's records, or the export is refused with 48 and writes nothing;
// records it does not write are not looked at.
TEST_F(ExportTest, FlatExportRefusesRecordsTheFileNoLongerHolds) {
  unsigned count = 0;
  ASSERT_EQ(elf.Qm_GetValSections(nullptr, &count, 1), elfexport::kOk);
  std::vector<_NameSections> valid(count);
  ASSERT_EQ(elf.Qm_GetValSections(valid.data(), &count, 1), elfexport::kOk);
  ASSERT_EQ(elf.Qm_GetAllSections(nullptr, &count, 0), elfexport::kOk);
  std::vector<_NameSections> plain(count);
  ASSERT_EQ(elf.Qm_GetAllSections(plain.data(), &count, 0), elfexport::kOk);

  const auto changed = [&](std::size_t k, const std::function<void(_NameSections&)>& change) {
    std::vector<_NameSections> records = all;  // null, .text, *Extend_01, .rodata, .data, .shstrtab
    change(records[k]);
    return records;
  };
  struct Case {
    const char* what;
    std::vector<_NameSections> records;
    unsigned mode;
    int code;
  };
  const Case cases[] = {
      {"all sections with gap records", all, 2, 0},
      {"valid sections with gap records (the gap takes the rest)", valid, 2, 0},
      {"all sections without gap records", plain, 2, 0},
      {"another name", changed(3, [](_NameSections& r) { std::strcpy(r.name, ".rodata2"); }), 2, 48},
      {"another address", changed(3, [](_NameSections& r) { r.addr += 4; }), 2, 48},
      {"another offset", changed(1, [](_NameSections& r) { r.offset += 4; }), 2, 48},
      {"another size", changed(2, [](_NameSections& r) { r.size -= 1; }), 2, 48},
      {"a changed record that is not written (not valid, valid ones asked)",
       changed(4, [](_NameSections& r) { r.offset = 0x10000; }), 3, 0},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file("checked.dat");
    std::filesystem::remove(out);
    EXPECT_EQ(Pz_ExportDAT(f1_path.c_str(), c.records.data(), static_cast<unsigned>(c.records.size()), nullptr, 0,
                           out.c_str(), c.mode, nullptr),
              c.code)
        << c.what;
    EXPECT_EQ(file_exists(out), c.code == 0) << c.what;
  }
}

// A program rebuilt after its sections were listed (the new build renamed over the path): the
// flat export of the old list writes nothing, where it once wrote the old table's offsets filled
// with the new file's bytes; a loader that loaded the old build exports that build whole.
TEST_F(ExportTest, ProgramRebuiltAfterItsListingGivesNoMixedImage) {
  const std::string reference = dir.file("reference.dat");
  ASSERT_EQ(export_to(reference, 3), elfexport::kOk);
  const std::string program = dir.write("app.elf", f1.bytes);
  CQmElfMngr loaded;
  ASSERT_EQ(loaded.Qm_LoadELF(program.c_str()), elfexport::kOk);
  const std::string rebuilt = dir.write("app.new", build_elf(f1_rebuilt_image()).bytes);
  std::filesystem::rename(rebuilt, program);

  const std::string out = dir.file("app.dat");
  EXPECT_EQ(Pz_ExportDAT(program.c_str(), all.data(), static_cast<unsigned>(all.size()), nullptr, 0, out.c_str(), 3,
                         nullptr),
            48);
  EXPECT_FALSE(file_exists(out));

  ASSERT_EQ(loaded.Qm_ExportDAT(all.data(), static_cast<unsigned>(all.size()), nullptr, 0, out.c_str(), 3, nullptr),
            elfexport::kOk);
  EXPECT_EQ(read_file(out), read_file(reference));
}
