#pragma once

#include "core/result.h"

#include <QByteArrayView>
#include <QFileInfo>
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
// goTo() past the last record: no such record (now).
inline const QString kOutOfRange = QStringLiteral("记录号超出范围");

// Whether a file is there: yes, no, or could not tell (the look-up itself failed; error() says
// why). Not convertible to bool on purpose: a failed look-up must never read as "missing", which
// the windows answer by offering to make the file anew.
class [[nodiscard]] Presence final
{
public:
    static Presence present() { return Presence(State::Present, {}); }
    static Presence absent() { return Presence(State::Absent, {}); }
    static Presence unknown(QString error)
    {
        if (error.isEmpty())
            error = QStringLiteral("unknown error");
        return Presence(State::Unknown, std::move(error));
    }
    static Presence of(bool found) { return found ? present() : absent(); }

    bool isPresent() const { return m_state == State::Present; }
    bool isAbsent() const { return m_state == State::Absent; }
    bool isUnknown() const { return m_state == State::Unknown; }
    const QString &error() const { return m_error; }
    // A failure when the look-up failed, whatever the answer would have been.
    Status status() const { return isUnknown() ? Status::failure(m_error) : Status::success(); }

private:
    enum class State { Present, Absent, Unknown };
    Presence(State state, QString error) : m_state(state), m_error(std::move(error)) {}
    State m_state;
    QString m_error;
};

// The record store the windows use: a list of open files, at most one current, each with a
// current record numbered densely from 1. Two backends: SQLCipher files on this machine
// (sqlcipherstore.h) and one PostgreSQL database shared by several desks (pgstore.h), where a
// "file" is a schema named after the file name. instance() is the one chosen at start.
class RecordStore
{
public:
    // The backend in use: the local files unless a server was chosen.
    static RecordStore &instance();
    // The local files, whatever is in use (copying a shop onto a server reads them).
    static RecordStore &localFiles();
    // Chooses the server backend for the rest of the process (an empty text: the local files).
    // Does not connect: the first operation does, and reports an unreachable server then.
    static void choose(const QString &serverConnection);
    static bool usingServer();

    virtual ~RecordStore() = default;

    // Which store is in use, for the operator ("本地数据文件" or the server's host and database).
    virtual QString describe() = 0;

    // An empty file with that schema, replacing any file of that name (not encrypted).
    virtual Status create(const QString &path, const FieldList &fields) = 0;
    // True when the file exists and is not a readable plain SQLite file.
    virtual bool isEncrypted(const QString &path) = 0;
    // Whether the file exists (for the server: whether its schema does), or could not tell.
    virtual Presence exists(const QString &path) = 0;
    // Whether the store answers at all, so that an unreachable server is reported as such rather
    // than taken for a missing file (which the windows offer to make). Always so for the files.
    virtual Status reach(const QString &path) = 0;
    // The file, or anything else standing in its place (a folder of its name): where a missing
    // file is offered to be made, a path that is taken is not. A look-up that failed counts as
    // taken: nothing is offered over what may be a shop's file, and opening it tells the error.
    bool taken(const QString &path) { return QFileInfo::exists(path) || !exists(path).isAbsent(); }
    // Moves a whole file into place over target, atomically (a file built beside it). On the
    // server a target that is there already is replaced only when asked to (the operator asked
    // for the old file to go); otherwise the move is refused, the target kept and the source
    // dropped (another desk made the file meanwhile, or a look-up missed it). The local files are
    // replaced either way.
    enum class Replace { Never, Whole };
    virtual Status moveInto(const QString &source, const QString &target,
                            Replace replace = Replace::Never) = 0;

    virtual Status open(const QString &path) = 0; // unencrypted; adds and makes current
    virtual Status openWithPassword(const QString &path, const QString &password) = 0; // adding
    virtual Status openWithPasswordReplacing(const QString &path, const QString &password) = 0;
    // The callers' usual step: fails when the file is missing; opens it replacing the current file
    // when it is not open; makes it current.
    virtual Status ensureOpen(const QString &path, const QString &password) = 0;
    virtual Status setPassword(const QString &password) = 0; // encrypts the current file
    virtual bool isOpen(const QString &path) = 0;            // full path, case-insensitive
    virtual void close(const QString &path) = 0;             // one file; its kept connections too
    virtual QString currentPath() = 0;
    virtual void closeAll() = 0;

    virtual Expected<int> recordCount() = 0; // deleted-marked records included
    virtual Status goTo(int recordNumber) = 0;
    virtual int currentRecord() = 0; // 0 when none
    virtual Expected<FieldValue> readField(const QString &name) = 0;
    virtual Expected<FieldValue> readField(int position) = 0; // from 1
    Expected<QString> readText(const QString &name);
    Expected<bool> readLogical(const QString &name);
    virtual Expected<bool> isDeleted() = 0;
    virtual Expected<FieldList> fields() = 0;

    // Writes address the record read at the last "go to" by an identity of its own: when another
    // program removed it meanwhile, the write fails instead of landing on another record.
    virtual Status writeField(const QString &name, const FieldValue &value) = 0;
    virtual Status modify(const QList<std::pair<int, QString>> &valuesByPosition) = 0;
    virtual Status addBlankRecord() = 0;
    virtual Status deleteCurrent() = 0;
    virtual Status purgeDeleted() = 0;

    // Runs the writes of one handler as one durable transaction: all of them or none. The store's
    // lock is held throughout, so no dialog may be shown inside. The server may run writes()
    // again (a bounded number of times) when another desk's transaction got in the way, so it
    // must have no effect outside the store but its result.
    virtual Status inTransaction(const std::function<Status()> &writes) = 0;
    // Writes that make or change the current file's tables (a missing ledger, a later column),
    // one process at a time: under the file's set-up lock and in one transaction, so writes()
    // must look at the catalog again first (another desk may have done it while this one waited).
    virtual Status inSetUp(const std::function<Status()> &writes) { return inTransaction(writes); }
    // The same for an operation on members it goes to (goTo) before it changes them, and rows of
    // their own (their ledger rows): on a server the records are locked as they are read, and the
    // transaction is not checked against other desks' reads, so that a long write elsewhere (an
    // import) never makes it fail, nor it the import.
    virtual Status inRecordTransaction(const std::function<Status()> &writes)
    {
        return inTransaction(writes);
    }

    // The walks and lookups below pass over records marked deleted (an older file may hold some
    // that were never purged): they are nobody's, as the ledger and its check see them.

    // Reads the named text fields of every record of the file at path, in record order, as one
    // consistent snapshot on a connection of its own: does not touch the current file or record,
    // and does not block the other operations while it reads. Each row starts with its record
    // number as text. The callback returns false to stop early.
    Status readSnapshot(const QString &path, const QString &password, const QStringList &fieldNames,
                        const std::function<bool(int recordNumber, const QStringList &values)> &row)
    {
        return readSnapshot(path, password, fieldNames, -1, {}, row);
    }

    // As above, but reads the field at filterIndex (of fieldNames) first and decodes the other
    // fields only for the records that pick() takes; pick() can also stop the read.
    enum class Pick { Skip, Take, Stop };
    virtual Status
    readSnapshot(const QString &path, const QString &password, const QStringList &fieldNames,
                 int filterIndex, const std::function<Pick(const QString &value)> &pick,
                 const std::function<bool(int recordNumber, const QStringList &values)> &row) = 0;

    // Reads every record's named text fields through the current file, in record order, in one
    // statement (the fast path of the list reloads). Leaves the last record current.
    virtual Status
    readAll(const QStringList &fieldNames,
            const std::function<void(int recordNumber, const QStringList &values)> &row) = 0;
    // The same, each field's text in UTF-8 as read (cells[i] for fieldNames[i], lent until the
    // next record): a list of every member without a string made for each cell.
    virtual Status
    readAllUtf8(const QStringList &fieldNames,
                const std::function<void(int recordNumber, const QByteArrayView *cells)> &row) = 0;

    // First record number (in record order, deleted-marked records left out) whose text field
    // equals value exactly, or 0.
    virtual Expected<int> findFirst(const QString &fieldName, const QString &value) = 0;
    // Every record number (deleted-marked records left out) whose text field equals value exactly,
    // in record order.
    virtual Expected<QList<int>> findAll(const QString &fieldName, const QString &value) = 0;

    // Raw statements, for the tables beside the records (journals). Placeholders are "?" (or
    // "?N"), bound in order from binds (null, integers, double, text, bytes); values never go into
    // the SQL text. A write through execute() inside inTransaction() joins that transaction.
    // Standard SQL only: both backends run it (the server reads INTEGER in a table definition as
    // a 64-bit integer, as the files do).
    using SqlRow = QVariantList;
    virtual Status execute(const QString &sql, const QVariantList &binds = {}) = 0;
    // Inside inTransaction(): a query() the transaction asks next but one, read as it would be
    // there (the statement between changes nothing it reads). A server sends it right after the
    // next statement, in the same round trip, and answers the query from it; the files ignore it.
    virtual void readWithNext(const QString &, const QVariantList &) {}
    // Several statements without binds (schema changes), as one call.
    virtual Status executeScript(const QString &sql) = 0;
    // One query on the current file; row() gets each row's columns and returns false to stop.
    virtual Status query(const QString &sql, const QVariantList &binds,
                         const std::function<bool(const SqlRow &row)> &row) = 0;
    // The same on the file at path, on a connection of its own: a consistent snapshot that does
    // not touch the current file or record and does not hold up the writers.
    virtual Status querySnapshot(const QString &path, const QString &password, const QString &sql,
                                 const QVariantList &binds,
                                 const std::function<bool(const SqlRow &row)> &row) = 0;

    // Statements as one write transaction on the file at path, on a connection of its own (the
    // current file and record untouched): for tables derived from the others, kept up beside the
    // desk's own work. Not every store has it.
    using Statement = std::pair<QString, QVariantList>;
    virtual Status executeApart(const QString &path, const QString &password,
                                const QList<Statement> &statements)
    {
        Q_UNUSED(path);
        Q_UNUSED(password);
        Q_UNUSED(statements);
        return Status::failure(QStringLiteral("这里不能另开连接写入"));
    }

    // The columns of a table beside the records of the current file, in table order; empty when
    // there is no such table.
    virtual Expected<QStringList> tableColumns(const QString &table) = 0;
    // The same for the file at path, read as querySnapshot() reads.
    virtual Expected<QStringList> tableColumns(const QString &path, const QString &password,
                                               const QString &table) = 0;
    // The file at path is whole (the server's own checks stand for the files' integrity check).
    virtual Status checkIntegrity(const QString &path, const QString &password) = 0;
    // A quicker check of the same, passing over the tables named, which the caller reads whole
    // itself (a damaged page of theirs fails that read).
    virtual Status quickCheck(const QString &path, const QString &password,
                              const QStringList &readWhole) = 0;
    // An expression true where the text `expression` holds the next bound text as it is: case
    // as typed, no wildcards.
    virtual QString containsText(const QString &expression) const = 0;
    // Whether the current file's statements can call md_link(...): lowercase hex SHA-256 over
    // the fixed text form of its arguments (each as its length in UTF-8 bytes, a colon, the bytes
    // and a line feed; a number in decimal, an empty cell as nothing), the ledger's link made
    // inside a statement. The files have it; on the server links are made row by row.
    virtual bool hasLinkFunction() const { return false; }

    // Switches the current file to write-ahead logging (kept in the file): a commit costs one
    // sync, and snapshot readers never hold up writers. Only for files no other program replaces
    // while this one has them open.
    virtual Status useWriteAheadLog() = 0;

    // Folds a write-ahead file's contents into the main file now (a held-open file in
    // write-ahead mode; nothing to do otherwise).
    virtual Status checkpoint(const QString &path) = 0;

    // An index on a text field of the current file (kept in the file; lookups stay in record
    // order).
    virtual Status ensureIndex(const QString &fieldName) = 0;
    // Whether the current file holds an index of that name (of any table).
    virtual Expected<bool> hasIndex(const QString &name) = 0;

    // Forgets kept connections (tests; a file replaced behind the process's back).
    virtual void dropConnections() = 0;

    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

protected:
    RecordStore() = default;
};

} // namespace md::store
