#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace md::texts {

// Counts, money and points are stored as decimal texts. Reading folds full-width characters to
// their single-byte forms and takes the leading decimal number (sign, digits, point, exponent);
// empty or non-numeric text reads as 0.
double toNumber(const QString &text);

// "%.13g": at most 13 significant digits, no leading or trailing zeros.
QString fromNumber(double value);

// Largest whole part an entered amount, count or points may have: every such number with two
// decimals stays within the 13 significant digits of fromNumber, so it reads back the same.
inline constexpr int kMaxWholeDigits = 9;

// A stored number in hundredths (money, points) or in whole units (visits), rounded half away
// from zero; texts that are no number read as 0, and absurd values are held at the int64 range.
qint64 toHundredths(const QString &text);
qint64 toWhole(const QString &text);
// The stored text of a number of hundredths ("12.5", "100", "-3.05").
QString fromHundredths(qint64 hundredths);

// What the operator types: digits, at most kMaxWholeDigits before an optional point, at most two
// after it (half-width or full-width, spaces at both ends ignored). nullopt for anything else,
// including signs, exponents and currency marks. The value is in hundredths.
std::optional<qint64> parseAmount(const QString &text);
// A whole number: digits only, at most kMaxWholeDigits.
std::optional<qint64> parseWhole(const QString &text);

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
