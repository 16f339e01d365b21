#include "screenshot_run.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "bench/bench.h"
#include "biocheck_dlg.h"
#include "biosvc/capture.h"
#include "biosvc/client.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"
#include "fingers/schedule.h"
#include "platform/clock.h"

namespace biocheck {

namespace {

// The index size of the screenshot's storage; BioCheck stores no templates.
constexpr uint32_t kIndexSize = 15;

}  // namespace

bool run_screenshot(const std::string& folder) {
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/biocheck-XXXXXX"));
  if (!scratch.isValid()) return false;
  const std::string path = scratch.path().toStdString();
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock(clock);
  bench::Settings settings;
  settings.folder = path + "/bench";
  settings.probe.reset();
  settings.schedule.push_back({fingers::Scene::Kind::Finger, 3, fingers::kEnrollmentImpressions + 1, 1});
  bench::Bench bench(std::move(settings));
  if (!bench.module()) return false;
  devices::ScopedBackend backend(bench.bus());

  biosvc::ModuleCaptures captures(0);
  biosvc::SimSensorDriver driver(captures);
  biosvc::MemoryStorage storage(kIndexSize);
  biosvc::BioService service(storage, driver);
  std::string error;
  if (service.open(&error) != S_OK) return false;
  biosvc::SimBioClient client(service);
  bool ok;
  {
    // The log of the run goes into the scratch folder, not beside the program.
    CBioCheckDlg dialog(client, path);
    ok = dialog.controller().run_test();
    QApplication::processEvents();  // the steps the run posted to the list
    ok = write_screenshots(dialog, folder) && ok;
  }
  service.close();
  return ok;
}

}  // namespace biocheck
