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

// The largest balance, in its units (hundredths of money and points, whole visits), that the
// program stores: its text has at most 13 significant digits and reads back the same.
inline constexpr qint64 kMaxStored = 9'999'999'999'999;

// How an operation that changes a stored balance takes its text. Empty or blank reads 0. Anything
// else must be one decimal number as a whole (spaces around it aside; full-width forms, a sign,
// more decimals and an exponent are fine), or it is no number ("abc", "12元", "1,000": reading
// its leading part would change the balance without a word); and its reading must lie within
// kMaxStored. value is always toHundredths / toWhole of the text.
enum class Stored { Number, NotANumber, OutOfRange };
struct StoredReading
{
    Stored state = Stored::Number;
    qint64 value = 0;
    bool ok() const { return state == Stored::Number; }
};
StoredReading readStoredHundredths(const QString &text);
StoredReading readStoredWhole(const QString &text);

// Whether text is exactly what the program stores for its reading (fromHundredths for money and
// points, the whole number for counts) with the reading within kMaxStored, or empty.
bool isStoredForm(const QString &text, bool hundredths);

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
