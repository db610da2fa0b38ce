#pragma once

// A record-store file reached past the program's store, through SQLCipher's C API, as another
// program or a support tool would reach it: statements run on it, its write lock held, its
// member rows made unreadable.
#include "core/runpaths.h"
#include "store/rekey.h"

#include <QString>

struct sqlite3;

namespace md::test {

// A connection of its own to the file, keyed, closed when the object goes.
class ForeignConnection final
{
public:
    explicit ForeignConnection(const QString &path, const QString &key = databaseKey());
    ~ForeignConnection();
    ForeignConnection(const ForeignConnection &) = delete;
    ForeignConnection &operator=(const ForeignConnection &) = delete;

    bool isOpen() const { return m_open; }
    bool exec(const QString &sql);
    // True when this connection could start writing right now, without waiting.
    bool canWriteNow();

private:
    sqlite3 *m_db = nullptr;
    bool m_open = false;
};

// Runs statements on the file on a connection of its own.
bool runForeign(const QString &path, const QString &sql);

// Another program in the middle of a write: holds the file's write lock until destroyed, so that
// this process's writes fail once the store's busy timeout has passed.
class ForeignWriter final
{
public:
    explicit ForeignWriter(const QString &path = memberDatabasePath());
    ~ForeignWriter();
    ForeignWriter(const ForeignWriter &) = delete;
    ForeignWriter &operator=(const ForeignWriter &) = delete;
    bool holding() const { return m_holding; }

private:
    ForeignConnection m_connection;
    bool m_holding = false;
};

// Every member record of the file reads with an error from now on (its schema, record count and
// ledger stay readable): the store's read fails in the middle of an operation.
bool breakMemberReads(const QString &path = memberDatabasePath());
bool mendMemberReads(const QString &path = memberDatabasePath());

} // namespace md::test
