// CSqiWriterApp: runs the main dialog modally; the program ends when it closes. SqiWriter.ini and
// VeskAPIEx are in the program's folder, WriteSQI.dat in the working folder.
#include <filesystem>

#include "platform/gui/dialog_program.h"
#include "platform/gui/qt_prompt.h"
#include "platform/paths.h"
#include "sqiwriter_dlg.h"

namespace {

// main returns what program.run returns, so the body's return value decides the exit status.
class CSqiWriterApp {
 public:
  int run(int argc, char** argv) {
    platform::gui::DialogProgram program(
        "SqiWriter",
        {"Burns an external SQI flash image and an internal flash image into a device with one click,\nand merges "
         "burn-data files into one.\nSqiWriter.ini is beside the program; mode 0 loads WriteSQI.dat from the working "
         "folder.",
         "一键烧写外部SQI Flash和内部Flash，并把若干烧写数据文件合成为一个。\nSqiWriter.ini在程序旁边；"
         "模式0从当前工作目录加载WriteSQI.dat。"});
    return program.run(argc, argv, [&] {
      std::error_code ec;
      // With the error_code overload a failed lookup does not throw; the working folder then
      // becomes an empty string.
      const std::string working = std::filesystem::current_path(ec).string();
      const std::string folder = platform::host_folder();
      // With a screenshot folder set, the dialogs are built and saved as images instead of being
      // shown, and whether the writes succeeded decides the exit.
      if (program.screenshot_folder()) {
        sqiwriter::CSqiWriterDlg dialog(sqiwriter::device_calls(folder), folder, working);
        return program.screenshots_written(sqiwriter::write_screenshots(dialog, *program.screenshot_folder()));
      }
      // The prompt is created before the dialog and given it as owner for the dialog's whole modal
      // run.
      platform::gui::QtPrompt prompt;
      sqiwriter::CSqiWriterDlg dialog(sqiwriter::device_calls(folder), folder, working);
      prompt.set_owner(&dialog);
      // exec blocks until the dialog closes; the program then always ends with kExitDone.
      dialog.exec();
      return platform::cli::kExitDone;
    });
  }
};

}  // namespace

int main(int argc, char** argv) { return CSqiWriterApp().run(argc, argv); }
