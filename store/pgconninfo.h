#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

typedef struct pg_conn PGconn;

namespace md::store::pgconninfo {

// What 连接 may hold, checked before anything is sent to a server: a text libpq can read (when it
// cannot, the error says so without repeating any of it: it may hold a secret); no password (it
// belongs in libpq's password file or service file, not in 配置文件.ini); and a server that is
// not on this machine (any host but a Unix socket, localhost, 127.0.0.0/8 or ::1, from the text
// or its service entry) only with the server's certificate verified (sslmode verify-full or
// verify-ca).
Status check(const QString &conninfo);

// What every connection of the desks sets unless the text (or its service entry) says otherwise:
// a desk never waits without bound on a server that stopped answering or on another desk's lock.
// Keys and values for PQconnectdbParams, placed before the expanded text so that the text wins.
QList<std::pair<QByteArray, QByteArray>> connectionDefaults();

// A connection made with those defaults (null only when out of memory); the caller checks its
// status and finishes it.
PGconn *connect(const QString &conninfo);

// The operator's text for a statement the server gave up on (a lock held by another desk past
// lock_timeout, a statement past statement_timeout), or empty for any other SQLSTATE.
QString busyText(const QString &sqlState);

} // namespace md::store::pgconninfo
