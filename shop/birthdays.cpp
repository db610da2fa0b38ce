/*
 * Keeps members' birthdays in a birthdays table of the record store's current file, one row per
 * card, and turns them into and out of text. parse normalises input and matches it against three
 * patterns, and possible() guards every value before it is stored. daysUntil and within work out
 * upcoming birthdays from a snapshot of a file at a given path. ensureTable creates the table on
 * first write; the readers treat a missing table as no birthdays, not as an error.
 */
#include "shop/birthdays.h"

#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QRegularExpression>

#include <algorithm>

namespace md::birthdays {
namespace {

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// card is the primary key, so a card has at most one birthday; year 0 stands for an unknown year.
const QString kCreateTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS birthdays (card TEXT PRIMARY KEY, month INTEGER "
                   "NOT NULL, day INTEGER NOT NULL, year INTEGER NOT NULL DEFAULT 0)");

bool possible(const Birthday &b)
{
    // Accepts month 1 to 12, a day of at least 1, a year of 0 or 1900 to 2999, and a day within
    // that month's length.
    if (b.month < 1 || b.month > 12 || b.day < 1)
        return false;
    if (b.year != 0 && (b.year < 1900 || b.year > 2999))
        return false;
    // Without a year, 29 February may still be one.
    const int y = b.year != 0 ? b.year : 2000;
    return b.day <= QDate(y, b.month, 1).daysInMonth();
}

// The birthday's date in year; 29 February of a common year is the 28th.
QDate inYear(const Birthday &b, int year)
{
    // E.g. a 29 February birthday in 2025 falls on 2025-02-28.
    if (b.month == 2 && b.day == 29 && !QDate::isLeapYear(year))
        return QDate(year, 2, 28);
    return QDate(year, b.month, b.day);
}

} // namespace

QString text(const Birthday &b)
{
    const QString monthDay = QStringLiteral("%1月%2日").arg(b.month).arg(b.day);
    // The year prefix is added only when it is known, e.g. {3, 5, 1990} gives 1990年3月5日 and {3, 5,
    // 0} gives 3月5日.
    return b.year != 0 ? QStringLiteral("%1年").arg(b.year) + monthDay : monthDay;
}

QString isoText(const Birthday &b)
{
    // Month and day are padded to two digits: {3, 5, 1990} gives 1990-03-05 and {3, 5, 0} gives
    // 03-05, both readable again by parse.
    const QString monthDay = QStringLiteral("%1-%2")
                                 .arg(b.month, 2, 10, QLatin1Char('0'))
                                 .arg(b.day, 2, 10, QLatin1Char('0'));
    return b.year != 0 ? QString::number(b.year) + QLatin1Char('-') + monthDay : monthDay;
}

std::optional<Birthday> parse(const QString &input)
{
    QString t = input.trimmed();
    // Full-width digits, as a Chinese spreadsheet may hold them.
    for (QChar &c : t)
        if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19)
            c = QChar(u'0' + (c.unicode() - 0xFF10));
    if (t.isEmpty())
        return std::nullopt;
    // A spreadsheet's date cell may come with a time of day.
    t = t.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('T'), 0, 0);
    // A four-digit year, then month and day of one or two digits, separated by -, /, . or the
    // Chinese year and month signs with optional spaces, with an optional trailing day sign.
    static const QRegularExpression withYear(
        QStringLiteral("^(\\d{4})\\s*[-/.年]\\s*(\\d{1,2})\\s*[-/.月]\\s*(\\d{1,2})\\s*日?$"));
    // Exactly eight digits, e.g. 19900305.
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    static const QRegularExpression monthDay(
        QStringLiteral("^(\\d{1,2})\\s*[-/.月]\\s*(\\d{1,2})\\s*日?$"));
    Birthday b;
    // withYear is tried first, then compact; both hold the year in group 1, so one assignment
    // serves both. Birthday's fields are month, day, year in that order.
    QRegularExpressionMatch m = withYear.match(t);
    if (!m.hasMatch())
        m = compact.match(t);
    if (m.hasMatch()) {
        b = {m.captured(2).toInt(), m.captured(3).toInt(), m.captured(1).toInt()};
    } else if (m = monthDay.match(t); m.hasMatch()) {
        // A match without a year stores year 0.
        b = {m.captured(1).toInt(), m.captured(2).toInt(), 0};
    } else {
        return std::nullopt;
    }
    // A date that matches a pattern but does not exist, e.g. 2/30, is rejected here.
    if (!possible(b))
        return std::nullopt;
    return b;
}

int daysUntil(const Birthday &b, const QDate &today)
{
    // This year's date is taken, and next year's only when it has already passed. E.g. today
    // 2024-03-06 and birthday 3-5: 2024-03-05 has passed, 2025-03-05 is 364 days away. Today
    // itself gives 0.
    QDate next = inYear(b, today.year());
    if (next < today)
        next = inYear(b, today.year() + 1);
    return int(today.daysTo(next));
}

// An empty column list means the table is absent. The check is repeated inside inSetUp, and the
// script runs only when the table is still absent there.
Status ensureTable()
{
    const auto there = [] {
        const Expected<QStringList> columns = rs().tableColumns(QStringLiteral("birthdays"));
        return columns ? Expected<bool>(!columns->isEmpty()) : Expected<bool>(columns.status());
    };
    if (const Expected<bool> first = there(); !first || first.value())
        return first.status();
    return rs().inSetUp([&] {
        const Expected<bool> still = there();
        if (!still || still.value())
            return still.status();
        return rs().executeScript(kCreateTable);
    });
}

// With no table the result is an empty optional and nothing is created.
Expected<std::optional<Birthday>> of(const QString &card)
{
    std::optional<Birthday> found;
    const Expected<QStringList> columns = rs().tableColumns(QStringLiteral("birthdays"));
    if (!columns)
        return columns.status();
    if (columns->isEmpty())
        return found;
    const Status s =
        rs().query(QStringLiteral("SELECT month, day, year FROM birthdays WHERE card = ?"), {card},
                   [&found](const QVariantList &row) {
                       found =
                           Birthday{int(row.value(0).toLongLong()), int(row.value(1).toLongLong()),
                                    int(row.value(2).toLongLong())};
                       // Returning false stops the query after the first row.
                       return false;
                   });
    if (!s)
        return s;
    return found;
}

Status set(const QString &card, const std::optional<Birthday> &birthday)
{
    // An impossible date is refused before the table is created, so it never creates the table.
    if (birthday && !possible(*birthday))
        return Status::failure(QStringLiteral("生日日期不存在"));
    if (Status s = ensureTable(); !s)
        return s;
    // Removing or replacing the row happens in one transaction.
    return rs().inTransaction([&] {
        if (birthday)
            return store(card, *birthday);
        return rs().execute(QStringLiteral("DELETE FROM birthdays WHERE card = ?"), {card});
    });
}

Status store(const QString &card, const Birthday &birthday)
{
    if (!possible(birthday))
        return Status::failure(QStringLiteral("生日日期不存在"));
    // Delete then insert replaces any earlier row for the card, keeping one row per card.
    Status s = rs().execute(QStringLiteral("DELETE FROM birthdays WHERE card = ?"), {card});
    if (s)
        s = rs().execute(
            QStringLiteral("INSERT INTO birthdays (card, month, day, year) VALUES (?,?,?,?)"),
            {card, qint64(birthday.month), qint64(birthday.day), qint64(birthday.year)});
    return s;
}

Status followCard(const QString &oldCard, const QString &newCard)
{
    const Expected<QStringList> columns = rs().tableColumns(QStringLiteral("birthdays"));
    // With no table there is nothing to move, and the status (success when the columns were read)
    // is returned.
    if (!columns || columns->isEmpty())
        return columns.status();
    // A birthday the new number held already (left from an earlier member) gives way.
    Status s = rs().execute(QStringLiteral("DELETE FROM birthdays WHERE card = ?"), {newCard});
    // The new number's row was deleted first, so the update cannot collide with the card primary
    // key.
    if (s)
        s = rs().execute(QStringLiteral("UPDATE birthdays SET card = ? WHERE card = ?"),
                         {newCard, oldCard});
    return s;
}

// Reads the file at path with its key through a snapshot, apart from the current file; the
// callback returns true to read every row.
Expected<QHash<QString, Birthday>> all(const QString &path, const QString &key)
{
    QHash<QString, Birthday> found;
    const Expected<QStringList> columns = rs().tableColumns(path, key, QStringLiteral("birthdays"));
    if (!columns)
        return columns.status();
    if (columns->isEmpty())
        return found;
    const Status s = rs().querySnapshot(
        path, key, QStringLiteral("SELECT card, month, day, year FROM birthdays"), {},
        [&found](const QVariantList &row) {
            found.insert(row.value(0).toString(),
                         Birthday{int(row.value(1).toLongLong()), int(row.value(2).toLongLong()),
                                  int(row.value(3).toLongLong())});
            return true;
        });
    if (!s)
        return s;
    return found;
}

Expected<QList<Upcoming>> within(const QString &path, const QString &key, const QDate &today,
                                 int days)
{
    QList<Upcoming> list;
    const Expected<QHash<QString, Birthday>> known = all(path, key);
    if (!known)
        return known.status();
    // A negative days value gives an empty list.
    if (known->isEmpty() || days < 0)
        return list;
    QHash<QString, Birthday> soon;
    // Birthdays are filtered by days away before the member records are read, e.g. with days 7 a
    // birthday 8 days away is left out.
    for (auto it = known->cbegin(); it != known->cend(); ++it)
        if (daysUntil(it.value(), today) <= days)
            soon.insert(it.key(), it.value());
    if (soon.isEmpty())
        return list;
    // Cards are matched against the member records' card, name and phone; a birthday whose card
    // has no member record there is left out.
    const Status s =
        rs().readSnapshot(path, key, {memberdb::kCardNumber, memberdb::kName, memberdb::kPhone},
                          [&](int, const QStringList &v) {
                              const auto it = soon.constFind(v.value(0));
                              if (it != soon.cend())
                                  list.append({v.value(0), v.value(1), v.value(2), it.value(),
                                               daysUntil(it.value(), today)});
                              return true;
                          });
    if (!s)
        return s;
    // stable_sort keeps the member records' order among birthdays the same number of days away.
    std::stable_sort(list.begin(), list.end(),
                     [](const Upcoming &a, const Upcoming &b) { return a.days < b.days; });
    return list;
}

} // namespace md::birthdays
