#pragma once

#include "core/result.h"
#include "core/tableexport.h"
#include "shop/birthdays.h"
#include "shop/bookings.h"

#include <QDate>
#include <QList>
#include <QString>

// Members the shop may want to call: a money card running low, a count card with few visits
// left, a member not seen for a while (by the ledger). Read on connections of their own, so any
// thread may ask.
namespace md::reminders {

// Keys of section 软件配置; an empty value switches that reminder off.
namespace keys {
inline const QString kLowMoney = QStringLiteral("提醒余额低于");     // money, default 50
inline const QString kLowVisits = QStringLiteral("提醒次数不多于");  // visits, default 2
inline const QString kAbsentDays = QStringLiteral("提醒未到店天数"); // days, default 60
inline const QString kBirthdayDays = QStringLiteral("提醒生日天数"); // days ahead, default 7
} // namespace keys

struct Thresholds
{
    std::optional<qint64> cents = 5000; // a money card below this
    std::optional<qint64> visits = 2;   // a count card at or below this
    std::optional<int> days = 60;       // not seen for at least this many days
    static Thresholds stored();         // from the configuration file, read afresh
};

enum Reason { LowMoney = 1, LowVisits = 2, Absent = 4 };

struct Reminder
{
    QString card, name, phone, cardType;
    qint64 visits = 0, cents = 0; // visits whole, money in hundredths
    QString lastSeen; // "yyyy-MM-dd HH:mm:ss" of the last visit, empty: none in the ledger
    int absentDays = -1;
    int reasons = 0;
};

// "余额不足、次数将用完、久未到店" for the reasons set.
QString reasonText(int reasons);

// The members of the file at path that one reminder or more applies to, in record order.
// Seen: enrolment, top-up, swipe or exchange; a member with none of these counts from its first
// row (an opening or import row), one without rows is never absent.
Expected<QList<Reminder>> find(const QString &path, const QString &password,
                               const Thresholds &thresholds, const QDate &today);

// The day ahead: members' birthdays within days of today, today's and tomorrow's bookings that
// still hold time (booked or arrived), read as snapshots of the file at path.
struct DayAhead
{
    QList<birthdays::Upcoming> birthdays;
    QList<bookings::Booking> today, tomorrow;
    int birthdayDays = 7;
};
// The stored number of days (empty: birthdays not reminded, -1).
int birthdayDaysStored();
Expected<DayAhead> dayAhead(const QString &path, const QString &password, const QDate &today,
                            int birthdayDays);
// Lines for the reminder window: "生日（7天内）：…", "今天的预约（2）：…", "明天的预约（1）：…".
QStringList dayAheadLines(const DayAhead &ahead);

// The list as a spreadsheet (.xlsx or .csv), written whole or not at all.
Status write(const QList<Reminder> &list, const QString &output, tableexport::Format format);

} // namespace md::reminders
