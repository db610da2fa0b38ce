#pragma once

#include "store/recordcursor.h"

#include <chrono>

namespace md::store {

// A whole data file as it is copied onto a server, read while it is sent (a shop's ledger does not
// fit in memory twice).
struct FileImage
{
    // Calls row for each row in order, as the file holds it (false: stop); the read's error, if
    // any.
    using Rows = std::function<Status(const RowReader &row)>;
    QString path; // names the file (its file name)
    FieldList fields;
    Rows records; // in record order: deleted mark (0/1), then the fields
    struct Table
    {
        QString name;
        QStringList definitions; // the program's own CREATE TABLE and CREATE INDEX
        QStringList columns;
        Rows rows;
    };
    QList<Table> tables; // beside the records: the ledger, the audit
    // Called once every row of the file is sent, while the server makes the indexes and checks
    // the copy; its failure fails the copy.
    std::function<Status()> sent;
};

// The record store on one PostgreSQL database that several desks share. A "file" is a schema
// named after the file name (thy.dat, gly.dat), holding the tables the local files hold (fields,
// records, the ledger, the audit); records carry a stable identity besides their record number,
// and writes address that identity. Every transaction is serializable and is run again, a bounded
// number of times, when the server reports a conflict with another desk's. A lost connection
// fails the operation in progress; the next operation connects again. The server's dialect and
// connections under the shared cursor.
class PgStore final : public RecordCursor
{
public:
    static PgStore &instance();

    // A libpq connection string or "service=NAME"; drops the connections of another one.
    void setConnection(const QString &connection);
    QString connection();
    // The server as the operator knows it: host:port/database, or the service name.
    QString serverName();

    // The run lock: every desk and opsadmin window connected to the server holds it shared for as
    // long as it runs, on a connection of its own (taken at the store's first connection, and
    // again after that connection was lost); the work that replaces the shop's files there takes
    // it alone or not at all, so that no desk on another PC works on under it.
    void holdShared();
    bool holdsShared(); // now
    // Alone: this process's shared hold turned exclusive, or a hold of its own. Refused, saying
    // how many desks and opsadmin windows are connected, while any other program holds it.
    Status takeAlone();
    void releaseAlone();

    // Copies whole files into a database that holds none of them, in one transaction, the rows
    // streamed with COPY; the tables are made from the program's definitions, the indexes after
    // the rows. Counts and, for a file with a ledger, the ledger against its members are checked
    // before the commit; the desks' role, where the set-up made one, gets its rights.
    Status pushFiles(const QList<FileImage> &files);

    // How long a transaction that meets other desks' is tried again before its conflict is
    // reported.
    static constexpr std::chrono::milliseconds kRetryFor{8000};

    // Round trips to the server since the process started: statements and scripts sent, each
    // waited for (the benchmark counts a swipe's). With MEMBERDESK_PG_TRACE set, each statement's
    // text (never its values) also goes to standard error.
    static quint64 roundTrips();

    QString describe() override;
    Status create(const QString &path, const FieldList &fields) override;
    bool isEncrypted(const QString &path) override;
    Presence exists(const QString &path) override;
    Status reach(const QString &path) override;
    Status moveInto(const QString &source, const QString &target,
                    Replace replace = Replace::Never) override;
    Status ensureOpen(const QString &path, const QString &password) override;
    Status checkIntegrity(const QString &path, const QString &password) override;
    Status quickCheck(const QString &path, const QString &password,
                      const QStringList &readWhole) override;
    QString containsText(const QString &expression) const override;

private:
    PgStore();
    ~PgStore() override;

    // A file is the schema named after its file name.
    QString keyOf(const QString &path) override;
    Expected<ConnectionPtr> acquire(const QString &path, const QString &password) override;
    Expected<ConnectionPtr> reader(const QString &path, const QString &password,
                                   const ConnectionPtr &kept) override;
    // The shared schema is checked again on the next connection.
    void dropped() override;

    struct Impl;
    std::unique_ptr<Impl> d;
};

// The server's run lock alone while this lives (PgStore::takeAlone); on the local files there is
// nothing to take and it is held.
class ServerAlone final
{
public:
    ServerAlone();
    ~ServerAlone();
    ServerAlone(const ServerAlone &) = delete;
    ServerAlone &operator=(const ServerAlone &) = delete;
    bool held() const { return m_status.ok(); }
    // Why not: the text for the operator.
    const Status &status() const { return m_status; }

private:
    Status m_status = Status::success();
    bool m_taken = false;
};

} // namespace md::store
