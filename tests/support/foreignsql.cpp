/*
 * Opens a separate SQLCipher connection on a record-store file, keyed with the given key, and runs
 * statements on it through the C API. canWriteNow probes the write lock with a zero busy timeout,
 * ForeignWriter keeps an immediate transaction open for its whole life, and breakMemberReads swaps
 * the records table for a view whose card column fails when read, which mendMemberReads reverts.
 */
#include "support/foreignsql.h"

#include "shop/memberdb.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

namespace md::test {

ForeignConnection::ForeignConnection(const QString &path, const QString &key)
{
    // On failure m_open stays false, so every later exec returns false; the destructor still
    // closes whatever handle was made.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK)
        return;
    const QByteArray k = key.toUtf8();
    // A wrong key is not reported here; it shows only when a statement reads the file.
    m_open = sqlite3_key(m_db, k.constData(), int(k.size())) == SQLITE_OK;
}

ForeignConnection::~ForeignConnection()
{
    sqlite3_close_v2(m_db);
}

bool ForeignConnection::exec(const QString &sql)
{
    return m_open &&
           sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ForeignConnection::canWriteNow()
{
    if (!m_open)
        return false;
    // With a zero timeout, BEGIN IMMEDIATE fails at once when another connection holds the write
    // lock instead of waiting for it.
    sqlite3_busy_timeout(m_db, 0);
    const bool began = exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (began)
        exec(QStringLiteral("ROLLBACK"));
    return began;
}

bool runForeign(const QString &path, const QString &sql)
{
    return ForeignConnection(path).exec(sql);
}

ForeignWriter::ForeignWriter(const QString &path) : m_connection(path)
{
    // The write lock is taken at construction; holding() is false when it could not be taken.
    m_holding = m_connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

ForeignWriter::~ForeignWriter()
{
    if (m_holding)
        m_connection.exec(QStringLiteral("ROLLBACK"));
}

bool breakMemberReads(const QString &path)
{
    QStringList columns{QStringLiteral("_recno"), QStringLiteral("_deleted")};
    for (const QString &name : memberdb::fieldNames()) {
        const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
        // json() of a text that is no JSON fails when the row is read, not before.
        columns.append(name == memberdb::kCardNumber
                           ? QStringLiteral("json(%1 || '{') AS %1").arg(quoted)
                           : quoted);
    }
    return runForeign(path, QStringLiteral("ALTER TABLE records RENAME TO records_kept;"
                                           "CREATE VIEW records AS SELECT %1 FROM records_kept;")
                                .arg(columns.join(QLatin1Char(','))));
}

bool mendMemberReads(const QString &path)
{
    return runForeign(path, QStringLiteral("DROP VIEW records;"
                                           "ALTER TABLE records_kept RENAME TO records;"));
}

} // namespace md::test
