#include "desk/main/picturebox.h"

#include <QLabel>

namespace md::desk::picture {

void setBorder(QLabel *box, int border)
{
    if (!box)
        return;
    switch (border) {
    case 1:
        box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        box->setLineWidth(2);
        break;
    case 2:
        box->setFrameStyle(QFrame::Panel | QFrame::Raised);
        box->setLineWidth(2);
        break;
    case 3:
        box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        box->setLineWidth(1);
        break;
    default:
        box->setFrameStyle(QFrame::NoFrame);
        break;
    }
}

void setBackground(QLabel *box, const QColor &colour)
{
    if (!box)
        return;
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, colour);
    box->setPalette(palette);
    box->setAutoFillBackground(true);
}

QColor colourFromValue(int value)
{
    const auto v = quint32(value);
    return QColor(int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff));
}

int valueFromColour(const QColor &colour)
{
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

void setTextColour(QLabel *label, const QColor &colour)
{
    if (!label)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void setHorizontalAlignment(QLabel *label, int alignment)
{
    if (!label)
        return;
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (alignment == 1)
        horizontal = Qt::AlignHCenter;
    else if (alignment == 2)
        horizontal = Qt::AlignRight;
    label->setAlignment(horizontal | Qt::AlignVCenter);
}

} // namespace md::desk::picture
