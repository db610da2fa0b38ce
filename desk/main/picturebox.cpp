/*
 * Converts stored colour integers to and from QColor and styles picture-box labels. Red sits in
 * the low byte, so 0x0000FF becomes pure red.
 */
#include "desk/main/picturebox.h"

#include <QLabel>

namespace md::desk::picture {

void setBackground(QLabel *box, const QColor &colour)
{
    labelstyle::fillBackground(box, QPalette::Window, colour);
}

QColor colourFromValue(int value)
{
    // Unsigned, so the shifts of a negative value fill with zeros.
    const auto v = quint32(value);
    return QColor(int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff));
}

int valueFromColour(const QColor &colour)
{
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

void setHorizontalAlignment(QLabel *label, int alignment)
{
    if (!label)
        return;
    label->setAlignment(labelstyle::horizontalAlignment(alignment) | Qt::AlignVCenter);
}

} // namespace md::desk::picture
