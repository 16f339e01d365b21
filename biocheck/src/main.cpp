// CBioCheckApp: runs the main dialog modally; the program ends when it closes.
// The biometric service is the simulated one, on the module the device bus
// holds.
#include <cstdio>

#include "biocheck_dlg.h"
#include "biosvc/capture.h"
#include "biosvc/client.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "platform/gui/dialog_program.h"
#include "platform/paths.h"
#include "screenshot_run.h"

namespace {

// BioCheck stores no templates; the index size is the one the engine's tests
// use.
constexpr uint32_t kIndexSize = 15;

class CBioCheckApp {
 public:
  int run(int argc, char **argv) {
    platform::gui::DialogProgram program(
        "BioCheck", {"Tests the fingerprint module's biometric driver stack: finds the module's unit,\nreads its "
                     "version and serial number,\ncaptures one sample and gives a pass or fail verdict, appended to "
                     "VeskWBFTest.log beside the program.",
                     "测试指纹模块的生物识别驱动：找到模块的单元，读取版本和序列号，\n采集一个样本，给出通过或失败的"
                     "结论，并追加到程序旁边的VeskWBFTest.log。"});
    return program.run(argc, argv, [&] {
      if (program.screenshot_folder())
        return program.screenshots_written(biocheck::run_screenshot(*program.screenshot_folder()));
      biosvc::ModuleCaptures captures(0);
      biosvc::SimSensorDriver driver(captures);
      biosvc::MemoryStorage storage(kIndexSize);
      biosvc::BioService service(storage, driver);
      biosvc::SimBioClient client(service);
      // Without the service the test finds no unit and says so.
      std::string error;
      if (service.open(&error) != S_OK) std::fprintf(stderr, "BioCheck: the biometric service: %s\n", error.c_str());
      {
        biocheck::CBioCheckDlg dialog(client, platform::host_folder());
        dialog.exec();
      }
      if (service.is_open()) service.close();
      return platform::cli::kExitDone;
    });
  }
};

}  // namespace

int main(int argc, char **argv) { return CBioCheckApp().run(argc, argv); }
