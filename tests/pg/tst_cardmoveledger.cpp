// A member moved to a new card number, in the member book, on the local files and on a server of
// the test's own: the record, the two move rows and their chains, the ledger's check, the
// refusals, the reports, and a move whose answer was lost on its way back.
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/ledgerquery.h"
#include "shop/lostanswer.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/reports.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QtTest>

#include <memory>
#include <thread>

using namespace md;
using namespace md::memberbook;
using store::RecordStore;

namespace {

RecordStore &rs()
{
    return RecordStore::instance();
}

const Actor kWho{QStringLiteral("店长"), QStringLiteral("desk1")};
const QDate kDay(2026, 3, 4);

Result enrolCard(const char *card, const char *type, const char *visits, const char *amount)
{
    return enrol({QString::fromUtf8(card), QStringLiteral("某"), QStringLiteral("男"),
                  QStringLiteral("1"), QString::fromUtf8(type), QString::fromUtf8(visits),
                  QString::fromUtf8(amount), QStringLiteral("2026年3月4日")},
                 kWho);
}

// Records: 1 C1 (count card, 10 visits, 100, one swipe of 2), 2 22 (stored value 50),
// 3 C5 (a count card used up: all balances 0, one swipe). 44 was enrolled, swiped and cancelled:
// a number nobody holds, with a history.
void makeMembers(const QString &path)
{
    QVERIFY(memberdb::initialise(path).created);
    const memberdb::OpenResult opened = memberdb::open(path);
    QVERIFY2(opened.ok(), qPrintable(opened.detail));
    QVERIFY(enrolCard("C1", "次数卡", "10", "100").ok());
    QVERIFY(enrolCard("22", "储蓄卡", "", "50").ok());
    QVERIFY(swipeVisits(1, QStringLiteral("C1"), QStringLiteral("2"), kWho).ok());
    QVERIFY(enrolCard("44", "储蓄卡", "", "5").ok());
    QVERIFY(
        swipeMoney(3, QStringLiteral("44"), QStringLiteral("1"), QStringLiteral("1"), kWho).ok());
    QVERIFY(cancel(3, QStringLiteral("44"), kWho).ok());
    QVERIFY(enrolCard("C5", "次数卡", "1", "0").ok());
    QVERIFY(swipeVisits(3, QStringLiteral("C5"), QStringLiteral("1"), kWho).ok());
}

qint64 ledgerCount()
{
    qint64 n = -1;
    (void)rs().query(QStringLiteral("SELECT count(*) FROM ledger"), {},
                     [&n](const QVariantList &row) {
                         n = row.value(0).toLongLong();
                         return false;
                     });
    return n;
}

// The card number of each member record, in record order.
QStringList cards()
{
    QStringList out;
    (void)rs().readAll({memberdb::kCardNumber},
                       [&out](int, const QStringList &values) { out.append(values.value(0)); });
    return out;
}

struct MoveRow
{
    QString card, note, op, hash;
    QList<qint64> values; // visits, cents, points, swipes, visits_after, cents_after, points_after
};

QList<MoveRow> moveRows()
{
    QList<MoveRow> rows;
    const Status s = rs().query(
        QStringLiteral("SELECT card, note, op, hash, visits, cents, points, swipes, visits_after, "
                       "cents_after, points_after FROM ledger WHERE kind = 'move' ORDER BY seq"),
        {}, [&rows](const QVariantList &v) {
            MoveRow r{v.value(0).toString(),
                      v.value(1).toString(),
                      v.value(2).toString(),
                      v.value(3).toString(),
                      {}};
            for (int i = 4; i < 11; ++i)
                r.values.append(v.value(i).toLongLong());
            rows.append(r);
            return true;
        });
    if (!s)
        qWarning("%s", qPrintable(s.error()));
    return rows;
}

QString problems(const Verification &v)
{
    QStringList lines;
    if (!v.status)
        lines.append(v.status.error());
    for (const Problem &p : v.problems)
        lines.append(problemLine(p));
    return lines.join(QLatin1Char('\n'));
}

// The newest row of the card's history, as the history window reads it.
ledger::Row newestOf(const QString &path, const QString &card)
{
    ledger::Row newest;
    const Status s = ledger::readRows(path, databaseKey(), ledger::Selection::ofCard(card),
                                      [&newest](const ledger::Row &row) {
                                          newest = row;
                                          return false;
                                      });
    if (!s)
        qWarning("%s", qPrintable(s.error()));
    return newest;
}

} // namespace

class TestCardMoveLedger : public QObject
{
    Q_OBJECT

    test::Backends m_backends;
    QString m_db; // the server case's database

    // A fresh member file on the backend asked for; false (skipped) without a server.
    bool useBackend(bool server)
    {
        if (m_backends.use(server, &m_db))
            return true;
        if (m_backends.server())
            QTest::qFail(qPrintable(m_backends.missing()), __FILE__, __LINE__);
        else
            QTest::qSkip(qPrintable(m_backends.missing()), __FILE__, __LINE__);
        return false;
    }

    std::unique_ptr<test::TempRunDir> m_dir;

    // A fresh run directory and the shop makeMembers() makes, on the backend asked for: its member
    // file, or empty when the backend is missing (skipped) or the shop could not be made (failed).
    QString openShop(bool server)
    {
        m_dir = std::make_unique<test::TempRunDir>();
        if (!useBackend(server))
            return QString();
        const QString path = m_dir->file(QStringLiteral("thy.dat"));
        makeMembers(path);
        return QTest::currentTestFailed() ? QString() : path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setClock([] { return QDateTime(kDay, QTime(10, 30)); });
        QVERIFY2(m_backends.start(), qPrintable(m_backends.missing()));
    }

    void cleanup()
    {
        test::Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase()
    {
        m_backends.stop();
        setClock({});
    }

    void backends_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("files") << false;
        QTest::newRow("server") << true;
    }

    // Moves there and back, onto a number with a history, and of a member holding nothing but
    // swipes: after each the check holds and the reports have not moved.
    void moveKeepsTheLedgerWhole_data() { backends_data(); }
    void moveKeepsTheLedgerWhole()
    {
        QFETCH(bool, server);
        const QString path = openShop(server);
        if (path.isEmpty())
            return;
        const reports::Period today{kDay, kDay};
        const Expected<reports::Takings> takingsBefore =
            reports::takings(path, databaseKey(), today);
        const Expected<reports::Liabilities> owedBefore = reports::liabilities(path, databaseKey());
        QVERIFY(takingsBefore && owedBefore);
        const qint64 rowsBefore = ledgerCount();

        const Result moved = moveCard(1, QStringLiteral("C1"), QStringLiteral("9001"), kWho);
        QVERIFY2(moved.ok(), qPrintable(moved.error));
        QCOMPARE(moved.after, (Balances{8, 10000, 10000, 2}));
        QCOMPARE(cards(), QStringList({"9001", "22", "C5"}));
        QCOMPARE(ledgerCount(), rowsBefore + 2);
        QList<MoveRow> rows = moveRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).card, QStringLiteral("C1"));
        QCOMPARE(rows.at(0).values, QList<qint64>({-8, -10000, -10000, -2, 0, 0, 0}));
        QCOMPARE(rows.at(1).card, QStringLiteral("9001"));
        QCOMPARE(rows.at(1).values, QList<qint64>({8, 10000, 10000, 2, 8, 10000, 10000}));
        QVERIFY(!rows.at(0).op.isEmpty());
        QCOMPARE(rows.at(0).op, rows.at(1).op);
        QCOMPARE(rows.at(0).hash.size(), 64);
        QCOMPARE(rows.at(1).hash.size(), 64);
        const MoveLink out = moveLink(kMove, rows.at(0).note);
        QCOMPARE(out.otherCard, QStringLiteral("9001"));
        QVERIFY(out.out);
        const MoveLink in = moveLink(kMove, rows.at(1).note);
        QCOMPARE(in.otherCard, QStringLiteral("C1"));
        QVERIFY(!in.out);
        QCOMPARE(kindText(kMove), QStringLiteral("换卡"));
        rs().closeAll();
        Verification v = verify(path, databaseKey());
        QVERIFY2(v.ok(), qPrintable(problems(v)));

        // Either card's history ends with the move.
        QVERIFY(memberdb::open(path).ok());
        QCOMPARE(newestOf(path, QStringLiteral("C1")).kind, kMove);
        QCOMPARE(newestOf(path, QStringLiteral("9001")).kind, kMove);
        // The ledger's filter by kind finds both rows.
        ledger::Filter filter;
        filter.kind = kMove;
        QStringList found;
        QVERIFY(
            ledger::readRows(path, databaseKey(),
                             ledger::Selection::ofLedger(filter, {kWho.operatorName, true}, kDay),
                             [&found](const ledger::Row &row) {
                                 found.append(row.card);
                                 return true;
                             }));
        found.sort();
        QCOMPARE(found, QStringList({"9001", "C1"}));

        // Onto a number with a cancelled member's history; a member holding only swipes (its
        // rows' balances all 0); and back to the first number.
        QVERIFY(moveCard(3, QStringLiteral("C5"), QStringLiteral("44"), kWho).ok());
        Result back = moveCard(3, QStringLiteral("44"), QStringLiteral("55"), kWho);
        QVERIFY2(back.ok(), qPrintable(back.error));
        QCOMPARE(back.after, (Balances{0, 0, 0, 1}));
        back = moveCard(1, QStringLiteral("9001"), QStringLiteral("1"), kWho);
        QVERIFY(back.ok());
        QVERIFY(moveCard(1, QStringLiteral("1"), QStringLiteral("2"), kWho).ok());
        QCOMPARE(cards(), QStringList({"2", "22", "55"}));
        rs().closeAll();
        v = verify(path, databaseKey());
        QVERIFY2(v.ok(), qPrintable(problems(v)));

        // A move is no takings and no spending, and the shop owes what it owed.
        const Expected<reports::Takings> takingsAfter =
            reports::takings(path, databaseKey(), today);
        const Expected<reports::Liabilities> owedAfter = reports::liabilities(path, databaseKey());
        QVERIFY(takingsAfter && owedAfter);
        QCOMPARE(takingsAfter->total, takingsBefore->total);
        QCOMPARE(takingsAfter->byDay, takingsBefore->byDay);
        QCOMPARE(owedAfter->storedValue, owedBefore->storedValue);
        QCOMPARE(owedAfter->visitsOutstanding, owedBefore->visitsOutstanding);
        QCOMPARE(owedAfter->pointsOutstanding, owedBefore->pointsOutstanding);
        QCOMPARE(owedAfter->memberCount, owedBefore->memberCount);
    }

    // A move row changed outside the program is found by the check like any other.
    void editedMoveIsFound_data() { backends_data(); }
    void editedMoveIsFound()
    {
        QFETCH(bool, server);
        const QString path = openShop(server);
        if (path.isEmpty())
            return;
        QVERIFY(moveCard(2, QStringLiteral("22"), QStringLiteral("77"), kWho).ok());
        QVERIFY(test::setServerChecksAside()); // edited as the owner, outside the program
        QVERIFY(rs().execute(QStringLiteral("UPDATE ledger SET cents = cents - 100 WHERE kind = "
                                            "'move' AND card = '22'"),
                             {}));
        rs().closeAll();
        const Verification v = verify(path, databaseKey());
        QVERIFY(!v.ok());
        QStringList found;
        for (const Problem &p : v.problems)
            found.append(p.card);
        QVERIFY2(found.contains(QStringLiteral("22")), qPrintable(problems(v)));
        QVERIFY2(!found.contains(QStringLiteral("77")), qPrintable(problems(v)));
    }

    void refused_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("newCard");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("holder");
        const struct
        {
            const char *name;
            int record;
            const char *card;
            QString newCard;
            Outcome outcome;
            const char *holder;
        } cases[] = {
            {"held by another member", 3, "C5", QStringLiteral("22"), Outcome::CardHeld, "某"},
            {"the member's own number", 2, "22", QStringLiteral("22"), Outcome::CardHeld, "某"},
            {"empty", 1, "C1", QString(), Outcome::BadCardNumber, ""},
            {"letters", 1, "C1", QStringLiteral("9a"), Outcome::BadCardNumber, ""},
            {"a leading space", 1, "C1", QStringLiteral(" 9"), Outcome::BadCardNumber, ""},
            {"full-width digits", 1, "C1", QStringLiteral("９９"), Outcome::BadCardNumber, ""},
            {"31 digits", 1, "C1", QString(31, QLatin1Char('9')), Outcome::BadCardNumber, ""},
            {"the record holds another card", 2, "C1", QStringLiteral("9"), Outcome::CardChanged,
             ""},
            {"no such record", 9, "C1", QStringLiteral("9"), Outcome::CardChanged, ""},
        };
        for (const bool server : {false, true})
            for (const auto &c : cases)
                QTest::addRow("%s: %s", server ? "server" : "files", c.name)
                    << server << c.record << QString::fromUtf8(c.card) << c.newCard
                    << int(c.outcome) << QString::fromUtf8(c.holder);
    }

    void refused()
    {
        QFETCH(bool, server);
        QFETCH(int, record);
        QFETCH(QString, card);
        QFETCH(QString, newCard);
        QFETCH(int, outcome);
        QFETCH(QString, holder);
        const QString path = openShop(server);
        if (path.isEmpty())
            return;
        const qint64 rowsBefore = ledgerCount();
        const Result r = moveCard(record, card, newCard, kWho);
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(r.holderName, holder);
        QCOMPARE(ledgerCount(), rowsBefore);
        QCOMPARE(cards(), QStringList({"C1", "22", "C5"}));
    }

    // The new card's last operation is not known yet (its answer was lost and the server is
    // gone): the move waits for it like any operation on that card, and goes through once the
    // server, back, tells that nothing of it was kept.
    void newCardNotKnownYetWaits()
    {
        if (!useBackend(true))
            return;
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        const qint64 rowsBefore = ledgerCount();
        rememberUnsettled({QStringLiteral("9001")},
                          QStringLiteral("6d1f3c0e-0000-4000-8000-000000000001"));
        QVERIFY(m_backends.server()->stop());
        const Result waiting = moveCard(1, QStringLiteral("C1"), QStringLiteral("9001"), kWho);
        QVERIFY2(m_backends.server()->startAgain(), qPrintable(m_backends.server()->error()));
        QCOMPARE(waiting.outcome, Outcome::Unsettled);
        QVERIFY2(waiting.error.contains(QStringLiteral("9001")), qPrintable(waiting.error));
        QCOMPARE(ledgerCount(), rowsBefore);
        QCOMPARE(cards(), QStringList({"C1", "22", "C5"}));

        const Result moved = moveCard(1, QStringLiteral("C1"), QStringLiteral("9001"), kWho);
        QVERIFY2(moved.ok(), qPrintable(moved.error));
        QVERIFY(!settle(QStringLiteral("9001")).pending);
        rs().closeAll();
        const Verification v = verify(path, databaseKey());
        QVERIFY2(v.ok(), qPrintable(problems(v)));
    }

    // The answer to a move's commit lost on its way back (the server made it durable while it
    // waited for a standby that never answered): the desk asks what became of the operation and
    // reports it done; neither card is left waiting.
    void lostAnswerIsLookedUp()
    {
        if (!useBackend(true))
            return;
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeMembers(path);
        if (QTest::currentTestFailed())
            return;
        const QString db = m_db;
        test::PgServer &server = *m_backends.server();
        server.scalar(db, QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = 'nosuch'"));
        server.scalar(db, QStringLiteral("SELECT pg_reload_conf()"));
        // Reloaded once a new session sees it: the server has signalled every session by then,
        // and the desk's own takes it up at its next statement.
        QTRY_COMPARE(server.scalar(db, QStringLiteral("SHOW synchronous_standby_names")),
                     QStringLiteral("nosuch"));
        Result moved;
        std::thread desk(
            [&] { moved = moveCard(1, QStringLiteral("C1"), QStringLiteral("9001"), kWho); });
        QString ended;
        for (int i = 0; i < 300 && ended != QLatin1String("t"); ++i) {
            ended = server.scalar(db, QStringLiteral("SELECT bool_or(pg_terminate_backend(pid)) "
                                                     "FROM pg_stat_activity WHERE wait_event = "
                                                     "'SyncRep'"));
            if (ended != QLatin1String("t"))
                QTest::qWait(50);
        }
        server.scalar(db, QStringLiteral("ALTER SYSTEM RESET synchronous_standby_names"));
        server.scalar(db, QStringLiteral("SELECT pg_reload_conf()"));
        desk.join();
        QVERIFY2(ended == QLatin1String("t"), qPrintable(moved.error));
        QVERIFY2(moved.ok(), qPrintable(moved.error));
        QCOMPARE(server.scalar(db, QStringLiteral("SELECT count(*) FROM \"thy.dat\".ledger "
                                                  "WHERE kind = 'move'")),
                 QStringLiteral("2"));
        QVERIFY(!settle(QStringLiteral("C1")).pending);
        QVERIFY(!settle(QStringLiteral("9001")).pending);
        // The member goes on under the new number at once.
        QVERIFY(swipeVisits(1, QStringLiteral("9001"), QStringLiteral("1"), kWho).ok());
        rs().closeAll();
        const Verification v = verify(path, databaseKey());
        QVERIFY2(v.ok(), qPrintable(problems(v)));
    }
};

QTEST_GUILESS_MAIN(TestCardMoveLedger)
#include "tst_cardmoveledger.moc"
