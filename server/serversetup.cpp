/*
 * Prepares a PostgreSQL server for the shop through one administrator connection, in three stages.
 * The first transaction makes the two roles, sets the database's rights and hands existing shop
 * schemas, tables and md_ objects to the administrator's role. makeFiles then connects through the
 * record store as that role to make the missing files and tables. A second transaction grants the
 * desks' role its rights and runs md_guard on every file. Each stage reads the server's catalogue
 * afresh, because the one before may have changed it, and any failure ends the setup with that
 * stage's status.
 */
#include "server/serversetup.h"

#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/catalogue.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/pgconninfo.h"
#include "store/recordcursor.h"
#include "store/serverroles.h"

#include <QFileInfo>

#include <libpq-fe.h>

#include <vector>

namespace md::store {
namespace {

// One connection of the server's administrator login.
struct Server
{
    // Owned by this struct: the destructor closes it, so every early return in setUpServer
    // releases the connection.
    PGconn *pg = nullptr;
    ~Server()
    {
        if (pg)
            PQfinish(pg);
    }

    // Prefers the result's own message; falls back to the connection's message when there is no
    // result or its message is blank, for example when PQexecParams returned null.
    QString error(PGresult *r) const
    {
        const QString e = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(pg));
        return e.trimmed().isEmpty() ? QString::fromUtf8(PQerrorMessage(pg)).trimmed()
                                     : e.trimmed();
    }

    // Runs one statement with text parameters ($1, $2…) and returns every row as strings.
    // Parameter types are left for the server to infer. A NULL comes back as an empty string, the
    // way libpq's PQgetvalue reports it.
    Expected<QList<QStringList>> rows(const QString &sql, const QStringList &binds = {})
    {
        // Each bind is converted to UTF-8 first and its pointer is taken only afterwards, so
        // `data` holds every buffer until PQexecParams returns.
        QList<QByteArray> data;
        std::vector<const char *> values;
        for (const QString &b : binds)
            data.append(b.toUtf8());
        for (const QByteArray &b : data)
            values.push_back(b.constData());
        PGresult *r = PQexecParams(pg, sql.toUtf8().constData(), int(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0);
        const ExecStatusType st = PQresultStatus(r);
        // A command with no rows (PGRES_COMMAND_OK) counts as success and yields an empty list, so
        // exec() can share this path.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            const QString e = error(r);
            PQclear(r);
            return Status::failure(e);
        }
        QList<QStringList> out;
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int k = 0; k < PQnfields(r); ++k)
                row.append(QString::fromUtf8(PQgetvalue(r, i, k)));
            out.append(row);
        }
        PQclear(r);
        return out;
    }

    // Drops any rows and keeps only success or the server's error text.
    Status exec(const QString &sql) { return rows(sql).status(); }

    // Every statement in one transaction; the first failure rolls it back.
    Status transaction(const QStringList &statements)
    {
        // If BEGIN itself fails, no statement runs and the ROLLBACK below is still sent before
        // BEGIN's failure is returned. A failing COMMIT is returned as the result.
        Status s = exec(QStringLiteral("BEGIN"));
        for (int i = 0; s && i < statements.size(); ++i)
            s = exec(statements.at(i));
        if (s)
            return exec(QStringLiteral("COMMIT"));
        (void)exec(QStringLiteral("ROLLBACK"));
        return s;
    }

    // The shop's files: the schemas holding a field list and records.
    Expected<QStringList> fileSchemas()
    {
        // A schema counts as a shop file only when both a 'fields' and a 'records' table (plain or
        // partitioned) live in it. The count is exactly 2 only when both names are present, since
        // a name is unique within one schema.
        const Expected<QList<QStringList>> found = rows(QStringLiteral(
            "SELECT n.nspname FROM pg_catalog.pg_namespace n WHERE (SELECT count(*) FROM "
            "pg_catalog.pg_class c WHERE c.relnamespace = n.oid AND c.relkind IN ('r', 'p') AND "
            "c.relname IN ('fields', 'records')) = 2 ORDER BY 1"));
        if (!found)
            return found.status();
        QStringList out;
        for (const QStringList &row : found.value())
            out.append(row.first());
        return out;
    }

    // Only the schema's plain and partitioned tables, sorted by name; views and sequences are left
    // out.
    Expected<QStringList> tablesOf(const QString &schema)
    {
        const Expected<QList<QStringList>> found =
            rows(QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c JOIN "
                                "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE "
                                "n.nspname = $1 AND c.relkind IN ('r', 'p') ORDER BY 1"),
                 {schema});
        if (!found)
            return found.status();
        QStringList out;
        for (const QStringList &row : found.value())
            out.append(row.first());
        return out;
    }
};

// A libpq value, quoted where it must be.
QString conninfoValue(const QString &v)
{
    // Bare values pass unchanged. An empty value or one with a space, quote or backslash is
    // wrapped in single quotes after escaping: `a'b` becomes `'a\'b'`, and an empty value becomes
    // `''`.
    if (!v.isEmpty() && !v.contains(QLatin1Char(' ')) && !v.contains(QLatin1Char('\'')) &&
        !v.contains(QLatin1Char('\\')))
        return v;
    QString q = v;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// The administrator's connection text for another role: the same server, database and TLS
// settings, that role's name; no password and no options (the desks' own defaults apply).
QString connectionAs(const QString &conninfo, const QString &role)
{
    // Parsing reports only the keywords the text sets. The parts come out in the order of libpq's
    // option array, not the order they were written in.
    QStringList parts;
    char *err = nullptr;
    if (PQconninfoOption *opts = PQconninfoParse(conninfo.toUtf8().constData(), &err)) {
        for (PQconninfoOption *o = opts; o->keyword; ++o) {
            const QByteArray key(o->keyword);
            // user, password and options are dropped. The role is appended as user below, and the
            // administrator's `-c role=` option must not carry over into a desk's connection.
            if (!o->val || key == "user" || key == "password" || key == "options")
                continue;
            parts.append(QString::fromLatin1(key) + QLatin1Char('=') +
                         conninfoValue(QString::fromUtf8(o->val)));
        }
        PQconninfoFree(opts);
    }
    // On a parse failure `parts` stays empty and the result is just `user=<role>`.
    if (err)
        PQfreemem(err);
    parts.append(QStringLiteral("user=") + role);
    return parts.join(QLatin1Char(' '));
}

// Opens a connection through pgconninfo and turns a missing or failed connection into one failure
// message, freeing the handle on the way out.
Expected<PGconn *> connect(const QString &conninfo)
{
    PGconn *pg = pgconninfo::connect(conninfo);
    if (!pg || PQstatus(pg) != CONNECTION_OK) {
        const QString e = pg ? QString::fromUtf8(PQerrorMessage(pg)).simplified()
                             : QStringLiteral("out of memory");
        if (pg)
            PQfinish(pg);
        return Status::failure(QStringLiteral("无法连接数据库服务器：") + e);
    }
    // Every query and value here goes through toUtf8/fromUtf8, so the session must exchange UTF-8
    // whatever the server's default is.
    PQsetClientEncoding(pg, "UTF8");
    return pg;
}

// The shop's files made, as the administrator's role, where they are missing; every table the
// desks use made now, so that they never make one.
Status makeFiles(const QString &asAdmin, const QString &memberPath, const QString &adminPath,
                 ServerSetUp &out)
{
    // Points the process-wide record store at the server as the administrator's role. The empty
    // choice at the end undoes this, after every connection has been closed.
    RecordStore::choose(asAdmin);
    RecordStore &rs = RecordStore::instance();
    Status s = Status::success();
    // An unknown presence, when the server could not be asked, stops the setup. Only an absent
    // member file is initialised, and out.madeMembers records that.
    const Presence members = rs.exists(memberPath);
    if (members.isUnknown())
        s = Status::failure(members.error());
    else if (members.isAbsent()) {
        const memberdb::InitResult made = memberdb::initialise(memberPath);
        s = made.status;
        out.madeMembers = made.created;
    }
    if (s) {
        // Opened even when it already existed, so that the ledger and its index are set up before
        // the ensure calls that follow.
        const memberdb::OpenResult opened = memberdb::open(memberPath); // the ledger, the index
        if (!opened.ok())
            s = Status::failure(memberPath + QStringLiteral("：") + opened.message() +
                                QLatin1Char(' ') + opened.detail);
    }
    if (s)
        s = memberbook::ensureLedgerIndexes();
    if (s)
        s = catalogue::ensureTables();
    if (s)
        s = handover::ensureTables();
    // After an earlier failure this is faked as present, so neither branch below runs and the
    // earlier failure stays the one reported.
    const Presence accounts = s ? rs.exists(adminPath) : Presence::of(true);
    if (accounts.isUnknown())
        s = Status::failure(accounts.error());
    else if (s && accounts.isAbsent()) {
        s = admindb::create(adminPath, admindb::Layout::FourFields);
        out.madeAccounts = s.ok();
    }
    if (s)
        s = admindb::ensureTables(adminPath);
    // Runs on success and failure alike, so a failed setup leaves no connection open and no server
    // chosen.
    rs.closeAll();
    rs.dropConnections();
    RecordStore::choose(QString());
    return s;
}

} // namespace

Expected<ServerSetUp> setUpServer(const QString &adminLogin, const QString &memberPath,
                                  const QString &adminPath)
{
    // The login text is checked before any connection is attempted.
    if (Status s = pgconninfo::check(adminLogin); !s)
        return s;
    Server server;
    Expected<PGconn *> made = connect(adminLogin);
    if (!made)
        return made.status();
    server.pg = made.value();
    const Expected<QList<QStringList>> who = server.rows(
        QStringLiteral("SELECT current_database(), rolsuper FROM pg_catalog.pg_roles WHERE "
                       "rolname = current_user"));
    if (!who)
        return who.status();
    // An empty result means current_user has no row in pg_roles, so the login's rights cannot be
    // judged.
    if (who->isEmpty())
        return Status::failure(QStringLiteral("无法读取当前登录的权限"));
    ServerSetUp out;
    out.database = who->first().value(0);
    // libpq returns a boolean column as the text "t" or "f".
    const bool super = who->first().value(1) == QLatin1String("t");
    // quotedName quotes the database as an SQL name for the GRANT statements below.
    const QString db = quotedName(out.database);

    // The roles and the database's rights; the shop's schemas and shared functions made before by
    // one login are handed to the administrator's role.
    QStringList first{
        QStringLiteral("DO $$BEGIN "
                       "IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = '%1') "
                       "THEN CREATE ROLE %1 LOGIN; END IF; "
                       "IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = '%2') "
                       "THEN CREATE ROLE %2 LOGIN; END IF; END$$")
            .arg(kAdminRole, kDeskRole),
        QStringLiteral("GRANT CONNECT, CREATE, TEMPORARY ON DATABASE %1 TO %2").arg(db, kAdminRole),
        QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(db, kDeskRole),
        QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
        QStringLiteral("GRANT USAGE, CREATE ON SCHEMA public TO %1").arg(kAdminRole),
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(kDeskRole)};
    // Inserted after the DO block that makes the role and before every ALTER … OWNER TO it.
    // Without superuser rights the login must be a member of the role to give objects to it.
    if (!super) // to act as the administrator's role below
        first.insert(1, QStringLiteral("GRANT %1 TO CURRENT_USER").arg(kAdminRole));
    // The schemas as they stand before makeFiles; a schema made later is already owned by the
    // administrator's role.
    Expected<QStringList> schemas = server.fileSchemas();
    if (!schemas)
        return schemas.status();
    for (const QString &schema : schemas.value()) {
        first.append(
            QStringLiteral("ALTER SCHEMA %1 OWNER TO %2").arg(quotedName(schema), kAdminRole));
        const Expected<QStringList> tables = server.tablesOf(schema);
        if (!tables)
            return tables.status();
        for (const QString &table : tables.value())
            first.append(QStringLiteral("ALTER TABLE %1.%2 OWNER TO %3")
                             .arg(quotedName(schema), quotedName(table), kAdminRole));
    }
    // Finds the public schema's functions, under their full signatures, and its plain tables whose
    // names start with md_. The underscore is escaped so that LIKE matches it literally. Each row
    // is already an object kind plus a name, ready to follow ALTER.
    const Expected<QList<QStringList>> shared = server.rows(QStringLiteral(
        "SELECT 'FUNCTION ' || p.oid::regprocedure::text FROM pg_catalog.pg_proc p WHERE "
        "p.pronamespace = 'public'::regnamespace AND p.proname LIKE 'md\\_%' UNION ALL SELECT "
        "'TABLE public.' || c.relname FROM "
        "pg_catalog.pg_class c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' "
        "AND c.relname LIKE 'md\\_%'"));
    if (!shared)
        return shared.status();
    for (const QStringList &row : shared.value())
        first.append(QStringLiteral("ALTER %1 OWNER TO %2").arg(row.first(), kAdminRole));
    // The role, the rights and the ownership changes go in together: one failure leaves none of
    // them applied.
    if (Status s = server.transaction(first); !s)
        return Status::failure(QStringLiteral("无法设置数据库服务器的角色：") + s.error());

    // The shared schema and the files, made as the administrator's role so that it owns them.
    const QString asAdmin = adminLogin + QStringLiteral(" options='-c role=%1'").arg(kAdminRole);
    if (Status s = makeFiles(asAdmin, memberPath, adminPath, out); !s)
        return s;

    // The desks' rights on every file and on the shared schema's version.
    QStringList grants{QStringLiteral("GRANT SELECT ON public.md_schema TO %1").arg(kDeskRole)};
    // Read again, because makeFiles may have made the member and account files' schemas.
    schemas = server.fileSchemas();
    if (!schemas)
        return schemas.status();
    for (const QString &schema : schemas.value()) {
        const Expected<QStringList> tables = server.tablesOf(schema);
        if (!tables)
            return tables.status();
        grants += deskGrants(schema, tables.value());
        // The server's own checks on a member file's ledger (where a push or an older program
        // left it without them).
        grants.append(QStringLiteral("SELECT public.md_guard('%1')")
                          .arg(QString(schema).replace(QLatin1Char('\''), QStringLiteral("''"))));
    }
    // Every desk grant and guard call applies together or not at all.
    if (Status s = server.transaction(grants); !s)
        return Status::failure(QStringLiteral("无法授予收银台角色权限：") + s.error());
    // Both texts come from the administrator's login without its password or options; the owner
    // adds each role's password.
    out.deskConnection = connectionAs(adminLogin, kDeskRole);
    out.adminConnection = connectionAs(adminLogin, kAdminRole);
    return out;
}

} // namespace md::store
