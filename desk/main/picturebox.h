#pragma once

#include "desk/shared/labelstyle.h"

#include <QColor>
#include <QString>

class QLabel;

namespace md::desk::picture {

// Picture boxes are QLabels. Their pictures are loaded by appearance::showPictureFile (bounded,
// large pictures off the user-interface thread); these helpers give them colours.

// Fills the box behind its picture.
void setBackground(QLabel *box, const QColor &colour);

// Colour values are stored as 0x00BBGGRR integers, red in the low byte.
QColor colourFromValue(int value);
int valueFromColour(const QColor &colour);

// A label's text colour (transparent labels included).
using labelstyle::setTextColour;
// 0 left, 1 centred, 2 right (anything else: left), always centred vertically.
void setHorizontalAlignment(QLabel *label, int alignment);

} // namespace md::desk::picture
