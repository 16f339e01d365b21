#include "platform/gui/text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <algorithm>

namespace platform::gui {
namespace {

// The advance of the widest line of `text`.
int widest_line(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// What the style adds around contents of `size` for a control of `type`.
int styled(const QWidget& widget, QStyle::ContentsType type, QStyleOption& option, QSize size) {
  option.initFrom(&widget);
  return widget.style()->sizeFromContents(type, &option, size, &widget).width();
}

}  // namespace

int width_for_text(const QWidget& widget, const QString& text) {
  const QFontMetrics metrics = widget.fontMetrics();
  const QSize contents(widest_line(metrics, text), metrics.height());
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    // A label's indent of -1 indents by half an 'x' when it has a frame.
    const int indent = label->indent() >= 0 ? label->indent()
                       : label->frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2
                                                 : 0;
    return contents.width() + 2 * (label->margin() + label->frameWidth()) + indent;
  }
  if (qobject_cast<const QComboBox*>(&widget)) {
    QStyleOptionComboBox option;
    option.frame = true;
    return styled(widget, QStyle::CT_ComboBox, option, contents);
  }
  // A button's caption is laid out as Qt lays it out: its '&' marks a hot key and takes no room.
  const QSize caption = metrics.size(Qt::TextShowMnemonic, text)
                            .expandedTo(widget.style()->itemTextRect(metrics, QRect(), Qt::TextShowMnemonic, false, text).size());
  QStyleOptionButton button;
  button.text = text;
  if (qobject_cast<const QCheckBox*>(&widget)) return styled(widget, QStyle::CT_CheckBox, button, caption);
  if (qobject_cast<const QRadioButton*>(&widget)) return styled(widget, QStyle::CT_RadioButton, button, caption);
  // A push button draws its caption in the contents part of its face (its style's wish for a
  // wider button is no need of the text's).
  if (qobject_cast<const QPushButton*>(&widget)) {
    button.initFrom(&widget);
    button.rect = QRect(0, 0, 1000, 100);
    const int face = widget.style()->subElementRect(QStyle::SE_PushButtonContents, &button, &widget).width();
    return caption.width() + button.rect.width() - face;
  }
  return contents.width();
}

bool shows_whole(const QWidget& widget, const QString& text) { return width_for_text(widget, text) <= widget.width(); }

int column_width_for(const QAbstractItemView& view, int column, const QStringList& texts, bool ticked) {
  const QStyle* style = view.style();
  // A cell: its text between margins of a focus frame and a pixel each side, the grid line, and
  // the tick box with its spacing when it has one.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  const int tick = ticked ? style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &view) + 2 * margin : 0;
  int widest = 0;
  for (const QString& text : texts) widest = std::max(widest, view.fontMetrics().horizontalAdvance(text));
  int width = widest + 2 * margin + tick + 1;
  if (const auto* table = qobject_cast<const QTableView*>(&view))
    width = std::max(width, table->horizontalHeader()->sectionSizeHint(column));
  return width;
}

QString widest_hex32(const QWidget& widget) {
  const QFontMetrics metrics = widget.fontMetrics();
  QChar widest = QLatin1Char('0');
  for (const QChar digit : QStringLiteral("0123456789abcdef"))
    if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widest)) widest = digit;
  return QStringLiteral("0x") + QString(8, widest);
}

}  // namespace platform::gui
