// Flasher: runs the form modally; the program ends when it closes. The chip list and the settings
// are in the program's folder.
#include <string>
#include <vector>

#include "flasher_dlg.h"
#include "platform/gui/dialog_program.h"
#include "platform/paths.h"
#include "screenshot_run.h"

int main(int argc, char** argv) {
  platform::gui::DialogProgram program(
      "Flasher",
      {"Burns an ELF program into a chip's flash through the chip's update mode: the whole internal-flash "
       "part, the sections ticked in the list, or the internal and the SQI flash. The chip list ChipConfig.xml "
       "and Flasher.ini are beside the program.",
       "通过芯片的升级模式把ELF程序烧写到芯片的闪存：整个内部闪存部分、列表中勾选的段，或内部闪存和SQI闪存。"
       "芯片列表ChipConfig.xml和Flasher.ini在程序旁边。"},
      {{"ELF-FILE", false, {"the program to burn, shown in the file box", "要烧写的程序，显示在文件框中"}},
       {"CHIP", false,
        {"the chip list item of this text (in any case)", "选中芯片列表中与此文字相同的一项（不分大小写）"}}});
  return program.run(argc, argv, [&] {
    platform::cli::CommandLine& line = program.command_line();
    // The file is the form's to judge: it goes into the edit box, and Start says when it is not
    // a file to burn.
    if (program.screenshot_folder())
      return program.screenshots_written(flasher::RunScreenshot(*program.screenshot_folder(), line.arguments()));
    flasher::TargetCtlDll dll;
    flasher::FrmFlasher form(dll, platform::host_folder(), line.arguments());
    form.exec();
    return platform::cli::kExitDone;
  });
}
