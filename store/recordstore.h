#pragma once

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <variant>

namespace md::store {

enum class FieldType { Text = 10, Logical = 7 };

struct FieldDef
{
    QString name;
    FieldType type = FieldType::Text;
    int maxLength = 20; // declared only; longer texts are kept whole
};
using FieldList = QList<FieldDef>;

// A field's value: text for text fields, true/false for logical fields.
using FieldValue = std::variant<QString, bool>;

// Error texts the callers show or test for.
inline const QString kNoSuchField = QStringLiteral("指定字段不存在");
inline const QString kNoCurrentFile = QStringLiteral("未指定当前数据库或者指定数据库未打开");

// Process-wide record store over SQLCipher files: a list of open files, at most one current, each
// with a current record. Every operation is guarded by one mutex, so a worker thread never moves
// the current record under the user-interface thread or interleaves with its transaction.
//
// Physical connections outlive the logical open/close: reopening a file the process has already
// keyed costs no key derivation, as long as the path still names the same file on disk.
class RecordStore final
{
public:
    static RecordStore &instance();

    // An empty file with that schema, replacing any file of that name (not encrypted).
    Status create(const QString &path, const FieldList &fields);
    // True when the file exists and is not a readable plain SQLite file.
    bool isEncrypted(const QString &path);

    Status open(const QString &path); // unencrypted; adds and makes current
    Status openWithPassword(const QString &path, const QString &password); // adding
    Status openWithPasswordReplacing(const QString &path, const QString &password);
    // The callers' usual step: fails when the file is missing; opens it replacing the current file
    // when it is not open; makes it current.
    Status ensureOpen(const QString &path, const QString &password);
    Status setPassword(const QString &password); // encrypts the current file
    bool isOpen(const QString &path);            // full path, case-insensitive
    void close(const QString &path);             // one file; its kept connections too
    QString currentPath();
    void closeAll();

    Expected<int> recordCount(); // deleted-marked records included
    Status goTo(int recordNumber);
    int currentRecord(); // 0 when none
    Expected<FieldValue> readField(const QString &name);
    Expected<FieldValue> readField(int position); // from 1
    Expected<QString> readText(const QString &name);
    Expected<bool> readLogical(const QString &name);
    Expected<bool> isDeleted();
    Expected<FieldList> fields();

    Status writeField(const QString &name, const FieldValue &value);
    Status modify(const QList<std::pair<int, QString>> &valuesByPosition);
    Status addBlankRecord();
    Status deleteCurrent();
    Status purgeDeleted();

    // Runs the writes of one handler as one durable transaction: all of them or none. The store's
    // lock is held throughout, so no dialog may be shown inside.
    Status inTransaction(const std::function<Status()> &writes);

    // Reads the named text fields of every record of the file at path, in record order, as one
    // consistent snapshot on a connection of its own: does not touch the current file or record,
    // and does not block the other operations while it reads. Each row starts with its record
    // number as text. The callback returns false to stop early.
    Status
    readSnapshot(const QString &path, const QString &password, const QStringList &fieldNames,
                 const std::function<bool(int recordNumber, const QStringList &values)> &row);

    // As above, but reads the field at filterIndex (of fieldNames) first and decodes the other
    // fields only for the records that pick() takes; pick() can also stop the read.
    enum class Pick { Skip, Take, Stop };
    Status
    readSnapshot(const QString &path, const QString &password, const QStringList &fieldNames,
                 int filterIndex, const std::function<Pick(const QString &value)> &pick,
                 const std::function<bool(int recordNumber, const QStringList &values)> &row);

    // Reads every record's named text fields through the current file, in record order, in one
    // statement (the fast path of the list reloads). Leaves the last record current.
    Status readAll(const QStringList &fieldNames,
                   const std::function<void(int recordNumber, const QStringList &values)> &row);

    // First record number (in record order) whose text field equals value exactly, or 0.
    Expected<int> findFirst(const QString &fieldName, const QString &value);
    // Every record number whose text field equals value exactly, in record order.
    Expected<QList<int>> findAll(const QString &fieldName, const QString &value);

    // Raw statements, for the tables beside the records (journals). Placeholders are "?", bound
    // in order from binds (null, integers, double, text, bytes); values never go into the SQL
    // text. A write through execute() inside inTransaction() joins that transaction.
    using SqlRow = QVariantList;
    Status execute(const QString &sql, const QVariantList &binds = {});
    // Several statements without binds (schema changes), as one call.
    Status executeScript(const QString &sql);
    // One query on the current file; row() gets each row's columns and returns false to stop.
    Status query(const QString &sql, const QVariantList &binds,
                 const std::function<bool(const SqlRow &row)> &row);
    // The same on the file at path, on a connection of its own: a consistent snapshot that does
    // not touch the current file or record and does not hold up the writers.
    Status querySnapshot(const QString &path, const QString &password, const QString &sql,
                         const QVariantList &binds,
                         const std::function<bool(const SqlRow &row)> &row);

    // Switches the current file to write-ahead logging (kept in the file): a commit costs one
    // sync, and snapshot readers never hold up writers. Only for files no other program replaces
    // while this one has them open.
    Status useWriteAheadLog();

    // Folds a write-ahead file's contents into the main file now (a held-open file in
    // write-ahead mode; nothing to do otherwise).
    Status checkpoint(const QString &path);

    // An index on a text field of the current file (kept in the file; lookups stay in record
    // order).
    Status ensureIndex(const QString &fieldName);

    // Forgets kept connections (tests; a file replaced behind the process's back).
    void dropConnections();

    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

private:
    RecordStore();
    ~RecordStore();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace md::store
