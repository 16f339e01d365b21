/*
 * Makes the screenshot images. With arguments, it opens the form in a scratch folder that holds a
 * copy of the chip list and saves one image. Without arguments, it writes the demo program and
 * starts a simulated bench with its ISP. It then captures the form in Selected mode before, during
 * and after a real burn through TargetCtl. The host folder points at the scratch folder while a
 * form lives and is reset to empty after it is destroyed.
 */
#include "screenshot_run.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>

#include "bench/bench.h"
#include "demo_program.h"
#include "flasher_dlg.h"
#include "platform/gui/screenshot.h"
#include "platform/paths.h"

namespace flasher {

namespace fs = std::filesystem;

namespace {

// The form as `args` open it, in `scratch` with the program's chip list.
bool DrawOpenedForm(const std::string& folder, const std::string& scratch, const std::vector<std::string>& args) {
  // The host folder stays at scratch for the whole life of the form and the dll. It is cleared
  // only after the inner scope has destroyed them.
  platform::set_host_folder(scratch);
  bool ok;
  {
    TargetCtlDll dll;
    FrmFlasher form(dll, scratch + "/", args);
    ok = platform::gui::save_screenshot(form, folder, QStringLiteral("Flasher"));
  }
  platform::set_host_folder("");
  return ok;
}

}  // namespace

bool RunScreenshot(const std::string& folder, const std::vector<std::string>& args) {
  QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/flasher-XXXXXX"));
  if (!temporary.isValid()) return false;
  const std::string scratch = temporary.path().toStdString();
  const std::string chips = platform::host_folder() + kChipListFile;
  std::error_code ec;
  // A chip list that is missing or cannot be copied fails the run before any form is made.
  fs::copy_file(chips, scratch + "/" + kChipListFile, ec);
  if (ec) return false;
  if (!args.empty()) return DrawOpenedForm(folder, scratch, args);
  const std::string program = scratch + "/demo.elf";
  if (!DemoProgram().Write(program)) return false;

  bench::Settings settings;
  settings.folder = scratch + "/bench";
  settings.blank_module.reset();
  settings.first_usb = bench::FirstUsb::Arc;
  bench::Bench bench(std::move(settings));
  // Without an ISP on the bench there is nothing to burn into, so the run fails here.
  if (!bench.isp()) return false;
  devices::ScopedBackend backend(bench.bus());
  platform::set_host_folder(scratch);

  bool ok = true;
  {
    TargetCtlDll dll;
    FrmFlasher form(dll, scratch + "/", {program});
    // Selected mode shows the section list, so the first image includes it.
    form.form().BurnModeSelected(kBurnSelected);
    ok = platform::gui::save_screenshot(form, folder, QStringLiteral("Flasher")) && ok;

    // A box of a failed burn is closed, so the run never waits for a user.
    QTimer closer;
    // Every 200 ms, any modal widget that is showing is closed. This includes the error box of a
    // failed burn, which would otherwise block Report.
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(200);

    // During the burn: drawn before the worker's report is taken from the event loop, with the
    // gauge three ticks on.
    QApplication::processEvents();
    form.form().Start();
    // TimerTick is called directly, so the gauge stands at exactly three steps when grabbed. The
    // worker's posted Report cannot run yet, because the event loop has not been entered.
    for (int tick = 0; tick < 3; ++tick) form.form().TimerTick();
    ok = form.grab().save(QDir(QString::fromStdString(folder)).filePath(QStringLiteral("Flasher_burning.png")),
                          "PNG") &&
         ok;

    QElapsedTimer waited;
    waited.start();
    while (form.form().burning() && waited.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Success needs the burn finished with the success banner. ok is chained, so one failed step
    // does not stop the later images from being saved.
    ok = !form.form().burning() && form.form().banner() == kUpdateSuccess && ok;
    ok = platform::gui::save_screenshot(form, folder, QStringLiteral("Flasher_burnt")) && ok;
  }
  platform::set_host_folder("");
  return ok;
}

}  // namespace flasher
