#include "screenshot_run.h"

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/bench.h"
#include "fingers/schedule.h"
#include "platform/clock.h"
#include "platform/gui/screenshot.h"
#include "sensorbench_dlg.h"

namespace sensorbench {

namespace fs = std::filesystem;

namespace {

// The finger the screenshot enrolls, and its samples.
constexpr int kFinger = 1;
constexpr int kSamples = 8;

// A folder that goes with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "sensorbench-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

bool run_screenshot(const std::string& folder) {
  ScratchFolder scratch;
  if (scratch.path().empty()) return false;
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock(clock);
  bench::Settings settings;
  settings.folder = scratch.path() + "/bench";
  settings.probe.reset();
  using Kind = fingers::Scene::Kind;
  // The bench's firmware finds no finger on the empty sensor and serves no capture of it, so the
  // impressions follow each other and the enrollment does not wait for the finger to leave.
  for (int k = 1; k <= kSamples; ++k) settings.schedule.push_back({Kind::Finger, kFinger, k, 1});
  bench::Bench bench(std::move(settings));
  if (!bench.module()) return false;
  devices::ScopedBackend backend(bench.bus());

  bool written = false;
  {
    CSensorBenchDlg dialog(scratch.path());
    Controller& controller = dialog.controller();
    if (auto* leave = dialog.findChild<QCheckBox*>(QString::number(kLeaveCheck))) leave->setChecked(false);
    controller.open_device();
    controller.calibrate();
    controller.init_alg_set(dialog.values());
    if (controller.start_enroll(kFinger, dialog.values())) controller.wait();
    QApplication::processEvents();
    written = platform::gui::save_screenshot(dialog, folder, QStringLiteral("SensorBench"));
    controller.close_device();
  }
  return written;
}

}  // namespace sensorbench
