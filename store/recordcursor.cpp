/*
 * Gives file-backed programs a record cursor over SQL tables: RecordCursor keeps a list of open
 * files, each with a shared SqlConnection, a current record number and a copy of that record's
 * row, and SqlConnection reads records singly or in dense batches into a read-ahead cache. Each
 * write goes through writeOnce, which either joins a transaction already running on the connection
 * or wraps the statement in its own write and then calls committed. Statements that may change
 * records call invalidate and mark the open file stale, so the next read of the current record
 * fetches it again through refresh. Snapshot reads and separate writes run on per-key reader
 * connections, kept in readers and serialized per key by the mutexes in readerLocks. The cursor's
 * mutex is always taken before readerMutex whenever both are held.
 */
#include "store/recordcursor.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace md::store {
namespace {

// Rows fetched by one sequential read-ahead: after record 9, a goTo(10) reads at most records 10
// to 265 in one round trip.
constexpr int kBatchRows = 256;

// Whether a statement may change a table's columns (anything but rows read or written).
bool mayDefineTables(const QString &sql)
{
    // Only the first six characters are compared, upper-cased: "  insert into ledger" gives
    // "INSERT" and counts as rows only, while "CREATE", "ALTER ", "WITH x" or "TRUNCA" count as
    // possibly defining tables.
    const QString head = sql.trimmed().left(6).toUpper();
    for (const char *rows : {"INSERT", "UPDATE", "DELETE", "SELECT"})
        if (head == QLatin1String(rows))
            return false;
    return true;
}

// The text a column stores: a bool becomes "1" or "0"; for a Logical field, text "1" or "true" in
// any case becomes "1" and any other text, "yes" included, becomes "0"; other fields keep the text
// as given. Applying it twice gives the same text, which writeField relies on when modify converts
// again.
QString storedText(const FieldDef &f, const FieldValue &value)
{
    if (const bool *b = std::get_if<bool>(&value))
        return *b ? QStringLiteral("1") : QStringLiteral("0");
    const QString &text = std::get<QString>(value);
    if (f.type == FieldType::Logical)
        return text == QLatin1String("1") ||
                       text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("1")
                   : QStringLiteral("0");
    return text;
}

} // namespace

// Doubles any embedded double quote and wraps the result in quotes, so a"b becomes "a""b" and can
// be used as an identifier in SQL text.
QString quotedName(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// A relative path is resolved against the working directory and cleaned of "." and ".." parts;
// open files are identified by this form.
QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Integer types, bool included, bind as integers and float types as reals. Any other type binds as
// text, except a null variant of a type other than QString, which binds as NULL; a null QString
// therefore stays text.
BindKind bindKind(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return BindKind::Null;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::ULongLong:
        return BindKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return BindKind::Real;
    case QMetaType::QByteArray:
        return BindKind::Bytes;
    default:
        return v.isNull() && v.typeId() != QMetaType::QString ? BindKind::Null : BindKind::Text;
    }
}

// Replaces the connection's field list with the fields table in position order and derives from it
// the name-to-position map and the SELECT texts used to read records. A type code equal to Logical
// makes a Logical field and every other code makes a Text field.
Status SqlConnection::loadFields()
{
    FieldList read;
    Status s =
        run(QStringLiteral("SELECT name, type_code, max_length FROM fields ORDER BY position"), {},
            [&read](const ResultRow &r) {
                FieldDef f;
                f.name = r.text(0);
                f.type =
                    r.integer(1) == int(FieldType::Logical) ? FieldType::Logical : FieldType::Text;
                f.maxLength = int(r.integer(2));
                read.append(f);
                return true;
            });
    if (!s)
        return s;
    // Fails before anything is assigned, so a file without field definitions leaves the previously
    // loaded fields, positions and statements as they were.
    if (read.isEmpty())
        return Status::failure(QStringLiteral("文件没有字段定义"));
    fields = read;
    positions.clear();
    columnsKnown.clear();
    // This column order is what cursorRow reads by index: 0 the identity, 1 the record number, 2
    // the deleted mark, and field i (0-based) at i + 3.
    QStringList cols{identity(), QStringLiteral("_recno"), QStringLiteral("_deleted")};
    for (int i = 0; i < fields.size(); ++i) {
        positions.insert(fields.at(i).name, i + 1);
        cols.append(quotedName(fields.at(i).name));
    }
    const QString columnList = cols.join(QLatin1Char(','));
    // The batch reads up to kBatchRows records from a number upwards, the point read exactly one,
    // and the locking point read adds the dialect's lock clause for reads inside a locking
    // transaction.
    m_batchSql = QStringLiteral("SELECT %1 FROM records WHERE _recno >= ? ORDER BY _recno LIMIT %2")
                     .arg(columnList)
                     .arg(kBatchRows);
    m_pointSql = QStringLiteral("SELECT %1 FROM records WHERE _recno = ?").arg(columnList);
    m_columns = columnList;
    m_lockingPointSql = m_pointSql + lockClause();
    return Status::success();
}

// Gives the highest record number, not the number of rows: gaps and deleted records are included,
// and an empty table gives 0.
Expected<int> SqlConnection::recordCount()
{
    int n = -1;
    Status s = run(QStringLiteral("SELECT coalesce(max(_recno), 0) FROM records"), {},
                   [&n](const ResultRow &r) {
                       n = int(r.integer(0));
                       return false;
                   });
    if (!s)
        return s;
    return n;
}

// Builds a record from a row of the column list made in loadFields; every field value is read as
// text.
CursorRow SqlConnection::cursorRow(const ResultRow &r) const
{
    CursorRow row;
    row.id = r.integer(0);
    row.recno = int(r.integer(1));
    row.deleted = r.integer(2) != 0;
    const int fieldCount = int(fields.size());
    row.values.reserve(fieldCount);
    for (int i = 0; i < fieldCount; ++i)
        row.values.append(r.text(i + 3));
    return row;
}

// The number of the first undeleted record whose field equals the value, or 0 when none does.
Expected<int> SqlConnection::firstHolding(const QString &fieldName, const QString &value)
{
    // Inside a transaction that locks what it reads, the record is read (and locked) at its
    // "go to": nothing is kept from here.
    if (lockingRecords && inTransaction()) {
        // Only the number is looked up here; the record itself is read and locked later by row()
        // with the locking point statement.
        int found = 0;
        Status s = run(QStringLiteral("SELECT coalesce(min(_recno), 0) FROM records WHERE %1 = ? "
                                      "AND _deleted = 0")
                           .arg(quotedName(fieldName)),
                       {value}, [&found](const ResultRow &r) {
                           found = int(r.integer(0));
                           return false;
                       });
        if (!s)
            return s;
        return found;
    }
    // Outside a locking transaction the whole record comes back with its number, and it is stored
    // as the cache so that the goTo that follows is served without a second round trip.
    std::optional<CursorRow> first;
    // The look-up and the "go to" after it in one statement (on a server each is a round trip).
    // The number is found as a lone look-up finds it, so the plan stays the field index's.
    const QString sql = QStringLiteral("SELECT %1 FROM records WHERE _recno = (SELECT min(_recno) "
                                       "FROM records WHERE %2 = ? AND _deleted = 0)")
                            .arg(m_columns, quotedName(fieldName));
    Status s = run(sql, {value}, [&](const ResultRow &r) {
        first = cursorRow(r);
        return false;
    });
    if (!s)
        return s;
    // No row means no undeleted record holds the value; the cache is left as it was.
    if (!first)
        return 0;
    // Kept as a read-ahead of one record: the "go to" that follows a look-up is served from it.
    const int found = first->recno;
    cache = {std::move(*first)};
    filled = std::chrono::steady_clock::now();
    return found;
}

// A write that must change exactly one row: zero changed rows, or more than one, returns the
// failure text given as gone.
Status SqlConnection::writeOne(const QString &sql, const QVariantList &binds, const QString &gone)
{
    qint64 changed = 0;
    if (Status s = run(sql, binds, {}, Kind::Write, &changed); !s)
        return s;
    return changed == 1 ? Status::success() : Status::failure(gone);
}

// Returns record n from the read-ahead when it holds n, otherwise reads again: a batch when n
// directly follows the last request (outside a transaction, or inside one when the dialect allows
// read-ahead there), a locking point read inside a locking transaction, else a plain point read.
Expected<CursorRow> SqlConnection::row(int n)
{
    // In a transaction on the server a batch would also read rows the operation does not touch,
    // and conflict with other desks' writes to them.
    const bool locking = lockingRecords && inTransaction();
    const bool sequential =
        n == lastRequested + 1 && !locking && (!inTransaction() || readAheadInTransaction());
    // Set before the cache check, so a record served from the cache still counts as a step: after
    // 10 is served, 11 is also taken as sequential.
    lastRequested = n;
    const bool usable = readAheadUsable();
    if (usable && !cache.isEmpty()) {
        // With a cache holding records 10 to 265, a request for 12 returns entry 2.
        const int first = cache.first().recno;
        if (n >= first && n < first + cache.size())
            return cache.at(n - first);
    }
    cache.clear();
    Status s = run(sequential ? m_batchSql
                   : locking  ? m_lockingPointSql
                              : m_pointSql,
                   {n}, [&](const ResultRow &r) {
                       // Each row must carry the next number: with rows 10, 11 and 13, the cache
                       // keeps 10 and 11 and the read stops at 13. When n itself is missing, the
                       // first row already differs, the cache stays empty and the call fails with
                       // kOutOfRange.
                       if (int(r.integer(1)) != n + cache.size())
                           return false; // not dense: never serve a gap from the read-ahead
                       cache.append(cursorRow(r));
                       return true;
                   });
    // A failed read leaves no partly filled cache behind.
    if (!s) {
        cache.clear();
        return s;
    }
    // The time the read-ahead was taken, stored beside it.
    filled = std::chrono::steady_clock::now();
    if (cache.isEmpty())
        return Status::failure(kOutOfRange);
    return cache.first();
}

RecordCursor::OpenFile *RecordCursor::currentFile()
{
    // Null when no file is current (current is -1 after a close) or the index is out of range.
    return current >= 0 && current < openFiles.size() ? &openFiles[current] : nullptr;
}

int RecordCursor::indexOf(const QString &path) const
{
    // Paths are compared in absolute, case-folded form, so two spellings of one file that differ
    // only in letter case count as the same open file.
    const QString key = absolutePath(path).toCaseFolded();
    for (int i = 0; i < openFiles.size(); ++i)
        if (openFiles.at(i).path.toCaseFolded() == key)
            return i;
    return -1;
}

// Opens a file and makes it current. A path already open is refused. The connection is acquired
// before the current entry is dropped, so a failed open while replacing leaves the current file
// open and current.
Status RecordCursor::addOpen(const QString &path, const QString &password, bool replacing)
{
    if (indexOf(path) >= 0)
        return Status::failure(QStringLiteral("文件已经打开：") + path);
    Expected<ConnectionPtr> c = acquire(path, password);
    if (!c)
        return c.status();
    if (replacing && current >= 0) {
        openFiles.removeAt(current);
        current = -1;
    }
    // The new entry starts at record 0 with an empty row and is not stale; a goTo is needed before
    // any field can be read.
    openFiles.append(OpenFile{absolutePath(path), c.value(), 0, {}, false});
    current = int(openFiles.size()) - 1;
    return Status::success();
}

// Drops every open entry whose connection has this key (several paths may share one), walking
// backwards so a removal skips no entry, and keeps current pointing at the same entry or at none.
// The pooled and the reader connection for the key go too; the key's reader mutex in readerLocks
// stays.
void RecordCursor::forget(const QString &key)
{
    for (int i = int(openFiles.size()) - 1; i >= 0; --i) {
        if (openFiles.at(i).conn->key == key) {
            openFiles.removeAt(i);
            if (current == i)
                current = -1;
            else if (current > i)
                --current;
        }
    }
    pool.remove(key);
    // Taken while the caller holds the cursor's mutex: the cursor's lock always comes before
    // readerMutex.
    std::lock_guard lock(readerMutex);
    readers.remove(key);
}

// Reads the current record again after its copy was marked stale, for example after a rolled-back
// transaction; a file not positioned on a record is left alone.
void RecordCursor::refresh(OpenFile &f)
{
    if (!f.stale || f.current <= 0)
        return;
    f.stale = false;
    f.conn->invalidate();
    // With lastRequested at 0 only record 1 is read as a batch; any other record is a point read.
    f.conn->lastRequested = 0;
    Expected<CursorRow> r = f.conn->row(f.current);
    if (r)
        f.row = std::move(r).value();
}

// Inside a transaction the statement joins it and its commit is left to the transaction; otherwise
// it runs as a write of its own and committed is called only when that succeeds.
Status RecordCursor::writeOnce(SqlConnection &c, const std::function<Status()> &statement)
{
    if (c.inTransaction())
        return statement();
    Status s = c.write(statement);
    if (s)
        committed(c);
    return s;
}

Status RecordCursor::updateRecord(SqlConnection &c, const QString &sql, const QVariantList &binds)
{
    // With stable identities the record must still exist: an update that changes no row fails with
    // kRecordGone instead of silently doing nothing.
    return writeOnce(c, [&] {
        // The record read at "go to" is gone: never write to whatever holds its number now.
        if (c.stableIdentity())
            return c.writeOne(sql, binds, kRecordGone);
        return c.run(sql, binds, {}, SqlConnection::Kind::Write);
    });
}

Status RecordCursor::open(const QString &path)
{
    std::lock_guard lock(mutex);
    return addOpen(path, QString(), false);
}

Status RecordCursor::openWithPassword(const QString &path, const QString &password)
{
    std::lock_guard lock(mutex);
    return addOpen(path, password, false);
}

// Replaces the current file with the new one; the old entry is removed only once the new
// connection was acquired.
Status RecordCursor::openWithPasswordReplacing(const QString &path, const QString &password)
{
    std::lock_guard lock(mutex);
    return addOpen(path, password, true);
}

bool RecordCursor::isOpen(const QString &path)
{
    std::lock_guard lock(mutex);
    return indexOf(path) >= 0;
}

void RecordCursor::close(const QString &path)
{
    std::lock_guard lock(mutex);
    // Closes by key, so every open path that maps to the same key is closed with it.
    forget(keyOf(path));
}

QString RecordCursor::currentPath()
{
    std::lock_guard lock(mutex);
    const OpenFile *f = currentFile();
    return f ? f->path : QString();
}

// Unlike dropConnections, the pooled and reader connections stay, so a later open can reuse them.
void RecordCursor::closeAll()
{
    std::lock_guard lock(mutex);
    openFiles.clear();
    current = -1;
}

// Drops every connection and lets the subclass react through dropped; readerMutex is taken while
// the cursor's mutex is held, in the same order as forget.
void RecordCursor::dropConnections()
{
    std::lock_guard lock(mutex);
    openFiles.clear();
    current = -1;
    pool.clear();
    dropped();
    std::lock_guard rl(readerMutex);
    readers.clear();
}

Expected<int> RecordCursor::recordCount()
{
    return onCurrent(false, [&](OpenFile &f) -> Expected<int> {
        // A count starts a walk: read what others wrote.
        f.conn->catchUp();
        f.conn->lastRequested = 0;
        return f.conn->recordCount();
    });
}

// Moves to a record; on failure the position and the copy of the current record stay as they were.
Status RecordCursor::goTo(int recordNumber)
{
    return onCurrent(false, [&](OpenFile &f) -> Status {
        Expected<CursorRow> r = f.conn->row(recordNumber);
        if (!r)
            return r.status();
        f.current = recordNumber;
        f.row = std::move(r).value();
        f.stale = false;
        return Status::success();
    });
}

int RecordCursor::currentRecord()
{
    std::lock_guard lock(mutex);
    const OpenFile *f = currentFile();
    // 0 when no file is current or the file is not on a record.
    return f ? f->current : 0;
}

// Reads a field by its 1-based position from the copy of the current record, fetched again first
// when stale. A Logical field gives true only for the stored text "1".
Expected<FieldValue> RecordCursor::readField(int position)
{
    std::lock_guard lock(mutex);
    OpenFile *f = currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (position < 1 || position > f->conn->fields.size())
        return Status::failure(kNoSuchField);
    if (f->current <= 0)
        return Status::failure(kNoRecord);
    refresh(*f);
    const QString text = f->row.values.value(position - 1);
    if (f->conn->fields.at(position - 1).type == FieldType::Logical)
        return FieldValue(text == QLatin1String("1"));
    return FieldValue(text);
}

// Takes no lock of its own; every caller holds the cursor's mutex.
Expected<int> RecordCursor::positionOf(const QString &name)
{
    const OpenFile *f = currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    const int pos = f->conn->positions.value(name, 0);
    if (pos == 0)
        return Status::failure(kNoSuchField);
    return pos;
}

Expected<FieldValue> RecordCursor::readField(const QString &name)
{
    std::lock_guard lock(mutex);
    const Expected<int> pos = positionOf(name);
    if (!pos)
        return pos.status();
    return readField(pos.value());
}

Expected<bool> RecordCursor::isDeleted()
{
    std::lock_guard lock(mutex);
    OpenFile *f = currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (f->current <= 0)
        return Status::failure(kNoRecord);
    refresh(*f);
    return f->row.deleted;
}

Expected<FieldList> RecordCursor::fields()
{
    std::lock_guard lock(mutex);
    const OpenFile *f = currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    return f->conn->fields;
}

Status RecordCursor::writeField(const QString &name, const FieldValue &value)
{
    std::lock_guard lock(mutex);
    const Expected<int> pos = positionOf(name);
    if (!pos)
        return pos.status();
    // The field's definition decides how the value is stored: writing true to a Logical field
    // sends "1".
    const FieldDef &f = currentFile()->conn->fields.at(pos.value() - 1);
    return modify({{pos.value(), storedText(f, value)}});
}

// Writes the given positions of the current record in one UPDATE addressed by the record's
// identity: positions 2 and 5 give SET "f2"=?,"f5"=? WHERE id=? with the two values, then the
// identity, as binds. A bad position fails before anything is sent.
Status RecordCursor::modify(const QList<std::pair<int, QString>> &valuesByPosition)
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        if (f.current <= 0)
            return Status::failure(kNoRecord);
        if (valuesByPosition.isEmpty())
            return Status::success();
        SqlConnection &c = *f.conn;
        QStringList sets;
        QVariantList binds;
        for (const auto &[pos, value] : valuesByPosition) {
            if (pos < 1 || pos > c.fields.size())
                return Status::failure(kNoSuchField);
            sets.append(quotedName(c.fields.at(pos - 1).name) + QStringLiteral("=?"));
            binds.append(storedText(c.fields.at(pos - 1), value));
        }
        // The identity goes last, matching the WHERE placeholder after all the SET ones.
        binds.append(f.row.id);
        const QString sql = QStringLiteral("UPDATE records SET %1 WHERE %2=?")
                                .arg(sets.join(QLatin1Char(',')), c.identity());
        if (Status s = updateRecord(c, sql, binds); !s)
            return s;
        // The copies of this record kept in step with the file.
        const int cached = c.cache.isEmpty() ? -1 : f.current - c.cache.first().recno;
        const bool inCache = cached >= 0 && cached < c.cache.size();
        for (int i = 0; i < valuesByPosition.size(); ++i) {
            const int pos = valuesByPosition.at(i).first;
            f.row.values[pos - 1] = binds.at(i).toString();
            if (inCache)
                c.cache[cached].values[pos - 1] = binds.at(i).toString();
        }
        return Status::success();
    });
}

// Appends a record numbered one above the highest, makes it current and gives it empty field
// values locally without reading it back. The dialect's returning clause yields its identity and
// number; any row count other than one fails.
Status RecordCursor::addBlankRecord()
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        SqlConnection &c = *f.conn;
        CursorRow added;
        Status s = writeOnce(c, [&] {
            int rows = 0;
            Status s = c.run(
                QStringLiteral("INSERT INTO records (_recno, _deleted) SELECT "
                               "coalesce(max(_recno), 0) + 1, 0 FROM records") +
                    c.returningNew(),
                {},
                [&](const ResultRow &r) {
                    added.id = r.integer(0);
                    added.recno = int(r.integer(1));
                    ++rows;
                    return true;
                },
                SqlConnection::Kind::Write);
            if (s && rows != 1)
                return Status::failure(kOutOfRange);
            return s;
        });
        if (!s)
            return s;
        // The read-ahead cannot hold the new record, so it is dropped.
        c.invalidate();
        for (int i = 0; i < c.fields.size(); ++i)
            added.values.append(QString());
        f.current = added.recno;
        f.row = added;
        f.stale = false;
        return Status::success();
    });
}

// Marks the current record deleted by its identity; the record keeps its number and stays the
// current one.
Status RecordCursor::deleteCurrent()
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        if (f.current <= 0)
            return Status::failure(kNoRecord);
        SqlConnection &c = *f.conn;
        if (Status s = updateRecord(
                c, QStringLiteral("UPDATE records SET _deleted=1 WHERE %1=?").arg(c.identity()),
                {f.row.id});
            !s)
            return s;
        c.invalidate();
        f.row.deleted = true;
        return Status::success();
    });
}

// Runs the connection's purge; afterwards the file is not positioned on any record, even when the
// purge failed, and committed is called only when it ran outside a transaction.
Status RecordCursor::purgeDeleted()
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        SqlConnection &c = *f.conn;
        const bool own = !c.inTransaction();
        Status s = c.purge();
        if (s && own)
            committed(c);
        c.invalidate();
        f.current = 0;
        f.row = CursorRow();
        return s;
    });
}

// Runs writes in one transaction on the current file's connection; inside one already, they just
// run in it. On rollback, every open file sharing the connection is marked stale so its copy is
// read again.
Status RecordCursor::inTransaction(const std::function<Status()> &writes)
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        const ConnectionPtr conn = f.conn;
        if (conn->inTransaction())
            return writes(); // nested: the outer transaction decides
        Status result = conn->transaction(writes, [&] {
            // The copies of the current records may hold values that were rolled back.
            conn->invalidate();
            for (OpenFile &other : openFiles)
                if (other.conn == conn)
                    other.stale = true;
        });
        if (result)
            committed(*conn);
        return result;
    });
}

// Runs writes under the connection's set-up lock, in a transaction that ends with setUpDone once
// they succeed. The lock is released afterwards whatever the result, and a failure to release it
// is not reported.
Status RecordCursor::inSetUp(const std::function<Status()> &writes)
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        const ConnectionPtr conn = f.conn;
        if (conn->inTransaction())
            return writes();
        if (Status s = conn->setUpLock(true); !s)
            return s;
        const Status result = inTransaction([&] {
            Status s = writes();
            if (s)
                s = conn->setUpDone();
            return s;
        });
        (void)conn->setUpLock(false);
        return result;
    });
}

// Like inTransaction, but the outermost transaction locks what it reads: row() then uses the
// locking point read and firstHolding returns numbers only. The flag is cleared once the
// transaction ends, whatever its result.
Status RecordCursor::inRecordTransaction(const std::function<Status()> &writes)
{
    std::lock_guard lock(mutex);
    OpenFile *f = currentFile();
    if (!f || f->conn->inTransaction())
        return inTransaction(writes);
    const ConnectionPtr conn = f->conn;
    conn->lockingRecords = true;
    Status s = inTransaction(writes);
    conn->lockingRecords = false;
    return s;
}

// Streams the undeleted records in record order, column 0 the record number and then the named
// fields; the reader returning false stops the walk. An unknown field fails before any statement
// is sent.
Status RecordCursor::walkAll(const QStringList &fieldNames, const RowReader &row)
{
    return onCurrent(false, [&](OpenFile &f) -> Status {
        QStringList cols{QStringLiteral("_recno")};
        for (const QString &n : fieldNames) {
            if (!f.conn->positions.contains(n))
                return Status::failure(kNoSuchField);
            cols.append(quotedName(n));
        }
        int last = 0;
        Status s =
            f.conn->run(QStringLiteral("SELECT %1 FROM records WHERE _deleted = 0 ORDER BY _recno")
                            .arg(cols.join(u',')),
                        {}, [&](const ResultRow &r) {
                            last = int(r.integer(0));
                            return row(r);
                        });
        if (!s)
            return s;
        // The cursor then stands on the last record delivered, which is not the file's last when
        // the reader stopped early; if reading that record fails, the position is left unchanged
        // and the walk still succeeds.
        if (last > 0) {
            f.conn->lastRequested = 0;
            Expected<CursorRow> r = f.conn->row(last);
            if (r) {
                f.current = last;
                f.row = std::move(r).value();
                f.stale = false;
            }
        }
        return Status::success();
    });
}

Status RecordCursor::readAll(const QStringList &fieldNames,
                             const std::function<void(int, const QStringList &)> &row)
{
    // One list reused for every record; the callback sees it only for the duration of its call.
    QStringList values;
    values.reserve(fieldNames.size());
    const int count = int(fieldNames.size());
    return walkAll(fieldNames, [&](const ResultRow &r) {
        values.clear();
        for (int i = 0; i < count; ++i)
            values.append(r.text(i + 1));
        row(int(r.integer(0)), values);
        return true;
    });
}

Status RecordCursor::readAllUtf8(const QStringList &fieldNames,
                                 const std::function<void(int, const QByteArrayView *)> &row)
{
    const int count = int(fieldNames.size());
    // Sized one beyond the fields, so cells.data() has storage even when no field is asked. Each
    // view points into lent, which is overwritten by the next record, so the views are valid only
    // during the callback.
    std::vector<QByteArray> lent(size_t(count) + 1);
    std::vector<QByteArrayView> cells(size_t(count) + 1);
    return walkAll(fieldNames, [&](const ResultRow &r) {
        for (int i = 0; i < count; ++i) {
            lent[size_t(i)] = r.utf8(i + 1);
            cells[size_t(i)] = lent[size_t(i)];
        }
        row(int(r.integer(0)), cells.data());
        return true;
    });
}

void RecordCursor::readWithNext(const QString &sql, const QVariantList &binds)
{
    std::lock_guard lock(mutex);
    // Passed to the current file's connection; with no current file nothing happens.
    if (OpenFile *f = currentFile())
        f->conn->readWithNext(sql, binds);
}

// Runs fn on the key's reader connection, in a snapshot for reads or in a transaction for writes.
// A mutex per key, made on first use, lets one thread at a time use a key's reader while other
// keys run in parallel; readerMutex guards only the maps.
Status RecordCursor::withReader(const QString &path, const QString &password,
                                const std::function<Status(SqlConnection &)> &fn, bool write)
{
    const QString key = keyOf(path);
    std::shared_ptr<std::mutex> connLock;
    {
        std::lock_guard lock(readerMutex);
        auto &slot = readerLocks[key];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        connLock = slot;
    }
    std::lock_guard useLock(*connLock);
    ConnectionPtr kept;
    {
        std::lock_guard lock(readerMutex);
        kept = readers.value(key);
    }
    // reader may hand back the kept connection or a new one; a failure forgets the kept one so the
    // next call starts afresh.
    Expected<ConnectionPtr> c = reader(path, password, kept);
    if (!c) {
        std::lock_guard lock(readerMutex);
        readers.remove(key);
        return c.status();
    }
    ConnectionPtr conn = c.value();
    if (conn != kept) {
        std::lock_guard lock(readerMutex);
        readers.insert(key, conn);
    }
    if (write)
        return conn->transaction([&] { return fn(*conn); }, [] {});
    return conn->snapshot([&] { return fn(*conn); });
}

// Streams undeleted records from a snapshot. With a valid filterIndex and a pick, pick sees that
// field first: Stop ends the read, Skip passes the record over, otherwise the record goes to row.
// Without them every record goes to row; row returning false stops.
Status RecordCursor::readSnapshot(const QString &path, const QString &password,
                                  const QStringList &fieldNames, int filterIndex,
                                  const std::function<Pick(const QString &)> &pick,
                                  const std::function<bool(int, const QStringList &)> &row)
{
    return withReader(path, password, [&](SqlConnection &conn) {
        QStringList cols{QStringLiteral("_recno")};
        for (const QString &n : fieldNames) {
            if (!conn.positions.contains(n))
                return Status::failure(kNoSuchField);
            cols.append(quotedName(n));
        }
        const bool filtered = filterIndex >= 0 && filterIndex < fieldNames.size() && pick;
        QStringList values;
        return conn.run(QStringLiteral("SELECT %1 FROM records WHERE _deleted = 0 ORDER BY _recno")
                            .arg(cols.join(u',')),
                        {}, [&](const ResultRow &r) {
                            QString filterValue;
                            if (filtered) {
                                // Columns are decoded on demand: a record that is skipped costs one
                                // field.
                                filterValue = r.text(filterIndex + 1);
                                const Pick p = pick(filterValue);
                                if (p == Pick::Stop)
                                    return false;
                                if (p == Pick::Skip)
                                    return true;
                            }
                            values.clear();
                            for (int i = 0; i < fieldNames.size(); ++i)
                                values.append(filtered && i == filterIndex ? filterValue
                                                                           : r.text(i + 1));
                            return row(int(r.integer(0)), values);
                        });
    });
}

Expected<int> RecordCursor::findFirst(const QString &fieldName, const QString &value)
{
    return onCurrent(false, [&](OpenFile &f) -> Expected<int> {
        SqlConnection &c = *f.conn;
        if (!c.positions.contains(fieldName))
            return Status::failure(kNoSuchField);
        // An unknown field fails before anything is sent to the server.
        return c.firstHolding(fieldName, value);
    });
}

// The numbers of all undeleted records holding the value, ascending; an empty list when none does.
Expected<QList<int>> RecordCursor::findAll(const QString &fieldName, const QString &value)
{
    return onCurrent(false, [&](OpenFile &f) -> Expected<QList<int>> {
        SqlConnection &c = *f.conn;
        if (!c.positions.contains(fieldName))
            return Status::failure(kNoSuchField);
        QList<int> found;
        Status s =
            c.run(QStringLiteral(
                      "SELECT _recno FROM records WHERE %1 = ? AND _deleted = 0 ORDER BY _recno")
                      .arg(quotedName(fieldName)),
                  {value}, [&found](const ResultRow &r) {
                      found.append(int(r.integer(0)));
                      return true;
                  });
        if (!s)
            return s;
        return found;
    });
}

namespace {
// Adapts a reader of QVariant rows to a RowReader; an empty function gives an empty RowReader. The
// lambda holds row by reference, so it must not outlive the function it was made from.
RowReader valuesOf(const std::function<bool(const RecordStore::SqlRow &)> &row)
{
    if (!row)
        return {};
    // One list for every row, its values replaced in place (a reader that kept the last row's
    // list has its own copy made by the first write).
    return [&row, values = QVariantList()](const ResultRow &r) mutable {
        const int columns = r.columns();
        values.resize(columns);
        QVariant *v = values.data();
        for (int i = 0; i < columns; ++i)
            v[i] = r.value(i);
        return row(values);
    };
}
} // namespace

// Runs a statement on the current file as a write. The copies are invalidated even when it failed:
// a statement that may define tables also forgets the known columns, and one that names records
// marks the current copy stale; "INSERT INTO ledger" does neither, "UPDATE records" does the
// latter.
Status RecordCursor::execute(const QString &sql, const QVariantList &binds)
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        SqlConnection &c = *f.conn;
        Status s = writeOnce(c, [&] { return c.run(sql, binds, {}, SqlConnection::Kind::Write); });
        // A statement that may have touched the records (or a table): the copies are read again
        // when next asked. One that names neither (a ledger row beside a swipe) leaves them.
        const bool defines = mayDefineTables(sql);
        if (defines)
            c.columnsKnown.clear();
        if (defines || sql.contains(QLatin1String("records"), Qt::CaseInsensitive)) {
            c.invalidate();
            f.stale = true;
        }
        return s;
    });
}

// A script may change anything, so every copy and the known columns are dropped, whether or not it
// succeeded.
Status RecordCursor::executeScript(const QString &sql)
{
    return onCurrent(true, [&](OpenFile &f) -> Status {
        SqlConnection &c = *f.conn;
        Status s = writeOnce(c, [&] { return c.script(sql); });
        c.invalidate();
        c.columnsKnown.clear();
        f.stale = true;
        return s;
    });
}

Status RecordCursor::query(const QString &sql, const QVariantList &binds,
                           const std::function<bool(const SqlRow &)> &row)
{
    // A read on the current file's connection; each row reaches the reader as a list of QVariant
    // values.
    return onCurrent(false,
                     [&](OpenFile &f) -> Status { return f.conn->run(sql, binds, valuesOf(row)); });
}

Status RecordCursor::querySnapshot(const QString &path, const QString &password, const QString &sql,
                                   const QVariantList &binds,
                                   const std::function<bool(const SqlRow &)> &row)
{
    // Like query, but on the named file's reader connection in a snapshot, independent of the open
    // files.
    return withReader(path, password,
                      [&](SqlConnection &c) { return c.run(sql, binds, valuesOf(row)); });
}

// Runs the statements in order in one transaction on the file's reader connection, after
// ready(true); the first failing statement ends the run and its failure is returned.
Status RecordCursor::executeApart(const QString &path, const QString &password,
                                  const QList<Statement> &statements)
{
    return withReader(
        path, password,
        [&](SqlConnection &c) {
            if (Status s = c.ready(true); !s)
                return s;
            for (const auto &[sql, binds] : statements)
                if (Status s = c.run(sql, binds, {}, SqlConnection::Kind::Write); !s)
                    return s;
            return Status::success();
        },
        true);
}

Status RecordCursor::querySnapshotRows(const QString &path, const QString &password,
                                       const QString &sql, const QVariantList &binds,
                                       const RowReader &row)
{
    // Like querySnapshot, but the reader sees the raw result row.
    return withReader(path, password, [&](SqlConnection &c) { return c.run(sql, binds, row); });
}

Status RecordCursor::querySnapshotRows(const QString &path, const QString &password,
                                       const QStringList &statements, const RowReader &row)
{
    // Runs the statements one after another in one snapshot; the reader returning false stops that
    // statement and skips the remaining ones.
    return withReader(path, password, [&](SqlConnection &c) {
        bool reading = true;
        for (qsizetype i = 0; reading && i < statements.size(); ++i) {
            const Status s = c.run(statements.at(i), {}, [&](const ResultRow &r) {
                reading = row(r);
                return reading;
            });
            if (!s)
                return s;
        }
        return Status::success();
    });
}

// Column names of a table on the current connection. A list, even an empty one for a missing
// table, is kept and reused only when the dialect keeps columns and no transaction is running;
// execute and executeScript clear what was kept.
Expected<QStringList> RecordCursor::tableColumns(const QString &table)
{
    return onCurrent(false, [&](OpenFile &f) -> Expected<QStringList> {
        SqlConnection &c = *f.conn;
        // Kept only from outside a transaction: one that rolls back may have changed a table.
        const bool keep = c.keepsColumns() && !c.inTransaction();
        if (keep)
            if (auto it = c.columnsKnown.constFind(table); it != c.columnsKnown.constEnd())
                return it.value();
        QStringList columns;
        const Status s = c.run(c.columnsSql(), {table}, [&columns](const ResultRow &row) {
            columns.append(row.text(0));
            return true;
        });
        if (!s)
            return s;
        if (keep)
            c.columnsKnown.insert(table, columns);
        return columns;
    });
}

Expected<QStringList> RecordCursor::tableColumns(const QString &path, const QString &password,
                                                 const QString &table)
{
    QStringList columns;
    // Read from the file's snapshot and never kept.
    const Status s = withReader(path, password, [&](SqlConnection &c) {
        return c.run(c.columnsSql(), {table}, [&columns](const ResultRow &row) {
            columns.append(row.text(0));
            return true;
        });
    });
    if (!s)
        return s;
    return columns;
}

// The password is not used: succeeds whenever a file is current.
Status RecordCursor::setPassword(const QString &)
{
    std::lock_guard lock(mutex);
    return currentFile() ? Status::success() : Status::failure(kNoCurrentFile);
}

// Nothing is changed: succeeds whenever a file is current.
Status RecordCursor::useWriteAheadLog()
{
    std::lock_guard lock(mutex);
    return currentFile() ? Status::success() : Status::failure(kNoCurrentFile);
}

Expected<bool> RecordCursor::hasIndex(const QString &name)
{
    // The index exists when indexSql returns any row; the read stops at the first one.
    return onCurrent(false, [&](OpenFile &f) -> Expected<bool> {
        bool there = false;
        const Status s = f.conn->run(f.conn->indexSql(), {name}, [&there](const ResultRow &) {
            there = true;
            return false;
        });
        if (!s)
            return s;
        return there;
    });
}

// Makes sure an index on the field exists, named after the field's position: the third field gives
// field_3. indexed is one flag for the connection, and once it is set every later call returns at
// once, whatever the field.
Status RecordCursor::ensureIndex(const QString &fieldName)
{
    return onCurrent(false, [&](OpenFile &f) -> Status {
        SqlConnection &c = *f.conn;
        const int pos = c.positions.value(fieldName, 0);
        if (pos == 0)
            return Status::failure(kNoSuchField);
        if (c.indexed)
            return Status::success();
        // Made only when the catalog lacks it: making it waits for every write in progress.
        const QString name = QStringLiteral("field_%1").arg(pos);
        bool there = false;
        const auto look = [&] {
            there = false;
            return c.run(c.indexSql(), {name}, [&there](const ResultRow &) {
                there = true;
                return false;
            });
        };
        Status s = look();
        // A failed look-up leaves indexed false; an index found sets it.
        if (!s || there) {
            c.indexed = s.ok();
            return s;
        }
        // Outside a transaction the set-up lock is taken and the catalog checked again, so two
        // desks do not both make the index; inside a transaction no lock is taken.
        const bool lockHere = !c.inTransaction();
        if (lockHere) {
            if (!(s = c.setUpLock(true)))
                return s;
            s = look(); // made meanwhile by the desk that held the lock?
        }
        if (s && !there)
            s = writeOnce(c, [&] {
                return c.run(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON records (%2)")
                                 .arg(name, quotedName(fieldName)),
                             {}, {}, SqlConnection::Kind::Write);
            });
        // The lock is released whether or not the index was made; a failure to release it is not
        // reported.
        if (lockHere)
            (void)c.setUpLock(false);
        if (s)
            c.indexed = true;
        return s;
    });
}

} // namespace md::store
