// wbf_bench started as a user would: its usage, refused counts, a service that cannot open, and
// a run on the smallest gallery, whose lines say what was counted.
#include "program_cases.h"

using namespace testsupport;

namespace {

TEST(WbfBenchProgram, RefusesBadCountsAndSaysWhyTheServiceDidNotOpen) {
  const std::string hint = "\nTry 'wbf_bench --help'.\n";
  // Every case runs under a language setting. The Chinese cases check that the messages are
  // translated, while the program name and the loader's text stay as they are.
  const EnvChanges en = language(false), zh = language(true);
  // Pointing the engine variable at a missing library makes opening the service fail after the
  // arguments were accepted, so these cases exit with status 1 and not 2.
  const EnvChanges no_engine = language(false, {{"TOOLKIT_WBF_ENGINE", "/nonexistent/libWbfPlug.so"}});
  const EnvChanges no_engine_zh = language(true, {{"TOOLKIT_WBF_ENGINE", "/nonexistent/libWbfPlug.so"}});
  // The loader's own message, which names the path a second time.
  const std::string dl_says =
      "cannot load the engine adapter /nonexistent/libWbfPlug.so: /nonexistent/libWbfPlug.so: cannot open shared "
      "object file: No such file or directory\n";
  const std::vector<ProgramCase> cases = {
      {"help", {"--help"}, en, 0, "Usage: wbf_bench [OPTIONS] [GALLERY]\n", "", true},
      {"help in Chinese", {"--help"}, zh, 0, "用法：wbf_bench [选项] [GALLERY]\n", "", true},
      {"no fingers", {"0"}, en, 2, "", "wbf_bench: GALLERY 0 is out of range (1 to 1000)" + hint},
      {"too many fingers", {"1001"}, en, 2, "", "wbf_bench: GALLERY 1001 is out of range (1 to 1000)" + hint},
      {"two galleries", {"10", "20"}, en, 2, "", "wbf_bench: unexpected argument '20'" + hint},
      {"no number", {"ten"}, en, 2, "", "wbf_bench: GALLERY 'ten' is not a number" + hint},
      {"no number in Chinese", {"ten"}, zh, 2, "", "wbf_bench: GALLERY“ten”不是数字\n用法请见“wbf_bench --help”。\n"},
      {"no probes", {"--probes", "0"}, en, 2, "", "wbf_bench: --probes 0 is out of range (1 to 20)" + hint},
      {"too many rounds", {"--rounds", "11"}, en, 2, "", "wbf_bench: --rounds 11 is out of range (1 to 10)" + hint},
      {"no impostors", {"--impostors", "0"}, en, 2, "", "wbf_bench: --impostors 0 is out of range (1 to 1000)" + hint},
      {"unknown option", {"-v"}, en, 2, "", "wbf_bench: unknown option '-v'" + hint},
      {"no engine", {}, no_engine, 1, "", "wbf_bench: cannot open the biometric service: " + dl_says},
      {"no engine in Chinese", {"12"}, no_engine_zh, 1, "", "wbf_bench: 无法打开生物识别服务：" + dl_says},
  };
  expect_cases(WBF_BENCH, cases);
}

TEST(WbfBenchProgram, ASmallRunPrintsEveryCount) {
  // The smallest run: a gallery of one finger, one impostor, one probe and two rounds, so every
  // count is a 0 or a 1.
  const ProgramEnd end = run_program(WBF_BENCH, {"--impostors", "1", "--probes", "1", "--rounds", "2", "1"}, language(false));
  ASSERT_EQ(end.status, 0) << end.err;
  // Only the start is compared exactly. The identify timing that follows varies from run to run,
  // so only its ending is checked.
  EXPECT_TRUE(end.out.starts_with(
      "WbfPlug through the simulated service on synthetic fingers from the sensor model\n"
      "gallery of 1 fingers; 1 fingers never enrolled; 1 probes a finger\n"
      "  enrollment, mode 1 (3 samples): 1 of 1 fingers enrolled, 0 refused as duplicates, 0 failed otherwise\n"
      "  enrollment, mode 0 (15 samples, each checked for duplicates): 1 of 1 fingers enrolled, 0 refused as duplicates, "
      "0 failed otherwise\n"
      "  genuine comparisons (a probe against its finger's template): 1 of 1 (100.0 %) accepted\n"
      "  impostor comparisons (a probe against another finger's template): 0 of 1 (0.000 %) accepted\n"
      "  genuine identification: 1 of 1 (100.0 %) found as their finger, 0 as another finger\n"
      "  impostor identification, round 1: 0 of 1 (0.00 %) accepted\n"
      "  impostor identification, round 2: 0 of 1 (0.00 %) accepted\n"
      "  identify: "))
      << end.out;
  EXPECT_TRUE(end.out.ends_with(" ms impostor (every template compared)\n")) << end.out;
}

}  // namespace
