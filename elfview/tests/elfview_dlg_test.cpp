// ElfView's main flows through its real widgets, as a user would drive them, on the offscreen
// platform: message boxes and file dialogs are the real Qt ones, answered when they open.
#include "elfview_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "fixture.h"
#include "formatted_dat.h"
#include "gui_test.h"
#include "platform/gui/qt_prompt.h"
#include "platform/gui/text_fit.h"

using namespace elfview;
using namespace elfview::test;
namespace fs = std::filesystem;
namespace gt = platform::gui::test;

namespace {

// Controls are found by object name, which is the decimal control id. A missing control records a
// test failure and comes back as null.
template <typename Widget>
Widget* child(QWidget* window, int id) {
  auto* found = window->findChild<Widget*>(QString::number(id));
  EXPECT_NE(found, nullptr) << "no control " << id;
  return found;
}

// Clicks a check box or radio button on its indicator, where a user aims.
void tick(QAbstractButton* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

// Each test gets a fresh temporary folder holding prog.elf and a ChipConfig.xml with two chips. It
// then gets a shown CElfViewDlg made with that folder plus a trailing slash. list_ is the section
// list, control 1001.
class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_folder();
    elf_ = folder_ / "prog.elf";
    write_file(elf_, test_elf());
    // The two flash bases match the test ELF: .text starts at 0x10000000 and .data at 0x90000000,
    // and ModesAndTheChipCombo relies on both.
    write_file(folder_ / "ChipConfig.xml",
               std::string("<ChipClassifyList><A Describe=\"QV12 (512K)\" FlashAddrBase=\"10000000\"/>"
                           "<B Describe=\"QV11 (256K)\" FlashAddrBase=\"90000000\"/></ChipClassifyList>"));
    dialog_ = std::make_unique<CElfViewDlg>(folder_.string() + "/");
    prompt_.set_owner(dialog_.get());
    dialog_->show();
    // Mouse and key events go to real widgets, so the window must be exposed before a test starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    list_ = child<CJ_ListCtrlEx>(dialog_.get(), 1001);
  }
  void TearDown() override {
    // The dialog is destroyed before its folder is removed.
    dialog_.reset();
    fs::remove_all(folder_);
  }

  // Answers the next message box with OK and gives its title, text and icon.
  void read_next_box(QString* title, QString* text, QMessageBox::Icon* icon = nullptr) {
    // The handler runs when the next modal window opens, so it must be armed before the action
    // that opens the box. Clicking OK ends the box's modal loop and lets that action return.
    gt::on_next_modal([=](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      *title = box->windowTitle();
      *text = box->text();
      if (icon) *icon = box->icon();
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
  }

  void open_elf() {
    // Armed before the click on control 1003, which opens the file chooser. The handler checks the
    // first filter, picks the ELF and accepts.
    gt::on_next_modal([this](QWidget* modal) {
      auto* chooser = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(chooser, nullptr);
      EXPECT_EQ(chooser->nameFilters().first(), QStringLiteral("Elf file (*.elf *.axf)"));
      chooser->selectFile(QString::fromStdString(elf_.string()));
      // QFileDialog keeps its accept override protected, and calling accept through QDialog
      // reaches the same override.
      static_cast<QDialog*>(chooser)->accept();
    });
    QTest::mouseClick(child<QPushButton>(dialog_.get(), 1003), Qt::LeftButton);
  }

  // Clicks "导出烧写文件", saves as `name` and answers the report; gives the report's text.
  QString export_as(const QString& name) {
    QString title, text;
    // Runs inside the click on control 1006. It arms the report-box handler before accepting,
    // because that box opens as soon as the save goes through. By the time the click returns,
    // title and text are filled.
    gt::on_next_modal([&, name](QWidget* modal) {
      auto* chooser = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(chooser, nullptr);
      chooser->setDirectory(QString::fromStdString(folder_.string()));
      chooser->selectFile(name);
      read_next_box(&title, &text);
      static_cast<QDialog*>(chooser)->accept();
    });
    QTest::mouseClick(child<QPushButton>(dialog_.get(), 1006), Qt::LeftButton);
    EXPECT_EQ(title, QString::fromUtf8("操作成功"));
    return text;
  }

  QString cell(int row, int column) const { return list_->model()->index(row, column).data().toString(); }
  // The tick is the check state of column 0.
  bool ticked(int row) const { return list_->model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked; }

  void press_hot_key(Qt::Key key) { QTest::keyClick(list_, key, Qt::ControlModifier | Qt::AltModifier); }

  fs::path folder_, elf_;
  platform::gui::QtPrompt prompt_;
  std::unique_ptr<CElfViewDlg> dialog_;
  CJ_ListCtrlEx* list_ = nullptr;
};

TEST_F(Flows, OpenTickAndExport) {
  EXPECT_EQ(dialog_->windowTitle(), QString::fromUtf8("ELF解析工具(支持axf) V1.06"));
  EXPECT_FALSE(child<QComboBox>(dialog_.get(), 1010)->isEnabled());
  EXPECT_FALSE(child<QPushButton>(dialog_.get(), 1007)->isVisible());
  open_elf();
  EXPECT_EQ(child<QLineEdit>(dialog_.get(), 1002)->text(), QString::fromStdString(elf_.string()));
  // There is one row for each of the six sections, the null section included, so .text is row 1.
  ASSERT_EQ(list_->model()->rowCount(), 6);
  EXPECT_EQ(cell(1, 1), QStringLiteral(".text"));
  EXPECT_EQ(cell(1, 2), QStringLiteral("A+X"));
  EXPECT_EQ(cell(1, 3), QStringLiteral("0x10000000"));
  // Sections 1 and 2, the two the load segment covers, start ticked.
  EXPECT_TRUE(ticked(1));
  EXPECT_TRUE(ticked(2));
  // Odd rows are drawn shaded.
  EXPECT_EQ(list_->model()->index(1, 3).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(245, 238, 228));
  EXPECT_EQ(list_->model()->index(2, 3).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(250, 250, 245));

  // Untick .rodata with the keyboard.
  list_->setFocus();
  // Space toggles the tick of the current row, so the current index is moved to .rodata first.
  list_->setCurrentIndex(list_->model()->index(2, 0));
  QTest::keyClick(list_, Qt::Key_Space);
  EXPECT_FALSE(ticked(2));

  // The name has no extension, and the file is saved as ElfDate.dat.
  const QString report = export_as(QStringLiteral("ElfDate"));
  const fs::path out = folder_ / "ElfDate.dat";
  // 1045 = 9 + 8 + 0x400 + 4, the same sum as the encrypted export below with .rodata's 8 + 13
  // removed. The u32 at offset 9 is .text's length, 0x400.
  EXPECT_EQ(report, QString::fromUtf8("Success\n数据文件路径：%1\nSectionNums：1\n写入数据大小：1045").arg(QString::fromStdString(out.string())));
  const std::vector<uint8_t> file = read_file(out);
  ASSERT_EQ(file.size(), 1045u);
  EXPECT_EQ(formatted_dat::get_u32(file, 0), 0x12345678u);
  EXPECT_EQ(formatted_dat::get_u32(file, 4), kEntry);
  EXPECT_EQ(formatted_dat::get_u32(file, 9), 0x400u);
}

// In this platform's font every title and cell of the listed sections shows whole, a 32-bit value
// included, with every column in view; and so do the dialog's captions.
TEST_F(Flows, EveryTextShowsWholeInItsControl) {
  open_elf();
  ASSERT_EQ(list_->model()->rowCount(), 6);
  QAbstractItemModel* model = list_->model();
  for (int c = 0; c < model->columnCount(); ++c) {
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r) texts << cell(r, c);
    // Columns from 3 on show 0x hex values, so an eight-digit value is measured too; this proves
    // any 32-bit value fits.
    if (c >= 3) texts << QStringLiteral("0x%1").arg(0xDEADBEEFu, 0, 16);
    // Column 0, which carries the ticks, is measured with the last argument true.
    EXPECT_LE(platform::gui::column_width_for(*list_, c, texts, c == 0), list_->columnWidth(c))
        << model->headerData(c, Qt::Horizontal).toString().toStdString();
  }
  EXPECT_EQ(cell(3, 3), QStringLiteral("0x90000000"));
  // A horizontal scroll range of 0 means every column fits in the list's width.
  EXPECT_EQ(list_->horizontalScrollBar()->maximum(), 0) << "every column in view";
  for (QAbstractButton* button : dialog_->findChildren<QAbstractButton*>())
    if (button->isVisible()) {
      EXPECT_TRUE(platform::gui::shows_whole(*button, button->text())) << button->text().toStdString();
    }
}

TEST_F(Flows, ModesAndTheChipCombo) {
  open_elf();
  // Control 1009 switches to the chip view: the chip combo turns on and check box 1004 turns off.
  QTest::mouseClick(child<QRadioButton>(dialog_.get(), 1009), Qt::LeftButton);
  EXPECT_TRUE(child<QComboBox>(dialog_.get(), 1010)->isEnabled());
  EXPECT_FALSE(child<QCheckBox>(dialog_.get(), 1004)->isEnabled());
  EXPECT_EQ(list_->model()->rowCount(), 3);  // .text, the gap, .rodata
  auto* chips = child<QComboBox>(dialog_.get(), 1010);
  EXPECT_EQ(chips->itemText(1), QString::fromUtf8("QV11 (256K)"));
  chips->setFocus();
  QTest::keyClick(chips, Qt::Key_Down);  // the next chip, as a user picks it
  // At QV11's base, 0x90000000, the list holds two rows, with .data first.
  EXPECT_EQ(list_->model()->rowCount(), 2);
  EXPECT_EQ(cell(0, 1), QStringLiteral(".data"));
  QTest::mouseClick(child<QRadioButton>(dialog_.get(), 1008), Qt::LeftButton);
  EXPECT_EQ(list_->model()->rowCount(), 6);
  QTest::mouseClick(child<QCheckBox>(dialog_.get(), 1005), Qt::LeftButton);
  EXPECT_EQ(list_->model()->rowCount(), 2);
}

TEST_F(Flows, AddARegisterCellAndExportIt) {
  open_elf();
  // Check box 1013 shows the register button 1007, which was hidden until now.
  QTest::mouseClick(child<QCheckBox>(dialog_.get(), 1013), Qt::LeftButton);
  auto* registers = child<QPushButton>(dialog_.get(), 1007);
  ASSERT_TRUE(registers->isVisible());

  QString error_text;
  gt::on_next_modal([&](QWidget* modal) {
    ASSERT_EQ(modal->windowTitle(), QString::fromUtf8("配置寄存器"));
    auto* rows = child<CJ_ListCtrlEx>(modal, 1001);
    ASSERT_EQ(rows->model()->rowCount(), 3);
    EXPECT_EQ(rows->model()->index(0, 0).data().toString(), QStringLiteral("0xfc00d01c"));
    EXPECT_EQ(rows->model()->index(2, 1).data().toString(), QStringLiteral("0x10000800"));
    // A field left empty is refused.
    QString title;
    // Armed here, inside the register dialog's handler, because the refusal box opens from the add
    // click on control 1000 while the register dialog is still modal.
    read_next_box(&title, &error_text);
    QTest::mouseClick(child<QPushButton>(modal, 1000), Qt::LeftButton);
    // The address field takes hex digits only, eight at most.
    QTest::keyClicks(child<QLineEdit>(modal, 1002), QStringLiteral("0x1000ABCDEF"));
    // From "0x1000ABCDEF" the field keeps 0, drops x, takes 1000ABC and refuses D, E and F as a
    // ninth and later character.
    EXPECT_EQ(child<QLineEdit>(modal, 1002)->text(), QStringLiteral("01000ABC"));
    QTest::keyClicks(child<QLineEdit>(modal, 1014), QStringLiteral("55"));
    child<QSpinBox>(modal, 1015)->setValue(3);
    QTest::mouseClick(child<QPushButton>(modal, 1000), Qt::LeftButton);
    ASSERT_EQ(rows->model()->rowCount(), 4);
    // Added rows keep the address as typed, with the 0x prefix added in front.
    EXPECT_EQ(rows->model()->index(3, 0).data().toString(), QStringLiteral("0x01000ABC"));
    EXPECT_EQ(rows->model()->index(3, 2).data().toString(), QStringLiteral("3"));
    gt::click(modal, QString::fromUtf8("设置"));
  });
  QTest::mouseClick(registers, Qt::LeftButton);
  // error_text is checked only after the click returns, once the register dialog has closed.
  EXPECT_EQ(error_text, QString::fromUtf8("参数输入错误，请重新输入"));

  const QString report = export_as(QStringLiteral("cells.dat"));
  // 9 + 4 * 9 + 8 + 0x400 + 8 + 13 + 4 = 1102. The four cells add 9 bytes each to the plain export
  // of .text and .rodata.
  EXPECT_TRUE(report.endsWith(QString::fromUtf8("写入数据大小：%1").arg(9 + 4 * 9 + 8 + 0x400 + 8 + 13 + 4)));
  const formatted_dat::ReadResult read = formatted_dat::read(read_file(folder_ / "cells.dat"));
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.image.cells.size(), 4u);
  EXPECT_EQ(read.image.cells[3].addr, 0x01000ABCu);
  EXPECT_EQ(read.image.cells[3].value, 0x55u);
  EXPECT_EQ(read.image.cells[3].cycle, 3);
}

TEST_F(Flows, EncryptWithTheKeyDialog) {
  open_elf();
  QString refusal;
  gt::on_next_modal([&](QWidget* modal) {
    ASSERT_EQ(modal->windowTitle(), QString::fromUtf8("ELF加密导出"));
    auto* key = child<QLineEdit>(modal, 1001);
    auto* again = child<QLineEdit>(modal, 1014);
    EXPECT_FALSE(key->isEnabled());
    // Ticking 1012 enables the key fields, and the key field hides what is typed.
    tick(child<QCheckBox>(modal, 1012));
    EXPECT_TRUE(key->isEnabled());
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // OK without a key is refused and the key field takes the focus.
    QString title;
    read_next_box(&title, &refusal);
    gt::click(modal, QString::fromUtf8("确　定"));
    EXPECT_TRUE(modal->isVisible());
    EXPECT_EQ(modal->focusWidget(), key);  // the field that takes the focus
    // Triple DES, then back to DES; the hint follows.
    auto* method = child<QComboBox>(modal, 1013);
    method->setFocus();
    // Down picks triple DES and Up goes back to DES; each move changes the hint.
    QTest::keyClick(method, Qt::Key_Down);
    EXPECT_EQ(child<QLabel>(modal, 1015)->text(), QString::fromUtf8("(密钥长度16字符)"));
    QTest::keyClick(method, Qt::Key_Up);
    EXPECT_EQ(child<QLabel>(modal, 1015)->text(), QString::fromUtf8("(密钥长度8字符)"));
    // The fields take 16 bytes at most.
    QTest::keyClicks(key, QStringLiteral("12345678901234567890"));
    EXPECT_EQ(key->text(), QStringLiteral("1234567890123456"));
    key->clear();
    QTest::keyClicks(key, QStringLiteral("12345678"));
    QTest::keyClicks(again, QStringLiteral("12345678"));
    gt::click(modal, QString::fromUtf8("确　定"));
  });
  // Ctrl+Alt+1 opens the key dialog, whose handler was armed above.
  press_hot_key(Qt::Key_1);
  EXPECT_EQ(refusal, QString::fromUtf8("请输入密钥!"));
  EXPECT_EQ(child<QLabel>(dialog_.get(), 1012)->text(), QString::fromUtf8("注意：当前为加密导出"));
  EXPECT_EQ(child<QLabel>(dialog_.get(), 1012)->palette().color(QPalette::WindowText), QColor(255, 128, 128));

  export_as(QStringLiteral("enc.dat"));
  const std::vector<uint8_t> file = read_file(folder_ / "enc.dat");
  // ECB keeps the length: 9 + 8 + 0x400 + 8 + 13 + 4 = 1066 bytes, the same as a plain export of
  // .text and .rodata.
  ASSERT_EQ(file.size(), 9u + 8 + 0x400 + 8 + 13 + 4);
  // .rodata's 13 bytes sit just before the last four. The first eight are the DES known answer for
  // key 12345678 and ABCDEFGH, and the last five stay plain.
  EXPECT_EQ(std::vector<uint8_t>(file.end() - 17, file.end() - 4),
            std::vector<uint8_t>({0x96, 0xde, 0x60, 0x3e, 0xae, 0xd6, 0x25, 0x6f, 'I', 'J', 'K', 'L', 'M'}));
}

TEST_F(Flows, HotKeysEnterEscAndAbout) {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Armed before the hot key, since Ctrl+Alt+H opens the box at once.
  read_next_box(&title, &text, &icon);
  press_hot_key(Qt::Key_H);
  EXPECT_EQ(title, QString::fromUtf8("Kito秘籍"));
  EXPECT_EQ(text, QString::fromUtf8("Kito秘籍如下:\n\nCtrl + Alt + H : 秘籍显示\nCtrl + Alt + 1 : 使用Des加密导出"));
  EXPECT_EQ(icon, QMessageBox::Warning);

  // Return, Enter and Escape, pressed in the list or in the path field, must not close the dialog.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(list_, key);
    QTest::keyClick(child<QLineEdit>(dialog_.get(), 1002), key);
  }
  EXPECT_TRUE(dialog_->isVisible());

  read_next_box(&title, &text);
  // The About item is the first action of the frame's menu.
  dialog_->frame().menu().actions().first()->trigger();
  EXPECT_EQ(dialog_->frame().menu().actions().first()->text(), QStringLiteral("&About ElfView..."));
  EXPECT_EQ(text, QStringLiteral("ElfView Version 1.06"));

  QTest::mouseClick(child<QPushButton>(dialog_.get(), 2), Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(Flows, ScreenshotsOfTheMainAndTheKeyDialog) {
  const fs::path shots = folder_ / "shots";
  // write_screenshots saves the main, key and register dialogs as PNG files in shots.
  ASSERT_TRUE(write_screenshots(*dialog_, shots.string()));
  for (const char* name : {"ElfView.png", "CDlgSetKey.png", "CDlgReg.png"}) {
    const QImage image(QString::fromStdString((shots / name).string()));
    EXPECT_FALSE(image.isNull()) << name;
    EXPECT_GT(image.width(), 200) << name;
  }
}

}  // namespace
