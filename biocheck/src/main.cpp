// CBioCheckApp: runs the main dialog modally; the program ends when it closes.
// The biometric service is the simulated one, on the module the device bus
// holds.
#include <QApplication>
#include <cstdio>

#include "biocheck_dlg.h"
#include "biosvc/capture.h"
#include "biosvc/client.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "platform/gui/screenshot.h"
#include "platform/paths.h"

namespace {

// BioCheck stores no templates; the index size is the one the engine's tests
// use.
constexpr uint32_t kIndexSize = 15;

class CBioCheckApp {
 public:
  int run(int argc, char **argv) {
    const platform::gui::ScreenshotRequest screenshot = platform::gui::take_screenshot_option(argc, argv);
    if (!screenshot.error.empty()) {
      std::fprintf(stderr, "BioCheck: %s\n", screenshot.error.c_str());
      return 2;
    }
    QApplication app(argc, argv);
    biosvc::ModuleCaptures captures(0);
    biosvc::SimSensorDriver driver(captures);
    biosvc::MemoryStorage storage(kIndexSize);
    biosvc::BioService service(storage, driver);
    biosvc::SimBioClient client(service);
    if (screenshot.folder) {
      biocheck::CBioCheckDlg dialog(client, platform::host_folder());
      if (biocheck::write_screenshots(dialog, *screenshot.folder)) return 0;
      std::fprintf(stderr, "BioCheck: cannot write the screenshots into %s\n", screenshot.folder->c_str());
      return 1;
    }
    // Without the service the test finds no unit and says so.
    std::string error;
    if (service.open(&error) != S_OK) std::fprintf(stderr, "BioCheck: the biometric service: %s\n", error.c_str());
    {
      biocheck::CBioCheckDlg dialog(client, platform::host_folder());
      dialog.exec();
    }
    if (service.is_open()) service.close();
    return 0;
  }
};

}  // namespace

int main(int argc, char **argv) { return CBioCheckApp().run(argc, argv); }
