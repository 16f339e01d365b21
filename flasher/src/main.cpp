// Flasher: runs the form modally; the program ends when it closes. The chip list and the settings
// are in the program's folder.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flasher_dlg.h"
#include "platform/gui/screenshot.h"
#include "platform/language.h"
#include "platform/paths.h"
#include "screenshot_run.h"

namespace {

const char* Text(const char* english, const char* chinese) {
  return platform::chinese_texts() ? chinese : english;
}

void Usage(std::FILE* to) {
  std::fputs(Text("Usage: Flasher [ELF-FILE [CHIP]]\n"
                  "       Flasher --screenshot FOLDER\n"
                  "Burns an ELF program into a chip's flash. ELF-FILE fills the file box; CHIP selects the\n"
                  "chip list item of that text (in any case).\n",
                  "用法: Flasher [ELF文件 [芯片]]\n"
                  "      Flasher --screenshot 文件夹\n"
                  "把 ELF 程序烧录到芯片的 Flash。ELF文件 填入文件框; 芯片 选中芯片列表中同名的一项(不分大小写)。\n"),
             to);
}

// Empty when `path` is an ELF file that can be read, else what is wrong with it.
std::string CheckElf(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return path + Text(" does not exist", " 不存在");
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (std::filesystem::is_directory(path, ec) || !in || (!in.read(magic, sizeof magic) && !in.eof()))
    return std::string(Text("cannot read ", "无法读取 ")) + path;
  if (in.gcount() != sizeof magic || std::memcmp(magic, "\x7f" "ELF", 4) != 0)
    return path + Text(" is not an ELF file", " 不是 ELF 文件");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const platform::gui::ScreenshotRequest screenshot = platform::gui::take_screenshot_option(argc, argv);
  if (!screenshot.error.empty()) {
    std::fprintf(stderr, "Flasher: %s\n", screenshot.error.c_str());
    return 2;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], platform::gui::kScreenshotOption) == 0) {
      ++i;
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    }
    args.emplace_back(argv[i]);
  }
  if (args.size() > 2 || (!args.empty() && !args[0].empty() && args[0][0] == '-')) {
    Usage(stderr);
    return 2;
  }
  if (!args.empty()) {
    if (const std::string problem = CheckElf(args[0]); !problem.empty()) {
      std::fprintf(stderr, "Flasher: %s\n", problem.c_str());
      return 2;
    }
  }

  QApplication app(argc, argv);
  if (screenshot.folder) {
    if (flasher::RunScreenshot(*screenshot.folder)) return 0;
    std::fprintf(stderr, "Flasher: cannot write the screenshots into %s\n", screenshot.folder->c_str());
    return 1;
  }
  flasher::TargetCtlDll dll;
  flasher::FrmFlasher form(dll, platform::host_folder(), args);
  form.exec();
  return 0;
}
