// SqiWriter's windows through their real widgets on the offscreen platform: burns against the
// simulated bench's ARC chip, the hot keys, a close refused while a burn runs, and the merge
// dialog with its item dialog. Boxes are the real Qt ones, answered when they open.
#include "sqiwriter_dlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "devlink/devlink.h"
#include "module_protocol.h"
#include "sim/security_key.h"
#include "fakes.h"
#include "gui_test.h"
#include "platform/gui/qt_prompt.h"
#include "platform/gui/text_fit.h"
#include "platform/paths.h"
#include "sim/arc/carrier.h"
#include "sim/arc/devices.h"
#include "sim/arc/isp_chip.h"
#include "sim/arc/target.h"

namespace sqiwriter {
namespace {

namespace fs = std::filesystem;
namespace gt = platform::gui::test;
using namespace sqiwriter::test;
using Lines = std::vector<std::string>;

// Decodes a UTF-8 literal into a QString, so the non-ASCII texts below compare exactly against
// what the widgets hold whatever the default char conversion is.
QString q(const char* text) { return QString::fromUtf8(text); }

template <typename Widget>
Widget* child(QWidget* window, int id) {
  // Controls are found by object name equal to their numeric id; for example, id 1006 finds the
  // widget named "1006". A missing control records a non-fatal failure and returns null, so every
  // caller here counts on the control being there.
  auto* found = window->findChild<Widget*>(QString::number(id));
  EXPECT_NE(found, nullptr) << "no control " << id;
  return found;
}

// What a message box showed.
struct Box {
  // The defaulted == lets whole sequences of boxes be checked with one EXPECT_EQ, in the order
  // they opened.
  std::string title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool operator==(const Box&) const = default;
};
// Lets gtest print a Box when a comparison fails; the icon prints as its enum's integer value.
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "{" << b.title << ", " << b.text << ", icon " << b.icon << "}";
}

// Answers the next box with `answer` and keeps what it showed in `seen`.
void answer_next_box(std::vector<Box>& seen, QMessageBox::StandardButton answer = QMessageBox::Ok, int timeout_ms = 10000) {
  // The handler captures `seen` by reference, so the vector must outlive the box it answers;
  // timeout_ms is handed straight to gt::on_next_modal.
  gt::on_next_modal(
      [&seen, answer](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // An ASSERT inside the lambda returns only from the lambda, so a modal that is not a
        // message box is reported and left unanswered rather than ending the test.
        ASSERT_NE(box, nullptr) << modal->metaObject()->className();
        seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
        // Clicking the standard button is the answer the dialog code sees; for example, No on a
        // delete question keeps the row.
        box->button(answer)->click();
      },
      timeout_ms);
}

// Reads the log list, control 1006, from top to bottom; each line keeps the two-digit sequence
// prefix the dialog gave it.
Lines log_of(QWidget* dialog) {
  Lines out;
  auto* list = child<QListWidget>(dialog, 1006);
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

// Each test builds the bench (when it needs one), writes the ini, and then opens the dialog, in
// that order: the dialog reads its settings and reaches its devices only through what exists when
// open() runs.
class DialogTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock;
  // Declared after `clock`, so it is built after the clock and destroyed before it; the virtual
  // clock stays installed for the whole test.
  platform::ScopedClock scoped{clock};
  // `program` holds SqiWriter.ini, `work` is handed to the dialog as its working folder, `files`
  // holds the input images, and `bench_folder` holds the bench's own files.
  Folder program, work, files, bench_folder;
  std::unique_ptr<bench::Bench> bench;
  std::unique_ptr<devices::ScopedBackend> backend;
  std::unique_ptr<CSqiWriterDlg> dialog;
  std::unique_ptr<platform::gui::QtPrompt> prompt;

  // Joins the controller's worker before the dialog is destroyed, so no burn still running touches
  // a deleted window. The rest is released in reverse order of creation, with the backend going
  // before the bench whose bus it was built on. Tests also call this between cases, so every step
  // copes with members that are already empty.
  void TearDown() override {
    if (dialog) dialog->controller().join();
    dialog.reset();
    prompt.reset();
    backend.reset();
    bench.reset();
  }
  // The bench with the ARC chip in update mode as the module driver's interface 0; the chip's
  // drive refuses `carrier_opens` opens after it starts the carrier, its interface `update_opens`
  // after it comes back.
  void start_bench(unsigned carrier_opens = 0, unsigned update_opens = 0) {
    bench::Settings s;
    s.folder = bench_folder.path().string();
    s.first_usb = bench::FirstUsb::Arc;
    s.blank_module.reset();  // no fingerprint module
    s.key = false;           // the chip's carrier is the one key
    s.carrier_boot_opens = carrier_opens;
    s.update_boot_opens = update_opens;
    bench = std::make_unique<bench::Bench>(std::move(s));
    ASSERT_NE(bench->isp(), nullptr);
    // Built over the bench's bus and released before the bench, both in TearDown and by member
    // order, so it never outlives that bus.
    backend = std::make_unique<devices::ScopedBackend>(bench->bus());
  }
  void settings(int mode, const std::string& in, const std::string& out, int in_check, int out_check) {
    // For example, settings(1, "a", "", 1, 0) writes BurnMode=1, InnerFlash=a, an empty
    // OuterFlash, InnerCheck=1 and OuterCheck=0. It must run before open(), where the dialog takes
    // these values into its controls.
    write_text(program.file("SqiWriter.ini"), "[SqiWriter_Setting]\nBurnMode=" + std::to_string(mode) +
                                                  "\nInnerFlash=" + in + "\nOuterFlash=" + out +
                                                  "\nInnerCheck=" + std::to_string(in_check) +
                                                  "\nOuterCheck=" + std::to_string(out_check) + "\n");
  }
  void open(DeviceCalls calls) {
    // The dialog gets the device call table, the folder holding its ini and the work folder; tests
    // pass either the real library calls routed to the bench or the fake table.
    dialog = std::make_unique<CSqiWriterDlg>(calls, program.path().string(), work.path().string());
    prompt = std::make_unique<platform::gui::QtPrompt>(dialog.get());
    dialog->show();
    // Waits until the window is mapped, so the key and mouse events sent next actually reach it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }
  QPushButton* button(int id) { return child<QPushButton>(dialog.get(), id); }
  // A real mouse click at the button's centre, so a disabled button ignores it; the mode-five test
  // depends on this.
  void click(int id) { QTest::mouseClick(button(id), Qt::LeftButton); }
  Bytes flash(uint32_t address, uint32_t n) {
    Bytes b(n);
    // A failed probe records a failure and still returns the buffer, so the comparison that
    // follows also fails visibly.
    EXPECT_TRUE(bench->arc()->memory().probe_read(address, b.data(), n));
    return b;
  }
};

TEST_F(DialogTest, ModeOneBurnsBothImagesIntoTheBenchChip) {
  start_bench();
  const Bytes code = {0xFF, 0x7F, 0x11, 0x22, 0x33, 0x44};
  const Bytes sqi_a = pattern(3000, 1), sqi_b = pattern(17, 2);
  const Bytes inner = image_of(0x80000100, {}, {{0x80000100, code}});
  const Bytes outer = image_of(0, {}, {{0x88000400, sqi_a}, {0x88100000, sqi_b}});
  write_file(files.file("inner.dat"), inner);
  write_file(files.file("outer.dat"), outer);
  settings(1, files.file("inner.dat"), files.file("outer.dat"), 1, 1);
  open(device_calls(platform::host_folder()));
  EXPECT_EQ(child<QLineEdit>(dialog.get(), 1000)->text().toStdString(), files.file("inner.dat"));
  EXPECT_EQ(child<QLineEdit>(dialog.get(), 1002)->text().toStdString(), files.file("outer.dat"));
  EXPECT_TRUE(child<QCheckBox>(dialog.get(), 1012)->isChecked());
  EXPECT_TRUE(child<QCheckBox>(dialog.get(), 1013)->isChecked());
  ASSERT_TRUE(button(1004)->isEnabled());

  std::vector<Box> boxes;
  answer_next_box(boxes);
  click(1004);
  // The box is recorded only when the burn has finished and reported; 20 seconds bounds the wait
  // for the worker.
  ASSERT_TRUE(gt::wait_until([&] { return !boxes.empty(); }, 20000));
  dialog->controller().join();
  // Joining the worker and then delivering posted events makes the queued log lines and button
  // states reach the widgets before the checks read them.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(boxes, (std::vector<Box>{{"信息提示", "操作成功!\t", QMessageBox::Warning}}));
  EXPECT_EQ(log_of(dialog.get()),
            (Lines{"00.开始检查各项参数...", "01.1、打开QV设备.", "02..> 打开QV设备成功.", "03.2、烧写外部Flash.",
                   "04..> 读取外部Flash数据成功.", "05..> 烧写外部Flash成功.", "06.3、烧写内部Flash.",
                   "07..> 读取Flash烧写数据成功.", "08.正在烧写Flash...", "09..> 下载程序烧写数据成功.",
                   "10..> 关闭QV设备.", "11.------------------", "12.【成功】操作成功！"}));
  EXPECT_EQ(child<QListWidget>(dialog.get(), 1006)->currentRow(), 12) << "the newest line is selected";
  // The SQI flash holds the external image's records, the internal flash the image.
  EXPECT_EQ(flash(0x88000400, 3000), sqi_a);
  EXPECT_EQ(flash(0x88100000, 17), sqi_b);
  EXPECT_EQ(flash(0x80000000, 9), Bytes(inner.begin(), inner.begin() + 9)) << "the header at the code base";
  EXPECT_EQ(flash(0x80000100, 6), code);
  // These are the buttons that are disabled while a burn runs, as the running-burn test shows, so
  // they are enabled again once it ends.
  for (int id : {1001, 1003, 1004}) EXPECT_TRUE(button(id)->isEnabled()) << id;
}

struct ModeZeroCase {
  unsigned carrier_opens, update_opens;
  std::vector<Box> prompts;  // the power-cycle prompts, before the success box
};

TEST_F(DialogTest, ModeZeroWritesTheSqiFlashThroughTheCarrierAndBurnsTheProgram) {
  const Box key_prompt{"信息提示", "【错误】\n多次尝试打开设备均失败!\n注意：请设备重新上下电后按【确定】!!!", QMessageBox::Warning};
  const Box chip_prompt{"信息提示", "【错误】\n多次尝试打开设备均失败!\n\n注意：请设备重新上下电后按【确定】!!!",
                        QMessageBox::Warning};
  // The first case lets every open succeed and expects no prompt. The second refuses 9 carrier
  // opens and 6 update opens, so exactly one power-cycle prompt appears for each before the
  // success box.
  const ModeZeroCase cases[] = {
      {0, 0, {}},
      {9, 6, {key_prompt, chip_prompt}},  // the key answers at the 10th attempt, the chip at the 7th
  };
  for (const ModeZeroCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.carrier_opens) + "/" + std::to_string(k.update_opens));
    // TearDown by hand, plus removing the bench folder, gives each case a fresh bench and no
    // dialog or worker left over from the previous case.
    TearDown();
    fs::remove_all(bench_folder.path());
    start_bench(k.carrier_opens, k.update_opens);
    // Mode zero loads its carrier program from the dialog's work folder, so the file has to be
    // there before the burn starts.
    ASSERT_TRUE(simarc::carrier::write_carrier_file(work.path()));
    // The external file goes to the key as it is, whatever its bytes; 2048-byte blocks.
    const Bytes sqi = pattern(5000, 9);
    const Bytes code = {0xFF, 0x7F, 0x01, 0x02};
    const Bytes inner = image_of(0x80000400, {}, {{0x80000400, code}});
    write_file(files.file("sqi.bin"), sqi);
    write_file(files.file("inner.dat"), inner);
    settings(0, files.file("inner.dat"), files.file("sqi.bin"), 0, 0);
    open(device_calls(platform::host_folder()));
    ASSERT_TRUE(button(1004)->isEnabled());

    std::vector<Box> boxes;
    // Each handler re-arms itself after any box that is not the success box, so any number of
    // prompts is answered. The chain stops at the success text, so no handler is left armed for
    // the next case. A std::function is used because the lambda has to call itself.
    std::function<void()> answer_all = [&] {
      gt::on_next_modal(
          [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
            const bool last = box->text() == q("操作成功!\t");
            box->button(QMessageBox::Ok)->click();
            if (!last) answer_all();
          },
          30000);
    };
    answer_all();
    click(1004);
    ASSERT_TRUE(gt::wait_until([&] { return !boxes.empty() && boxes.back().text == "操作成功!\t"; }, 30000))
        << ::testing::PrintToString(log_of(dialog.get()));
    dialog->controller().join();
    QCoreApplication::sendPostedEvents();
    std::vector<Box> want = k.prompts;
    want.push_back({"信息提示", "操作成功!\t", QMessageBox::Warning});
    EXPECT_EQ(boxes, want);
    EXPECT_EQ(log_of(dialog.get()),
              (Lines{"00.开始检查各项参数...", "01.一、开始加载SQI搬运程序.", "02..> 读取SQI搬运程序数据成功.",
                     "03..> 打开QV设备成功.", "04..> 下载SQI搬运程序成功.", "05..> 关闭QV设备.", "06.设备正在重新启动...",
                     "07.二、开始烧写外部SQI.", "08.尝试打开NK设备...", "09..> 打开NK设备成功", "10.开始下载SQI...",
                     "11..> 下载SQI数据成功.", "12.开始清理标志位，准备烧写设备程序...", "13..> 清除标志位成功.",
                     "14.三、开始烧写设备程序.", "15..> 读取程序烧写数据成功.", "16.开始尝试打开QV设备...",
                     "17..> 打开QV设备成功", "18.开始烧写设备程序...", "19..> 下载程序烧写数据成功.",
                     "20..> 关闭QV设备.", "21.【成功】操作成功！"}));
    EXPECT_EQ(flash(ARC_SQI_BASE, static_cast<uint32_t>(sqi.size())), sqi) << "the file's bytes from the SQI base";
    EXPECT_EQ(flash(0x80000000, 9), Bytes(inner.begin(), inner.begin() + 9));
    EXPECT_EQ(flash(0x80000400, 4), code);
    // The marker area reads back as erased bytes once the carrier has been removed.
    EXPECT_EQ(flash(simarc::carrier::kMarkerAddress, 4), Bytes(4, 0xFF)) << "the carrier is gone";
    // After the burn the chip is back in update mode, the same mode the mode-one test starts from.
    EXPECT_EQ(bench->isp()->mode(), simarc::IspChip::Mode::kUpdate);
    for (int id : {1001, 1003, 1004}) EXPECT_TRUE(button(id)->isEnabled()) << id;
  }
}

TEST_F(DialogTest, TheEraseCommandClearsTheFlagThroughTheKeyOrEitherFallbackChannel) {
  const struct {
    const char* name;
    bool carrier;     // the chip runs the carrier (a key drive) rather than its update mode
    bool key_refuses; // the carrier's key refuses TokenDev's first request
    Lines log;
  } cases[] = {
      {"key", true, false, {"00.NK设备打开成功.", "01.擦除标志位成功.", "02.【成功】擦除操作成功！"}},
      {"USB channel", false, false,
       {"00.【ERR】尝试打开NK设备失败!", "01.打开USB成功.", "02.擦除标志位成功.", "03.【成功】擦除操作成功！"}},
      {"disk channel", true, true,
       {"00.【ERR】尝试打开NK设备失败!", "01.打开UDisk成功.", "02.擦除标志位成功.", "03.【成功】擦除操作成功！"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    fs::remove_all(bench_folder.path());
    start_bench();
    if (k.carrier) {
      const Bytes carrier = simarc::carrier::carrier_image();
      void* h = nullptr;
      // Uploads the carrier image through interface 0 before the dialog opens, so the chip starts
      // in carrier mode for the key and disk cases.
      ASSERT_EQ(QV_OpenDevice(0, &h), 0);
      ASSERT_EQ(QV_UpDate(h, 1, carrier.data(), static_cast<uint32_t>(carrier.size())), 0);
      QV_CloseDevice(h);
      ASSERT_EQ(bench->isp()->mode(), simarc::IspChip::Mode::kCarrier);
      // The scripted failure makes the key path fail, forcing the dialog onto its disk fallback.
      if (k.key_refuses) bench->isp()->carrier_key().script_reply(sim::KeyReply{RT_FAIL, {}, std::nullopt});
    }
    open(device_calls(platform::host_folder()));
    // Ctrl+1 reveals the hidden button 1007, which is checked next by its visibility and its text.
    QTest::keyClick(dialog.get(), Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(button(1007)->isVisible());
    EXPECT_EQ(button(1007)->text(), q("擦除标志"));
    click(1007);
    // The log is read right after the click with no wait, so the erase command runs to its end
    // inside the click handler, unlike a burn.
    EXPECT_EQ(log_of(dialog.get()), k.log);
    EXPECT_EQ(bench->isp()->mode(), simarc::IspChip::Mode::kUpdate);
    if (k.carrier) {
      // Only the carrier cases have a marker block whose download word could be cleared to zeros.
      EXPECT_EQ(flash(simarc::carrier::kMarkerAddress + simarc::carrier::kDownloadWordOffset, 4), Bytes(4, 0))
          << "the download word is cleared";
    }
  }
}

TEST_F(DialogTest, TheEraseCommandWithNoDeviceSaysTheProtocolIsUnknown) {
  // A bus with no devices, so the key and both fallback channels all fail to open.
  devices::SimBus empty;
  backend = std::make_unique<devices::ScopedBackend>(empty);
  open(device_calls(platform::host_folder()));
  QTest::keyClick(dialog.get(), Qt::Key_1, Qt::ControlModifier);
  click(1007);
  EXPECT_EQ(log_of(dialog.get()), (Lines{"00.【ERR】尝试打开NK设备失败!", "01.【失败】设备协议不识别!"}));
}

TEST_F(DialogTest, ModeOneWithoutADeviceSaysSoAndTheButtonsWorkAgain) {
  write_file(files.file("inner.dat"), image_of(0x80000100, {}, {{0x80000100, pattern(8, 1)}}));
  settings(1, files.file("inner.dat"), "", 1, 0);
  devices::SimBus empty;
  backend = std::make_unique<devices::ScopedBackend>(empty);
  open(device_calls(platform::host_folder()));
  click(1004);
  // Waits for the worker to stop and for exactly three log lines, so the checks below see the
  // finished state.
  ASSERT_TRUE(gt::wait_until([&] { return !dialog->controller().running() && log_of(dialog.get()).size() == 3; }));
  EXPECT_EQ(log_of(dialog.get()), (Lines{"00.开始检查各项参数...", "01.1、打开QV设备.", "02.【错误】打开QV设备失败!"}));
  // Button 2 is included as well: a failed burn re-enables every button it disabled.
  for (int id : {1001, 1003, 1004, 2}) EXPECT_TRUE(button(id)->isEnabled()) << id;
}

// In this platform's font either burn mode shows whole in the mode dialog's list.
TEST(BurnModeDialog, EveryModeShowsWhole) {
  for (int mode : {0, 1}) {
    // The constructor argument selects the mode shown first; both modes are tried, so each item is
    // measured while it is the current one and while it is not.
    CDlgBurnMode dialog(mode);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* list = child<QComboBox>(&dialog, 1008);
    ASSERT_EQ(list->count(), 2);
    for (int i = 0; i < list->count(); ++i)
      EXPECT_TRUE(platform::gui::shows_whole(*list, list->itemText(i))) << list->itemText(i).toStdString();
  }
}

TEST_F(DialogTest, HotKeysEnterEscAndExit) {
  settings(1, "", "", 0, 1);
  open(FakeDevices::calls_table());
  FakeDevices::reset(clock);
  // Mode one with an empty inner image path starts with the burn button disabled and the
  // special-function button hidden.
  EXPECT_FALSE(button(1004)->isEnabled());
  EXPECT_FALSE(button(1007)->isVisible());
  QTest::keyClick(dialog.get(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_TRUE(button(1007)->isVisible());
  // A second Ctrl+1 hides the button again even though it is sent to the checkbox.
  QTest::keyClick(child<QCheckBox>(dialog.get(), 1012), Qt::Key_1, Qt::ControlModifier);
  EXPECT_FALSE(button(1007)->isVisible()) << "the key reaches the window first whichever control has the focus";

  std::vector<Box> boxes;
  answer_next_box(boxes);
  QTest::keyClick(dialog.get(), Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(boxes, (std::vector<Box>{{"温馨提示",
                                      "Kito秘籍如下:\n\nCtrl + Alt + H : 密籍显示\nCtrl + Alt + B : 选择烧写模式\nCtrl + 1 : "
                                      "显示/隐藏 特殊功能按钮.",
                                      QMessageBox::NoIcon}}));

  // Ctrl+Alt+B: the mode dialog shows the current mode; OK saves the chosen one at once.
  std::string shown_mode;
  gt::on_next_modal([&](QWidget* modal) {
    // The dynamic_cast checks that the modal opened by Ctrl+Alt+B is the mode dialog itself and
    // not some other window.
    auto* mode = dynamic_cast<CDlgBurnMode*>(modal);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(modal->windowTitle(), q("SQI烧写模式选择"));
    auto* list = child<QComboBox>(modal, 1008);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), q("0、Orvane模式（NK方式烧写SQI）"));
    EXPECT_EQ(list->itemText(1), q("1、通用模式（QV方式烧写SQI）"));
    shown_mode = list->currentText().toStdString();
    // Index 0 selects mode zero; OK applies it to the controller and rewrites the ini right away,
    // leaving the other values unchanged.
    list->setCurrentIndex(0);
    gt::click(modal, q("确定"));
  });
  QTest::keyClick(dialog.get(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(shown_mode, "1、通用模式（QV方式烧写SQI）");
  EXPECT_EQ(dialog->controller().burn_mode(), 0);
  EXPECT_EQ(read_text(program.file("SqiWriter.ini")),
            "[SqiWriter_Setting]\nBurnMode=0\nInnerFlash=\nOuterFlash=\nInnerCheck=0\nOuterCheck=1\n");

  // Cancel changes nothing; the mode now shown is the saved one.
  gt::on_next_modal([&](QWidget* modal) {
    auto* list = child<QComboBox>(modal, 1008);
    shown_mode = list->currentText().toStdString();
    list->setCurrentIndex(1);
    gt::click(modal, q("取消"));
  });
  QTest::keyClick(dialog.get(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(shown_mode, "0、Orvane模式（NK方式烧写SQI）");
  EXPECT_EQ(dialog->controller().burn_mode(), 0);
  EXPECT_EQ(read_text(program.file("SqiWriter.ini")),
            "[SqiWriter_Setting]\nBurnMode=0\nInnerFlash=\nOuterFlash=\nInnerCheck=0\nOuterCheck=1\n");

  ASSERT_FALSE(dialog->frame().menu().actions().isEmpty());
  EXPECT_EQ(dialog->frame().menu().actions().first()->text(), q("关于 SqiWriter(&A)..."));
  EXPECT_EQ(dialog->windowTitle(), q("一键式烧写外部Flash和内部Flash"));

  // None of Return, Enter or Escape closes the window; only button 2 does, below.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(dialog.get(), key);
    EXPECT_TRUE(dialog->isVisible()) << key;
  }

  // Ticking checkbox 1012 and then closing shows that the check states are written when the window
  // closes: InnerCheck goes from 0 to 1.
  QTest::mouseClick(child<QCheckBox>(dialog.get(), 1012), Qt::LeftButton);
  click(2);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(read_text(program.file("SqiWriter.ini")),
            "[SqiWriter_Setting]\nBurnMode=0\nInnerFlash=\nOuterFlash=\nInnerCheck=1\nOuterCheck=1\n");
}

TEST_F(DialogTest, BurnModeFiveKeepsTheBurnButtonDisabled) {
  write_file(files.file("inner.dat"), image_of(0x80000100, {}, {{0x80000100, pattern(8, 1)}}));
  // Even with both paths set and both checks on, mode 5 leaves the burn button disabled.
  settings(5, files.file("inner.dat"), files.file("inner.dat"), 1, 1);
  open(FakeDevices::calls_table());
  FakeDevices& dev = FakeDevices::reset(clock);
  EXPECT_FALSE(button(1004)->isEnabled());
  QTest::mouseClick(button(1004), Qt::LeftButton);
  EXPECT_TRUE(log_of(dialog.get()).empty());
  // The fake device saw no call at all, so nothing of the burn started.
  EXPECT_TRUE(dev.calls.empty());
}

TEST_F(DialogTest, TheWindowStaysOpenWhileABurnRuns) {
  write_file(files.file("inner.dat"), image_of(0x80000100, {}, {{0x80000100, pattern(8, 1)}}));
  settings(1, files.file("inner.dat"), "", 1, 0);
  open(FakeDevices::calls_table());
  FakeDevices& dev = FakeDevices::reset(clock);
  // The fake blocks inside its update call until release(), which keeps the burn running while the
  // window is probed.
  dev.hold_update = true;
  QTest::keyClick(dialog.get(), Qt::Key_1, Qt::ControlModifier);
  ASSERT_TRUE(button(1007)->isVisible());
  click(1004);
  ASSERT_TRUE(gt::wait_until([&] {
    // `holding` is set by the worker thread, so it is read under the fake's mutex.
    std::lock_guard<std::mutex> lock(dev.mutex);
    return dev.holding;
  }));
  QCoreApplication::sendPostedEvents();
  // While the burn runs, every button it covers is disabled, including the special-function button
  // and button 2.
  for (int id : {1001, 1003, 1004, 1007, 2}) EXPECT_FALSE(button(id)->isEnabled()) << id;
  dialog->close();
  EXPECT_TRUE(dialog->isVisible()) << "the close box is refused";
  // Ctrl+1 is ignored while the burn runs, so the button that was shown before the burn stays
  // visible.
  QTest::keyClick(dialog.get(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_TRUE(button(1007)->isVisible()) << "Ctrl+1 is ignored";

  std::vector<Box> boxes;
  answer_next_box(boxes);
  // The handler is armed before release(), because the result box can open as soon as the worker
  // resumes.
  dev.release();
  ASSERT_TRUE(gt::wait_until([&] { return !boxes.empty(); }));
  dialog->controller().join();
  QCoreApplication::sendPostedEvents();
  for (int id : {1001, 1003, 1004, 1007, 2}) EXPECT_TRUE(button(id)->isEnabled()) << id;
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogTest, TheMergeButtonOpensTheMergeDialog) {
  open(FakeDevices::calls_table());
  QString title;
  gt::on_next_modal([&](QWidget* modal) {
    title = modal->windowTitle();
    EXPECT_NE(dynamic_cast<CDlgUnDAT*>(modal), nullptr);
    EXPECT_EQ(child<QLabel>(modal, 1010)->text(),
              q(" 1、若干个DAT文件合成为一个带格式DAT文件;\n 2、输入DAT文件可以是纯数据，也可以是带格式，程序自动识别;\n 3、"
                "带格式DAT指Tarnwell制定的一种烧写格式标准."));
    // The merge dialog's entry address field starts with this default before any item is added.
    EXPECT_EQ(child<QLineEdit>(modal, 1000)->text(), q("10000000"));
    gt::click(modal, q("退出"));
  });
  click(1009);
  EXPECT_EQ(title, q("DAT合成"));
}

// ---- The merge dialog ----------------------------------------------------------------------

class MergeDialogTest : public ::testing::Test {
 protected:
  // `prompt` is declared before `dialog`, so it outlives the window it is attached to in SetUp.
  Folder folder;
  platform::gui::QtPrompt prompt;
  CDlgUnDAT dialog;

  void SetUp() override {
    prompt.set_owner(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }
  // The right-click menu at `row` as it would be shown.
  std::vector<std::pair<std::string, bool>> menu_at(int row) {
    QMenu menu;
    dialog.fill_menu(menu, row);
    std::vector<std::pair<std::string, bool>> out;
    for (QAction* a : menu.actions()) out.emplace_back(a->text().toStdString(), a->isEnabled());
    return out;
  }
  void trigger(int row, int command) {
    QMenu menu;
    dialog.fill_menu(menu, row);
    // Actions are found by object name equal to their command id; the tests use 32773 to add an
    // item and 32775 to delete one.
    auto* action = menu.findChild<QAction*>(QString::number(command));
    ASSERT_NE(action, nullptr);
    action->trigger();
  }
};

TEST_F(MergeDialogTest, ItemsAddedThroughTheItemDialogAreMergedByteForByte) {
  const Bytes plain = pattern(10, 3);
  const Bytes formatted = image_of(0x80000100, {{1, 2, 3}}, {{0x80000200, pattern(5, 4)}});
  write_file(folder.file("plain.bin"), plain);
  write_file(folder.file("code.dat"), formatted);

  // A plain file typed by hand: OK first asks for its address, which the field then takes.
  std::vector<Box> boxes;
  gt::on_next_modal([&](QWidget* modal) {
    EXPECT_EQ(modal->windowTitle(), q("新增附加数据项"));
    auto* address = child<QLineEdit>(modal, 1000);
    EXPECT_FALSE(address->isEnabled());
    QTest::keyClicks(child<QLineEdit>(modal, 1002), QString::fromStdString(folder.file("plain.bin")));
    answer_next_box(boxes);
    gt::click(modal, q("确定"));
    // The missing-address box leaves the item dialog open and enables the address field, so the
    // user can type the address there.
    EXPECT_TRUE(modal->isVisible());
    EXPECT_TRUE(address->isEnabled());
    QTest::keyClicks(address, QStringLiteral("200000001"));
    // The field keeps at most 8 characters, so the ninth typed digit is dropped.
    EXPECT_EQ(address->text(), QStringLiteral("20000000")) << "at most 8 characters";
    gt::click(modal, q("确定"));
  });
  trigger(-1, 32773);
  EXPECT_EQ(boxes, (std::vector<Box>{{"SqiWriter", "Error: 未设置数据地址!", QMessageBox::NoIcon}}));

  gt::on_next_modal([&](QWidget* modal) {
    QTest::keyClicks(child<QLineEdit>(modal, 1002), QString::fromStdString(folder.file("code.dat")));
    gt::click(modal, q("确定"));
  });
  trigger(-1, 32773);

  auto& list = dialog.model().list();
  ASSERT_EQ(list.RowCount(), 2);
  // A plain file's row shows its address with 0x, while a formatted file's row shows a marker text
  // instead of an address.
  EXPECT_EQ(list.Text(0, 0), "0x20000000");
  EXPECT_EQ(list.Text(1, 0), "(格式DAT)");
  // Adding the formatted file copies its entry address into the merge dialog's own address field.
  EXPECT_EQ(child<QLineEdit>(&dialog, 1000)->text(), q("80000100"));
  auto* view = child<CJ_ListCtrlEx>(&dialog, 1011);
  EXPECT_EQ(view->model()->rowCount(), 2);
  EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), q("数据地址(0x)"));
  EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), q("数据文件路径(.dat)"));

  EXPECT_EQ(menu_at(-1), (std::vector<std::pair<std::string, bool>>{{"浏览文件", false},
                                                                   {"增加", true},
                                                                   {"删除", false},
                                                                   {"清空列表", true},
                                                                   {"修改", false},
                                                                   {"查看格式DAT入口地址", false},
                                                                   {"使用当前DAT入口地址", false}}));
  // With a row selected, browsing becomes available; the entry-address commands at indexes 5 and 6
  // are enabled only on the formatted row.
  EXPECT_EQ(menu_at(0)[0], (std::pair<std::string, bool>{"浏览文件", true}));
  EXPECT_FALSE(menu_at(0)[5].second);
  EXPECT_TRUE(menu_at(1)[5].second);
  EXPECT_TRUE(menu_at(1)[6].second);

  QTest::keyClicks(child<QLineEdit>(&dialog, 1002), QString::fromStdString(folder.file("merged.dat")));
  boxes.clear();
  answer_next_box(boxes);
  gt::click(&dialog, q("合成"));
  // The sizes add up to 44: a 9-byte header, 8 + 10 bytes for the plain record, 8 + 5 bytes for
  // the formatted one and 4 closing bytes. This matches the count shown in the success box.
  const Bytes want = {0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0x00, 0x80, 0x00,  // header, no cells
                      0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20,        // the plain file's record
                      3,    10,   17,   24,   31,   38,   45,   52,   59,   66,
                      0x05, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x80,  // the formatted file's record
                      4,    11,   18,   25,   32,
                      0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(read_file(folder.file("merged.dat")), want);
  EXPECT_EQ(boxes, (std::vector<Box>{{"温馨提示",
                                      "Success!\n\n入口地址: 0x80000100\n本次合成文件数: 2 个\n共写入数据: 44 Bytes\n合成文件路径: " +
                                          folder.file("merged.dat"),
                                      QMessageBox::Warning}}));
  // The merge dialog stays open after merging, so more merges can follow.
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MergeDialogTest, DoubleClickModifiesTheRowAndDeleteAsksFirst) {
  write_file(folder.file("plain.bin"), pattern(4, 1));
  std::vector<Box> asked;
  gt::on_next_modal([&](QWidget* modal) {
    QTest::keyClicks(child<QLineEdit>(modal, 1002), QString::fromStdString(folder.file("plain.bin")));
    answer_next_box(asked);  // the address is asked for once
    gt::click(modal, q("确定"));
    QTest::keyClicks(child<QLineEdit>(modal, 1000), QStringLiteral("1000"));
    gt::click(modal, q("确定"));
  });
  trigger(-1, 32773);
  ASSERT_EQ(dialog.model().list().RowCount(), 1);

  auto* view = child<CJ_ListCtrlEx>(&dialog, 1011);
  // Column 1 of row 0 holds the file path; the double click lands at the centre of that cell.
  const QRect cell = view->visualRect(view->model()->index(0, 1));
  gt::on_next_modal([&](QWidget* modal) {
    auto* address = child<QLineEdit>(modal, 1000);
    EXPECT_EQ(address->text(), QStringLiteral("1000"));
    EXPECT_TRUE(address->isEnabled());
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("ABCD"));
    gt::click(modal, q("确定"));
  });
  // A double click as a mouse sends it: a press, then the second press.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  // The edit replaced the row's address, shown with 0x, and kept the row count at one.
  EXPECT_EQ(dialog.model().list().Text(0, 0), "0xABCD");

  std::vector<Box> boxes;
  // Answering No keeps the row; the same question is asked again and then answered Yes, and both
  // boxes must show identical text.
  answer_next_box(boxes, QMessageBox::No);
  trigger(0, 32775);
  EXPECT_EQ(dialog.model().list().RowCount(), 1);
  answer_next_box(boxes, QMessageBox::Yes);
  trigger(0, 32775);
  EXPECT_EQ(dialog.model().list().RowCount(), 0);
  const std::string ask = "确定删除此项？（Y/N）\n\n地址: 0xABCD\n路径: " + folder.file("plain.bin");
  EXPECT_EQ(boxes, (std::vector<Box>{{"SqiWriter", ask, QMessageBox::Warning}, {"SqiWriter", ask, QMessageBox::Warning}}));
}

}  // namespace
}  // namespace sqiwriter
