// Several desks on one server: every swipe counts, a purge never redirects a write, a server
// crash loses nothing that was reported, and a shop's files move onto a server whole.
#include "config/config.h"
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QProcess>
#include <QSet>
#include <QtTest>

#include <libpq-fe.h>

#include <memory>

using namespace md;
using store::RecordStore;

namespace {

const memberbook::Actor kWho{QStringLiteral("op"), QStringLiteral("test")};

// One desk process and what it reported.
class Desk final
{
public:
    Desk(const QString &dir, const QString &connection, const QStringList &args)
    {
        m_process.setWorkingDirectory(dir);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(test::binaryDir() + QStringLiteral("/pgdesk"),
                        QStringList{connection} + args);
    }
    ~Desk()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Reads what is there; true once the process ended.
    bool poll()
    {
        m_process.waitForReadyRead(50);
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("ok "))
                m_reported.append(line.mid(3).toLongLong());
            else if (line.startsWith("fail "))
                m_failures.append(QString::fromUtf8(line.mid(5)));
        }
        return m_process.state() == QProcess::NotRunning;
    }
    bool finish()
    {
        while (!poll()) {
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    const QList<qint64> &reported() const { return m_reported; }
    QString failures() const { return m_failures.join(QLatin1Char('\n')); }

private:
    QProcess m_process;
    QList<qint64> m_reported;
    QStringList m_failures;
};

memberbook::NewMember member(const QString &card, const QString &visits, const QString &amount)
{
    return {card,
            QStringLiteral("会员") + card,
            QStringLiteral("女"),
            QStringLiteral("1"),
            QStringLiteral("次数卡"),
            visits,
            amount,
            QStringLiteral("2024-01-01")};
}

} // namespace

class TestPgDesks : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PgServer> m_server;
    int m_databases = 0;
    QString m_db;

    // A fresh database with a member file holding the given members; the store is on it.
    void prepare(const test::TempRunDir &dir, const QList<memberbook::NewMember> &members)
    {
        m_db = QStringLiteral("d%1").arg(++m_databases);
        QVERIFY2(m_server->createDatabase(m_db), qPrintable(m_server->error()));
        RecordStore::choose(m_server->connection(m_db));
        const QString path = dir.file(QStringLiteral("thy.dat"));
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok());
        for (const memberbook::NewMember &m : members) {
            const memberbook::Result r = memberbook::enrol(m, kWho);
            QVERIFY2(r.ok(), qPrintable(r.error));
        }
        RecordStore::instance().closeAll();
    }

    QString scalar(const QString &sql) { return m_server->scalar(m_db, sql); }

    // A new database db for a push, named in the configuration as the push reads it.
    bool makePushTarget(const QString &db)
    {
        m_db = db;
        return m_server->createDatabase(m_db) &&
               config::writeValue(configFilePath(), config::kServerSection,
                                  config::kServerConnection, m_server->connection(m_db))
                   .ok();
    }

    // memberdesk --push-to-server of the shop in dir, as its owner runs it, to its end.
    struct Pushed
    {
        int exitCode = -1; // -1: it did not end normally
        QString said;      // its error output
    };
    static Pushed pushShop(const test::TempRunDir &dir)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MEMBERDESK_HOME"), dir.path());
        p.setProcessEnvironment(env);
        p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                {QStringLiteral("--push-to-server"), QStringLiteral("--credentials"),
                 test::writeLoginFile(dir.path())});
        p.waitForFinished(600000);
        Pushed done;
        done.said = QString::fromUtf8(p.readAllStandardError());
        if (p.exitStatus() == QProcess::NormalExit)
            done.exitCode = p.exitCode();
        return done;
    }

    void verifyLedger(const test::TempRunDir &dir)
    {
        const memberbook::Verification v =
            memberbook::verify(dir.file(QStringLiteral("thy.dat")), databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = test::PgServer::notInstalled(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<test::PgServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }

    void cleanup() { test::Backends::reset(); }

    void cleanupTestCase() { m_server.reset(); }

    // Two desks swiping one card at the same moment: both count.
    void twoDesksSwipeOneCard()
    {
        test::TempRunDir dir;
        prepare(dir, {member("A1", "1", "1"), member("HOT", "5000", "0"), member("A2", "1", "1")});
        Desk one(dir.path(), m_server->connection(m_db), {"swipe", "HOT", "500"});
        Desk two(dir.path(), m_server->connection(m_db), {"swipe", "HOT", "500"});
        QVERIFY(one.finish());
        QVERIFY(two.finish());
        QCOMPARE(one.reported().size() + two.reported().size(), 1000);
        // Every swipe saw its own balance: no two were computed from the same one.
        const QSet<qint64> seen(one.reported().begin(), one.reported().end());
        QCOMPARE((seen + QSet<qint64>(two.reported().begin(), two.reported().end())).size(), 1000);
        QCOMPARE(scalar("SELECT \"充值次数\" || '/' || \"刷卡次数\" FROM \"thy.dat\".records "
                        "WHERE \"会员卡号\" = 'HOT'"),
                 QStringLiteral("4000/1000"));
        QCOMPARE(scalar("SELECT count(*) FROM \"thy.dat\".ledger WHERE kind = 'swipe'"),
                 QStringLiteral("1000"));
        verifyLedger(dir);
    }

    // One desk cancels members in front of the one another desk tops up, moving its record
    // number under it: every top-up lands on that member, and nothing else changes.
    void purgeWhileAnotherDeskWrites()
    {
        test::TempRunDir dir;
        QList<memberbook::NewMember> members;
        for (int i = 1; i <= 40; ++i)
            members.append(member(QStringLiteral("P%1").arg(i), "3", "3"));
        members.append(member("Z", "1", "0"));
        members.append(member("Y", "2", "2"));
        prepare(dir, members);
        Desk purger(dir.path(), m_server->connection(m_db), {"churn", "P", "40"});
        Desk writer(dir.path(), m_server->connection(m_db), {"topup", "Z", "200"});
        QVERIFY(purger.finish());
        QVERIFY(writer.finish());
        QCOMPARE(writer.reported().size(), 200);
        QCOMPARE(scalar("SELECT string_agg(\"会员卡号\" || '=' || \"充值金额\", ',' ORDER BY "
                        "_recno) FROM \"thy.dat\".records"),
                 QStringLiteral("Z=200,Y=2"));
        QCOMPARE(scalar("SELECT count(*) FROM \"thy.dat\".ledger WHERE kind = 'topup' AND card "
                        "<> 'Z'"),
                 QStringLiteral("0"));
        verifyLedger(dir);
    }

    // The server killed and started again in the middle: every swipe a desk reported is there.
    void serverKilledMidRun()
    {
        test::TempRunDir dir;
        prepare(dir, {member("K", "100000", "0")});
        Desk desk(dir.path(), m_server->connection(m_db), {"swipe", "K", "300"});
        while (desk.reported().size() < 100)
            QVERIFY(!desk.poll());
        QVERIFY(m_server->kill());
        QVERIFY2(m_server->startAgain(), qPrintable(m_server->error()));
        QVERIFY(desk.finish());
        QCOMPARE(desk.reported().size(), 300);
        const QStringList stored =
            scalar("SELECT string_agg(visits_after::text, ',') FROM \"thy.dat\".ledger WHERE "
                   "kind = 'swipe'")
                .split(QLatin1Char(','));
        const QSet<QString> inLedger(stored.begin(), stored.end());
        for (qint64 after : desk.reported())
            QVERIFY2(inLedger.contains(QString::number(after)), qPrintable(QString::number(after)));
        verifyLedger(dir);
    }

    // Two desks making the member file at the same moment, both past their look-up before either
    // makes it (held at the lock the making takes): one file, whole, and neither desk is told of
    // a failure.
    void twoDesksMakeTheFileAtOnce()
    {
        test::TempRunDir dir;
        m_db = QStringLiteral("d%1").arg(++m_databases);
        QVERIFY2(m_server->createDatabase(m_db), qPrintable(m_server->error()));
        // The database's shared part made first: desks starting on a new database at once are
        // another case.
        RecordStore::choose(m_server->connection(m_db));
        QVERIFY(RecordStore::instance().reach(dir.file(QStringLiteral("thy.dat"))));
        RecordStore::instance().dropConnections();
        PGconn *holder = PQconnectdb(m_server->connection(m_db).toUtf8().constData());
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        const auto exec = [holder](const char *sql) {
            PGresult *r = PQexec(holder, sql);
            const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
            return ok;
        };
        QVERIFY(exec("SELECT pg_advisory_lock(7882537850781397793)")); // "mdfiles!"
        {
            Desk one(dir.path(), m_server->connection(m_db), {"create", "-", "1"});
            Desk two(dir.path(), m_server->connection(m_db), {"create", "-", "1"});
            QTRY_COMPARE_WITH_TIMEOUT(
                scalar("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                       "query LIKE '%advisory_xact_lock(7882537850781397793)%'"),
                QStringLiteral("2"), 60000);
            QVERIFY(exec("SELECT pg_advisory_unlock(7882537850781397793)"));
            QVERIFY2(one.finish(), qPrintable(one.failures()));
            QVERIFY2(two.finish(), qPrintable(two.failures()));
            QCOMPARE(one.reported().size(), 1);
            QCOMPARE(two.reported().size(), 1);
            QCOMPARE(one.reported().first() + two.reported().first(), 1); // one made it
        }
        PQfinish(holder);
        QCOMPARE(scalar("SELECT count(*) FROM pg_namespace WHERE nspname LIKE 'thy.dat%'"),
                 QStringLiteral("1"));
        RecordStore::choose(m_server->connection(m_db));
        QVERIFY(memberdb::open(dir.file(QStringLiteral("thy.dat"))).ok());
        QVERIFY(memberbook::enrol(member("N1", "1", "1"), kWho).ok());
        RecordStore::instance().closeAll();
        verifyLedger(dir);
    }

    // Desks starting at once on a file without a ledger (a file from before it): one writes the
    // opening rows, the others wait for it and go on. On the server they are all held at the
    // file's set-up lock first, so that each of them found the ledger missing; on the files the
    // first to come makes the ledger of many members while the others arrive.
    void desksOpenAFileWithoutALedgerAtOnce_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("members");
        QTest::newRow("files") << false << 20000;
        QTest::newRow("server") << true << 2000;
    }
    void desksOpenAFileWithoutALedgerAtOnce()
    {
        QFETCH(bool, onServer);
        QFETCH(int, members);
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        QString connection;
        if (onServer) {
            m_db = QStringLiteral("d%1").arg(++m_databases);
            QVERIFY2(m_server->createDatabase(m_db), qPrintable(m_server->error()));
            connection = m_server->connection(m_db);
        }
        RecordStore::choose(connection);
        RecordStore &rs = RecordStore::instance();
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok());
        QList<memberbook::ImportedMember> many;
        for (int i = 0; i < members; ++i)
            many.append({member(QStringLiteral("L%1").arg(i), QString::number(i % 5),
                                QString::number(i % 300)),
                         QString(), QStringLiteral("op")});
        QVERIFY(memberbook::importMembers(many, kWho).ok());
        QVERIFY(rs.executeScript(QStringLiteral("DROP TABLE ledger")));
        rs.closeAll();
        rs.dropConnections();

        PGconn *holder = nullptr;
        if (onServer) {
            holder = PQconnectdb(connection.toUtf8().constData());
            QCOMPARE(PQstatus(holder), CONNECTION_OK);
            PGresult *r =
                PQexec(holder, "SELECT pg_advisory_lock(1835299701, hashtext('thy.dat'))");
            QCOMPARE(PQresultStatus(r), PGRES_TUPLES_OK);
            PQclear(r);
        }
        constexpr int kDesks = 6;
        std::vector<std::unique_ptr<Desk>> desks;
        for (int i = 0; i < kDesks; ++i)
            desks.push_back(
                std::make_unique<Desk>(dir.path(), connection, QStringList{"open", "-", "1"}));
        if (holder) {
            QTRY_COMPARE_WITH_TIMEOUT(scalar("SELECT count(*) FROM pg_locks WHERE locktype = "
                                             "'advisory' AND NOT granted"),
                                      QString::number(kDesks), 60000);
            PQfinish(holder); // lets them go
        }
        for (const auto &desk : desks) {
            QVERIFY2(desk->finish(), qPrintable(desk->failures()));
            QCOMPARE(desk->reported().size(), 1);
        }
        const memberbook::Verification v = memberbook::verify(path, databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
        QCOMPARE(v.members, qint64(members));
        QCOMPARE(v.ledgerRows, qint64(members)); // one opening row each, written once
    }

    // A desk starting while another desk's write transaction is open (an import in progress):
    // its opening waits for no lock behind it, and its swipe of another card goes through.
    void deskOpensWhileAnotherWrites()
    {
        test::TempRunDir dir;
        prepare(dir, {member("W", "1", "1"), member("S", "5", "0")});
        PGconn *holder = PQconnectdb(m_server->connection(m_db).toUtf8().constData());
        QCOMPARE(PQstatus(holder), CONNECTION_OK);
        for (const char *sql :
             {"BEGIN", "UPDATE \"thy.dat\".records SET \"会员姓名\" = 'x' WHERE \"会员卡号\" = 'W'",
              "LOCK TABLE \"thy.dat\".ledger IN ROW EXCLUSIVE MODE"}) {
            PGresult *r = PQexec(holder, sql);
            QVERIFY2(PQresultStatus(r) == PGRES_COMMAND_OK, PQresultErrorMessage(r));
            PQclear(r);
        }
        // No lock timeout: a lock the opening waited for would hold it until the writer ends.
        Desk desk(dir.path(),
                  m_server->connection(m_db) + QStringLiteral(" options='-c lock_timeout=0'"),
                  {"swipe", "S", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(desk.poll(), 30000);
        PQfinish(holder); // its transaction rolls back
        QCOMPARE(desk.reported(), QList<qint64>{4});
        verifyLedger(dir);
    }

    // A file whose table definitions were edited to carry a statement of their own: the push
    // makes the server's tables from the program's definitions and runs none of the file's.
    void pushRunsNoSqlFromTheFile()
    {
        test::TempRunDir dir;
        const QString members = memberDatabasePath(), accounts = adminDatabasePath();
        QVERIFY(memberdb::initialise(members).created);
        QVERIFY(memberdb::open(members).ok());
        // Texts with what COPY's text form escapes, and a null, go over as they were.
        memberbook::NewMember tricky = member("E1", "3", "0");
        tricky.name = QStringLiteral("甲\t乙\\N丙\n丁\r\\");
        QVERIFY(memberbook::enrol(tricky, kWho).ok());
        RecordStore &rs = RecordStore::instance();
        QVERIFY(rs.execute(QStringLiteral("UPDATE records SET \"会员通讯\" = NULL")));
        QString nameHex;
        QVERIFY(rs.query(QStringLiteral("SELECT lower(hex(\"会员姓名\")) FROM records"), {},
                         [&nameHex](const QVariantList &row) {
                             nameHex = row.value(0).toString();
                             return false;
                         }));
        QVERIFY(nameHex.startsWith(QStringLiteral("e794b209"))); // 甲 and the tab, stored
        QVERIFY(admindb::create(accounts, admindb::Layout::FourFields));
        QVERIFY(admindb::open(accounts));
        for (const QString &path : {members, accounts}) {
            QVERIFY(rs.ensureOpen(path, databaseKey()));
            QVERIFY(rs.execute(QStringLiteral("PRAGMA writable_schema = ON")));
            const Status edited = rs.execute(
                QStringLiteral("UPDATE sqlite_master SET sql = sql || '; CREATE TABLE "
                               "public.injected_' || name || ' AS SELECT current_user AS who' "
                               "WHERE type = 'table' AND name IN ('ledger', 'audit')"));
            QVERIFY2(edited, qPrintable(edited.error()));
            rs.closeAll();
            rs.dropConnections();
        }
        QVERIFY(memberdb::open(members).ok()); // the file still opens as it is
        rs.closeAll();
        rs.dropConnections();

        QVERIFY(makePushTarget(QStringLiteral("pushsql")));
        const Pushed done = pushShop(dir);
        QVERIFY2(done.exitCode == 0, qPrintable(done.said));
        QCOMPARE(scalar("SELECT to_regclass('public.injected_ledger') IS NULL AND "
                        "to_regclass('public.injected_audit') IS NULL"),
                 QStringLiteral("t"));
        QCOMPARE(scalar("SELECT count(*) FROM \"thy.dat\".records"), QStringLiteral("1"));
        QCOMPARE(scalar("SELECT count(*) FROM \"gly.dat\".audit"), QStringLiteral("0"));
        QCOMPARE(scalar("SELECT encode(convert_to(\"会员姓名\", 'UTF8'), 'hex') || '/' || "
                        "(\"会员通讯\" IS NULL) FROM \"thy.dat\".records"),
                 nameHex + QStringLiteral("/true"));
        QCOMPARE(scalar("SELECT encode(convert_to(name, 'UTF8'), 'hex') FROM \"thy.dat\".ledger"),
                 nameHex);
        RecordStore::choose(config::databaseServer());
        verifyLedger(dir);
    }

    // Texts go over as the store reads them: a valid one byte for byte (read straight from the
    // file), one that is not valid UTF-8 with U+FFFD where its sequences break, a leading
    // byte-order mark without it.
    void pushSendsTextsAsTheStoreReadsThem()
    {
        test::TempRunDir dir;
        QVERIFY(memberdb::initialise(memberDatabasePath()).created);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        const QList<QByteArray> stored{
            "e794b2e4b999", // 甲乙
            "f09f9880",     // beyond the basic plane
            "e0a080",       // the lowest three-byte form
            "efbfbe",       // a noncharacter, still valid
            "6162efbbbf63", // a byte-order mark inside the text
            "5c7409",       // what COPY escapes
            "",
            "efbbbf616263", // a leading byte-order mark
            "c328",         // a sequence cut short
            "eda080",       // a surrogate
            "f4908080",     // past U+10FFFF
            "c080",         // overlong
            "e08080",       // overlong
            "80e794b2",     // a stray continuation byte
            "e794",         // cut at the end
        };
        RecordStore &rs = RecordStore::instance();
        for (int i = 0; i < stored.size(); ++i) {
            const QString card = QStringLiteral("T%1").arg(i);
            QVERIFY(memberbook::enrol(member(card, "1", "0"), kWho).ok());
            QVERIFY(rs.execute(QStringLiteral("UPDATE records SET \"会员通讯\" = CAST(X'%1' AS "
                                              "TEXT) WHERE \"会员卡号\" = ?")
                                   .arg(QString::fromLatin1(stored.at(i))),
                               {card}));
        }
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        rs.closeAll();
        rs.dropConnections();

        QVERIFY(makePushTarget(QStringLiteral("pushtexts")));
        const Pushed done = pushShop(dir);
        QVERIFY2(done.exitCode == 0, qPrintable(done.said));
        for (int i = 0; i < stored.size(); ++i) {
            const QByteArray read =
                QString::fromUtf8(QByteArray::fromHex(stored.at(i))).toUtf8().toHex();
            QCOMPARE(scalar(QStringLiteral("SELECT encode(convert_to(\"会员通讯\", 'UTF8'), "
                                           "'hex') FROM \"thy.dat\".records WHERE \"会员卡号\" "
                                           "= 'T%1'")
                                .arg(i)),
                     QString::fromLatin1(read));
        }
    }

    // The copy's ledger is checked against its members before the commit, their balances read as
    // the check reads them whatever their spelling: a balance that disagrees leaves the server
    // without the file, one written otherwise but of the same value goes over.
    void pushChecksBalancesBeforeTheCommit_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("pushed");
        QTest::newRow("plain") << QStringLiteral("充值金额") << QStringLiteral("100") << true;
        QTest::newRow("hundredths")
            << QStringLiteral("充值金额") << QStringLiteral("100.00") << true;
        QTest::newRow("exponent") << QStringLiteral("充值金额") << QStringLiteral("1e2") << true;
        QTest::newRow("full width") << QStringLiteral("充值次数") << QStringLiteral("３") << true;
        QTest::newRow("spaces") << QStringLiteral("充值次数") << QStringLiteral(" 3") << true;
        QTest::newRow("a cent more")
            << QStringLiteral("充值金额") << QStringLiteral("100.01") << false;
        QTest::newRow("a half cent more")
            << QStringLiteral("充值金额") << QStringLiteral("100.005") << false;
        QTest::newRow("a visit less") << QStringLiteral("充值次数") << QStringLiteral("2") << false;
        QTest::newRow("emptied") << QStringLiteral("充值次数") << QString() << false;
    }

    void pushChecksBalancesBeforeTheCommit()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, pushed);
        test::TempRunDir dir;
        const QString members = memberDatabasePath();
        QVERIFY(memberdb::initialise(members).created);
        QVERIFY(memberdb::open(members).ok());
        QVERIFY(memberbook::enrol(member("B1", "3", "100"), kWho).ok());
        QVERIFY(memberbook::enrol(member("B2", "5", "20.5"), kWho).ok());
        RecordStore &rs = RecordStore::instance();
        QVERIFY(rs.execute(
            QStringLiteral("UPDATE records SET \"%1\" = ? WHERE \"会员卡号\" = 'B1'").arg(field),
            {value}));
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        rs.closeAll();
        rs.dropConnections();

        QVERIFY(makePushTarget(QStringLiteral("d%1").arg(++m_databases)));
        const Pushed done = pushShop(dir);
        const QString said = done.said;
        QCOMPARE(done.exitCode == 0, pushed);
        if (pushed) {
            QCOMPARE(scalar("SELECT count(*) FROM \"thy.dat\".records"), QStringLiteral("2"));
            // The keys and indexes made after the rows are there, and the numbering goes on.
            QCOMPARE(scalar("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM "
                            "pg_indexes WHERE schemaname = 'thy.dat' AND tablename = 'ledger'"),
                     QStringLiteral("ledger_at_shift,ledger_card,ledger_card_sums,ledger_pkey"));
            QCOMPARE(scalar("SELECT nextval(pg_get_serial_sequence('\"thy.dat\".ledger', "
                            "'seq')) = max(seq) + 1 FROM \"thy.dat\".ledger"),
                     QStringLiteral("t"));
        } else {
            QVERIFY2(said.contains(QStringLiteral("1 张卡的账目与会员余额不符，没有复制")),
                     qPrintable(said));
            QCOMPARE(scalar("SELECT count(*) FROM pg_namespace WHERE nspname IN ('thy.dat', "
                            "'gly.dat')"),
                     QStringLiteral("0"));
        }
    }

    // A shop's two files onto an empty server, through the program itself; a second push is
    // refused and changes nothing.
    void pushAShopOntoAServer()
    {
        test::TempRunDir dir;
        const QString members = memberDatabasePath(), accounts = adminDatabasePath();
        QVERIFY(memberdb::initialise(members).created);
        QVERIFY(memberdb::open(members).ok());
        QList<memberbook::ImportedMember> many;
        for (int i = 0; i < 10000; ++i)
            many.append({member(QStringLiteral("C%1").arg(i), QString::number(i % 7),
                                QStringLiteral("%1.%2").arg(i).arg(i % 100, 2, 10, QChar(u'0'))),
                         QString(), QStringLiteral("op")});
        QVERIFY(memberbook::importMembers(many, kWho).ok());
        QVERIFY(memberbook::swipeVisits(3, QStringLiteral("C2"), "1", kWho).ok());
        QVERIFY(admindb::create(accounts, admindb::Layout::FourFields));
        RecordStore::instance().closeAll();
        RecordStore::instance().dropConnections();

        QVERIFY(makePushTarget(QStringLiteral("push")));
        auto push = [&dir] { return pushShop(dir).exitCode; };
        QCOMPARE(push(), 0);
        QCOMPARE(scalar("SELECT count(*) FROM \"thy.dat\".records"), QStringLiteral("10000"));
        QCOMPARE(scalar("SELECT count(*) FROM \"thy.dat\".ledger"), QStringLiteral("10001"));
        QCOMPARE(scalar("SELECT count(*) FROM \"gly.dat\".records"), QStringLiteral("1"));
        QVERIFY(push() != 0);
        QCOMPARE(scalar("SELECT count(*) FROM \"thy.dat\".records"), QStringLiteral("10000"));

        // The desks now work on the server: the next ledger row follows the copied ones.
        RecordStore::choose(config::databaseServer());
        QVERIFY(memberdb::open(members).ok());
        QVERIFY(memberbook::swipeVisits(3, QStringLiteral("C2"), "1", kWho).ok());
        QCOMPARE(scalar("SELECT max(seq) FROM \"thy.dat\".ledger"), QStringLiteral("10002"));
        QCOMPARE(admindb::checkFirstByName(accounts, admindb::kDefaultName, defaultAdminPassword())
                     .valueOr(admindb::Check::NameNotFound),
                 admindb::Check::Super);
        verifyLedger(dir);
    }
};

QTEST_GUILESS_MAIN(TestPgDesks)
#include "tst_pgdesks.moc"
