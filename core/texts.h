#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace md::texts {

// Counts, money and points are stored as decimal texts. Reading folds full-width characters to
// their single-byte forms and takes the leading decimal number (sign, digits, point, exponent);
// empty or non-numeric text reads as 0.
double toNumber(const QString &text);

// "%.13g": at most 13 significant digits, no leading or trailing zeros.
QString fromNumber(double value);

// Leading decimal number truncated toward zero ("18.9" -> 18, "abc" -> 0), as the configuration
// file's integer, colour and index values are read.
int toInteger(const QString &text);

// "2016年5月3日", then "14时5分9秒" / "14时5分" / "14时" as far as the parts are not zero.
QString dateTimeText(const QDateTime &when);
// The date alone: "2016年5月3日".
QString dateText(const QDate &date);

// ASCII spaces and the full-width space removed at both ends.
QString trimmed(const QString &text);

// A required entry is empty when nothing remains after all spaces are removed.
bool isBlank(const QString &text);

} // namespace md::texts
