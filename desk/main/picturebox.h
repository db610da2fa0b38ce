#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

class QLabel;

namespace md::desk::picture {

// Picture boxes are QLabels: a still picture as a pixmap, an animated one as a movie that the
// label owns. These helpers give them the picture box's display modes and borders.

// The whole file, or nothing when the path is empty or the file cannot be read.
QByteArray readWholeFile(const QString &path);

// The bytes become the box's picture; bytes that are no picture leave the box empty. An animated
// picture plays when animated is true and shows its first frame otherwise.
void setPicture(QLabel *box, const QByteArray &bytes, bool animated = true);
void clearPicture(QLabel *box);
// Starts or stops the animation of an animated picture (a still picture is not affected).
void setAnimated(QLabel *box, bool animated);

// 0 at top left, 1 scaled to the box, 2 centred; any other value shows the picture at top left.
void setDisplayMode(QLabel *box, int mode);
// 0 none, 1 sunken, 2 raised, 3 shallow sunken; any other value draws no border.
void setBorder(QLabel *box, int border);
// Fills the box behind its picture.
void setBackground(QLabel *box, const QColor &colour);

// Colour values are stored as 0x00BBGGRR integers, red in the low byte.
QColor colourFromValue(int value);
int valueFromColour(const QColor &colour);

// A label's text colour (transparent labels included).
void setTextColour(QLabel *label, const QColor &colour);
// 0 left, 1 centred, 2 right (anything else: left), always centred vertically.
void setHorizontalAlignment(QLabel *label, int alignment);

} // namespace md::desk::picture
