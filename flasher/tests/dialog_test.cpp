// Flasher's window driven through its widgets, as a user would: against a scripted TargetCtl for
// the form's flows, and against the bench's simulated chip through TargetCtl and DevLink for the
// burns, whose flash a second process then reads back through JtagPod.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "bench/bench.h"
#include "demo_program.h"
#include "devices/device_bus.h"
#include "fake_tooldll.h"
#include "file_size_limit.h"
#include "flasher_dlg.h"
#include "gtest/gtest.h"
#include "gui_test.h"
#include "platform/gui/text_fit.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "scratch.h"

namespace flasher {
namespace {

namespace fs = std::filesystem;
namespace gt = platform::gui::test;
using platform::testing::read_file;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::testing::write_file;
using testing::FakeToolDll;
using testing::Section;

// Turns a UTF-8 literal into a QString for comparison with widget texts.
QString q(const char* text) { return QString::fromUtf8(text); }

template <typename W>
W* Child(QWidget* window, const char* name) {
  W* found = window->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// A box that opened: its icon, caption and text.
struct Shown {
  QMessageBox::Icon icon;
  std::string caption, text;
  bool operator==(const Shown&) const = default;
};

// Answers the next `count` boxes with OK, writing each down.
void AnswerBoxes(std::vector<Shown>& shown, int count, int timeout_ms = 20000) {
  // Each handler arms the next one before clicking OK, so a box that opens as soon as this one
  // closes is still answered. A count of 2 answers two boxes in a row.
  if (count == 0) return;
  gt::on_next_modal(
      [&shown, count, timeout_ms](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << "not a message box";
        shown.push_back({box->icon(), box->windowTitle().toStdString(), box->text().toStdString()});
        AnswerBoxes(shown, count - 1, timeout_ms);
        box->button(QMessageBox::Ok)->click();
      },
      timeout_ms);
}

// Picks a combo item with the keyboard, as a user does.
void Choose(QComboBox* combo, int index) {
  ASSERT_TRUE(combo->isEnabled());
  combo->setFocus();
  while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
  while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
  ASSERT_EQ(combo->currentIndex(), index);
}

// The window in a folder with the shipped chip list.
class Window {
 public:
  // Shows the window on the given DLL and folder, with a trailing slash. Pending events are
  // processed so that layout and visibility are settled before any check.
  Window(ToolDll& dll, const fs::path& folder, std::vector<std::string> args = {})
      : form(std::make_unique<FrmFlasher>(dll, folder.string() + "/", args)) {
    form->show();
    QApplication::processEvents();
  }
  QLabel* tip() { return Child<QLabel>(form.get(), "lblTip"); }
  QLineEdit* file() { return Child<QLineEdit>(form.get(), "bsEdtCodeFile"); }
  QPushButton* choose() { return Child<QPushButton>(form.get(), "bsSelFile"); }
  QComboBox* chips() { return Child<QComboBox>(form.get(), "bsChipType_cbb"); }
  QComboBox* modes() { return Child<QComboBox>(form.get(), "bsBurnMode_cbb"); }
  QTableWidget* list() { return Child<QTableWidget>(form.get(), "bsSkinListView1"); }
  QCheckBox* run() { return Child<QCheckBox>(form.get(), "RadRun"); }
  QProgressBar* gauge() { return Child<QProgressBar>(form.get(), "TbsGGBurn"); }
  QPushButton* start() { return Child<QPushButton>(form.get(), "btnStart"); }
  QPushButton* cancel() { return Child<QPushButton>(form.get(), "btnCancel"); }
  // Timer1 is looked up directly, so its absence records no failure here.
  QTimer* timer() { return form->findChild<QTimer*>(QStringLiteral("Timer1")); }
  void Start() { QTest::mouseClick(start(), Qt::LeftButton); }
  // Polls until the form's worker has finished, up to 30 seconds by default. Returns false on
  // timeout.
  bool Idle(int timeout_ms = 30000) {
    return gt::wait_until([this] { return !form->form().burning(); }, timeout_ms);
  }

  std::unique_ptr<FrmFlasher> form;
};

// Copies the chip list from the source tree named by TOOLKIT_SOURCE_DIR. The test stops if the
// variable is unset.
void CopyChipList(const fs::path& folder) {
  const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  fs::copy_file(fs::path(source) / "targetctl" / "ChipConfig.xml", folder / "ChipConfig.xml");
}

// ---- the form's flows, against a scripted TargetCtl ----

class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyChipList(dir_.path());
    a_ = dir_.file("a.elf");
    write_file(a_, "\x7f" "ELF");
    // The flows use a two-section a_ with both sections ticked.
    dll_.burnable[a_] = {Section(".text", 0x6, 0x80000100, 0x34, 0x400, true),
                         Section(".rodata", 0x2, 0x80000500, 0x434, 0x80, true)};
  }
  void TearDown() override { dll_.Release(); }

  TempDir dir_;
  std::string a_;
  FakeToolDll dll_;
};

TEST_F(Flows, TheFormShowsItsTextsAndGrowsWithTheSectionList) {
  Window w(dll_, dir_.path());
  EXPECT_EQ(w.form->windowTitle(), q("Burn program code to flash"));
  EXPECT_EQ(w.tip()->text(), q("Please select file first"));
  EXPECT_TRUE(w.tip()->font().bold());
  for (const char* text : {"ELF File: ", "Chip Type:", "Burn Mode"}) {
    bool found = false;
    for (QLabel* label : w.form->findChildren<QLabel*>()) found = found || label->text() == q(text);
    EXPECT_TRUE(found) << text;
  }
  EXPECT_EQ(w.choose()->text(), q("..."));
  EXPECT_EQ(w.run()->text(), q("Run after burned"));
  EXPECT_TRUE(w.run()->isChecked());
  EXPECT_EQ(w.start()->text(), q("Start(&S)"));
  EXPECT_EQ(w.cancel()->text(), q("Cancel(&C)"));
  ASSERT_EQ(w.modes()->count(), 3);
  EXPECT_EQ(w.modes()->itemText(0), q("Normal (Burn Embed Flash)"));
  EXPECT_EQ(w.modes()->itemText(1), q("Burn Embed Flash by Selected Sections"));
  EXPECT_EQ(w.modes()->itemText(2), q("Burn Embed Flash & Extend Flash "));
  ASSERT_EQ(w.chips()->count(), 2);
  EXPECT_EQ(w.chips()->currentText(), q("QV12 (512K, series 600)"));
  const char* columns[] = {"No.", "Section Infomation", "sh_flags", "sh_addr", "sh_size", "sh_offset"};
  const int widths[] = {40, 110, 52, 74, 74, 74};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(w.list()->horizontalHeaderItem(c)->text(), q(columns[c]));
    // The widths are minimums; a column may be wider where its texts need it.
    EXPECT_GE(w.list()->columnWidth(c), widths[c]) << "never narrower than the form's";
  }
  EXPECT_FALSE(w.gauge()->isVisible());
  EXPECT_FALSE(w.list()->isVisible());
  EXPECT_EQ(w.form->height(), 280);
  EXPECT_EQ(w.timer()->interval(), 1000);
  EXPECT_FALSE(w.timer()->isActive());

  // Mode 1 shows the list, grows the form from 280 to 390, and saves the file at once.
  Choose(w.modes(), 1);
  EXPECT_TRUE(w.list()->isVisible());
  EXPECT_EQ(w.form->height(), 390);
  EXPECT_EQ(read_file(dir_.file("Flasher.ini")), "[Flasher]\nBurnMode=1\nRunMode=1\nElfPath=\nChipIndex=0\n");
  Choose(w.modes(), 2);
  EXPECT_FALSE(w.list()->isVisible());
  EXPECT_EQ(w.form->height(), 280);
  // Clicking the ticked run box unticks it, which is saved as RunMode=0 beside BurnMode=2.
  QTest::mouseClick(w.run(), Qt::LeftButton);
  EXPECT_EQ(read_file(dir_.file("Flasher.ini")), "[Flasher]\nBurnMode=2\nRunMode=0\nElfPath=\nChipIndex=0\n");
}

// In this platform's font: the list's titles and the widest values of every column, the combos'
// items, the labels and the buttons show whole, and the list needs no sideways scrolling.
TEST_F(Flows, EveryTextShowsWholeInItsControl) {
  // All flag bits give the widest flag text, "A+W+X+M", and eight-digit address, size and offset
  // values give the widest hex cells.
  dll_.burnable[a_] = {Section(".text", 0xF0000007u, 0xFFFFFFFFu, 0xDDDDDDDDu, 0xBBBBBBBBu, true),
                       Section(".rodata", 0x2, 0x80000500, 0x434, 0x80, false)};
  Window w(dll_, dir_.path(), {a_});
  Choose(w.modes(), 1);
  QTableWidget* list = w.list();
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->item(0, 2)->text(), q("A+W+X+M"));
  for (int c = 0; c < list->columnCount(); ++c) {
    QStringList texts;
    for (int r = 0; r < list->rowCount(); ++r) texts << list->item(r, c)->text();
    // Each column must be at least as wide as its widest text needs. The first column, which
    // carries the check box, is measured with the last argument set.
    EXPECT_LE(platform::gui::column_width_for(*list, c, texts, c == 0), list->columnWidth(c))
        << list->horizontalHeaderItem(c)->text().toStdString();
  }
  // A horizontal scroll maximum of 0 means the list never needs scrolling sideways.
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "every column in view";
  for (QComboBox* combo : {w.chips(), w.modes()})
    for (int i = 0; i < combo->count(); ++i)
      EXPECT_TRUE(platform::gui::shows_whole(*combo, combo->itemText(i))) << combo->itemText(i).toStdString();
  for (QLabel* label : w.form->findChildren<QLabel*>())
    if (!label->text().isEmpty()) {
      EXPECT_TRUE(platform::gui::shows_whole(*label, label->text())) << label->text().toStdString();
    }
  for (const char* banner : {"Please select file first", "Burning , please wait...", "Update success"})
    EXPECT_TRUE(platform::gui::shows_whole(*w.tip(), q(banner))) << banner;
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{w.choose(), w.run(), w.start(), w.cancel()})
    EXPECT_TRUE(platform::gui::shows_whole(*button, button->text())) << button->text().toStdString();
}

TEST_F(Flows, TheFileButtonOpensTheDialogInTheFilesFolderAndListsTheChosenFile) {
  // The path from the command line does not exist, yet the dialog still opens in its folder. The
  // handler records what the dialog offers, picks a_, and accepts.
  Window w(dll_, dir_.path(), {dir_.file("nothing.elf")});
  Choose(w.modes(), 1);
  QStringList filters;
  QString folder;
  gt::on_next_modal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    folder = dialog->directory().absolutePath();
    dialog->selectFile(QString::fromStdString(a_));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  QTest::mouseClick(w.choose(), Qt::LeftButton);
  EXPECT_EQ(folder.toStdString(), dir_.path().string());
  EXPECT_EQ(filters, (QStringList{q("*.elf;*.axf (*.elf *.axf)"), q("*.* (*)")}));
  EXPECT_EQ(w.file()->text().toStdString(), a_);
  ASSERT_EQ(w.list()->rowCount(), 2);
  const char* row0[] = {"1", ".text", "A+X", "0x80000100", "0x400", "0x34"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(w.list()->item(0, c)->text(), q(row0[c])) << c;
  EXPECT_EQ(w.list()->item(0, 2)->textAlignment(), Qt::AlignCenter);
  EXPECT_EQ(w.list()->item(1, 0)->checkState(), Qt::Checked);
  // Choosing the file saves its path with the mode and chip already set.
  EXPECT_EQ(read_file(dir_.file("Flasher.ini")), "[Flasher]\nBurnMode=1\nRunMode=1\nElfPath=" + a_ + "\nChipIndex=0\n");
}

TEST_F(Flows, TheGaugeClimbsEverySecondWhileTheFormWaitsForTheBurn) {
  Window w(dll_, dir_.path(), {a_});
  Choose(w.modes(), 1);
  // Unticked by the user: the burn gets the row's state.
  w.list()->item(1, 0)->setCheckState(Qt::Unchecked);
  dll_.Hold();
  w.Start();
  EXPECT_EQ(w.tip()->text(), q("Burning , please wait..."));
  EXPECT_TRUE(w.gauge()->isVisible());
  EXPECT_EQ(w.gauge()->value(), 0);
  EXPECT_TRUE(w.timer()->isActive());
  // Nothing that changes the burn can be changed during it.
  for (QWidget* control :
       std::initializer_list<QWidget*>{w.start(), w.cancel(), w.chips(), w.choose(), w.modes(), w.run()})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  // A wait cursor is overridden for the whole burn and removed at its end.
  EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
            Qt::WaitCursor);
  // Waits up to three seconds for the first one-second tick.
  ASSERT_TRUE(gt::wait_until([&] { return w.gauge()->value() >= 10; }, 3000)) << "one tick of Timer1";
  EXPECT_EQ(w.gauge()->value() % 10, 0) << "ten a tick";
  // Both closing the window and pressing Escape are refused while the burn runs.
  w.form->close();
  QTest::keyClick(w.form.get(), Qt::Key_Escape);
  EXPECT_TRUE(w.form->isVisible()) << "the form does not close during a burn";

  dll_.Release();
  ASSERT_TRUE(w.Idle());
  // The burn gets .rodata as unticked, with a count of 2.
  EXPECT_EQ(dll_.Calls().back(), "BurnSelect(" + a_ + ",[.text=1 .rodata=0],2,1,null,0,0)");
  EXPECT_EQ(w.tip()->text(), q("Update success"));
  EXPECT_EQ(w.gauge()->value(), 100);
  EXPECT_FALSE(w.timer()->isActive());
  for (QWidget* control :
       std::initializer_list<QWidget*>{w.start(), w.cancel(), w.chips(), w.choose(), w.modes(), w.run()})
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Once the burn has ended, Cancel closes the form.
  QTest::mouseClick(w.cancel(), Qt::LeftButton);
  EXPECT_FALSE(w.form->isVisible());
}

TEST_F(Flows, AFailedBurnShowsItsErrorBoxAndHidesTheGauge) {
  Window w(dll_, dir_.path(), {a_});
  // Result 3 gives a critical box with caption "Flasher". The banner keeps its burning text, and
  // Start is enabled again.
  dll_.result = 3;
  std::vector<Shown> shown;
  AnswerBoxes(shown, 1);
  w.Start();
  ASSERT_TRUE(w.Idle());
  EXPECT_EQ(shown, (std::vector<Shown>{{QMessageBox::Critical, "Flasher", "Update failed,please retry!"}}));
  EXPECT_FALSE(w.gauge()->isVisible());
  EXPECT_EQ(w.tip()->text(), q("Burning , please wait..."));
  EXPECT_TRUE(w.start()->isEnabled());
}

// A file from the command line that does not exist is shown in the edit box; Start says so.
TEST_F(Flows, AMissingFileFromTheCommandLineIsShownAndStartAsksForAValidOne) {
  const std::string missing = dir_.file("missing.elf");
  Window w(dll_, dir_.path(), {missing});
  EXPECT_EQ(w.file()->text().toStdString(), missing);
  std::vector<Shown> shown;
  AnswerBoxes(shown, 1);
  w.Start();
  EXPECT_EQ(shown, (std::vector<Shown>{{QMessageBox::Information, "Flasher",
                                        "Please select valid file will be burned to flash!"}}));
  EXPECT_FALSE(w.form->form().burning());
}

TEST_F(Flows, StartWithoutAFileShowsTheInformationBox) {
  Window w(dll_, dir_.path());
  std::vector<Shown> shown;
  AnswerBoxes(shown, 1);
  w.Start();
  EXPECT_EQ(shown, (std::vector<Shown>{{QMessageBox::Information, "Flasher",
                                        "Please select valid file will be burned to flash!"}}));
  EXPECT_FALSE(w.gauge()->isVisible());
  // The single call is the chip setting made at start-up.
  EXPECT_TRUE(dll_.Calls().size() == 1) << "the chip settings only";
}

TEST_F(Flows, ATypedFileInSelectedModeIsListedBeforeItBurns) {
  const std::string b = dir_.file("b.elf");
  write_file(b, "\x7f" "ELF");
  dll_.burnable[b] = {Section(".text", 0x6, 0x80000100, 0x34, 0x100, true)};
  Window w(dll_, dir_.path(), {a_});
  Choose(w.modes(), 1);
  // Selecting all first makes the typed path replace the whole text.
  w.file()->selectAll();
  QTest::keyClicks(w.file(), QString::fromStdString(b));
  std::vector<Shown> shown;
  AnswerBoxes(shown, 1);
  w.Start();
  EXPECT_EQ(shown, (std::vector<Shown>{{QMessageBox::Information, "Flasher",
                                        "The section list was reloaded, please check the sections and press Start "
                                        "again."}}));
  EXPECT_EQ(w.list()->rowCount(), 1);
  EXPECT_EQ(w.list()->item(0, 4)->text(), q("0x100"));
  // The last call is the new file's list read, so Start burned nothing.
  EXPECT_EQ(dll_.Calls().back(), "GetSectionlist(" + b + ",buffer,0)") << "no burn";
}

// ---- burns into the bench's chip through TargetCtl ----

// What a second process reads from the bench's flash through JtagPod.
std::string ReadBack(const fs::path& bench, uint32_t address, std::size_t count) {
  // Runs the JtagPod client with the simulated devices and the bench folder in its environment. It
  // reads count bytes at the address, given in hex, writing the output to read.txt beside the
  // bench folder; the trailing newline is dropped.
  const ScopedEnv devices("TOOLKIT_DEVICES", "sim");
  const ScopedEnv folder("TOOLKIT_BENCH_DIR", bench.string());
  const fs::path out = bench.parent_path() / "read.txt";
  char hex[16];
  // The address goes out as lowercase hex without 0x; 16 characters hold any 32-bit value.
  std::snprintf(hex, sizeof hex, "%x", address);
  const platform::ProcessExit exit =
      platform::run_process({JTAGPOD_CLIENT, "read", hex, std::to_string(count)}, out.string());
  EXPECT_TRUE(exit.succeeded()) << read_file(out);
  std::string line = read_file(out);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Two lowercase digits per byte, the same form as ReadBack's text, so the two compare directly.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// Erased flash reads as 0xff bytes, which is two 'f' characters per byte.
std::string Erased(std::size_t count) { return std::string(2 * count, 'f'); }

class Burns : public ::testing::Test {
 protected:
  // The demo program is written first, then the bench is set up in its own folder. The device
  // backend is pointed at the bench's bus, and the host folder is set to the test folder until
  // TearDown clears it.
  void SetUp() override {
    CopyChipList(dir_.path());
    program_ = dir_.file("demo.elf");
    ASSERT_TRUE(demo_.Write(program_));
    bench::Settings settings;
    settings.folder = bench_dir().string();
    settings.blank_module.reset();
    settings.first_usb = bench::FirstUsb::Arc;
    bench_ = std::make_unique<bench::Bench>(std::move(settings));
    ASSERT_NE(bench_->isp(), nullptr);
    backend_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
    platform::set_host_folder(dir_.path().string());
  }
  void TearDown() override {
    // The window goes first, since destroying it waits for any burn still using the bench.
    window_.reset();
    EndBench();
    platform::set_host_folder("");
  }
  fs::path bench_dir() const { return dir_.path() / "bench"; }
  Window& Open(std::vector<std::string> args) {
    window_ = std::make_unique<Window>(dll_, dir_.path(), std::move(args));
    return *window_;
  }
  // A burn that succeeds, then the form closed and the bench ended.
  void BurnAndClose(Window& w) {
    w.Start();
    ASSERT_TRUE(w.Idle());
    EXPECT_EQ(w.tip()->text(), q("Update success"));
    EXPECT_EQ(w.gauge()->value(), 100);
    window_.reset();
    EndBench();
  }
  // The bench gives its files up, so that another process can have them.
  void EndBench() {
    // The backend was made from the bench's bus, so it is released before the bench.
    backend_.reset();
    bench_.reset();
  }
  // The internal flash behind the program's code, then the SQI flash behind its table.
  std::string Text() { return ReadBack(bench_dir(), DemoProgram::kTextAddr, demo_.text.size()); }
  std::string Rodata() { return ReadBack(bench_dir(), DemoProgram::kRodataAddr, demo_.rodata.size()); }
  std::string Sqi() { return ReadBack(bench_dir(), DemoProgram::kSqiAddr, demo_.sqi.size()); }

  TempDir dir_;
  DemoProgram demo_;
  std::string program_;
  TargetCtlDll dll_;
  std::unique_ptr<bench::Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> backend_;
  std::unique_ptr<Window> window_;
};

// The demo program is written whole or reported as not written (a full disk), never half.
TEST(DemoProgram, AWriteThatFailsIsReportedAndLeavesNothing) {
  TempDir dir;
  const std::string path = dir.file("demo.elf");
  {
    // A 100-byte limit on file size makes the write fail. After the failure no file remains, and
    // an unlimited write gives exactly Elf().size() bytes.
    const testsupport::FileSizeLimit limit(100);
    EXPECT_FALSE(flasher::DemoProgram().Write(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(flasher::DemoProgram().Write(path));
  EXPECT_EQ(std::filesystem::file_size(path), flasher::DemoProgram().Elf().size());
}

// Normal mode writes .text and .rodata, while the SQI flash still reads as erased.
TEST_F(Burns, NormalModeBurnsEveryInternalFlashSection) {
  BurnAndClose(Open({program_}));
  EXPECT_EQ(Text(), Hex(demo_.text));
  EXPECT_EQ(Rodata(), Hex(demo_.rodata));
  EXPECT_EQ(Sqi(), Erased(demo_.sqi.size())) << "the internal flash only";
}

TEST_F(Burns, SelectedModeBurnsOnlyTheTickedSections) {
  Window& w = Open({program_});
  Choose(w.modes(), 1);
  // .sqi is not offered, so the list has two rows.
  ASSERT_EQ(w.list()->rowCount(), 2) << "the sections in the internal flash";
  ASSERT_EQ(w.list()->item(1, 1)->text(), q(".rodata"));
  w.list()->item(1, 0)->setCheckState(Qt::Unchecked);
  BurnAndClose(w);
  EXPECT_EQ(Text(), Hex(demo_.text));
  EXPECT_EQ(Rodata(), Erased(demo_.rodata.size()));
  EXPECT_EQ(Sqi(), Erased(demo_.sqi.size()));
}

TEST_F(Burns, SelectedModeWithNothingTickedSaysSo) {
  Window& w = Open({program_});
  Choose(w.modes(), 1);
  // With every row unticked, TargetCtl reports "Not selected sections.".
  for (int r = 0; r < w.list()->rowCount(); ++r) w.list()->item(r, 0)->setCheckState(Qt::Unchecked);
  std::vector<Shown> shown;
  AnswerBoxes(shown, 1);
  w.Start();
  ASSERT_TRUE(w.Idle());
  EXPECT_EQ(shown, (std::vector<Shown>{{QMessageBox::Critical, "Flasher", "Not selected sections."}}));
}

TEST_F(Burns, ExtendModeBurnsTheInternalAndTheSqiFlash) {
  Window& w = Open({program_});
  Choose(w.modes(), 2);
  BurnAndClose(w);
  EXPECT_EQ(Text(), Hex(demo_.text));
  EXPECT_EQ(Rodata(), Hex(demo_.rodata));
  EXPECT_EQ(Sqi(), Hex(demo_.sqi));
}

TEST_F(Burns, AnotherChipShowsTargetCtlsBoxThenUnknowError) {
  // Chip 108 makes TargetCtl show its own box first, compared as it stands, and then the form's
  // unknown error. The internal flash stays erased.
  Window& w = Open({program_, "QV08 (SDRAM, series 3008)"});
  ASSERT_EQ(w.form->form().chip_type(), 108);
  std::vector<Shown> shown;
  AnswerBoxes(shown, 2);
  w.Start();
  ASSERT_TRUE(w.Idle());
  // The form may be idle before the second box has opened, so this waits for both boxes.
  ASSERT_TRUE(gt::wait_until([&] { return shown.size() == 2; }));
  EXPECT_EQ(shown[0].caption, "温馨提示*_*");
  EXPECT_EQ(shown[0].text, "芯片类型不匹配!!!");
  EXPECT_EQ(shown[1], (Shown{QMessageBox::Critical, "Flasher", "Unknow error."}));
  EXPECT_FALSE(w.gauge()->isVisible());
  window_.reset();
  EndBench();
  EXPECT_EQ(Text(), Erased(demo_.text.size())) << "nothing burnt";
}

}  // namespace
}  // namespace flasher
