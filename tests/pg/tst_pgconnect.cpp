// What a desk's 连接 may hold, and a desk that meets another desk's lock: checked before anything
// is sent, and answered in bounded time.
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/pgconninfo.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QTemporaryDir>
#include <QtTest>

#include <libpq-fe.h>

#include <memory>
#include <thread>

using namespace md;
using store::RecordStore;

class TestPgConnect : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PgServer> m_server;
    std::unique_ptr<test::TempRunDir> m_dir;
    int m_shops = 0;

    // A server of the test's own (started once), a fresh database on it with a member file, and
    // card 1001 (a count card holding 10 visits); the store is on it.
    void openShop()
    {
        if (const QString missing = test::PgServer::notInstalled(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (!m_server) {
            m_server = std::make_unique<test::PgServer>();
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        }
        const QString db = QStringLiteral("shop");
        QVERIFY(m_server->createDatabase(db + QString::number(++m_shops)));
        m_dir = std::make_unique<test::TempRunDir>();
        RecordStore::choose(m_server->connection(db + QString::number(m_shops)));
        const QString path = memberDatabasePath();
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok());
        QVERIFY(
            memberbook::enrol({QStringLiteral("1001"), QStringLiteral("张三"), QStringLiteral("女"),
                               QStringLiteral("13800000000"), memberdb::kCountCard,
                               QStringLiteral("10"), QString(), QStringLiteral("2026年1月1日")},
                              memberbook::actor(QStringLiteral("QMX7软件")))
                .ok());
    }

    QString shop() const { return QStringLiteral("shop%1").arg(m_shops); }

    // Card 1001's visits and the ledger's swipe rows, as the server holds them: "visits/rows".
    QString visitsAndSwipeRows()
    {
        return m_server->scalar(shop(), QStringLiteral("SELECT \"充值次数\" || '/' || (SELECT "
                                                       "count(*) FROM \"thy.dat\".ledger WHERE "
                                                       "kind = 'swipe') FROM \"thy.dat\".records"));
    }

private Q_SLOTS:
    void cleanup()
    {
        test::Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    void connectionTexts_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<QString>("refusal"); // a part of the refusal; empty: accepted
        QTest::newRow("loopback address") << "host=127.0.0.1 port=5432 dbname=shop user=desk"
                                          << "";
        QTest::newRow("other loopback") << "host=127.4.5.6 dbname=shop"
                                        << "";
        QTest::newRow("socket folder") << "host=/var/run/postgresql dbname=shop"
                                       << "";
        QTest::newRow("localhost") << "host=localhost dbname=shop"
                                   << "";
        QTest::newRow("ipv6 loopback") << "host=::1 dbname=shop"
                                       << "";
        QTest::newRow("no host") << "dbname=shop"
                                 << "";
        QTest::newRow("remote, verified") << "host=192.168.1.10 dbname=shop sslmode=verify-full"
                                          << "";
        QTest::newRow("remote, ca verified") << "host=db.shop.lan sslmode=verify-ca"
                                             << "";
        QTest::newRow("remote url, verified")
            << "postgresql://desk@10.0.0.5/shop?sslmode=verify-full"
            << "";
        QTest::newRow("remote, no sslmode") << "host=192.168.1.10 dbname=shop"
                                            << "数据库服务器 192.168.1.10 不在本机";
        QTest::newRow("remote, require") << "host=192.168.1.10 dbname=shop sslmode=require"
                                         << "sslmode=verify-full";
        QTest::newRow("remote url, prefer") << "postgresql://desk@10.0.0.5/shop?sslmode=prefer"
                                            << "数据库服务器 10.0.0.5 不在本机";
        QTest::newRow("pair, one remote") << "host=127.0.0.1,192.168.1.11 port=5432,5432 "
                                             "target_session_attrs=read-write sslmode=require"
                                          << "数据库服务器 192.168.1.11 不在本机";
        QTest::newRow("pair, verified") << "host=192.168.1.10,192.168.1.11 port=5432,5432 "
                                           "target_session_attrs=read-write sslmode=verify-full"
                                        << "";
        QTest::newRow("name that is not this machine") << "host=localhost.example.com"
                                                       << "不在本机";
        QTest::newRow("password") << "host=127.0.0.1 user=desk password=S3cret-word"
                                  << "~/.pgpass";
        QTest::newRow("password in url") << "postgresql://desk:S3cret-word@127.0.0.1/shop"
                                         << "password=";
        QTest::newRow("unreadable") << "host='127.0.0.1 S3cret-word"
                                    << "无法识别";
        QTest::newRow("unknown key") << "host=127.0.0.1 S3cret-word=1"
                                     << "无法识别";
    }

    void connectionTexts()
    {
        QFETCH(QString, conninfo);
        QFETCH(QString, refusal);
        const Status s = store::pgconninfo::check(conninfo);
        if (refusal.isEmpty()) {
            QVERIFY2(s, qPrintable(s.error()));
            return;
        }
        QVERIFY(!s);
        QVERIFY2(s.error().contains(refusal), qPrintable(s.error()));
        // Nothing of a secret the text held is repeated.
        QVERIFY2(!s.error().contains(QLatin1String("S3cret")), qPrintable(s.error()));
    }

    // A service entry counts as the text it stands for.
    void serviceEntries_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("remote, require") << QByteArray("host=10.1.1.1\nsslmode=require\n") << false;
        QTest::newRow("remote, verified")
            << QByteArray("host=10.1.1.1\nsslmode=verify-full\n") << true;
        QTest::newRow("local") << QByteArray("host=127.0.0.1\n") << true;
    }

    void serviceEntries()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("pg_service.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[shop]\ndbname=shop\n" + entry);
        file.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(file.fileName()));
        const Status s = store::pgconninfo::check(QStringLiteral("service=shop"));
        qunsetenv("PGSERVICEFILE");
        QCOMPARE(bool(s), accepted);
    }

    // A desk whose card is held by another session (a long write at another desk) is told the
    // server is busy once the lock wait is given up; nothing is written.
    void lockedCardIsAnsweredAsBusy()
    {
        openShop();
        const memberbook::Actor who = memberbook::actor(QStringLiteral("QMX7软件"));
        test::PgServer &server = *m_server;
        PGconn *other = PQconnectdb(server.connection(shop()).toUtf8().constData());
        QCOMPARE(PQstatus(other), CONNECTION_OK);
        PGresult *r = PQexec(other, "BEGIN; SELECT 1 FROM \"thy.dat\".records WHERE "
                                    "\"会员卡号\" = '1001' FOR UPDATE");
        QCOMPARE(PQresultStatus(r), PGRES_TUPLES_OK);
        PQclear(r);

        const Expected<int> at = RecordStore::instance().findFirst(memberdb::kCardNumber, "1001");
        QVERIFY(at && at.value() > 0);
        const memberbook::Result swiped =
            memberbook::swipeVisits(at.value(), QStringLiteral("1001"), QStringLiteral("1"), who);
        QCOMPARE(swiped.outcome, memberbook::Outcome::Failed);
        QVERIFY2(swiped.error.contains(QStringLiteral("服务器忙")), qPrintable(swiped.error));

        r = PQexec(other, "ROLLBACK");
        PQclear(r);
        PQfinish(other);
        QCOMPARE(visitsAndSwipeRows(), QStringLiteral("10/0"));
    }

    // The answer to a swipe's commit lost on its way back: the server made it durable while it
    // waited for a standby that never answered, and the session was ended. The desk asks the
    // server what became of the operation and reports it done, once; the retry the operator would
    // have made after a false "failed" never happens.
    void lostAnswerIsLookedUp()
    {
        openShop();
        const memberbook::Actor who = memberbook::actor(QStringLiteral("QMX7软件"));
        test::PgServer &server = *m_server;
        const Expected<int> at = RecordStore::instance().findFirst(memberdb::kCardNumber, "1001");
        QVERIFY(at && at.value() > 0);
        // Every commit from now on waits for a standby that does not exist.
        server.scalar(shop(),
                      QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = 'nosuch'"));
        server.scalar(shop(), QStringLiteral("SELECT pg_reload_conf()"));

        memberbook::Result swiped;
        std::thread desk([&] {
            swiped = memberbook::swipeVisits(at.value(), QStringLiteral("1001"),
                                             QStringLiteral("1"), who);
        });
        // The desk's session waiting for the standby after its local commit, ended by the owner.
        QString ended;
        for (int i = 0; i < 300 && ended != QLatin1String("t"); ++i) {
            ended = server.scalar(shop(),
                                  QStringLiteral("SELECT bool_or(pg_terminate_backend(pid)) FROM "
                                                 "pg_stat_activity WHERE wait_event = 'SyncRep'"));
            if (ended != QLatin1String("t"))
                QTest::qWait(50);
        }
        server.scalar(shop(), QStringLiteral("ALTER SYSTEM RESET synchronous_standby_names"));
        server.scalar(shop(), QStringLiteral("SELECT pg_reload_conf()"));
        desk.join();
        QCOMPARE(ended, QStringLiteral("t"));
        QVERIFY2(swiped.ok(), qPrintable(swiped.error));
        QCOMPARE(swiped.after.visits, qint64(9));
        QCOMPARE(visitsAndSwipeRows(), QStringLiteral("9/1"));
        // The next swipe goes through on a connection made again.
        QVERIFY(
            memberbook::swipeVisits(at.value(), QStringLiteral("1001"), QStringLiteral("1"), who)
                .ok());
    }
};

QTEST_GUILESS_MAIN(TestPgConnect)
#include "tst_pgconnect.moc"
