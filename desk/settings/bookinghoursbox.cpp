/*
 * Lets the operator pick the appointment book's opening and closing times from two lists of grid
 * times. Stored times are snapped down to the grid for display and comparison. A choice is stored
 * only when closing comes after opening, and only for the time that changed; otherwise the stored
 * values are shown again. A filter keeps the mouse wheel scrolling the page over lists that do not
 * have focus.
 */
#include "desk/settings/bookinghoursbox.h"

#include "config/config.h"
#include "desk/bookings/bookingpage.h"
#include "desk/settings/pagekit.h"
#include "shop/bookings.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QTime>

namespace md::desk {

namespace {

// Used for both the list items and the stored values, so a stored time matches an item's text
// exactly.
const QString kFormat = QStringLiteral("HH:mm");

// Every start of a row of the book: 00:00 to 23:45.
QStringList quarterHours()
{
    QStringList list;
    // One entry per grid step across the day; with a 15-minute grid that is 96 entries.
    for (int m = 0; m < 24 * 60; m += bookings::kGridMinutes)
        list.append(QTime(0, 0).addSecs(m * 60).toString(kFormat));
    return list;
}

// The stored time as the book reads it (on the grid; the default when unreadable).
QString storedTime(const QString &key, const QString &fallback)
{
    // H:mm also reads a one-digit hour such as 9:30 as 09:30.
    const QTime t =
        QTime::fromString(config::readKey(key, fallback).trimmed(), QStringLiteral("H:mm"));
    if (!t.isValid())
        return fallback;
    // Snapped down to the grid: 10:50 becomes 10:45, since 50 - 50 % 15 = 45.
    return QTime(t.hour(), t.minute() - t.minute() % bookings::kGridMinutes).toString(kFormat);
}

} // namespace

BookingHoursBox::BookingHoursBox(QWidget *parent) : QGroupBox(QStringLiteral("营业时间"), parent)
{
    setObjectName(QStringLiteral("分组框_营业时间"));
    addLabel(this, QStringLiteral("标签_营业开始时间"), QStringLiteral("营业开始："),
             {14, 24, 84, 20});
    m_opens =
        addCombo(this, QStringLiteral("组合框_营业开始时间"), quarterHours(), {100, 24, 80, 22});
    addLabel(this, QStringLiteral("标签_营业结束时间"), QStringLiteral("营业结束："),
             {214, 24, 84, 20});
    m_closes =
        addCombo(this, QStringLiteral("组合框_营业结束时间"), quarterHours(), {300, 24, 80, 22});
    addLabel(this, QStringLiteral("标签_营业时间说明"),
             QStringLiteral("预约页按营业时间每15分钟一行。"), {14, 54, 300, 20});
    // StrongFocus means a wheel turn does not give a list focus; only a click or tab does.
    for (QComboBox *combo : {m_opens, m_closes}) {
        combo->setMaxVisibleItems(12);
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(this);
    }
    showCurrentValues();
    for (QComboBox *combo : {m_opens, m_closes})
        connect(combo, &QComboBox::activated, this, &BookingHoursBox::store);
}

void BookingHoursBox::showCurrentValues()
{
    m_opens->setCurrentText(storedTime(bookingkeys::kOpens, QStringLiteral("09:00")));
    m_closes->setCurrentText(storedTime(bookingkeys::kCloses, QStringLiteral("21:00")));
}

void BookingHoursBox::store()
{
    // Both lists hold the same times in order, so comparing indices compares times; equal times
    // are refused as well.
    if (m_closes->currentIndex() <= m_opens->currentIndex()) {
        ui::showMessage(this, QStringLiteral("营业结束时间需要晚于营业开始时间"),
                        ui::MessageKind::OkExclamation);
        showCurrentValues();
        return;
    }
    // Only the time changed is written; the other may still be the default.
    const QString opens = m_opens->currentText();
    const QString closes = m_closes->currentText();
    // When storing the opening time fails, the stored values are shown again and the closing time
    // is not written.
    if (opens != storedTime(bookingkeys::kOpens, QStringLiteral("09:00")) &&
        !storeSetting(this, bookingkeys::kOpens, opens)) {
        showCurrentValues();
        return;
    }
    if (closes != storedTime(bookingkeys::kCloses, QStringLiteral("21:00")) &&
        !storeSetting(this, bookingkeys::kCloses, closes))
        showCurrentValues();
}

bool BookingHoursBox::eventFilter(QObject *watched, QEvent *event)
{
    // On the scrolling page the wheel scrolls the page unless the operator works in the box.
    if (event->type() == QEvent::Wheel && (watched == m_opens || watched == m_closes) &&
        !static_cast<QWidget *>(watched)->hasFocus()) {
        // Returning true keeps the wheel from the list; ignoring it lets it go on to the parent
        // widgets, up to the scrolling page.
        event->ignore();
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

} // namespace md::desk
