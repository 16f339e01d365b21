// CmdBench started as a user would: its usage, bad command lines, no display, screenshots that
// cannot be written.
#include "program_cases.h"

using namespace testsupport;

namespace {

TEST(CmdBenchProgram, AnswersEveryStartWithoutCrashing) {
  for (const bool chinese : {false, true}) expect_cases(CMDBENCH_PROGRAM, dialog_cases("CmdBench", chinese));
}

}  // namespace
