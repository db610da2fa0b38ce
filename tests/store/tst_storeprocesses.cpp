// The store shared by two processes, and a process killed in the middle of a transaction.
#include "store/recordstore.h"
#include "support/testenv.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>

using namespace md;
using namespace md::store;

namespace {

// Every file in these tests is keyed with this passphrase, both here and in the child's arguments,
// so both processes can open the same file.
const QString kKey = QStringLiteral("%!+8");

RecordStore &rs() { return RecordStore::instance(); }

// Leaves a closed file with three 30-character text fields, encrypted under kKey, so the child and
// this process both start from a file on disk that neither holds open.
void makeFile(const QString &path)
{
    const FieldList fields{{QStringLiteral("a"), FieldType::Text, 30},
                           {QStringLiteral("b"), FieldType::Text, 30},
                           {QStringLiteral("c"), FieldType::Text, 30}};
    QVERIFY(rs().create(path, fields));
    QVERIFY(rs().open(path));
    QVERIFY(rs().setPassword(kKey));
    rs().closeAll();
}

// The helper program both tests drive; its first argument picks the mode, "write" or "hold".
QString childPath() { return test::binaryDir() + QStringLiteral("/storechild"); }

// Straight through SQLite: the integrity of the file and its rows as (a, b, c).
struct FileCheck
{
    QString integrity;
    QList<QStringList> rows;
};

// Opens the file with plain SQLite calls and kKey rather than through the store, so the check
// shows what is on disk; rows come back in _recno order and a null column becomes an empty string.
FileCheck checkFile(const QString &path)
{
    FileCheck out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray key = kKey.toUtf8();
    sqlite3_key(db, key.constData(), int(key.size()));
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        out.integrity = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT a, b, c FROM records ORDER BY _recno", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < 3; ++i) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
            row.append(t ? QString::fromUtf8(t) : QString());
        }
        out.rows.append(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

} // namespace

class TestStoreProcesses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        rs().closeAll();
        rs().dropConnections();
    }

    // One process writes while this one reads and writes the same file: every commit of both
    // lands, and neither side fails on the other's lock.
    void twoProcessesShareOneFile()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("gly.dat"));
        makeFile(path);
        QProcess child;
        // The child is asked for 150 records, which the final row count expects on top of this
        // side's commits.
        child.start(childPath(), {QStringLiteral("write"), path, kKey, QStringLiteral("1"),
                                  QStringLiteral("150")});
        QVERIFY(child.waitForStarted());

        int ours = 0;
        // Keeps going until the child has exited and this side has made at least 60 commits of its
        // own, so the two writers overlap; 2000 rounds is the cap.
        while (child.state() != QProcess::NotRunning || ours < 60) {
            QVERIFY2(ours < 2000, "the child never finished");
            QVERIFY(rs().ensureOpen(path, kKey));
            const QString tag = QStringLiteral("p%1").arg(ours);
            // The record and all three fields go in one transaction, so a row either side reads
            // has a == b == c; a failed write skips the remaining fields and becomes the
            // transaction's status.
            const Status s = rs().inTransaction([&] {
                Status w = rs().addBlankRecord();
                for (const char *f : {"a", "b", "c"})
                    if (w)
                        w = rs().writeField(QString::fromLatin1(f), tag);
                return w;
            });
            QVERIFY2(s.ok(), qPrintable(s.error()));
            ++ours;
            // Read back everything while the other side keeps writing.
            const int count = rs().recordCount().valueOr(-1);
            QVERIFY(count >= ours);
            QVERIFY(rs().goTo(count));
            QVERIFY(!rs().readText(QStringLiteral("a")).value().isEmpty());
            // A 5 ms wait lets QProcess notice the child's exit, so state() can change and the
            // loop can end.
            child.waitForFinished(5);
        }
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        const FileCheck file = checkFile(path);
        QCOMPARE(file.integrity, QStringLiteral("ok"));
        // Every commit of both sides is present: the 150 asked of the child plus ours.
        QCOMPARE(file.rows.size(), 150 + ours);
        QSet<QString> tags;
        for (const QStringList &row : file.rows) {
            QCOMPARE(row.at(1), row.at(0));
            QCOMPARE(row.at(2), row.at(0));
            tags.insert(row.at(0));
        }
        // Distinct tags equal the row count, so no record was written twice and the two sides'
        // tags never collide.
        QCOMPARE(tags.size(), 150 + ours);
    }

    // A process killed inside a transaction leaves its record absent, never half-written.
    void killedInsideATransaction()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeFile(path);
        QProcess child;
        child.start(childPath(), {QStringLiteral("hold"), path, kKey});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        // Output is accumulated because the marker may arrive split across reads; the wait also
        // ends if the child stops first.
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("inside") ||
                                     child.state() == QProcess::NotRunning,
                                 20000);
        // A child that exited before the marker would make the kill meaningless, so it must still
        // be running.
        QCOMPARE(child.state(), QProcess::Running);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        const FileCheck file = checkFile(path);
        QCOMPARE(file.integrity, QStringLiteral("ok"));
        // The child's only record was uncommitted when it died, so the file holds none.
        QCOMPARE(file.rows.size(), 0);
        // The store opens it again and writes on.
        QVERIFY(rs().ensureOpen(path, kKey));
        QVERIFY(rs().addBlankRecord());
        QCOMPARE(rs().recordCount().valueOr(-1), 1);
    }

    // Killed at random moments while committing: every reported commit is there, whole.
    void killedAtRandomMoments()
    {
        test::TempRunDir dir;
        const QString path = dir.file(QStringLiteral("thy.dat"));
        makeFile(path);
        int next = 1;
        QSet<QString> reported;
        for (int round = 0; round < 12; ++round) {
            QProcess child;
            child.start(childPath(), {QStringLiteral("write"), path, kKey,
                                      QString::number(next), QStringLiteral("100000")});
            QVERIFY(child.waitForStarted());
            // Let it commit a few, then kill it wherever it is.
            const int wanted = 1 + int(QRandomGenerator::global()->bounded(8));
            QByteArray out;
            QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).count('\n') >= wanted,
                                     30000);
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            // Lines printed just before the kill may still be buffered in the pipe.
            out += child.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n'))
                if (line.startsWith("committed "))
                    reported.insert(QString::fromLatin1(line.mid(10)));
            const FileCheck file = checkFile(path);
            QCOMPARE(file.integrity, QStringLiteral("ok"));
            QSet<QString> present;
            for (const QStringList &row : file.rows) {
                QVERIFY2(row.at(1) == row.at(0) && row.at(2) == row.at(0), "half-written record");
                present.insert(row.at(0));
            }
            // Reported tags build up over all rounds, as the file does; rows present but never
            // reported are allowed, since a kill can land between a commit and its line.
            QVERIFY(present.contains(reported));
            // Each round starts 100000 numbers on, so tags from different rounds cannot collide.
            next += 100000;
        }
    }
};

QTEST_GUILESS_MAIN(TestStoreProcesses)
#include "tst_storeprocesses.moc"
