/*
 * Accepts only --help on the command line, then runs the installation and returns its exit status;
 * the usage text is given in English and Chinese.
 */
#include <iostream>

#include "flm_setup.h"
#include "platform/command_line.h"

namespace {

// The usage ends with the exit-status table, and kBadArguments is handed to it; the command-line
// tests expect status 3 for any refused argument.
platform::cli::Usage usage() {
  return {"FlmSetup",
          {"Copies the flash algorithm files beside the program (QV06_F256.FLM, QV03_F256.FLM, QV09_F512.FLM,\n"
           "QV11_F1024.FLM, QV12_F512.FLM) into the Flash folder of the Keil MDK installation named in the\n"
           "registry, leaving files that are already there alone.",
           "把程序旁边的闪存算法文件（QV06_F256.FLM、QV03_F256.FLM、QV09_F512.FLM、QV11_F1024.FLM、\n"
           "QV12_F512.FLM）复制到注册表中记录的Keil MDK安装目录的Flash文件夹，已有的文件保持不变。"},
          {},
          {},
          {"Exit status: 0 done, 1 no Keil MDK folder in the registry, 2 a file could not be copied,\n"
           "3 bad arguments.",
           "退出状态：0 完成，1 注册表中没有Keil MDK文件夹，2 有文件无法复制，3 参数错误。"},
          flmsetup::kBadArguments};
}

}  // namespace

// The installer always does the same one thing: the command line holds nothing but --help.
int main(int argc, char** argv) {
  platform::cli::CommandLine line(usage(), std::cout, std::cerr);
  // When parsing stops, for --help or a bad argument, the installer never runs: --help gives 0 and
  // a refused argument gives 3.
  if (!line.parse(argc, argv)) return line.status();
  return platform::cli::run_guarded("FlmSetup", std::cerr, [] { return flmsetup::run(std::cerr); });
}
