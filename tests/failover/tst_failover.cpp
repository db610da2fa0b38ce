// A shop's pair on pg_auto_failover: two desks swipe and top up while the primary's machine is
// lost. Every operation a desk reported done is in the ledger once, none it reported not done is,
// the balances are what the desks were told, the ledger checks on the new primary; then the old
// node rejoins as the standby and the same holds after a failover back.
#include "core/runpaths.h"
#include "core/texts.h"
#include "pafcluster.h"
#include "server/serverpush.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/memberfile.h"
#include "support/testenv.h"

#include <QHash>
#include <QProcess>
#include <QtTest>

#include <libpq-fe.h>

#include <memory>

using namespace md;
using store::RecordStore;

namespace {

// kMembers is also handed to each desk as its card count, so desks pick among F1 to F10000. Every
// card starts with kStartVisits visits, and checkLedger expects that number minus the card's
// swipes reported done.
constexpr int kMembers = 10000;
constexpr qint64 kStartVisits = 100000;

using enum test::memberfield::Position;

// One faildesk process and what it printed.
class Desk final
{
public:
    // Arguments are given in the order faildesk reads them. The working folder matters because
    // faildesk opens thy.dat in its current directory. Desk stderr is forwarded, and stdout is
    // kept for reading.
    Desk(const QString &dir, const QString &connection, int seconds, int seed, const QString &name)
    {
        m_process.setWorkingDirectory(dir);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(test::binaryDir() + QStringLiteral("/faildesk"),
                        {connection, QString::number(seconds), QString::number(seed), name,
                         QString::number(kMembers)});
    }
    ~Desk()
    {
        // A desk still running when the test bails out is killed, so it cannot outlive the
        // cluster.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Reads what has arrived; the number of operations reported done so far.
    int poll()
    {
        // Waits at most 100 ms, so the QTRY loop that polls both desks keeps turning. Only
        // complete lines are taken. "settled ... done" lines do not start with "done " and are not
        // counted.
        m_process.waitForReadyRead(100);
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                                 [](const QString &l) { return l.startsWith(u"done "); }));
    }
    bool finish()
    {
        // Waits up to 300 s for the desk to run out its seconds and settle. The final readAll
        // keeps any last text that lacks a newline. True only when the desk ended in time with
        // exit code 0.
        const bool ended = m_process.waitForFinished(300000);
        poll();
        m_lines.append(QString::fromUtf8(m_process.readAll()).split(u'\n', Qt::SkipEmptyParts));
        return ended && m_process.exitCode() == 0;
    }
    const QStringList &lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
};

// What the desks were told, card by card.
struct Model
{
    // The tallies build up across both failover rounds, as the ledger does.
    QHash<QString, qint64> swipes, topups; // per card, operations reported done
    QStringList done, notDone, unknown;    // operation names

    void take(const QStringList &lines)
    {
        for (const QString &line : lines) {
            const QStringList w = line.split(u' ');
            // "unknown" lines are left out on purpose: each is followed by a "settled" line that
            // gives its outcome. A "notdone" line carries outcome text with spaces, but only its
            // name is used.
            if (w.size() < 4)
                continue;
            if (w[0] == u"done") {
                done.append(w[1]);
                (w[2] == u"swipe" ? swipes : topups)[w[3]] += 1;
            } else if (w[0] == u"notdone") {
                notDone.append(w[1]);
            } else if (w[0] == u"settled" && w.size() >= 5) {
                // Told "not known yet" at first, settled before the desk closed.
                if (w[4] == u"done") {
                    // A settled "done" is counted exactly like a direct "done".
                    done.append(w[1]);
                    (w[2] == u"swipe" ? swipes : topups)[w[3]] += 1;
                } else if (w[4] == u"notdone") {
                    notDone.append(w[1]);
                } else {
                    unknown.append(w[1]);
                }
            }
        }
    }
};

} // namespace

class TestFailover : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PafCluster> m_cluster;
    std::unique_ptr<test::TempRunDir> m_dir;
    Model m_model;

    // A shop of kMembers count cards, made as local files and pushed onto the pair.
    void pushShop()
    {
        // Built as local files in one transaction; the first failing write's Status is returned
        // from the lambda. Phone numbers pad i to eight digits, so card 42 gets 13800000042.
        const QString members = memberDatabasePath();
        RecordStore &rs = RecordStore::instance();
        QVERIFY(memberdb::initialise(members).created);
        QVERIFY(rs.ensureOpen(members, databaseKey()));
        const Status s = rs.inTransaction([&] {
            for (int i = 1; i <= kMembers; ++i) {
                Status w = rs.addBlankRecord();
                if (w)
                    w = rs.modify({{Id, QStringLiteral("0")},
                                   {Card, QStringLiteral("F%1").arg(i)},
                                   {Name, QStringLiteral("会员%1").arg(i)},
                                   {Sex, QStringLiteral("女")},
                                   {Phone, QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0'))},
                                   {Type, memberdb::kCountCard},
                                   {Count, QString::number(kStartVisits)},
                                   {Money, QStringLiteral("0")},
                                   {Operator, QStringLiteral("QMX7软件")},
                                   {Points, QStringLiteral("0")},
                                   {Date, QStringLiteral("2026年1月1日")},
                                   {Swipes, QStringLiteral("0")}});
                if (!w)
                    return w;
            }
            return Status::success();
        });
        QVERIFY2(s, qPrintable(s.error()));
        QVERIFY(memberdb::open(members).ok()); // the ledger's opening rows
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        // The local store is closed before the push, which reads the files and writes them to the
        // pair through the two-host connection.
        rs.closeAll();
        rs.dropConnections();
        const Expected<store::PushReport> pushed = store::pushToServer(
            members, adminDatabasePath(), databaseKey(), m_cluster->connection());
        QVERIFY2(pushed, qPrintable(pushed.error()));
        QCOMPARE(pushed.value().members, qint64(kMembers));
    }

    // Two desks for `seconds`; the primary lost once both have done `before` operations.
    void runThroughFailover(int seconds, int before)
    {
        // The seeds and operator names depend on the node lost, so the rounds write different
        // names (a1 and b1, then a2 and b2). The ledger counts by operator name, and every round's
        // operations stay distinct.
        const int lost = m_cluster->primary();
        QVERIFY2(lost, qPrintable(m_cluster->states()));
        Desk one(m_dir->path(), m_cluster->connection(), seconds, 11 + lost,
                 QStringLiteral("a%1").arg(lost));
        Desk two(m_dir->path(), m_cluster->connection(), seconds, 23 + lost,
                 QStringLiteral("b%1").arg(lost));
        // Retries until both desks have reported `before` done operations, for up to 120 s, so the
        // kill lands while they are working.
        QTRY_VERIFY_WITH_TIMEOUT(one.poll() >= before && two.poll() >= before, 120000);
        QVERIFY(m_cluster->killNode(lost));
        // The desks keep running through this; faildesk pauses 200 ms after each failure and tries
        // again.
        const int now = m_cluster->waitForNewPrimary(lost, 120000);
        QVERIFY2(now && now != lost, qPrintable(m_cluster->states()));
        QVERIFY(one.finish());
        QVERIFY(two.finish());
        // Both rounds feed the model, so the second checkLedger checks the first round's
        // operations as well.
        m_model.take(one.lines());
        m_model.take(two.lines());
        // Both went on writing on the new primary.
        const auto doneAfter = [](const Desk &d, const QString &prefix) {
            return std::count_if(d.lines().cbegin(), d.lines().cend(),
                                 [&](const QString &l) { return l.startsWith(prefix); });
        };
        QVERIFY(doneAfter(one, QStringLiteral("done ")) > before);
        QVERIFY(doneAfter(two, QStringLiteral("done ")) > before);
        checkLedger(now);
    }

    void checkLedger(int node)
    {
        // Reads the node directly, not through libpq's choice of host.
        const QString on = m_cluster->nodeConnection(node);
        // Operator names are the operations: each done once, none not done.
        QHash<QString, int> rows;
        PGconn *pg = PQconnectdb(on.toUtf8().constData());
        QCOMPARE(PQstatus(pg), CONNECTION_OK);
        PGresult *r = PQexec(pg, "SELECT operator, count(*) FROM \"thy.dat\".ledger WHERE kind "
                                 "IN ('swipe', 'topup') GROUP BY operator");
        QCOMPARE(PQresultStatus(r), PGRES_TUPLES_OK);
        for (int i = 0; i < PQntuples(r); ++i)
            rows.insert(QString::fromUtf8(PQgetvalue(r, i, 0)),
                        QByteArray(PQgetvalue(r, i, 1)).toInt());
        PQclear(r);
        QStringList wrong;
        // rows.value gives 0 for a name absent from the ledger. A done operation must appear
        // exactly once, and a not-done one not at all.
        for (const QString &op : m_model.done)
            if (rows.value(op) != 1)
                wrong.append(
                    op +
                    QStringLiteral(" reported done, in the ledger %1 times").arg(rows.value(op)));
        for (const QString &op : m_model.notDone)
            if (rows.value(op) != 0)
                wrong.append(op + QStringLiteral(" reported not done, in the ledger %1 times")
                                      .arg(rows.value(op)));
        // An operation still unknown after settling fails the test.
        QVERIFY2(m_model.unknown.isEmpty(), qPrintable(m_model.unknown.join(u' ')));
        // The balances are what the desks were told.
        r = PQexec(pg, "SELECT \"会员卡号\", \"充值次数\", \"充值金额\" FROM \"thy.dat\".records "
                       "WHERE _deleted = 0");
        QCOMPARE(PQresultStatus(r), PGRES_TUPLES_OK);
        // Exactly kMembers live rows must be present.
        QCOMPARE(PQntuples(r), kMembers);
        for (int i = 0; i < PQntuples(r); ++i) {
            const QString card = QString::fromUtf8(PQgetvalue(r, i, 0));
            const qint64 visits =
                texts::readStoredWhole(QString::fromUtf8(PQgetvalue(r, i, 1))).value;
            const qint64 cents =
                texts::readStoredHundredths(QString::fromUtf8(PQgetvalue(r, i, 2))).value;
            if (visits != kStartVisits - m_model.swipes.value(card) ||
                cents != 100 * m_model.topups.value(card))
                wrong.append(
                    QStringLiteral("%1 holds %2 visits and %3 cents; the desks were told %4 and %5")
                        .arg(card)
                        .arg(visits)
                        .arg(cents)
                        .arg(kStartVisits - m_model.swipes.value(card))
                        .arg(100 * m_model.topups.value(card)));
        }
        PQclear(r);
        PQfinish(pg);
        // At most 20 mismatches are printed.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 20).join(u'\n')));
        // The ledger checks on the new primary.
        RecordStore::choose(m_cluster->connection());
        const memberbook::Verification v = memberbook::verify(memberDatabasePath(), databaseKey());
        RecordStore::instance().closeAll();
        RecordStore::instance().dropConnections();
        RecordStore::choose(QString());
        QVERIFY2(v.status, qPrintable(v.status.error()));
        QStringList problems;
        for (const memberbook::Problem &p : v.problems)
            problems.append(memberbook::problemLine(p));
        QVERIFY2(v.ok(), qPrintable(problems.mid(0, 20).join(u'\n')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A machine without pg_autoctl or the extension skips the test instead of failing.
        const QString missing = test::PafCluster::missing();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_cluster = std::make_unique<test::PafCluster>();
        QVERIFY2(m_cluster->start(), qPrintable(m_cluster->error()));
        // The run folder is made only after the cluster is up; pushShop and the desks work in it.
        m_dir = std::make_unique<test::TempRunDir>();
        pushShop();
    }

    void cleanupTestCase()
    {
        RecordStore::instance().closeAll();
        RecordStore::instance().dropConnections();
        RecordStore::choose(QString());
        // The cluster goes first, so its processes are killed before the run folder is removed.
        m_cluster.reset();
        m_dir.reset();
    }

    // The primary lost with two desks at work; then the old node back as the standby and the
    // new primary lost in turn.
    void desksRideThroughFailovers()
    {
        // A positive MEMBERDESK_FAILOVER_SECONDS overrides the default of 60 seconds per round.
        const int seconds = qEnvironmentVariableIntValue("MEMBERDESK_FAILOVER_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("MEMBERDESK_FAILOVER_SECONDS")
                                : 60;
        const int first = m_cluster->primary();
        runThroughFailover(seconds, 100);
        // The restart below needs the first node to have been killed, so a failed first round
        // stops here.
        if (QTest::currentTestFailed())
            return;
        // The old primary rejoins as the standby. The second round runs half as long, waits for 50
        // operations, and loses the current primary.
        QVERIFY2(m_cluster->restartNode(first), qPrintable(m_cluster->error()));
        runThroughFailover(seconds / 2, 50);
    }
};

// No GUI is needed: desks and the cluster are separate processes driven over QProcess and libpq.
QTEST_GUILESS_MAIN(TestFailover)
#include "tst_failover.moc"
