// The section-selection exports built so far, and the default log folder, through the
// delivered library.
#include <cstring>

#include "bench.h"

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
