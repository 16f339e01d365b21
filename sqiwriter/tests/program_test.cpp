// SqiWriter started as a user would: its usage, bad command lines, no display, screenshots that
// cannot be written.
#include "program_cases.h"

using namespace testsupport;

namespace {

TEST(SqiWriterProgram, AnswersEveryStartWithoutCrashing) {
  for (const bool chinese : {false, true}) expect_cases(SQIWRITER_PROGRAM, dialog_cases("SqiWriter", chinese));
}

}  // namespace
