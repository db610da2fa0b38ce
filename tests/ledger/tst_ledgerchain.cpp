// The chains as evidence: a day's closing that matches until someone holding the key rewrites a
// row and every later link of its card (on the files and on a server of the test's own), the
// command line's answer against a closing, a ledger from before the chain, a restore journaled,
// and the audit's chain broken at a middle row.
#include "cli/commandline.h"
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/backup.h"
#include "shop/dayclosing.h"
#include "shop/ledgerchain.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QtTest>

#include <QHash>

#include <memory>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

RecordStore &rs()
{
    return RecordStore::instance();
}

const Actor kWho{QStringLiteral("店长"), QStringLiteral("desk1")};

// Enrols a member whose name, sex, type and other fields are the same for every card; only the
// card number, visits and amount vary. Each argument is passed through as UTF-8 text, so an empty
// string gives a card with no visits or no amount, as with C3.
Result enrolCard(const char *card, const char *visits, const char *amount)
{
    return enrol({QString::fromUtf8(card), QStringLiteral("某"), QStringLiteral("男"),
                  QStringLiteral("1"), QStringLiteral("次数卡"), QString::fromUtf8(visits),
                  QString::fromUtf8(amount), QStringLiteral("2026年3月4日")},
                 kWho);
}

// Records 1 to 3 hold C1 to C3; ledger rows by seq:
//   1 enrol C1   2 enrol C2   3 enrol C3   4 swipe C1   5 top-up C1   6 swipe C2
void makeMembers(const QString &path)
{
    // initialise must report that it created the file, so the path has to be fresh. The open that
    // follows is what the enrol and swipe calls below write to, since none of them takes a path.
    QVERIFY(memberdb::initialise(path).created);
    const memberdb::OpenResult opened = memberdb::open(path);
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    QVERIFY(enrolCard("C1", "10", "100").ok());
    QVERIFY(enrolCard("C2", "5", "50").ok());
    QVERIFY(enrolCard("C3", "", "500").ok());
    // Record 1 (C1) uses 2 visits, which becomes ledger row 4. The top-up on record 1 becomes row
    // 5, and the money swipe on record 2 (C2) becomes row 6.
    QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("2"), kWho).ok());
    QVERIFY(
        topUp(1, QStringLiteral("C1"), true, QStringLiteral("3"), QStringLiteral("20"), kWho).ok());
    QVERIFY(
        swipeMoney(2, QStringLiteral("C2"), QStringLiteral("10"), QStringLiteral("1"), kWho).ok());
}

// What someone holding the key can do: change a row, then give it and every later row of its
// card the links the program would have written.
void rewriteRow(qint64 seq, const QString &name)
{
    QString card;
    // Finds the card of the row to change; returning false from the callback stops after the first
    // row.
    QVERIFY(rs().query(QStringLiteral("SELECT card FROM ledger WHERE seq = ?"), {seq},
                       [&card](const QVariantList &row) {
                           card = row.value(0).toString();
                           return false;
                       }));
    QList<QVariantList> rows;
    // Reads every row of that card in seq order, with seq first and then exactly the columns the
    // link covers. After takeFirst removes seq, each row is the field list that ledgerchain::link
    // takes.
    QVERIFY(rs().query(QStringLiteral("SELECT seq, ") +
                           ledgerchain::linkedLedgerColumns().join(QStringLiteral(", ")) +
                           QStringLiteral(" FROM ledger WHERE card = ? ORDER BY seq"),
                       {card}, [&rows](const QVariantList &row) {
                           rows.append(row);
                           return true;
                       }));
    // Anything the server itself enforces on the ledger is set aside first, so the UPDATEs below
    // are not refused.
    QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
    // A card's chain starts from an empty previous hash. Each row's new hash then becomes the
    // previous hash of the next row of the same card.
    QString previous;
    for (QVariantList row : rows) {
        const qint64 rowSeq = row.takeFirst().toLongLong();
        // Index 5 of the linked fields is the name column, following the at, operator, desk, kind,
        // card, name order used in linkInSqlMatchesRowPath_data.
        if (rowSeq == seq)
            row[5] = name;
        // Every row of the card is hashed again and written back, not only the changed one. Rows
        // before seq get their old hash again, and each later row's link follows the new hash, so
        // a plain link check still holds.
        previous = ledgerchain::link(previous, row);
        const Status s =
            rs().execute(QStringLiteral("UPDATE ledger SET name = ?, hash = ? WHERE seq = ?"),
                         {row.at(5).toString(), previous, rowSeq});
        QVERIFY2(s.ok(), qPrintable(s.error()));
    }
}

// Puts a program name in front as the first argument, as a real command line would have. An empty
// optional from cli::handle becomes -1, so it can never equal the exit codes 0, 2 or 3 expected
// below.
int runCli(const QStringList &arguments)
{
    const std::optional<int> code =
        cli::handle(QStringList{QStringLiteral("memberdesk")} + arguments, cli::Program::Desk);
    return code.value_or(-1);
}

} // namespace

// Tests the ledger and audit hash chains, day closings, restore journaling and the command line's
// verify. The backends are started once in initTestCase, reset after each test function and
// stopped at the end. The tests with a "server" column run once on the files and once on the
// test's own server; the tests that call use(false) run on the files only. Each test works in its
// own test::TempRunDir.
class TestLedgerChain : public QObject
{
    Q_OBJECT

    test::Backends m_backends;

private Q_SLOTS:
    // If a backend cannot start, the whole case fails, and missing() gives the reason.
    void initTestCase() { QVERIFY2(m_backends.start(), qPrintable(m_backends.missing())); }

    // Runs after every test function and every data row, so each row begins from
    // test::Backends::reset() instead of the state the previous row left behind.
    void cleanup() { test::Backends::reset(); }

    void cleanupTestCase() { m_backends.stop(); }

    // matches is what the closing says. checkHolds is what a full verify says on its own. A
    // rewrite that relinks every later row passes verify, and only the closing's code catches it.
    // Removing a card's last row fails both checks.
    void closingMatchesUntilChanged_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("after"); // what happens after the closing
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("checkHolds"); // the full check without the closing
        for (const bool server : {false, true}) {
            const char *where = server ? "server" : "files";
            QTest::addRow("%s: nothing", where) << server << "nothing" << true << true;
            QTest::addRow("%s: the desk swipes on (rows after the closing)", where)
                << server << "swipe" << true << true;
            QTest::addRow("%s: a middle row renamed, every later link rewritten", where)
                << server << "rewrite" << false << true;
            QTest::addRow("%s: a card's last row renamed, its link rewritten", where)
                << server << "rewrite last" << false << true;
            QTest::addRow("%s: a card's last row removed", where)
                << server << "remove last" << false << false;
        }
    }

    void closingMatchesUntilChanged()
    {
        QFETCH(bool, server);
        QFETCH(QString, after);
        QFETCH(bool, matches);
        QFETCH(bool, checkHolds);
        // The run directory is made before the backend is chosen, so a skipped server row still
        // cleans up after itself.
        test::TempRunDir dir;
        if (!m_backends.use(server))
            QSKIP(qPrintable(m_backends.missing()));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        // makeMembers is a void helper, so a QVERIFY that fails inside it returns only from the
        // helper. The test has to check for failure itself and stop here.
        if (QTest::currentTestFailed())
            return;
        // Closes the store so dayclosing::close opens the file itself, from the path and key it is
        // given.
        rs().closeAll();

        const Expected<dayclosing::DayClosing> closing =
            dayclosing::close(path, databaseKey(), QDate(2026, 3, 4), QStringLiteral("店长"));
        QVERIFY2(closing.ok(), qPrintable(closing.error()));
        // The closing covers the six rows makeMembers wrote, and its liabilities count the three
        // members.
        QCOMPARE(closing->code.highestSeq, qint64(6));
        QVERIFY(closing->sound());
        QCOMPARE(closing->liabilities.memberCount, qint64(3));
        QCOMPARE(closing->code.digest.size(), 64);
        QVERIFY(dayclosing::against(path, databaseKey(), closing->code).matches);

        // Reopens the file for writing, so that the action named in the data row can be applied to
        // the ledger.
        QVERIFY(memberdb::open(path).ok());
        if (after == QLatin1String("swipe")) {
            // These add row 7 (a swipe on C1) and row 8 (the enrolment of C4). Both come after the
            // closing's highest number, 6, so the closing still matches.
            QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("1"), kWho).ok());
            QVERIFY(enrolCard("C4", "", "5").ok());
        } else if (after == QLatin1String("rewrite")) {
            // Renames row 4, C1's swipe. Its link and C1's later row 5 are rewritten, while C1's
            // row 1 keeps its hash.
            rewriteRow(4, QStringLiteral("别人"));
        } else if (after == QLatin1String("rewrite last")) {
            rewriteRow(6, QStringLiteral("别人"));
        } else if (after == QLatin1String("remove last")) {
            QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
            // Deletes C2's last row. No later row of C2 is left to show the gap, which is why
            // checkHolds is false for this data row too.
            QVERIFY(rs().execute(QStringLiteral("DELETE FROM ledger WHERE seq = 6"), {}));
        }
        if (QTest::currentTestFailed())
            return;
        rs().closeAll();

        // The full check is run without the closing, so its result depends only on the links and
        // the sums.
        QCOMPARE(verify(path, databaseKey()).ok(), checkHolds);
        const dayclosing::Match m = dayclosing::against(path, databaseKey(), closing->code);
        // The verification inside the match must itself succeed, even when the match is false, so
        // that a mismatch is never mistaken for a failure to read the file.
        QVERIFY2(m.verification.status.ok(), qPrintable(m.verification.status.error()));
        QCOMPARE(m.matches, matches);
        // This is 6 in every data row, even when rows 7 and 8 exist or row 6 was deleted. The
        // match therefore reports up to the closing's highest number, not the ledger's current
        // one.
        QCOMPARE(m.verification.highestSeq, qint64(6));
    }

    // The command line against a closing's code and its exported file, and its exit codes.
    void commandLineAgainstClosing()
    {
        test::TempRunDir dir;
        makeMembers(memberDatabasePath());
        if (QTest::currentTestFailed())
            return;
        rs().closeAll();
        const Expected<dayclosing::DayClosing> closing = dayclosing::close(
            memberDatabasePath(), databaseKey(), QDate(2026, 3, 4), QStringLiteral("店长"));
        QVERIFY2(closing.ok(), qPrintable(closing.error()));
        // The export is written under the name derived from the closing's day. Parsing that file
        // must give back the same code text as the closing itself.
        const QString file = dir.file(dayclosing::exportFileName(closing->day));
        QVERIFY(dayclosing::writeExport(file, *closing));
        QCOMPARE(ledgerchain::parseClosingCode(file).value().text(), closing->code.text());

        const QString code = closing->code.text();
        // --against takes either the code text or the path of an exported file. Both exit with 0
        // while the ledger is unchanged.
        QCOMPARE(runCli({QStringLiteral("--verify"), QStringLiteral("--against"), code}), 0);
        QCOMPARE(runCli({QStringLiteral("--verify"), QStringLiteral("--against"), file}), 0);
        // A code that cannot be used, such as "6:abc", exits with 2. So does --against given
        // without --verify.
        QCOMPARE(runCli({QStringLiteral("--verify"), QStringLiteral("--against"),
                         QStringLiteral("6:abc")}),
                 2);
        QCOMPARE(runCli({QStringLiteral("--against"), code}), 2);

        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        rewriteRow(4, QStringLiteral("别人"));
        if (QTest::currentTestFailed())
            return;
        rs().closeAll();
        // The rewrite relinked every later row of C1, so --verify alone still exits with 0. Only
        // the comparison with the closing exits with 3, whether the code is given as text or as a
        // file.
        QCOMPARE(runCli({QStringLiteral("--verify")}), 0); // every link holds
        QCOMPARE(runCli({QStringLiteral("--verify"), QStringLiteral("--against"), code}), 3);
        QCOMPARE(runCli({QStringLiteral("--verify"), QStringLiteral("--against"), file}), 3);
    }

    // A ledger from before the chain gets its columns at the first open for writing; its rows
    // keep them empty, the chain starts with the first new row, and a row slipped in later
    // without a hash is named.
    void ledgerFromBeforeTheChain_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

    void ledgerFromBeforeTheChain()
    {
        QFETCH(bool, server);
        test::TempRunDir dir;
        if (!m_backends.use(server))
            QSKIP(qPrintable(m_backends.missing()));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        // A file from before those columns had none of the books' indexes over them either.
        QVERIFY(rs().executeScript(QStringLiteral("DROP INDEX IF EXISTS ledger_card_sums; "
                                                  "DROP INDEX IF EXISTS ledger_at_shift;")));
        // The hash column is dropped along with the others, so all six rows written by makeMembers
        // end up with no chain at all.
        for (const char *column : {"bonus_visits", "method", "hash", "bonus", "op"})
            QVERIFY(rs().executeScript(QStringLiteral("ALTER TABLE ledger DROP COLUMN ") +
                                       QLatin1String(column)));
        rs().closeAll();
        // A ledger with no hash column at all passes verify.
        QVERIFY(verify(path, databaseKey()).ok());

        QVERIFY(memberdb::open(path).ok());
        // Opening for writing puts the dropped columns back, in the same order as ledgerColumns().
        Expected<QStringList> columns = rs().tableColumns(kLedgerTable);
        QVERIFY(columns.ok());
        QCOMPARE(columns.value(), ledgerColumns());
        // This swipe becomes row 7, the first row written after the columns came back, and the
        // chain starts with it.
        QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("1"), kWho).ok());
        rs().closeAll();
        QVERIFY(verify(path, databaseKey()).ok());

        // An older row edited is left to the sums; a row after the chain's start needs a hash.
        QVERIFY(memberdb::open(path).ok());
        QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
        // The inserted row has zero changes and after-values that leave only one problem, the
        // missing link. It gets the next number, 8, and is reported as a BrokenLink on C2 at that
        // seq.
        QVERIFY(rs().execute(
            QStringLiteral(
                "INSERT INTO ledger (at, operator, desk, kind, card, name, visits, cents, "
                "points, swipes, visits_after, cents_after, points_after, note) VALUES "
                "('2026-03-04 09:05:07', '店长', 'desk1', 'modify', 'C2', '某', 0, 0, 0, 0, 5, "
                "4000, 5000, '')"),
            {}));
        rs().closeAll();
        const Verification v = verify(path, databaseKey());
        QCOMPARE(v.problems.size(), 1);
        QCOMPARE(v.problems.at(0).kind, Problem::Kind::BrokenLink);
        QCOMPARE(v.problems.at(0).card, QStringLiteral("C2"));
        QCOMPARE(v.problems.at(0).seq, qint64(8));
    }

    // A ledger written before the payment method and the given visits: the columns go on at the
    // first open for writing, the older rows keep them empty and their links hold as written;
    // a method slipped into an older row breaks its link.
    void rowsFromBeforeMethodsKeepTheirLinks_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

    void rowsFromBeforeMethodsKeepTheirLinks()
    {
        QFETCH(bool, server);
        test::TempRunDir dir;
        if (!m_backends.use(server))
            QSKIP(qPrintable(m_backends.missing()));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        // A file from before those columns had none of the books' indexes over them either.
        QVERIFY(rs().executeScript(QStringLiteral("DROP INDEX IF EXISTS ledger_card_sums; "
                                                  "DROP INDEX IF EXISTS ledger_at_shift;")));
        // Only method and bonus_visits are dropped. The hash column stays, so the older rows can
        // be given hashes over the 16 columns they had then.
        for (const char *column : {"bonus_visits", "method"})
            QVERIFY(rs().executeScript(QStringLiteral("ALTER TABLE ledger DROP COLUMN ") +
                                       QLatin1String(column)));
        // Every row linked over the columns it had then.
        const QStringList before = ledgerchain::linkedLedgerColumns().mid(0, 16);
        QList<std::pair<qint64, QString>> links;
        QHash<QString, QString> last;
        QVERIFY(rs().query(QStringLiteral("SELECT seq, ") + before.join(QStringLiteral(", ")) +
                               QStringLiteral(" FROM ledger ORDER BY seq"),
                           {}, [&](const QVariantList &row) {
                               const QVariantList fields = row.mid(1);
                               // last holds one previous hash per card, using field 4, the card.
                               // Rows of different cards therefore chain separately, as the
                               // program chains them.
                               QString &previous = last[fields.value(4).toString()];
                               previous = ledgerchain::link(previous, fields);
                               links.append({row.value(0).toLongLong(), previous});
                               return true;
                           }));
        QCOMPARE(links.size(), 6);
        QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
        // The hashes are written only after the whole SELECT has been read, not from inside its
        // callback.
        for (const auto &[seq, hash] : std::as_const(links))
            QVERIFY(rs().execute(QStringLiteral("UPDATE ledger SET hash = ? WHERE seq = ?"),
                                 {hash, seq}));
        rs().closeAll();
        QVERIFY(verify(path, databaseKey()).ok());

        QVERIFY(memberdb::open(path).ok());
        const Expected<QStringList> columns = rs().tableColumns(kLedgerTable);
        QVERIFY(columns.ok());
        QCOMPARE(columns.value(), ledgerColumns());
        // Row 7 is a top-up with a method, and row 8 is a swipe, which carries no method.
        QVERIFY(topUp(1, QStringLiteral("C1"), true, QStringLiteral("1"), QStringLiteral("5"), kWho,
                      QStringLiteral("微信"))
                    .ok());
        QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("1"), kWho).ok());
        qint64 older = -1;
        QStringList methods;
        // Counts the rows that have neither column. All six older rows must stay without them
        // after the columns come back.
        QVERIFY(rs().query(QStringLiteral("SELECT count(*) FROM ledger WHERE method IS NULL AND "
                                          "bonus_visits IS NULL"),
                           {}, [&older](const QVariantList &row) {
                               older = row.value(0).toLongLong();
                               return false;
                           }));
        QVERIFY(rs().query(QStringLiteral("SELECT method FROM ledger WHERE seq > 6 ORDER BY seq"),
                           {}, [&methods](const QVariantList &row) {
                               methods.append(row.value(0).toString());
                               return true;
                           }));
        QCOMPARE(older, qint64(6));
        // Row 7 keeps the method it was given. Row 8's NULL method reads back as an empty string.
        QCOMPARE(methods, (QStringList{QStringLiteral("微信"), QString()}));
        rs().closeAll();
        const Verification held = verify(path, databaseKey());
        // If verify fails without listing problems, the message shows its status error; otherwise
        // it shows the first problem found.
        QVERIFY2(held.ok(),
                 qPrintable(held.problems.isEmpty() ? held.status.error()
                                                    : problemLine(held.problems.first())));

        QVERIFY(memberdb::open(path).ok());
        // Giving row 5 a method makes verify link it over all 18 columns. Its stored hash was made
        // over 16, so only row 5 is reported as broken.
        QVERIFY(
            rs().execute(QStringLiteral("UPDATE ledger SET method = '现金' WHERE seq = 5"), {}));
        rs().closeAll();
        const Verification v = verify(path, databaseKey());
        QCOMPARE(v.problems.size(), 1);
        QCOMPARE(v.problems.at(0).kind, Problem::Kind::BrokenLink);
        QCOMPARE(v.problems.at(0).seq, qint64(5));
    }

    // A file found without a ledger gets opening rows linked like any other, two members of one
    // card number one after the other.
    void openingRowsAreLinked_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

    void openingRowsAreLinked()
    {
        QFETCH(bool, server);
        test::TempRunDir dir;
        if (!m_backends.use(server))
            QSKIP(qPrintable(m_backends.missing()));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
        // Record 3's card becomes C1, so two members share one card number.
        QVERIFY(rs().execute(
            QStringLiteral("UPDATE records SET \"会员卡号\" = 'C1' WHERE \"会员卡号\" = 'C3'"),
            {}));
        // The ledger table is dropped. The next open finds the file without a ledger and writes
        // opening rows for it.
        QVERIFY(rs().executeScript(QStringLiteral("DROP TABLE ledger")));
        rs().closeAll();
        // Opening the file writes one opening row per record, three in all, in record order.
        QVERIFY(memberdb::open(path).ok());
        rs().closeAll();
        const Verification v = verify(path, databaseKey());
        QVERIFY2(v.status.ok(), qPrintable(v.status.error()));
        QCOMPARE(v.ledgerRows, qint64(3));
        QStringList found;
        for (const Problem &p : v.problems)
            found.append(problemLine(p));
        QCOMPARE(found.size(), 1);
        // The only problem reported is the shared card. If the second C1 row had not been linked
        // to the first, a BrokenLink would appear as well.
        QCOMPARE(v.problems.at(0).kind, Problem::Kind::SharedCard);
    }

    // On the files the opening rows go in as one statement, linked in SQL: the same hashes as the
    // same rows appended row by row, with a card two members hold and two members without one
    // (an empty card and none chain as one card).
    void openingRowsInOneStatementLinkAsRowByRow()
    {
        test::TempRunDir dir;
        // Only the files are used, since this test needs rs().hasLinkFunction() on the store.
        QVERIFY(m_backends.use(false));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(enrolCard("C4", "1", "").ok());
        QVERIFY(enrolCard("C5", "", "7.5").ok());
        // Records 1 to 5 end up with cards C1, C2, C1, NULL and the empty text.
        QVERIFY(rs().executeScript(
            QStringLiteral("UPDATE records SET \"会员卡号\" = 'C1' WHERE \"会员卡号\" = 'C3';"
                           "UPDATE records SET \"会员卡号\" = NULL WHERE \"会员卡号\" = 'C4';"
                           "UPDATE records SET \"会员卡号\" = '' WHERE \"会员卡号\" = 'C5';"
                           "DROP TABLE ledger;")));
        rs().closeAll();
        QVERIFY(memberdb::open(path).ok());
        QVERIFY(rs().hasLinkFunction());

        QStringList inOne;
        QList<QVariantList> rows;
        // Reads each opening row's hash, together with the fields it was linked over.
        QVERIFY(rs().query(QStringLiteral("SELECT hash, ") +
                               ledgerchain::linkedLedgerColumns().join(QStringLiteral(", ")) +
                               QStringLiteral(" FROM ledger ORDER BY seq"),
                           {}, [&](const QVariantList &row) {
                               inOne.append(row.value(0).toString());
                               rows.append(row.mid(1));
                               return true;
                           }));
        QCOMPARE(rows.size(), 5);
        // The second C1 and the card-less member after the empty card link to the rows before.
        QCOMPARE(inOne.at(2), ledgerchain::link(inOne.at(0), rows.at(2)));
        QCOMPARE(inOne.at(4), ledgerchain::link(inOne.at(3), rows.at(4)));

        // The table is emptied and the same field lists are appended row by row in one
        // transaction. A failed DELETE returns its Status, which ends the transaction before any
        // row is appended.
        QVERIFY(rs().inTransaction([&] {
            if (Status s = rs().execute(QStringLiteral("DELETE FROM ledger")); !s)
                return s;
            return ledgerchain::appendLedgerRows(rows);
        }));
        QStringList rowByRow;
        QVERIFY(rs().query(QStringLiteral("SELECT hash FROM ledger ORDER BY seq"), {},
                           [&](const QVariantList &row) {
                               rowByRow.append(row.value(0).toString());
                               return true;
                           }));
        // The row path must give exactly the hashes the single statement gave.
        QCOMPARE(rowByRow, inOne);
    }

    // The SQL function the bulk path links with gives the row path's bytes for every kind of
    // value a row holds: empty texts and NULLs, Chinese text, negative and large amounts,
    // digits stored as text, and a row's counter lines after its fields.
    void linkInSqlMatchesRowPath_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QVariantList>("fields");
        const QVariant none;
        // A 64-character previous hash, the same length as a closing's digest.
        const QString prev = QString(64, QLatin1Char('a'));
        // Builds 18 fields in linked-column order: card at 4, name at 5, cents at 7, cents after
        // at 11, note at 13, method at 16 and bonus_visits at 17. Cents after is three times the
        // cents, so the large amount row also tests a larger value.
        const auto row = [](const QVariant &card, const QVariant &name, qint64 cents,
                            const QVariant &note, const QVariant &method,
                            const QVariant &bonusVisits) {
            return QVariantList{QStringLiteral("2026-03-04 09:05:00"),
                                QStringLiteral("店长"),
                                QStringLiteral("desk1"),
                                QStringLiteral("swipe"),
                                card,
                                name,
                                qint64(-2),
                                cents,
                                qint64(0),
                                qint64(1),
                                qint64(8),
                                cents * 3,
                                qint64(12),
                                note,
                                QStringLiteral("0b6f1c9e-7d6a-4c39-9d1e-3f0a8e2b5c71"),
                                qint64(0),
                                method,
                                bonusVisits};
        };
        QTest::newRow("plain") << prev
                               << row(QStringLiteral("C1"), QStringLiteral("Ann"), 1000,
                                      QStringLiteral(""), QStringLiteral("现金"), qint64(0));
        // An empty previous hash is what a card's first row links from.
        QTest::newRow("first of its card, empty texts")
            << QString()
            << row(QStringLiteral(""), QStringLiteral(""), 0, QStringLiteral(""),
                   QStringLiteral(""), qint64(0));
        QTest::newRow("NULL cells") << prev << row(none, none, 0, none, QStringLiteral(""), none);
        QTest::newRow("Chinese text")
            << prev
            << row(QStringLiteral("卡００１"), QStringLiteral("张三丰"), -5050,
                   QStringLiteral("充值次数=一 备注：退卡"), QStringLiteral("微信"), qint64(3));
        QTest::newRow("negative and large amounts")
            << prev
            << row(QStringLiteral("C2"), QStringLiteral("B"), -999999999999999LL,
                   QStringLiteral("-1"), QStringLiteral(""), qint64(-7));
        QTest::newRow("digits as text") << prev
                                        << row(QStringLiteral("007"), QStringLiteral("12.50"), -1,
                                               QStringLiteral("0"), QStringLiteral("1"), qint64(0));
        // With both method and bonus_visits NULL, the row is treated as coming from before
        // methods.
        QTest::newRow("from before methods")
            << prev << row(QStringLiteral("C3"), QStringLiteral("C"), 7, none, none, none);
        QVariantList lined = row(QStringLiteral("C4"), QStringLiteral("李四"), -8800,
                                 QStringLiteral(""), QStringLiteral("现金"), qint64(0));
        // Each line is appended as one nested 9-item list, so the row grows to 20 items.
        // linkInSqlMatchesRowPath stops after the SQL comparison for any row longer than 18.
        lined.append(QVariantList{qint64(1), QStringLiteral("剪发"), QStringLiteral("小王"),
                                  qint64(2), qint64(5000), QStringLiteral("8.8折"), qint64(-8800),
                                  qint64(0), qint64(440)});
        lined.append(QVariantList{qint64(2), QStringLiteral("洗发"), none, qint64(1), qint64(0),
                                  QStringLiteral(""), qint64(0), qint64(-1), none});
        QTest::newRow("with lines") << prev << lined;
    }

    void linkInSqlMatchesRowPath()
    {
        QFETCH(QString, previous);
        QFETCH(QVariantList, fields);
        test::TempRunDir dir;
        // The files are used because the md_link SQL function is checked on them.
        QVERIFY(m_backends.use(false));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rs().hasLinkFunction());
        // A row from before methods is linked without its last two items, as the row path does.
        QVariantList linked = fields;
        // Only the SQL call is given the trimmed list. ledgerchain::link gets the untrimmed fields
        // below, so the comparison also checks that link drops two trailing NULLs on its own.
        if (linked.at(16).isNull() && linked.at(17).isNull())
            linked = linked.mid(0, 16);
        // The previous hash is md_link's first argument, followed by one argument per field.
        QVariantList binds{previous};
        binds.append(linked);
        QStringList marks;
        // One placeholder is made per bound value: 17 for a row from before methods, 19 otherwise.
        for (qsizetype i = 0; i < binds.size(); ++i)
            marks.append(QStringLiteral("?"));
        QString inSql;
        QVERIFY(rs().query(QStringLiteral("SELECT md_link(") + marks.join(QLatin1Char(',')) +
                               QLatin1Char(')'),
                           binds, [&inSql](const QVariantList &row) {
                               inSql = row.value(0).toString();
                               return false;
                           }));
        QCOMPARE(inSql, ledgerchain::link(previous, fields));
        // Rows with lines stop here.
        if (fields.size() > 18)
            return; // lines live in a table of their own

        // The same row stored, read back through the ledger's columns (integers as integers).
        QVERIFY(rs().inTransaction([&] {
            if (Status s = rs().execute(QStringLiteral("DELETE FROM ledger")); !s)
                return s;
            return ledgerchain::appendLedgerRows({fields, fields});
        }));
        const QString columns = ledgerchain::linkedLedgerColumns().join(QStringLiteral(", "));
        QStringList stored, relinked;
        // Relinks in SQL from the stored values. lag(hash) over seq gives the previous hash, and
        // the first row gets an empty one through coalesce. The CASE drops method and bonus_visits
        // when both are NULL, cutting the column list at ", method", as the row path does.
        QVERIFY(rs().query(
            QStringLiteral("SELECT hash, CASE WHEN method IS NULL AND bonus_visits IS NULL THEN "
                           "md_link(coalesce(lag(hash) OVER w, ''), ") +
                columns.left(columns.lastIndexOf(QStringLiteral(", method"))) +
                QStringLiteral(") ELSE md_link(coalesce(lag(hash) OVER w, ''), ") + columns +
                QStringLiteral(") END FROM ledger WINDOW w AS (ORDER BY seq) ORDER BY seq"),
            {}, [&](const QVariantList &row) {
                stored.append(row.value(0).toString());
                relinked.append(row.value(1).toString());
                return true;
            }));
        QCOMPARE(stored.size(), 2);
        QCOMPARE(relinked, stored);
    }

    void restoreIsJournaled()
    {
        test::TempRunDir dir;
        // The admin database must exist so that the restore has an audit to journal into.
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        makeMembers(memberDatabasePath());
        if (QTest::currentTestFailed())
            return;
        rs().closeAll();
        const QString backupDir = dir.file(QStringLiteral("backup"));
        // The backup is taken while the ledger holds rows 1 to 6.
        QVERIFY(backup::create(dir.path(), backupDir));
        // Rows 7 and 8 after the backup: a closing may have printed them.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("1"), kWho).ok());
        QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("1"), kWho).ok());
        rs().closeAll();

        // Restoring replaces a member file whose highest number is 8 with the backup's, whose
        // highest is 6.
        const Status restored = backup::restore(backupDir, dir.path(), kWho);
        QVERIFY2(restored.ok(), qPrintable(restored.error()));

        const Expected<QList<admindb::AuditRow>> audit = admindb::readAudit(adminDatabasePath());
        QVERIFY(audit.ok());
        QVERIFY(!audit->isEmpty());
        // The first row read back from the audit is expected to be the restore, attributed to
        // kWho's operator.
        const admindb::AuditRow &row = audit->first();
        QCOMPARE(row.action, admindb::kAuditRestore);
        QCOMPARE(row.operatorName, kWho.operatorName);
        QVERIFY2(
            row.note.contains(QDir::toNativeSeparators(QFileInfo(backupDir).absoluteFilePath())),
            qPrintable(row.note));
        // The note names both highest numbers, 6 from the backup and 8 from the file it replaced,
        // along with the backup's absolute path in native separators.
        QVERIFY2(row.note.contains(QStringLiteral("备份中账目最大编号 6")), qPrintable(row.note));
        QVERIFY2(row.note.contains(QStringLiteral("被替换的会员文件账目最大编号 8")),
                 qPrintable(row.note));
        const Expected<QStringList> auditCheck = admindb::verifyAudit(adminDatabasePath());
        QVERIFY(auditCheck.ok());
        // An empty list means the audit chain, restore row included, has no problems.
        QCOMPARE(auditCheck.value(), QStringList());

        // The restored ledger numbers on after 8: no number is given to two different rows.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // The next swipe gets number 9, not 7, so rows 7 and 8, which a closing may already have
        // printed, are never reused for different rows.
        QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("1"), kWho).ok());
        qint64 highest = 0;
        QVERIFY(rs().query(QStringLiteral("SELECT max(seq) FROM ledger"), {},
                           [&highest](const QVariantList &r) {
                               highest = r.value(0).toLongLong();
                               return false;
                           }));
        QCOMPARE(highest, qint64(9));
        rs().closeAll();
        QVERIFY(verify(memberDatabasePath(), databaseKey()).ok());
    }

    void auditChainBrokenAtMiddleRow_data()
    {
        QTest::addColumn<QString>("edit");
        // Each expected line is an account name and a row number joined by one space. An empty
        // list means no problems.
        QTest::addColumn<QStringList>("lines"); // "account row"
        QTest::newRow("untouched") << QString() << QStringList();
        QTest::newRow("a middle row's note changed")
            << "UPDATE audit SET note = '管理员权限:超级管理员' WHERE seq = 2"
            << QStringList{"甲 2"};
        // When row 2 is deleted, the account's next row, 3, is the one reported.
        QTest::newRow("a middle row removed (the account's next row names it)")
            << "DELETE FROM audit WHERE seq = 2" << QStringList{"甲 3"};
        // An inserted row with no hash is reported under its own account and number.
        QTest::newRow("a row slipped in without a hash")
            << "INSERT INTO audit (seq, at, operator, desk, action, account, note) VALUES "
               "(9, '2026-03-04 10:00:00', '店长', 'desk1', 'add', '丙', '')"
            << QStringList{"丙 9"};
    }

    void auditChainBrokenAtMiddleRow()
    {
        QFETCH(QString, edit);
        QFETCH(QStringList, lines);
        test::TempRunDir dir;
        const QString path = adminDatabasePath();
        QVERIFY(admindb::create(path, admindb::Layout::FourFields));
        // Rows 1 to 3, all of account 甲 (record 2): added, made super, made business again.
        QVERIFY(admindb::addAccount(
                    path, {QStringLiteral("甲"), admindb::hashPassword(QStringLiteral("1")), false},
                    kWho)
                    .ok());
        QVERIFY(admindb::modifyAccount(
                    path, {2, QStringLiteral("甲"), QString(), std::optional(true)}, kWho)
                    .ok());
        QVERIFY(admindb::modifyAccount(
                    path, {2, QStringLiteral("甲"), QString(), std::optional(false)}, kWho)
                    .ok());
        // The edit goes straight into the audit table through the open admin database. The
        // untouched row skips it.
        if (!edit.isEmpty()) {
            QVERIFY(admindb::open(path));
            QVERIFY(rs().execute(edit, {}));
        }
        rs().closeAll();
        // verifyAudit still succeeds when the chain is broken, because the problems come back as
        // lines in its result.
        const Expected<QStringList> found = admindb::verifyAudit(path);
        QVERIFY2(found.ok(), qPrintable(found.error()));
        QStringList named;
        for (const QString &line : found.value()) {
            // Each line must start with the account in quotes and its row number. Those two parts
            // are reduced to the "account row" form the data rows expect.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^audit account \"(.*)\" row (\\d+): "))
                    .match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            named.append(m.captured(1) + QLatin1Char(' ') + m.captured(2));
        }
        QCOMPARE(named, lines);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestLedgerChain)
#include "tst_ledgerchain.moc"
