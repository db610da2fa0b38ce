#pragma once

#include "shop/bookings.h"

#include <QDate>
#include <QTime>
#include <QWidget>

class QDateEdit;
class QLabel;
class QPushButton;
class QScrollArea;

namespace md::desk {

class BookingGrid;
class DeskContext;

// Keys of section 软件配置: the opening hours the book's rows cover ("HH:mm").
namespace bookingkeys {
inline const QString kOpens = QStringLiteral("营业开始时间");  // default 09:00
inline const QString kCloses = QStringLiteral("营业结束时间"); // default 21:00
} // namespace bookingkeys

// The appointment book (预约): a day at a time, today first, with the day before and after and a
// date picker; the grid of the stylists' columns; buttons to book, change, mark an arrival (到店,
// which hands the booking to the swipe page), a no-show or a cancellation.
class BookingPage final : public QWidget
{
    Q_OBJECT

public:
    explicit BookingPage(DeskContext &context, QWidget *parent = nullptr);

    // Toolbar switch: the day shown afresh (today at the first visit), the grid focused.
    void showPage();
    void showDay(const QDate &day);
    // Reads the day again.
    void reload();
    BookingGrid *grid() const { return m_grid; }

Q_SIGNALS:
    // 到店: the booking (now arrived) goes to the counter.
    void arrived(const bookings::Booking &booking);

private:
    void newBooking(const QString &stylist, const QDateTime &start);
    void editBooking(qint64 id);
    void moveBooking(qint64 id, const QString &stylist, const QDateTime &start);
    void lengthenBooking(qint64 id, int minutes);
    void markArrived();
    void markNoShow();
    void cancelBooking();
    void setSelectedState(bookings::State state);
    // Shows why a write was refused or failed; true when it was written.
    bool written(const Expected<bookings::Outcome> &outcome);
    bool openMemberFile();
    void updateButtons();
    QList<QTime> slots() const;
    bookings::Book book() const;

    DeskContext &m_context;
    bool m_shownOnce = false;
    QTime m_opens{9, 0};
    QTime m_closes{21, 0};

    QPushButton *m_previous = nullptr;
    QDateEdit *m_date = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_today = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_arrive = nullptr;
    QPushButton *m_noShow = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_summary = nullptr;
    QScrollArea *m_scroll = nullptr;
    BookingGrid *m_grid = nullptr;
};

} // namespace md::desk
