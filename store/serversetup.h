#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace md::store {

// The server's two roles. The desks' may read the shop's files and write members, the ledger's
// new rows, the price list, the audit's new rows and the login failures; it may not change or
// delete a ledger or audit row, write the accounts or make tables. The administrator's owns
// everything: opsadmin, the push and the set-up use it.
inline const QString kDeskRole = QStringLiteral("memberdesk_desk");
inline const QString kAdminRole = QStringLiteral("memberdesk_admin");

// The statements that give the desks' role its rights on one file's schema, which holds tables
// (the account file is the schema named gly.dat; any other is a member file). Run by the
// administrator's role or the server's administrator.
QStringList deskGrants(const QString &schema, const QStringList &tables);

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
