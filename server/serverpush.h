#pragma once

#include "core/result.h"

#include <QString>

#include <future>

namespace md::store {

struct PushReport
{
    qint64 members = 0;
    qint64 ledgerRows = 0;
    qint64 accounts = 0;
    qint64 auditRows = 0;
};

// Moves a shop onto a server: copies the member file and the account file (each with the tables
// beside its records) into the server's empty database in one transaction, refusing a database
// that already holds them; counts and the ledger are checked before the commit, and the ledger
// once more through the server afterwards.
Expected<PushReport> pushToServer(const QString &memberPath, const QString &adminPath,
                                  const QString &key, const QString &server);

// The keys a push of the member file at memberPath will need (its own, and those of the files
// the program's definitions are read from), derived in threads of their own: to run beside
// the login that comes first. The keys stay in this process's memory.
std::future<void> preparePush(const QString &memberPath, const QString &key);

} // namespace md::store
