// Whether a text shows whole in a widget, measured with the widget's own font and style. The
// dialogs' layouts come from fonts this platform does not have; the views size their labels,
// combo boxes, buttons and list columns with these so that every text they put there is whole.
#pragma once

#include <QAbstractItemView>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/export.h"

namespace platform::gui {

// The width `widget` needs to show `text` whole on one line (each line of a text with line
// breaks): the text's advance in the widget's font plus what the widget draws around it (a
// label's frame, margin and indent; a check box's or radio button's indicator; a button's bevel;
// a combo box's frame and arrow).
TK_EXPORT int width_for_text(const QWidget& widget, const QString& text);

// Whether `text` shows whole in `widget` at its present width.
TK_EXPORT bool shows_whole(const QWidget& widget, const QString& text);

// The width column `column` of `view` needs to show its header title and each of `texts` whole
// in a cell (with a tick box in the cell when `ticked`).
TK_EXPORT int column_width_for(const QAbstractItemView& view, int column, const QStringList& texts,
                               bool ticked = false);

// The widest "0x%x" text of a 32-bit value in `widget`'s font: "0x" and eight of the widest hex
// digit.
TK_EXPORT QString widest_hex32(const QWidget& widget);

}  // namespace platform::gui
