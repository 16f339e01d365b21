// wbf_bench started as a user would: its usage, refused counts, and a service that cannot open.
#include "program_cases.h"

using namespace testsupport;

namespace {

TEST(WbfBenchProgram, RefusesBadCountsAndSaysWhyTheServiceDidNotOpen) {
  const std::string hint = "\nTry 'wbf_bench --help'.\n";
  const EnvChanges en = language(false), zh = language(true);
  const EnvChanges no_engine = language(false, {{"TOOLKIT_WBF_ENGINE", "/nonexistent/libWbfPlug.so"}});
  const EnvChanges no_engine_zh = language(true, {{"TOOLKIT_WBF_ENGINE", "/nonexistent/libWbfPlug.so"}});
  const std::string dl_says =
      "cannot load the engine adapter /nonexistent/libWbfPlug.so: /nonexistent/libWbfPlug.so: cannot open shared "
      "object file: No such file or directory\n";
  const std::vector<ProgramCase> cases = {
      {"help", {"--help"}, en, 0, "Usage: wbf_bench [OPTIONS] [FINGERS]\n", "", true},
      {"help in Chinese", {"--help"}, zh, 0, "用法：wbf_bench [选项] [FINGERS]\n", "", true},
      {"too few fingers", {"9"}, en, 2, "", "wbf_bench: FINGERS 9 is out of range (10 to 1000)" + hint},
      {"too many fingers", {"1001"}, en, 2, "", "wbf_bench: FINGERS 1001 is out of range (10 to 1000)" + hint},
      {"no number", {"ten"}, en, 2, "", "wbf_bench: FINGERS 'ten' is not a number" + hint},
      {"no number in Chinese", {"ten"}, zh, 2, "", "wbf_bench: FINGERS“ten”不是数字\n用法请见“wbf_bench --help”。\n"},
      {"two counts", {"10", "20"}, en, 2, "", "wbf_bench: unexpected argument '20'" + hint},
      {"unknown option", {"-v"}, en, 2, "", "wbf_bench: unknown option '-v'" + hint},
      {"no engine", {}, no_engine, 1, "", "wbf_bench: cannot open the biometric service: " + dl_says},
      {"no engine in Chinese", {"12"}, no_engine_zh, 1, "", "wbf_bench: 无法打开生物识别服务：" + dl_says},
  };
  expect_cases(WBF_BENCH, cases);
}

}  // namespace
