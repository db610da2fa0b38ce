#pragma once

#include "core/result.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Members' birthdays: month and day, the year when known, in a table beside the members keyed by
// card number (the member record itself does not change). A card moved to another number takes
// its birthday along.
namespace md::birthdays {

struct Birthday
{
    int month = 0;
    int day = 0;
    int year = 0; // 0: not known
    bool operator==(const Birthday &) const = default;
};

// "3月5日" or "1990年3月5日".
QString text(const Birthday &birthday);
// "1990-03-05", or "03-05" without the year: as a spreadsheet keeps it and parse() reads it.
QString isoText(const Birthday &birthday);
// What an operator or a spreadsheet writes: 1990-03-05, 1990/3/5, 1990.3.5, 19900305,
// 1990年3月5日, 3月5日, 03-05, 3/5. Nothing for an empty or impossible date (29 February is
// taken without a year, and with a leap year only).
std::optional<Birthday> parse(const QString &text);

// The days from today to the next birthday (0: today). In a year without 29 February, a
// birthday on it falls on 28 February.
int daysUntil(const Birthday &birthday, const QDate &today);

// --- storage (the current file of the record store must be the member file) ------------------

Status ensureTable();
Expected<std::optional<Birthday>> of(const QString &card);
// Sets (or with nothing, removes) the card's birthday.
Status set(const QString &card, const std::optional<Birthday> &birthday);
// The same as a part of the caller's transaction (an import); the table must be there.
Status store(const QString &card, const Birthday &birthday);
// Inside a card move's transaction.
Status followCard(const QString &oldCard, const QString &newCard);

// Read as one snapshot of the file at path on a connection of its own.
Expected<QHash<QString, Birthday>> all(const QString &path, const QString &key);

struct Upcoming
{
    QString card, name, phone;
    Birthday birthday;
    int days = 0; // until the birthday, 0: today
};
// The live members whose birthday is within days of today (today included), soonest first.
Expected<QList<Upcoming>> within(const QString &path, const QString &key, const QDate &today,
                                 int days);

} // namespace md::birthdays
