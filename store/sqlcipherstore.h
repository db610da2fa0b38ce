#pragma once

#include "store/recordstore.h"

namespace md::store {

// The record store over SQLCipher files on this machine. Every operation is guarded by one mutex,
// so a worker thread never moves the current record under the user-interface thread or
// interleaves with its transaction.
//
// Physical connections outlive the logical open/close: reopening a file the process has already
// keyed costs no key derivation, as long as the path still names the same file on disk.
class SqlCipherStore final : public RecordStore
{
public:
    static SqlCipherStore &instance();

    QString describe() override;
    Status create(const QString &path, const FieldList &fields) override;
    bool isEncrypted(const QString &path) override;
    Presence exists(const QString &path) override;
    Status reach(const QString &) override { return Status::success(); }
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
    SqlCipherStore();
    ~SqlCipherStore() override;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace md::store
