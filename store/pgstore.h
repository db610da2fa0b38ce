#pragma once

#include "store/recordstore.h"

namespace md::store {

// A whole data file as it is copied onto a server.
struct FileImage
{
    QString path; // names the file (its file name)
    FieldList fields;
    QList<QStringList> records; // in record order: deleted mark ("0"/"1"), then the fields
    struct Table
    {
        QString name;
        QStringList definitions; // CREATE TABLE and CREATE INDEX, as the file holds them
        QStringList columns;
        QList<QVariantList> rows;
    };
    QList<Table> tables; // beside the records: the ledger, the audit
};

// The record store on one PostgreSQL database that several desks share. A "file" is a schema
// named after the file name (thy.dat, gly.dat), holding the tables the local files hold (fields,
// records, the ledger, the audit); records carry a stable identity besides their record number,
// and writes address that identity. Every transaction is serializable and is run again, a bounded
// number of times, when the server reports a conflict with another desk's. A lost connection
// fails the operation in progress; the next operation connects again.
class PgStore final : public RecordStore
{
public:
    static PgStore &instance();

    // A libpq connection string or "service=NAME"; drops the connections of another one.
    void setConnection(const QString &connection);
    QString connection();
    // The server as the operator knows it: host:port/database, or the service name.
    QString serverName();

    // Copies whole files into a database that holds none of them, in one transaction; counts
    // and, for a file with a ledger, the ledger against its members are checked before the
    // commit.
    Status pushFiles(const QList<FileImage> &files);

    // How many times a transaction is tried before its conflict is reported.
    static constexpr int kMaxAttempts = 60;

    QString describe() override;
    Status create(const QString &path, const FieldList &fields) override;
    bool isEncrypted(const QString &path) override;
    Presence exists(const QString &path) override;
    Status reach(const QString &path) override;
    Status moveInto(const QString &source, const QString &target,
                    Replace replace = Replace::Never) override;
    Status open(const QString &path) override;
    Status openWithPassword(const QString &path, const QString &password) override;
    Status openWithPasswordReplacing(const QString &path, const QString &password) override;
    Status ensureOpen(const QString &path, const QString &password) override;
    Status setPassword(const QString &password) override;
    bool isOpen(const QString &path) override;
    void close(const QString &path) override;
    QString currentPath() override;
    void closeAll() override;
    Expected<int> recordCount() override;
    Status goTo(int recordNumber) override;
    int currentRecord() override;
    Expected<FieldValue> readField(const QString &name) override;
    Expected<FieldValue> readField(int position) override;
    Expected<bool> isDeleted() override;
    Expected<FieldList> fields() override;
    Status writeField(const QString &name, const FieldValue &value) override;
    Status modify(const QList<std::pair<int, QString>> &valuesByPosition) override;
    Status addBlankRecord() override;
    Status deleteCurrent() override;
    Status purgeDeleted() override;
    Status inTransaction(const std::function<Status()> &writes) override;
    using RecordStore::readSnapshot;
    Status readSnapshot(const QString &path, const QString &password, const QStringList &fieldNames,
                        int filterIndex, const std::function<Pick(const QString &value)> &pick,
                        const std::function<bool(int, const QStringList &)> &row) override;
    Status readAll(const QStringList &fieldNames,
                   const std::function<void(int, const QStringList &)> &row) override;
    Expected<int> findFirst(const QString &fieldName, const QString &value) override;
    Expected<QList<int>> findAll(const QString &fieldName, const QString &value) override;
    Status execute(const QString &sql, const QVariantList &binds = {}) override;
    Status executeScript(const QString &sql) override;
    Status query(const QString &sql, const QVariantList &binds,
                 const std::function<bool(const SqlRow &row)> &row) override;
    Status querySnapshot(const QString &path, const QString &password, const QString &sql,
                         const QVariantList &binds,
                         const std::function<bool(const SqlRow &row)> &row) override;
    Expected<QStringList> tableColumns(const QString &table) override;
    Status checkIntegrity(const QString &path, const QString &password) override;
    Status useWriteAheadLog() override;
    Status checkpoint(const QString &path) override;
    Status ensureIndex(const QString &fieldName) override;
    void dropConnections() override;

private:
    PgStore();
    ~PgStore() override;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace md::store
