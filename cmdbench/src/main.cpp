// CCmdBenchApp: runs the main dialog modally; the program ends when it closes. FpMatch and the
// display file are in the program's own folder.
#include <string>

#include "cmdbench_dlg.h"
#include "platform/gui/dialog_program.h"
#include "platform/paths.h"

namespace {

class CCmdBenchApp {
 public:
  int run(int argc, char** argv) {
    platform::gui::DialogProgram program(
        "CmdBench", {"Tries a fingerprint module by hand: sends command payloads typed as hexadecimal text and shows "
                     "the replies,\nerases the module's marks, shows its images and calibrates it.\nFpMatch is loaded "
                     "from the program's folder.",
                     "手动测试指纹模块：发送以十六进制文本输入的指令并显示应答，\n擦除模块标记，显示图像并校准。\n"
                     "FpMatch从程序所在文件夹加载。"});
    return program.run(argc, argv, [&] {
      // The program's folder without its trailing separator.
      std::string folder = platform::host_folder();
      while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
      cmdbench::CCmdBenchDlg dialog(folder);
      if (program.screenshot_folder())
        return program.screenshots_written(cmdbench::write_screenshots(dialog, *program.screenshot_folder()));
      dialog.exec();
      return platform::cli::kExitDone;
    });
  }
};

}  // namespace

int main(int argc, char** argv) { return CCmdBenchApp().run(argc, argv); }
