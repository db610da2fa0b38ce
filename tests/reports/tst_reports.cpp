// The owner's figures and the spreadsheet exports, against a ledger whose totals are known by
// hand; exports are read back by Python's openpyxl and csv module, as a shop's tools read them.
#include "core/runpaths.h"
#include "core/tableexport.h"
#include "shop/admindb.h"
#include "shop/exports.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/reports.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace md;
using reports::Figures;
using reports::Period;

namespace {

// The process-wide store; the fixture and tests close its files after writing, so each report call
// works from the file named by path and key.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Only "yyyy-MM-dd HH:mm" text such as "2026-02-28 23:59" parses; any other shape gives an invalid
// QDateTime.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Runs op with the ledger's clock at the given time.
template <typename Op> memberbook::Result when(const char *time, Op op)
{
    const QDateTime t = at(time);
    // The clock is a constant function, so every entry op writes carries t; it stays set after op
    // returns until setClock({}) is called, as the fixture does.
    memberbook::setClock([t] { return t; });
    return op();
}

// The two operators, a name and a desk each; the operator splits and the ledger export's filter
// match on these names.
const memberbook::Actor kA{QStringLiteral("甲"), QStringLiteral("desk-1")};
const memberbook::Actor kB{QStringLiteral("乙"), QStringLiteral("desk-2")};

// Name is "会员" plus the card number, sex and enrolment date are fixed; visits and amount stay
// text, e.g. "200.50", as enrol takes them.
memberbook::NewMember member(const char *card, const QString &type, const char *visits,
                             const char *amount, const char *phone = "13800000000")
{
    return {QString::fromUtf8(card),
            QStringLiteral("会员") + QString::fromUtf8(card),
            QStringLiteral("男"),
            QString::fromUtf8(phone),
            type,
            QString::fromUtf8(visits),
            QString::fromUtf8(amount),
            QStringLiteral("2026年1月31日")};
}

// The fixture: two months' ends, two operators, every kind of change, a cancelled member.
//   01-31 10:00 甲 enrols 1001, count card, 10 visits, 100 paid
//   01-31 12:00 乙 enrols 1002, VIP, 200.50 paid
//   02-01 09:00 甲 swipes 1001, 3 visits
//   02-01 10:00 乙 swipes 1002, 50.25
//   02-02 11:00 甲 tops up 1001, 5 visits, 60 paid
//   02-03 15:00 乙 exchanges 100 points of 1002
//   02-03 16:00 甲 enrols 1003, stored-value, 30 paid; 16:30 cancels it
//   02-28 23:59 乙 tops up 1002, 0.75
//   03-01 00:00 甲 swipes 1001, 1 visit
class Fixture final
{
public:
    Fixture()
    {
        path = memberDatabasePath();
        QVERIFY(memberdb::initialise(path).status);
        QVERIFY(memberdb::open(path).ok());
        using namespace memberbook;
        const QString count = memberdb::kCountCard;
        ok(when("2026-01-31 10:00", [&] { return enrol(member("1001", count, "10", "100"), kA); }));
        ok(when("2026-01-31 12:00",
                [&] { return enrol(member("1002", memberdb::kVipCard, "", "200.50"), kB); }));
        ok(when("2026-02-01 09:00", [&] { return swipeVisits(1, "1001", "3", kA); }));
        ok(when("2026-02-01 10:00", [&] { return swipeMoney(2, "1002", "50.25", "1", kB); }));
        ok(when("2026-02-02 11:00", [&] { return topUp(1, "1001", true, "5", "60", kA); }));
        ok(when("2026-02-03 15:00", [&] { return exchangePoints(2, "1002", "100", kB); }));
        ok(when("2026-02-03 16:00", [&] {
            return enrol(member("1003", memberdb::kStoredValueCard, "", "30", "0755123"), kA);
        }));
        ok(when("2026-02-03 16:30", [&] { return cancel(3, "1003", kA); }));
        ok(when("2026-02-28 23:59", [&] { return topUp(2, "1002", false, "", "0.75", kB); }));
        // The last entry falls at 00:00 on 03-01, so it belongs to March and not to February's
        // last day.
        ok(when("2026-03-01 00:00", [&] { return swipeVisits(1, "1001", "1", kA); }));
        // Unsets the fixed clock so later writes in a test are not stamped with 03-01 00:00.
        memberbook::setClock({});
        // Closes the store's files so the reports, given only path and key, start from what was
        // written.
        rs().closeAll();
    }
    ~Fixture()
    {
        // The test declares its TempRunDir before the fixture, so this runs first and the
        // connections are gone before the directory is removed.
        rs().closeAll();
        rs().dropConnections();
    }
    QString path;

private:
    // Reports a failed step with the ledger's own error text; the QVERIFY2 returns from ok only.
    static void ok(const memberbook::Result &r) { QVERIFY2(r.ok(), qPrintable(r.error)); }
};

// Runs readback.py on the file, passing the encoding (empty for xlsx), and parses its stdout as
// one JSON object; a 60 s timeout or non-zero exit logs stderr and returns an empty object, so
// every lookup after it finds nothing and the comparisons fail.
QJsonObject readBack(const QString &file, const QString &encoding = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QFINDTESTDATA("readback.py"), file, encoding});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Flattens Figures in the column order of the data rows, so a whole row compares in one QCOMPARE.
QList<qint64> asList(const Figures &f)
{
    return {f.newMembers, f.cashIn,       f.spent,          f.visitsSold,
            f.visitsUsed, f.pointsEarned, f.pointsExchanged};
}

} // namespace

class TestReports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Money is in cents, points earned equal the cash taken in, and the 100 points exchanged count
    // as 10000.
    void figuresMatchTheHandComputedLedger_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QList<qint64>>("total");
        // new members, cash in, spent, visits sold, visits used, points earned, exchanged
        QTest::newRow("empty period") << QDate(2026, 1, 1) << QDate(2026, 1, 30) << QString()
                                      << QList<qint64>{0, 0, 0, 0, 0, 0, 0};
        // Only 02-01's two swipes: 1002's 50.25 (5025) and 1001's 3 visits.
        QTest::newRow("one day") << QDate(2026, 2, 1) << QDate(2026, 2, 1) << QString()
                                 << QList<qint64>{0, 0, 5025, 0, 3, 0, 0};
        // Two enrolments: 10000 + 20050 = 30050 cash and points, 10 visits sold, plus 02-01's
        // swipes.
        QTest::newRow("across the month's end")
            << QDate(2026, 1, 31) << QDate(2026, 2, 1) << QString()
            << QList<qint64>{2, 30050, 5025, 10, 3, 30050, 0};
        // 1003's 3000 + 1001's 6000 + 1002's 75 = 9075 with 5 visits sold; 1003 counts as new
        // although cancelled the same day.
        QTest::newRow("February, a cancelled member's enrolment counted")
            << QDate(2026, 2, 1) << QDate(2026, 2, 28) << QString()
            << QList<qint64>{1, 9075, 5025, 5, 3, 9075, 10000};
        // The 0.75 top-up at 23:59 and the 1 visit swiped at 00:00 both fall inside.
        QTest::newRow("last minute of a month, first of the next")
            << QDate(2026, 2, 28) << QDate(2026, 3, 1) << QString()
            << QList<qint64>{0, 75, 0, 0, 1, 75, 0};
        // 甲 alone: 10000 + 3000 + 6000 = 19000, visits 10 + 5 sold and 3 + 1 used.
        QTest::newRow("one operator")
            << QDate(2026, 1, 1) << QDate(2026, 3, 31) << QStringLiteral("甲")
            << QList<qint64>{2, 19000, 0, 15, 4, 19000, 0};
        // A name with no entries gives all-zero totals rather than an error.
        QTest::newRow("an operator with no rows")
            << QDate(2026, 1, 1) << QDate(2026, 3, 31) << QStringLiteral("丙")
            << QList<qint64>{0, 0, 0, 0, 0, 0, 0};
    }

    void figuresMatchTheHandComputedLedger()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, operatorName);
        QFETCH(QList<qint64>, total);
        // Declared before the fixture, so it outlives it.
        test::TempRunDir dir;
        Fixture f;
        const Expected<reports::Takings> t =
            reports::takings(f.path, databaseKey(), {from, to}, operatorName);
        QVERIFY2(t.ok(), qPrintable(t.error()));
        QCOMPARE(asList(t->total), total);
        // One byDay entry for each day, both ends included, empty days too: 01-31 to 02-01 is
        // daysTo 1, plus 1, so 2 entries.
        QCOMPARE(t->byDay.size(), int(from.daysTo(to) + 1));
        // The splits add up to the total.
        Figures days, operators, types;
        for (const Figures &d : t->byDay)
            days += d;
        for (const Figures &o : t->byOperator)
            operators += o;
        for (const Figures &c : t->byCardType)
            types += c;
        QCOMPARE(asList(days), total);
        QCOMPARE(asList(operators), total);
        QCOMPARE(asList(types), total);
    }

    // The whole ledger span 01-31 to 03-01, where 甲's 19000 and 乙's 20125 give 39125 cash.
    void splitsByOperatorCardTypeAndDay()
    {
        test::TempRunDir dir;
        Fixture f;
        const Expected<reports::Takings> t =
            reports::takings(f.path, databaseKey(), {QDate(2026, 1, 31), QDate(2026, 3, 1)});
        QVERIFY(t.ok());
        QCOMPARE(asList(t->byOperator.value(QStringLiteral("甲"))),
                 (QList<qint64>{2, 19000, 0, 15, 4, 19000, 0}));
        QCOMPARE(asList(t->byOperator.value(QStringLiteral("乙"))),
                 (QList<qint64>{1, 20125, 5025, 0, 0, 20125, 10000}));
        // Only 1001 holds a count card: 10000 + 6000 cash, 10 + 5 visits sold, 3 + 1 used.
        QCOMPARE(asList(t->byCardType.value(memberdb::kCountCard)),
                 (QList<qint64>{1, 16000, 0, 15, 4, 16000, 0}));
        // 1003's enrolment is filed under kCancelledType, not under the stored-value type it was
        // enrolled with.
        QCOMPARE(asList(t->byCardType.value(reports::kCancelledType)),
                 (QList<qint64>{1, 3000, 0, 0, 0, 3000, 0}));
        QCOMPARE(asList(t->byDay.value(QDate(2026, 2, 2))),
                 (QList<qint64>{0, 6000, 0, 5, 0, 6000, 0}));
        // 02-04 has no entries, so its figures are all zero.
        QCOMPARE(asList(t->byDay.value(QDate(2026, 2, 4))), (QList<qint64>{0, 0, 0, 0, 0, 0, 0}));
    }

    // A card two live members hold counts under the first of them in record order, in the
    // report and in the holdings alike (the reads name each card's type themselves).
    void aCardHeldTwiceCountsUnderTheFirstMember()
    {
        test::TempRunDir dir;
        Fixture f;
        QVERIFY(memberdb::open(f.path).ok());
        // Adds a second live record holding card 1001 with a stored-value type; each write's
        // Status is returned at the first failure, which fails the transaction.
        QVERIFY(rs().inTransaction([] {
            if (Status w = rs().addBlankRecord(); !w)
                return w;
            if (Status w = rs().writeField(memberdb::kCardNumber, QStringLiteral("1001")); !w)
                return w;
            return rs().writeField(memberdb::kCardType, memberdb::kStoredValueCard);
        }));
        rs().closeAll();
        const Expected<reports::Takings> t =
            reports::takings(f.path, databaseKey(), {QDate(2026, 1, 31), QDate(2026, 3, 1)});
        QVERIFY2(t.ok(), qPrintable(t.error()));
        // 1001's figures stay whole under the count card, the type of the first record holding
        // 1001.
        QCOMPARE(asList(t->byCardType.value(memberdb::kCountCard)),
                 (QList<qint64>{1, 16000, 0, 15, 4, 16000, 0}));
        QVERIFY(!t->byCardType.contains(memberdb::kStoredValueCard));
        const Expected<QMap<QString, reports::Holding>> held =
            reports::holdingsAsOf(f.path, databaseKey(), QDate(2026, 3, 2));
        QVERIFY2(held.ok(), qPrintable(held.error()));
        // 10 + 5 visits bought less 3 + 1 used leaves 11, counting the 03-01 swipe.
        QCOMPARE(held->value(memberdb::kCountCard).paidVisits, qint64(11));
        QVERIFY(!held->contains(memberdb::kStoredValueCard));
    }

    void liabilitiesAreTheBalancesNow()
    {
        test::TempRunDir dir;
        Fixture f;
        // Liabilities take no period: they are the balances as the ledger stands.
        const Expected<reports::Liabilities> l = reports::liabilities(f.path, databaseKey());
        QVERIFY2(l.ok(), qPrintable(l.error()));
        // 1002 holds 200.50 - 50.25 + 0.75; the count card's 160 paid is no stored value.
        QCOMPARE(l->storedValue, qint64(15100));
        // 1001's 10 + 5 - 3 - 1 = 11 visits.
        QCOMPARE(l->visitsOutstanding, qint64(11));
        // The two live members' points; cancelled 1003's 3000 is left out.
        QCOMPARE(l->pointsOutstanding, qint64(16000 + 20125 - 10000));
        // 1003 is cancelled, so 2 members remain.
        QCOMPARE(l->memberCount, qint64(2));
        QCOMPARE(l->members.value(memberdb::kVipCard), qint64(1));
        QVERIFY(memberbook::verify(f.path, databaseKey()).ok());
    }

    void namedPeriods_data()
    {
        QTest::addColumn<int>("span");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        using reports::Span;
        QTest::newRow("today") << int(Span::Today) << QDate(2026, 3, 4) << QDate(2026, 3, 4)
                               << QDate(2026, 3, 4);
        // ThisWeek starts on Monday: Sunday 03-08 gives 03-02 to 03-08.
        QTest::newRow("week from a Sunday")
            << int(Span::ThisWeek) << QDate(2026, 3, 8) << QDate(2026, 3, 2) << QDate(2026, 3, 8);
        // The week runs only up to today: on its Monday the period is that single day.
        QTest::newRow("week on its Monday")
            << int(Span::ThisWeek) << QDate(2026, 3, 2) << QDate(2026, 3, 2) << QDate(2026, 3, 2);
        QTest::newRow("this month") << int(Span::ThisMonth) << QDate(2026, 3, 31)
                                    << QDate(2026, 3, 1) << QDate(2026, 3, 31);
        // LastMonth steps back across the year end.
        QTest::newRow("last month from January") << int(Span::LastMonth) << QDate(2026, 1, 15)
                                                 << QDate(2025, 12, 1) << QDate(2025, 12, 31);
        // 2028 is a leap year, so February ends on the 29th.
        QTest::newRow("last month, a leap February") << int(Span::LastMonth) << QDate(2028, 3, 31)
                                                     << QDate(2028, 2, 1) << QDate(2028, 2, 29);
    }

    void namedPeriods()
    {
        QFETCH(int, span);
        QFETCH(QDate, today);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        // The span was stored in the data table as an int and is cast back here.
        const Period p = reports::periodOf(reports::Span(span), today);
        QCOMPARE(p.from, from);
        QCOMPARE(p.to, to);
    }

    // The member list read back cell by cell: numbers as numbers, dates as dates, card and phone
    // numbers as the texts they are.
    void memberExportReadsBack_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("xlsx") << "members.xlsx"
                              << "";
        QTest::newRow("csv, UTF-8 with a byte-order mark") << "members.csv"
                                                           << "utf-8-sig";
        QTest::newRow("csv, GB18030") << "members-gb.csv"
                                      << "gb18030";
    }

    void memberExportReadsBack()
    {
        QFETCH(QString, file);
        QFETCH(QString, encoding);
        test::TempRunDir dir;
        Fixture f;
        // A card number with a leading zero and one of 19 digits, which a number would spoil.
        QVERIFY(memberdb::open(f.path).ok());
        // A card and a phone number with leading zeros, which a numeric cell would drop.
        QVERIFY(
            memberbook::enrol(member("0012345", memberdb::kVipCard, "", "12.5", "013900001111"), kA)
                .ok());
        // 19 digits, more than a double holds exactly.
        QVERIFY(memberbook::enrol(member("6222021234567890123", memberdb::kCountCard, "2", "0"), kA)
                    .ok());
        rs().closeAll();
        const QString out = dir.file(file);
        // Only the GB18030 row names an encoding to formatFor; the UTF-8 row passes none, and the
        // reader strips its byte-order mark with utf-8-sig.
        const auto format =
            tableexport::formatFor(out, encoding.startsWith(u'g') ? encoding : QString());
        QVERIFY(format);
        QVERIFY(exports::members({f.path, databaseKey()}, out, *format));
        // No ".part" file is left beside the finished export.
        QVERIFY(!QFileInfo::exists(out + QStringLiteral(".part")));

        const QJsonObject back = readBack(out, encoding);
        QJsonArray rows;
        // The xlsx read-back is keyed by sheet name and also reports frozen cell and column
        // widths; the csv read-back has its rows at the top.
        if (*format == tableexport::Format::Xlsx) {
            const QJsonObject sheet = back.value(QStringLiteral("会员")).toObject();
            QCOMPARE(sheet.value(QStringLiteral("frozen")).toString(), QStringLiteral("A2"));
            QVERIFY(sheet.value(QStringLiteral("widths")).toObject().size() >= 10);
            rows = sheet.value(QStringLiteral("rows")).toArray();
        } else {
            rows = back.value(QStringLiteral("rows")).toArray();
        }
        // Header plus four members: 1001, 1002 and the two just enrolled; cancelled 1003 is not
        // listed.
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(0).toArray().at(0).toString(), memberdb::kCardNumber);
        const QJsonArray vip = rows.at(3).toArray();
        const QJsonArray count = rows.at(4).toArray();
        if (*format == tableexport::Format::Xlsx) {
            QCOMPARE(vip.at(0).toString(), QStringLiteral("0012345"));
            QCOMPARE(vip.at(3).toString(), QStringLiteral("013900001111"));
            QCOMPARE(count.at(0).toString(), QStringLiteral("6222021234567890123"));
            // In the xlsx read-back numbers arrive as {"number": ...} objects and dates as
            // {"datetime": ...}.
            QCOMPARE(vip.at(6).toObject().value(QStringLiteral("number")).toDouble(), 12.5);
            QCOMPARE(count.at(5).toObject().value(QStringLiteral("number")).toDouble(), 2.0);
            QCOMPARE(vip.at(9).toObject().value(QStringLiteral("datetime")).toString(),
                     QStringLiteral("2026-01-31 00:00:00"));
            QCOMPARE(vip.at(1).toString(), QStringLiteral("会员0012345"));
        } else {
            // Excel keeps a formula's text as typed; the csv module sees the formula.
            QCOMPARE(vip.at(0).toString(), QStringLiteral("=\"0012345\""));
            QCOMPARE(vip.at(3).toString(), QStringLiteral("=\"013900001111\""));
            QCOMPARE(count.at(0).toString(), QStringLiteral("=\"6222021234567890123\""));
            // In csv amounts keep two decimals, visit counts are plain integers and dates carry no
            // time.
            QCOMPARE(vip.at(6).toString(), QStringLiteral("12.50"));
            QCOMPARE(count.at(5).toString(), QStringLiteral("2"));
            QCOMPARE(vip.at(9).toString(), QStringLiteral("2026-01-31"));
            QCOMPARE(vip.at(1).toString(), QStringLiteral("会员0012345"));
        }
    }

    void ledgerAndReportExportsReadBack()
    {
        test::TempRunDir dir;
        Fixture f;
        const QString ledgerFile = dir.file(QStringLiteral("ledger.xlsx"));
        // February filtered to 乙: the 02-01 swipe, the 02-03 exchange and the 02-28 top-up.
        QVERIFY(exports::ledger({f.path, databaseKey()}, ledgerFile, tableexport::Format::Xlsx,
                                {QDate(2026, 2, 1), QDate(2026, 2, 28)}, QStringLiteral("乙")));
        const QJsonArray rows =
            readBack(ledgerFile).value(QStringLiteral("账目")).toObject().value("rows").toArray();
        QCOMPARE(rows.size(), 4); // header + 乙's three rows of February
        // How each row was paid comes last, after the note.
        QCOMPARE(rows.at(0).toArray().last().toString(), QStringLiteral("付款方式"));
        const QJsonArray swipe = rows.at(1).toArray();
        QCOMPARE(swipe.at(1).toObject().value("datetime").toString(),
                 QStringLiteral("2026-02-01 10:00:00"));
        QCOMPARE(swipe.at(4).toString(), QStringLiteral("刷卡"));
        // Money spent appears as a negative amount.
        QCOMPARE(swipe.at(8).toObject().value("number").toDouble(), -50.25);

        const QString reportFile = dir.file(QStringLiteral("report.csv"));
        QVERIFY(exports::report({f.path, databaseKey()}, reportFile, tableexport::Format::CsvUtf8,
                                {QDate(2026, 1, 31), QDate(2026, 2, 1)}));
        const QJsonArray lines = readBack(reportFile, "utf-8-sig").value("rows").toArray();
        // Header, two days, the total line.
        QCOMPARE(lines.at(0).toArray().at(0).toString(), QStringLiteral("日期"));
        QCOMPARE(lines.at(3).toArray().at(0).toString(), QStringLiteral("合计"));
        // The total line: 30050 cents taken in, shown as 300.50, and 5025 spent.
        QCOMPARE(lines.at(3).toArray().at(2).toString(), QStringLiteral("300.50"));
        QCOMPARE(lines.at(3).toArray().at(3).toString(), QStringLiteral("50.25"));
        // The liabilities lines are found by their label, not by row index; 151.00 is 1002's 15100
        // cents.
        bool liabilities = false;
        for (const QJsonValue &line : lines) {
            const QJsonArray cells = line.toArray();
            if (cells.size() >= 2 && cells.at(0).toString() == QStringLiteral("储值余额")) {
                QCOMPARE(cells.at(1).toString(), QStringLiteral("151.00"));
                liabilities = true;
            }
        }
        QVERIFY(liabilities);
    }

    // A file that cannot be written is reported, and nothing half is left; nor after a cancel.
    void failedOrCancelledExportsLeaveNothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("xlsx") << "out.xlsx";
        QTest::newRow("csv") << "out.csv";
    }

    void failedOrCancelledExportsLeaveNothing()
    {
        QFETCH(QString, file);
        test::TempRunDir dir;
        Fixture f;
        const auto format = tableexport::formatFor(file);
        QVERIFY(format);
        // The parent folders do not exist, so the export must fail.
        const QString missing = dir.file(QStringLiteral("no/such/folder/") + file);
        QVERIFY(!exports::members({f.path, databaseKey()}, missing, *format));

        const QString out = dir.file(file);
        // A progress callback that returns false stops the export.
        const Status cancelled = exports::members({f.path, databaseKey()}, out, *format,
                                                  [](qint64, qint64) { return false; });
        QVERIFY(!cancelled);
        // Neither the output nor its .part file remains after the cancel.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("out*")}, QDir::Files), QStringList());

        // An earlier export of that name stays as it was.
        QVERIFY(exports::members({f.path, databaseKey()}, out, *format));
        const qint64 size = QFileInfo(out).size();
        QVERIFY(!exports::members({f.path, databaseKey()}, out, *format,
                                  [](qint64, qint64) { return false; }));
        // The cancelled overwrite leaves the earlier file's size unchanged.
        QCOMPARE(QFileInfo(out).size(), size);
    }

    void nightlyJobFromTheCommandLine()
    {
        test::TempRunDir dir;
        Fixture f;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these variables the binary runs with no display, as a scheduled job would.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        const QString out = dir.file(QStringLiteral("nightly.xlsx"));
        // The job logs in as the shop's super administrator.
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        // Closes this process's handles before the child process opens the same data directory.
        store::RecordStore::instance().closeAll();
        QTemporaryDir keys;
        const QString login = test::writeLoginFile(keys.path());
        p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                {"--data-dir", dir.path(), "--export", "report", "--from", "2026-02-01", "--to",
                 "2026-02-28", "--format", "xlsx", "--output", out, "--credentials", login});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonArray days =
            readBack(out).value(QStringLiteral("按日")).toObject().value("rows").toArray();
        // Header, one row for each of February's 28 days, and the total line.
        QCOMPARE(days.size(), 1 + 28 + 1);
        // Column 2 of the total line is February's cash in: 9075 cents, 90.75.
        QCOMPARE(days.last().toArray().at(2).toObject().value("number").toDouble(), 90.75);

        // 2026-02-30 is no date; the job must exit with code 2.
        p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                {"--data-dir", dir.path(), "--export", "report", "--from", "2026-02-30", "--output",
                 out, "--credentials", login});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 2);
    }
};

// No QApplication with widgets is needed, since reports and exports draw nothing.
QTEST_GUILESS_MAIN(TestReports)
#include "tst_reports.moc"
