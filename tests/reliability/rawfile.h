#pragma once

// A record-store file read straight through SQLCipher's C API, past the product's store: its
// integrity and its rows as they are on disk.
#include "core/runpaths.h"
#include "store/rekey.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

namespace reliability {

struct RawRows
{
    QString integrity; // "ok", the first problem integrity_check reports, or why it could not run
    QList<QStringList> rows; // _recno, _deleted, then the asked columns, in record order
    QString error;           // empty when the rows were read
};

// One connection kept for many reads: the key is derived once, and each read sees what other
// processes committed (a journal a killed process left behind is rolled back first).
class RawFile final
{
public:
    explicit RawFile(const QString &path, const QString &key = md::databaseKey())
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            return;
        const QByteArray k = key.toUtf8();
        sqlite3_key(m_db, k.constData(), int(k.size()));
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~RawFile() { sqlite3_close_v2(m_db); }
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;

    RawRows read(const QStringList &columns)
    {
        RawRows out;
        const QList<QStringList> check = select(QStringLiteral("PRAGMA integrity_check"), 1);
        out.integrity = m_error.isEmpty() ? check.value(0).value(0) : m_error;
        QStringList quoted{QStringLiteral("_recno"), QStringLiteral("_deleted")};
        for (const QString &c : columns)
            quoted.append(QLatin1Char('"') + c + QLatin1Char('"'));
        out.rows = select(QStringLiteral("SELECT %1 FROM records ORDER BY _recno")
                              .arg(quoted.join(QLatin1Char(','))),
                          int(quoted.size()));
        out.error = m_error;
        return out;
    }

private:
    QList<QStringList> select(const QString &sql, int columns)
    {
        m_error.clear();
        QList<QStringList> rows;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return rows;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < columns; ++i) {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                row.append(t ? QString::fromUtf8(t, sqlite3_column_bytes(st, i)) : QString());
            }
            rows.append(row);
        }
        if (rc != SQLITE_DONE)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        return rows;
    }

    sqlite3 *m_db = nullptr;
    QString m_error;
};

inline RawRows readRaw(const QString &path, const QStringList &columns)
{
    RawFile file(path);
    return file.read(columns);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace reliability
