#pragma once

#include <QString>
#include <QStringList>

namespace md::store {

// The server's two roles. The desks' may read the shop's files and write members, the ledger's
// new rows, the handovers' new rows, the price list, the audit's new rows and the login failures;
// it may not change or delete a ledger or audit row, write the accounts or make tables. The
// administrator's owns everything: opsadmin, the push and the set-up use it.
inline const QString kDeskRole = QStringLiteral("memberdesk_desk");
inline const QString kAdminRole = QStringLiteral("memberdesk_admin");

// The statements that give the desks' role its rights on one file's schema, which holds tables
// (the account file is the schema named gly.dat; any other is a member file). Run by the
// administrator's role or the server's administrator.
QStringList deskGrants(const QString &schema, const QStringList &tables);

} // namespace md::store
