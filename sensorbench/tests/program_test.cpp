// SensorBench started as a user would: its usage, bad command lines, no display, screenshots that
// cannot be written.
#include "program_cases.h"

using namespace testsupport;

namespace {

TEST(SensorBenchProgram, AnswersEveryStartWithoutCrashing) {
  for (const bool chinese : {false, true}) expect_cases(SENSORBENCH_PROGRAM, dialog_cases("SensorBench", chinese));
}

}  // namespace
