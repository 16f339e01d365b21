// CmdBench's main flows through its real widgets on the offscreen platform, against a scripted
// module on the device bus (USB personality) in virtual time, and against the bench's module
// running its own firmware. Message boxes are the real Qt ones, answered when they open.
#include "cmdbench_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "bench/bench.h"
#include "gui_test.h"
#include "platform/gui/text_fit.h"
#include "module_protocol.h"
#include "payloads.h"
#include "scratch.h"

namespace cmdbench {
namespace {

namespace fs = std::filesystem;
namespace gt = platform::gui::test;
using Bytes = std::vector<uint8_t>;

// Finds a control by the number set as its object name when it was placed.
template <typename Widget>
Widget* child(QWidget* window, int id) {
  auto* found = window->findChild<Widget*>(QString::number(id));
  EXPECT_NE(found, nullptr) << "no control " << id;
  return found;
}

QString q(const char* text) { return QString::fromUtf8(text); }

// What a message box showed.
struct Box {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Boxes compare by title, text and icon, so one EXPECT_EQ checks all three.
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "{" << b.title.toStdString() << ", " << b.text.toStdString() << ", icon " << b.icon << "}";
}

const Box kNoBox{};
// The dialog's warning boxes carry kBoxCaption and the warning icon. The controller's application
// boxes carry the program title and no icon.
Box warning(const char* text) { return {q(kBoxCaption), q(text), QMessageBox::Warning}; }
Box application(const char* text) { return {q(kAppTitle), q(text), QMessageBox::NoIcon}; }

// The pieces of a dialog and the ways a user works it.
class Window {
 public:
  explicit Window(const std::string& folder) : dialog(std::make_unique<CCmdBenchDlg>(folder)) {
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }
  // The worker is stopped before the device is closed, so no worker exchanges on a closed handle
  // while the bench is torn down.
  ~Window() {
    dialog->controller().shutdown();
    dialog->controller().close_device();
  }

  QPushButton* button(int id) { return child<QPushButton>(dialog.get(), id); }
  QLabel* text(int id) { return child<QLabel>(dialog.get(), id); }
  QPlainTextEdit* edit(int id) { return child<QPlainTextEdit>(dialog.get(), id); }
  QComboBox* list(int id) { return child<QComboBox>(dialog.get(), id); }

  void click(int id) { QTest::mouseClick(button(id), Qt::LeftButton); }
  // Clicks `id` and answers the box that opens with OK; what it showed (nothing when none
  // opened within the time).
  Box click_for_box(int id, int timeout_ms = 5000) {
    return next_box([&] { click(id); }, timeout_ms);
  }
  // Does `act` and answers the next box with OK, also one a worker opens later.
  Box next_box(const std::function<void()>& act = [] {}, int timeout_ms = 5000) {
    Box seen;
    bool opened = false;
    gt::on_next_modal(
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          ASSERT_NE(box, nullptr);
          seen = {box->windowTitle(), box->text(), box->icon()};
          opened = true;
          box->button(QMessageBox::Ok)->click();
        },
        timeout_ms);
    act();
    // Fails the test when no box opened within the time; `seen` then stays empty.
    EXPECT_TRUE(gt::wait_until([&] { return opened; }, timeout_ms));
    return seen;
  }
  // Waits for the worker to end by itself and for the dialog to show it.
  bool idle(int timeout_ms = 10000) {
    // Workers are never stopped here; the worker must end on its own within the time.
    if (!gt::wait_until([&] { return !dialog->controller().worker_running(); }, timeout_ms)) return false;
    // What the worker posted before it ended.
    QCoreApplication::sendPostedEvents();
    // The start button is enabled again only once the worker's posted "not running" has been
    // handled.
    return button(1013)->isEnabled();
  }
  void choose_protocol(int index) { list(1018)->setCurrentIndex(index); }
  // The buttons a running worker disables.
  std::vector<int> enabled_start_buttons() {
    std::vector<int> out;
    for (int id : {1000, 1001, 1004, 1009, 1010, 1013, 1014, 1019})
      if (button(id)->isEnabled()) out.push_back(id);
    return out;
  }
  // Grey bytes of the shown picture, whatever the pixmap's own format.
  QImage picture() { return text(1012)->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8); }

  std::unique_ptr<CCmdBenchDlg> dialog;
};

// An 8-bit picture of w x h pixels as its bytes, row by row.
Bytes pixels(const QImage& image) {
  Bytes out;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    out.insert(out.end(), row, row + image.width());
  }
  return out;
}

// Every start button, in the order enabled_start_buttons lists them.
const std::vector<int> kStartButtons = {1000, 1001, 1004, 1009, 1010, 1013, 1014, 1019};

// ---- against a scripted module ----------------------------------------------------------

class Flows : public bench::ModuleBench {
 protected:
  void SetUp() override {
    ModuleBench::SetUp();
    module->set_serial("230615A00017");
    module->set_version("ZO600 V2.31");
    module->attach_usb(bus, bench::usb_path(bench::kUsbInstance));
    // The program's folder, with FpMatch in it.
    fs::create_symlink(fs::path(FPMATCH_DIR) / kFpMatchFile, folder_.path() / kFpMatchFile);
    w = std::make_unique<Window>(folder_.path().string());
  }
  void TearDown() override {
    w.reset();
    ModuleBench::TearDown();
  }
  void open() {
    ASSERT_EQ(w->click_for_box(1000), warning("打开设备成功!"));
    // Clearing the log means later payload checks see only what the test itself sent.
    module->clear_log();
  }
  std::vector<Bytes> payloads() const {
    return test::pass_through_payloads(*module);
  }

  std::shared_ptr<sim::FpModule> module = make_module();
  platform::testing::TempDir folder_;
  std::unique_ptr<Window> w;
};

TEST_F(Flows, StartsShrunkAndTheToggleGrowsAndShrinksTheLowerHalf) {
  CCmdBenchDlg& d = *w->dialog;
  EXPECT_EQ(d.windowTitle(), q("用户DIY指令接口测试程序"));
  EXPECT_EQ(w->edit(1002)->toPlainText(), QStringLiteral("F5"));
  EXPECT_EQ(w->edit(1003)->toPlainText(), QString());
  EXPECT_EQ(w->text(1016)->text(), QStringLiteral("Static"));
  EXPECT_FALSE(child<QCheckBox>(&d, 1020)->isChecked());
  QStringList protocols, kinds;
  for (int i = 0; i < w->list(1018)->count(); ++i) protocols << w->list(1018)->itemText(i);
  for (int i = 0; i < w->list(1015)->count(); ++i) kinds << w->list(1015)->itemText(i);
  ASSERT_EQ(protocols.size(), 5);
  EXPECT_EQ(protocols[0], QStringLiteral("TEE_SE(KT115)"));
  EXPECT_EQ(protocols[3], QStringLiteral("VE5111A(96*96)"));
  EXPECT_EQ(protocols[4], QStringLiteral("RA5131A(64*72)"));
  EXPECT_EQ(w->list(1018)->currentIndex(), 3);
  EXPECT_EQ(kinds, (QStringList{q("0、擦除芯片标记"), q("1、擦除引导标记"), q("2、全片擦除")}));
  EXPECT_EQ(w->list(1015)->currentIndex(), 0);
  EXPECT_FALSE(w->button(1010)->isVisible()) << "the marker button is never shown";

  // Shrunk: the window ends 14 pixels below the command test's frame, the lower half is cut off.
  QGroupBox* group = child<QGroupBox>(&d, 1011);
  // The dialog's height starts just past the command frame: its bottom plus one, plus 14 pixels.
  const int shrunk = group->geometry().bottom() + 1 + 14;
  EXPECT_EQ(d.height(), shrunk);
  EXPECT_GE(w->button(1013)->y(), d.height()) << "no pixel of the image controls shows";
  EXPECT_EQ(w->button(1009)->text(), q("功能扩展"));
  EXPECT_FALSE(d.panel().expanded);

  // Grown: down to the middle of the marker button.
  QPushButton* marker = w->button(1010);
  const int width = d.width();
  w->click(1009);
  // The grown height reaches half the marker button's height below its bottom; the width never
  // changes.
  EXPECT_EQ(d.height(), marker->geometry().bottom() + 1 + marker->height() / 2);
  EXPECT_EQ(d.width(), width);
  EXPECT_EQ(w->button(1009)->text(), q("功能隐藏"));
  EXPECT_TRUE(d.panel().expanded);
  w->click(1009);
  EXPECT_EQ(d.height(), shrunk);
  EXPECT_EQ(w->button(1009)->text(), q("功能扩展"));
}

// In this platform's font every caption, list item and label shows whole, and so does the device
// line of a module with a serial and a version of full length.
TEST_F(Flows, EveryTextShowsWholeInItsControl) {
  // A 12-character serial and a 16-character version are the full lengths used for this test.
  module->set_serial("HHN97918ABCD");
  module->set_version("RE5131Z_OV0.09AB");
  open();
  const QString line = w->text(1008)->text();
  EXPECT_EQ(line, QStringLiteral("SN=HHN97918ABCD,Ver=RE5131Z_OV0.09AB"));
  EXPECT_TRUE(platform::gui::shows_whole(*w->text(1008), line)) << "the device line";
  w->click(1001);
  EXPECT_TRUE(platform::gui::shows_whole(*w->text(1008), w->text(1008)->text())) << "the device line";
  for (QAbstractButton* button : w->dialog->findChildren<QAbstractButton*>())
    EXPECT_TRUE(platform::gui::shows_whole(*button, button->text())) << button->text().toStdString();
  // The toggle's other caption must fit too, though it is not shown until the panel grows.
  EXPECT_TRUE(platform::gui::shows_whole(*w->button(1009), q("功能隐藏")));
  for (int id : {1015, 1018})
    for (int i = 0; i < w->list(id)->count(); ++i)
      EXPECT_TRUE(platform::gui::shows_whole(*w->list(id), w->list(id)->itemText(i))) << w->list(id)->itemText(i).toStdString();
  for (QLabel* label : w->dialog->findChildren<QLabel*>())
    if (!label->wordWrap() && !label->text().isEmpty()) {
      EXPECT_TRUE(platform::gui::shows_whole(*label, label->text())) << label->text().toStdString();
    }
}

TEST_F(Flows, OpenShowsTheDeviceLineAndCloseSaysSo) {
  EXPECT_EQ(w->click_for_box(1000), warning("打开设备成功!"));
  EXPECT_EQ(w->text(1008)->text(), QStringLiteral("SN=230615A00017,Ver=ZO600 V2.31"));
  EXPECT_TRUE(w->dialog->controller().is_open());
  w->click(1001);
  EXPECT_EQ(w->text(1008)->text(), q("设备已关闭."));
  EXPECT_FALSE(w->dialog->controller().is_open());

  // With the module gone from the bus, the open fails and its own box says so.
  bus.remove_device(module.get());
  EXPECT_EQ(w->click_for_box(1000), warning("打开设备失败!"));
}

// The command test as typed: '\n' in `typed` is a press of Enter in the edit.
struct CommandCase {
  const char* typed;
  const char* shown;          // the send text after typing (upper case)
  bool transport_fails;
  Bytes sent;                 // the one payload that reached the module, or none
  const char* box;            // the warning box, or nullptr
  const char* received;       // the receive text afterwards
};

TEST_F(Flows, CommandTestThroughTheEdits) {
  open();
  // The transport's failure code 2 makes the exchange fail. "old" in the receive edit shows that a
  // failure leaves it unchanged.
  const CommandCase cases[] = {
      {"f5", "F5", false, {0xF5}, nullptr, "90 00 AB "},
      {"a\nb", "A\nB", false, {0xAB}, nullptr, "90 00 AB "},  // Enter stays in the edit
      {"abc", "ABC", false, {0xAB}, nullptr, "90 00 AB "},    // the lone last digit is dropped
      {"", "", false, {}, "发送数据内容为空!", "old"},
      {"f5g1", "F5G1", false, {}, "Error：写入数据中有非法字符", "old"},
      {"f5", "F5", true, {0xF5}, "数据收发失败!", "old"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.typed);
    module->clear_log();
    QPlainTextEdit* send = w->edit(1002);
    send->clear();
    w->edit(1003)->setPlainText(QStringLiteral("old"));
    send->setFocus();
    for (const char* p = c.typed; *p; ++p) {
      if (*p == '\n')
        QTest::keyClick(send, Qt::Key_Return);
      else
        QTest::keyClicks(send, QString(QChar(*p)));
    }
    EXPECT_EQ(send->toPlainText(), q(c.shown));
    // One reply is scripted only for the cases that reach the module.
    if (!c.sent.empty()) module->script_reply({c.transport_fails ? uint8_t{2} : uint8_t{RT_OK}, {0x90, 0x00, 0xAB}});
    if (c.box) {
      EXPECT_EQ(w->click_for_box(1004), warning(c.box));
    } else {
      w->click(1004);
      // A successful command opens no box.
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(payloads(), c.sent.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.sent});
    EXPECT_EQ(w->edit(1003)->toPlainText(), q(c.received));
  }
}

TEST_F(Flows, EraseSendsTheKindAndJudgesTheFirstReplyByte) {
  open();
  struct Case {
    int kind;
    bool transport_fails;
    Bytes reply;
    const char* box;
  } cases[] = {
      {2, false, {0x90}, "擦除成功!"},
      {0, false, {0x91, 0x90}, "擦除失败"},
      {1, false, {}, "擦除失败"},  // an empty reply reads as zeros
      {2, true, {}, "通信失败!"},
  };
  // The erase controls are in the lower half, so it is grown first.
  w->click(1009);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    module->clear_log();
    w->list(1015)->setCurrentIndex(c.kind);
    module->script_reply({c.transport_fails ? uint8_t{2} : uint8_t{RT_OK}, c.reply});
    EXPECT_EQ(w->click_for_box(1014), application(c.box));
    EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xFE, 0x1A, static_cast<uint8_t>(c.kind), 0x00}}));
  }
}

TEST_F(Flows, WithoutAModuleNothingStarts) {
  w->click(1009);
  // Every protocol, start and calibrate alike, is stopped by the closed device before any request
  // reaches the module.
  for (int protocol : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(protocol);
    w->choose_protocol(protocol);
    EXPECT_EQ(w->click_for_box(1013), application("请先打开设备"));
    EXPECT_EQ(w->click_for_box(1019), application("请先打开设备"));
    EXPECT_FALSE(w->dialog->controller().worker_running());
  }
  EXPECT_TRUE(module->requests().empty());
}

TEST_F(Flows, StreamingModuleShowsItsFramesUntilTheTransportFails) {
  open();
  w->click(1009);
  // Distinct frames: row values in the first and mirrored column values in the second, so the
  // picture shows which frame came last.
  Bytes first(25600), second(25600);
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<uint8_t>(i / 160);
    second[i] = static_cast<uint8_t>(255 - i % 160);
  }
  module->script_reply({RT_OK, first});
  module->script_reply({RT_OK, second});
  // The third capture fails, which ends the streaming worker with a warning box.
  module->script_reply({2, {}});
  w->choose_protocol(kStreaming160);
  w->click(1013);
  EXPECT_EQ(w->next_box(), warning("获取图像失败!"));
  ASSERT_TRUE(w->idle());
  EXPECT_EQ(payloads(), std::vector<Bytes>(3, Bytes{0x01}));
  const QImage shown = w->picture();
  EXPECT_EQ(shown.size(), QSize(160, 160));
  EXPECT_EQ(pixels(shown), second);
  // The scripted module answers in no virtual time, so 0 ms; the status's CR LF is read back as a
  // single newline.
  EXPECT_EQ(w->text(1016)->text(), q("图像获取成功! 耗时 0 毫秒.\n>>请将手指平放在传感器上..."));
  EXPECT_EQ(w->enabled_start_buttons(), kStartButtons);
  EXPECT_FALSE(w->button(1017)->isEnabled());
}

TEST_F(Flows, PollingModuleShowsOneImage) {
  open();
  w->click(1009);
  Bytes image(25602);
  // 25602 bytes, the 25600 pixels followed by 0x90 0x00, the image's success status.
  for (std::size_t i = 0; i < 25600; ++i) image[i] = static_cast<uint8_t>(i % 160 + i / 160);
  image[25600] = 0x90;
  // The first poll is not ready (bytes 4 and 5 are zero) and the second is, so exactly three
  // payloads are sent.
  module->script_reply({RT_OK, Bytes(6, 0)});
  module->script_reply({RT_OK, {0, 0, 0, 0, 0x90, 0x00}});
  module->script_reply({RT_OK, image});
  w->choose_protocol(kPolling160);
  w->click(1013);
  ASSERT_TRUE(w->idle());
  EXPECT_EQ(payloads().size(), 3u);
  EXPECT_EQ(pixels(w->picture()), Bytes(image.begin(), image.begin() + 25600));
  EXPECT_EQ(w->text(1016)->text(), q("图像获取成功! 耗时 0 毫秒.\n>>请将手指平放在传感器上..."));
}

TEST_F(Flows, CancelStopsTheWorkerAndTheButtonsComeBack) {
  open();
  w->click(1009);
  // Nothing is scripted; the module's own answers keep the frames coming until the cancel.
  w->choose_protocol(kStreaming160);  // the module's own answers keep it going
  w->click(1013);
  ASSERT_TRUE(gt::wait_until([&] { return w->enabled_start_buttons().empty(); }))
      << "a running worker disables the start buttons";
  EXPECT_TRUE(w->button(1017)->isEnabled());
  EXPECT_TRUE(w->button(2)->isEnabled()) << "exit stays enabled";
  ASSERT_TRUE(gt::wait_until([&] { return !w->picture().isNull() && w->picture().width() == 160; }));
  w->click(1017);
  ASSERT_TRUE(w->idle());
  EXPECT_EQ(w->enabled_start_buttons(), kStartButtons);
  EXPECT_FALSE(w->button(1017)->isEnabled());
}

TEST_F(Flows, WideCalibrationShowsItsProgressThenSaysDone) {
  open();
  w->click(1009);
  // Sixteen equal replies make both frames equal, so every gain stays 100. They cover the two
  // lights, the two captures and the gain blocks.
  for (int i = 0; i < 16; ++i) module->script_reply({RT_OK, Bytes(2 * kWideSamples, 0x10)});
  w->choose_protocol(kWide16);
  w->click(1019);
  EXPECT_EQ(w->next_box(), application("校准完成！"));
  ASSERT_TRUE(w->idle());
  EXPECT_EQ(payloads().size(), 16u);
  EXPECT_EQ(w->text(1016)->text(), q("图像校准... 16/16"));
  EXPECT_EQ(w->enabled_start_buttons(), kStartButtons);
}

TEST_F(Flows, ExitWaitsForTheCalibrationThenCloses) {
  open();
  w->click(1009);
  for (int i = 0; i < 16; ++i) module->script_reply({RT_OK, Bytes(2 * kWideSamples, 0x10)});
  w->choose_protocol(kWide16);
  w->click(1019);
  // Exit is clicked while the calibration worker is still running; done() must wait for it.
  w->click(2);
  EXPECT_FALSE(w->dialog->isVisible());
  EXPECT_FALSE(w->dialog->controller().worker_running());
  EXPECT_EQ(payloads().size(), 16u) << "the calibration ran to its end";
  EXPECT_FALSE(w->dialog->controller().fpmatch_loaded());
  // Its box does not open over the closed window.
  QTest::qWait(50);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Flows, ExitStopsARunningImageWorkerAndReleasesFpMatch) {
  EXPECT_TRUE(w->dialog->controller().fpmatch_loaded()) << "loaded from the program's folder";
  open();
  w->click(1009);
  w->choose_protocol(kStreaming160);
  w->click(1013);
  ASSERT_TRUE(gt::wait_until([&] { return !w->button(1013)->isEnabled(); }));
  w->click(2);
  EXPECT_FALSE(w->dialog->isVisible());
  EXPECT_FALSE(w->dialog->controller().worker_running());
  EXPECT_FALSE(w->dialog->controller().fpmatch_loaded());
}

TEST_F(Flows, Ra5131aWithoutFpMatchSaysTheLibraryIsMissing) {
  // A new dialog is built without the library link, so FpMatch stays unloaded.
  w.reset();
  fs::remove(folder_.path() / kFpMatchFile);
  w = std::make_unique<Window>(folder_.path().string());
  EXPECT_FALSE(w->dialog->controller().fpmatch_loaded());
  open();
  w->click(1009);
  w->choose_protocol(kRa5131a);
  EXPECT_EQ(w->click_for_box(1019), application("DLL未加载!"));
  EXPECT_EQ(w->click_for_box(1013), application("DLL未加载!"));
  // Both refusals happen before any exchange.
  EXPECT_TRUE(module->requests().empty());
}

TEST_F(Flows, CalibrationOfOtherProtocolsDoesNothing) {
  open();
  w->click(1009);
  // Protocols 0, 1 and 3 have no calibration; their clicks must open no box and start no worker.
  for (int protocol : {0, 1, 3}) {
    w->choose_protocol(protocol);
    w->click(1019);
  }
  QTest::qWait(20);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(w->dialog->controller().worker_running());
  EXPECT_TRUE(module->requests().empty());
}

TEST_F(Flows, AboutBoxFromTheRightClickMenu) {
  bool menu_seen = false;
  QString entry;
  Box about;
  QString ok_text;
  // The menu: its entry is chosen by its hot key, as a user would.
  QTimer timer;  // lives until the menu's event has been handled
  // sendEvent below runs the menu modally, so the timer finds the popup from inside the menu's
  // loop.
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    timer.stop();
    menu_seen = true;
    entry = menu->actions().value(0) ? menu->actions()[0]->text() : QString();
    gt::on_next_modal([&](QWidget* modal) {
      about = {modal->windowTitle(), {}, QMessageBox::NoIcon};
      for (auto* label : modal->findChildren<QLabel*>())
        if (!label->text().isEmpty()) about.text = label->text();
      auto* ok = modal->findChild<QPushButton*>(QStringLiteral("1"));
      ASSERT_NE(ok, nullptr);
      ok_text = ok->text();
      ok->click();
    });
    // The modal handler is registered before the hot key opens the about box, which also runs
    // modally.
    QTest::keyClick(menu, Qt::Key_A);
  });
  timer.start();
  QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(300, 20), w->dialog->mapToGlobal(QPoint(300, 20)));
  QApplication::sendEvent(w->dialog.get(), &right);
  EXPECT_TRUE(menu_seen);
  EXPECT_EQ(entry, q("关于 CmdBench(&A)..."));
  EXPECT_EQ(about.title, q("关于 CmdBench"));
  EXPECT_EQ(about.text, q("CmdBench 1.0 版"));
  EXPECT_EQ(ok_text, q("确定"));
}

// ---- against the bench's module running its firmware ------------------------------------

class BenchFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    bench::Settings s;
    s.folder = (folder_.path() / "bench").string();
    s.probe.reset();
    // A single finger scene, so the bench's module has a finger on it when images are read.
    s.schedule = {fingers::Scene{fingers::Scene::Kind::Finger, 2, 16, 50}};
    bench_ = std::make_unique<bench::Bench>(std::move(s));
    ASSERT_NE(bench_->module(), nullptr);
    // Device calls go to the bench's bus for as long as this object lives.
    scoped_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
    fs::create_symlink(fs::path(FPMATCH_DIR) / kFpMatchFile, folder_.path() / kFpMatchFile);
    w = std::make_unique<Window>(folder_.path().string());
  }
  void TearDown() override {
    w.reset();
    scoped_.reset();
    bench_.reset();
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  platform::testing::TempDir folder_;
  std::unique_ptr<bench::Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> scoped_;
  std::unique_ptr<Window> w;
};

TEST_F(BenchFlows, Ra5131aCalibrationThenOneImage) {
  ASSERT_EQ(w->click_for_box(1000), warning("打开设备成功!"));
  EXPECT_EQ(w->text(1008)->text().left(3), QStringLiteral("SN="));
  w->click(1009);
  w->choose_protocol(kRa5131a);
  // This calibration runs on the dialog's thread, so its box opens from the click itself.
  EXPECT_EQ(w->click_for_box(1019), application("RA5131A 校准完成。"));
  // Clicked inside the check indicator so that the check actually toggles.
  QTest::mouseClick(child<QCheckBox>(w->dialog.get(), 1020), Qt::LeftButton, {}, QPoint(6, 6));
  ASSERT_TRUE(child<QCheckBox>(w->dialog.get(), 1020)->isChecked());
  w->click(1013);
  // With one image chosen, the worker ends by itself after the first shown frame.
  ASSERT_TRUE(w->idle());
  const QImage shown = w->picture();
  EXPECT_EQ(shown.size(), QSize(64, 72));
  const QString status = w->text(1016)->text();
  EXPECT_TRUE(status.startsWith(q("Capture OK! \n耗时 "))) << status.toStdString();
  EXPECT_TRUE(status.endsWith(q(" 毫秒. \n\n>>请重新放手指..."))) << status.toStdString();
  // The picture is the converted frame as the display file holds it.
  QImage file(QString::fromStdString((folder_.path() / "0303.bmp").string()));
  EXPECT_EQ(pixels(file.convertToFormat(QImage::Format_Grayscale8)), pixels(shown));
}

// The command test reads the stored calibration record with the text the dialog starts with.
TEST_F(BenchFlows, TheStartingTextReadsTheCalibrationRecord) {
  ASSERT_EQ(w->click_for_box(1000), warning("打开设备成功!"));
  w->click(1004);
  // The record production stored (after the area's valid flag), then the status byte 0.
  const std::vector<uint8_t> area = bench::production_calibration_area(bench::kSensorSeed, bench::kProductionCaptureSeed);
  ASSERT_GE(area.size(), 2 + CALIB_RECORD_READ_SIZE);
  // The reply is the stored record after the area's first two bytes, followed by the status byte
  // 0.
  std::vector<uint8_t> reply(area.begin() + 2, area.begin() + 2 + CALIB_RECORD_READ_SIZE);
  reply.push_back(0);
  EXPECT_EQ(w->edit(1003)->toPlainText().toStdString(), format_reply(reply));
}

}  // namespace
}  // namespace cmdbench
