#include "desk/settings/appearance.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace md::desk::appearance {

namespace {

// Pictures up to this size decode at once, on the user-interface thread.
constexpr qint64 kQuickBytes = 4 * 1024 * 1024;
constexpr qint64 kQuickPixels = 2048 * 2048;
// Animated GIFs are kept whole in memory; beyond these they show their first frame only.
constexpr qint64 kMaxMovieBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxMoviePixels = 2048 * 2048;
// Nothing larger than this is ever decoded: bigger pictures are reduced while decoding.
constexpr qint64 kMaxPixels = 4096 * 4096;

qint64 pixelsOf(const QSize &size)
{
    return qint64(size.width()) * qint64(size.height());
}

QImage decodeReduced(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && pixelsOf(size) > kMaxPixels) {
        const double factor = std::sqrt(double(kMaxPixels) / double(pixelsOf(size)));
        reader.setScaledSize(
            QSize(qMax(1, int(size.width() * factor)), qMax(1, int(size.height() * factor))));
    }
    return reader.read();
}

} // namespace

// What a picture box keeps besides the label's own pixmap or movie: the animation switch and the
// decoding in flight. The movie itself is the label's (owned by the label), so that pictures set
// by other code on the same box are cleared and animated alike.
class PictureState final : public QObject
{
    Q_OBJECT

public:
    explicit PictureState(QLabel *box) : QObject(box) {}

    static PictureState *of(QLabel *box)
    {
        auto *state = box->findChild<PictureState *>(QString(), Qt::FindDirectChildrenOnly);
        return state ? state : new PictureState(box);
    }
    static const PictureState *find(const QLabel *box)
    {
        return box->findChild<const PictureState *>(QString(), Qt::FindDirectChildrenOnly);
    }

    quint64 generation = 0;
    bool animated = false;
    QFutureWatcher<QImage> *decoding = nullptr;
};

void setFontFamily(QWidget *label, const QString &family)
{
    if (!label)
        return;
    QFont font = label->font();
    font.setFamilies({family});
    label->setFont(font);
}

void setFontPointSize(QWidget *label, int points)
{
    if (!label)
        return;
    QFont font = label->font();
    font.setPointSize(points > 0 ? points : QApplication::font().pointSize());
    label->setFont(font);
}

void setFontBold(QWidget *label, bool bold)
{
    if (!label)
        return;
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
}

void setHorizontalAlignment(QLabel *label, int alignment)
{
    if (!label)
        return;
    label->setAlignment((label->alignment() & Qt::AlignVertical_Mask) |
                        labelstyle::horizontalAlignment(alignment));
}

void setBackground(QWidget *widget, const QColor &colour)
{
    if (!widget)
        return;
    // Buttons (check boxes, radio buttons) fill with the button colour, boxes with the window's:
    // only the widget's own role, so that push buttons inside a box keep their look.
    labelstyle::fillBackground(widget, widget->backgroundRole(), colour);
}

QColor background(const QWidget *widget)
{
    if (!widget || !widget->autoFillBackground())
        return QColor();
    return widget->palette().color(widget->backgroundRole());
}

void setBorder(QWidget *box, int border)
{
    auto *frame = qobject_cast<QFrame *>(box);
    if (!frame)
        return;
    switch (border) {
    case 1:
        frame->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
        break;
    case 2:
        frame->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
        break;
    case 3:
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        frame->setLineWidth(1);
        break;
    default:
        frame->setFrameStyle(QFrame::NoFrame);
        break;
    }
}

void setDisplayMode(QLabel *box, int mode)
{
    if (!box)
        return;
    box->setScaledContents(mode == 1);
    box->setAlignment(mode == 2 ? Qt::Alignment(Qt::AlignCenter)
                                : Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
}

namespace {

void clearPicture(QLabel *box, PictureState *state)
{
    ++state->generation;
    if (state->decoding) {
        // The worker cannot be stopped; its result is dropped with the watcher.
        state->decoding->disconnect(state);
        state->decoding->deleteLater();
        state->decoding = nullptr;
    }
    if (QMovie *movie = box->movie()) {
        box->setMovie(nullptr);
        movie->stop();
        movie->deleteLater();
    }
    box->clear();
}

bool showMovie(QLabel *box, PictureState *state, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Within the bound the size was checked against, even if the file grew since.
    QByteArray bytes = file.read(kMaxMovieBytes + 1);
    if (bytes.size() > kMaxMovieBytes)
        return false;
    auto *buffer = new QBuffer;
    buffer->setData(std::move(bytes));
    auto *movie = new QMovie(buffer, "gif", box);
    buffer->setParent(movie);
    if (!movie->isValid()) {
        delete movie;
        return false;
    }
    box->setMovie(movie);
    if (state->animated)
        movie->start();
    else
        movie->jumpToFrame(0);
    return true;
}

void decodeInBackground(QLabel *box, PictureState *state, const QString &path)
{
    auto *watcher = new QFutureWatcher<QImage>(state);
    state->decoding = watcher;
    const quint64 generation = state->generation;
    QPointer<QLabel> target(box);
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, state,
                     [state, watcher, generation, target] {
                         if (state->decoding == watcher)
                             state->decoding = nullptr;
                         watcher->deleteLater();
                         // Dropped when another picture came meanwhile, from here or elsewhere.
                         if (!target || generation != state->generation ||
                             !target->pixmap().isNull() || target->movie())
                             return;
                         const QImage image = watcher->result();
                         if (!image.isNull())
                             target->setPixmap(QPixmap::fromImage(image));
                     });
    watcher->setFuture(QtConcurrent::run(decodeReduced, path));
}

} // namespace

void showPictureFile(QLabel *box, const QString &path)
{
    if (!box)
        return;
    PictureState *state = PictureState::of(box);
    clearPicture(box, state);
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return;

    // The header says whether this is a picture at all and how big it is, before anything is
    // decoded or read whole.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return;
    const QSize size = reader.size();
    const bool knownSize = size.isValid();

    if (reader.format() == "gif" && knownSize && info.size() <= kMaxMovieBytes &&
        pixelsOf(size) <= kMaxMoviePixels) {
        if (showMovie(box, state, path))
            return;
    }
    if (knownSize && info.size() <= kQuickBytes && pixelsOf(size) <= kQuickPixels) {
        const QImage image = reader.read();
        if (!image.isNull())
            box->setPixmap(QPixmap::fromImage(image));
        return;
    }
    decodeInBackground(box, state, path);
}

void setAnimated(QLabel *box, bool animated)
{
    if (!box)
        return;
    PictureState::of(box)->animated = animated;
    QMovie *movie = box->movie();
    if (!movie)
        return;
    if (animated)
        movie->start();
    else
        movie->stop();
}

bool isPictureLoading(const QLabel *box)
{
    const PictureState *state = box ? PictureState::find(box) : nullptr;
    return state && state->decoding;
}

} // namespace md::desk::appearance

#include "appearance.moc"
