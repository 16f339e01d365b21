// SensorBench's window driven through its real widgets on the offscreen platform, against the
// bench's module running its firmware with the finger schedule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <filesystem>

#include "bench/bench.h"
#include "fingers/schedule.h"
#include "fpmatch_testing.h"
#include "gui_test.h"
#include "platform/clock.h"
#include "platform/gui/qt_prompt.h"
#include "platform/language.h"
#include "scratch.h"
#include "sensorbench_dlg.h"

namespace sensorbench {
namespace {

namespace fs = std::filesystem;
namespace gt = platform::gui::test;
using fingers::Scene;
using Kind = fingers::Scene::Kind;

// Each test calls start() once to build a bench whose module plays `schedule`, and to route the
// device backend to that bench's bus. It then opens the dialog with a prompt attached to it.
// TearDown undoes these steps in reverse.
class Window : public ::testing::Test {
 protected:
  // English is forced so that captions and box texts compare against English strings.
  // ChineseCaptions overrides it after SetUp.
  void SetUp() override {
    fpm_reset_for_tests();
    platform::set_system_default_lang_id(platform::kLangEnglish);
  }
  void TearDown() override {
    // Released in the reverse of start()'s order. The prompt was built on the dialog's pointer,
    // and the scoped backend sits on the bench's bus, so the prompt goes first and the bench goes
    // last.
    prompt_.reset();
    dialog_.reset();
    scoped_.reset();
    bench_.reset();
    // nullopt drops the forced language, so later tests again see the system default.
    platform::set_system_default_lang_id(std::nullopt);
  }
  // `schedule` is the sequence of scenes the bench plays, and `blank` sets Settings::blank_module.
  // A failed ASSERT here returns only from start(), not from the test.
  void start(std::vector<Scene> schedule, bool blank = false) {
    bench::Settings s;
    // The bench keeps its files in a "bench" subfolder, apart from the dialog's folder at the temp
    // dir's root.
    s.folder = (dir_.path() / "bench").string();
    s.probe.reset();
    s.blank_module = blank;
    s.schedule = std::move(schedule);
    bench_ = std::make_unique<bench::Bench>(std::move(s));
    ASSERT_NE(bench_->module(), nullptr);
    // The backend is installed before the dialog is constructed, so the bench's bus is already in
    // place when the dialog is built.
    scoped_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
    // The dialog gets the temp dir's root, and its template path then reads <root>/Tmp (checked in
    // StartsWithOnlyOpenAndOpensTheModule).
    dialog_ = std::make_unique<CSensorBenchDlg>(dir_.path().string());
    prompt_ = std::make_unique<platform::gui::QtPrompt>(dialog_.get());
    dialog_->show();
    // Waiting for exposure means the window is laid out before any synthesized click reaches its
    // controls.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  // Controls are found by an object name equal to their numeric id. A missing one records a
  // non-fatal failure and yields nullptr.
  template <typename Widget>
  Widget* control(int id) {
    auto* found = dialog_->findChild<Widget*>(QString::number(id));
    EXPECT_NE(found, nullptr) << "no control " << id;
    return found;
  }
  // Clicks control `id` and answers the box it opens with `button`; the box's text.
  QString click_answering(int id, const QString& button = QStringLiteral("OK"), QString* title = nullptr) {
    // The result stays empty when the control never becomes enabled or no modal appears.
    QString text;
    if (!gt::wait_until([&] { return control<QWidget>(id)->isEnabled(); })) {
      ADD_FAILURE() << "control " << id << " stays disabled";
      return text;
    }
    // The handler is armed before the click because the box opens as a result of that click. When
    // the modal is not a QMessageBox, the ASSERT records a failure and returns from the handler
    // without clicking anything.
    gt::on_next_modal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      text = box->text();
      if (title) *title = box->windowTitle();
      gt::click(modal, button);
    });
    QTest::mouseClick(control<QWidget>(id), Qt::LeftButton);
    return text;
  }
  // Open, GetAdjData and InitAlgSet with `enroll_nums` samples a finger, Check_Finger_Leave off.
  void ready(const QString& enroll_nums = QStringLiteral("8")) {
    EXPECT_EQ(click_answering(kOpen), QStringLiteral("Open device OK!"));
    EXPECT_EQ(click_answering(kCalibrate), QStringLiteral("Adjust OK."));
    control<QCheckBox>(kLeaveCheck)->setChecked(false);
    control<QLineEdit>(kEnrollNums)->setText(enroll_nums);
    EXPECT_EQ(click_answering(kInitAlgSet), QStringLiteral("Set OK!\nNow you can start Enroll and Start!"));
  }
  QString status() { return control<QLabel>(kStatusLine)->text(); }
  // The controls with an id that are enabled.
  std::vector<int> enabled_ids() {
    std::vector<int> ids;
    for (QWidget* w : dialog_->findChildren<QWidget*>()) {
      bool number = false;
      const int id = w->objectName().toInt(&number);
      const bool control = qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QLineEdit*>(w);
      if (number && control && w->isEnabled()) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Members are built in declaration order, so clock_ must precede scoped_clock_, which is
  // constructed from it. Because members are destroyed in reverse order, the virtual clock and
  // dir_ outlive the bench and the dialog.
  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  platform::testing::TempDir dir_;
  std::unique_ptr<bench::Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> scoped_;
  std::unique_ptr<CSensorBenchDlg> dialog_;
  std::unique_ptr<platform::gui::QtPrompt> prompt_;
};

TEST_F(Window, StartsWithOnlyOpenAndOpensTheModule) {
  start({});
  // Id 2 is the control that hides the window (see ClosingDuringASearchStopsIt).
  EXPECT_EQ(enabled_ids(), (std::vector<int>{2, 1000}));
  const struct {
    int id;
    const char* caption;
  } captions[] = {{1000, "OpenDevice"},    {1002, "CloseDevice"},  {1003, "GetAdjData"},    {1004, "ConGetImg"},
                  {1008, "Cancel"},        {1017, "InitAlgSet"},   {1029, "FinishAlg"},     {1030, "Search"},
                  {1032, "JudgeAdjData"},  {1033, "No glue block"}, {1034, "Have glue block"}};
  for (const auto& c : captions) EXPECT_EQ(control<QPushButton>(c.id)->text(), QString::fromUtf8(c.caption)) << c.id;
  EXPECT_EQ(control<QLineEdit>(kTemplatePath)->text().toStdString(), (dir_.path() / "Tmp").string());
  EXPECT_EQ(control<QLineEdit>(kEnrollNums)->text(), QStringLiteral("8"));
  EXPECT_TRUE(control<QCheckBox>(kLeaveCheck)->isChecked());

  QString title;
  EXPECT_EQ(click_answering(kOpen, QStringLiteral("OK"), &title), QStringLiteral("Open device OK!"));
  EXPECT_EQ(title, QStringLiteral("Information"));
  // The device line is polled rather than read once, and only its ending is compared.
  EXPECT_TRUE(gt::wait_until([&] { return control<QLabel>(kDeviceLine)->text().endsWith(",Ver=RE5131Z_OV0.09"); }));
  EXPECT_EQ(enabled_ids(), (std::vector<int>{2, 1002, 1003, 1017, 1032, 1033, 1034, 1036, 1060}));

  QTest::mouseClick(control<QPushButton>(kClose), Qt::LeftButton);
  EXPECT_TRUE(gt::wait_until([&] { return control<QLabel>(kDeviceLine)->text() == QStringLiteral("Device is Closed."); }));
  // With the device closed, Open comes back, while 1032 to 1034 stay enabled.
  EXPECT_EQ(enabled_ids(), (std::vector<int>{2, 1000, 1032, 1033, 1034}));
}

TEST_F(Window, EnrollsAFingerAndFindsIt) {
  std::vector<Scene> schedule;
  // Four Finger scenes, numbered 1 to 4, are followed by one numbered 16. ready("4") below asks
  // for four samples per finger.
  for (int k = 1; k <= 4; ++k) schedule.push_back({Kind::Finger, 3, k, 1});
  schedule.push_back({Kind::Finger, 3, 16, 1});
  start(schedule);
  ready(QStringLiteral("4"));
  EXPECT_TRUE(control<QCheckBox>(1021)->isEnabled());
  EXPECT_FALSE(control<QLineEdit>(kEnrollNums)->isEnabled()) << "settings are fixed once applied";
  EXPECT_EQ(control<QCheckBox>(1021)->text(), QStringLiteral("LEFT-3"));

  QString title;
  EXPECT_EQ(click_answering(1021, QStringLiteral("Yes"), &title), QStringLiteral("Are you sure to enroll current finger? (Y/N)"));
  EXPECT_EQ(title, QStringLiteral("Information"));
  // Enrolment runs through all four samples in the background, which is why the wait is 30 s.
  ASSERT_TRUE(gt::wait_until([&] { return status().contains(QStringLiteral("Enroll Finished.FgID=3")); }, 30000)) << status().toStdString();
  ASSERT_TRUE(gt::wait_until([&] { return control<QCheckBox>(1021)->isChecked() && control<QPushButton>(kSearch)->isEnabled(); }));
  EXPECT_FALSE(control<QLabel>(kPicture)->pixmap().isNull()) << "the last sample is shown";
  // The template file is expected to be exactly 640000 bytes. The image is named after finger 3
  // and the fourth sample.
  EXPECT_EQ(fs::file_size(dir_.path() / "Tmp" / "3.mbx"), 640000u);
  EXPECT_TRUE(fs::exists(dir_.path() / "Tmp" / "3_4.bmp"));

  // With Once checked, a single search attempt ends the run, so the counters settle at "1/1".
  control<QCheckBox>(kOnce)->setChecked(true);
  QTest::mouseClick(control<QPushButton>(kSearch), Qt::LeftButton);
  ASSERT_TRUE(gt::wait_until([&] { return control<QLabel>(kCounters)->text() == QStringLiteral("1/1"); }, 30000));
  EXPECT_TRUE(status().contains(QStringLiteral("Searck OK, nFgID=3, LEFT-3,Score="))) << status().toStdString();
  EXPECT_TRUE(gt::wait_until([&] { return control<QPushButton>(kSearch)->isEnabled(); }));

  // Finishing disables the finger boxes again and re-enables the settings edits that InitAlgSet
  // fixed.
  EXPECT_EQ(click_answering(kFinishAlg), QStringLiteral("Do Finish!\nThe scene has been cleaned up and written back."));
  EXPECT_TRUE(gt::wait_until([&] { return !control<QCheckBox>(1021)->isEnabled(); }));
  EXPECT_TRUE(control<QLineEdit>(kEnrollNums)->isEnabled());
}

TEST_F(Window, AnEditOutOfRangeAppliesNothing) {
  start({});
  EXPECT_EQ(click_answering(kOpen), QStringLiteral("Open device OK!"));
  EXPECT_EQ(click_answering(kCalibrate), QStringLiteral("Adjust OK."));
  // 31 is one above the accepted range of 1 to 30.
  control<QLineEdit>(kEnrollNums)->setText(QStringLiteral("31"));
  EXPECT_EQ(click_answering(kInitAlgSet), QStringLiteral("1.2 Enroll Nums: Please enter an integer between 1 and 30."));
  EXPECT_FALSE(control<QCheckBox>(1019)->isEnabled());
  // Nothing is applied: the finger box stays disabled, the controller keeps 8, and no template
  // folder is created.
  EXPECT_EQ(dialog_->controller().settings().enroll_nums, 8);
  EXPECT_FALSE(fs::exists(dir_.path() / "Tmp"));
}

TEST_F(Window, ProductionCalibrationOfABlankModule) {
  // The empty scene and the glue-block scene follow the order in which the two production steps
  // succeed below.
  start({{Kind::Empty, 0, 0, 1}, {Kind::GlueBlock, 0, 0, 1}}, /*blank=*/true);
  EXPECT_EQ(click_answering(kOpen), QStringLiteral("Open device OK!"));
  EXPECT_EQ(click_answering(kJudgeAdjData), QStringLiteral("ERR: No AdjImg!!!"));
  EXPECT_EQ(click_answering(kHaveGlueBlock), QStringLiteral("ERR: T_SetAdjData1 failed!")) << "the first step comes first";
  EXPECT_EQ(click_answering(kNoGlueBlock), QStringLiteral("Success"));
  EXPECT_EQ(click_answering(kHaveGlueBlock), QStringLiteral("Success."));
  EXPECT_EQ(click_answering(kJudgeAdjData), QStringLiteral("Get AdjImg OK."));
}

TEST_F(Window, ClosingDuringASearchStopsIt) {
  start({});
  ready();
  // Without Once, and with an empty schedule, the search keeps waiting for a finger until it is
  // stopped.
  QTest::mouseClick(control<QPushButton>(kSearch), Qt::LeftButton);
  ASSERT_TRUE(gt::wait_until([&] { return control<QPushButton>(kCancel)->isEnabled(); }));
  EXPECT_FALSE(control<QPushButton>(kSearch)->isEnabled());
  EXPECT_FALSE(control<QCheckBox>(1019)->isEnabled());
  EXPECT_EQ(status(), QStringLiteral(">>Please touch on you finger..."));
  QTest::mouseClick(control<QPushButton>(2), Qt::LeftButton);
  // Both checks come straight after the click, with no wait, so the controller must already be
  // stopped when the window closes.
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_FALSE(dialog_->controller().running());
}

TEST_F(Window, CancelEndsTheWorker) {
  start({});
  ready();
  QTest::mouseClick(control<QPushButton>(kSearch), Qt::LeftButton);
  ASSERT_TRUE(gt::wait_until([&] { return control<QPushButton>(kCancel)->isEnabled(); }));
  QTest::mouseClick(control<QPushButton>(kCancel), Qt::LeftButton);
  // The run counts as ended only when Search is enabled again and Cancel is disabled.
  EXPECT_TRUE(gt::wait_until([&] { return control<QPushButton>(kSearch)->isEnabled() && !control<QPushButton>(kCancel)->isEnabled(); }));
  EXPECT_FALSE(dialog_->controller().running());
}

// The worker rewrites the display image in place for every frame; the window shows the frame it
// was told about, not whatever the file holds (perhaps half written) when it gets to it.
TEST_F(Window, PictureIsTheFrameWrittenNotAFileRewrittenLater) {
  start({{Kind::Finger, 3, 1, 1}});
  ready();
  control<QCheckBox>(kOnce)->setChecked(true);
  ASSERT_TRUE(gt::wait_until([&] { return control<QPushButton>(kSearch)->isEnabled(); }));
  QTest::mouseClick(control<QPushButton>(kSearch), Qt::LeftButton);
  // The worker shows its one frame and ends while the window takes none of its reports.
  for (int i = 0; i < 30000 && dialog_->controller().running(); ++i) QThread::msleep(1);
  ASSERT_FALSE(dialog_->controller().running());
  const QString file = QString::fromStdString(dialog_->controller().display_image());
  const QImage written(file, "BMP");
  ASSERT_FALSE(written.isNull());
  // Truncating the file to 600 bytes leaves a BMP that cannot decode as the written frame, so a
  // picture read back from disk now would differ.
  ASSERT_TRUE(QFile::resize(file, 600));  // the next frame's write under way

  ASSERT_TRUE(gt::wait_until([&] { return !control<QLabel>(kPicture)->pixmap().isNull(); }));
  const QImage shown = control<QLabel>(kPicture)->pixmap().toImage();
  // The label shows the frame scaled 3x: a w×h frame appears as 3w×3h. The comparison is done in
  // RGB32, so format differences from the pixmap round trip do not count.
  EXPECT_EQ(shown.size(), written.size() * 3);
  EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
            QPixmap::fromImage(written).scaled(written.size() * 3).toImage().convertToFormat(QImage::Format_RGB32));
}

TEST_F(Window, ChineseCaptions) {
  // The language is set after SetUp's English but before start(), so the dialog is built with
  // these captions.
  platform::set_system_default_lang_id(platform::kLangChinese);
  start({});
  const struct {
    int id;
    const char* caption;
  } captions[] = {{1000, "打开设备"}, {1002, "关闭设备"},   {1003, "图像校准"},   {1004, "连续获取图像"},
                  {1008, "取消"},     {1017, "初始化设置"}, {1029, "结束调用"},   {1030, "搜索"},
                  {1032, "检测是否校准"}, {1033, "无胶块操作"}, {1034, "有胶块操作"}};
  for (const auto& c : captions) EXPECT_EQ(control<QPushButton>(c.id)->text(), QString::fromUtf8(c.caption)) << c.id;
  EXPECT_EQ(control<QCheckBox>(1019)->text(), QString::fromUtf8("左手-小指"));
  QString title;
  EXPECT_EQ(click_answering(kOpen, QStringLiteral("OK"), &title), QString::fromUtf8("打开设备成功!"));
}

}  // namespace
}  // namespace sensorbench
