#include "core/texts.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace md::texts {
namespace {

constexpr char16_t kFullWidthSpace = 0x3000;

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c.unicode() == kFullWidthSpace;
}

// Full-width forms U+FF01..U+FF5E and the ideographic space become their ASCII counterparts, so
// that a number typed with a Chinese input method reads like one typed in half-width mode.
char16_t folded(char16_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E)
        return char16_t(c - 0xFEE0);
    if (c == kFullWidthSpace)
        return u' ';
    return c;
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isWhite(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The leading decimal number the way C's strtod takes it (white space, sign, digits, point,
// exponent), without its hexadecimal, infinity and NaN forms. Nothing numeric gives 0. end, when
// given, gets the position after the number (0 when there is none).
double leadingNumber(const QString &text, qsizetype *end = nullptr)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return k < size ? folded(text.at(k).unicode()) : char16_t(0); };
    if (end)
        *end = 0;

    while (isWhite(at(i)))
        ++i;

    bool negative = false;
    if (at(i) == u'+' || at(i) == u'-') {
        negative = at(i) == u'-';
        ++i;
    }

    // Collected in ASCII for from_chars, which ignores the C locale (Qt sets it from the
    // environment, and a comma decimal point must not change how stored texts read).
    QByteArray number;
    qsizetype digits = 0;
    // Decimal position of the first significant digit (0 for units), to tell an overflow from an
    // underflow the way strtod does.
    long long magnitude = 0;
    bool significant = false;
    while (isDigit(at(i))) {
        if (significant)
            ++magnitude;
        else if (at(i) != u'0')
            significant = true;
        number.append(char(at(i)));
        ++digits;
        ++i;
    }
    if (at(i) == u'.') {
        number.append('.');
        ++i;
        while (isDigit(at(i))) {
            if (!significant) {
                --magnitude;
                significant = at(i) != u'0';
            }
            number.append(char(at(i)));
            ++digits;
            ++i;
        }
    }
    if (digits == 0)
        return 0.0;

    if (at(i) == u'e' || at(i) == u'E') {
        qsizetype j = i + 1;
        bool negativeExponent = false;
        if (at(j) == u'+' || at(j) == u'-') {
            negativeExponent = at(j) == u'-';
            ++j;
        }
        if (isDigit(at(j))) {
            number.append('e');
            if (negativeExponent)
                number.append('-');
            long long exponent = 0;
            for (; isDigit(at(j)); ++j) {
                number.append(char(at(j)));
                exponent = std::min(exponent * 10 + (at(j) - u'0'), 1000000LL);
            }
            magnitude += negativeExponent ? -exponent : exponent;
            i = j;
        }
    }
    if (end)
        *end = i;

    double value = 0.0;
    const auto result =
        std::from_chars(number.constData(), number.constData() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (result.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

} // namespace

double toNumber(const QString &text)
{
    return leadingNumber(text);
}

QString fromNumber(double value)
{
    if (value == 0.0)
        value = 0.0; // never "-0"
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

namespace {
qint64 roundedToInt64(double value)
{
    // Beyond about 9.2e18 (or not a number at all) there is nothing sensible to count.
    if (!(value == value))
        return 0;
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return std::llround(value);
}

// The folded digits and at most one point of an entry, or nothing when anything else is in it.
std::optional<std::pair<QString, QString>> decimalParts(const QString &text)
{
    QString whole, fraction;
    bool point = false;
    const QString t = trimmed(text);
    for (const QChar ch : t) {
        const char16_t c = folded(ch.unicode());
        if (isDigit(c))
            (point ? fraction : whole).append(QChar(c));
        else if (c == u'.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    return std::make_pair(whole, fraction);
}

// Leading zeros do not count toward the length of a whole part.
bool wholeFits(const QString &digits)
{
    qsizetype first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    return digits.size() - first <= kMaxWholeDigits;
}
} // namespace

qint64 toHundredths(const QString &text)
{
    return roundedToInt64(leadingNumber(text) * 100.0);
}

qint64 toWhole(const QString &text)
{
    return roundedToInt64(leadingNumber(text));
}

QString fromHundredths(qint64 hundredths)
{
    return fromNumber(double(hundredths) / 100.0);
}

namespace {
// Only white space (the full-width space included) from position i on.
bool onlyWhiteFrom(const QString &text, qsizetype i)
{
    for (; i < text.size(); ++i)
        if (!isWhite(folded(text.at(i).unicode())))
            return false;
    return true;
}

StoredReading readStored(const QString &text, double scale)
{
    qsizetype end = 0;
    const double number = leadingNumber(text, &end);
    StoredReading r;
    r.value = roundedToInt64(number * scale);
    if (end == 0)
        r.state = onlyWhiteFrom(text, 0) ? Stored::Number : Stored::NotANumber;
    else if (!onlyWhiteFrom(text, end))
        r.state = Stored::NotANumber;
    else if (r.value > kMaxStored || r.value < -kMaxStored)
        r.state = Stored::OutOfRange;
    return r;
}
} // namespace

StoredReading readStoredHundredths(const QString &text)
{
    return readStored(text, 100.0);
}

StoredReading readStoredWhole(const QString &text)
{
    return readStored(text, 1.0);
}

bool isStoredForm(const QString &text, bool hundredths)
{
    if (text.isEmpty())
        return true;
    const qint64 value = hundredths ? toHundredths(text) : toWhole(text);
    if (value > kMaxStored || value < -kMaxStored)
        return false;
    return text == (hundredths ? fromHundredths(value) : QString::number(value));
}

std::optional<qint64> parseAmount(const QString &text)
{
    const auto parts = decimalParts(text);
    if (!parts || !wholeFits(parts->first) || parts->second.size() > 2)
        return std::nullopt;
    const qint64 whole = parts->first.isEmpty() ? 0 : parts->first.toLongLong();
    const QString cents = (parts->second + QStringLiteral("00")).left(2);
    return whole * 100 + cents.toLongLong();
}

std::optional<qint64> parseWhole(const QString &text)
{
    const auto parts = decimalParts(text);
    if (!parts || !parts->second.isEmpty() || parts->first.isEmpty() ||
        trimmed(text).contains(QLatin1Char('.')) || !wholeFits(parts->first))
        return std::nullopt;
    return parts->first.toLongLong();
}

int toInteger(const QString &text)
{
    const double value = std::trunc(leadingNumber(text));
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

QString dateTimeText(const QDateTime &when)
{
    const QTime time = when.time();
    QString text = dateText(when.date());
    if (time.second() != 0)
        text +=
            QStringLiteral("%1时%2分%3秒").arg(time.hour()).arg(time.minute()).arg(time.second());
    else if (time.minute() != 0)
        text += QStringLiteral("%1时%2分").arg(time.hour()).arg(time.minute());
    else if (time.hour() != 0)
        text += QStringLiteral("%1时").arg(time.hour());
    return text;
}

QString dateText(const QDate &date)
{
    if (!date.isValid())
        return QString();
    return QString::asprintf("%d年%d月%d日", date.year(), date.month(), date.day());
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text.at(begin)))
        ++begin;
    while (end > begin && isSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!isSpace(c))
            return false;
    }
    return true;
}

} // namespace md::texts
