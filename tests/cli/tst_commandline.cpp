// The command line both programs share.
#include "cli/commandline.h"
#include "core/runpaths.h"
#include "store/admindb.h"
#include "store/memberbook.h"
#include "store/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QDir>
#include <QProcess>
#include <QStringEncoder>
#include <QtTest>

using namespace md;

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void consoleOnlyOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("console");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("data dir") << QStringList{"--data-dir", "/tmp/x"} << false;
        QTest::newRow("help") << QStringList{"--help"} << true;
        QTest::newRow("version") << QStringList{"-v"} << true;
        QTest::newRow("backup=") << QStringList{"--backup=/tmp/b"} << true;
        QTest::newRow("restore") << QStringList{"--data-dir", "d", "--restore", "r"} << true;
        QTest::newRow("prefix only") << QStringList{"--helpful"} << false;
    }

    void consoleOnlyOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, console);
        QList<QByteArray> bytes{"prog"};
        for (const QString &a : args)
            bytes.append(a.toUtf8());
        QList<char *> argv;
        for (QByteArray &b : bytes)
            argv.append(b.data());
        QCOMPARE(cli::isConsoleOnly(int(argv.size()), argv.data()), console);
    }

    void dataDirSetsTheRunDirectory()
    {
        test::TempRunDir dir;
        const QString other = dir.file(QStringLiteral("elsewhere"));
        QCOMPARE(cli::handle({"memberdesk", "--data-dir", other}, cli::Program::Desk),
                 std::nullopt);
        QCOMPARE(runDirectory(), other);
        QVERIFY(QDir(other).exists());
    }

    void unknownOptionsAndAdminOnlyOptions()
    {
        test::TempRunDir dir;
        QCOMPARE(cli::handle({"memberdesk", "--no-such-thing"}, cli::Program::Desk),
                 std::optional<int>(2));
        QCOMPARE(cli::handle({"opsadmin", "--backup", "x"}, cli::Program::Admin),
                 std::optional<int>(2));
    }

    // The built programs answer on the console without any display.
    void realProgramsNeedNoDisplayForConsoleWork_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("memberdesk version")
            << "memberdesk" << QStringList{"--version"} << 0 << "memberdesk 0.1.0";
        QTest::newRow("opsadmin version")
            << "opsadmin" << QStringList{"--version"} << 0 << "opsadmin 0.1.0";
        QTest::newRow("memberdesk help")
            << "memberdesk" << QStringList{"--help"} << 0 << "--backup <DIR>";
        QTest::newRow("opsadmin help")
            << "opsadmin" << QStringList{"--help"} << 0 << "--data-dir <DIR>";
        QTest::newRow("backup of nothing")
            << "memberdesk" << QStringList{"--backup", "@/b"} << 1 << "";
    }

    void realProgramsNeedNoDisplayForConsoleWork()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        test::TempRunDir dir;
        for (QString &a : args)
            a.replace(QLatin1Char('@'), dir.path());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("MEMBERDESK_HOME"), dir.path());
        p.setProcessEnvironment(env);
        p.start(test::binaryDir() + QLatin1Char('/') + program, args);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(QString::fromUtf8(p.readAllStandardOutput()).contains(output), qPrintable(output));
    }

    void backupAndRestore()
    {
        test::TempRunDir dir;
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        const QString target = dir.file(QStringLiteral("copy"));
        QCOMPARE(cli::handle({"memberdesk", "--backup", target}, cli::Program::Desk),
                 std::optional<int>(0));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/gly.dat")));
        QCOMPARE(cli::handle({"memberdesk", "--backup", target}, cli::Program::Desk),
                 std::optional<int>(1));
        store::RecordStore::instance().dropConnections();
        QVERIFY(QFile::remove(adminDatabasePath()));
        QCOMPARE(cli::handle({"memberdesk", "--restore", target}, cli::Program::Desk),
                 std::optional<int>(0));
        QCOMPARE(admindb::list(adminDatabasePath()).value().size(), 1);
    }

    // With the data on a server, a copy of the local files is no backup: refused, nothing made.
    void backupRefusedWhenTheDataIsOnAServer()
    {
        test::TempRunDir dir;
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        QFile ini(dir.file(QStringLiteral("配置文件.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        QStringEncoder gb18030("GB18030");
        ini.write(gb18030.encode(
            QStringLiteral("[数据库服务器]\r\n连接=host=127.0.0.1 port=1 dbname=shop\r\n")));
        ini.close();
        const QString target = dir.file(QStringLiteral("copy"));
        QCOMPARE(cli::handle({"memberdesk", "--backup", target}, cli::Program::Desk),
                 std::optional<int>(1));
        QCOMPARE(cli::handle({"memberdesk", "--restore", target}, cli::Program::Desk),
                 std::optional<int>(1));
        store::RecordStore::choose(QString());
        QVERIFY(!QFileInfo::exists(target));
    }

    // The check runs without a display, names the card and row of each problem and says so in its
    // exit code: 0 all holds, 1 problems, 2 the file could not be read.
    void verifyChecksTheLedgerAgainstTheBalances()
    {
        test::TempRunDir dir;
        auto &rs = store::RecordStore::instance();
        QVERIFY(memberdb::initialise(memberDatabasePath()).status);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        const memberbook::Actor who{QStringLiteral("店长"), QStringLiteral("desk")};
        for (const char *card : {"1001", "1002"})
            QVERIFY(memberbook::enrol({QString::fromUtf8(card), QStringLiteral("甲"),
                                       QStringLiteral("男"), QStringLiteral("1"),
                                       memberdb::kCountCard, QStringLiteral("5"),
                                       QStringLiteral("20"), QStringLiteral("2026年1月1日")},
                                      who)
                        .ok());
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        rs.closeAll();
        rs.dropConnections();

        auto run = [&dir](QString &out) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            p.setProcessEnvironment(env);
            p.start(test::binaryDir() + QStringLiteral("/memberdesk"),
                    {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--verify")});
            if (!p.waitForFinished(60000))
                return -1;
            out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        };
        QString out;
        QCOMPARE(run(out), 0);
        QVERIFY2(
            out.contains(QStringLiteral("2 members, 2 ledger rows, 0 cards disagree, 0 problems")),
            qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("gly.dat: ok")), qPrintable(out));

        // A balance changed behind the ledger's back.
        QVERIFY(rs.openWithPassword(memberDatabasePath(), databaseKey()));
        QVERIFY(rs.goTo(2));
        QVERIFY(rs.writeField(memberdb::kMoney, QStringLiteral("25")));
        rs.closeAll();
        rs.dropConnections();
        QCOMPARE(run(out), 1);
        QVERIFY2(out.contains(QStringLiteral("card 1002: members visits=5 money=25 points=20 "
                                             "swipes=0; ledger visits=5 money=20 points=20 "
                                             "swipes=0 (row 2)\n")),
                 qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("card 1001")));
        QVERIFY2(
            out.contains(QStringLiteral("2 members, 2 ledger rows, 1 cards disagree, 1 problems")),
            qPrintable(out));

        // A file that cannot be read is told apart from one that disagrees.
        QVERIFY(QFile::remove(memberDatabasePath()));
        QCOMPARE(run(out), 2);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
