#pragma once

#include "shop/bookings.h"

#include <QDate>
#include <QList>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <optional>

namespace md::desk {

// One day of the appointment book: a column per stylist, the opening hours in 15-minute rows,
// each booking a block coloured by its state. A cursor cell moves with the arrow keys; Enter or a
// double-click asks for a new booking in an empty slot, or opens the booking there. A block
// dragged moves the booking (another row, another stylist), its lower edge dragged lengthens it.
class BookingGrid final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTimeColumn = 56;
    static constexpr int kColumnWidth = 120;
    static constexpr int kRowHeight = 22;
    static constexpr int kHeaderHeight = 24;
    static constexpr int kEdge = 5; // the lower edge a drag lengthens by

    explicit BookingGrid(QWidget *parent = nullptr);

    void setDay(const QDate &day, const QStringList &stylists, const QList<bookings::Booking> &list,
                const QTime &opens, const QTime &closes);
    QDate day() const { return m_day; }
    const QStringList &stylists() const { return m_stylists; }
    int rows() const;

    // The cursor: a stylist's column and a row.
    int cursorColumn() const { return m_column; }
    int cursorRow() const { return m_row; }
    void moveCursorTo(int column, int row);
    QDateTime rowStart(int row) const;
    int rowOf(const QTime &time) const;
    // The booking under the cursor, one that holds time first.
    std::optional<bookings::Booking> bookingAtCursor() const;

    // Where things are drawn (tests click there).
    QRect cellRect(int column, int row) const;
    QRect blockRect(const bookings::Booking &booking) const;
    std::optional<bookings::Booking> bookingById(qint64 id) const;

    QColor stateColour(bookings::State state) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void slotActivated(const QString &stylist, const QDateTime &start);
    void bookingActivated(qint64 id);
    void moveRequested(qint64 id, const QString &stylist, const QDateTime &start);
    void lengthenRequested(qint64 id, int minutes);
    void cursorMoved();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    std::optional<bookings::Booking> blockAt(const QPoint &point) const;
    // The cell under a point; false outside the grid.
    bool cellAt(const QPoint &point, int &column, int &row) const;
    void activateCursor();

    QDate m_day;
    QStringList m_stylists;
    QList<bookings::Booking> m_bookings;
    QTime m_opens{9, 0};
    QTime m_closes{21, 0};
    int m_column = 0;
    int m_row = 0;

    // A drag in progress: the booking, and whether its edge (length) or body (place) moves.
    struct Drag
    {
        bookings::Booking booking;
        bool edge = false;
        QPoint from;
        QPoint now;
        bool moved = false;
    };
    std::optional<Drag> m_drag;
};

} // namespace md::desk
