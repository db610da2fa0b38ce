/*
 * Does the whole-file work for any key and any numbered table: check a file, copy it with the
 * online backup, read a table's highest number and carry its counter on. KeyedFile owns one
 * handle, opened with open() before handle() or text() is used and closed with the object. Each
 * free function opens its own KeyedFile, so the handle is closed on every return path.
 */
#include "store/keyedfile.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace md::keyedfile {

// With copies deleted, each handle has one owner; sqlite3_close_v2 accepts null, so an object that
// was never opened is destroyed the same way.
KeyedFile::~KeyedFile()
{
    sqlite3_close_v2(m_db);
}

QString KeyedFile::error() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
}

// Create also makes a missing file, while ReadOnly and ReadWrite need it to exist. A wrong key is
// not seen here but at the first read of a page.
Status KeyedFile::open(const QString &path, const QString &key, Mode mode)
{
    const int flags = mode == Mode::ReadOnly    ? SQLITE_OPEN_READONLY
                      : mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE
                                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) != SQLITE_OK)
        return Status::failure(error());
    // SQLCipher 4.6 logs by source: a wrong key is an answer here, not a line on the terminal.
    sqlite3_exec(m_db, "PRAGMA cipher_log_level = NONE; PRAGMA cipher_log_source = NONE;", nullptr,
                 nullptr, nullptr);
    const QByteArray k = key.toUtf8();
    if (sqlite3_key(m_db, k.constData(), int(k.size())) != SQLITE_OK)
        return Status::failure(error());
    sqlite3_busy_timeout(m_db, 8000);
    return Status::success();
}

// The QString is built before finalize because the pointer from sqlite3_column_text lives only
// until then. A NULL cell and no row both give an empty text; only a step error fails.
Expected<QString> KeyedFile::text(const QByteArray &sql) const
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        return Status::failure(error());
    QString out;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return Status::failure(error());
    return out;
}

// The error names the path and falls back to the connection's message when quick_check failed or
// gave no text.
Status check(const QString &path, const QString &key)
{
    KeyedFile file;
    if (Status s = file.open(path, key, KeyedFile::Mode::ReadOnly); !s)
        return s;
    const Expected<QString> result = file.text("PRAGMA quick_check");
    if (!result || *result != QLatin1String("ok"))
        return Status::failure(path + QStringLiteral(": ") +
                               (!result || result->isEmpty() ? file.error() : *result));
    if (sqlite3_exec(file.handle(), "SELECT count(*) FROM fields, records LIMIT 1", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        return Status::failure(path + QStringLiteral(": ") + file.error());
    return Status::success();
}

// The destination is created when missing and written under the same key. As in the backup code,
// errors are held on the destination handle, and busy steps are retried every 20 ms without limit.
Status copy(const QString &from, const QString &to, const QString &key)
{
    KeyedFile src, dst;
    if (Status s = src.open(from, key, KeyedFile::Mode::ReadOnly); !s)
        return s;
    if (Status s = dst.open(to, key, KeyedFile::Mode::Create); !s)
        return s;
    sqlite3_backup *b = sqlite3_backup_init(dst.handle(), "main", src.handle(), "main");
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

qint64 highestNumber(const QString &path, const QString &key, const QString &table)
{
    if (!QFileInfo(path).isFile())
        return 0;
    KeyedFile file;
    if (!file.open(path, key, KeyedFile::Mode::ReadOnly))
        return 0;
    // Only the first statement takes the name as text, so its double quotes are doubled (a"b
    // becomes "a""b"). The second binds the name instead and is told apart by its parameter count.
    QString quoted = table;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    const QByteArray statements[] = {
        QStringLiteral("SELECT max(seq) FROM \"%1\"").arg(quoted).toUtf8(),
        QByteArrayLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?1")};
    const QByteArray name = table.toUtf8();
    qint64 highest = 0;
    for (const QByteArray &sql : statements) {
        sqlite3_stmt *st = nullptr;
        // A statement that does not prepare (no such table, no sqlite_sequence) leaves highest as
        // it was, and the larger of rows and counter wins.
        if (sqlite3_prepare_v2(file.handle(), sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
            if (sqlite3_bind_parameter_count(st) > 0)
                sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW)
                highest = std::max(highest, qint64(sqlite3_column_int64(st, 0)));
        }
        sqlite3_finalize(st);
    }
    return highest;
}

Status continueNumbering(const QString &path, const QString &key, const QString &table,
                         qint64 highest)
{
    KeyedFile file;
    if (Status s = file.open(path, key, KeyedFile::Mode::ReadWrite); !s)
        return s;
    // Only a table whose key counts in sqlite_sequence (every numbered table the program makes);
    // sqlite_sequence holds one row per name without a key of its own, hence update, else insert.
    const char *const statements[] = {
        "UPDATE sqlite_sequence SET seq = ?1 WHERE name = ?2 AND seq < ?1",
        "INSERT INTO sqlite_sequence (name, seq) SELECT ?2, ?1 WHERE EXISTS (SELECT 1 "
        "FROM sqlite_master WHERE name = ?2) AND NOT EXISTS (SELECT 1 FROM "
        "sqlite_sequence WHERE name = ?2)"};
    const QByteArray name = table.toUtf8();
    // The UPDATE only raises the counter (50 stays 50 for highest 40); the INSERT gives a counter
    // to an existing table that has none yet. name outlives each statement, as SQLITE_STATIC
    // needs.
    for (const char *sql : statements) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(file.handle(), sql, -1, &st, nullptr) != SQLITE_OK)
            return Status::success(); // no sqlite_sequence: no numbered table
        sqlite3_bind_int64(st, 1, highest);
        sqlite3_bind_text(st, 2, name.constData(), int(name.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return Status::failure(path + QStringLiteral(": ") + file.error());
    }
    return Status::success();
}

} // namespace md::keyedfile
