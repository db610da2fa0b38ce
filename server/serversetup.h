#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace md::store {

struct ServerSetUp
{
    QString database;
    QString deskConnection;  // for the desks' 配置文件.ini: 连接
    QString adminConnection; // for opsadmin's: 管理连接
    bool madeMembers = false, madeAccounts = false;
};

// memberdesk --server-setup: with the server's administrator login (adminLogin, a libpq
// connection text), makes the two roles when missing (as logins without a password: the owner
// gives them one), hands the shop's existing schemas to the administrator's role, makes the shared
// schema and the two files with all their tables as that role when they are missing, and grants
// the desks' role its rights. Safe to run again (after an upgrade that adds a table, say).
Expected<ServerSetUp> setUpServer(const QString &adminLogin, const QString &memberPath,
                                  const QString &adminPath);

} // namespace md::store
