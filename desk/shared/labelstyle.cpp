/*
 * Palette helpers that set a widget's text colour or fill its background, each doing nothing for a
 * null widget, and the map from a stored alignment number to a Qt flag.
 */
#include "desk/shared/labelstyle.h"

#include <QColor>
#include <QWidget>

namespace md::desk::labelstyle {

void setTextColour(QWidget *label, const QColor &colour)
{
    if (!label)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void fillBackground(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
    // Without automatic filling the palette's background role is not painted behind the widget.
    widget->setAutoFillBackground(true);
}

Qt::Alignment horizontalAlignment(int alignment)
{
    if (alignment == 1)
        return Qt::AlignHCenter;
    if (alignment == 2)
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

} // namespace md::desk::labelstyle
