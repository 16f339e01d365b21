// SensorBench: runs the main dialog modally; the program ends when it closes.
#include "platform/gui/dialog_program.h"
#include "platform/gui/qt_prompt.h"
#include "platform/paths.h"
#include "screenshot_run.h"
#include "sensorbench_dlg.h"

int main(int argc, char** argv) {
  // The two texts describe the program in English and in Chinese.
  platform::gui::DialogProgram program(
      "SensorBench",
      {"Tests the fingerprint module's sensor with the algorithm: calibration, the production steps, captures,\nand "
       "fingers enrolled into template files and searched.\nWith --screenshot it enrolls a synthetic finger on a "
       "simulated bench of its own before it draws the window.",
       "用算法测试指纹模块的传感器：校准、生产校准步骤、采图，\n以及把手指注册到模板文件并搜索。\n"
       "使用 --screenshot 时先在自带的模拟设备上注册一个合成手指，再画出窗口。"});
  return program.run(argc, argv, [&] {
    // With a screenshot folder the program runs the simulated enrollment and reports whether the
    // image was written, without opening the dialog.
    if (program.screenshot_folder())
      return program.screenshots_written(sensorbench::run_screenshot(*program.screenshot_folder()));
    sensorbench::CSensorBenchDlg dialog(platform::host_folder());
    // The prompt is bound to the dialog for as long as exec runs.
    platform::gui::QtPrompt prompt(&dialog);
    dialog.exec();
    return platform::cli::kExitDone;
  });
}
