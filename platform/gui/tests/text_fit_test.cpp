// The measure of a text against a widget, checked against what Qt itself lays out and draws.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionComboBox>
#include <QTableWidget>

#include "platform/gui/text_fit.h"

namespace platform::gui {
namespace {

// Mixes Chinese characters and full-width punctuation with Latin text, so both scripts' advances
// are measured.
const QString kLong = QString::fromUtf8("1、通用模式（QV方式烧写SQI）and some more");

TEST(TextFit, ALabelShowsItsWidestLineOnlyWhenWideEnough) {
  QLabel label;
  label.setMargin(3);
  const QString text = QStringLiteral("short\n") + kLong;
  const int needed = width_for_text(label, text);
  // With margin 3, the width is the advance of the longer line plus 3 on each side, a total of 6;
  // the shorter line does not count.
  EXPECT_EQ(needed, label.fontMetrics().horizontalAdvance(kLong) + 6) << "the widest line and the margins";
  label.resize(needed, 20);
  EXPECT_TRUE(shows_whole(label, text));
  // One pixel less fails, so the measured width is the exact minimum.
  label.resize(needed - 1, 20);
  EXPECT_FALSE(shows_whole(label, text));
}

// A combo box of the measured width leaves the text its whole advance in the field where Qt
// draws the current item.
TEST(TextFit, AComboBoxLeavesTheTextItsFieldBesideTheArrow) {
  QComboBox combo;
  combo.addItem(kLong);
  // The height comes from sizeHint so that only the width is under test.
  combo.resize(width_for_text(combo, kLong), combo.sizeHint().height());
  QStyleOptionComboBox option;
  option.initFrom(&combo);
  // frame = true matches a framed combo, so subControlRect gives the edit field Qt draws into.
  option.frame = true;
  const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
  EXPECT_GE(field.width(), combo.fontMetrics().horizontalAdvance(kLong));
  EXPECT_TRUE(shows_whole(combo, kLong));
  // As with the label, one pixel narrower no longer shows the whole text.
  combo.resize(combo.width() - 1, combo.height());
  EXPECT_FALSE(shows_whole(combo, kLong));
}

TEST(TextFit, ButtonsAndCheckBoxesLeaveRoomForWhatTheyDrawBesideTheText) {
  QPushButton button(kLong);
  QCheckBox box(kLong);
  // The check box's measure is never below Qt's own size hint.
  EXPECT_GE(width_for_text(box, kLong), box.sizeHint().width());
  EXPECT_GT(width_for_text(box, kLong), box.fontMetrics().horizontalAdvance(kLong)) << "room for the indicator";
  // A button of the measured width leaves the caption its advance inside its bevel.
  button.resize(width_for_text(button, kLong), 30);
  QStyleOptionButton option;
  option.initFrom(&button);
  EXPECT_GE(button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width(),
            button.fontMetrics().horizontalAdvance(kLong));
  // A hot key's '&' takes no room.
  QPushButton start(QStringLiteral("Start(&S)"));
  // The '&' marking the hot key is not drawn, so the measure equals that of the text without it.
  EXPECT_EQ(width_for_text(start, start.text()), width_for_text(start, QStringLiteral("Start(S)")));
}

TEST(TextFit, AColumnFitsItsTitleItsTextsAndItsTickBox) {
  QTableWidget table(1, 2);
  // The table takes ownership of header items, so the bare new leaks nothing.
  table.setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Section Infomation")));
  table.setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("a")));
  const int title = table.horizontalHeader()->sectionSizeHint(0);
  // With no texts, a column is still at least as wide as its header title needs.
  EXPECT_GE(column_width_for(table, 0, {}), title);
  const int text = column_width_for(table, 1, {kLong});
  EXPECT_GT(text, table.fontMetrics().horizontalAdvance(kLong));
  // The last argument, true, asks for a tick box; the result exceeds the width without one.
  EXPECT_GT(column_width_for(table, 1, {kLong}, true), text) << "the tick box takes room";
  // Only the widest of the texts sets the width; adding "a" changes nothing.
  EXPECT_EQ(column_width_for(table, 1, {QStringLiteral("a"), kLong}), text) << "the widest text counts";
}

TEST(TextFit, TheWidestHexTextIsAsWideAsAnyThirtyTwoBitValue) {
  QLabel label;
  const QString widest = widest_hex32(label);
  // Ten characters: "0x" and eight hex digits.
  ASSERT_EQ(widest.size(), 10);
  EXPECT_TRUE(widest.startsWith(QStringLiteral("0x")));
  // arg(value, 0, 16) writes lower-case digits with no padding, so each sample is compared as it
  // would be shown; on failure, std::hex reports which value was wider.
  for (uint32_t value : {0x80000000u, 0xFFFFFFFFu, 0x88888888u, 0xDEADBEEFu, 0x10000000u})
    EXPECT_GE(label.fontMetrics().horizontalAdvance(widest),
              label.fontMetrics().horizontalAdvance(QStringLiteral("0x%1").arg(value, 0, 16)))
        << std::hex << value;
}

}  // namespace
}  // namespace platform::gui
