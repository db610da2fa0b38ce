// Reading the ledger: periods and their boundaries, the filters, the order and slicing of a read,
// the totals, what a business administrator may see, and the operator list.
#include "ledgerfixture.h"

#include "core/texts.h"
#include "shop/ledgerquery.h"
#include "store/rekey.h"

#include <limits>

using namespace md;
using namespace ledgertest;
using ledger::Period;

namespace {

using Seqs = QList<qint64>;

} // namespace

// Registers Period with the meta-type system, which QTest::addColumn<Period> and QFETCH need
// before a data column can hold it.
Q_DECLARE_METATYPE(Period)

class LedgerQueryTest : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    // The directory of the test running now; freshFile replaces it and cleanup releases it after
    // each test.
    std::unique_ptr<test::TempRunDir> m_dir;
    // The filter cases only read: they share one file holding kRows.
    std::unique_ptr<test::TempRunDir> m_shared;

    // Gives a test its own empty member file, for tests that add rows to kRows or write through
    // the member book. The run directory is made before the template is installed.
    void freshFile()
    {
        m_dir = std::make_unique<test::TempRunDir>();
        QVERIFY(m_template.install());
    }

    // Builds the shared file once, on the first call. Later calls return at once, so every filter
    // case reads the same kRows. cleanup leaves it alone; only cleanupTestCase releases it.
    void sharedFile()
    {
        if (m_shared)
            return;
        m_shared = std::make_unique<test::TempRunDir>();
        QVERIFY(m_template.install());
        insertRows(kRows);
    }

    // Collects the seq of each row in the order readRows hands them over. The callback always
    // returns true, so the whole selection is read; firstSlice and slice go through to readRows
    // unchanged. A failed read is only warned about, and the seqs gathered before the failure are
    // returned.
    Seqs read(const ledger::Selection &selection, int firstSlice = 100, int slice = 2000)
    {
        Seqs seqs;
        const Status s = ledger::readRows(
            memberDatabasePath(), databaseKey(), selection,
            [&seqs](const ledger::Row &row) {
                seqs.append(row.seq);
                return true;
            },
            firstSlice, slice);
        if (!s)
            qWarning("read failed: %s", qPrintable(s.error()));
        return seqs;
    }

private Q_SLOTS:
    // Every test installs this template, so a bad template fails the run here and not in each
    // test.
    void initTestCase() { QVERIFY(m_template.isValid()); }

    // Only the per-test directory goes here; the shared one must outlive the filter cases.
    void cleanup() { m_dir.reset(); }
    void cleanupTestCase() { m_shared.reset(); }

    // --- periods ---------------------------------------------------------------------------

    void periodBoundaries_data()
    {
        // today is the reference date. first and last count only for Range. from and to are the
        // expected half-open span: from is the first midnight inside it, to the first midnight
        // after it.
        QTest::addColumn<Period>("period");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // An invalid QDate, used for periods that ignore first and last and for a range with no
        // end.
        const QDate none;
        // kToday is 2025-01-15, the date ledger::today() gives at 2025-01-15 23:59:59 in
        // todayFollowsTheLedgerClock.
        QTest::newRow("today") << Period::Today << kToday << none << none << "2025-01-15 00:00:00"
                               << "2025-01-16 00:00:00";
        QTest::newRow("today, last day of the year")
            << Period::Today << QDate(2024, 12, 31) << none << none << "2024-12-31 00:00:00"
            << "2025-01-01 00:00:00";
        QTest::newRow("yesterday across a month")
            << Period::Yesterday << QDate(2025, 3, 1) << none << none << "2025-02-28 00:00:00"
            << "2025-03-01 00:00:00";
        QTest::newRow("yesterday across a leap day")
            << Period::Yesterday << QDate(2024, 3, 1) << none << none << "2024-02-29 00:00:00"
            << "2024-03-01 00:00:00";
        // 2025-01-15 is a Wednesday, so the week runs from Monday the 13th up to, but not
        // including, Monday the 20th.
        QTest::newRow("week from a Wednesday")
            << Period::ThisWeek << kToday << none << none << "2025-01-13 00:00:00"
            << "2025-01-20 00:00:00";
        QTest::newRow("week on its Monday")
            << Period::ThisWeek << QDate(2025, 1, 13) << none << none << "2025-01-13 00:00:00"
            << "2025-01-20 00:00:00";
        QTest::newRow("week on its Sunday")
            << Period::ThisWeek << QDate(2025, 1, 19) << none << none << "2025-01-13 00:00:00"
            << "2025-01-20 00:00:00";
        // 2025-01-01 is a Wednesday, so its week starts on Monday 2024-12-30, in the year before.
        QTest::newRow("week across the new year")
            << Period::ThisWeek << QDate(2025, 1, 1) << none << none << "2024-12-30 00:00:00"
            << "2025-01-06 00:00:00";
        QTest::newRow("month of December")
            << Period::ThisMonth << QDate(2024, 12, 31) << none << none << "2024-12-01 00:00:00"
            << "2025-01-01 00:00:00";
        QTest::newRow("February of a leap year")
            << Period::ThisMonth << QDate(2024, 2, 29) << none << none << "2024-02-01 00:00:00"
            << "2024-03-01 00:00:00";
        // A range takes whole days: the last day, the 9th, is included, so the span ends at
        // midnight on the 10th.
        QTest::newRow("range of days") << Period::Range << kToday << QDate(2025, 1, 2)
                                       << QDate(2025, 1, 9) << "2025-01-02 00:00:00"
                                       << "2025-01-10 00:00:00";
        QTest::newRow("range of one day") << Period::Range << kToday << QDate(2025, 1, 9)
                                          << QDate(2025, 1, 9) << "2025-01-09 00:00:00"
                                          << "2025-01-10 00:00:00";
        // A reversed range is put the right way round: 9th..2nd gives the same span as 2nd..9th.
        QTest::newRow("range given the wrong way round")
            << Period::Range << kToday << QDate(2025, 1, 9) << QDate(2025, 1, 2)
            << "2025-01-02 00:00:00"
            << "2025-01-10 00:00:00";
        // With no last day, the range runs to the end of today: from the 9th to midnight on the
        // 16th, the day after kToday.
        QTest::newRow("range without an end")
            << Period::Range << kToday << QDate(2025, 1, 9) << none << "2025-01-09 00:00:00"
            << "2025-01-16 00:00:00";
    }

    void periodBoundaries()
    {
        QFETCH(Period, period);
        QFETCH(QDate, today);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QString, from);
        QFETCH(QString, to);
        // The Span is built in parentheses because the comma in its braces would otherwise split
        // the macro's arguments.
        QCOMPARE(ledger::periodSpan(period, today, first, last), (ledger::Span{from, to}));
    }

    // ledger::today() follows FixedClock. One second before midnight it is still the 15th; at
    // midnight it turns to the 16th.
    void todayFollowsTheLedgerClock()
    {
        FixedClock clock(at("2025-01-15 23:59:59"));
        QCOMPARE(ledger::today(), kToday);
        clock.set(at("2025-01-16 00:00:00"));
        QCOMPARE(ledger::today(), QDate(2025, 1, 16));
    }

    // --- filters ---------------------------------------------------------------------------

    void filters_data()
    {
        QTest::addColumn<Period>("period");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("member");
        QTest::addColumn<Seqs>("expected");
        const QDate none;
        // Adds a case with no range dates. The texts are turned from UTF-8 because operator and
        // member names are Chinese.
        auto row = [&](const char *name, Period p, const char *op, const char *kind,
                       const char *member, const Seqs &expected) {
            QTest::newRow(name) << p << none << none << QString::fromUtf8(op)
                                << QString::fromUtf8(kind) << QString::fromUtf8(member) << expected;
        };
        // Newest first; the same second goes by commit order (11 before 8).
        row("today", Period::Today, "", "", "", {9, 11, 8, 7});
        row("yesterday", Period::Yesterday, "", "", "", {6, 5});
        row("this week", Period::ThisWeek, "", "", "", {14, 10, 9, 11, 8, 7, 6, 5, 4});
        row("this month", Period::ThisMonth, "", "", "", {13, 14, 10, 9, 11, 8, 7, 6, 5, 4, 3, 2});
        // The operator filter matches the whole name: rows by 乙 drop out.
        row("operator", Period::ThisMonth, "甲", "", "", {10, 9, 11, 7, 5, 2});
        row("kind", Period::ThisMonth, "", "swipe", "", {13, 11, 7, 4, 3});
        row("kind today", Period::Today, "", "swipe", "", {11, 7});
        row("operator and kind", Period::ThisMonth, "乙", "swipe", "", {13, 4, 3});
        row("card number", Period::ThisMonth, "", "", "1002", {13, 8, 5, 4});
        // The card number is trimmed of a leading ASCII space and a trailing full-width space
        // before it is compared.
        row("card number with spaces", Period::ThisMonth, "", "", " 1002　", {13, 8, 5, 4});
        // Card numbers match only whole, so "100" matches none of 1001, 1002 and so on. Names
        // match any part, as "小" below shows.
        row("part of a card number", Period::ThisMonth, "", "", "100", {});
        row("part of a name", Period::ThisMonth, "", "", "小", {13, 11, 8, 7, 6});
        row("whole name", Period::ThisMonth, "", "", "陈明", {5, 4});
        row("name and kind", Period::ThisWeek, "", "topup", "林", {6});
        // Neither "%" nor the quoted text matches any row: the member text does not act as a
        // pattern, and it does not widen the match.
        row("wildcard", Period::ThisMonth, "", "", "%", {});
        row("quote", Period::ThisMonth, "", "", "' OR '1'='1", {});
        row("unknown kind", Period::ThisMonth, "", "nothing", "", {});
        row("unknown operator", Period::ThisMonth, "丙", "", "", {});
        // The range cases give real dates. They show that a range crosses the year end and that a
        // single day is included whole.
        QTest::newRow("range over the new year")
            << Period::Range << QDate(2024, 12, 31) << QDate(2025, 1, 1) << QString() << QString()
            << QString() << Seqs{2, 1};
        QTest::newRow("range of one Sunday")
            << Period::Range << QDate(2025, 1, 12) << QDate(2025, 1, 12) << QString() << QString()
            << QString() << Seqs{3};
        // Row 12 appears only here. It sorts first, so its time is newer than every other row's,
        // yet it lies outside this month.
        QTest::newRow("range of everything")
            << Period::Range << QDate(2000, 1, 1) << QDate(2099, 12, 31) << QString() << QString()
            << QString() << Seqs{12, 13, 14, 10, 9, 11, 8, 7, 6, 5, 4, 3, 2, 1};
    }

    void filters()
    {
        QFETCH(Period, period);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QString, operatorName);
        QFETCH(QString, kind);
        QFETCH(QString, member);
        QFETCH(Seqs, expected);
        sharedFile();
        // Filter fields in order: period, first, last, operatorName, kind, member.
        const ledger::Filter filter{period, first, last, operatorName, kind, member};
        // A viewer whose flag is true sees every operator's rows. The results above include 乙's
        // rows even though the viewer is 甲.
        const ledger::Viewer super{QStringLiteral("甲"), true};
        // kToday is passed as the reference date, so the periods do not depend on the real clock.
        QCOMPARE(read(ledger::Selection::ofLedger(filter, super, kToday)), expected);
        // Read in slices of one and two rows: the same rows, none twice, none lost at the
        // seams (rows 8 and 11 share their second).
        QCOMPARE(read(ledger::Selection::ofLedger(filter, super, kToday), 1, 2), expected);
    }

    // A viewer whose flag is false, such as a business administrator, gets only rows whose
    // operator is its own name. What operatorName asks for makes no difference.
    void businessAdministratorSeesOwnRows_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<Seqs>("expected");
        QTest::newRow("own rows") << "乙"
                                  << "" << Seqs{13, 14, 8, 6, 4, 3};
        // Asking for 甲's rows still returns only 乙's own rows; the request does not widen the
        // view.
        QTest::newRow("asking for another's") << "乙"
                                              << "甲" << Seqs{13, 14, 8, 6, 4, 3};
        QTest::newRow("asking for own") << "乙"
                                        << "乙" << Seqs{13, 14, 8, 6, 4, 3};
        // 丙 operates no row in kRows, so that viewer sees nothing.
        QTest::newRow("without rows") << "丙"
                                      << "" << Seqs{};
        // Rows without an operator stay hidden from a viewer without a name.
        QTest::newRow("no name") << ""
                                 << "" << Seqs{};
    }

    void businessAdministratorSeesOwnRows()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, operatorName);
        QFETCH(Seqs, expected);
        QList<FixtureRow> rows = kRows;
        // Row 15 has an empty operator. A viewer with an empty name must still not match it
        // through the equal empty strings.
        rows.append({15, "2025-01-15 10:00:00", "", "open", "1006", "无名", 1, 0, 0, 0, 1, 0, 0});
        // A fresh file, because row 15 would change what the shared filter cases read.
        freshFile();
        insertRows(rows);
        ledger::Filter filter;
        filter.period = Period::ThisMonth;
        filter.operatorName = operatorName;
        // The brace pair builds a Viewer whose second field is false, so the viewer is not given
        // every operator's rows.
        QCOMPARE(read(ledger::Selection::ofLedger(filter, {viewer, false}, kToday)), expected);
    }

    // --- rows, order, totals -----------------------------------------------------------------

    void rowsCarryEveryColumn()
    {
        sharedFile();
        QList<ledger::Row> rows;
        // No slice sizes are passed here, so readRows uses its own defaults.
        QVERIFY(ledger::readRows(memberDatabasePath(), databaseKey(),
                                 ledger::Selection::ofCard(QStringLiteral("1002")),
                                 [&rows](const ledger::Row &row) {
                                     rows.append(row);
                                     return true;
                                 })
                    .ok());
        QCOMPARE(rows.size(), 4);
        // A card history comes newest first, as 13, 8, 5, 4; index 1 is seq 8 and index 3 is seq
        // 4.
        const ledger::Row &r = rows.at(1); // seq 8
        QCOMPARE(r.seq, 8);
        QCOMPARE(r.at, QStringLiteral("2025-01-15 09:30:00"));
        QCOMPARE(r.operatorName, QStringLiteral("乙"));
        QCOMPARE(r.desk, QStringLiteral("前台电脑"));
        QCOMPARE(r.kind, QStringLiteral("modify"));
        QCOMPARE(r.card, QStringLiteral("1002"));
        QCOMPARE(r.name, QStringLiteral("陈小明"));
        QCOMPARE(r.note, QStringLiteral("会员姓名:陈明 → 陈小明"));
        const ledger::Row &s = rows.at(3); // seq 4
        // Amounts are in hundredths. Seq 4 is a money swipe of −25.50 and one swipe, leaving 74.50
        // in money and 100.00 in points.
        QCOMPARE((QList<qint64>{s.visits, s.cents, s.points, s.swipes, s.visitsAfter, s.centsAfter,
                                s.pointsAfter}),
                 (QList<qint64>{0, -2550, 0, 1, 0, 7450, 10000}));
    }

    // Row 20 is stamped earlier than every other row of card 1002, yet it has the highest seq, so
    // it is listed first. A card's history sorts by seq, not by the time written.
    void cardHistoryIsInCommitOrder()
    {
        freshFile();
        // The history follows the commit order, even where a clock set back wrote an older time.
        QList<FixtureRow> rows = kRows;
        rows.append({20, "2025-01-10 08:00:00", "甲", "topup", "1002", "陈小明", 0, 500, 500, 0, 0,
                     7500, 9500});
        insertRows(rows);
        QCOMPARE(read(ledger::Selection::ofCard(QStringLiteral("1002"))), (Seqs{20, 13, 8, 5, 4}));
        // With slices of one row each, the order and the rows are the same.
        QCOMPARE(read(ledger::Selection::ofCard(QStringLiteral("1002")), 1, 1),
                 (Seqs{20, 13, 8, 5, 4}));
        QCOMPARE(read(ledger::Selection::ofCard(QStringLiteral("100"))), Seqs{});
    }

    // The callback returns false on its third call (1 < 3, 2 < 3, then 3 < 3 fails). Reading must
    // stop there, in the middle of the second slice of two, and still report success.
    void readStopsWhenAsked()
    {
        sharedFile();
        int calls = 0;
        ledger::Filter month;
        month.period = Period::ThisMonth;
        QVERIFY(ledger::readRows(
                    memberDatabasePath(), databaseKey(),
                    ledger::Selection::ofLedger(month, {"甲", true}, kToday),
                    [&calls](const ledger::Row &) { return ++calls < 3; }, 2, 2)
                    .ok());
        QCOMPARE(calls, 3);
    }

    // Every row comes from the member book, starting from an empty file. So the change columns of
    // the history add up to the member's final balances in last.after.
    void historyTotalsMatchTheBalances()
    {
        freshFile();
        // Rows made by the member book: the history's totals are the member's balances.
        FixedClock clock(at("2025-01-15 10:00:00"));
        const memberbook::Actor who{QStringLiteral("甲"), QStringLiteral("前台电脑")};
        const memberbook::Result made =
            memberbook::enrol({QStringLiteral("2001"), QStringLiteral("周周"), QStringLiteral("女"),
                               QStringLiteral("13800000000"), memberdb::kVipCard, QString(),
                               QStringLiteral("300"), QStringLiteral("2025年1月15日")},
                              who);
        QVERIFY(made.ok());
        // Each operation gets its own time; the exchange and the top-up fall on the 16th, which
        // the Today check below counts.
        clock.set(at("2025-01-15 11:00:00"));
        QVERIFY(memberbook::swipeMoney(made.recordNumber, QStringLiteral("2001"),
                                       QStringLiteral("25.5"), QStringLiteral("1"), who)
                    .ok());
        clock.set(at("2025-01-16 09:00:00"));
        QVERIFY(memberbook::exchangePoints(made.recordNumber, QStringLiteral("2001"),
                                           QStringLiteral("100.25"), who)
                    .ok());
        const memberbook::Result last = memberbook::topUp(
            made.recordNumber, QStringLiteral("2001"), false, QString(), QStringLiteral("50"), who);
        QVERIFY(last.ok());

        ledger::Totals totals;
        QStringList kinds;
        QVERIFY(ledger::readRows(memberDatabasePath(), databaseKey(),
                                 ledger::Selection::ofCard(QStringLiteral("2001")),
                                 [&](const ledger::Row &row) {
                                     totals.add(row);
                                     kinds.append(row.kind);
                                     return true;
                                 })
                    .ok());
        // The history is newest first, so the enrolment comes last.
        QCOMPARE(kinds, (QStringList{"topup", "exchange", "swipe", "enrol"}));
        QCOMPARE(totals.rows, 4);
        QCOMPARE(totals.visits, last.after.visits);
        QCOMPARE(totals.cents, last.after.cents);
        QCOMPARE(totals.points, last.after.points);
        QCOMPARE(totals.swipes, 1);
        // Money: 30000 − 2550 + 5000 = 32450 hundredths, from the enrolment's 300, the swipe's
        // 25.5 and the top-up's 50. amountText shows it without the trailing zero.
        QCOMPARE(ledger::amountText(totals.cents), QStringLiteral("324.5"));
        QCOMPARE(ledger::amountText(totals.points), QStringLiteral("249.75"));

        // Today's rows by the same clock.
        ledger::Filter today;
        today.period = Period::Today;
        // ledger::today() reads the fixed clock, now at 2025-01-16, so only the exchange and the
        // top-up are today's rows. Every row is 甲's, so the viewer without the flag sees both.
        QCOMPARE(read(ledger::Selection::ofLedger(today, {"甲", false}, ledger::today())).size(),
                 2);
    }

    void amountTexts_data()
    {
        // signedChange puts a '+' before positive values. Zero stays "0" even when signed, and
        // trailing zeros are dropped: 1250 gives "12.5", 5 gives "0.05".
        QTest::addColumn<qint64>("hundredths");
        QTest::addColumn<bool>("signedChange");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << true << "0";
        QTest::newRow("whole") << qint64(30000) << false << "300";
        QTest::newRow("tenths") << qint64(1250) << false << "12.5";
        QTest::newRow("hundredths") << qint64(5) << false << "0.05";
        QTest::newRow("negative") << qint64(-305) << true << "-3.05";
        QTest::newRow("positive change") << qint64(2550) << true << "+25.5";
        // Sums of many rows stay exact beyond what a double holds.
        QTest::newRow("large") << qint64(9007199254740993) << false << "90071992547409.93";
        // The qint64 minimum has no positive counterpart in qint64. Its text still carries every
        // digit and the sign.
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << true
                                  << "-92233720368547758.08";
    }

    void amountTexts()
    {
        QFETCH(qint64, hundredths);
        QFETCH(bool, signedChange);
        QFETCH(QString, text);
        QCOMPARE(ledger::amountText(hundredths, signedChange), text);
        // Where the desk's own number text is exact, both read the same.
        if (!signedChange && qAbs(hundredths) < 100000000000LL)
            QCOMPARE(ledger::amountText(hundredths), texts::fromHundredths(hundredths));
    }

    // --- operators ---------------------------------------------------------------------------

    void operatorNamesAreListedOnce()
    {
        freshFile();
        QList<FixtureRow> rows = kRows;
        // Far apart in the commit order, so the list is read in several slices.
        rows.append({250001, "2025-01-15 10:00:00", "丙", "swipe", "1001", "王丽"});
        rows.append({250002, "2025-01-15 10:00:01", "", "open", "1001", "王丽"});
        insertRows(rows);
        // A flag that is not set lets the read finish.
        const std::atomic_bool cancel{false};
        const Expected<QStringList> names =
            ledger::operatorNames(memberDatabasePath(), databaseKey(), cancel);
        QVERIFY(names.ok());
        QCOMPARE(names.value(), (QStringList{"丙", "乙", "甲"}));

        // A flag already set when the call starts gives an empty list.
        const std::atomic_bool cancelled{true};
        QVERIFY(ledger::operatorNames(memberDatabasePath(), databaseKey(), cancelled)->isEmpty());
    }

    void missingFileIsReported()
    {
        freshFile();
        QVERIFY(QFile::remove(memberDatabasePath()));
        rs().closeAll();
        rs().dropConnections();
        const Status s = ledger::readRows(memberDatabasePath(), databaseKey(),
                                          ledger::Selection::ofCard(QStringLiteral("1001")),
                                          [](const ledger::Row &) { return true; });
        // With the file removed, the read gives a failing Status instead of rows.
        QVERIFY(!s.ok());
    }
};

// The ledger reads need no widgets, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(LedgerQueryTest)
#include "tst_ledgerquery.moc"
