// The section-selection exports and the selection file beside an ELF file, and the default log
// folder, through the delivered library.
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "bench.h"
#include "elf_writer.h"
#include "file_size_limit.h"
#include "run_fixture.h"

namespace tctest {
namespace {

class Sections : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Load();
  }
  static _NameSections Record(const char* name, uint8_t valid) {
    _NameSections r{};
    std::memcpy(r.name, name, std::min<std::size_t>(std::strlen(name), sizeof r.name));
    r.valid = valid;
    return r;
  }
};

TEST_F(Sections, JudgeSelectNumCountsTheSelectedRecords) {
  _NameSections records[4] = {Record(".text", 1), Record(".rodata", 0), Record(".data", 2), Record("*Extend_00", 1)};
  EXPECT_EQ(TC(JudgeSelectNum)(records, 4), 3u);
  EXPECT_EQ(TC(JudgeSelectNum)(records, 2), 1u);
  EXPECT_EQ(TC(JudgeSelectNum)(records, 0), 0u);
  EXPECT_EQ(TC(JudgeSelectNum)(records, -1), 0u);
  EXPECT_EQ(TC(JudgeSelectNum)(nullptr, 4), 0u);
}

TEST_F(Sections, JudgeSectionLSFindsASelectedRecordOfExactlyThatName) {
  const std::string full(32, 'n');  // a name that fills its 32 bytes, without a NUL
  _NameSections records[4] = {Record(".text", 0), Record(".text.main", 1), Record(full.c_str(), 1),
                              Record(".data", 1)};
  struct Case {
    std::string name;
    uint32_t count;
    uint32_t judged;
  };
  const Case cases[] = {
      {".data", 4, 1},     {".data", 3, 0},   {".text", 4, 0} /* only the unselected one has it */,
      {".text.main", 4, 1}, {".text.mai", 4, 0}, {full, 4, 1}, {full + "x", 4, 0}, {"", 4, 0}, {".data", 0, 0},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(TC(IDE_JudgeSectionLS)(records, c.count, name.data()), c.judged) << c.name << " " << c.count;
  }
  char name[] = ".data";
  EXPECT_EQ(TC(IDE_JudgeSectionLS)(nullptr, 4, name), 0u);
  EXPECT_EQ(TC(IDE_JudgeSectionLS)(records, 4, nullptr), 0u);
  EXPECT_EQ(TC(SetSectionlist)(1, 2, 3), 0u);
}

// The burnable list of the flash program: .text, the 16-byte hole before .rodata, .rodata.
const std::vector<std::string> kFlashList = {".text", "*Extend_01", ".rodata"};

std::vector<std::string> Names(const std::vector<_NameSections>& records) {
  std::vector<std::string> names;
  for (const _NameSections& r : records) names.emplace_back(r.name, strnlen(r.name, sizeof r.name));
  return names;
}
std::vector<int> Valid(const std::vector<_NameSections>& records) {
  std::vector<int> valid;
  for (const _NameSections& r : records) valid.push_back(r.valid);
  return valid;
}

class Selection : public Sections {
 protected:
  // The list of a program through both passes of GetSectionlist.
  std::vector<_NameSections> List(std::string path) {
    uint32_t count = 0;
    EXPECT_EQ(TC(GetSectionlist)(path.data(), nullptr, &count, 0), 0u);
    std::vector<_NameSections> records(count);
    EXPECT_EQ(TC(GetSectionlist)(path.data(), records.data(), &count, 0), 0u);
    return records;
  }
  // Reads the selection back onto a fresh list; the result code goes to *code.
  std::vector<_NameSections> ReadBack(std::string path, uint32_t* value, uint32_t* code) {
    uint32_t count = 0;
    *code = TC(IDE_ReadSectionsSelInfo)(path.data(), nullptr, &count, nullptr);
    std::vector<_NameSections> records(count);
    if (*code == 0) *code = TC(IDE_ReadSectionsSelInfo)(path.data(), records.data(), &count, value);
    records.resize(count);
    return records;
  }
  static std::string Field(const std::string& text, std::size_t size) {
    std::string field = text;
    field.resize(size, '\0');
    return field;
  }
  static std::string Word(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  }
};

TEST_F(Selection, GetSectionlistListsTheFlashSectionsWithTheirGaps) {
  const std::string flash = Program("flash");
  const std::vector<_NameSections> records = List(flash);
  EXPECT_EQ(Names(records), kFlashList);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].addr, 0x80000100u);
  EXPECT_EQ(records[1].addr, 0x800001F0u);
  EXPECT_EQ(records[1].size, 0x10u);
  EXPECT_EQ(records[2].addr, 0x80000200u);
  EXPECT_EQ(TC(JudgeSelectNum)(const_cast<_NameSections*>(records.data()), 3), 3u) << "all burnable";

  uint32_t count = 0;
  std::string ram = Program("flow"), missing = (host_ / "none.elf").string();
  EXPECT_EQ(TC(GetSectionlist)(ram.data(), nullptr, &count, 0), 19u) << "nothing in flash";
  EXPECT_EQ(TC(GetSectionlist)(missing.data(), nullptr, &count, 0), 1u);
  EXPECT_EQ(TC(GetSectionlist)(nullptr, nullptr, &count, 0), 1u);

  // The second pass honours the caller's array.
  std::vector<_NameSections> two(3);
  two[2].name[0] = 'z';
  std::string path = flash;
  count = 2;
  EXPECT_EQ(TC(GetSectionlist)(path.data(), two.data(), &count, 0), 48u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(two[2].name[0], 'z') << "nothing written past the caller's records";
}

TEST_F(Selection, SaveWritesTheUnselectedNamesAndReadRestoresTheChoice) {
  std::string flash = Program("flash");
  std::vector<_NameSections> records = List(flash);
  records[1].valid = 0;
  ASSERT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), records.data(), 3, 0x80000001u), 0u);
  const std::string expected = Field("flash.elf", 64) + Word(1) + Field("*Extend_01", 32) + Word(0x80000001u);
  EXPECT_EQ(ReadText(host_ / "flash.section"), expected);

  uint32_t value = 0, code = 1;
  const std::vector<_NameSections> back = ReadBack(flash, &value, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Valid(back), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(value, 0x80000001u);
  EXPECT_EQ(TC(JudgeSelectNum)(const_cast<_NameSections*>(back.data()), 3), 2u);
  char text[] = ".text", gap[] = "*Extend_01";
  EXPECT_EQ(TC(IDE_JudgeSectionLS)(const_cast<_NameSections*>(back.data()), 3, text), 1u);
  EXPECT_EQ(TC(IDE_JudgeSectionLS)(const_cast<_NameSections*>(back.data()), 3, gap), 0u) << "unselected";

  // The first pass gives the count of the current list, not the number of stored names.
  uint32_t count = 0;
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(flash.data(), nullptr, &count, nullptr), 0u);
  EXPECT_EQ(count, 3u);

  // Everything selected: no names, 72 bytes.
  for (_NameSections& r : records) r.valid = 1;
  ASSERT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), records.data(), 3, 0), 0u);
  EXPECT_EQ(ReadText(host_ / "flash.section"), Field("flash.elf", 64) + Word(0) + Word(0));
}

TEST_F(Selection, StoredNamesClearEveryRecordOfThatNameAndUnknownNamesChangeNothing) {
  // Two flash sections of the same name, and the selection file names it and a section that a
  // rebuild renamed.
  testsupport::ElfImage image;
  image.entry = 0x80000000;
  image.sections = {{".const", testsupport::elf::SHT_PROGBITS, testsupport::elf::SHF_ALLOC, 0x80000000, {1, 2, 3, 4}},
                    {".const", testsupport::elf::SHT_PROGBITS, testsupport::elf::SHF_ALLOC, 0x80000004, {5, 6, 7, 8}},
                    {".text", testsupport::elf::SHT_PROGBITS, testsupport::elf::SHF_ALLOC, 0x80000008, {9, 9, 9, 9}}};
  const std::filesystem::path elf = host_ / "twins.elf";
  const auto bytes = testsupport::build_elf(image).bytes;
  WriteText(elf, std::string(bytes.begin(), bytes.end()));
  WriteText(host_ / "twins.section",
            Field("twins.elf", 64) + Word(2) + Field(".old_name", 32) + Field(".const", 32) + Word(1));
  uint32_t value = 0, code = 1;
  const std::vector<_NameSections> back = ReadBack(elf.string(), &value, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Names(back), (std::vector<std::string>{".const", ".const", ".text"}));
  EXPECT_EQ(Valid(back), (std::vector<int>{0, 0, 1}));
}

TEST_F(Selection, ACountBeyondTheFileEndsWithTheFile) {
  std::string flash = Program("flash");
  // K promises 0xFFFFFFFF names; the file holds one and then ends.
  WriteText(host_ / "flash.section", Field("flash.elf", 64) + Word(0xFFFFFFFFu) + Field(".rodata", 32));
  uint32_t value = 7, code = 1;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<_NameSections> back = ReadBack(flash, &value, &code);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no loop past the end";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Valid(back), (std::vector<int>{1, 1, 0})) << "the names held are applied, the rest match nothing";
  EXPECT_EQ(value, 0u) << "the value lies past the end";
}

// A selection file that cannot be read (a folder of that name) is no saved choice; an empty one
// holds no name, so it belongs to another program.
TEST_F(Selection, AFolderOrAnEmptyFileIsNoSavedChoice) {
  std::string flash = Program("flash");
  const std::filesystem::path file = host_ / "flash.section";
  const struct {
    const char* what;
    std::function<void()> make;
    uint32_t code;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(file); }, 0x10002},
      {"an empty file", [&] { WriteText(file, ""); }, 0x10003},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(file);
    c.make();
    uint32_t count = 0, value = 7;
    try {
      EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(flash.data(), nullptr, &count, nullptr), c.code) << c.what;
      std::vector<_NameSections> records(3);
      count = 3;
      EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(flash.data(), records.data(), &count, &value), c.code) << c.what;
    } catch (...) {
      ADD_FAILURE() << c.what << ": an exception left the export";
    }
    EXPECT_EQ(value, 7u) << c.what;
  }
}

// The file is read as far as its count reaches: a selection file that goes on for 512 MiB after
// its value word costs no more than its 104 bytes.
TEST_F(Selection, AFileLongerThanItsCountIsReadNoFurther) {
  std::string flash = Program("flash");
  const std::filesystem::path file = host_ / "flash.section";
  WriteText(file, Field("flash.elf", 64) + Word(1) + Field(".rodata", 32) + Word(0x80000001u));
  std::filesystem::resize_file(file, 512ull << 20);  // sparse: no disk space taken
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  uint32_t value = 0, code = 1;
  const std::vector<_NameSections> back = ReadBack(flash, &value, &code);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Valid(back), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(value, 0x80000001u);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L << 10) << "peak memory grew by KiB";
}

// The download's section choice reads the same file: a folder of that name is no saved choice,
// and the start downloads the program by its segments.
TEST_F(Run, AFolderNamedLikeTheSelectionFileLeavesTheStartAlone) {
  std::filesystem::create_directory(host_ / "flow.section");
  Stop s;
  try {
    s = Start();
  } catch (...) {
    FAIL() << "an exception left Start";
  }
  EXPECT_EQ(s.nRes, 0u);
  EXPECT_EQ(s.line, 85);
  ExpectCodeIntact();
}

TEST_F(Selection, Codes) {
  std::string flash = Program("flash");
  std::vector<_NameSections> records = List(flash);
  std::string other = Program("flow");
  std::string inFolderMissing = (host_ / "no-such-folder" / "flash.elf").string();
  EXPECT_EQ(TC(IDE_SaveSectionsSelInfo)(nullptr, records.data(), 3, 0), 0x10001u);
  EXPECT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), records.data(), 0, 0), 0x10001u);
  EXPECT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), nullptr, 3, 0), 0x10001u) << "no records to read";
  EXPECT_EQ(TC(IDE_SaveSectionsSelInfo)(inFolderMissing.data(), records.data(), 3, 0), 0x10002u);

  uint32_t count = 3, value = 0;
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(flash.data(), records.data(), &count, &value), 0x10002u) << "no file";
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(nullptr, records.data(), &count, &value), 0x10001u);
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(flash.data(), records.data(), nullptr, &value), 0x10001u);

  // A file copied from another program.
  WriteText(host_ / "flow.section", Field("flash.elf", 64) + Word(0) + Word(0));
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(other.data(), nullptr, &count, nullptr), 0x10003u);
  // The right name, but the program lists nothing in flash, or is gone.
  WriteText(host_ / "flow.section", Field("flow.elf", 64) + Word(0) + Word(0));
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(other.data(), nullptr, &count, nullptr), 0x10004u);
  ASSERT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), records.data(), 3, 0), 0u);
  std::filesystem::remove(flash);
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(flash.data(), nullptr, &count, nullptr), 0x10004u);
}

// A program named like its selection file (prog.section, or a link to it there) is kept: the
// save is refused and the program stays whole.
TEST_F(Selection, SelectionFileNamingTheElfKeepsIt) {
  const std::string flash = Program("flash");
  std::vector<_NameSections> records = List(flash);
  const std::string program = ReadText(flash);
  std::string named = (host_ / "prog.section").string();
  WriteText(named, program);
  std::filesystem::create_hard_link(flash, host_ / "flash.section");
  for (std::string elfPath : {named, flash}) {
    EXPECT_EQ(TC(IDE_SaveSectionsSelInfo)(elfPath.data(), records.data(), 3, 0), 0x10002u) << elfPath;
    EXPECT_EQ(ReadText(elfPath), program) << elfPath;
  }
}

// A save that fails keeps the choice saved before, whole.
TEST_F(Selection, FailedSaveKeepsTheSavedChoice) {
  std::string flash = Program("flash");
  std::vector<_NameSections> records = List(flash);
  records[0].valid = 0;
  ASSERT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), records.data(), 3, 1), 0u);
  const std::string saved = ReadText(host_ / "flash.section");
  for (_NameSections& r : records) r.valid = 0;
  {
    const testsupport::FileSizeLimit limit(100);  // the new file would be 164 bytes
    EXPECT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), records.data(), 3, 0), 0x10002u);
  }
  EXPECT_EQ(ReadText(host_ / "flash.section"), saved);
}

TEST_F(Selection, ReadingHonoursTheCallersArray) {
  std::string flash = Program("flash");
  std::vector<_NameSections> records = List(flash);
  ASSERT_EQ(TC(IDE_SaveSectionsSelInfo)(flash.data(), records.data(), 3, 1), 0u);
  std::vector<_NameSections> two(3);
  two[2].name[0] = 'z';
  uint32_t count = 2, value = 0;
  EXPECT_EQ(TC(IDE_ReadSectionsSelInfo)(flash.data(), two.data(), &count, &value), 0x10004u);
  EXPECT_EQ(two[2].name[0], 'z') << "nothing written past the caller's records";
}

TEST_F(Selection, ALongFileNameIsCutAt64BytesWithoutANul) {
  const std::string name = std::string(70, 'p') + ".elf";
  std::filesystem::copy_file(arcfixture::elf_path("flash"), host_ / name);
  std::string path = (host_ / name).string();
  std::vector<_NameSections> records = List(path);
  ASSERT_EQ(TC(IDE_SaveSectionsSelInfo)(path.data(), records.data(), 3, 5), 0u);
  EXPECT_EQ(ReadText(host_ / (std::string(70, 'p') + ".section")), std::string(64, 'p') + Word(0) + Word(5));
  uint32_t value = 0, code = 1;
  ReadBack(path, &value, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(value, 5u);
}

TEST_F(Sections, TheLogGoesToTheUsersDataFolderWithoutASetting) {
  unsetenv("TOOLKIT_LOG_DIR");
  const std::filesystem::path data = host_ / "data";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  EnableLog();
  EXPECT_EQ(TC(CloseDevice)(1), 0u);
  EXPECT_FALSE(std::filesystem::exists(data)) << "the folder is not created";
  std::filesystem::create_directories(data / "toolkit" / "log");
  EXPECT_EQ(TC(CloseDevice)(2), 0u);
  std::tm t{};
  const std::time_t now = StartTime();
  localtime_r(&now, &t);
  char name[32];
  std::snprintf(name, sizeof name, "ApiDLL_%02d%02d%02d.txt", t.tm_year % 100, t.tm_mon + 1, t.tm_mday);
  EXPECT_NE(ReadText(data / "toolkit" / "log" / name).find("enter CloseDevice(); nDevID=2"), std::string::npos);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tctest
