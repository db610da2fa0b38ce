/*
 * A button that paints its colour as a swatch and opens the colour dialog when clicked; only a
 * confirmed choice emits colourChosen, while setColour alone emits nothing.
 */
#include "desk/settings/colourpicker.h"

#include "ui/dialogs.h"

#include <QPainter>

namespace md::desk {

ColourPicker::ColourPicker(QWidget *parent) : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, &ColourPicker::pickColour);
}

int ColourPicker::colourValue() const
{
    return ui::colourValue(m_colour);
}

void ColourPicker::setColour(const QColor &colour)
{
    m_colour = colour;
    // The tooltip gives the red, green and blue components.
    setToolTip(
        QStringLiteral("%1, %2, %3").arg(colour.red()).arg(colour.green()).arg(colour.blue()));
    update();
}

void ColourPicker::pickColour()
{
    const std::optional<QColor> chosen = ui::chooseColour(this, m_colour);
    if (!chosen)
        return;
    setColour(*chosen);
    Q_EMIT colourChosen(m_colour);
}

void ColourPicker::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    // Inset 5 on the right and bottom because the one-pixel outline reaches one pixel past the
    // filled area there.
    const QRect swatch = rect().adjusted(4, 4, -5, -5);
    painter.fillRect(swatch, m_colour);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(swatch);
}

} // namespace md::desk
