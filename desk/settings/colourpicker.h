#pragma once

#include <QColor>
#include <QPushButton>

namespace md::desk {

// A colour picker (颜色选择器_…): a button showing its colour; a click opens the colour dialog and
// a confirmed choice becomes its colour and is announced as chosen.
class ColourPicker final : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QColor colour READ colour WRITE setColour)

public:
    explicit ColourPicker(QWidget *parent = nullptr);

    QColor colour() const { return m_colour; }
    // The colour as the configuration file stores it (0x00BBGGRR).
    int colourValue() const;
    void setColour(const QColor &colour);

Q_SIGNALS:
    void colourChosen(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void pickColour();

    QColor m_colour = Qt::black;
};

} // namespace md::desk
