// BioCheck started as a user would: its usage, bad command lines, no display, screenshots that
// cannot be written.
#include "program_cases.h"

using namespace testsupport;

namespace {

TEST(BioCheckProgram, AnswersEveryStartWithoutCrashing) {
  for (const bool chinese : {false, true}) expect_cases(BIOCHECK_PROGRAM, dialog_cases("BioCheck", chinese));
}

}  // namespace
