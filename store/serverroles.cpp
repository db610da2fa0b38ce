/*
 * Turns a fixed table-by-table rights list into SQL that gives the desks' role its access to one
 * schema. rightsOn places a table in one of three levels, judged by whether the schema is the
 * account file; deskGrants emits four schema-wide statements and then a REVOKE and a GRANT for
 * each table, so n tables give 4 + 2n statements.
 */
#include "store/serverroles.h"

#include "core/runpaths.h"
#include "store/recordcursor.h"

namespace md::store {
namespace {

// Read gives SELECT; Append adds INSERT; Write adds UPDATE and DELETE.
enum class Rights { Read, Append, Write };

Rights rightsOn(bool accounts, const QString &table)
{
    static const QStringList memberWrites{
        QStringLiteral("records"),       QStringLiteral("services"),
        QStringLiteral("stylists"),      QStringLiteral("card_discounts"),
        QStringLiteral("topup_bonuses"), QStringLiteral("payment_methods")};
    static const QStringList memberAppends{QStringLiteral("ledger"), QStringLiteral("ledger_items"),
                                           QStringLiteral("handovers"),
                                           QStringLiteral("handover_lines")};
    // Any table not named here, such as one added later, gets read rights only; ledger in the
    // account file is Read, in a member file Append.
    if (accounts)
        return table == QLatin1String("login_failures") ? Rights::Write
               : table == QLatin1String("audit")        ? Rights::Append
                                                        : Rights::Read;
    return memberWrites.contains(table)    ? Rights::Write
           : memberAppends.contains(table) ? Rights::Append
                                           : Rights::Read;
}

} // namespace

QStringList deskGrants(const QString &schema, const QStringList &tables)
{
    const QString s = quotedName(schema);
    // The account file is told apart only by its schema name.
    const bool accounts = schema == kAdminFileName;
    QStringList out{
        QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(s, kDeskRole),
        // The identity columns' counters: a new member's, a new ledger row's.
        QStringLiteral("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA %1 TO %2").arg(s, kDeskRole),
        // A table the administrator's role makes later (the ledger of a file made anew) can be
        // read and added to; more needs the set-up run again.
        QStringLiteral("ALTER DEFAULT PRIVILEGES FOR ROLE %3 IN SCHEMA %1 GRANT SELECT, INSERT ON "
                       "TABLES TO %2")
            .arg(s, kDeskRole, kAdminRole),
        QStringLiteral("ALTER DEFAULT PRIVILEGES FOR ROLE %3 IN SCHEMA %1 GRANT USAGE, SELECT ON "
                       "SEQUENCES TO %2")
            .arg(s, kDeskRole, kAdminRole)};
    for (const QString &table : tables) {
        const QString t = s + QLatin1Char('.') + quotedName(table);
        QString rights = QStringLiteral("SELECT");
        switch (rightsOn(accounts, table)) {
        case Rights::Write:
            rights = QStringLiteral("SELECT, INSERT, UPDATE, DELETE");
            break;
        case Rights::Append:
            rights = QStringLiteral("SELECT, INSERT");
            break;
        case Rights::Read:
            break;
        }
        // Whatever an earlier grant gave beyond these is taken back.
        out.append(QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(t, kDeskRole));
        out.append(QStringLiteral("GRANT %1 ON %2 TO %3").arg(rights, t, kDeskRole));
    }
    return out;
}

} // namespace md::store
