/*
 * Backs up and restores the run directory: the keyed databases are copied page by page with
 * SQLite's online backup under databaseKey(), the other files byte for byte. create() fills a new
 * or empty target and checks each database copy as it is made. restore() checks every database in
 * the source before anything is replaced, then drops the record store's connections and copies
 * each file present in the source over its target. The member file is moved in only after its
 * ledger counter is carried past the highest number of both the backup and the file it replaces.
 * The restore ends by journaling itself in gly.dat and closing the store.
 */
#include "store/backup.h"

#include "core/runpaths.h"
#include "store/admindb.h"
#include "store/recordstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

namespace md::backup {
namespace {

// Databases go through openKeyed and the backup API; plain files are copied byte for byte, the
// second from a subdirectory that copyWhole creates at the target.
const QStringList kDatabases = {QStringLiteral("gly.dat"), QStringLiteral("thy.dat")};
const QStringList kPlainFiles = {QStringLiteral("配置文件.ini"), QStringLiteral("图片/gx.ini")};

struct Db
{
    sqlite3 *db = nullptr;
    // sqlite3_close_v2 accepts null, so every early return below closes the handle, whether or not
    // the open got as far as making one.
    ~Db() { sqlite3_close_v2(db); }
    QString error() const
    {
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    }
};

// A failed open or key gives an error without the path, which callers add. With SQLCipher a wrong
// key shows only when a page is read, as check() does. The 8 s busy timeout lets a read wait out
// another connection's write lock.
Status openKeyed(Db &db, const QString &path, int flags)
{
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db.db, flags, nullptr) != SQLITE_OK)
        return Status::failure(db.error());
    sqlite3_exec(db.db, "PRAGMA cipher_log_level = NONE;", nullptr, nullptr, nullptr);
    const QByteArray key = databaseKey().toUtf8();
    if (sqlite3_key(db.db, key.constData(), int(key.size())) != SQLITE_OK)
        return Status::failure(db.error());
    sqlite3_busy_timeout(db.db, 8000);
    return Status::success();
}

// Proves a database file opens with the access password and is sound.
Status check(const QString &path)
{
    Db db;
    if (Status s = openKeyed(db, path, SQLITE_OPEN_READONLY); !s)
        return s;
    sqlite3_stmt *st = nullptr;
    // quick_check answers "ok" for a sound file, else a text naming the first problem; no row at
    // all falls back to the connection's error.
    if (sqlite3_prepare_v2(db.db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK)
        return Status::failure(path + QStringLiteral(": ") + db.error());
    QString result;
    if (sqlite3_step(st) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (result != QLatin1String("ok"))
        return Status::failure(path + QStringLiteral(": ") +
                               (result.isEmpty() ? db.error() : result));
    // Fails when either the fields or the records table is missing or unreadable, so a sound
    // SQLite file of another kind is refused.
    if (sqlite3_exec(db.db, "SELECT count(*) FROM fields, records LIMIT 1", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return Status::failure(path + QStringLiteral(": ") + db.error());
    return Status::success();
}

Status copyDatabase(const QString &from, const QString &to)
{
    Db src, dst;
    if (Status s = openKeyed(src, from, SQLITE_OPEN_READONLY); !s)
        return s;
    if (Status s = openKeyed(dst, to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !s)
        return s;
    // Backup errors are kept on the destination handle, hence dst.error() on both failures. BUSY
    // and LOCKED are retried every 20 ms with no limit; any other code ends the loop, and only
    // DONE counts as a full copy.
    sqlite3_backup *b = sqlite3_backup_init(dst.db, "main", src.db, "main");
    if (!b)
        return Status::failure(from + QStringLiteral(": ") + dst.error());
    int rc;
    // One step for the whole file: the copy is one snapshot of the source.
    while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
        sqlite3_sleep(20);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        return Status::failure(from + QStringLiteral(": ") + dst.error());
    return Status::success();
}

// Reads the whole source into memory; QSaveFile writes beside the target and renames it on commit,
// so a failed copy leaves the old target as it was.
Status copyWhole(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return Status::failure(from + QStringLiteral(": ") + in.errorString());
    QDir().mkpath(QFileInfo(to).absolutePath());
    QSaveFile out(to);
    // flush() first: the commit would otherwise replace the target even when the last write fails.
    const QByteArray bytes = in.readAll();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush() ||
        !out.commit())
        return Status::failure(to + QStringLiteral(": ") + out.errorString());
    return Status::success();
}

// The highest ledger number the member file at path ever gave (0: none, or no ledger).
qint64 highestLedgerNumber(const QString &path)
{
    // Takes the larger of the rows' highest seq and the counter in sqlite_sequence, which can run
    // ahead of the rows: rows up to 40 with the counter at 45 give 45. A statement that does not
    // prepare leaves the value as it was; a file that does not open gives 0.
    if (!QFileInfo(path).isFile())
        return 0;
    Db db;
    if (!openKeyed(db, path, SQLITE_OPEN_READONLY))
        return 0;
    qint64 highest = 0;
    for (const char *sql :
         {"SELECT max(seq) FROM ledger", "SELECT seq FROM sqlite_sequence WHERE name = 'ledger'"}) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db.db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            highest = std::max(highest, qint64(sqlite3_column_int64(st, 0)));
        sqlite3_finalize(st);
    }
    return highest;
}

// The restored member file numbers its next ledger row after `highest`.
Status continueNumbering(const QString &path, qint64 highest)
{
    Db db;
    if (Status s = openKeyed(db, path, SQLITE_OPEN_READWRITE); !s)
        return s;
    // Only a ledger whose key counts in sqlite_sequence (every ledger the program makes); the
    // table holds one row per name without a key of its own, hence update, else insert.
    const char *const statements[] = {
        "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'ledger' AND seq < ?1",
        "INSERT INTO sqlite_sequence (name, seq) SELECT 'ledger', ?1 WHERE EXISTS (SELECT 1 "
        "FROM sqlite_master WHERE name = 'ledger') AND NOT EXISTS (SELECT 1 FROM "
        "sqlite_sequence WHERE name = 'ledger')"};
    // The UPDATE only raises: a counter at 50 stays 50 for highest 40, and one at 30 becomes 40.
    // The INSERT covers a ledger that has no counter row yet, and adds nothing when there is no
    // ledger table.
    for (const char *sql : statements) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db.db, sql, -1, &st, nullptr) != SQLITE_OK)
            return Status::success(); // no sqlite_sequence: no ledger to number
        sqlite3_bind_int64(st, 1, highest);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return Status::failure(path + QStringLiteral(": ") + db.error());
    }
    return Status::success();
}

} // namespace

// The target must be missing or empty, so the backup never mixes with other files. Sources missing
// from the run directory are skipped, but at least one file must be copied, and the first failure
// stops the backup where it is.
Status create(const QString &runDirectory, const QString &target)
{
    QDir dir(target);
    if (dir.exists() && !dir.isEmpty())
        return Status::failure(QStringLiteral("备份目录不是空的：") + target);
    if (!QDir().mkpath(target))
        return Status::failure(QStringLiteral("无法创建备份目录：") + target);
    int copied = 0;
    for (const QString &name : kDatabases) {
        const QString from = runDirectory + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        if (Status s = copyDatabase(from, target + QLatin1Char('/') + name); !s)
            return s;
        if (Status s = check(target + QLatin1Char('/') + name); !s)
            return s;
        ++copied;
    }
    for (const QString &name : kPlainFiles) {
        const QString from = runDirectory + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        if (Status s = copyWhole(from, target + QLatin1Char('/') + name); !s)
            return s;
        ++copied;
    }
    if (copied == 0)
        return Status::failure(QStringLiteral("没有可备份的数据：") + runDirectory);
    return Status::success();
}

Status restore(const QString &source, const QString &runDirectory, const memberbook::Actor &by)
{
    // Check everything before anything is replaced.
    int found = 0;
    for (const QString &name : kDatabases) {
        const QString from = source + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        if (Status s = check(from); !s)
            return s;
        ++found;
    }
    if (found == 0)
        return Status::failure(QStringLiteral("备份中没有数据库：") + source);

    const QString members = QStringLiteral("thy.dat");
    const QString accounts = runDirectory + QStringLiteral("/gly.dat");
    const qint64 held = highestLedgerNumber(source + QLatin1Char('/') + members);
    store::RecordStore::instance().dropConnections();
    // Read after dropConnections and before the loop overwrites thy.dat; read after the loop, it
    // would be the backup's own number.
    const qint64 replaced = highestLedgerNumber(runDirectory + QLatin1Char('/') + members);
    // Files missing from the backup are skipped, which leaves the run directory's copy in place.
    for (const QString &name : kDatabases + kPlainFiles) {
        const QString from = source + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        const QString to = runDirectory + QLatin1Char('/') + name;
        // A journal left by a crash belongs to the file being replaced, never to the restored one.
        QFile::remove(to + QStringLiteral("-journal"));
        QFile::remove(to + QStringLiteral("-wal"));
        QFile::remove(to + QStringLiteral("-shm"));
        if (name != members) {
            if (Status s = copyWhole(from, to); !s)
                return s;
            continue;
        }
        // Numbered on beside the target, then moved over it whole.
        const QString temp = to + QStringLiteral(".restore");
        Status s = copyWhole(from, temp);
        if (s)
            s = continueNumbering(temp, std::max(held, replaced));
        std::error_code moved;
        if (s) {
            // rename replaces the target in one step; on any failure the temporary file is removed
            // and the error returned.
            std::filesystem::rename(QFile::encodeName(temp).constData(),
                                    QFile::encodeName(to).constData(), moved);
            if (moved)
                s = Status::failure(to + QStringLiteral(": ") +
                                    QString::fromStdString(moved.message()));
        }
        if (!s) {
            QFile::remove(temp);
            return s;
        }
    }
    // With no accounts file there is nowhere to journal, and the restore counts as done.
    if (!QFileInfo(accounts).isFile())
        return Status::success();
    const QString note =
        QStringLiteral("备份：%1；备份中账目最大编号 %2；被替换的会员文件账目最大编号 %3")
            .arg(QDir::toNativeSeparators(QFileInfo(source).absoluteFilePath()))
            .arg(held)
            .arg(replaced);
    // closeAll runs whether or not the journal was written; a failed journal is reported with the
    // files already restored.
    const Status journaled = admindb::journalRestore(accounts, by, note);
    store::RecordStore::instance().closeAll();
    if (!journaled)
        return Status::failure(QStringLiteral("备份已恢复，但未能记入操作记录：") +
                               journaled.error());
    return Status::success();
}

} // namespace md::backup
