// The server's two roles, made by memberdesk --server-setup: a desk on the desks' role does its
// day's work, and the server refuses it what only the owner may do (rewrite the ledger or the
// audit, change an account, make or drop tables); opsadmin's role changes the accounts.
#include "config/config.h"
#include "core/runpaths.h"
#include "pgserver.h"
#include "shop/admindb.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using namespace md;
using store::RecordStore;

namespace {

const memberbook::Actor kWho{QStringLiteral("op"), QStringLiteral("test")};

memberbook::NewMember member(const QString &card)
{
    return {card,
            QStringLiteral("会员") + card,
            QStringLiteral("女"),
            QStringLiteral("1"),
            QStringLiteral("次数卡"),
            QStringLiteral("10"),
            QStringLiteral("100"),
            QStringLiteral("2024-01-01")};
}

} // namespace

class TestPgRoles : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PgServer> m_server;
    std::unique_ptr<test::TempRunDir> m_dir;
    QString m_desks, m_admin; // the connections the set-up printed

    // memberdesk --server-setup with the server's administrator login; its exit code, and the
    // 配置文件.ini lines it printed.
    int setUp(QString *printed = nullptr, const QString &db = QStringLiteral("shop"))
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                {QStringLiteral("--server-setup"), m_server->connection(db)});
        if (!p.waitForFinished(300000))
            return -1;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (!err.isEmpty())
            qWarning("%s", qPrintable(err));
        if (printed)
            *printed = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    static QString valueOf(const QString &printed, const QString &key)
    {
        for (const QString &line : printed.split(QLatin1Char('\n')))
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1).trimmed();
        return QString();
    }

    QString memberFile() const { return m_dir->file(QStringLiteral("thy.dat")); }
    QString accountFile() const { return m_dir->file(QStringLiteral("gly.dat")); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = test::PgServer::notInstalled(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_server = std::make_unique<test::PgServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QVERIFY(m_server->createDatabase(QStringLiteral("shop")));
        m_dir = std::make_unique<test::TempRunDir>();
        QString printed;
        QCOMPARE(setUp(&printed), 0);
        m_desks = valueOf(printed, QStringLiteral("连接"));
        m_admin = valueOf(printed, QStringLiteral("管理连接"));
        QVERIFY2(m_desks.contains(QStringLiteral("user=memberdesk_desk")), qPrintable(printed));
        QVERIFY2(m_admin.contains(QStringLiteral("user=memberdesk_admin")), qPrintable(printed));
        // Run again (after an upgrade, say): nothing is made twice, nothing lost.
        QCOMPARE(setUp(), 0);
        QCOMPARE(m_server->scalar(QStringLiteral("shop"),
                                  QStringLiteral("SELECT count(*) FROM \"gly.dat\".records")),
                 QStringLiteral("1"));
    }

    void cleanup() { test::Backends::reset(); }

    void cleanupTestCase()
    {
        m_dir.reset();
        m_server.reset();
    }

    // A desk's day on the desks' role: enrol, top up, swipe, a login failure counted and
    // cleared, an audit row written; the ledger checks.
    void theDesksWork()
    {
        RecordStore::choose(m_desks);
        QVERIFY(memberdb::open(memberFile()).ok());
        const memberbook::Result enrolled = memberbook::enrol(member(QStringLiteral("R1")), kWho);
        QVERIFY2(enrolled.ok(), qPrintable(enrolled.error));
        const int at = enrolled.recordNumber;
        const memberbook::Result topped = memberbook::topUp(
            at, QStringLiteral("R1"), true, QStringLiteral("2"), QStringLiteral("20"), kWho);
        QVERIFY2(topped.ok(), qPrintable(topped.error));
        const memberbook::Result swiped =
            memberbook::swipeVisits(at, QStringLiteral("R1"), QStringLiteral("1"), kWho);
        QVERIFY2(swiped.ok(), qPrintable(swiped.error));
        QCOMPARE(swiped.after.visits, 11);
        const Expected<int> wait = admindb::recordFailure(accountFile(), QStringLiteral("x"));
        QVERIFY2(wait.ok(), qPrintable(wait.error()));
        QVERIFY(admindb::clearFailures(accountFile(), QStringLiteral("x")));
        const Status journaled = admindb::journal(accountFile(), kWho, QStringLiteral("价目"),
                                                  QString(), QStringLiteral("test"));
        QVERIFY2(journaled, qPrintable(journaled.error()));
        const memberbook::Verification v = memberbook::verify(memberFile(), databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
        // The shift's handover, in the tables the set-up made.
        const Expected<handover::Shift> shift =
            handover::currentShift(memberFile(), databaseKey(), kWho, QDate::currentDate());
        QVERIFY2(shift, qPrintable(shift.error()));
        QVERIFY(memberdb::open(memberFile()).ok());
        const Expected<handover::Record> handed = handover::handOver(*shift, 2000, QString());
        QVERIFY2(handed, qPrintable(handed.error()));
    }

    // What only the owner may do, tried on the desks' role: the server refuses it.
    void refusedToTheDesks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sql");
        QTest::newRow("ledger row deleted") << "thy.dat"
                                            << "DELETE FROM ledger";
        QTest::newRow("ledger row changed") << "thy.dat"
                                            << "UPDATE ledger SET cents = 0";
        QTest::newRow("ledger dropped") << "thy.dat"
                                        << "DROP TABLE ledger";
        QTest::newRow("handover deleted") << "thy.dat"
                                          << "DELETE FROM handovers";
        QTest::newRow("handover changed") << "thy.dat"
                                          << "UPDATE handovers SET cash_counted = 0";
        QTest::newRow("handover line changed") << "thy.dat"
                                               << "UPDATE handover_lines SET sales = 0";
        QTest::newRow("table made") << "thy.dat"
                                    << "CREATE TABLE extra (a INTEGER)";
        QTest::newRow("account changed") << "gly.dat"
                                         << "UPDATE records SET \"管理员权限\" = '1'";
        QTest::newRow("account added") << "gly.dat"
                                       << "INSERT INTO records (_recno) VALUES (9)";
        QTest::newRow("account deleted") << "gly.dat"
                                         << "DELETE FROM records";
        QTest::newRow("audit row deleted") << "gly.dat"
                                           << "DELETE FROM audit";
        QTest::newRow("audit row changed") << "gly.dat"
                                           << "UPDATE audit SET note = ''";
    }
    void refusedToTheDesks()
    {
        QFETCH(QString, file);
        QFETCH(QString, sql);
        RecordStore::choose(m_desks);
        RecordStore &rs = RecordStore::instance();
        QVERIFY(rs.ensureOpen(m_dir->file(file), databaseKey()));
        const Status s = rs.execute(sql);
        QVERIFY2(!s, qPrintable(sql));
        QVERIFY2(s.error().contains(QStringLiteral("permission denied")) ||
                     s.error().contains(QStringLiteral("must be owner")),
                 qPrintable(s.error()));
    }

    // The account change the desks may not make, made through opsadmin's role.
    void opsadminChangesTheAccounts()
    {
        RecordStore::choose(m_desks);
        const admindb::NewAccount added{QStringLiteral("新店员"),
                                        admindb::hashPassword(QStringLiteral("123456")), false};
        QVERIFY(!admindb::addAccount(accountFile(), added, kWho).ok());
        cleanup();
        RecordStore::choose(m_admin);
        const Expected<admindb::Refusal> done = admindb::addAccount(accountFile(), added, kWho);
        QVERIFY2(done.ok(), qPrintable(done.error()));
        QCOMPARE(done.value(), admindb::Refusal::None);
        QCOMPARE(m_server->scalar(QStringLiteral("shop"),
                                  QStringLiteral("SELECT count(*) FROM \"gly.dat\".records")),
                 QStringLiteral("2"));
    }

    // A shop moved onto a new server: pushed with the server's administrator login, then set up.
    // The set-up hands the pushed files to opsadmin's role and the desks work on them.
    void aPushedShopIsHandedOver()
    {
        test::TempRunDir dir;
        const QString members = memberDatabasePath(), accounts = adminDatabasePath();
        QVERIFY(memberdb::initialise(members).created);
        QVERIFY(memberdb::open(members).ok());
        QVERIFY(memberbook::enrol(member(QStringLiteral("M1")), kWho).ok());
        QVERIFY(admindb::create(accounts, admindb::Layout::FourFields));
        cleanup();
        QVERIFY(m_server->createDatabase(QStringLiteral("moved")));
        QVERIFY(config::writeValue(configFilePath(), config::kServerSection,
                                   config::kServerAdminConnection,
                                   m_server->connection(QStringLiteral("moved"))));
        QProcess push;
        push.setProcessChannelMode(QProcess::ForwardedChannels);
        push.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                   {QStringLiteral("--push-to-server"), QStringLiteral("--credentials"),
                    test::writeLoginFile(dir.path())});
        QVERIFY(push.waitForFinished(300000));
        QCOMPARE(push.exitCode(), 0);
        QString printed;
        QCOMPARE(setUp(&printed, QStringLiteral("moved")), 0);
        QCOMPARE(m_server->scalar(QStringLiteral("moved"),
                                  QStringLiteral("SELECT string_agg(DISTINCT c.relowner::regrole::"
                                                 "text, ',') FROM pg_class c JOIN pg_namespace n "
                                                 "ON n.oid = c.relnamespace WHERE n.nspname IN "
                                                 "('thy.dat', 'gly.dat') AND c.relkind = 'r'")),
                 QStringLiteral("memberdesk_admin"));
        RecordStore::choose(valueOf(printed, QStringLiteral("连接")));
        QVERIFY(memberdb::open(members).ok());
        const int at = RecordStore::instance().findFirst(memberdb::kCardNumber, "M1").valueOr(0);
        QVERIFY(at > 0);
        const memberbook::Result swiped =
            memberbook::swipeVisits(at, QStringLiteral("M1"), QStringLiteral("1"), kWho);
        QVERIFY2(swiped.ok(), qPrintable(swiped.error));
        QVERIFY(!RecordStore::instance().execute(QStringLiteral("DELETE FROM ledger")));
        const memberbook::Verification v = memberbook::verify(members, databaseKey());
        QVERIFY2(v.ok(), qPrintable(v.status.error()));
        QCOMPARE(v.ledgerRows, qint64(2));
    }
};

QTEST_GUILESS_MAIN(TestPgRoles)
#include "tst_pgroles.moc"
