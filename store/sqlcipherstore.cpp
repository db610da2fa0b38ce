#include "store/sqlcipherstore.h"
#include "store/sqlcipherkey.h"

#include "core/texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

// md_link(...): lowercase hex SHA-256 over the fixed text form of its arguments, each written as
// its length in UTF-8 bytes, a colon, the bytes and a line feed (a number in decimal, NULL as
// nothing). The ledger's links made inside one statement, for rows written in bulk.
void registerLinkFunction(sqlite3 *db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(
        db, "md_link", -1, flags, nullptr,
        [](sqlite3_context *ctx, int count, sqlite3_value **args) {
            static constexpr char kHex[] = "0123456789abcdef";
            // Kept between calls (a row's text is built without allocating); integers written
            // here as SQLite would write them, without it converting each value in place.
            thread_local std::string text;
            text.clear();
            for (int i = 0; i < count; ++i) {
                char number[24];
                const char *bytes = number;
                int size = 0;
                if (sqlite3_value_type(args[i]) == SQLITE_INTEGER) {
                    size = int(
                        std::to_chars(number, number + sizeof number, sqlite3_value_int64(args[i]))
                            .ptr -
                        number);
                } else {
                    bytes = reinterpret_cast<const char *>(sqlite3_value_text(args[i]));
                    size = bytes ? sqlite3_value_bytes(args[i]) : 0;
                }
                char length[16];
                const auto end = std::to_chars(length, length + sizeof length, size).ptr;
                text.append(length, end - length);
                text.push_back(':');
                if (size > 0)
                    text.append(bytes, size_t(size));
                text.push_back('\n');
            }
            // The method fetched once, a context per thread: no look-up for each row.
            static EVP_MD *const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
            struct Context
            {
                EVP_MD_CTX *ctx = EVP_MD_CTX_new();
                ~Context() { EVP_MD_CTX_free(ctx); }
            };
            thread_local Context context;
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            if (!method || !context.ctx || !EVP_DigestInit_ex2(context.ctx, method, nullptr) ||
                !EVP_DigestUpdate(context.ctx, text.data(), text.size()) ||
                !EVP_DigestFinal_ex(context.ctx, md, &size) || size != 32) {
                sqlite3_result_error(ctx, "md_link: no SHA-256", -1);
                return;
            }
            char hex[64];
            for (unsigned int b = 0; b < 32; ++b) {
                hex[2 * b] = kHex[md[b] >> 4];
                hex[2 * b + 1] = kHex[md[b] & 0xf];
            }
            sqlite3_result_text(ctx, hex, 64, SQLITE_TRANSIENT);
        },
        nullptr, nullptr, nullptr);
}

// One row of a statement being stepped.
class StatementRow final : public ResultRow
{
public:
    explicit StatementRow(sqlite3_stmt *st) : m_st(st) {}
    int columns() const override { return sqlite3_column_count(m_st); }
    QString text(int column) const override
    {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_st, column));
        return t ? QString::fromUtf8(t, sqlite3_column_bytes(m_st, column)) : QString();
    }
    qint64 integer(int column) const override { return sqlite3_column_int64(m_st, column); }
    int typeOf(int column) const override
    {
        switch (sqlite3_column_type(m_st, column)) {
        case SQLITE_INTEGER:
            return QMetaType::LongLong;
        case SQLITE_FLOAT:
            return QMetaType::Double;
        case SQLITE_TEXT:
            return QMetaType::QString;
        case SQLITE_BLOB:
            return QMetaType::QByteArray;
        default:
            return QMetaType::UnknownType;
        }
    }
    // The statement's own bytes, not copied.
    QByteArray utf8(int column) const override
    {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_st, column));
        return t ? QByteArray::fromRawData(t, sqlite3_column_bytes(m_st, column)) : QByteArray();
    }
    QVariant value(int column) const override
    {
        switch (sqlite3_column_type(m_st, column)) {
        case SQLITE_INTEGER:
            return qint64(sqlite3_column_int64(m_st, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_st, column);
        case SQLITE_TEXT:
            return text(column);
        case SQLITE_BLOB:
            return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_st, column)),
                              sqlite3_column_bytes(m_st, column));
        default:
            return QVariant();
        }
    }

private:
    sqlite3_stmt *m_st;
};

Status bindAll(sqlite3 *db, sqlite3_stmt *st, const QVariantList &binds)
{
    if (sqlite3_bind_parameter_count(st) != binds.size())
        return Status::failure(QStringLiteral("参数个数不符"));
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant &v = binds.at(i);
        const int index = i + 1;
        int rc = SQLITE_OK;
        switch (bindKind(v)) {
        case BindKind::Null:
            rc = sqlite3_bind_null(st, index);
            break;
        case BindKind::Integer:
            rc = sqlite3_bind_int64(st, index, v.toLongLong());
            break;
        case BindKind::Real:
            rc = sqlite3_bind_double(st, index, v.toDouble());
            break;
        case BindKind::Bytes: {
            const QByteArray bytes = v.toByteArray();
            rc = sqlite3_bind_blob(st, index, bytes.constData(), int(bytes.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        case BindKind::Text: {
            const QByteArray utf8 = v.toString().toUtf8();
            rc = sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        }
        if (rc != SQLITE_OK)
            return Status::failure(sqliteError(db));
    }
    return Status::success();
}

// One physical connection to one file, kept alive across logical opens.
struct Connection final : SqlConnection
{
    sqlite3 *db = nullptr;
    QString path;
    FileId id;
    FileLook look;       // when connected
    QByteArray password; // empty: plain file
    sqlite3_stmt *version = nullptr;
    qint64 dataVersion = -1;
    std::chrono::steady_clock::time_point lastCheck{};
    bool walChecked = false;
    FileId walId; // the write-ahead file this connection last wrote through
    // The statements run again and again (the cursor's, the journal's), prepared once.
    struct Prepared
    {
        sqlite3_stmt *st = nullptr;
        bool busy = false;
    };
    QHash<QString, Prepared> prepared;
    static constexpr int kMaxPrepared = 64;

    // Taken after our commits: the write-ahead file at the path is ours while we hold the file.
    void noteLog()
    {
        if (walChecked)
            walId = fileId(path + QStringLiteral("-wal"));
    }

    ~Connection() override
    {
        for (const Prepared &p : std::as_const(prepared))
            sqlite3_finalize(p.st);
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

    // Drops the read-ahead when another connection (or process) committed since it was filled.
    // Asking costs a lock round trip, so within a walk it is asked at most once a millisecond
    // unless forced (a transaction's start, an open).
    void checkExternalChanges(bool force)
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

    // A kept statement when one is free, else one prepared now (and kept while there is room).
    Expected<sqlite3_stmt *> statement(const QString &sql, bool *kept)
    {
        *kept = false;
        if (auto it = prepared.find(sql); it != prepared.end() && !it->busy) {
            it->busy = true;
            *kept = true;
            return it->st;
        }
        const QByteArray utf8 = sql.toUtf8();
        const char *tail = nullptr;
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                               &raw, &tail) != SQLITE_OK)
            return Status::failure(sqliteError(db));
        if (!raw)
            return Status::failure(QStringLiteral("空语句"));
        if (tail && *tail && !QByteArray(tail).trimmed().isEmpty()) {
            sqlite3_finalize(raw);
            return Status::failure(QStringLiteral("一次只能执行一条语句"));
        }
        if (!prepared.contains(sql) && prepared.size() < kMaxPrepared) {
            prepared.insert(sql, Prepared{raw, true});
            *kept = true;
        }
        return raw;
    }

    void release(const QString &sql, sqlite3_stmt *st, bool kept)
    {
        if (!kept) {
            sqlite3_finalize(st);
            return;
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        prepared[sql].busy = false;
    }

    Status run(const QString &sql, const QVariantList &binds, const RowReader &row,
               Kind = Kind::Read, qint64 *changed = nullptr) override
    {
        bool kept = false;
        Expected<sqlite3_stmt *> prepared = statement(sql, &kept);
        if (!prepared)
            return prepared.status();
        sqlite3_stmt *st = prepared.value();
        Status s = bindAll(db, st, binds);
        int rc = SQLITE_DONE;
        if (s) {
            const StatementRow view(st);
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                if (row && !row(view)) {
                    rc = SQLITE_DONE;
                    break;
                }
            }
            if (rc != SQLITE_DONE)
                s = Status::failure(sqliteError(db));
        }
        if (s && changed)
            *changed = sqlite3_changes64(db);
        release(sql, st, kept);
        return s;
    }

    Status script(const QString &sql) override { return exec(sql.toUtf8().constData()); }
    bool inTransaction() const override { return sqlite3_get_autocommit(db) == 0; }

    Status transaction(const std::function<Status()> &writes,
                       const std::function<void()> &ended) override
    {
        if (Status s = exec("BEGIN IMMEDIATE"); !s)
            return s;
        checkExternalChanges(true);
        Status result = writes();
        if (result)
            result = exec("COMMIT");
        if (!result) {
            if (sqlite3_get_autocommit(db) == 0)
                (void)exec("ROLLBACK");
            ended();
        }
        return result;
    }

    Status write(const std::function<Status()> &statement) override { return statement(); }

    // Writes go only to the file the path still names: a file removed or replaced behind our back
    // must not swallow them.
    Status ready(bool forWrite) override
    {
        if (!forWrite)
            return Status::success();
        const FileId id = fileId(path);
        if (!id.exists)
            return Status::failure(QStringLiteral("数据库文件已丢失"));
        if (!(id == this->id) || overwrittenInPlace())
            return Status::failure(kFileReplaced);
        // The mode bits, not "writable by us": the administrator account may write anything, but a
        // file the shop made read-only must not take writes.
        const QFileDevice::Permissions p = QFile::permissions(path);
        if (!(p & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther)))
            return Status::failure(QStringLiteral("数据库文件只读"));
        return Status::success();
    }

    Status snapshot(const std::function<Status()> &fn) override
    {
        // One read transaction: every row comes from the same moment.
        if (Status s = exec("BEGIN"); !s)
            return s;
        Status s = fn();
        (void)exec("COMMIT");
        return s;
    }

    bool readAheadUsable() override
    {
        checkExternalChanges(false);
        return true;
    }
    void catchUp() override { checkExternalChanges(true); }
    QString identity() const override { return QStringLiteral("_recno"); }
    QString columnsSql() const override
    {
        return QStringLiteral("SELECT name FROM pragma_table_info(?)");
    }
    bool stableIdentity() const override { return false; }

    Status purge() override
    {
        const bool ownTransaction = sqlite3_get_autocommit(db) != 0;
        if (ownTransaction) {
            if (Status s = exec("BEGIN IMMEDIATE"); !s)
                return s;
        }
        // Negative numbers in between keep the primary key free of collisions.
        Status s = exec(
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
                s = exec("COMMIT");
            if (!s)
                (void)exec("ROLLBACK");
        }
        return s;
    }
};

Connection &sqlite(SqlConnection &c)
{
    return static_cast<Connection &>(c);
}

// Whose a connection is: the store's (any thread, under the store's lock, and the checkpointer's)
// or one snapshot reader's (one thread at a time, under the reader's lock: no mutex of its own,
// which a scan would otherwise take for every cell it reads).
enum class Use { Store, Reader };

Expected<std::shared_ptr<Connection>> connectKeyed(const QString &path, const QByteArray &password,
                                                   const QByteArray &keyed, Use use)
{
    auto c = std::make_shared<Connection>();
    c->path = path;
    c->key = path.toCaseFolded();
    c->password = password;
    c->id = fileId(path);
    if (!c->id.exists)
        return Status::failure(QStringLiteral("文件不存在：") + path);
    const QByteArray native = QFile::encodeName(path);
    const int threading = use == Use::Reader ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(native.constData(), &c->db, SQLITE_OPEN_READWRITE | threading, nullptr) !=
        SQLITE_OK)
        return Status::failure(sqliteError(c->db));
    // A wrong key is an ordinary answer here, not something to print on the console.
    sqlite3_exec(c->db, "PRAGMA cipher_log_level = NONE; PRAGMA cipher_log_source = NONE;", nullptr,
                 nullptr, nullptr);
    if (!keyed.isEmpty() && sqlite3_key(c->db, keyed.constData(), int(keyed.size())) != SQLITE_OK)
        return Status::failure(sqliteError(c->db));
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    registerNumberFunctions(c->db);
    registerLinkFunction(c->db);
    if (Status s = c->exec("PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY;"); !s)
        return s;
    // Reading the schema proves the key and the file: a wrong key or a damaged file fails here.
    if (Status s = c->loadFields(); !s)
        return s;
    if (Status s = c->checkRecords(); !s)
        return s;
    if (sqlite3_prepare_v3(c->db, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &c->version,
                           nullptr) != SQLITE_OK)
        return Status::failure(sqliteError(c->db));
    c->checkExternalChanges(true);
    c->look = lookThrough(c->db); // after the reads above, which may have rolled back a journal
    return c;
}

// The key derived once for this file is tried first; should it not open the file (made with
// other settings), the password is given to SQLCipher as it stands.
Expected<std::shared_ptr<Connection>> connect(const QString &path, const QByteArray &password,
                                              Use use = Use::Store)
{
    const QByteArray keyed = sqlcipherkey::forFile(path, password);
    if (keyed == password)
        return connectKeyed(path, password, password, use);
    Expected<std::shared_ptr<Connection>> c = connectKeyed(path, password, keyed, use);
    if (c)
        return c;
    sqlcipherkey::refused(path, password);
    return connectKeyed(path, password, password, use);
}

} // namespace

// Write-ahead files are folded back into the main file shortly after the writes stop, off the
// writer's thread, so the main file alone (a copy taken by hand) is never far behind.
struct SqlCipherStore::Impl
{
    SqlCipherStore *store = nullptr;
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
            checkpointDue.insert(c.path, c.password);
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
                std::lock_guard storeLock(store->mutex);
                const auto found = store->pool.constFind(store->keyOf(it.key()));
                if (found == store->pool.constEnd())
                    continue;
                Connection &c = sqlite(*found.value());
                // Never fold our pages into a file that is no longer the one we wrote.
                if (c.walChecked && sqlite3_get_autocommit(c.db) != 0 && c.id == fileId(c.path) &&
                    !c.overwrittenInPlace())
                    sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                              nullptr);
            }
            lock.lock();
        }
    }
};

SqlCipherStore::SqlCipherStore() : d(std::make_unique<Impl>())
{
    d->store = this;
}

SqlCipherStore::~SqlCipherStore() = default;

QString SqlCipherStore::keyOf(const QString &path)
{
    return absolutePath(path).toCaseFolded();
}

void SqlCipherStore::committed(SqlConnection &c)
{
    d->requestCheckpoint(sqlite(c));
}

// The path names another file than the one this connection holds (a rename over it, a restore).
// The write-ahead and index files at the path are still the old file's when they are the ones we
// wrote through: the new file would read the old pages on top of its own, so they are put aside.
// The old connection must not fold or delete anything when it closes.
static void setAsideReplacedLog(Connection &old)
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
// write-ahead pages into it), and so does the write-ahead file, which belongs to the old contents
// and would otherwise be read on top of the new ones.
void SqlCipherStore::forgetOverwritten(const QString &abs)
{
    forget(keyOf(abs));
    QFile::remove(abs + QStringLiteral("-wal"));
    QFile::remove(abs + QStringLiteral("-shm"));
}

// A kept connection when it still names the same file with the same key, else a new one.
Expected<ConnectionPtr> SqlCipherStore::acquire(const QString &path, const QString &password)
{
    const QString abs = absolutePath(path);
    const QString k = keyOf(abs);
    const QByteArray key = password.toUtf8();
    const FileId id = fileId(abs);
    if (!id.exists)
        return Status::failure(QStringLiteral("文件不存在：") + abs);
    if (auto it = pool.find(k); it != pool.end()) {
        Connection &c = sqlite(*it.value());
        if (c.overwrittenInPlace()) {
            forgetOverwritten(abs);
        } else {
            // One read proves the kept connection still reads this file (it may have been
            // damaged in place).
            if (c.id == id && c.password == key && c.path == abs && c.recordCount().ok())
                return it.value();
            if (!(c.id == id))
                setAsideReplacedLog(c);
            pool.erase(it);
        }
    }
    Expected<std::shared_ptr<Connection>> c = connect(abs, key);
    if (!c)
        return c.status();
    pool.insert(k, c.value());
    return ConnectionPtr(c.value());
}

// This file's snapshot connection, made on first use and renewed when the path names another
// file.
Expected<ConnectionPtr> SqlCipherStore::reader(const QString &path, const QString &password,
                                               const ConnectionPtr &kept)
{
    const QString abs = absolutePath(path);
    const QByteArray key = password.toUtf8();
    {
        std::lock_guard lock(readerMutex);
        const FileId id = fileId(abs);
        if (!id.exists)
            return Status::failure(QStringLiteral("数据库文件已丢失"));
        if (kept) {
            Connection &c = sqlite(*kept);
            // Opened afresh only by the store's own open, which first drops what is stale.
            if (c.overwrittenInPlace())
                return Status::failure(kFileReplaced);
            if (c.id == id && c.password == key)
                return kept;
            if (!(c.id == id))
                sqlite3_db_config(c.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
    }
    // Key derivation off the lock.
    Expected<std::shared_ptr<Connection>> c = connect(abs, key, Use::Reader);
    if (!c)
        return c.status();
    return ConnectionPtr(c.value());
}

Status SqlCipherStore::create(const QString &path, const FieldList &fields)
{
    std::lock_guard lock(mutex);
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
        cols.append(quotedName(f.name) + QStringLiteral(" TEXT"));
    sql += QStringLiteral("CREATE TABLE records (%1);").arg(cols.join(QLatin1Char(',')));
    bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < fields.size(); ++i) {
        sqlite3_stmt *st = nullptr;
        ok = sqlite3_prepare_v2(db, "INSERT INTO fields VALUES (?, ?, ?, ?)", -1, &st, nullptr) ==
                 SQLITE_OK &&
             bindAll(db, st,
                     {i + 1, fields.at(i).name, int(fields.at(i).type), fields.at(i).maxLength}) &&
             sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const QString err = ok ? QString() : sqliteError(db);
    sqlite3_close_v2(db);
    if (!ok) {
        QFile::remove(temp);
        return Status::failure(err);
    }
    forget(keyOf(abs));
    if (!replaceFile(temp, abs)) {
        QFile::remove(temp);
        return Status::failure(QStringLiteral("无法创建文件：") + abs);
    }
    return Status::success();
}

bool SqlCipherStore::isEncrypted(const QString &path)
{
    std::lock_guard lock(mutex);
    // A file this process holds open must not be opened by other means: closing that handle would
    // drop SQLite's locks on it.
    if (auto it = pool.find(keyOf(path));
        it != pool.end() && sqlite(*it.value()).id == fileId(absolutePath(path)))
        return !sqlite(*it.value()).password.isEmpty();
    return fileId(absolutePath(path)).exists && !looksPlainSqlite(path);
}

Status SqlCipherStore::ensureOpen(const QString &path, const QString &password)
{
    std::lock_guard lock(mutex);
    const QString abs = absolutePath(path);
    const FileId id = fileId(abs);
    if (!id.exists)
        return Status::failure(QStringLiteral("文件不存在：") + abs);
    const int i = indexOf(abs);
    if (i >= 0) {
        Connection &c = sqlite(*openFiles.at(i).conn);
        if (c.overwrittenInPlace()) {
            forgetOverwritten(abs);
        } else if (c.id == id && c.password == password.toUtf8()) {
            current = i;
            c.checkExternalChanges(true);
            return Status::success();
        } else {
            // Replaced on disk (or asked with another key): read it afresh.
            if (!(c.id == id))
                setAsideReplacedLog(c);
            forget(keyOf(abs));
        }
    }
    return addOpen(abs, password, true);
}

Status SqlCipherStore::setPassword(const QString &password)
{
    std::lock_guard lock(mutex);
    OpenFile *f = currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    Connection &c = sqlite(*f->conn);
    if (!c.password.isEmpty())
        return Status::failure(QStringLiteral("文件已经加密"));
    const QString abs = c.path;
    const QString temp = abs + QStringLiteral(".enc");
    QFile::remove(temp);
    {
        // Our connections may not create files: give the export an empty file to fill.
        QFile empty(temp);
        if (!empty.open(QIODevice::WriteOnly))
            return Status::failure(empty.errorString());
    }
    const QByteArray keyed = sqlcipherkey::forNewFile(password.toUtf8());
    if (Status s = c.run(QStringLiteral("ATTACH DATABASE ? AS encrypted KEY ?"),
                         {temp, QString::fromUtf8(keyed)}, {}, SqlConnection::Kind::Write);
        !s)
        return s;
    Status exported = c.exec("SELECT sqlcipher_export('encrypted');");
    Status detached = c.exec("DETACH DATABASE encrypted;");
    if (!exported || !detached) {
        QFile::remove(temp);
        return exported ? detached : exported;
    }
    // Swap the encrypted copy in and keep the file open under its new key.
    const int index = current;
    forget(keyOf(abs));
    if (!replaceFile(temp, abs)) {
        QFile::remove(temp);
        return Status::failure(QStringLiteral("无法替换文件：") + abs);
    }
    Expected<ConnectionPtr> made = acquire(abs, password);
    if (!made)
        return made.status();
    openFiles.insert(qMin(index, int(openFiles.size())), OpenFile{abs, made.value(), 0, {}, false});
    current = qMin(index, int(openFiles.size()) - 1);
    return Status::success();
}

Status SqlCipherStore::checkpoint(const QString &path)
{
    std::lock_guard lock(mutex);
    const int i = indexOf(path);
    if (i < 0)
        return Status::success(); // nothing of ours is pending for a file we do not hold
    Connection &c = sqlite(*openFiles[i].conn);
    if (!c.walChecked)
        return Status::success();
    if (sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_FULL, nullptr, nullptr) !=
        SQLITE_OK)
        return Status::failure(sqliteError(c.db));
    return Status::success();
}

Status SqlCipherStore::useWriteAheadLog()
{
    std::lock_guard lock(mutex);
    OpenFile *f = currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    Connection &c = sqlite(*f->conn);
    if (c.walChecked)
        return Status::success();
    QString mode;
    Status s = c.run(QStringLiteral("PRAGMA journal_mode=WAL"), {}, [&mode](const ResultRow &r) {
        mode = r.text(0);
        return false;
    });
    if (!s)
        return s;
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return Status::failure(QStringLiteral("journal mode stays ") + mode);
    c.walChecked = true;
    c.noteLog();
    return Status::success();
}

SqlCipherStore &SqlCipherStore::instance()
{
    static SqlCipherStore store;
    return store;
}

SqlCipherStore &SqlCipherStore::secondReader()
{
    static SqlCipherStore store;
    return store;
}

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
    std::lock_guard lock(mutex);
    const QString from = absolutePath(source), to = absolutePath(target);
    forget(keyOf(from));
    forget(keyOf(to));
    if (!replaceFile(from, to))
        return Status::failure(QStringLiteral("无法替换文件：") + to);
    return Status::success();
}

Status SqlCipherStore::quickCheck(const QString &path, const QString &password,
                                  const QStringList &readWhole)
{
    // Table by table: the quick check of the whole file would cost more than the caller's read.
    QStringList tables;
    Status s = querySnapshot(path, password,
                             QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"),
                             {}, [&](const SqlRow &row) {
                                 const QString name = row.value(0).toString();
                                 if (!readWhole.contains(name))
                                     tables.append(name);
                                 return true;
                             });
    QString result;
    for (const QString &table : std::as_const(tables)) {
        if (!s)
            break;
        QString one;
        s = querySnapshot(path, password,
                          QStringLiteral("PRAGMA quick_check('%1')")
                              .arg(QString(table).replace(u'\'', QStringLiteral("''"))),
                          {}, [&one](const SqlRow &row) {
                              one += row.value(0).toString();
                              return true;
                          });
        if (one != QLatin1String("ok"))
            result += one;
    }
    if (!s)
        return s;
    if (!result.isEmpty())
        return Status::failure(QStringLiteral("数据库文件已损坏：") + result);
    return Status::success();
}

QString SqlCipherStore::containsText(const QString &expression) const
{
    return QStringLiteral("instr(%1, ?) > 0").arg(expression);
}

Expected<QStringList> SqlCipherStore::tablesBeside(const QString &path, const QString &password)
{
    QStringList tables;
    const Status s = querySnapshot(
        path, password,
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                       "('fields', 'records') AND name NOT LIKE 'sqlite%' ORDER BY name"),
        {}, [&tables](const SqlRow &row) {
            tables.append(row.value(0).toString());
            return true;
        });
    if (!s)
        return s;
    return tables;
}

Expected<QHash<QString, QStringList>> SqlCipherStore::definitionsBeside(const QString &path,
                                                                        const QString &password)
{
    QHash<QString, QStringList> out;
    const Status s = querySnapshot(
        path, password,
        QStringLiteral("SELECT tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                       "tbl_name NOT IN ('fields', 'records') AND tbl_name NOT LIKE 'sqlite%' "
                       "ORDER BY type DESC, name"),
        {}, [&out](const SqlRow &row) {
            out[row.value(0).toString()].append(row.value(1).toString());
            return true;
        });
    if (!s)
        return s;
    return out;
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
