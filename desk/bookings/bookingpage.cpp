/*
 * Shows one day of the appointment book and carries every change the operator makes back to the
 * member database. Each reload reads the opening hours from the configuration, reads the catalogue
 * and the day's bookings off the UI thread, builds the stylist columns and hands them to the grid.
 * Toolbar buttons and grid signals lead to the same private handlers. Each handler opens the
 * member file, writes through a Book made for the current operator, reports any refusal or
 * failure, and then reloads. The enabled buttons follow the booking under the grid's cursor and
 * are recomputed after each cursor move and each reload.
 */
#include "desk/bookings/bookingpage.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "desk/bookings/bookingdialog.h"
#include "desk/bookings/bookinggrid.h"
#include "desk/shared/deskcontext.h"
#include "shop/catalogue.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"
#include "ui/textroom.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace md::desk {

using bookings::Booking;
using bookings::State;
using ui::MessageKind;

namespace {

// Reads a stored time, falling back when the value does not parse. The minutes are rounded down to
// the grid step so that the first and last rows begin on a step.
QTime storedTime(const QString &key, const QTime &fallback)
{
    const QTime t = QTime::fromString(
        config::readKey(key, fallback.toString(QStringLiteral("HH:mm"))).trimmed(),
        QStringLiteral("H:mm"));
    // Rows start on the grid.
    if (!t.isValid())
        return fallback;
    // Example with a 15-minute step: 10:37 keeps 37 - 37 % 15 = 30 minutes and gives 10:30.
    return QTime(t.hour(), t.minute() - t.minute() % bookings::kGridMinutes);
}

// The object name gives each button a stable handle. Auto-default is turned off so that a focused
// button never becomes the one Enter presses.
QPushButton *button(const QString &name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

} // namespace

BookingPage::BookingPage(DeskContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("预约"));
    m_previous = button(QStringLiteral("按钮_前一天"), QStringLiteral("◀ 前一天"), this);
    m_date = new QDateEdit(this);
    m_date->setObjectName(QStringLiteral("日期框_预约日期"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd ddd"));   // narrow enough for the row
    m_date->setLocale(QLocale(QLocale::Chinese, QLocale::China)); // 周一, whatever the system says
    ui::giveDatesRoom(m_date); // the weekday whole beside the calendar's arrow
    m_date->setDate(QDate::currentDate());
    m_next = button(QStringLiteral("按钮_后一天"), QStringLiteral("后一天 ▶"), this);
    m_today = button(QStringLiteral("按钮_今天"), QStringLiteral("今天"), this);
    m_add = button(QStringLiteral("按钮_新预约"), QStringLiteral("新预约"), this);
    m_edit = button(QStringLiteral("按钮_修改预约"), QStringLiteral("修改"), this);
    m_arrive = button(QStringLiteral("按钮_到店"), QStringLiteral("到店"), this);
    m_noShow = button(QStringLiteral("按钮_未到店"), QStringLiteral("未到店"), this);
    m_cancel = button(QStringLiteral("按钮_取消预约"), QStringLiteral("取消预约"), this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("标签_预约合计"));

    // The grid is created without a parent because setWidget gives it to the scroll area, which
    // then owns it.
    m_grid = new BookingGrid;
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("滚动框_预约表"));
    m_scroll->setWidget(m_grid);
    // The scroll area does not resize the grid. The grid keeps its own size and the area scrolls
    // over it.
    m_scroll->setWidgetResizable(false);
    // The grid keeps its names row at the top of what is shown: drawn afresh on each scroll.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, m_grid,
            [this] { m_grid->update(); });

    auto *top = new QHBoxLayout;
    top->addWidget(m_previous);
    top->addWidget(m_date);
    top->addWidget(m_next);
    top->addWidget(m_today);
    top->addSpacing(16);
    top->addWidget(m_add);
    top->addWidget(m_edit);
    top->addWidget(m_arrive);
    top->addWidget(m_noShow);
    top->addWidget(m_cancel);
    top->addStretch(1);
    top->addWidget(m_summary);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(top);
    layout->addWidget(m_scroll, 1);

    connect(m_previous, &QPushButton::clicked, this,
            [this] { m_date->setDate(m_date->date().addDays(-1)); });
    connect(m_next, &QPushButton::clicked, this,
            [this] { m_date->setDate(m_date->date().addDays(1)); });
    connect(m_today, &QPushButton::clicked, this,
            [this] { m_date->setDate(QDate::currentDate()); });
    // Every date change reloads the page, whether it comes from the arrows, the today button or
    // the picker. Setting the date that is already shown emits nothing, so showDay reloads by
    // itself in that case.
    connect(m_date, &QDateEdit::dateChanged, this, [this] { reload(); });
    connect(m_add, &QPushButton::clicked, this, [this] {
        // at() needs at least one stylist column, and with no stylists there is nothing to book
        // against.
        if (!m_grid->stylists().isEmpty())
            newBooking(m_grid->stylists().at(m_grid->cursorColumn()),
                       m_grid->rowStart(m_grid->cursorRow()));
    });
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (const std::optional<Booking> b = m_grid->bookingAtCursor())
            editBooking(b->id);
    });
    connect(m_arrive, &QPushButton::clicked, this, &BookingPage::markArrived);
    connect(m_noShow, &QPushButton::clicked, this, &BookingPage::markNoShow);
    connect(m_cancel, &QPushButton::clicked, this, &BookingPage::cancelBooking);
    connect(m_grid, &BookingGrid::slotActivated, this, &BookingPage::newBooking);
    connect(m_grid, &BookingGrid::bookingActivated, this, &BookingPage::editBooking);
    connect(m_grid, &BookingGrid::moveRequested, this, &BookingPage::moveBooking);
    connect(m_grid, &BookingGrid::lengthenRequested, this, &BookingPage::lengthenBooking);
    // Keeps the buttons in step with the booking under the cursor. ensureVisible scrolls so that
    // the cursor cell's centre stays in view with a 60 by 30 pixel margin.
    connect(m_grid, &BookingGrid::cursorMoved, this, [this] {
        updateButtons();
        m_scroll->ensureVisible(
            m_grid->cellRect(m_grid->cursorColumn(), m_grid->cursorRow()).center().x(),
            m_grid->cellRect(m_grid->cursorColumn(), m_grid->cursorRow()).center().y(), 60, 30);
    });
    updateButtons();
}

void BookingPage::showPage()
{
    // The signal blocker stops setDate from reloading, so the day is read once, by the explicit
    // reload. The cursor is placed after that reload, once setDay has given the grid this day's
    // hours.
    if (!m_shownOnce) {
        m_shownOnce = true;
        // The first visit shows today, and the row of the time it is.
        const QSignalBlocker quiet(m_date);
        m_date->setDate(QDate::currentDate());
        reload();
        m_grid->moveCursorTo(0, m_grid->rowOf(QTime::currentTime()));
    } else {
        reload();
    }
    m_grid->setFocus();
}

void BookingPage::showDay(const QDate &day)
{
    // Showing a given day counts as a visit, so a later showPage keeps the chosen date instead of
    // jumping back to today.
    m_shownOnce = true;
    if (m_date->date() == day)
        reload();
    else
        m_date->setDate(day); // reloads
}

// Returns true when the member database opens. On failure it shows the reason, and the callers
// then return without reading or writing.
bool BookingPage::openMemberFile()
{
    const QString path = memberDatabasePath();
    (void)databaseKey(); // asked on this thread, before anything runs off it
    const memberdb::OpenResult opened = ui::offUiThread([&path] { return memberdb::open(path); });
    if (opened.ok())
        return true;
    ui::showMessage(window(), opened.message(), MessageKind::Ok);
    return false;
}

void BookingPage::reload()
{
    // The hours are read again on each reload, so a changed setting takes effect the next time the
    // day is shown.
    m_opens = storedTime(bookingkeys::kOpens, QTime(9, 0));
    m_closes = storedTime(bookingkeys::kCloses, QTime(21, 0));
    const QDate day = m_date->date();
    if (!openMemberFile())
        return;
    QList<Booking> list;
    catalogue::Catalogue prices;
    // The catalogue and the bookings are read in one call off the UI thread. The first failure
    // returns its status, and the grid and the total are then left as they were.
    const Status read = ui::offUiThread([&]() -> Status {
        Expected<catalogue::Catalogue> c = catalogue::load();
        if (!c)
            return c.status();
        prices = std::move(c).value();
        Expected<QList<Booking>> l = bookings::onDay(day);
        if (!l)
            return l.status();
        list = std::move(l).value();
        return Status::success();
    });
    if (!read) {
        ui::showMessage(window(), memberdb::readFailureText(memberDatabasePath(), read.error()),
                        MessageKind::OkError);
        return;
    }
    // Every active stylist has a column; one no longer active keeps it on a day booked for them.
    QStringList stylists;
    // Column order is the active stylists in catalogue order, followed by any other booked names
    // in the order of their first booking. For example, active A and B plus a booking for inactive
    // C give the columns A, B, C.
    for (const catalogue::Stylist &s : std::as_const(prices.stylists))
        if (s.active)
            stylists.append(s.name);
    for (const Booking &b : std::as_const(list))
        if (!stylists.contains(b.stylist))
            stylists.append(b.stylist);
    m_grid->setDay(day, stylists, list, m_opens, m_closes);
    // The total counts only bookings whose state holds time, so it can be lower than the number of
    // blocks drawn.
    int kept = 0;
    for (const Booking &b : std::as_const(list))
        if (bookings::holdsTime(b.state))
            ++kept;
    m_summary->setText(QStringLiteral("共 %1 个预约").arg(kept));
    updateButtons();
}

// Returns one start time per grid row, counted from the opening time. With a 09:00 opening and a
// 15-minute step this gives 09:00, 09:15 and so on, as many as the grid has rows.
QList<QTime> BookingPage::slots() const
{
    QList<QTime> list;
    for (int r = 0; r < m_grid->rows(); ++r)
        list.append(m_opens.addSecs(r * bookings::kGridMinutes * 60));
    return list;
}

// A fresh writer is built for every write, so each change is recorded under the operator logged in
// at that moment.
bookings::Book BookingPage::book() const
{
    return bookings::Book{memberbook::actor(m_context.operatorName())};
}

// Two ways a write can fail are reported differently. An error result means nothing was saved and
// gets an error box; an outcome that is not ok was refused, and bookings::refusalText explains
// why.
bool BookingPage::written(const Expected<bookings::Outcome> &outcome)
{
    if (!outcome) {
        ui::showMessage(window(), QStringLiteral("预约未能保存：") + outcome.error(),
                        MessageKind::OkError);
        return false;
    }
    if (!outcome->ok()) {
        ui::showMessage(window(), bookings::refusalText(*outcome), MessageKind::OkExclamation);
        return false;
    }
    return true;
}

// The cursor is moved first because editBooking with id 0 reads the new booking's stylist and
// start back from the cursor.
void BookingPage::newBooking(const QString &stylist, const QDateTime &start)
{
    // The new booking starts where it was asked for: the cursor goes there.
    m_grid->moveCursorTo(int(m_grid->stylists().indexOf(stylist)), m_grid->rowOf(start.time()));
    editBooking(0);
}

void BookingPage::editBooking(qint64 id)
{
    if (!openMemberFile())
        return;
    Booking b;
    // A non-zero id edits the grid's copy of that booking. If the booking is no longer shown,
    // nothing opens.
    if (id != 0) {
        const std::optional<Booking> shown = m_grid->bookingById(id);
        if (!shown)
            return;
        b = *shown;
    } else {
        if (m_grid->stylists().isEmpty()) {
            ui::showMessage(window(),
                            QStringLiteral("还没有发型师\r\n\r\n请在软件设置的价目设置中添加"),
                            MessageKind::OkExclamation);
            return;
        }
        b.stylist = m_grid->stylists().at(m_grid->cursorColumn());
        b.start = m_grid->rowStart(m_grid->cursorRow());
    }
    // The catalogue is read again here and passed to the dialog.
    const Expected<catalogue::Catalogue> prices = ui::offUiThread([] { return catalogue::load(); });
    if (!prices) {
        ui::showMessage(window(), memberdb::readFailureText(memberDatabasePath(), prices.error()),
                        MessageKind::OkError);
        return;
    }
    // Scans every member's card number, name and phone. Exact card matches take priority over
    // phone or name matches: if "1001" is one member's card and another member's phone, only the
    // card holder is found. With several matches the first is taken and the operator is told which
    // one.
    const auto find = [this](const QString &text) -> std::optional<BookingDialog::Found> {
        QList<BookingDialog::Found> byCard, byOther;
        const Status s = ui::offUiThread([&] {
            return store::RecordStore::instance().readSnapshot(
                memberDatabasePath(), databaseKey(),
                {memberdb::kCardNumber, memberdb::kName, memberdb::kPhone},
                [&](int, const QStringList &v) {
                    const BookingDialog::Found f{v.value(0), v.value(1), v.value(2)};
                    if (f.card == text)
                        byCard.append(f);
                    else if (f.phone == text || f.name == text)
                        byOther.append(f);
                    // Returning true keeps the scan going through every record.
                    return true;
                });
        });
        if (!s) {
            ui::showMessage(window(), memberdb::readFailureText(memberDatabasePath(), s.error()),
                            MessageKind::OkError);
            return std::nullopt;
        }
        const QList<BookingDialog::Found> found = byCard.isEmpty() ? byOther : byCard;
        if (found.isEmpty()) {
            ui::showMessage(window(), QStringLiteral("未找到会员：") + text, MessageKind::Ok);
            return std::nullopt;
        }
        if (found.size() > 1)
            ui::showMessage(window(),
                            QStringLiteral("找到%1位会员，已选第一位：%2（%3）\r\n\r\n"
                                           "如不是此人，请输入卡号查找")
                                .arg(found.size())
                                .arg(found.first().name, found.first().card),
                            MessageKind::Ok);
        return found.first();
    };
    // Id 0 adds a new booking and any other id changes that booking. The result tells the dialog
    // whether the entry was written; failures have already been shown by written.
    const auto save = [this, id](const Booking &entry) {
        if (!openMemberFile())
            return false;
        const bookings::Book writer = book();
        const Expected<bookings::Outcome> o =
            ui::offUiThread([&] { return id == 0 ? writer.add(entry) : writer.change(id, entry); });
        return written(o);
    };
    // open() shows the dialog window-modal without blocking this call. WA_DeleteOnClose frees it
    // once it closes. Only an accepted dialog reloads the day and gives focus back to the grid.
    auto *dialog = new BookingDialog(*prices, slots(), b, find, save, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] {
        reload();
        m_grid->setFocus();
    });
    dialog->open();
}

// The whole booking is written with only its stylist and start changed. The day is reloaded even
// when the move is refused, so the block returns to where it is stored.
void BookingPage::moveBooking(qint64 id, const QString &stylist, const QDateTime &start)
{
    std::optional<Booking> b = m_grid->bookingById(id);
    if (!b || !openMemberFile())
        return;
    b->stylist = stylist;
    b->start = start;
    const bookings::Book writer = book();
    (void)written(ui::offUiThread([&] { return writer.change(id, *b); }));
    reload();
}

// Only the length is replaced, and the reload also redraws a refused change at its stored length.
void BookingPage::lengthenBooking(qint64 id, int minutes)
{
    std::optional<Booking> b = m_grid->bookingById(id);
    if (!b || !openMemberFile())
        return;
    b->minutes = minutes;
    const bookings::Book writer = book();
    (void)written(ui::offUiThread([&] { return writer.change(id, *b); }));
    reload();
}

void BookingPage::setSelectedState(State state)
{
    const std::optional<Booking> b = m_grid->bookingAtCursor();
    if (!b || !openMemberFile())
        return;
    const bookings::Book writer = book();
    // The id is copied before the write. The signal below uses b, which is a copy taken before the
    // reload, with only its state set to Arrived.
    const qint64 id = b->id;
    const bool ok = written(ui::offUiThread([&] { return writer.setState(id, state); }));
    reload();
    // Only a successful arrival hands the booking on; a refused or failed arrival emits nothing.
    if (ok && state == State::Arrived) {
        Booking now = *b;
        now.state = State::Arrived;
        Q_EMIT arrived(now);
    }
}

void BookingPage::markArrived()
{
    setSelectedState(State::Arrived);
}

void BookingPage::markNoShow()
{
    setSelectedState(State::NoShow);
}

void BookingPage::cancelBooking()
{
    const std::optional<Booking> b = m_grid->bookingAtCursor();
    if (!b)
        return;
    // The cancellation goes ahead only when the operator answers OK to a prompt describing the
    // booking.
    if (ui::showMessage(window(), QStringLiteral("取消此预约？\r\n\r\n") + bookings::describe(*b),
                        MessageKind::OkCancelQuestion) != ui::kAnswerOk)
        return;
    setSelectedState(State::Cancelled);
}

void BookingPage::updateButtons()
{
    const std::optional<Booking> b = m_grid->bookingAtCursor();
    // Change and cancel are allowed only for Booked or Arrived bookings, and a no-show can be
    // marked only on a Booked one. A Cancelled booking therefore disables all four booking
    // buttons.
    const bool open = b && (b->state == State::Booked || b->state == State::Arrived);
    m_edit->setEnabled(open);
    // An arrival already at the counter may be taken there again (the sale did not happen yet).
    m_arrive->setEnabled(b && (b->state == State::Booked || b->state == State::Arrived ||
                               b->state == State::NoShow));
    m_noShow->setEnabled(b && b->state == State::Booked);
    m_cancel->setEnabled(open);
    // A new booking needs at least one stylist column.
    m_add->setEnabled(!m_grid->stylists().isEmpty());
}

} // namespace md::desk
