// The shop's files are the running account's alone: the data directory and its files are
// tightened at start, and whatever the programs write afterwards is made for the owner only.
#include "core/fileaccess.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/dayclosing.h"
#include "shop/exports.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace md;

namespace {

int modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes, int mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           (file.close(), setMode(path, mode));
}

// Sets the process umask for the life of the object (the tests also check what it changes).
class UmaskGuard final
{
public:
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

class TestFileAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A data directory as an older version left it: open to everybody on the machine.
    void existingFilesAreTightened()
    {
        QTemporaryDir outside;
        test::TempRunDir dir;
        const QString root = dir.path();
        QVERIFY(setMode(root, 0755));
        const QStringList dataFiles{"gly.dat",     "thy.dat",      "thy.dat-wal",
                                    "thy.dat-shm", "配置文件.ini", "会员.导入报告.csv"};
        for (const QString &name : dataFiles)
            QVERIFY(writeFile(root + '/' + name, "x", 0644));
        QVERIFY(writeFile(root + "/价目表.pdf", "x", 0644)); // not one of ours
        QVERIFY(QDir(root).mkpath("备份1"));
        QVERIFY(setMode(root + "/备份1", 0755));
        QVERIFY(writeFile(root + "/备份1/gly.dat", "x", 0644));
        QVERIFY(QDir(root).mkpath("图片"));
        QVERIFY(setMode(root + "/图片", 0755));
        QVERIFY(writeFile(root + "/图片/背景.png", "x", 0644));
        // A link leads out of the folder: what it points at is not the shop's to change.
        QVERIFY(writeFile(outside.filePath("elsewhere.dat"), "x", 0644));
        QVERIFY(QFile::link(outside.filePath("elsewhere.dat"), root + "/link.dat"));

        const fileaccess::Report report = fileaccess::tighten(root);
        QVERIFY2(report.failed.isEmpty(), qPrintable(report.failed.join('\n')));

        QCOMPARE(modeOf(root), 0700);
        for (const QString &name : dataFiles)
            QCOMPARE(modeOf(root + '/' + name), 0600);
        QCOMPARE(modeOf(root + "/价目表.pdf"), 0644);
        QCOMPARE(modeOf(root + "/备份1"), 0700);
        QCOMPARE(modeOf(root + "/备份1/gly.dat"), 0600);
        QCOMPARE(modeOf(root + "/图片"), 0755);
        QCOMPARE(modeOf(outside.filePath("elsewhere.dat")), 0644);
        // One note per change, naming the path and both modes.
        QCOMPARE(report.tightened.size(), 1 + dataFiles.size() + 1 + 1);
        QVERIFY(report.tightened.contains(root + "/gly.dat 0644 -> 0600"));

        // Nothing left to do the second time: no notes.
        QVERIFY(fileaccess::tighten(root).tightened.isEmpty());
    }

    // The run directory is the program's own folder when it can be written (root running an
    // installed copy: /usr/bin). Only the shop's files there are ours; the folder, the programs
    // and everything else keep their rights, and a folder without the shop's files is not touched.
    void foldersOfOthersKeepTheirRights_data()
    {
        QTest::addColumn<bool>("holds_data");
        QTest::newRow("program folder holding the shop's files") << true;
        QTest::newRow("program folder without them") << false;
    }

    void foldersOfOthersKeepTheirRights()
    {
        QFETCH(bool, holds_data);
        QTemporaryDir folder;
        const QString root = folder.path();
        QVERIFY(setMode(root, 0755));
        QVERIFY(writeFile(root + "/memberdesk", "#!", 0755));
        QVERIFY(writeFile(root + "/env", "#!", 0755));
        QVERIFY(writeFile(root + "/libsqlcipher.so.0", "x", 0644));
        QVERIFY(writeFile(root + "/README", "x", 0644));
        QVERIFY(writeFile(root + "/配置文件.ini", "x", 0644));
        if (holds_data)
            QVERIFY(writeFile(root + "/gly.dat", "x", 0644));

        const fileaccess::Report report = fileaccess::tighten(root);
        QVERIFY2(report.failed.isEmpty(), qPrintable(report.failed.join('\n')));

        QCOMPARE(modeOf(root), 0755);
        QCOMPARE(modeOf(root + "/memberdesk"), 0755);
        QCOMPARE(modeOf(root + "/env"), 0755);
        QCOMPARE(modeOf(root + "/libsqlcipher.so.0"), 0644);
        QCOMPARE(modeOf(root + "/README"), 0644);
        QCOMPARE(modeOf(root + "/配置文件.ini"), holds_data ? 0600 : 0644);
        if (holds_data)
            QCOMPARE(modeOf(root + "/gly.dat"), 0600);
        QCOMPARE(report.tightened.size(), holds_data ? 2 : 0);
    }

    // A data folder made empty before the first start (MEMBERDESK_HOME, or the per-user one) is
    // the owner's from that start on, before the files are made in it.
    void anEmptyDataFolderIsTheOwnersFromTheStart()
    {
        QTemporaryDir folder;
        QVERIFY(setMode(folder.path(), 0755));
        const fileaccess::Report report = fileaccess::tighten(folder.path());
        QVERIFY2(report.failed.isEmpty(), qPrintable(report.failed.join('\n')));
        QCOMPARE(modeOf(folder.path()), 0700);
    }

    // A file written over (an export, a closing) takes the owner's rights alone, even where the
    // old file was readable by others.
    void filesWrittenOverBecomeTheOwnersOnly()
    {
        UmaskGuard reset(022);
        fileaccess::restrictNewFiles();
        test::TempRunDir dir;
        QVERIFY(memberdb::initialise(memberDatabasePath()).created);
        const QString exported = dir.file("会员.csv");
        QVERIFY(writeFile(exported, "old", 0644));
        const Status written = exports::members({memberDatabasePath(), databaseKey()}, exported,
                                                tableexport::Format::CsvUtf8);
        QVERIFY2(written, qPrintable(written.error()));
        QCOMPARE(modeOf(exported), 0600);
        const QString closing = dir.file("日结_20261213.txt");
        QVERIFY(writeFile(closing, "old", 0644));
        QVERIFY(dayclosing::writeExport(closing, dayclosing::DayClosing{}));
        QCOMPARE(modeOf(closing), 0600);
        store::RecordStore::instance().closeAll();
    }

    // Files the programs make once the umask is set: the member file (SQLite, with its journal
    // files), an export (QSaveFile) and folders are the owner's only.
    void newFilesAreTheOwnersOnly()
    {
        UmaskGuard reset(022);
        fileaccess::restrictNewFiles();
        test::TempRunDir dir;
        const QString members = memberDatabasePath();
        QVERIFY(memberdb::initialise(members).created);
        QCOMPARE(modeOf(members), 0600);
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            if (QFile::exists(members + suffix))
                QCOMPARE(modeOf(members + suffix), 0600);
        const QString exported = dir.file("会员.csv");
        const Status written =
            exports::members({members, databaseKey()}, exported, tableexport::Format::CsvUtf8);
        QVERIFY2(written, qPrintable(written.error()));
        QCOMPARE(modeOf(exported), 0600);
        QVERIFY(QDir().mkpath(dir.file("新文件夹")));
        QCOMPARE(modeOf(dir.file("新文件夹")), 0700);
        store::RecordStore::instance().closeAll();
    }

    // Both programs do it at start, before they write: a backup made by memberdesk from an open
    // data directory. A question about the program itself (--version, --help) touches nothing and
    // prints nothing but its answer.
    void programsTightenAtStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        QTest::newRow("memberdesk --backup") << QStringLiteral("memberdesk") << "--backup";
        QTest::newRow("memberdesk --version") << QStringLiteral("memberdesk") << "--version";
        QTest::newRow("opsadmin --version") << QStringLiteral("opsadmin") << "--version";
        QTest::newRow("opsadmin --help") << QStringLiteral("opsadmin") << "--help";
    }

    void programsTightenAtStart()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        const bool backs_up = option == QLatin1String("--backup");
        test::TempRunDir dir;
        const QString root = dir.path();
        {
            UmaskGuard open(022);
            QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
            QVERIFY(memberdb::initialise(memberDatabasePath()).created);
            store::RecordStore::instance().closeAll();
            store::RecordStore::instance().dropConnections();
        }
        QVERIFY(setMode(root, 0755));
        for (const QString &name : QDir(root).entryList(QDir::Files))
            QVERIFY(setMode(root + '/' + name, 0644));
        QVERIFY(writeFile(root + "/配置文件.ini", "[软件配置]\n", 0644));

        const QString backup = root + "/备份";
        QStringList arguments{option};
        QTemporaryDir keys; // the job's login, outside the data directory
        if (backs_up)
            arguments << backup << "--credentials" << test::writeLoginFile(keys.path());
        QProcess p;
        p.start(test::binaryDir() + '/' + program, arguments);
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString log = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(log));

        if (!backs_up) {
            QVERIFY2(log.isEmpty(), qPrintable(log));
            if (option == QLatin1String("--version"))
                QCOMPARE(out, program + QStringLiteral(" " MEMBERDESK_VERSION "\n"));
            QCOMPARE(modeOf(root), 0755);
            for (const QString &name : QDir(root).entryList(QDir::Files | QDir::Hidden))
                QVERIFY2(modeOf(root + '/' + name) == 0644, qPrintable(name));
            return;
        }
        QCOMPARE(modeOf(root), 0700);
        for (const QString &name : QDir(root).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(modeOf(root + '/' + name) == 0600, qPrintable(name));
        QVERIFY2(log.contains(root + QStringLiteral("/gly.dat 0644 -> 0600")), qPrintable(log));
        QVERIFY(log.contains(root + QStringLiteral(" 0755 -> 0700")));
        QCOMPARE(modeOf(backup), 0700);
        const QStringList copied = QDir(backup).entryList(QDir::Files);
        QVERIFY(copied.contains(QStringLiteral("gly.dat")));
        QVERIFY(copied.contains(QStringLiteral("thy.dat")));
        for (const QString &name : copied)
            QVERIFY2(modeOf(backup + '/' + name) == 0600, qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestFileAccess)
#include "tst_fileaccess.moc"
