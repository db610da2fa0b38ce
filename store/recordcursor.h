#pragma once

#include "store/recordstore.h"

#include <QHash>

#include <chrono>
#include <mutex>

namespace md::store {

// A name (table, column, schema) as both dialects quote it.
QString quotedName(const QString &name);
// The full path, cleaned; a file's path in the open list is always this.
QString absolutePath(const QString &path);

// Error texts both backends give.
inline const QString kNoRecord = QStringLiteral("没有当前记录");
inline const QString kRecordGone = QStringLiteral("该记录已不存在（已被其他收银台删除）");

// How a bound value goes to the server or the file.
enum class BindKind { Null, Integer, Real, Bytes, Text };
BindKind bindKind(const QVariant &value);

// One row of a result; the columns are decoded only when asked for.
class ResultRow
{
public:
    virtual int columns() const = 0;
    virtual QString text(int column) const = 0; // empty for null
    virtual qint64 integer(int column) const = 0;
    virtual QVariant value(int column) const = 0; // null, integer, double, text or bytes
    // The type value() would give (QMetaType::UnknownType for null) and a text's UTF-8, for a
    // reader that goes through every cell of many rows: a backend may answer without a QVariant
    // and lend its own bytes (unchecked, valid until the next row).
    virtual int typeOf(int column) const { return value(column).typeId(); }
    virtual QByteArray utf8(int column) const { return value(column).toString().toUtf8(); }

protected:
    ~ResultRow() = default;
};
using RowReader = std::function<bool(const ResultRow &row)>; // false: stop

// A record as read: its identity (what writes address), its number, its deleted mark, its fields.
struct CursorRow
{
    qint64 id = 0;
    int recno = 0;
    bool deleted = false;
    QStringList values; // by position - 1
};

// One connection to one file (for the server: one file's schema), as the cursor uses it. A
// backend implements the statements, the transactions with its own rule for running them again,
// and the few statements its dialect writes otherwise; the fields and the read-ahead are kept
// here.
class SqlConnection
{
public:
    virtual ~SqlConnection() = default;

    // One statement, "?" placeholders bound in order. A read outside a transaction may run again
    // on a fresh connection when the old one turned out to be gone. changed: rows a write touched.
    enum class Kind { Read, Write };
    virtual Status run(const QString &sql, const QVariantList &binds, const RowReader &row,
                       Kind kind = Kind::Read, qint64 *changed = nullptr) = 0;
    // Several statements without binds, as one call (a raw script: in the files' dialect).
    virtual Status script(const QString &sql) = 0;
    virtual bool inTransaction() const = 0;
    // writes() as one transaction, run again as the backend's rule says; ended() after each try
    // that rolled back (and, where the backend wants the records read again, after a commit).
    virtual Status transaction(const std::function<Status()> &writes,
                               const std::function<void()> &ended) = 0;
    // One write outside a transaction: a transaction of its own.
    virtual Status write(const std::function<Status()> &statement) = 0;
    // Before an operation on the file; writes may be refused (a file replaced behind our back).
    virtual Status ready(bool forWrite) = 0;
    // fn as one consistent read (on a connection of its own).
    virtual Status snapshot(const std::function<Status()> &fn) = 0;
    // Whether the read-ahead may still be served (it may be dropped here first).
    virtual bool readAheadUsable() = 0;
    // Whether a walk inside a transaction reads ahead too.
    virtual bool readAheadInTransaction() const { return true; }
    // What a read of a record adds to lock it, in a transaction that locks what it reads.
    virtual QString lockClause() const { return QString(); }
    // Whether a table's columns, once read, are kept until this desk changes a table or the
    // file is opened again (asking the server's catalog costs more than a swipe).
    virtual bool keepsColumns() const { return false; }
    // Others' commits become visible to the next read.
    virtual void catchUp() = 0;
    // Removes the records marked deleted and numbers the rest densely, in record order.
    virtual Status purge() = 0;
    // The column writes address a record by, and whether it outlives a renumbering (a write that
    // finds no record by it then fails).
    virtual QString identity() const = 0;
    virtual bool stableIdentity() const = 0;
    // The columns of a table of the current file, its name bound.
    virtual QString columnsSql() const = 0;
    // Held around a set-up transaction (taken before it starts, so that its reads see what the
    // desk before it made); the files' own write lock (BEGIN IMMEDIATE) needs nothing more.
    virtual Status setUpLock(bool) { return Status::success(); }
    // Run at the end of a set-up transaction, once the file's tables are made: the server puts
    // its own checks on them (see PgStore). Nothing on the files.
    virtual Status setUpDone() { return Status::success(); }
    // Whether the current file holds the index named (bound): looked up before any index is
    // made, so that an open never waits for a table lock behind another desk's writes.
    virtual QString indexSql() const
    {
        return QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
    }
    // "RETURNING" of the new record's identity and number, as the dialect says it.
    virtual QString returningNew() const
    {
        return QStringLiteral(" RETURNING %1, _recno").arg(identity());
    }

    // The file's fields, read anew.
    Status loadFields();
    // Whether the records table reads with those fields (a damaged file fails here).
    Status checkRecords() { return run(m_pointSql, {0}, {}); }
    Expected<int> recordCount();
    // Record n; a walk in record order reads ahead in batches.
    Expected<CursorRow> row(int n);
    // The number of the first live record whose field holds value (0: none), the record kept for
    // the "go to" that follows.
    Expected<int> firstHolding(const QString &fieldName, const QString &value);
    // A write that must change exactly one row, else it fails with gone. A server may send it with
    // the next statement, whose answer then carries the check.
    virtual Status writeOne(const QString &sql, const QVariantList &binds, const QString &gone);
    // A read the transaction will ask soon, sent with its next statement where that saves a round
    // trip (a server); nothing here.
    virtual void readWithNext(const QString &, const QVariantList &) {}
    void invalidate() { cache.clear(); }

    QString key;                              // the pool's: one per file
    bool lockingRecords = false;              // the next transaction locks the records it reads
    QHash<QString, QStringList> columnsKnown; // by table, where keepsColumns()
    FieldList fields;
    QHash<QString, int> positions; // name -> 1-based
    bool indexed = false;
    int lastRequested = 0;
    QList<CursorRow> cache; // consecutive records starting at cache.first().recno
    std::chrono::steady_clock::time_point filled{};

private:
    CursorRow cursorRow(const ResultRow &r) const;

    QString m_batchSql, m_pointSql, m_lockingPointSql;
    QString m_columns; // of a whole record, as the reads above list them
};
using ConnectionPtr = std::shared_ptr<SqlConnection>;

// The record store's behaviour, written once over SqlConnection: the open files, the current
// one, its current record, fields, find, read, write, purge, transactions and snapshots. Every
// operation holds one mutex, so a worker thread never moves the current record under the user
// interface's thread or interleaves with its transaction.
class RecordCursor : public RecordStore
{
public:
    Status open(const QString &path) override;
    Status openWithPassword(const QString &path, const QString &password) override;
    Status openWithPasswordReplacing(const QString &path, const QString &password) override;
    bool isOpen(const QString &path) override;
    void close(const QString &path) override;
    QString currentPath() override;
    void closeAll() override;
    void dropConnections() override;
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
    Status inSetUp(const std::function<Status()> &writes) override;
    Status inRecordTransaction(const std::function<Status()> &writes) override;
    using RecordStore::readSnapshot;
    Status readSnapshot(const QString &path, const QString &password, const QStringList &fieldNames,
                        int filterIndex, const std::function<Pick(const QString &value)> &pick,
                        const std::function<bool(int, const QStringList &)> &row) override;
    Status readAll(const QStringList &fieldNames,
                   const std::function<void(int, const QStringList &)> &row) override;
    Status readAllUtf8(const QStringList &fieldNames,
                       const std::function<void(int, const QByteArrayView *)> &row) override;
    void readWithNext(const QString &sql, const QVariantList &binds) override;
    Expected<int> findFirst(const QString &fieldName, const QString &value) override;
    Expected<QList<int>> findAll(const QString &fieldName, const QString &value) override;
    Status execute(const QString &sql, const QVariantList &binds = {}) override;
    Status executeScript(const QString &sql) override;
    Status query(const QString &sql, const QVariantList &binds,
                 const std::function<bool(const SqlRow &row)> &row) override;
    Status querySnapshot(const QString &path, const QString &password, const QString &sql,
                         const QVariantList &binds,
                         const std::function<bool(const SqlRow &row)> &row) override;
    Status executeApart(const QString &path, const QString &password,
                        const QList<Statement> &statements) override;
    Expected<QStringList> tableColumns(const QString &table) override;
    Expected<QStringList> tableColumns(const QString &path, const QString &password,
                                       const QString &table) override;
    // querySnapshot() with each row as the backend holds it (cells decoded when asked for).
    Status querySnapshotRows(const QString &path, const QString &password, const QString &sql,
                             const QVariantList &binds, const RowReader &row);
    // Several statements read in one snapshot, one after the other: each keeps its own order
    // (a union's order is the server's to choose).
    Status querySnapshotRows(const QString &path, const QString &password,
                             const QStringList &statements, const RowReader &row);
    Status ensureIndex(const QString &fieldName) override;
    Expected<bool> hasIndex(const QString &name) override;

    // What a store without files of its own does (the server): always reached when it answers
    // the operations themselves, nothing to encrypt, no write-ahead file to fold.
    Status reach(const QString &) override { return Status::success(); }
    Status setPassword(const QString &password) override;
    Status useWriteAheadLog() override;
    Status checkpoint(const QString &) override { return Status::success(); }

protected:
    RecordCursor() = default;
    ~RecordCursor() override = default;

    struct OpenFile
    {
        QString path; // absolute
        ConnectionPtr conn;
        int current = 0;
        CursorRow row;      // the current record as read at "go to"
        bool stale = false; // a raw statement or a rollback may have changed it
    };

    // What each backend says.
    virtual QString keyOf(const QString &path) = 0;
    virtual Expected<ConnectionPtr> acquire(const QString &path, const QString &password) = 0;
    // The snapshot connection for key: conn when it still serves, else a new one.
    virtual Expected<ConnectionPtr> reader(const QString &path, const QString &password,
                                           const ConnectionPtr &conn) = 0;
    // A write outside a transaction, or a transaction, was committed.
    virtual void committed(SqlConnection &) {}
    virtual void dropped() {}

    OpenFile *currentFile();
    // Every live record's named fields, in record order, one statement; the last made current.
    Status walkAll(const QStringList &fieldNames, const RowReader &row);
    // fn on the current file, under the store's lock, once its connection is ready.
    template <class Fn>
    auto onCurrent(bool forWrite, Fn &&fn) -> decltype(fn(std::declval<OpenFile &>()))
    {
        std::lock_guard lock(mutex);
        OpenFile *f = currentFile();
        if (!f)
            return Status::failure(kNoCurrentFile);
        if (Status s = f->conn->ready(forWrite); !s)
            return s;
        return fn(*f);
    }
    int indexOf(const QString &path) const;
    // The field's position in the current file, from 1.
    Expected<int> positionOf(const QString &name);
    Status addOpen(const QString &path, const QString &password, bool replacing);
    // Every use of the file under key ends: the open entries, the kept and snapshot connections.
    void forget(const QString &key);
    void refresh(OpenFile &f);
    Status writeOnce(SqlConnection &c, const std::function<Status()> &statement);
    // An update of the current record, addressed by its identity.
    Status updateRecord(SqlConnection &c, const QString &sql, const QVariantList &binds);
    // fn on the file's snapshot connection: as one consistent read, or (write) as one write
    // transaction.
    Status withReader(const QString &path, const QString &password,
                      const std::function<Status(SqlConnection &)> &fn, bool write = false);

    std::recursive_mutex mutex;
    QList<OpenFile> openFiles;
    int current = -1;
    QHash<QString, ConnectionPtr> pool; // by key

    std::mutex readerMutex;
    QHash<QString, ConnectionPtr> readers; // snapshot connections, by key
    QHash<QString, std::shared_ptr<std::mutex>> readerLocks;
};

} // namespace md::store
