#pragma once

#include "desk/shared/labelstyle.h"

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace md::desk::appearance {

// Text labels (透明标签_软件启动标语, 透明标签_软件标题).
void setFontFamily(QWidget *label, const QString &family);
// Points; 0 or less is the toolkit's default size, as a font of height 0 is elsewhere.
void setFontPointSize(QWidget *label, int points);
void setFontBold(QWidget *label, bool bold);
using labelstyle::setTextColour;
// 0 left, 1 centred, 2 right; any other value is left. The vertical alignment stays.
void setHorizontalAlignment(QLabel *label, int alignment);

// Background of group boxes, check boxes, picture boxes.
void setBackground(QWidget *widget, const QColor &colour);
QColor background(const QWidget *widget); // the colour set above, invalid when none

// Picture boxes (图片框_主题图片, 图片框_启动背景) are labels.
// 0 none, 1 sunken, 2 raised, 3 shallow sunken; any other value is none.
void setBorder(QWidget *box, int border);
// 0 at top left, 1 scaled to the box, 2 centred; any other value is top left.
void setDisplayMode(QLabel *box, int mode);
// The file's picture, or an empty picture when the path is empty, the file is missing or
// unreadable, not a regular file (a folder, a FIFO, a device) or not a picture. Every picture box
// that shows a file named in the configuration uses it. Only the header is read first; an
// animated GIF becomes a movie, playing when the box is set animated. A very large picture is
// decoded off the user-interface thread, reduced to a size a screen can show, and appears when
// ready.
void showPictureFile(QLabel *box, const QString &path);
// Starts or stops the movie of the box; remembered for pictures shown later.
void setAnimated(QLabel *box, bool animated);
// A large picture of the box is still being decoded.
bool isPictureLoading(const QLabel *box);

} // namespace md::desk::appearance
