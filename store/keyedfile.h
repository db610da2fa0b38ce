#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

struct sqlite3;

namespace md::keyedfile {

// A record-store file opened straight with its key, for work on the whole file that the record
// store does not do: a re-encrypted copy, an online copy, a check before a restore.
class KeyedFile
{
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    KeyedFile() = default;
    ~KeyedFile();
    KeyedFile(const KeyedFile &) = delete;
    KeyedFile &operator=(const KeyedFile &) = delete;

    // The error says why, without the path.
    Status open(const QString &path, const QString &key, Mode mode);
    sqlite3 *handle() const { return m_db; }
    QString error() const;
    // The first column of the first row (empty when there is none).
    Expected<QString> text(const QByteArray &sql) const;

private:
    sqlite3 *m_db = nullptr;
};

// The file opens with the key, is sound (SQLite's quick check) and its records read.
Status check(const QString &path, const QString &key);
// A consistent copy of the file at `from` made at `to` under the same key, in one step of
// SQLite's online backup, so a program writing meanwhile never leaves a torn copy.
Status copy(const QString &from, const QString &to, const QString &key);
// The highest number a table keyed by `seq` holds or its counter ever gave (0: none, no such
// table, or a file that does not open).
qint64 highestNumber(const QString &path, const QString &key, const QString &table);
// The table numbers its next row after `highest` (when it counts more than that already, it
// goes on from there).
Status continueNumbering(const QString &path, const QString &key, const QString &table,
                         qint64 highest);

} // namespace md::keyedfile
