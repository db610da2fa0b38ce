#pragma once

#include <QPalette>

class QColor;
class QWidget;

// The stored look of labels and picture boxes, one way for the windows that show it and for the
// settings page that changes it.
namespace md::desk::labelstyle {

// The text colour (a transparent label's too).
void setTextColour(QWidget *label, const QColor &colour);
// Fills the widget behind its contents with colour, in the palette's role given.
void fillBackground(QWidget *widget, QPalette::ColorRole role, const QColor &colour);
// A stored horizontal alignment: 0 left, 1 centred, 2 right; any other value is left.
Qt::Alignment horizontalAlignment(int alignment);

} // namespace md::desk::labelstyle
