// Backups of the data directory: consistent while another program writes, and a restore that
// checks before it replaces.
#include "core/runpaths.h"
#include "store/rekey.h"
#include "shop/backup.h"
#include "shop/admindb.h"
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <sqlite3.h>

using namespace md;
using namespace md::store;

namespace {

RecordStore &rs() { return RecordStore::instance(); }

// Creates a store with three 30-wide text fields at the path, then sets its password to
// databaseKey() and closes every handle, so the child process and the backup open it encrypted
// under that key.
void makeFile(const QString &path)
{
    const FieldList fields{{QStringLiteral("a"), FieldType::Text, 30},
                           {QStringLiteral("b"), FieldType::Text, 30},
                           {QStringLiteral("c"), FieldType::Text, 30}};
    QVERIFY(rs().create(path, fields));
    QVERIFY(rs().open(path));
    QVERIFY(rs().setPassword(databaseKey()));
    rs().closeAll();
}

// Reads the file straight through sqlite, read-only and keyed with databaseKey(), in _recno order;
// if the open or the prepare fails, the list comes back empty.
QStringList tagsIn(const QString &path)
{
    QStringList tags;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const QByteArray key = databaseKey().toUtf8();
    // The key has to be set before the first statement is prepared, or the encrypted pages cannot
    // be read.
    sqlite3_key(db, key.constData(), int(key.size()));
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT a, b, c FROM records ORDER BY _recno", -1, &st, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QString a = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            const QString c = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 2)));
            // The child writes the same tag into a, b and c in one transaction, so a row such as
            // a="7", c="" can only come from a partly copied record and is reported as "torn".
            tags.append(a == c ? a : QStringLiteral("torn"));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return tags;
}

// Hashes the whole file, or gives "missing" when it cannot be opened, so a before/after comparison
// still works when the file is absent.
QByteArray digest(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray("missing");
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The store is a process-wide singleton, so its handles are closed after each test, before the
    // next test's temporary directory is used.
    void cleanup()
    {
        rs().closeAll();
        rs().dropConnections();
    }

    void backupWhileAnotherProgramWrites()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeFile(path);
        QVERIFY(admindb::create(dir.file(QStringLiteral("gly.dat")), admindb::Layout::FourFields));
        QProcess child;
        // Asks the child for records 1 to 100000, each in its own transaction, so it is still
        // writing when the backup starts.
        child.start(test::binaryDir() + QStringLiteral("/storechild"),
                    {QStringLiteral("write"), path, databaseKey(), QStringLiteral("1"),
                     QStringLiteral("100000")});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        // Waits up to 30 s for at least 20 lines on stdout; only "committed N" lines go there, so
        // at least 20 records are durable.
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).count('\n') >= 20, 30000);
        // Everything reported before the backup starts must be in it.
        out += child.readAllStandardOutput();
        QSet<QString> committed;
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith("committed "))
                committed.insert(QString::fromLatin1(line.mid(10)));
        const QString target = dir.file(QStringLiteral("backup"));
        // The backup is taken while the child is still running and is killed only afterwards, so
        // the copy overlaps live writes.
        const Status s = backup::create(dir.path(), target);
        child.kill();
        child.waitForFinished();
        QVERIFY2(s.ok(), qPrintable(s.error()));

        const QStringList tags = tagsIn(target + QStringLiteral("/thy.dat"));
        QVERIFY(!tags.contains(QStringLiteral("torn")));
        const QSet<QString> inBackup(tags.begin(), tags.end());
        // QSet::contains with a set checks for a subset: every tag reported before the backup
        // began must be in the copy.
        QVERIFY(inBackup.contains(committed));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/gly.dat")));
    }

    void restoreChecksBeforeItReplaces()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeFile(path);
        QVERIFY(rs().ensureOpen(path, databaseKey()));
        QVERIFY(rs().addBlankRecord());
        QVERIFY(rs().writeField(QStringLiteral("a"), QStringLiteral("kept")));
        QVERIFY(rs().writeField(QStringLiteral("c"), QStringLiteral("kept")));
        rs().closeAll();
        // Holds a configuration file beside the data file, so the backup and restore must carry it
        // too.
        QFile ini(dir.file(QStringLiteral("配置文件.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[x]\r\ny=1\r\n");
        ini.close();

        const QString good = dir.file(QStringLiteral("good"));
        QVERIFY(backup::create(dir.path(), good));
        QVERIFY(!backup::create(dir.path(), good)); // never into a folder that holds something

        // A damaged backup is refused and nothing in the run directory changes.
        const QString bad = dir.file(QStringLiteral("bad"));
        // Builds a backup with the real configuration file but an 8192-byte thy.dat of 'j' bytes,
        // which is not a database.
        QVERIFY(QDir().mkpath(bad));
        QVERIFY(QFile::copy(good + QStringLiteral("/配置文件.ini"), bad + QStringLiteral("/配置文件.ini")));
        QFile junk(bad + QStringLiteral("/thy.dat"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(8192, 'j'));
        junk.close();
        const QByteArray before = digest(path);
        QVERIFY(!backup::restore(bad, dir.path()));
        QCOMPARE(digest(path), before);

        // The good one brings the data back.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::remove(dir.file(QStringLiteral("配置文件.ini"))));
        const Status s = backup::restore(good, dir.path());
        QVERIFY2(s.ok(), qPrintable(s.error()));
        // "kept" comes back rather than "torn" because a and c were both written; b stays blank
        // and tagsIn does not compare it.
        QCOMPARE(tagsIn(path), QStringList{QStringLiteral("kept")});
        QVERIFY(QFileInfo::exists(dir.file(QStringLiteral("配置文件.ini"))));
    }
};

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
