// The ledger's check against edits made outside the program, with the store's raw SQL on a real
// member file: each edit named by the right problem on the right card and row, on the local files
// and on a server of the test's own.
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/catalogue.h"
#include "shop/ledgerchain.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QtTest>

#include <memory>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

// Shorthand for the store's single instance, through which every raw edit, query and closeAll in
// these tests goes.
RecordStore &rs()
{
    return RecordStore::instance();
}

// Maps each problem kind to the short word used in the expected "kind card seq" strings. A value
// outside the listed kinds gives "?", which matches no expected entry and so fails the comparison.
QString kindName(Problem::Kind kind)
{
    switch (kind) {
    case Problem::Kind::Sums:
        return QStringLiteral("sums");
    case Problem::Kind::Unheld:
        return QStringLiteral("unheld");
    case Problem::Kind::Running:
        return QStringLiteral("running");
    case Problem::Kind::SharedCard:
        return QStringLiteral("shared");
    case Problem::Kind::BadBalance:
        return QStringLiteral("balance");
    case Problem::Kind::BadValue:
        return QStringLiteral("value");
    case Problem::Kind::UnknownKind:
        return QStringLiteral("kind");
    case Problem::Kind::SplitOperation:
        return QStringLiteral("split");
    case Problem::Kind::BrokenLink:
        return QStringLiteral("link");
    case Problem::Kind::Lines:
        return QStringLiteral("lines");
    case Problem::Kind::Given:
        return QStringLiteral("given");
    case Problem::Kind::Kept:
        return QStringLiteral("kept");
    }
    return QStringLiteral("?");
}

// The check's problems as "kind card row", joined by ", ".
QString problemsFound(const Verification &v)
{
    QStringList found;
    // The check's own order is kept, so the expected lists in the data tables must be written in
    // that order.
    for (const Problem &p : v.problems)
        found.append(QStringLiteral("%1 %2 %3").arg(kindName(p.kind), p.card).arg(p.seq));
    return found.join(QStringLiteral(", "));
}

// The operator and desk every operation is recorded under; kRow spells out the same two values in
// its forged rows.
const Actor kWho{QStringLiteral("店长"), QStringLiteral("desk1")};

// Every member is enrolled with the same card type. An empty visits string gives a money-only
// member: C3 with visits "" and amount "500" becomes row 3 with 500 and no visits.
Result enrolCard(const char *card, const char *visits, const char *amount)
{
    return enrol({QString::fromUtf8(card), QStringLiteral("某"), QStringLiteral("男"),
                  QStringLiteral("1"), QStringLiteral("次数卡"), QString::fromUtf8(visits),
                  QString::fromUtf8(amount), QStringLiteral("2026年3月4日")},
                 kWho);
}

// Records 1 to 4 hold C1 to C4; ledger rows by seq:
//   1 enrol C1 (10 visits, 100)   2 enrol C2 (5, 50)   3 enrol C3 (500)
//   4 swipe C1 (-2 visits)        5 swipe C2 (-10, 1 swipe)   6 top-up C1 (+3 visits, +20)
//   7 swipe C2 (-1 visit)         8 enrol C4 (5)   9 swipe C4 (-1, 1 swipe)   10 cancel C4
//   11 enrol C4 again (3): its swipe count starts at 0 again.
void makeMembers(const QString &path)
{
    // The file must be newly created; a file that already held rows would shift every seq the
    // cases name.
    QVERIFY(memberdb::initialise(path).created);
    const memberdb::OpenResult opened = memberdb::open(path);
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    // The order of these calls fixes the seq numbers in the table above. Adding or reordering a
    // call shifts every seq that editIsNamed and linesAddUp expect.
    QVERIFY(enrolCard("C1", "10", "100").ok());
    QVERIFY(enrolCard("C2", "5", "50").ok());
    QVERIFY(enrolCard("C3", "", "500").ok());
    QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("2"), kWho).ok());
    QVERIFY(
        swipeMoney(2, QStringLiteral("C2"), QStringLiteral("10"), QStringLiteral("1"), kWho).ok());
    QVERIFY(
        topUp(1, QStringLiteral("C1"), true, QStringLiteral("3"), QStringLiteral("20"), kWho).ok());
    QVERIFY(swipeVisits(2, QStringLiteral("C2"), QStringLiteral("1"), kWho).ok());
    QVERIFY(enrolCard("C4", "", "5").ok());
    QVERIFY(
        swipeMoney(4, QStringLiteral("C4"), QStringLiteral("1"), QStringLiteral("1"), kWho).ok());
    // C4 is cancelled and then enrolled again, so the untouched case shows that a card number used
    // twice, once cancelled, passes the check.
    QVERIFY(cancel(4, QStringLiteral("C4"), kWho).ok());
    QVERIFY(enrolCard("C4", "", "3").ok());
}

// Builds an item line with quantity 1, discount fixed at 10000, amount equal to price and
// commission a tenth of it. For example, a price of 600 gives amount 600 and commission 60.
ItemLine itemLine(const char *service, qint64 amount, qint64 visits)
{
    return {QString::fromUtf8(service),
            QStringLiteral("阿明"),
            1,
            amount,
            10000,
            amount,
            visits,
            amount / 10};
}

// makeMembers(), then rows with lines: 12 a money swipe of C2 (6 + 4), 13 a count swipe of C1
// (1 + 1 visits), 14 a sale (30 in cash).
void addLines()
{
    // The catalogue tables must exist before any row with lines is written.
    QVERIFY(catalogue::ensureTables().ok());
    // The swipe of "10" is 1000 cents, since an amount of 100 is stored as 10000 cents. The two
    // line amounts, 600 + 400 = 1000, match it exactly, so the untouched case finds no lines
    // problem.
    QVERIFY(swipeWithLines(2, QStringLiteral("C2"), false, QStringLiteral("10"),
                           QStringLiteral("1"),
                           {itemLine("剪发", 600, 0), itemLine("洗发", 400, 0)}, kWho)
                .ok());
    // The count swipe takes 2 visits, and its two lines of 1 visit each add up to those 2.
    QVERIFY(swipeWithLines(1, QStringLiteral("C1"), true, QStringLiteral("2"), QStringLiteral("1"),
                           {itemLine("剪发", 3000, 1), itemLine("护理", 5000, 1)}, kWho)
                .ok());
    // A sale carries no card, so its problems read with an empty card, as in "lines  14" with two
    // spaces.
    QVERIFY(sale({itemLine("染发", 3000, 0)}, kWho).ok());
}

// Template for a forged ledger row: %1 takes the kind, card, name and the seven numbers, and the
// note is left empty. No op or hash is given, so the row gets the next seq (12 here) with no valid
// link, which is why each forged case expects "link … 12".
const QString kRow = QStringLiteral(
    "INSERT INTO ledger (at, operator, desk, kind, card, name, visits, cents, points, swipes, "
    "visits_after, cents_after, points_after, note) VALUES ('2026-03-04 09:05:07', '店长', "
    "'desk1', %1, '')");

} // namespace

// Table-driven: each data row builds a fresh shop in a temporary directory, edits it with raw SQL,
// closes the store and runs the check on the path.
class TestLedgerCheck : public QObject
{
    Q_OBJECT

    test::Backends m_backends;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_backends.start(), qPrintable(m_backends.missing())); }

    // Resets the backends after each data row so the next row starts on a fresh member file.
    void cleanup() { test::Backends::reset(); }

    void cleanupTestCase() { m_backends.stop(); }

    void editIsNamed_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("edit");
        // "kind card seq", in card order and within a card rows first.
        QTest::addColumn<QStringList>("problems");
        // Worked case: adding 99900 cents to seq 4 and taking 99900 from seq 5 leaves the ledger's
        // total unchanged. Yet each card's running balance breaks at the edited row, that row's
        // hash no longer covers it, and each card's last row (6 for C1, 7 for C2) no longer sums
        // to its record, giving six problems.
        const struct
        {
            const char *name;
            QStringList edit;
            QStringList problems;
            bool filesOnly = false; // the server's columns hold only numbers
        } cases[] = {
            {"untouched (a cancelled card enrolled again)", {}, {}},
            {"a member holding 500 deleted without a cancel row",
             {"DELETE FROM records WHERE \"会员卡号\" = 'C3'"},
             {"unheld C3 3"}},
            {"+999 on a row of one card, -999 on another card's row",
             {"UPDATE ledger SET cents = cents + 99900 WHERE seq = 4",
              "UPDATE ledger SET cents = cents - 99900 WHERE seq = 5"},
             {"running C1 4", "link C1 4", "sums C1 6", "running C2 5", "link C2 5", "sums C2 7"}},
            {"+999 and -999 on two rows of one card (its sums still agree)",
             {"UPDATE ledger SET cents = cents + 99900 WHERE seq = 1",
              "UPDATE ledger SET cents = cents - 99900 WHERE seq = 6"},
             {"running C1 1", "link C1 1", "link C1 6"}},
            {"a swipe count changed from 0 to 9999",
             {"UPDATE records SET \"刷卡次数\" = '9999' WHERE \"会员卡号\" = 'C3'"},
             {"sums C3 3"}},
            {"a second live member given card C1, with a forged row",
             {"UPDATE records SET \"会员卡号\" = 'C1' WHERE \"会员卡号\" = 'C3'",
              "DELETE FROM ledger WHERE seq = 3",
              kRow.arg("'enrol', 'C1', '某', 0, 50000, 50000, 0, 11, 62000, 62000")},
             {"link C1 12", "shared C1 12"}},
            {"visits \"abc\" with the ledger's visits 0",
             {"UPDATE records SET \"充值次数\" = 'abc' WHERE \"会员卡号\" = 'C2'",
              "UPDATE ledger SET visits = 0, visits_after = 0 WHERE card = 'C2'"},
             {"link C2 2", "link C2 5", "link C2 7", "balance C2 7"}},
            {"a 1,000,000.00 row for a card nobody holds",
             {kRow.arg("'topup', 'C9', '某', 0, 100000000, 100000000, 0, 0, 100000000, "
                       "100000000")},
             {"link C9 12", "unheld C9 12"}},
            {"a kind the program never writes",
             {"UPDATE ledger SET kind = 'gift' WHERE seq = 6"},
             {"kind C1 6", "link C1 6"}},
            {"a ledger value that is no whole number",
             {"UPDATE ledger SET cents = 'abc' WHERE seq = 4"},
             {"value C1 4", "link C1 4"},
             true},
            {"rows of one operation apart",
             {"UPDATE ledger SET op = 'a' WHERE seq IN (1, 6)",
              "UPDATE ledger SET op = 'c' WHERE seq IN (2, 5)",
              "UPDATE ledger SET op = 'b' WHERE seq = 4"},
             // The identities are part of the rows' links too.
             {"link C1 1", "link C1 4", "split C1 6", "link C1 6", "link C2 2", "link C2 5"}},
            {"a middle row's name changed (no balance touched)",
             {"UPDATE ledger SET name = '别人' WHERE seq = 4"},
             {"link C1 4"}},
            {"a middle row's hash removed: it and the next row's link fail",
             {"UPDATE ledger SET hash = NULL WHERE seq = 4"},
             {"link C1 4", "link C1 6"}},
            {"a given part above the balance",
             {"UPDATE ledger SET bonus = 60000 WHERE seq = 3"},
             {"given C3 3", "link C3 3"}},
            {"given visits below nothing: named once, where it begins",
             {"UPDATE ledger SET bonus_visits = -1 WHERE seq = 4"},
             {"given C1 4", "link C1 4"}},
            {"a middle row removed, the later row's balances made to fit",
             {"DELETE FROM ledger WHERE seq = 5",
              "UPDATE ledger SET cents = cents - 1000, swipes = swipes + 1 WHERE seq = 7"},
             {"link C2 7"}},
        };
        // Server rows leave out the filesOnly cases, and every row name is prefixed by its
        // backend.
        for (const bool server : {false, true})
            for (const auto &c : cases)
                if (!server || !c.filesOnly)
                    QTest::addRow("%s: %s", server ? "server" : "files", c.name)
                        << server << c.edit << c.problems;
    }

    void editIsNamed()
    {
        QFETCH(bool, server);
        QFETCH(QStringList, edit);
        QFETCH(QStringList, problems);
        test::TempRunDir dir;
        // A server row is skipped, not failed, when no server was started; a failure to switch to
        // an available server still fails.
        if (server) {
            if (!m_backends.server())
                QSKIP(qPrintable(m_backends.missing()));
            QVERIFY2(m_backends.use(true), qPrintable(m_backends.missing()));
        }
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        // makeMembers' QVERIFY returns only from makeMembers itself, so the test asks whether it
        // failed before editing.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
        // Every edit must succeed, or the expected problems would describe an edit that never
        // happened; the message names the failing SQL.
        for (const QString &sql : edit) {
            const Status s = rs().execute(sql, {});
            QVERIFY2(s.ok(), qPrintable(sql + QStringLiteral(": ") + s.error()));
        }
        // Each test closes the store before verify, which is given the path and key rather than
        // the open store.
        rs().closeAll();

        const Verification v = verify(path, databaseKey());
        // A status failure means the check itself could not run; without this, it would show as an
        // empty problem list and pass the untouched case.
        QVERIFY2(v.status.ok(), qPrintable(v.status.error()));
        QStringList found;
        for (const Problem &p : v.problems) {
            found.append(QStringLiteral("%1 %2 %3").arg(kindName(p.kind), p.card).arg(p.seq));
            // The line names the card and the row.
            const QString line = problemLine(p);
            // Each problem line must begin "card <card>:" and end "(row <seq>)", so a maintainer
            // can find the row from the message alone.
            QVERIFY2(line.startsWith(QStringLiteral("card ") + p.card + QLatin1Char(':')) &&
                         line.endsWith(QStringLiteral("(row %1)").arg(p.seq)),
                     qPrintable(line));
        }
        QCOMPARE(found.join(QStringLiteral(", ")), problems.join(QStringLiteral(", ")));
        QCOMPARE(v.ok(), problems.isEmpty());
        // The card count is checked only for the untouched shop: C1 to C4 give 4, with the
        // re-enrolled C4 counted once. For edited shops, v.cards is compared with itself.
        QCOMPARE(v.cards, edit.isEmpty() ? qint64(4) : v.cards);
    }

    // The lines of a row add up to its change; a line edited, removed or moved shows, and breaks
    // the link of a row whose hash covers its lines.
    void linesAddUp_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("edit");
        QTest::addColumn<QStringList>("problems");
        // Adding a line to enrolment row 1 gives only a lines problem and no link problem, as the
        // expected list shows. Lines moved to seq 99 are named on a row that the ledger does not
        // hold.
        const struct
        {
            const char *name;
            QStringList edit;
            QStringList problems;
        } cases[] = {
            {"untouched", {}, {}},
            {"a money swipe's line made dearer",
             {"UPDATE ledger_items SET amount = amount + 100 WHERE seq = 12 AND line = 2"},
             {"lines C2 12", "link C2 12"}},
            {"a count swipe's second line removed",
             {"DELETE FROM ledger_items WHERE seq = 13 AND line = 2"},
             {"lines C1 13", "link C1 13"}},
            {"a line renumbered",
             {"UPDATE ledger_items SET line = 5 WHERE seq = 13 AND line = 2"},
             {"lines C1 13", "link C1 13"}},
            {"a sale's line made dearer",
             {"UPDATE ledger_items SET amount = 4000 WHERE seq = 14"},
             {"lines  14", "link  14"}},
            {"a sale's lines moved to no row",
             {"UPDATE ledger_items SET seq = 99 WHERE seq = 14"},
             {"lines  14", "link  14", "lines  99"}},
            {"a line added to an enrolment",
             {"INSERT INTO ledger_items (seq, line, service, stylist, quantity, price, discount, "
              "amount, visits, commission) VALUES (1, 1, '剪发', '阿明', 1, 100, 10000, 100, 0, "
              "10)"},
             {"lines C1 1"}},
        };
        for (const bool server : {false, true})
            for (const auto &c : cases)
                QTest::addRow("%s: %s", server ? "server" : "files", c.name)
                    << server << c.edit << c.problems;
    }

    // Runs the same edit-then-check flow as editIsNamed, on the shop after addLines.
    void linesAddUp()
    {
        QFETCH(bool, server);
        QFETCH(QStringList, edit);
        QFETCH(QStringList, problems);
        test::TempRunDir dir;
        if (server) {
            if (!m_backends.server())
                QSKIP(qPrintable(m_backends.missing()));
            QVERIFY2(m_backends.use(true), qPrintable(m_backends.missing()));
        }
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        addLines();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
        for (const QString &sql : edit) {
            const Status s = rs().execute(sql, {});
            QVERIFY2(s.ok(), qPrintable(sql + QStringLiteral(": ") + s.error()));
        }
        rs().closeAll();

        const Verification v = verify(path, databaseKey());
        QVERIFY2(v.status.ok(), qPrintable(v.status.error()));
        QCOMPARE(problemsFound(v), problems.join(QStringLiteral(", ")));
        // 11 rows from makeMembers plus 3 from addLines. No case adds or removes a ledger row,
        // only item lines, so the count stays at 14.
        QCOMPARE(v.ledgerRows, qint64(14));
    }

    // The check reads a file's texts as their bytes, yet links them as the store reads them: a
    // name that is no UTF-8, or starts with a byte order mark, linked over what the store reads,
    // holds (and the same edit without its new link does not).
    void linkOverTextAsRead_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("relinked");
        const struct
        {
            const char *name;
            QByteArray bytes;
        } cases[] = {
            {"plain", QByteArray("\xE5\x88\xAB\xE4\xBA\xBA")},
            {"no UTF-8", QByteArray("\xE4\xB8\xFF"
                                    "A")},
            {"a leading byte order mark", QByteArray("\xEF\xBB\xBF"
                                                     "A")},
        };
        // Each byte string runs twice: once with row 7's hash computed anew over the edited row,
        // once with its old hash left in place.
        for (const auto &c : cases)
            for (const bool relinked : {true, false})
                QTest::addRow("%s, %s", c.name, relinked ? "linked anew" : "link left")
                    << c.bytes << relinked;
    }

    // Unlike the two tests above, this one does not call m_backends.use.
    void linkOverTextAsRead()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, relinked);
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        // Row 7 is C2's last: its link is the only one that covers its name.
        QVERIFY(rs().execute(QStringLiteral("UPDATE ledger SET name = CAST(X'%1' AS TEXT) "
                                            "WHERE seq = 7")
                                 .arg(QString::fromLatin1(name.toHex())),
                             {})
                    .ok());
        // Recomputes row 7's link the way the check expects. It chains from row 5's hash, C2's
        // previous row, over the row's linked columns as the store reads them back after the edit.
        if (relinked) {
            QString previous;
            QVariantList fields;
            // The subquery returns row 5's hash in the same result row. The column list comes from
            // ledgerchain, so its order is the one link() takes.
            const QString sql =
                QStringLiteral("SELECT (SELECT hash FROM ledger WHERE seq = 5), %1 FROM ledger "
                               "WHERE seq = 7")
                    .arg(ledgerchain::linkedLedgerColumns().join(QStringLiteral(", ")));
            QVERIFY(rs().query(sql, {},
                               [&](const QVariantList &row) {
                                   previous = row.value(0).toString();
                                   // The first value is the previous hash; dropping it leaves only
                                   // the linked fields.
                                   fields = row.mid(1);
                                   return false;
                               })
                        .ok());
            // An empty previous hash would chain row 7 from nothing, and the relinked case would
            // fail for the wrong reason.
            QVERIFY(!previous.isEmpty());
            // The new hash is bound as a parameter and overwrites row 7's stored one.
            QVERIFY(rs().execute(QStringLiteral("UPDATE ledger SET hash = ? WHERE seq = 7"),
                                 {ledgerchain::link(previous, fields)})
                        .ok());
        }
        rs().closeAll();

        const Verification v = verify(path, databaseKey());
        QVERIFY2(v.status.ok(), qPrintable(v.status.error()));
        // With the new link the edit holds and nothing is reported. Left as it was, only "link C2
        // 7" is reported, because no later row of C2 chains from row 7.
        QCOMPARE(problemsFound(v), relinked ? QString() : QStringLiteral("link C2 7"));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestLedgerCheck)
#include "tst_ledgercheck.moc"
