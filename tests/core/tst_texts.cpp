/*
 * Checks the text conversions in texts against fixed tables: each data slot fills QTest columns,
 * and its paired slot fetches one row and compares one call's result with the expected value.
 * Number reading and number writing are tested alone and then together as read-change-write
 * arithmetic. Further tables cover integer reading, Chinese date texts, space trimming, blank
 * detection, the operator's amount entries and hundredths round trips. Qt runs each _data slot
 * before its test slot, then runs the test slot once for each row added.
 */
#include "core/texts.h"
#include "support/testenv.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace md;

class TextsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsNumberText_data();
    void readsNumberText();
    void outOfRangeNumbersReadLikeStrtod();
    void writesNumberText_data();
    void writesNumberText();
    void storedArithmetic_data();
    void storedArithmetic();
    void readsInteger_data();
    void readsInteger();
    void writesDateTimeText_data();
    void writesDateTimeText();
    void writesDateText();
    void trimsSpaces_data();
    void trimsSpaces();
    void tellsBlankEntries_data();
    void tellsBlankEntries();
    void parsesEnteredAmounts_data();
    void parsesEnteredAmounts();
    void hundredthsReadBackTheSame_data();
    void hundredthsReadBackTheSame();

private:
    // Held as a member, so it is built with the test object and lasts across every slot and row
    // below.
    test::TempRunDir m_runDir;
};

void TextsTest::readsNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");

    // The rows expect prefix parsing in the manner of strtod: whatever number leads the text is
    // read and the rest is ignored, and a text with no number gives 0 rather than an error.
    // Full-width digits, signs, points and exponent letters, and the ideographic space U+3000,
    // read as their ASCII forms.
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("letters") << QStringLiteral("abc") << 0.0;
    QTest::newRow("leading zeros") << QStringLiteral("0100") << 100.0;
    QTest::newRow("negative") << QStringLiteral("-2") << -2.0;
    QTest::newRow("plus sign") << QStringLiteral("+4") << 4.0;
    QTest::newRow("exponent") << QStringLiteral("1e3") << 1000.0;
    QTest::newRow("negative exponent") << QStringLiteral("25E-1") << 2.5;
    QTest::newRow("fraction") << QStringLiteral("80.2") << 80.2;
    QTest::newRow("point first") << QStringLiteral(".5") << 0.5;
    QTest::newRow("point last") << QStringLiteral("5.") << 5.0;
    QTest::newRow("full-width digits") << QStringLiteral("１２") << 12.0;
    QTest::newRow("full-width minus and point") << QStringLiteral("－３．５") << -3.5;
    QTest::newRow("full-width exponent") << QStringLiteral("２ｅ２") << 200.0;
    QTest::newRow("leading spaces") << QStringLiteral("  7") << 7.0;
    QTest::newRow("leading full-width space") << QStringLiteral("\u30008") << 8.0;
    QTest::newRow("trailing text") << QStringLiteral("3.5元") << 3.5;
    // The comma stops the scan, so only the leading 1 is read, not 1000.
    QTest::newRow("thousands separator ends it") << QStringLiteral("1,000") << 1.0;
    // An exponent marker with no digits after it is left unread, so 1e and 1e+ both give the
    // mantissa 1.
    QTest::newRow("exponent without digits") << QStringLiteral("1e") << 1.0;
    QTest::newRow("exponent sign without digits") << QStringLiteral("1e+") << 1.0;
    QTest::newRow("sign alone") << QStringLiteral("-") << 0.0;
    QTest::newRow("point alone") << QStringLiteral(".") << 0.0;
    // Spaces are skipped only before the sign; after the sign the scan finds no digit, and the
    // whole text reads as 0.
    QTest::newRow("space after sign") << QStringLiteral("- 5") << 0.0;
    // Hexadecimal, infinity and nan spellings, which strtod can accept, all give 0 here.
    QTest::newRow("no hexadecimal") << QStringLiteral("0x1A") << 0.0;
    QTest::newRow("no infinity") << QStringLiteral("inf") << 0.0;
    QTest::newRow("no nan") << QStringLiteral("nan") << 0.0;
}

void TextsTest::readsNumberText()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(texts::toNumber(text), expected);
}

void TextsTest::outOfRangeNumbersReadLikeStrtod()
{
    // Overflow gives a signed infinity and underflow gives 0, as strtod returns them; an exponent
    // too long for any integer type still gives infinity rather than wrapping.
    QCOMPARE(texts::toNumber(QStringLiteral("1e400")), std::numeric_limits<double>::infinity());
    QCOMPARE(texts::toNumber(QStringLiteral("-1e400")), -std::numeric_limits<double>::infinity());
    QCOMPARE(texts::toNumber(QStringLiteral("0.0001e-400")), 0.0);
    QCOMPARE(texts::toNumber(QStringLiteral("1e-400")), 0.0);
    QCOMPARE(texts::toNumber(QStringLiteral("1e99999999999999999999")),
             std::numeric_limits<double>::infinity());
}

void TextsTest::writesNumberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // The expected texts match printf %.13g: at most 13 significant digits with trailing zeros
    // dropped, and exponent form once the exponent is below -4 or reaches 13. So 0.0001 stays
    // plain while 0.00001 becomes 1e-05, and 14 integer digits switch to e+13. Negative zero is
    // the one row that differs from %.13g, which would print -0.
    QTest::newRow("integer") << 200.0 << QStringLiteral("200");
    QTest::newRow("nine") << 9.0 << QStringLiteral("9");
    QTest::newRow("fraction") << 80.2 << QStringLiteral("80.2");
    QTest::newRow("negative") << -2.0 << QStringLiteral("-2");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0");
    QTest::newRow("negative zero") << -0.0 << QStringLiteral("0");
    // As a double, 0.3 - 0.1 is 0.19999999999999998, and rounding to 13 digits gives 0.2; 0.1 +
    // 0.2 is 0.30000000000000004 and gives 0.3 the same way.
    QTest::newRow("0.3 - 0.1") << 0.3 - 0.1 << QStringLiteral("0.2");
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << QStringLiteral("0.3");
    QTest::newRow("13 digits kept") << 1234567890123.0 << QStringLiteral("1234567890123");
    QTest::newRow("14th digit rounded") << 1.23456789012345 << QStringLiteral("1.234567890123");
    // 9.99999999999999 rounds up at the 13th digit to 10.00000000000, and the trailing zeros and
    // point are then dropped.
    QTest::newRow("rounding carries") << 9.99999999999999 << QStringLiteral("10");
    QTest::newRow("14 integer digits") << 12345678901234.0 << QStringLiteral("1.234567890123e+13");
    QTest::newRow("large") << 1e20 << QStringLiteral("1e+20");
    QTest::newRow("small") << 0.0001 << QStringLiteral("0.0001");
    QTest::newRow("smaller") << 0.00001 << QStringLiteral("1e-05");
}

void TextsTest::writesNumberText()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(texts::fromNumber(value), expected);
}

// A stored text read, changed and written back, as every top-up and swipe does.
void TextsTest::storedArithmetic_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("add");
    QTest::addColumn<QString>("expected");

    // Stored and typed values are added or subtracted as doubles, so each row checks that
    // fromNumber's rounding hides the float error and that the stored text comes back without its
    // leading zeros.
    QTest::newRow("leading zeros dropped") << "0100"
                                           << "0" << true << "100";
    QTest::newRow("150 + 50") << "150"
                              << "50" << true << "200";
    QTest::newRow("100 + 50") << "100"
                              << "50" << true << "150";
    QTest::newRow("onto empty") << ""
                                << "3" << true << "3";
    QTest::newRow("0.3 - 0.1") << "0.3"
                               << "0.1" << false << "0.2";
    QTest::newRow("full-width typed") << "10"
                                      << "１．５" << false << "8.5";
    // The result may go below zero; no row clamps it.
    QTest::newRow("below zero") << "1"
                                << "3" << false << "-2";
}

void TextsTest::storedArithmetic()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, add);
    QFETCH(QString, expected);
    const double a = texts::toNumber(stored);
    const double b = texts::toNumber(typed);
    QCOMPARE(texts::fromNumber(add ? a + b : a - b), expected);
}

void TextsTest::readsInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    // The rows expect a toNumber-style read truncated toward zero, so exponent, full-width and
    // trailing-text forms also work here, while hexadecimal still gives 0.
    QTest::newRow("fraction truncated") << QStringLiteral("18.9") << 18;
    QTest::newRow("negative truncated toward zero") << QStringLiteral("-3.7") << -3;
    QTest::newRow("letters") << QStringLiteral("abc") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("colour") << QStringLiteral("14466022") << 14466022;
    QTest::newRow("leading space") << QStringLiteral(" 12") << 12;
    QTest::newRow("full-width") << QStringLiteral("１８") << 18;
    QTest::newRow("exponent") << QStringLiteral("1e3") << 1000;
    QTest::newRow("trailing text") << QStringLiteral("25pt") << 25;
    QTest::newRow("no hexadecimal") << QStringLiteral("0x10") << 0;
    // Values outside int are clamped to its limits instead of wrapping, and the 1e400 row shows
    // that an infinite read clamps to the maximum too.
    QTest::newRow("too large") << QStringLiteral("99999999999") << std::numeric_limits<int>::max();
    QTest::newRow("too small") << QStringLiteral("-99999999999") << std::numeric_limits<int>::min();
    QTest::newRow("infinite") << QStringLiteral("1e400") << std::numeric_limits<int>::max();
}

void TextsTest::readsInteger()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(texts::toInteger(text), expected);
}

void TextsTest::writesDateTimeText_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");

    // Year, month and day are written without zero padding. Time parts follow only as far as the
    // last non-zero one, so midnight prints the date alone, while 00:00:05 still prints 0时0分5秒 to
    // reach the seconds.
    const QDate day(2016, 5, 3);
    QTest::newRow("midnight") << QDateTime(day, QTime(0, 0)) << QStringLiteral("2016年5月3日");
    QTest::newRow("seconds") << QDateTime(day, QTime(14, 5, 9))
                             << QStringLiteral("2016年5月3日14时5分9秒");
    QTest::newRow("minutes") << QDateTime(day, QTime(14, 5, 0))
                             << QStringLiteral("2016年5月3日14时5分");
    QTest::newRow("hour") << QDateTime(day, QTime(14, 0, 0)) << QStringLiteral("2016年5月3日14时");
    QTest::newRow("seconds after midnight")
        << QDateTime(day, QTime(0, 0, 5)) << QStringLiteral("2016年5月3日0时0分5秒");
    QTest::newRow("minutes after midnight")
        << QDateTime(day, QTime(0, 5, 0)) << QStringLiteral("2016年5月3日0时5分");
    QTest::newRow("two-digit parts") << QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59))
                                     << QStringLiteral("2016年12月31日23时59分59秒");
}

void TextsTest::writesDateTimeText()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(texts::dateTimeText(when), expected);
}

void TextsTest::writesDateText()
{
    QCOMPARE(texts::dateText(QDate(2016, 5, 3)), QStringLiteral("2016年5月3日"));
    QCOMPARE(texts::dateText(QDate(2024, 11, 20)), QStringLiteral("2024年11月20日"));
    // An invalid QDate gives an empty text rather than a date of zeros.
    QCOMPARE(texts::dateText(QDate()), QString());
}

void TextsTest::trimsSpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Only the ASCII space and U+3000 are stripped, and only at the ends. Tabs survive, as the
    // last row shows, and a text of spaces alone becomes empty.
    QTest::newRow("ASCII spaces") << QStringLiteral("  张三  ") << QStringLiteral("张三");
    QTest::newRow("full-width spaces")
        << QStringLiteral("\u3000张三\u3000") << QStringLiteral("张三");
    QTest::newRow("mixed") << QStringLiteral(" \u3000张三 \u3000") << QStringLiteral("张三");
    QTest::newRow("inner spaces stay")
        << QStringLiteral(" 张 三\u3000丰 ") << QStringLiteral("张 三\u3000丰");
    QTest::newRow("only spaces") << QStringLiteral(" \u3000 ") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("tabs are not spaces")
        << QStringLiteral("\t张三\t") << QStringLiteral("\t张三\t");
}

void TextsTest::trimsSpaces()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(texts::trimmed(text), expected);
}

void TextsTest::tellsBlankEntries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("blank");

    // A text is blank when it holds nothing but ASCII spaces and U+3000, the same two characters
    // trimmed removes; a tab counts as content.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("ASCII spaces") << QStringLiteral("   ") << true;
    QTest::newRow("full-width spaces") << QStringLiteral("\u3000\u3000") << true;
    QTest::newRow("mixed spaces") << QStringLiteral(" \u3000 ") << true;
    QTest::newRow("text between spaces") << QStringLiteral(" 1 ") << false;
    QTest::newRow("full-width digit") << QStringLiteral("\u3000１") << false;
    QTest::newRow("tab") << QStringLiteral("\t") << false;
}

void TextsTest::tellsBlankEntries()
{
    QFETCH(QString, text);
    QFETCH(bool, blank);
    QCOMPARE(texts::isBlank(text), blank);
}

// What the operator types: -1 for a refused entry.
void TextsTest::parsesEnteredAmounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("amount");
    QTest::addColumn<qlonglong>("whole");
    // parseAmount gives hundredths and parseWhole gives whole units. parseWhole refuses any text
    // with a decimal point even where parseAmount accepts it, as the 30.25 and 0.5 rows show.
    QTest::newRow("whole") << QStringLiteral("30") << 3000LL << 30LL;
    QTest::newRow("two decimals") << QStringLiteral("30.25") << 3025LL << -1LL;
    QTest::newRow("one decimal") << QStringLiteral("0.5") << 50LL << -1LL;
    QTest::newRow("point first") << QStringLiteral(".5") << 50LL << -1LL;
    QTest::newRow("zero") << QStringLiteral("0") << 0LL << 0LL;
    QTest::newRow("spaces around") << QStringLiteral(" 12 ") << 1200LL << 12LL;
    QTest::newRow("full-width") << QStringLiteral("１２．５") << 1250LL << -1LL;
    // At most nine integer digits and two decimals are taken: 999999999.99 is the largest, and
    // 1000000000 or 1.005 are refused rather than rounded.
    QTest::newRow("nine digits") << QStringLiteral("999999999.99") << 99999999999LL << -1LL;
    QTest::newRow("leading zeros do not count")
        << QStringLiteral("0000999999999") << 99999999900LL << 999999999LL;
    QTest::newRow("ten digits") << QStringLiteral("1000000000") << -1LL << -1LL;
    QTest::newRow("three decimals") << QStringLiteral("1.005") << -1LL << -1LL;
    // Unlike toNumber, these parsers accept no sign, exponent, currency sign or inner space;
    // spaces are allowed only around the number.
    QTest::newRow("negative") << QStringLiteral("-3") << -1LL << -1LL;
    QTest::newRow("plus") << QStringLiteral("+3") << -1LL << -1LL;
    QTest::newRow("exponent") << QStringLiteral("1e3") << -1LL << -1LL;
    QTest::newRow("currency") << QStringLiteral("￥30") << -1LL << -1LL;
    QTest::newRow("letters") << QStringLiteral("abc") << -1LL << -1LL;
    QTest::newRow("empty") << QString() << -1LL << -1LL;
    QTest::newRow("point alone") << QStringLiteral(".") << -1LL << -1LL;
    QTest::newRow("two points") << QStringLiteral("1.2.3") << -1LL << -1LL;
    QTest::newRow("inner space") << QStringLiteral("1 2") << -1LL << -1LL;
    // A 400-digit text is refused too, rather than overflowing the 64-bit result.
    QTest::newRow("absurdly long") << QString(400, QLatin1Char('9')) << -1LL << -1LL;
}

void TextsTest::parsesEnteredAmounts()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, amount);
    QFETCH(qlonglong, whole);
    QCOMPARE(texts::parseAmount(text).value_or(-1), amount);
    QCOMPARE(texts::parseWhole(text).value_or(-1), whole);
}

// Every amount the boxes accept is stored as a text that reads back to the same hundredths.
void TextsTest::hundredthsReadBackTheSame_data()
{
    QTest::addColumn<qlonglong>("hundredths");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0LL << QStringLiteral("0");
    QTest::newRow("cents") << 5LL << QStringLiteral("0.05");
    QTest::newRow("negative") << -1234LL << QStringLiteral("-12.34");
    // 99999999999 hundredths is the largest entry parseAmount accepts; 9999999999999 has 13
    // significant digits, the most the writesNumberText rows keep.
    QTest::newRow("largest entry") << 99999999999LL << QStringLiteral("999999999.99");
    QTest::newRow("largest balance") << 9999999999999LL << QStringLiteral("99999999999.99");
    // Trailing zeros of the fraction are dropped, and toHundredths must still give 1050 from 10.5.
    QTest::newRow("trailing zero") << 1050LL << QStringLiteral("10.5");
}

void TextsTest::hundredthsReadBackTheSame()
{
    QFETCH(qlonglong, hundredths);
    QFETCH(QString, text);
    // Both directions are checked on each row, so every text is both what fromHundredths writes
    // and what toHundredths reads back to the same count.
    QCOMPARE(texts::fromHundredths(hundredths), text);
    QCOMPARE(texts::toHundredths(text), hundredths);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TextsTest)
#include "tst_texts.moc"
