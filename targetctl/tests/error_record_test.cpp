// The record an export adds to the error stack when its operation fails: the export's own name
// after "UINT " and its call as written, in "debug.exp"; and the log line Start leaves.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "run_fixture.h"
#include "small_program.h"

namespace tctest {
namespace {

// The fields of the last line of "debug.exp" (the export's record): file, line, expression,
// function.
std::vector<std::string> LastRecord(const std::string& report) {
  const auto lines = Lines(report);
  std::vector<std::string> fields;
  if (lines.empty()) return fields;
  std::size_t start = 0;
  const std::string& line = lines.back();
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

TEST_F(Run, EachExportsRecordNamesItselfAndItsOwnCall) {
  ASSERT_EQ(Start().nRes, 0u);
  char file[] = "flow.c";
  const struct {
    const char* function;
    const char* expression;
    std::function<uint32_t()> call;
  } cases[] = {
      {"UINT Start", "debugger->StartImp(line, addr, file, strEntry)", [&] { return Start("no_such_entry").nRes; }},
      {"UINT Restart", "debugger->RestartImp(line, addr, file, strEntry)",
       [&] { return Restart("no_such_entry").nRes; }},
      {"UINT DelSourceBp", "pDebuger->DelSourceBpImp(strFileName,nLine)", [&] { return TC(DelSourceBp)(dbg_, file, 88); }},
      {"UINT DisableSourceBp", "pDebuger->DisableSourceBpImp(strFileName,nLine)",
       [&] { return TC(DisableSourceBp)(dbg_, file, 88); }},
      {"UINT EnableSourceBp", "pDebuger->EnableSourceBpImp(strFileName,nLine)",
       [&] { return TC(EnableSourceBp)(dbg_, file, 88); }},
      {"UINT RunToCursor", "pDebuger->RunToCursorImp(strRunFile,nRunLine,strStopFile,nStopLine,nStopAddr)",
       [&] { return Step(TC(RunToCursor), "flow.c", 0).nRes; }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(host_ / "debug.exp");
    EXPECT_NE(c.call(), 0u) << c.function;
    const auto record = LastRecord(ReadText(host_ / "debug.exp"));
    ASSERT_EQ(record.size(), 4u) << c.function;
    EXPECT_EQ(record[0], "TargetCtl");
    EXPECT_EQ(record[2], c.expression);
    EXPECT_EQ(record[3], c.function);
  }
}

// Only Start's entry line breaks before the file name; its exit line goes on with ", ".
TEST_F(Run, StartsExitLineDoesNotBreakBeforeTheFile) {
  EnableLog();
  ASSERT_EQ(Start().nRes, 0u);
  const std::string log = AllLogs();
  EXPECT_NE(log.find("]: leave Start(); nRes=0x00000000, Line=85, pStrFile=./src\\flow.c\n"), std::string::npos)
      << log;
}

// A line three below INT_MAX with nothing after it: Ex1 looks for a next line no further than the
// last line an int can name (UndefinedBehaviourSanitizer shows a count that runs past it).
class LastLines : public SmallBench {};

TEST_F(LastLines, Ex1AtTheLastLinesStopsAtIntMax) {
  constexpr uint32_t kBase = 0x90000000;
  const std::vector<uint8_t> code(8, 0);
  Connect("last", kBase, code, {{kBase, 5}, {kBase + 4, INT_MAX - 3}});
  ASSERT_FALSE(HasFailure());
  char file[] = "a.c";
  uint32_t s0 = 0, e0 = 0;
  ASSERT_EQ(TC(GetDasmFromSource)(0, prj_, file, INT_MAX - 3, &s0, &e0), 0u);
  EXPECT_EQ(s0, kBase + 4);
  uint32_t start = 1, end = 1;
  EXPECT_EQ(TC(GetDasmFromSourceEx1)(0, prj_, file, INT_MAX - 3, &start, &end), 0u);
  EXPECT_EQ(start, s0);
  EXPECT_EQ(end, e0) << "no line after it";
}

}  // namespace
}  // namespace tctest
