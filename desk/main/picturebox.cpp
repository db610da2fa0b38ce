#include "desk/main/picturebox.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QPixmap>

namespace md::desk::picture {
namespace {

void dropMovie(QLabel *box)
{
    if (QMovie *movie = box->movie()) {
        box->setMovie(nullptr);
        movie->stop();
        movie->deleteLater();
    }
}

} // namespace

QByteArray readWholeFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void clearPicture(QLabel *box)
{
    if (!box)
        return;
    dropMovie(box);
    box->setPixmap(QPixmap());
    box->clear();
}

void setPicture(QLabel *box, const QByteArray &bytes, bool animated)
{
    if (!box)
        return;
    clearPicture(box);
    if (bytes.isEmpty())
        return;

    // A movie only for pictures with more than one frame: a still picture stays a plain pixmap.
    auto *buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    auto *movie = new QMovie(buffer, QByteArray(), box);
    buffer->setParent(movie);
    if (movie->isValid() && movie->frameCount() > 1) {
        box->setMovie(movie);
        if (animated)
            movie->start();
        else
            movie->jumpToFrame(0);
        return;
    }
    delete movie;

    QPixmap pixmap;
    if (pixmap.loadFromData(bytes))
        box->setPixmap(pixmap);
}

void setAnimated(QLabel *box, bool animated)
{
    QMovie *movie = box ? box->movie() : nullptr;
    if (!movie)
        return;
    if (animated) {
        if (movie->state() == QMovie::Paused)
            movie->setPaused(false);
        else if (movie->state() == QMovie::NotRunning)
            movie->start();
    } else if (movie->state() == QMovie::Running) {
        movie->setPaused(true);
    }
}

void setDisplayMode(QLabel *box, int mode)
{
    if (!box)
        return;
    box->setScaledContents(mode == 1);
    box->setAlignment(mode == 2 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}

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
