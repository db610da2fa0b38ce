// A desk on a server that stops answering, that another desk keeps busy with a long import, or
// that a newer program upgraded: answered in bounded time, no swipe refused, nothing written.
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <signal.h>

using namespace md;
using store::RecordStore;

namespace {

const memberbook::Actor kWho{QStringLiteral("op"), QStringLiteral("test")};

memberbook::NewMember countCard(const QString &card, const QString &visits,
                                const QString &amount = QString())
{
    return {card,
            QStringLiteral("会员") + card,
            QStringLiteral("女"),
            QStringLiteral("13800000000"),
            memberdb::kCountCard,
            visits,
            amount,
            QStringLiteral("2026年1月1日")};
}

// The server's processes: its postmaster (the parent of the backend serving pid) and every
// child of it.
QList<pid_t> serverProcesses(pid_t backend)
{
    auto parentOf = [](const QString &pid) -> pid_t {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        // pid (name) state ppid ...: the name may hold spaces, the last ')' ends it.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return rest.size() > 1 ? pid_t(rest.at(1).toLongLong()) : 0;
    };
    const pid_t postmaster = parentOf(QString::number(backend));
    if (postmaster <= 1)
        return {};
    QList<pid_t> all{postmaster};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        bool number = false;
        const pid_t pid = pid_t(e.toLongLong(&number));
        if (number && parentOf(e) == postmaster)
            all.append(pid);
    }
    return all;
}

} // namespace

class TestPgRuntime : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PgServer> m_server;
    std::unique_ptr<test::TempRunDir> m_dir;
    int m_shops = 0;
    QString m_db;

    // A fresh database with a member file on it holding card 1001 (a count card of visits);
    // the store is on it.
    void openShop(const QString &visits = QStringLiteral("10"))
    {
        m_db = QStringLiteral("rt%1").arg(++m_shops);
        QVERIFY2(m_server->createDatabase(m_db), qPrintable(m_server->error()));
        m_dir = std::make_unique<test::TempRunDir>();
        RecordStore::choose(m_server->connection(m_db));
        const QString path = memberDatabasePath();
        QVERIFY(memberdb::initialise(path).created);
        QVERIFY(memberdb::open(path).ok());
        const memberbook::Result r =
            memberbook::enrol(countCard(QStringLiteral("1001"), visits), kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
    }

    QString scalar(const QString &sql) { return m_server->scalar(m_db, sql); }

    // Card 1001's visits and the ledger's swipe rows: "visits/rows".
    QString visitsAndSwipeRows()
    {
        return scalar(QStringLiteral("SELECT \"充值次数\" || '/' || (SELECT count(*) FROM "
                                     "\"thy.dat\".ledger WHERE kind = 'swipe') FROM "
                                     "\"thy.dat\".records WHERE \"会员卡号\" = '1001'"));
    }

    memberbook::Result swipe1001()
    {
        const Expected<int> at = RecordStore::instance().findFirst(memberdb::kCardNumber, "1001");
        if (!at || at.value() == 0) {
            memberbook::Result none;
            none.error = at ? QStringLiteral("no card") : at.error();
            return none;
        }
        return memberbook::swipeVisits(at.value(), QStringLiteral("1001"), QStringLiteral("1"),
                                       kWho);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = test::PgServer::notInstalled(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<test::PgServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }

    void cleanup()
    {
        test::Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    // The whole server stopped (SIGSTOP: its kernel still acknowledges every packet, so neither
    // keepalives nor tcp_user_timeout notice): the swipe is reported failed in bounded time,
    // nothing is written, and once the server goes on the next swipe works.
    void stoppedServerIsReported()
    {
        openShop();
        const pid_t backend =
            pid_t(scalar(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = "
                                        "'memberdesk' LIMIT 1"))
                      .toLongLong());
        QVERIFY(backend > 0);
        const QList<pid_t> processes = serverProcesses(backend);
        QVERIFY(processes.size() > 2);
        for (const pid_t pid : processes)
            ::kill(pid, SIGSTOP);
        struct Continue
        {
            const QList<pid_t> &pids;
            ~Continue()
            {
                for (const pid_t pid : pids)
                    ::kill(pid, SIGCONT);
            }
        } resume{processes};

        std::atomic<bool> done = false;
        memberbook::Result swiped;
        std::thread desk([&] {
            swiped = memberbook::swipeVisits(1, QStringLiteral("1001"), QStringLiteral("1"), kWho);
            done = true;
        });
        // Answered by the desk's own deadline (17 s), well within this wait.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        desk.join();
        for (const pid_t pid : processes)
            ::kill(pid, SIGCONT);
        QCOMPARE(swiped.outcome, memberbook::Outcome::Failed);
        QVERIFY2(swiped.error.contains(QStringLiteral("没有答复")), qPrintable(swiped.error));

        QCOMPARE(visitsAndSwipeRows(), QStringLiteral("10/0"));
        const memberbook::Result again = swipe1001();
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(visitsAndSwipeRows(), QStringLiteral("9/1"));
    }

    // The schema version as another program left it while this desk runs: a newer one, or one
    // missing, takes no write; a new connection refuses the newer and repairs the missing one.
    void schemaVersionIsChecked_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("repairedOnReconnect");
        QTest::newRow("upgraded") << "UPDATE public.md_schema SET version = 5"
                                  << "新版本" << false;
        QTest::newRow("zero") << "UPDATE public.md_schema SET version = 0"
                              << "缺失或为 0" << true;
        QTest::newRow("empty") << "DELETE FROM public.md_schema"
                               << "缺失或为 0" << true;
    }

    void schemaVersionIsChecked()
    {
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        QFETCH(bool, repairedOnReconnect);
        openShop();
        QVERIFY(swipe1001().ok());
        scalar(change);
        const memberbook::Result refused = swipe1001();
        QCOMPARE(refused.outcome, memberbook::Outcome::Failed);
        QVERIFY2(refused.error.contains(refusal), qPrintable(refused.error));
        QCOMPARE(visitsAndSwipeRows(), QStringLiteral("9/1"));

        // A desk started now.
        RecordStore::instance().closeAll();
        RecordStore::instance().dropConnections();
        const memberdb::OpenResult opened = memberdb::open(memberDatabasePath());
        QCOMPARE(opened.ok(), repairedOnReconnect);
        if (!repairedOnReconnect) {
            QCOMPARE(visitsAndSwipeRows(), QStringLiteral("9/1"));
            scalar(QStringLiteral("UPDATE public.md_schema SET version = 4"));
            RecordStore::instance().dropConnections();
            QVERIFY(memberdb::open(memberDatabasePath()).ok());
        }
        QCOMPARE(scalar(QStringLiteral("SELECT string_agg(version::text, ',') FROM "
                                       "public.md_schema")),
                 QStringLiteral("4"));
        const memberbook::Result swiped = swipe1001();
        QVERIFY2(swiped.ok(), qPrintable(swiped.error));
        QCOMPARE(visitsAndSwipeRows(), QStringLiteral("8/2"));
    }

    // A large import at one desk while another desk swipes for its whole length: every swipe
    // goes through (they read nothing the import writes, and a conflict is outlasted), the
    // import is kept whole, and the ledger checks.
    void importWhileAnotherDeskSwipes()
    {
        openShop(QStringLiteral("1000000"));
        const memberbook::Result other =
            memberbook::enrol(countCard(QStringLiteral("1002"), QStringLiteral("5")), kWho);
        QVERIFY(other.ok());
        const QString stop = m_dir->file(QStringLiteral("stop"));
        QProcess desk;
        desk.setWorkingDirectory(m_dir->path());
        desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk.start(test::binaryDir() + QStringLiteral("/pgdesk"),
                   {m_server->connection(m_db), QStringLiteral("swipe-until"),
                    QStringLiteral("1001"), stop});
        QStringList lines;
        auto readLines = [&] {
            while (desk.canReadLine())
                lines.append(QString::fromUtf8(desk.readLine().trimmed()));
        };
        // Swiping before the import begins.
        QTRY_VERIFY_WITH_TIMEOUT((readLines(), !lines.isEmpty()), 30000);

        constexpr int kImported = 20000;
        QList<memberbook::ImportedMember> many;
        many.reserve(kImported);
        for (int i = 0; i < kImported; ++i)
            many.append({countCard(QStringLiteral("8%1").arg(i, 6, 10, QLatin1Char('0')),
                                   QString::number(i % 9), QStringLiteral("%1.50").arg(i % 40)),
                         QString(), QStringLiteral("op")});
        const qsizetype before = (readLines(), lines.size());
        memberbook::Result imported;
        std::atomic<bool> importDone = false;
        std::thread importer([&] {
            imported = memberbook::importMembers(many, kWho);
            importDone = true;
        });
        // The desk's lines are read all along: its swipes never wait on a full pipe.
        QTRY_VERIFY_WITH_TIMEOUT((readLines(), importDone.load()), 600000);
        importer.join();
        readLines();
        const qsizetype during = lines.size() - before;
        QFile(stop).open(QIODevice::WriteOnly);
        QVERIFY(desk.waitForFinished(60000));
        readLines();

        QVERIFY2(imported.ok(), qPrintable(QStringLiteral("%1 %2 %3")
                                               .arg(int(imported.outcome))
                                               .arg(imported.recordNumber)
                                               .arg(imported.error)));
        const QStringList refused = lines.filter(QRegularExpression(QStringLiteral("^fail")));
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QLatin1Char('\n'))));
        QCOMPARE(desk.exitCode(), 0);
        // The desk swiped all along (a few a second at the least).
        QVERIFY2(during > 10, qPrintable(QString::number(during)));
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM \"thy.dat\".records")),
                 QString::number(kImported + 2));
        QCOMPARE(visitsAndSwipeRows(),
                 QStringLiteral("%1/%2").arg(1000000 - lines.size()).arg(lines.size()));
        RecordStore::instance().closeAll();
        const memberbook::Verification v = memberbook::verify(memberDatabasePath(), databaseKey());
        QVERIFY2(v.ok(),
                 qPrintable(v.status.error() +
                            (v.problems.isEmpty() ? QString()
                                                  : memberbook::problemLine(v.problems.first()))));
    }
};

int main(int argc, char *argv[])
{
    // The import at a loaded machine may take minutes: more than QtTest's own five.
    qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QCoreApplication app(argc, argv);
    TestPgRuntime test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pgruntime.moc"
