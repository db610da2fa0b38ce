#include "store/sqlcipherstore.h"

#include "core/texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace md::store {
namespace {

constexpr int kBusyTimeoutMs = 8000;
const QString kFileReplaced = QStringLiteral("数据库文件已被替换");
constexpr int kBatchRows = 256;

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Identity of the file a path names now, to tell a kept connection from a stale one.
struct FileId
{
    quint64 device = 0;
    quint64 inode = 0;
    bool exists = false;
    bool operator==(const FileId &) const = default;
};

FileId fileId(const QString &path)
{
    FileId id;
#ifdef Q_OS_WIN
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.exists = true;
    }
    CloseHandle(h);
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        id.device = quint64(st.st_dev);
        id.inode = quint64(st.st_ino);
        id.exists = true;
    }
#endif
    return id;
}

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Atomic replace of target by source (rename over an existing file).
bool replaceFile(const QString &source, const QString &target)
{
    std::error_code ec;
    std::filesystem::rename(fsPath(source), fsPath(target), ec);
    return !ec;
}

QString quoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString sqliteError(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Reads the first 16 bytes: a plain SQLite file starts with its magic text.
bool looksPlainSqlite(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// A database file as seen from outside. An encrypted file's first 16 bytes are its salt, fixed
// for the file's life, and the file never shrinks while we hold it: a copy over it, or a cut,
// keeps the device and inode but not these.
struct FileLook
{
    QByteArray head;
    qint64 size = -1;
};

// Read through SQLite's own handle: opening the file by other means and closing it again would
// drop SQLite's locks on it.
FileLook lookThrough(sqlite3 *db)
{
    FileLook look;
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return look;
    look.size = size;
    char head[16] = {};
    const int rc = file->pMethods->xRead(file, head, int(sizeof head), 0);
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ)
        look.head = QByteArray(head, int(qMin<sqlite3_int64>(size, sizeof head)));
    return look;
}

struct Row
{
    int recno = 0;
    bool deleted = false;
    QStringList values; // by position - 1
};

// One physical connection to one file, kept alive across logical opens.
struct Connection
{
    sqlite3 *db = nullptr;
    QString path;
    FileId id;
    FileLook look;  // when connected
    QByteArray key; // empty: plain file
    FieldList fields;
    QHash<QString, int> positions; // name -> 1-based
    QString columnList;            // _recno, _deleted, "f1", ...
    sqlite3_stmt *batch = nullptr;
    sqlite3_stmt *count = nullptr;
    sqlite3_stmt *version = nullptr;
    qint64 dataVersion = -1;
    std::chrono::steady_clock::time_point lastCheck{};
    int lastRequested = 0; // walks in record order read ahead, random reads do not
    QList<Row> cache;      // consecutive records starting at cache.first().recno
    bool indexed = false;
    bool walChecked = false;
    FileId walId; // the write-ahead file this connection last wrote through

    // Taken after our commits: the write-ahead file at the path is ours while we hold the file.
    void noteLog()
    {
        if (walChecked)
            walId = fileId(path + QStringLiteral("-wal"));
    }

    ~Connection()
    {
        sqlite3_finalize(batch);
        sqlite3_finalize(count);
        sqlite3_finalize(version);
        if (!db)
            return;
        // Our write-ahead pages belong to contents that are gone: folding them into whatever is
        // there now would write over a file we never read.
        if (overwrittenInPlace())
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(db);
    }

    // The path still names this file, but its contents were written over in place (a copy over
    // it, a cut): what this connection holds, in memory and in a write-ahead file, is stale.
    bool overwrittenInPlace() const
    {
        if (!db || !(fileId(path) == id))
            return false;
        const FileLook now = lookThrough(db);
        return now.head != look.head || now.size < look.size;
    }

    void invalidate() { cache.clear(); }

    // Drops the cache when another connection (or process) committed since it was filled. Asking
    // costs a lock round trip, so within a walk it is asked at most once a millisecond unless
    // forced (a transaction's start, an open).
    void checkExternalChanges(bool force = true)
    {
        if (!force && sqlite3_get_autocommit(db) == 0)
            return; // inside our own transaction nobody else can have written
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastCheck < std::chrono::milliseconds(1))
            return;
        lastCheck = now;
        sqlite3_reset(version);
        if (sqlite3_step(version) == SQLITE_ROW) {
            const qint64 v = sqlite3_column_int64(version, 0);
            if (v != dataVersion) {
                dataVersion = v;
                invalidate();
            }
        }
        sqlite3_reset(version);
    }

    Status exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const QString text = err ? QString::fromUtf8(err) : sqliteError(db);
            sqlite3_free(err);
            return Status::failure(text);
        }
        return Status::success();
    }

    Expected<int> recordCount()
    {
        sqlite3_reset(count);
        const int rc = sqlite3_step(count);
        if (rc != SQLITE_ROW) {
            const QString e = sqliteError(db);
            sqlite3_reset(count);
            return Status::failure(e);
        }
        const int n = sqlite3_column_int(count, 0);
        sqlite3_reset(count);
        return n;
    }

    static Row readRow(sqlite3_stmt *st, int fieldCount)
    {
        Row row;
        row.recno = sqlite3_column_int(st, 0);
        row.deleted = sqlite3_column_int(st, 1) != 0;
        row.values.reserve(fieldCount);
        for (int i = 0; i < fieldCount; ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i + 2));
            row.values.append(text ? QString::fromUtf8(text, sqlite3_column_bytes(st, i + 2))
                                   : QString());
        }
        return row;
    }

    // The row of record n, read with its successors in one batch so that walks in record order
    // cost one statement per batch.
    Expected<Row> row(int n)
    {
        checkExternalChanges(false);
        const bool sequential = n == lastRequested + 1;
        lastRequested = n;
        if (!cache.isEmpty()) {
            const int first = cache.first().recno;
            if (n >= first && n < first + cache.size())
                return cache.at(n - first);
        }
        cache.clear();
        sqlite3_reset(batch);
        sqlite3_bind_int(batch, 1, n);
        const int wanted = sequential ? kBatchRows : 1;
        int rc = SQLITE_DONE;
        while (cache.size() < wanted && (rc = sqlite3_step(batch)) == SQLITE_ROW) {
            Row r = readRow(batch, int(fields.size()));
            if (r.recno != n + cache.size())
                break; // not dense: never serve a gap from the cache
            cache.append(std::move(r));
        }
        if (cache.size() >= wanted)
            rc = SQLITE_DONE;
        const bool failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
        const QString err = failed ? sqliteError(db) : QString();
        sqlite3_reset(batch);
        if (failed) {
            cache.clear();
            return Status::failure(err);
        }
        if (cache.isEmpty() || cache.first().recno != n)
            return Status::failure(QStringLiteral("记录号超出范围"));
        return cache.first();
    }
};

using ConnectionPtr = std::shared_ptr<Connection>;

// Stored number texts read in SQL exactly as the program reads them, so that sums over the
// records (the ledger's check, reports) agree with what the pages show.
QString argumentText(sqlite3_value *v)
{
    const auto *t = reinterpret_cast<const char *>(sqlite3_value_text(v));
    return t ? QString::fromUtf8(t, sqlite3_value_bytes(v)) : QString();
}

// The usual stored texts ("12", "200.5") read straight from their bytes; anything else (signs,
// exponents, full-width digits, more decimals than the scale keeps, more digits than a double
// carries exactly through the program's reading) takes the full reading. Below 10^15 the
// program's double reading lands within a quarter of the exact value, so both agree.
struct PlainDecimal
{
    qint64 scaled = 0;      // the value times the scale
    bool canonical = false; // as the program would store it
};
std::optional<PlainDecimal> plainDecimal(sqlite3_value *v, int scale)
{
    const auto *t = sqlite3_value_text(v);
    const int n = sqlite3_value_bytes(v);
    if (!t || n == 0 || n > 15)
        return std::nullopt;
    const int keep = scale == 100 ? 2 : 0;
    qint64 whole = 0;
    int i = 0, intDigits = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++intDigits)
        whole = whole * 10 + (t[i] - '0');
    if (intDigits == 0)
        return std::nullopt;
    qint64 fraction = 0;
    int fractionDigits = 0;
    if (i < n && t[i] == '.') {
        for (++i; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++fractionDigits)
            fraction = fraction * 10 + (t[i] - '0');
        if (fractionDigits == 0)
            return std::nullopt;
    }
    if (i != n || fractionDigits > keep || intDigits + keep > 15)
        return std::nullopt;
    for (int k = fractionDigits; k < keep; ++k)
        fraction *= 10;
    PlainDecimal d;
    d.scaled = whole * scale + fraction;
    const bool leadingZero = intDigits > 1 && t[0] == '0';
    const bool trailingZero = fractionDigits > 0 && t[n - 1] == '0';
    d.canonical = !leadingZero && !trailingZero && d.scaled <= texts::kMaxStored;
    return d;
}

void registerNumberFunctions(sqlite3 *db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(
        db, "md_whole", 1, flags, nullptr,
        [](sqlite3_context *ctx, int, sqlite3_value **args) {
            const std::optional<PlainDecimal> d = plainDecimal(args[0], 1);
            sqlite3_result_int64(ctx, d ? d->scaled : texts::toWhole(argumentText(args[0])));
        },
        nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(
        db, "md_hundredths", 1, flags, nullptr,
        [](sqlite3_context *ctx, int, sqlite3_value **args) {
            const std::optional<PlainDecimal> d = plainDecimal(args[0], 100);
            sqlite3_result_int64(ctx, d ? d->scaled : texts::toHundredths(argumentText(args[0])));
        },
        nullptr, nullptr, nullptr);
    // 1 when the text is empty or is what the program stores for its reading at that scale (1 or
    // 100).
    sqlite3_create_function_v2(
        db, "md_exact", 2, flags, nullptr,
        [](sqlite3_context *ctx, int, sqlite3_value **args) {
            const int scale = sqlite3_value_int(args[1]) == 100 ? 100 : 1;
            if (const std::optional<PlainDecimal> d = plainDecimal(args[0], scale);
                d && d->canonical) {
                sqlite3_result_int(ctx, 1);
                return;
            }
            sqlite3_result_int(ctx, texts::isStoredForm(argumentText(args[0]), scale == 100));
        },
        nullptr, nullptr, nullptr);
}

Expected<ConnectionPtr> connect(const QString &path, const QByteArray &key)
{
    auto c = std::make_shared<Connection>();
    c->path = path;
    c->key = key;
    c->id = fileId(path);
    if (!c->id.exists)
        return Status::failure(QStringLiteral("文件不存在：") + path);
    const QByteArray native = QFile::encodeName(path);
    if (sqlite3_open_v2(native.constData(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        return Status::failure(sqliteError(c->db));
    // A wrong key is an ordinary answer here, not something to print on the console.
    sqlite3_exec(c->db, "PRAGMA cipher_log_level = NONE;", nullptr, nullptr, nullptr);
    if (!key.isEmpty() && sqlite3_key(c->db, key.constData(), int(key.size())) != SQLITE_OK)
        return Status::failure(sqliteError(c->db));
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    registerNumberFunctions(c->db);
    if (Status s = c->exec("PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY;"); !s)
        return s;

    // Reading the schema proves the key and the file: a wrong key or a damaged file fails here.
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(c->db,
                           "SELECT name, type_code, max_length FROM fields ORDER BY position", -1,
                           &st, nullptr) != SQLITE_OK) {
        return Status::failure(sqliteError(c->db));
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        FieldDef f;
        f.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        f.type = sqlite3_column_int(st, 1) == int(FieldType::Logical) ? FieldType::Logical
                                                                      : FieldType::Text;
        f.maxLength = sqlite3_column_int(st, 2);
        c->fields.append(f);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return Status::failure(sqliteError(c->db));
    if (c->fields.isEmpty())
        return Status::failure(QStringLiteral("文件没有字段定义"));

    QStringList cols{QStringLiteral("_recno"), QStringLiteral("_deleted")};
    for (int i = 0; i < c->fields.size(); ++i) {
        c->positions.insert(c->fields.at(i).name, i + 1);
        cols.append(quoted(c->fields.at(i).name));
    }
    c->columnList = cols.join(QLatin1Char(','));
    const QByteArray batchSql = QStringLiteral("SELECT %1 FROM records WHERE _recno >= ? ORDER BY "
                                               "_recno LIMIT %2")
                                    .arg(c->columnList)
                                    .arg(kBatchRows)
                                    .toUtf8();
    if (sqlite3_prepare_v3(c->db, batchSql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &c->batch,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(c->db, "SELECT coalesce(max(_recno), 0) FROM records", -1,
                           SQLITE_PREPARE_PERSISTENT, &c->count, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(c->db, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &c->version,
                           nullptr) != SQLITE_OK) {
        return Status::failure(sqliteError(c->db));
    }
    c->checkExternalChanges();
    c->look = lookThrough(c->db); // after the reads above, which may have rolled back a journal
    return c;
}

// A statement prepared for one use, finalized when it goes out of scope.
class Statement final
{
public:
    Statement(sqlite3 *db, const QString &sql) : m_db(db)
    {
        m_rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_st, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return m_rc == SQLITE_OK; }
    sqlite3_stmt *get() const { return m_st; }
    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, int value) { sqlite3_bind_int(m_st, index, value); }
    void bindNull(int index) { sqlite3_bind_null(m_st, index); }
    int step() { return sqlite3_step(m_st); }
    Status run()
    {
        if (!prepared())
            return Status::failure(sqliteError(m_db));
        const int rc = step();
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            return Status::failure(sqliteError(m_db));
        return Status::success();
    }
    QString error() const { return sqliteError(m_db); }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_st = nullptr;
    int m_rc;
};

Status bindAll(sqlite3 *db, sqlite3_stmt *st, const QVariantList &binds)
{
    if (sqlite3_bind_parameter_count(st) != binds.size())
        return Status::failure(QStringLiteral("参数个数不符"));
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant &v = binds.at(i);
        const int index = i + 1;
        int rc = SQLITE_OK;
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            rc = sqlite3_bind_null(st, index);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(st, index, v.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(st, index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            rc = sqlite3_bind_blob(st, index, bytes.constData(), int(bytes.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        default: {
            if (v.isNull() && v.typeId() != QMetaType::QString) {
                rc = sqlite3_bind_null(st, index);
                break;
            }
            const QByteArray utf8 = v.toString().toUtf8();
            rc = sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        }
        if (rc != SQLITE_OK)
            return Status::failure(sqliteError(db));
    }
    return Status::success();
}

QVariant columnValue(sqlite3_stmt *st, int column)
{
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(st, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, column);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)),
                                 sqlite3_column_bytes(st, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(st, column)),
                          sqlite3_column_bytes(st, column));
    default:
        return QVariant();
    }
}

// Prepares, binds and steps one statement, handing its rows to row() (which may be empty).
Status runStatement(sqlite3 *db, const QString &sql, const QVariantList &binds,
                    const std::function<bool(const QVariantList &)> &row)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, &tail) != SQLITE_OK)
        return Status::failure(sqliteError(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> st(raw, sqlite3_finalize);
    if (!st)
        return Status::failure(QStringLiteral("空语句"));
    if (tail && *tail && !QByteArray(tail).trimmed().isEmpty())
        return Status::failure(QStringLiteral("一次只能执行一条语句"));
    if (Status s = bindAll(db, st.get(), binds); !s)
        return s;
    const int columns = sqlite3_column_count(st.get());
    QVariantList values;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        if (!row)
            continue;
        values.clear();
        for (int i = 0; i < columns; ++i)
            values.append(columnValue(st.get(), i));
        if (!row(values))
            return Status::success();
    }
    if (rc != SQLITE_DONE)
        return Status::failure(sqliteError(db));
    return Status::success();
}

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

struct OpenFile
{
    ConnectionPtr conn;
    int current = 0;
    Row row; // the current record as read at "go to"
};

struct SqlCipherStore::Impl
{
    std::recursive_mutex mutex;
    QList<OpenFile> open;
    int current = -1;
    QHash<QString, ConnectionPtr> pool; // by path, case-folded

    std::mutex readerMutex;
    QHash<QString, ConnectionPtr> readers; // snapshot connections, by path, case-folded
    QHash<QString, std::shared_ptr<std::mutex>> readerLocks;

    // Write-ahead files are folded back into the main file shortly after the writes stop, off the
    // writer's thread, so the main file alone (a copy taken by hand) is never far behind.
    std::mutex checkpointMutex;
    std::condition_variable checkpointWake;
    QHash<QString, QByteArray> checkpointDue; // path -> key
    std::thread checkpointer;
    bool stopping = false;

    ~Impl() { stopCheckpointer(); }

    static Impl *&liveImpl()
    {
        static Impl *impl = nullptr;
        return impl;
    }

    void stopCheckpointer()
    {
        {
            std::lock_guard lock(checkpointMutex);
            stopping = true;
        }
        checkpointWake.notify_all();
        if (checkpointer.joinable())
            checkpointer.join();
        liveImpl() = nullptr;
    }

    void requestCheckpoint(Connection &c)
    {
        if (!c.walChecked)
            return;
        c.noteLog();
        {
            std::lock_guard lock(checkpointMutex);
            checkpointDue.insert(c.path, c.key);
            if (!checkpointer.joinable() && !stopping) {
                checkpointer = std::thread([this] { runCheckpoints(); });
                // Stopped before the exit handlers registered earlier (the crypto library's among
                // them) tear down what a checkpoint needs.
                liveImpl() = this;
                std::atexit([] {
                    if (Impl *impl = liveImpl())
                        impl->stopCheckpointer();
                });
            }
        }
        checkpointWake.notify_all();
    }

    void runCheckpoints()
    {
        std::unique_lock lock(checkpointMutex);
        for (;;) {
            checkpointWake.wait(lock, [this] { return stopping || !checkpointDue.isEmpty(); });
            if (stopping)
                return;
            // Quiet for a moment first: a burst of swipes costs one checkpoint.
            while (!stopping && checkpointWake.wait_for(lock, std::chrono::milliseconds(400)) !=
                                    std::cv_status::timeout) {
            }
            if (stopping)
                return;
            const QHash<QString, QByteArray> due = std::exchange(checkpointDue, {});
            lock.unlock();
            // On the connection that wrote, already keyed: no key derivation on this thread.
            for (auto it = due.begin(); it != due.end(); ++it) {
                std::lock_guard storeLock(mutex);
                const auto found = pool.constFind(poolKey(it.key()));
                // Never fold our pages into a file that is no longer the one we wrote.
                if (found != pool.constEnd() && found.value()->walChecked &&
                    sqlite3_get_autocommit(found.value()->db) != 0 &&
                    found.value()->id == fileId(found.value()->path) &&
                    !found.value()->overwrittenInPlace())
                    sqlite3_wal_checkpoint_v2(found.value()->db, "main", SQLITE_CHECKPOINT_PASSIVE,
                                              nullptr, nullptr);
            }
            lock.lock();
        }
    }

    // Runs fn on this file's snapshot connection (made on first use, renewed when the path names
    // another file), one user at a time.
    Status withReader(const QString &path, const QByteArray &key,
                      const std::function<Status(Connection &)> &fn)
    {
        const QString abs = absolutePath(path);
        const QString k = poolKey(abs);
        std::shared_ptr<std::mutex> connLock;
        {
            std::lock_guard lock(readerMutex);
            auto &slot = readerLocks[k];
            if (!slot)
                slot = std::make_shared<std::mutex>();
            connLock = slot;
        }
        std::lock_guard useLock(*connLock);
        ConnectionPtr conn;
        {
            std::lock_guard lock(readerMutex);
            const FileId id = fileId(abs);
            if (!id.exists)
                return Status::failure(QStringLiteral("数据库文件已丢失"));
            auto it = readers.find(k);
            if (it != readers.end() && it.value()->overwrittenInPlace()) {
                // Opened afresh only by the store's own open, which first drops what is stale.
                readers.erase(it);
                return Status::failure(kFileReplaced);
            }
            if (it != readers.end() && it.value()->id == id && it.value()->key == key)
                conn = it.value();
            else if (it != readers.end() && !(it.value()->id == id))
                sqlite3_db_config(it.value()->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
        if (!conn) {
            Expected<ConnectionPtr> c = connect(abs, key); // key derivation off the store's lock
            if (!c)
                return c.status();
            conn = c.value();
            std::lock_guard lock(readerMutex);
            readers.insert(k, conn);
        }
        return fn(*conn);
    }

    static QString poolKey(const QString &path) { return absolutePath(path).toCaseFolded(); }

    OpenFile *currentFile()
    {
        return current >= 0 && current < open.size() ? &open[current] : nullptr;
    }

    int indexOf(const QString &path) const
    {
        const QString key = poolKey(path);
        for (int i = 0; i < open.size(); ++i)
            if (poolKey(open.at(i).conn->path) == key)
                return i;
        return -1;
    }

    // A kept connection when it still names the same file with the same key, else a new one.
    Expected<ConnectionPtr> acquire(const QString &path, const QByteArray &key)
    {
        const QString abs = absolutePath(path);
        const QString k = poolKey(abs);
        const FileId id = fileId(abs);
        if (!id.exists)
            return Status::failure(QStringLiteral("文件不存在：") + abs);
        if (auto it = pool.find(k); it != pool.end()) {
            const ConnectionPtr &c = it.value();
            if (c->overwrittenInPlace()) {
                forgetOverwritten(abs);
            } else {
                // One read proves the kept connection still reads this file (it may have been
                // damaged in place).
                if (c->id == id && c->key == key && c->path == abs && c->recordCount().ok())
                    return c;
                if (!(c->id == id))
                    setAsideReplacedLog(*c);
                pool.erase(it);
            }
        }
        Expected<ConnectionPtr> c = connect(abs, key);
        if (c)
            pool.insert(k, c.value());
        return c;
    }

    void forget(const QString &path)
    {
        const QString k = poolKey(path);
        for (int i = open.size() - 1; i >= 0; --i) {
            if (poolKey(open.at(i).conn->path) == k) {
                open.removeAt(i);
                if (current == i)
                    current = -1;
                else if (current > i)
                    --current;
            }
        }
        pool.remove(k);
        std::lock_guard lock(readerMutex);
        readers.remove(k);
    }

    // The path names another file than the one this connection holds (a rename over it, a
    // restore). The write-ahead and index files at the path are still the old file's when they
    // are the ones we wrote through: the new file would read the old pages on top of its own, so
    // they are put aside. The old connection must not fold or delete anything when it closes.
    void setAsideReplacedLog(Connection &old)
    {
        if (old.db)
            sqlite3_db_config(old.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        const QString wal = old.path + QStringLiteral("-wal");
        if (!old.walChecked || !old.walId.exists || !(fileId(wal) == old.walId))
            return;
        const QString aside = wal + QStringLiteral(".replaced");
        QFile::remove(aside);
        if (!QFile::rename(wal, aside))
            QFile::remove(wal);
        QFile::remove(old.path + QStringLiteral("-shm"));
        old.walId = FileId();
    }

    // The file was written over in place: our connections to it go (without folding their
    // write-ahead pages into it), and so does the write-ahead file, which belongs to the old
    // contents and would otherwise be read on top of the new ones.
    void forgetOverwritten(const QString &abs)
    {
        forget(abs);
        QFile::remove(abs + QStringLiteral("-wal"));
        QFile::remove(abs + QStringLiteral("-shm"));
    }

    Status addOpen(const QString &path, const QByteArray &key, bool replacing)
    {
        if (indexOf(path) >= 0)
            return Status::failure(QStringLiteral("文件已经打开：") + path);
        Expected<ConnectionPtr> c = acquire(path, key);
        if (!c)
            return c.status();
        if (replacing && current >= 0) {
            open.removeAt(current);
            current = -1;
        }
        open.append(OpenFile{c.value(), 0, {}});
        current = int(open.size()) - 1;
        return Status::success();
    }

    // Writes go only to the file the path still names: a file removed or replaced behind our back
    // must not swallow them.
    Status checkWritable(OpenFile &f)
    {
        const FileId id = fileId(f.conn->path);
        if (!id.exists)
            return Status::failure(QStringLiteral("数据库文件已丢失"));
        if (!(id == f.conn->id) || f.conn->overwrittenInPlace())
            return Status::failure(kFileReplaced);
        // The mode bits, not "writable by us": the administrator account may write anything, but
        // a file the shop made read-only must not take writes.
        const QFileDevice::Permissions p = QFile::permissions(f.conn->path);
        if (!(p & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther)))
            return Status::failure(QStringLiteral("数据库文件只读"));
        return Status::success();
    }

    Expected<OpenFile *> currentForWrite()
    {
        OpenFile *f = currentFile();
        if (!f)
            return Status::failure(kNoCurrentFile);
        if (Status s = checkWritable(*f); !s)
            return s;
        return f;
    }

    Status reloadRow(OpenFile &f)
    {
        if (f.current <= 0)
            return Status::success();
        f.conn->invalidate();
        Expected<Row> r = f.conn->row(f.current);
        if (r)
            f.row = r.value();
        return Status::success();
    }
};

SqlCipherStore &SqlCipherStore::instance()
{
    static SqlCipherStore store;
    return store;
}

SqlCipherStore::SqlCipherStore() : d(std::make_unique<Impl>()) {}
SqlCipherStore::~SqlCipherStore() = default;

Status SqlCipherStore::create(const QString &path, const FieldList &fields)
{
    std::lock_guard lock(d->mutex);
    if (fields.isEmpty())
        return Status::failure(QStringLiteral("没有字段"));
    const QString abs = absolutePath(path);
    const QString temp = abs + QStringLiteral(".new");
    QFile::remove(temp);
    QFile::remove(temp + QStringLiteral("-journal"));

    sqlite3 *db = nullptr;
    const QByteArray native = QFile::encodeName(temp);
    if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const QString e = sqliteError(db);
        sqlite3_close_v2(db);
        return Status::failure(e);
    }
    QString sql = QStringLiteral(
        "PRAGMA synchronous=FULL; BEGIN;"
        "CREATE TABLE fields (position INTEGER PRIMARY KEY, name TEXT NOT NULL, type_code INTEGER "
        "NOT NULL, max_length INTEGER NOT NULL);");
    QStringList cols{QStringLiteral("_recno INTEGER PRIMARY KEY"),
                     QStringLiteral("_deleted INTEGER NOT NULL DEFAULT 0")};
    for (const FieldDef &f : fields)
        cols.append(quoted(f.name) + QStringLiteral(" TEXT"));
    sql += QStringLiteral("CREATE TABLE records (%1);").arg(cols.join(QLatin1Char(',')));
    bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < fields.size(); ++i) {
        Statement st(db, QStringLiteral("INSERT INTO fields VALUES (?, ?, ?, ?)"));
        st.bind(1, i + 1);
        st.bind(2, fields.at(i).name);
        st.bind(3, int(fields.at(i).type));
        st.bind(4, fields.at(i).maxLength);
        ok = bool(st.run());
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const QString err = ok ? QString() : sqliteError(db);
    sqlite3_close_v2(db);
    if (!ok) {
        QFile::remove(temp);
        return Status::failure(err);
    }
    d->forget(abs);
    if (!replaceFile(temp, abs)) {
        QFile::remove(temp);
        return Status::failure(QStringLiteral("无法创建文件：") + abs);
    }
    return Status::success();
}

bool SqlCipherStore::isEncrypted(const QString &path)
{
    std::lock_guard lock(d->mutex);
    // A file this process holds open must not be opened by other means: closing that handle would
    // drop SQLite's locks on it.
    if (auto it = d->pool.find(Impl::poolKey(path));
        it != d->pool.end() && it.value()->id == fileId(absolutePath(path)))
        return !it.value()->key.isEmpty();
    return fileId(absolutePath(path)).exists && !looksPlainSqlite(path);
}

Status SqlCipherStore::open(const QString &path)
{
    std::lock_guard lock(d->mutex);
    return d->addOpen(path, QByteArray(), false);
}

Status SqlCipherStore::openWithPassword(const QString &path, const QString &password)
{
    std::lock_guard lock(d->mutex);
    return d->addOpen(path, password.toUtf8(), false);
}

Status SqlCipherStore::openWithPasswordReplacing(const QString &path, const QString &password)
{
    std::lock_guard lock(d->mutex);
    return d->addOpen(path, password.toUtf8(), true);
}

Status SqlCipherStore::ensureOpen(const QString &path, const QString &password)
{
    std::lock_guard lock(d->mutex);
    const QString abs = absolutePath(path);
    const FileId id = fileId(abs);
    if (!id.exists)
        return Status::failure(QStringLiteral("文件不存在：") + abs);
    const int i = d->indexOf(abs);
    if (i >= 0) {
        const OpenFile &f = d->open.at(i);
        if (f.conn->overwrittenInPlace()) {
            d->forgetOverwritten(abs);
        } else if (f.conn->id == id && f.conn->key == password.toUtf8()) {
            d->current = i;
            f.conn->checkExternalChanges(true);
            return Status::success();
        } else {
            // Replaced on disk (or asked with another key): read it afresh.
            if (!(f.conn->id == id))
                d->setAsideReplacedLog(*f.conn);
            d->forget(abs);
        }
    }
    return d->addOpen(abs, password.toUtf8(), true);
}

Status SqlCipherStore::setPassword(const QString &password)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (!f->conn->key.isEmpty())
        return Status::failure(QStringLiteral("文件已经加密"));
    const QString abs = f->conn->path;
    const QString temp = abs + QStringLiteral(".enc");
    QFile::remove(temp);
    {
        // Our connections may not create files: give the export an empty file to fill.
        QFile empty(temp);
        if (!empty.open(QIODevice::WriteOnly))
            return Status::failure(empty.errorString());
    }
    {
        Statement attach(f->conn->db, QStringLiteral("ATTACH DATABASE ? AS encrypted KEY ?"));
        attach.bind(1, temp);
        attach.bind(2, password);
        if (Status s = attach.run(); !s)
            return s;
        Status exported = f->conn->exec("SELECT sqlcipher_export('encrypted');");
        Status detached = f->conn->exec("DETACH DATABASE encrypted;");
        if (!exported || !detached) {
            QFile::remove(temp);
            return exported ? detached : exported;
        }
    }
    // Swap the encrypted copy in and keep the file open under its new key.
    const int index = d->current;
    d->forget(abs);
    if (!replaceFile(temp, abs)) {
        QFile::remove(temp);
        return Status::failure(QStringLiteral("无法替换文件：") + abs);
    }
    Expected<ConnectionPtr> c = d->acquire(abs, password.toUtf8());
    if (!c)
        return c.status();
    d->open.insert(qMin(index, int(d->open.size())), OpenFile{c.value(), 0, {}});
    d->current = qMin(index, int(d->open.size()) - 1);
    return Status::success();
}

bool SqlCipherStore::isOpen(const QString &path)
{
    std::lock_guard lock(d->mutex);
    return d->indexOf(path) >= 0;
}

void SqlCipherStore::close(const QString &path)
{
    std::lock_guard lock(d->mutex);
    d->forget(absolutePath(path));
}

QString SqlCipherStore::currentPath()
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    return f ? f->conn->path : QString();
}

void SqlCipherStore::closeAll()
{
    std::lock_guard lock(d->mutex);
    d->open.clear();
    d->current = -1;
}

void SqlCipherStore::dropConnections()
{
    std::lock_guard lock(d->mutex);
    d->open.clear();
    d->current = -1;
    d->pool.clear();
    std::lock_guard rl(d->readerMutex);
    d->readers.clear();
}

Expected<int> SqlCipherStore::recordCount()
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    f->conn->checkExternalChanges(true); // a count starts a walk: read what others wrote
    return f->conn->recordCount();
}

Status SqlCipherStore::goTo(int recordNumber)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    Expected<Row> r = f->conn->row(recordNumber);
    if (!r)
        return r.status();
    f->current = recordNumber;
    f->row = std::move(r).value();
    return Status::success();
}

int SqlCipherStore::currentRecord()
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    return f ? f->current : 0;
}

Expected<FieldValue> SqlCipherStore::readField(int position)
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (position < 1 || position > f->conn->fields.size())
        return Status::failure(kNoSuchField);
    if (f->current <= 0)
        return Status::failure(QStringLiteral("没有当前记录"));
    const QString &text = f->row.values.at(position - 1);
    if (f->conn->fields.at(position - 1).type == FieldType::Logical)
        return FieldValue(text == QLatin1String("1"));
    return FieldValue(text);
}

Expected<FieldValue> SqlCipherStore::readField(const QString &name)
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    const int pos = f->conn->positions.value(name, 0);
    if (pos == 0)
        return Status::failure(kNoSuchField);
    return readField(pos);
}

Expected<bool> SqlCipherStore::isDeleted()
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (f->current <= 0)
        return Status::failure(QStringLiteral("没有当前记录"));
    return f->row.deleted;
}

Expected<FieldList> SqlCipherStore::fields()
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    return f->conn->fields;
}

Status SqlCipherStore::writeField(const QString &name, const FieldValue &value)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    const int pos = f->conn->positions.value(name, 0);
    if (pos == 0)
        return Status::failure(kNoSuchField);
    return modify({{pos, storedText(f->conn->fields.at(pos - 1), value)}});
}

Status SqlCipherStore::modify(const QList<std::pair<int, QString>> &valuesByPosition)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->currentForWrite();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    if (f.current <= 0)
        return Status::failure(QStringLiteral("没有当前记录"));
    if (valuesByPosition.isEmpty())
        return Status::success();
    QStringList sets;
    for (const auto &[pos, value] : valuesByPosition) {
        if (pos < 1 || pos > f.conn->fields.size())
            return Status::failure(kNoSuchField);
        sets.append(quoted(f.conn->fields.at(pos - 1).name) + QStringLiteral("=?"));
    }
    Statement st(
        f.conn->db,
        QStringLiteral("UPDATE records SET %1 WHERE _recno=?").arg(sets.join(QLatin1Char(','))));
    int i = 1;
    for (const auto &[pos, value] : valuesByPosition)
        st.bind(i++, storedText(f.conn->fields.at(pos - 1), value));
    st.bind(i, f.current);
    if (Status s = st.run(); !s)
        return s;
    if (sqlite3_get_autocommit(f.conn->db) != 0)
        d->requestCheckpoint(*f.conn);
    // Keep the cached copy of this record in step with the file.
    for (const auto &[pos, value] : valuesByPosition)
        f.row.values[pos - 1] = storedText(f.conn->fields.at(pos - 1), value);
    Connection &c = *f.conn;
    if (!c.cache.isEmpty()) {
        const int idx = f.current - c.cache.first().recno;
        if (idx >= 0 && idx < c.cache.size())
            c.cache[idx] = f.row;
    }
    return Status::success();
}

Status SqlCipherStore::addBlankRecord()
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->currentForWrite();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    Expected<int> n = f.conn->recordCount();
    if (!n)
        return n.status();
    Statement st(f.conn->db,
                 QStringLiteral("INSERT INTO records (_recno, _deleted) VALUES (?, 0)"));
    st.bind(1, n.value() + 1);
    if (Status s = st.run(); !s)
        return s;
    f.conn->invalidate();
    f.current = n.value() + 1;
    f.row = Row{f.current, false, QStringList()};
    for (int i = 0; i < f.conn->fields.size(); ++i)
        f.row.values.append(QString());
    return Status::success();
}

Status SqlCipherStore::deleteCurrent()
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->currentForWrite();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    if (f.current <= 0)
        return Status::failure(QStringLiteral("没有当前记录"));
    Statement st(f.conn->db, QStringLiteral("UPDATE records SET _deleted=1 WHERE _recno=?"));
    st.bind(1, f.current);
    if (Status s = st.run(); !s)
        return s;
    f.conn->invalidate();
    f.row.deleted = true;
    return Status::success();
}

Status SqlCipherStore::purgeDeleted()
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->currentForWrite();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    Connection &c = *f.conn;
    const bool ownTransaction = sqlite3_get_autocommit(c.db) != 0;
    if (ownTransaction) {
        if (Status s = c.exec("BEGIN IMMEDIATE"); !s)
            return s;
    }
    // Renumber densely: rows above a removed one move down. Negative numbers in between keep the
    // primary key free of collisions.
    Status s = c.exec(
        "DELETE FROM records WHERE _deleted <> 0;"
        "CREATE TEMP TABLE IF NOT EXISTS purge_map (old INTEGER PRIMARY KEY, new INTEGER);"
        "DELETE FROM purge_map;"
        "INSERT INTO purge_map SELECT _recno, ROW_NUMBER() OVER (ORDER BY _recno) FROM records;"
        "DELETE FROM purge_map WHERE old = new;"
        "UPDATE records SET _recno = -(SELECT new FROM purge_map WHERE old = records._recno) "
        "  WHERE _recno IN (SELECT old FROM purge_map);"
        "UPDATE records SET _recno = -_recno WHERE _recno < 0;"
        "DELETE FROM purge_map;");
    if (ownTransaction) {
        if (s)
            s = c.exec("COMMIT");
        if (!s)
            (void)c.exec("ROLLBACK");
    }
    c.invalidate();
    f.current = 0;
    f.row = Row();
    return s;
}

Status SqlCipherStore::inTransaction(const std::function<Status()> &writes)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->currentForWrite();
    if (!fw)
        return fw.status();
    ConnectionPtr conn = fw.value()->conn;
    if (sqlite3_get_autocommit(conn->db) == 0)
        return writes(); // nested: the outer transaction decides
    if (Status s = conn->exec("BEGIN IMMEDIATE"); !s)
        return s;
    conn->checkExternalChanges(true);
    Status result = writes();
    if (result)
        result = conn->exec("COMMIT");
    if (result)
        d->requestCheckpoint(*conn);
    if (!result) {
        if (sqlite3_get_autocommit(conn->db) == 0)
            (void)conn->exec("ROLLBACK");
        // The cached copies may hold values that were rolled back.
        for (OpenFile &f : d->open)
            if (f.conn == conn)
                (void)d->reloadRow(f);
    }
    return result;
}

Status SqlCipherStore::readAll(const QStringList &fieldNames,
                               const std::function<void(int, const QStringList &)> &row)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    QStringList cols{QStringLiteral("_recno")};
    for (const QString &n : fieldNames) {
        if (!f->conn->positions.contains(n))
            return Status::failure(kNoSuchField);
        cols.append(quoted(n));
    }
    Statement st(f->conn->db,
                 QStringLiteral("SELECT %1 FROM records WHERE _deleted = 0 ORDER BY _recno")
                     .arg(cols.join(u',')));
    if (!st.prepared())
        return Status::failure(st.error());
    QStringList values;
    values.reserve(fieldNames.size());
    int rc;
    int last = 0;
    while ((rc = st.step()) == SQLITE_ROW) {
        values.clear();
        for (int i = 0; i < fieldNames.size(); ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), i + 1));
            values.append(text ? QString::fromUtf8(text, sqlite3_column_bytes(st.get(), i + 1))
                               : QString());
        }
        last = sqlite3_column_int(st.get(), 0);
        row(last, values);
    }
    if (rc != SQLITE_DONE)
        return Status::failure(st.error());
    if (last > 0) {
        Expected<Row> r = f->conn->row(last);
        if (r) {
            f->current = last;
            f->row = std::move(r).value();
        }
    }
    return Status::success();
}

Status SqlCipherStore::readSnapshot(const QString &path, const QString &password,
                                    const QStringList &fieldNames, int filterIndex,
                                    const std::function<Pick(const QString &)> &pick,
                                    const std::function<bool(int, const QStringList &)> &row)
{
    return d->withReader(path, password.toUtf8(), [&](Connection &conn) {
        QStringList cols{QStringLiteral("_recno")};
        for (const QString &n : fieldNames) {
            if (!conn.positions.contains(n))
                return Status::failure(kNoSuchField);
            cols.append(quoted(n));
        }
        const bool filtered = filterIndex >= 0 && filterIndex < fieldNames.size() && pick;
        Statement st(conn.db,
                     QStringLiteral("SELECT %1 FROM records WHERE _deleted = 0 ORDER BY _recno")
                         .arg(cols.join(u',')));
        if (!st.prepared())
            return Status::failure(st.error());
        auto text = [&st](int column) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), column));
            return t ? QString::fromUtf8(t, sqlite3_column_bytes(st.get(), column)) : QString();
        };
        QStringList values;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            QString filterValue;
            if (filtered) {
                // Columns are decoded on demand: a record that is skipped costs one field.
                filterValue = text(filterIndex + 1);
                const Pick p = pick(filterValue);
                if (p == Pick::Stop)
                    return Status::success();
                if (p == Pick::Skip)
                    continue;
            }
            values.clear();
            for (int i = 0; i < fieldNames.size(); ++i)
                values.append(filtered && i == filterIndex ? filterValue : text(i + 1));
            if (!row(sqlite3_column_int(st.get(), 0), values))
                return Status::success();
        }
        if (rc != SQLITE_DONE)
            return Status::failure(st.error());
        return Status::success();
    });
}

Status SqlCipherStore::execute(const QString &sql, const QVariantList &binds)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->currentForWrite();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    const bool autocommit = sqlite3_get_autocommit(f.conn->db) != 0;
    Status s = runStatement(f.conn->db, sql, binds, {});
    if (!s)
        return s;
    // The statement may have touched the records: cached copies are read again.
    (void)d->reloadRow(f);
    if (autocommit)
        d->requestCheckpoint(*f.conn);
    return s;
}

Status SqlCipherStore::executeScript(const QString &sql)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->currentForWrite();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    const bool autocommit = sqlite3_get_autocommit(f.conn->db) != 0;
    Status s = f.conn->exec(sql.toUtf8().constData());
    (void)d->reloadRow(f);
    if (s && autocommit)
        d->requestCheckpoint(*f.conn);
    return s;
}

Status SqlCipherStore::query(const QString &sql, const QVariantList &binds,
                             const std::function<bool(const SqlRow &)> &row)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    return runStatement(f->conn->db, sql, binds, row);
}

Status SqlCipherStore::querySnapshot(const QString &path, const QString &password,
                                     const QString &sql, const QVariantList &binds,
                                     const std::function<bool(const SqlRow &)> &row)
{
    return d->withReader(path, password.toUtf8(), [&](Connection &conn) {
        // One read transaction: every row comes from the same moment.
        if (Status s = conn.exec("BEGIN"); !s)
            return s;
        Status s = runStatement(conn.db, sql, binds, row);
        (void)conn.exec("COMMIT");
        return s;
    });
}

Status SqlCipherStore::checkpoint(const QString &path)
{
    std::lock_guard lock(d->mutex);
    const int i = d->indexOf(path);
    if (i < 0)
        return Status::success(); // nothing of ours is pending for a file we do not hold
    Connection &c = *d->open[i].conn;
    if (!c.walChecked)
        return Status::success();
    if (sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_FULL, nullptr, nullptr) !=
        SQLITE_OK)
        return Status::failure(sqliteError(c.db));
    return Status::success();
}

Expected<QList<int>> SqlCipherStore::findAll(const QString &fieldName, const QString &value)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (!f->conn->positions.contains(fieldName))
        return Status::failure(kNoSuchField);
    Statement st(
        f->conn->db,
        QStringLiteral("SELECT _recno FROM records WHERE %1 = ? AND _deleted = 0 ORDER BY _recno")
            .arg(quoted(fieldName)));
    if (!st.prepared())
        return Status::failure(st.error());
    st.bind(1, value);
    QList<int> found;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        found.append(sqlite3_column_int(st.get(), 0));
    if (rc != SQLITE_DONE)
        return Status::failure(st.error());
    return found;
}

Expected<int> SqlCipherStore::findFirst(const QString &fieldName, const QString &value)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (!f->conn->positions.contains(fieldName))
        return Status::failure(kNoSuchField);
    Statement st(f->conn->db,
                 QStringLiteral("SELECT min(_recno) FROM records WHERE %1 = ? AND _deleted = 0")
                     .arg(quoted(fieldName)));
    if (!st.prepared())
        return Status::failure(st.error());
    st.bind(1, value);
    if (st.step() != SQLITE_ROW)
        return Status::failure(st.error());
    return sqlite3_column_int(st.get(), 0);
}

Status SqlCipherStore::useWriteAheadLog()
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    Connection &c = *f->conn;
    if (c.walChecked)
        return Status::success();
    Statement st(c.db, QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!st.prepared() || st.step() != SQLITE_ROW)
        return Status::failure(st.error());
    const QString mode =
        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return Status::failure(QStringLiteral("journal mode stays ") + mode);
    c.walChecked = true;
    c.noteLog();
    return Status::success();
}

Status SqlCipherStore::ensureIndex(const QString &fieldName)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    const int pos = f->conn->positions.value(fieldName, 0);
    if (pos == 0)
        return Status::failure(kNoSuchField);
    if (f->conn->indexed)
        return Status::success();
    Statement st(f->conn->db, QStringLiteral("CREATE INDEX IF NOT EXISTS field_%1 ON records (%2)")
                                  .arg(pos)
                                  .arg(quoted(fieldName)));
    Status s = st.run();
    if (s)
        f->conn->indexed = true;
    return s;
}

} // namespace md::store

namespace md::store {

QString SqlCipherStore::describe()
{
    return QStringLiteral("本地数据文件");
}

Presence SqlCipherStore::exists(const QString &path)
{
#ifdef Q_OS_WIN
    return Presence::of(QFileInfo(path).isFile());
#else
    // Only "no such file" is a missing file: a folder that cannot be searched, or a disk that
    // fails, is a look-up that could not tell.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return Presence::of(S_ISREG(st.st_mode));
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
        return Presence::absent();
    return Presence::unknown(
        QStringLiteral("无法查看文件：%1（%2）")
            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
#endif
}

Status SqlCipherStore::moveInto(const QString &source, const QString &target, Replace)
{
    std::lock_guard lock(d->mutex);
    const QString from = absolutePath(source), to = absolutePath(target);
    d->forget(from);
    d->forget(to);
    if (!replaceFile(from, to))
        return Status::failure(QStringLiteral("无法替换文件：") + to);
    return Status::success();
}

Expected<QStringList> SqlCipherStore::tableColumns(const QString &table)
{
    QStringList columns;
    const Status s = query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table},
                           [&columns](const SqlRow &row) {
                               columns.append(row.value(0).toString());
                               return true;
                           });
    if (!s)
        return s;
    return columns;
}

Status SqlCipherStore::checkIntegrity(const QString &path, const QString &password)
{
    QString integrity;
    const Status s = querySnapshot(path, password, QStringLiteral("PRAGMA integrity_check"), {},
                                   [&integrity](const SqlRow &row) {
                                       integrity += row.value(0).toString();
                                       return true;
                                   });
    if (!s)
        return s;
    if (integrity != QLatin1String("ok"))
        return Status::failure(QStringLiteral("数据库文件已损坏：") + integrity);
    return Status::success();
}

} // namespace md::store
