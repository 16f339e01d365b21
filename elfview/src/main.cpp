// CElfViewApp: runs the main dialog modally; the program ends when it closes.
#include "elfview_dlg.h"
#include "platform/gui/dialog_program.h"
#include "platform/gui/qt_prompt.h"
#include "platform/paths.h"

namespace {

class CElfViewApp {
 public:
  int run(int argc, char** argv) {
    platform::gui::DialogProgram program(
        "ElfView", {"Lists an ELF file's sections (all, the valid ones, or those that burn into the chosen chip's "
                    "flash),\ntakes register cells and exports the ticked sections as a burn-data file,\noptionally "
                    "DES or triple-DES encrypted.\nThe chip list ChipConfig.xml and ElfView.ini are beside the "
                    "program.",
                    "列出ELF文件的段（全部、有效的，或烧写到所选芯片闪存的段），\n添加寄存器，把勾选的段导出为烧写"
                    "数据文件，可用DES或三重DES加密。\n芯片列表ChipConfig.xml和ElfView.ini在程序旁边。"});
    return program.run(argc, argv, [&] {
      if (program.screenshot_folder()) {
        // Pictures only: messages go to the debug output instead of waiting for a user.
        elfview::CElfViewDlg dialog(platform::host_folder());
        return program.screenshots_written(elfview::write_screenshots(dialog, *program.screenshot_folder()));
      }
      platform::gui::QtPrompt prompt;
      elfview::CElfViewDlg dialog(platform::host_folder());
      prompt.set_owner(&dialog);
      dialog.exec();
      return platform::cli::kExitDone;
    });
  }
};

}  // namespace

int main(int argc, char** argv) { return CElfViewApp().run(argc, argv); }
