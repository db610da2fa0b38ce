/*
 * Draws one day's bookings as a grid, with one column per stylist and one row per kGridMinutes
 * from opening to closing, and turns keys and mouse gestures into signals; it changes no booking
 * itself. setDay replaces the day, stylists and bookings. The keyboard cursor (m_column, m_row) is
 * kept across setDay calls and clamped to the new size. Positions come from cellRect and
 * blockRect, which paintEvent, blockAt and cellAt share, so hits follow the drawing. Blocks whose
 * state holds time are drawn over those that do not, and are chosen before them.
 */
#include "desk/bookings/bookinggrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace md::desk {

using bookings::Booking;
using bookings::State;

// Strong focus is needed for the arrow keys. Mouse tracking lets mouseMoveEvent switch the pointer
// over a block's lower edge with no button held. Painting is opaque because paintEvent fills the
// whole rect.
BookingGrid::BookingGrid(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("预约表"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BookingGrid::setDay(const QDate &day, const QStringList &stylists, const QList<Booking> &list,
                         const QTime &opens, const QTime &closes)
{
    m_day = day;
    m_stylists = stylists;
    m_bookings = list;
    m_opens = opens;
    // A closing time that is not after opening gives one grid step, so rows() is at least 1. The
    // drag is dropped because it holds a copy of a booking from the old list.
    m_closes = closes > opens ? closes : opens.addSecs(bookings::kGridMinutes * 60);
    m_drag.reset();
    // With no stylists the column is clamped to 0, which bookingAtCursor and activateCursor guard
    // against.
    m_column = qBound(0, m_column, qMax(0, int(m_stylists.size()) - 1));
    m_row = qBound(0, m_row, rows() - 1);
    updateGeometry();
    resize(sizeHint());
    update();
}

int BookingGrid::rows() const
{
    // Counts whole steps only; a part step at the end is cut off. For example, 09:00 to 18:10 on a
    // 15-minute grid is 550 minutes, which gives 36 rows.
    return qMax(1, int(m_opens.secsTo(m_closes) / 60 / bookings::kGridMinutes));
}

// Clamps to the grid, and repaints and emits cursorMoved only when the cell actually changes.
void BookingGrid::moveCursorTo(int column, int row)
{
    const int c = qBound(0, column, qMax(0, int(m_stylists.size()) - 1));
    const int r = qBound(0, row, rows() - 1);
    if (c == m_column && r == m_row)
        return;
    m_column = c;
    m_row = r;
    update();
    Q_EMIT cursorMoved();
}

QDateTime BookingGrid::rowStart(int row) const
{
    return QDateTime(m_day, m_opens).addSecs(qint64(row) * bookings::kGridMinutes * 60);
}

int BookingGrid::rowOf(const QTime &time) const
{
    // Integer division truncates toward zero. With opening at 09:00 on a 15-minute grid, 09:29
    // gives 1 and 08:50 gives 0, not -1.
    return int(m_opens.secsTo(time) / 60 / bookings::kGridMinutes);
}

// Looks at this stylist's bookings that overlap the cursor's cell. The first one that holds time
// wins; otherwise the first one that does not.
std::optional<Booking> BookingGrid::bookingAtCursor() const
{
    if (m_stylists.isEmpty())
        return std::nullopt;
    const QString stylist = m_stylists.at(m_column);
    const QDateTime from = rowStart(m_row);
    const QDateTime to = from.addSecs(bookings::kGridMinutes * 60);
    std::optional<Booking> other;
    for (const Booking &b : m_bookings) {
        if (b.stylist != stylist || b.start >= to || b.end() <= from)
            continue;
        if (bookings::holdsTime(b.state))
            return b;
        if (!other)
            other = b;
    }
    return other;
}

QRect BookingGrid::cellRect(int column, int row) const
{
    return QRect(kTimeColumn + column * kColumnWidth, kHeaderHeight + row * kRowHeight,
                 kColumnWidth, kRowHeight);
}

// A stylist missing from the columns gives a null rect, which painting skips and which contains no
// point.
QRect BookingGrid::blockRect(const Booking &b) const
{
    const int column = int(m_stylists.indexOf(b.stylist));
    if (column < 0)
        return QRect();
    // By the clock's minutes (a booking of another day lies outside): no time zone is asked.
    const qint64 fromOpen =
        qint64(m_day.daysTo(b.start.date())) * 24 * 60 +
        (b.start.time().msecsSinceStartOfDay() - m_opens.msecsSinceStartOfDay()) / 60000;
    // Minutes from opening times kRowHeight per grid step. For example, 10:30 with opening at
    // 09:00 is 90 minutes, which is 6 rows on a 15-minute grid. The height has a floor of 4
    // pixels, so even a very short booking can be seen and hit.
    const int top = kHeaderHeight + int(fromOpen * kRowHeight / bookings::kGridMinutes);
    const int height = qMax(4, b.minutes * kRowHeight / bookings::kGridMinutes);
    QRect r(kTimeColumn + column * kColumnWidth + 2, top, kColumnWidth - 4, height);
    // What holds no time steps aside for what does.
    if (!bookings::holdsTime(b.state))
        r.setLeft(r.left() + (kColumnWidth * 2) / 3);
    return r;
}

std::optional<Booking> BookingGrid::bookingById(qint64 id) const
{
    for (const Booking &b : m_bookings)
        if (b.id == id)
            return b;
    return std::nullopt;
}

QColor BookingGrid::stateColour(State state) const
{
    switch (state) {
    case State::Booked:
        return QColor(0x9e, 0xcb, 0xff);
    case State::Arrived:
        return QColor(0xff, 0xc3, 0x6b);
    case State::Done:
        return QColor(0x8f, 0xd6, 0x94);
    case State::NoShow:
        return QColor(0xc8, 0xc8, 0xc8);
    case State::Cancelled:
        return QColor(0xe8, 0xe8, 0xe8);
    }
    // Reached only for a value outside the listed states.
    return Qt::white;
}

QSize BookingGrid::sizeHint() const
{
    // At least one column wide even with no stylists. The extra pixel on each axis leaves room for
    // the last right and bottom lines.
    return QSize(kTimeColumn + int(qMax<qsizetype>(1, m_stylists.size())) * kColumnWidth + 1,
                 kHeaderHeight + rows() * kRowHeight + 1);
}

void BookingGrid::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect exposed = event->rect();
    p.fillRect(rect(), palette().base());
    // Lines span only the real columns: with no stylists, just the time column.
    const int width = kTimeColumn + int(m_stylists.size()) * kColumnWidth;
    const int height = kHeaderHeight + rows() * kRowHeight;
    const QColor hourLine = palette().color(QPalette::Mid);
    const QColor quarterLine = palette().color(QPalette::Midlight);
    for (int r = 0; r <= rows(); ++r) {
        const int y = kHeaderHeight + r * kRowHeight;
        const QTime t = m_opens.addSecs(r * bookings::kGridMinutes * 60);
        const bool hour = t.minute() == 0;
        p.setPen(hour ? hourLine : quarterLine);
        // Hour lines also cross the time column; the other step lines start at it. Labels appear
        // on hours and half hours only, and none below the last row.
        p.drawLine(hour ? 0 : kTimeColumn, y, width, y);
        if (r < rows() && (hour || t.minute() == 30)) {
            p.setPen(palette().color(QPalette::Text));
            p.drawText(QRect(2, y, kTimeColumn - 6, kRowHeight), Qt::AlignRight | Qt::AlignVCenter,
                       t.toString(QStringLiteral("HH:mm")));
        }
    }
    p.setPen(hourLine);
    for (int c = 0; c <= m_stylists.size(); ++c)
        p.drawLine(kTimeColumn + c * kColumnWidth, 0, kTimeColumn + c * kColumnWidth, height);

    QFont struck = font();
    struck.setStrikeOut(true);
    const QFontMetrics metrics(font());
    // Blocks that hold no time first, so that those that do are drawn over them.
    for (const bool holding : {false, true}) {
        for (const Booking &b : std::as_const(m_bookings)) {
            if (bookings::holdsTime(b.state) != holding)
                continue;
            const QRect r = blockRect(b);
            if (r.isNull() || !r.intersects(exposed))
                continue; // a long day scrolled: only what shows is drawn
            p.setPen(palette().color(QPalette::Dark));
            p.setBrush(stateColour(b.state));
            p.drawRoundedRect(r.adjusted(0, 1, 0, -1), 3, 3);
            p.setFont(b.state == State::Cancelled ? struck : font());
            p.setPen(Qt::black);
            // Who, then the services, a line each as far as the block reaches, cut with "…"
            // (a laid-out wrap of every block's text cost most of a busy day's paint).
            const QRect inner = r.adjusted(4, 2, -2, -2);
            const QString who = b.walkIn() ? b.name : b.name + QLatin1Char(' ') + b.card;
            const QString lines[] = {who, b.services.join(QStringLiteral("、"))};
            int y = inner.top();
            for (const QString &line : lines) {
                // A line is skipped once it would pass the block's bottom, but the first line is
                // always drawn, so even a short block shows who.
                if (y + metrics.height() > inner.bottom() + 1 && y != inner.top())
                    break;
                p.drawText(QRect(inner.left(), y, inner.width(), metrics.height()),
                           Qt::AlignLeft | Qt::AlignVCenter,
                           metrics.elidedText(line, Qt::ElideRight, inner.width()));
                y += metrics.height();
            }
        }
    }

    // The ghost appears only after the drag has moved at least 4 pixels. An edge drag stretches
    // the bottom, keeping at least 4 pixels of height; any other drag follows the mouse freely.
    // The snap to rows and columns happens only on release.
    if (m_drag && m_drag->moved) {
        QRect ghost = blockRect(m_drag->booking);
        const QPoint d = m_drag->now - m_drag->from;
        if (m_drag->edge)
            ghost.setBottom(qMax(ghost.top() + 4, ghost.bottom() + d.y()));
        else
            ghost.translate(d);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DashLine));
        p.drawRect(ghost);
    }

    if (!m_stylists.isEmpty()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), hasFocus() ? 2 : 1));
        p.drawRect(cellRect(m_column, m_row).adjusted(1, 1, -1, -1));
    }

    // The stylists' names stay at the top of what is shown, however far the day is scrolled.
    const int top = qMax(0, visibleRegion().boundingRect().top());
    // Drawn last, so the header covers any blocks scrolled under it.
    p.fillRect(QRect(0, top, width, kHeaderHeight), palette().button());
    p.setPen(hourLine);
    p.drawLine(0, top + kHeaderHeight, width, top + kHeaderHeight);
    p.setPen(palette().color(QPalette::ButtonText));
    for (int c = 0; c < m_stylists.size(); ++c)
        p.drawText(QRect(kTimeColumn + c * kColumnWidth, top, kColumnWidth, kHeaderHeight),
                   Qt::AlignCenter, m_stylists.at(c));
}

void BookingGrid::activateCursor()
{
    if (m_stylists.isEmpty())
        return;
    // A booking under the cursor is opened; an empty cell offers its stylist and start time.
    if (const std::optional<Booking> b = bookingAtCursor())
        Q_EMIT bookingActivated(b->id);
    else
        Q_EMIT slotActivated(m_stylists.at(m_column), rowStart(m_row));
}

void BookingGrid::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        moveCursorTo(m_column - 1, m_row);
        break;
    case Qt::Key_Right:
        moveCursorTo(m_column + 1, m_row);
        break;
    case Qt::Key_Up:
        moveCursorTo(m_column, m_row - 1);
        break;
    case Qt::Key_Down:
        moveCursorTo(m_column, m_row + 1);
        break;
    // Page keys move four rows. Keys not handled here go to QWidget, so they reach the parent.
    case Qt::Key_PageUp:
        moveCursorTo(m_column, m_row - 4);
        break;
    case Qt::Key_PageDown:
        moveCursorTo(m_column, m_row + 4);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateCursor();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Returns the last block in the list that holds time and contains the point; failing that, the
// first one that does not hold time.
std::optional<Booking> BookingGrid::blockAt(const QPoint &point) const
{
    std::optional<Booking> found;
    // The one drawn on top wins: holding blocks are drawn last.
    for (const Booking &b : m_bookings)
        if (blockRect(b).contains(point) && (!found || bookings::holdsTime(b.state)))
            found = b;
    return found;
}

// column and row are set even when the point lies past the last column or row; only the return
// value says whether they can be used.
bool BookingGrid::cellAt(const QPoint &point, int &column, int &row) const
{
    if (point.x() < kTimeColumn || point.y() < kHeaderHeight)
        return false;
    column = (point.x() - kTimeColumn) / kColumnWidth;
    row = (point.y() - kHeaderHeight) / kRowHeight;
    return column < m_stylists.size() && row < rows();
}

// The cursor moves to the pressed cell first. A Booked or Arrived block then starts a drag; a
// press within kEdge pixels of its bottom makes the drag change the length instead of moving the
// block.
void BookingGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    int column = 0, row = 0;
    if (cellAt(pos, column, row))
        moveCursorTo(column, row);
    const std::optional<Booking> b = blockAt(pos);
    // Only a booking not yet done or cancelled moves.
    if (b && (b->state == State::Booked || b->state == State::Arrived))
        m_drag = Drag{*b, blockRect(*b).bottom() - pos.y() <= kEdge, pos, pos, false};
}

void BookingGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (!m_drag) {
        const std::optional<Booking> b = blockAt(pos);
        setCursor(b && blockRect(*b).bottom() - pos.y() <= kEdge ? Qt::SizeVerCursor
                                                                 : Qt::ArrowCursor);
        return;
    }
    m_drag->now = pos;
    // Four pixels of Manhattan distance make it a drag; until then nothing but the position is
    // kept.
    if ((pos - m_drag->from).manhattanLength() >= 4)
        m_drag->moved = true;
    update();
}

void BookingGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_drag || event->button() != Qt::LeftButton)
        return;
    // The drag is cleared and repainted before any signal, so a slot reacting to the signal finds
    // no drag in progress.
    const Drag drag = *m_drag;
    m_drag.reset();
    update();
    const QPoint d = event->position().toPoint() - drag.from;
    // A press and release with no real movement is only a click.
    if (!drag.moved && d.manhattanLength() < 4)
        return;
    // Rounded to the nearest row: 1.5 rows becomes 2.
    const int steps = qRound(double(d.y()) / kRowHeight);
    // The length is rounded up to whole steps, the rows dragged are added, and it never goes below
    // one step. For example, 50 minutes on a 15-minute grid is 4 steps; dragging one row up gives
    // 3 steps, which is 45 minutes. The signal is emitted only when the length changes.
    if (drag.edge) {
        // Lengthened (or shortened) to a whole number of rows past the start.
        const int minutes = qMax(
            bookings::kGridMinutes,
            ((drag.booking.minutes + bookings::kGridMinutes - 1) / bookings::kGridMinutes + steps) *
                bookings::kGridMinutes);
        if (minutes != drag.booking.minutes)
            Q_EMIT lengthenRequested(drag.booking.id, minutes);
        return;
    }
    // The horizontal offset is rounded to the nearest column and clamped to the grid. The start
    // moves by whole steps and keeps its date. moveRequested is emitted only when the stylist or
    // the start changed.
    const int fromColumn = int(m_stylists.indexOf(drag.booking.stylist));
    const int toColumn =
        qBound(0, fromColumn + int(std::floor(double(d.x() + kColumnWidth / 2) / kColumnWidth)),
               int(m_stylists.size()) - 1);
    const QDateTime start = drag.booking.start.addSecs(qint64(steps) * bookings::kGridMinutes * 60);
    if (toColumn != fromColumn || start != drag.booking.start)
        Q_EMIT moveRequested(drag.booking.id, m_stylists.at(toColumn), start);
}

void BookingGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press before a double click may have started a drag, which is dropped here. A block
    // opens its booking; an empty cell inside the grid offers its slot.
    m_drag.reset();
    const QPoint pos = event->position().toPoint();
    if (const std::optional<Booking> b = blockAt(pos)) {
        Q_EMIT bookingActivated(b->id);
        return;
    }
    int column = 0, row = 0;
    if (!cellAt(pos, column, row))
        return;
    moveCursorTo(column, row);
    Q_EMIT slotActivated(m_stylists.at(column), rowStart(row));
}

} // namespace md::desk
