// CSqiWriterApp: runs the main dialog modally; the program ends when it closes. SqiWriter.ini is
// in the program's folder, WriteSQI.dat in the working folder.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/gui/qt_prompt.h"
#include "platform/gui/screenshot.h"
#include "platform/language.h"
#include "platform/paths.h"
#include "sqiwriter_dlg.h"

namespace {

constexpr const char* kUsage =
    "Usage: SqiWriter [--screenshot FOLDER]\n"
    "Burns an external SQI flash image and an internal flash image into a device with one click,\n"
    "and merges burn-data files. Settings are kept in SqiWriter.ini beside the program; mode 0\n"
    "loads WriteSQI.dat from the working folder.\n"
    "  --screenshot FOLDER  draw the windows into FOLDER as PNG files and end\n"
    "  --help               show this text\n";
constexpr const char* kUsageChinese =
    "用法: SqiWriter [--screenshot 文件夹]\n"
    "一键烧写外部SQI Flash和内部Flash, 并合成烧写数据文件. 设置保存在程序旁的SqiWriter.ini;\n"
    "模式0从当前工作目录读取WriteSQI.dat.\n"
    "  --screenshot 文件夹  将各窗口画成PNG文件保存到该文件夹后退出\n"
    "  --help               显示本说明\n";

class CSqiWriterApp {
 public:
  int run(int argc, char** argv) {
    const bool chinese = platform::chinese_texts();
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--help") == 0) {
        std::fputs(chinese ? kUsageChinese : kUsage, stdout);
        return 0;
      }
      if (std::strcmp(argv[i], platform::gui::kScreenshotOption) == 0) {
        ++i;
        continue;
      }
      std::fprintf(stderr, chinese ? "SqiWriter: 无法识别的参数 \"%s\"\n%s" : "SqiWriter: unknown argument \"%s\"\n%s",
                   argv[i], chinese ? kUsageChinese : kUsage);
      return 2;
    }
    const platform::gui::ScreenshotRequest screenshot = platform::gui::take_screenshot_option(argc, argv);
    if (!screenshot.error.empty()) {
      std::fprintf(stderr, "SqiWriter: %s\n", screenshot.error.c_str());
      return 2;
    }
    QApplication app(argc, argv);
    std::error_code ec;
    const std::string working = std::filesystem::current_path(ec).string();
    if (screenshot.folder) {
      sqiwriter::CSqiWriterDlg dialog(sqiwriter::linked_device_calls(), platform::host_folder(), working);
      if (sqiwriter::write_screenshots(dialog, *screenshot.folder)) return 0;
      std::fprintf(stderr, "SqiWriter: cannot write the screenshots into %s\n", screenshot.folder->c_str());
      return 1;
    }
    platform::gui::QtPrompt prompt;
    sqiwriter::CSqiWriterDlg dialog(sqiwriter::linked_device_calls(), platform::host_folder(), working);
    prompt.set_owner(&dialog);
    dialog.exec();
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) { return CSqiWriterApp().run(argc, argv); }
