// The command line both programs share.
#include "core/commandline.h"
#include "core/runpaths.h"
#include "store/admindb.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

using namespace md;

// Checks the command-line handling both programs share: which argument lists count as console-only
// runs, and what cli::handle returns. It returns std::nullopt when an option only sets something
// up, as --data-dir does, 0 when the asked job succeeded, 1 when it failed, and 2 for an option
// that is unknown or not offered by that program.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The "prefix only" row shows an option must match as a whole, so "--helpful" is not "--help";
    // the "--backup=" row shows the joined form counts, and --restore still makes the run
    // console-only when other options come before it.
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

    // Builds a C-style argv with "prog" as argv[0]; the char pointers point into the buffers held
    // by bytes, which must stay alive while isConsoleOnly reads them.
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

    // The target folder does not exist yet: handle returns nullopt, runDirectory() follows the
    // option, and the folder is created.
    void dataDirSetsTheRunDirectory()
    {
        test::TempRunDir dir;
        const QString other = dir.file(QStringLiteral("elsewhere"));
        QCOMPARE(cli::handle({"memberdesk", "--data-dir", other}, cli::Program::Desk), std::nullopt);
        QCOMPARE(runDirectory(), other);
        QVERIFY(QDir(other).exists());
    }

    void unknownOptionsAndAdminOnlyOptions()
    {
        test::TempRunDir dir;
        QCOMPARE(cli::handle({"memberdesk", "--no-such-thing"}, cli::Program::Desk), std::optional<int>(2));
        // --backup is accepted by the Desk program but refused with 2 by the Admin one.
        QCOMPARE(cli::handle({"opsadmin", "--backup", "x"}, cli::Program::Admin), std::optional<int>(2));
    }

    // Backup into a new folder succeeds and copies gly.dat; a second backup into the same folder
    // returns 1. Connections are dropped before the database file is removed, so no open handle
    // still holds it; restore then brings back the single entry create() made.
    void backupAndRestore()
    {
        test::TempRunDir dir;
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        const QString target = dir.file(QStringLiteral("copy"));
        QCOMPARE(cli::handle({"memberdesk", "--backup", target}, cli::Program::Desk), std::optional<int>(0));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/gly.dat")));
        QCOMPARE(cli::handle({"memberdesk", "--backup", target}, cli::Program::Desk), std::optional<int>(1));
        store::RecordStore::instance().dropConnections();
        QVERIFY(QFile::remove(adminDatabasePath()));
        QCOMPARE(cli::handle({"memberdesk", "--restore", target}, cli::Program::Desk), std::optional<int>(0));
        QCOMPARE(admindb::list(adminDatabasePath()).value().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
