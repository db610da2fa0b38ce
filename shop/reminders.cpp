/*
 * Finds members to remind and builds the day-ahead summary. Thresholds come from the settings.
 * find reads a snapshot of the member file and, when the absence check is on, the ledger, and
 * flags each member whose money, visits or days away cross a threshold. dayAhead gathers upcoming
 * birthdays and today's and tomorrow's bookings, dayAheadLines turns them into text, and write
 * puts a reminder list into a table file.
 */
#include "shop/reminders.h"

#include "config/config.h"
#include "core/texts.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QDateTime>
#include <QHash>

namespace md::reminders {
namespace {

// Ledger stamps are parsed in this form; a stamp that does not match gives that member no absence
// count.
const QString kStamp = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A setting that is empty after trimming gives nullopt, which find treats as that check turned
// off. Scale 100 reads hundredths, so the default "50" becomes 5000 cents.
template <typename T> std::optional<T> setting(const QString &key, const QString &fallback, T scale)
{
    const QString text = config::readKey(key, fallback).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return T(scale == 100 ? texts::toHundredths(text) : texts::toWhole(text));
}

} // namespace

// The defaults flag money below 50.00, at most 2 visits, or 60 or more days away.
Thresholds Thresholds::stored()
{
    Thresholds t;
    t.cents = setting<qint64>(keys::kLowMoney, QStringLiteral("50"), 100);
    t.visits = setting<qint64>(keys::kLowVisits, QStringLiteral("2"), 1);
    t.days = setting<int>(keys::kAbsentDays, QStringLiteral("60"), 1);
    return t;
}

// Reasons are joined with 、 in a fixed order (money, visits, absence); no reason gives an empty
// text.
QString reasonText(int reasons)
{
    QStringList parts;
    if (reasons & LowMoney)
        parts.append(QStringLiteral("余额不足"));
    if (reasons & LowVisits)
        parts.append(QStringLiteral("次数将用完"));
    if (reasons & Absent)
        parts.append(QStringLiteral("久未到店"));
    return parts.join(QStringLiteral("、"));
}

Expected<QList<Reminder>> find(const QString &path, const QString &password,
                               const Thresholds &thresholds, const QDate &today)
{
    store::RecordStore &rs = store::RecordStore::instance();
    // Per card: the last visit, else the first row of any kind.
    QHash<QString, QString> lastVisit, firstRow;
    // The ledger is read only when the absence check is on. The first-row map gives a member with
    // no visit row a start date: their first row of any kind.
    if (thresholds.days) {
        Status s =
            rs.querySnapshot(path, password,
                             QStringLiteral("SELECT card, max(at) FROM ledger WHERE kind IN "
                                            "('enrol','topup','swipe','exchange') GROUP BY card"),
                             {}, [&](const store::RecordStore::SqlRow &row) {
                                 lastVisit.insert(row.value(0).toString(), row.value(1).toString());
                                 return true;
                             });
        // The second query runs only if the first succeeded, and either failure returns before any
        // member is read.
        if (s)
            s = rs.querySnapshot(
                path, password, QStringLiteral("SELECT card, min(at) FROM ledger GROUP BY card"),
                {}, [&](const store::RecordStore::SqlRow &row) {
                    firstRow.insert(row.value(0).toString(), row.value(1).toString());
                    return true;
                });
        if (!s)
            return s;
    }

    QList<Reminder> found;
    const QStringList fields{memberdb::kCardNumber, memberdb::kName,  memberdb::kPhone,
                             memberdb::kCardType,   memberdb::kCount, memberdb::kMoney};
    const Status s = rs.readSnapshot(path, password, fields, [&](int, const QStringList &v) {
        Reminder r;
        r.card = v.value(0);
        r.name = v.value(1);
        r.phone = v.value(2);
        r.cardType = v.value(3);
        r.visits = texts::toWhole(v.value(4));
        r.cents = texts::toHundredths(v.value(5));
        // A card is checked on money or on visits according to its type, never both. Money must be
        // strictly below the threshold, while visits at or below it count, so with the default 2 a
        // count card holding 2 visits is flagged.
        const bool countCard = r.cardType == memberdb::kCountCard;
        if (!countCard && thresholds.cents && r.cents < *thresholds.cents)
            r.reasons |= LowMoney;
        if (countCard && thresholds.visits && r.visits <= *thresholds.visits)
            r.reasons |= LowVisits;
        if (thresholds.days) {
            r.lastSeen = lastVisit.value(r.card);
            // lastSeen stays empty for a member with no visit row, even though their days away are
            // counted from their first row.
            const QString since = r.lastSeen.isEmpty() ? firstRow.value(r.card) : r.lastSeen;
            const QDateTime at = QDateTime::fromString(since, kStamp);
            if (at.isValid()) {
                r.absentDays = int(at.date().daysTo(today));
                // For example, a last visit 60 days before today reaches the default of 60 and is
                // flagged.
                if (r.absentDays >= *thresholds.days)
                    r.reasons |= Absent;
            }
        }
        if (r.reasons)
            found.append(r);
        return true;
    });
    if (!s)
        return s;
    return found;
}

int birthdayDaysStored()
{
    // An empty setting gives -1, which turns birthdays off in dayAhead; any other value is bounded
    // to 0..366 days.
    const QString text = config::readKey(keys::kBirthdayDays, QStringLiteral("7")).trimmed();
    if (text.isEmpty())
        return -1;
    return int(qBound(qint64(0), texts::toWhole(text), qint64(366)));
}

Expected<DayAhead> dayAhead(const QString &path, const QString &password, const QDate &today,
                            int birthdayDays)
{
    DayAhead ahead;
    ahead.birthdayDays = birthdayDays;
    if (birthdayDays >= 0) {
        Expected<QList<birthdays::Upcoming>> soon =
            birthdays::within(path, password, today, birthdayDays);
        if (!soon)
            return soon.status();
        ahead.birthdays = std::move(soon).value();
    }
    const Expected<QList<bookings::Booking>> booked =
        bookings::between(path, password, today, today.addDays(1));
    if (!booked)
        return booked.status();
    // Only bookings still booked or arrived are kept. Those starting today go to today, and any
    // other start date goes to tomorrow.
    for (const bookings::Booking &b : *booked) {
        if (b.state != bookings::State::Booked && b.state != bookings::State::Arrived)
            continue;
        (b.start.date() == today ? ahead.today : ahead.tomorrow).append(b);
    }
    return ahead;
}

QStringList dayAheadLines(const DayAhead &ahead)
{
    QStringList lines;
    // The birthday line appears only when birthdays are on; the two booking lines are always
    // written, with 无 for an empty list.
    if (ahead.birthdayDays >= 0) {
        QStringList who;
        for (const birthdays::Upcoming &u : ahead.birthdays)
            who.append(QStringLiteral("%1(%2) %3%4")
                           .arg(u.name, u.card, birthdays::text({u.birthday.month, u.birthday.day}),
                                u.days == 0 ? QStringLiteral(" 今天")
                                            : QStringLiteral(" %1天后").arg(u.days)));
        lines.append(QStringLiteral("生日（%1天内）：").arg(ahead.birthdayDays) +
                     (who.isEmpty() ? QStringLiteral("无") : who.join(QStringLiteral("；"))));
    }
    const auto day = [&lines](const QString &title, const QList<bookings::Booking> &list) {
        QStringList items;
        for (const bookings::Booking &b : list)
            items.append(QStringLiteral("%1 %2 %3")
                             .arg(b.start.toString(QStringLiteral("HH:mm")), b.stylist, b.name));
        lines.append(QStringLiteral("%1（%2）：").arg(title).arg(list.size()) +
                     (items.isEmpty() ? QStringLiteral("无") : items.join(QStringLiteral("；"))));
    };
    day(QStringLiteral("今天的预约"), ahead.today);
    day(QStringLiteral("明天的预约"), ahead.tomorrow);
    return lines;
}

Status write(const QList<Reminder> &list, const QString &output, tableexport::Format format)
{
    using tableexport::Column;
    using tableexport::Kind;
    Expected<std::unique_ptr<tableexport::Writer>> made =
        tableexport::Writer::create(output, format);
    if (!made)
        return made.status();
    tableexport::Writer &w = *made.value();
    // The column order here must match the order of the values given to addRow below.
    if (Status s = w.beginSheet(QStringLiteral("会员提醒"),
                                {{QStringLiteral("会员卡号"), Kind::Text, 16},
                                 {QStringLiteral("会员姓名"), Kind::Text, 12},
                                 {QStringLiteral("会员通讯"), Kind::Text, 14},
                                 {QStringLiteral("会员类型"), Kind::Text, 8},
                                 {QStringLiteral("剩余次数"), Kind::Integer, 8},
                                 {QStringLiteral("余额"), Kind::Money, 10},
                                 {QStringLiteral("上次到店"), Kind::Text, 20},
                                 {QStringLiteral("未到店天数"), Kind::Integer, 10},
                                 {QStringLiteral("提醒"), Kind::Text, 24}});
        !s)
        return s;
    for (const Reminder &r : list) {
        // A member with a negative absentDays gets an empty cell rather than a number.
        if (Status s = w.addRow({r.card, r.name, r.phone, r.cardType, r.visits, r.cents, r.lastSeen,
                                 r.absentDays >= 0 ? QVariant(qint64(r.absentDays)) : QVariant(),
                                 reasonText(r.reasons)});
            !s)
            return s;
    }
    // finish is reached only when the sheet began and every row was added; any earlier failure
    // returns without it.
    return w.finish();
}

} // namespace md::reminders
