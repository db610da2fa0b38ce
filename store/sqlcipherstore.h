#pragma once

#include "store/recordcursor.h"

namespace md::store {

// The record store over SQLCipher files on this machine: the files' dialect and connections under
// the shared cursor.
//
// Physical connections outlive the logical open/close: reopening a file the process has already
// keyed costs no key derivation, as long as the path still names the same file on disk.
class SqlCipherStore final : public RecordCursor
{
public:
    static SqlCipherStore &instance();
    // A second store over the same files, with connections of its own: a long read through it
    // runs beside the first one's reads of the same file instead of waiting for them (the push
    // checks a file while it copies it). Only for reads.
    static SqlCipherStore &secondReader();

    QString describe() override;
    Status create(const QString &path, const FieldList &fields) override;
    bool isEncrypted(const QString &path) override;
    Presence exists(const QString &path) override;
    Status moveInto(const QString &source, const QString &target,
                    Replace replace = Replace::Never) override;
    Status ensureOpen(const QString &path, const QString &password) override;
    Status setPassword(const QString &password) override;
    Status checkIntegrity(const QString &path, const QString &password) override;
    Status quickCheck(const QString &path, const QString &password,
                      const QStringList &readWhole) override;
    QString containsText(const QString &expression) const override;
    bool hasLinkFunction() const override { return true; }

    // For the push of a file onto a server: the tables beside the records and the field list,
    // by name, and their definitions (each table's CREATE TABLE, then its indexes').
    Expected<QStringList> tablesBeside(const QString &path, const QString &password);
    Expected<QHash<QString, QStringList>> definitionsBeside(const QString &path,
                                                            const QString &password);
    Status useWriteAheadLog() override;
    Status checkpoint(const QString &path) override;

private:
    SqlCipherStore();
    ~SqlCipherStore() override;
    // A write that went into a write-ahead file: folded into the file soon after.
    void committed(SqlConnection &c) override;
    void forgetOverwritten(const QString &abs);

    // A file is known by its full path, case folded (the shop's folders ignore case).
    QString keyOf(const QString &path) override;
    Expected<ConnectionPtr> acquire(const QString &path, const QString &password) override;
    Expected<ConnectionPtr> reader(const QString &path, const QString &password,
                                   const ConnectionPtr &kept) override;

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace md::store
