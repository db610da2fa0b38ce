/*
 * Changes the key that encrypts a shop's data files in steps that a killed process can finish or
 * undo at its next start. rekeyShop writes a re-encrypted copy beside each present file and
 * compares the copy's fingerprint with the original's. It then has the operator confirm the new
 * key, saves it in the pending slot, renames the copies over the files and finally makes it the
 * stored key. settle, run first by shopKey, reads the pending slot and any copies left behind to
 * roll back or complete that sequence. databaseKey caches the resulting key per data directory for
 * the rest of the process.
 */
#include "store/rekey.h"

#include "core/runpaths.h"
#include "keys/shopkey.h"
#include "store/keyedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QRegularExpression>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace md::rekey {
namespace {

// The only files rekeyed; presentFiles skips a missing one, and any other file in the directory is
// left alone.
const QStringList kFiles = {kAdminFileName, kMemberFileName};
// The key the last settle adopted, until the program shows it (takeAdoptedKey).
QMutex g_adoptedMutex;
QString g_adopted;
// Appended to a file's full path to name its re-encrypted copy; settle and removeAllCopies find
// leftovers by this suffix.
const QString kCopySuffix = QStringLiteral(".rekey");

// A test names a step here to have the process killed there.
void abortPoint(const char *step)
{
    // Read once, at the first call; an unset or empty variable never stops the process, and only
    // an exact match of the step name does.
    static const QByteArray wanted = qgetenv("MEMBERDESK_REKEY_ABORT_AT");
    if (!wanted.isEmpty() && wanted == step) {
#ifdef Q_OS_UNIX
        ::raise(SIGKILL);
#else
        // Without SIGKILL the process ends abnormally instead, which likewise skips any cleanup.
        std::abort();
#endif
    }
}

using keyedfile::KeyedFile;

// The path goes in front of the open error so that a message names the file that failed.
Status openKeyed(KeyedFile &db, const QString &path, const QString &key, KeyedFile::Mode mode)
{
    if (Status s = db.open(path, key, mode); !s)
        return Status::failure(path + QStringLiteral(": ") + s.error());
    return Status::success();
}

// Every table's row count, and the file's soundness: what a copy must match.
Expected<QStringList> fingerprint(const QString &path, const QString &key)
{
    KeyedFile db;
    if (Status s = openKeyed(db, path, key, KeyedFile::Mode::ReadOnly); !s)
        return s;
    // Any answer other than the single line ok fails here, with that answer as the error text.
    const Expected<QString> check = db.text("PRAGMA integrity_check");
    if (!check)
        return Status::failure(path + QStringLiteral(": ") + check.error());
    if (*check != QLatin1String("ok"))
        return Status::failure(path + QStringLiteral(": ") + *check);
    QStringList tables;
    {
        sqlite3_stmt *st = nullptr;
        // Table names in name order, so two files holding the same tables give their lists in the
        // same order.
        if (sqlite3_prepare_v2(db.handle(),
                               "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
                               -1, &st, nullptr) != SQLITE_OK)
            return Status::failure(path + QStringLiteral(": ") + db.error());
        while (sqlite3_step(st) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    QStringList out;
    for (const QString &t : tables) {
        QString quoted = t;
        // Doubling each double quote keeps a table name that contains one as a single quoted
        // identifier.
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const Expected<QString> n =
            db.text(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(quoted).toUtf8());
        if (!n)
            return Status::failure(path + QStringLiteral(": ") + n.error());
        // Each entry reads name=count, for example members=120; two lists compare equal only when
        // every table and its count match.
        out << t + QLatin1Char('=') + *n;
    }
    const Expected<QString> version = db.text("PRAGMA user_version");
    // A failed read of the version adds an empty value instead of failing the fingerprint.
    out << QStringLiteral("user_version=") + version.valueOr(QString());
    return out;
}

void removeCopy(const QString &copy)
{
    // The copy and any journal, log or shared-memory file beside it; a file that is not there is
    // passed over.
    for (const char *tail : {"", "-journal", "-wal", "-shm"})
        QFile::remove(copy + QLatin1String(tail));
}

// A file, or a folder (its entries), on the disk.
bool syncToDisk(const QString &path)
{
#ifdef Q_OS_UNIX
    // On Unix the path is opened read-only just to fsync it; for a folder this puts the renames
    // inside it on disk. Elsewhere nothing is synced and success is reported.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#else
    Q_UNUSED(path);
    return true;
#endif
}

// Writes the whole of `path` (with the pages of its write-ahead log) into `copy` under `newKey`.
Status makeCopy(const QString &path, const QString &oldKey, const QString &copy,
                const QString &newKey)
{
    // Any earlier copy goes first, so the attach below starts an empty file instead of opening
    // what was left.
    removeCopy(copy);
    KeyedFile db;
    // CREATE: the attached copy is opened with the main file's flags.
    if (Status s = openKeyed(db, path, oldKey, KeyedFile::Mode::Create); !s)
        return s;
    // The log's pages go into the file first, so that nothing is left in a log beside a file
    // that is about to be replaced.
    sqlite3_exec(db.handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    // Read from the original here and written into the copy explicitly after the export.
    const Expected<QString> version = db.text("PRAGMA user_version");
    if (!version)
        return Status::failure(path + QStringLiteral(": ") + version.error());
    QString quotedCopy = copy;
    // Single quotes are doubled because the path and the key go into the SQL text as string
    // literals; a raw key x'…' still reaches SQLCipher as written.
    quotedCopy.replace(QLatin1Char('\''), QStringLiteral("''"));
    QString quotedKey = newKey;
    quotedKey.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QByteArray attach = QStringLiteral("ATTACH DATABASE '%1' AS rekeyed KEY '%2'")
                                  .arg(quotedCopy, quotedKey)
                                  .toUtf8();
    char *err = nullptr;
    // Uses the message sqlite3_exec returned and frees it, or falls back to the handle's error
    // when there was none.
    auto failed = [&](const QString &what) {
        const QString text =
            what + QStringLiteral(": ") + (err ? QString::fromUtf8(err) : db.error());
        sqlite3_free(err);
        err = nullptr;
        return Status::failure(text);
    };
    if (sqlite3_exec(db.handle(), attach.constData(), nullptr, nullptr, &err) != SQLITE_OK)
        return failed(copy);
    // Writes the main database's schema and rows into the attached copy, encrypted under the new
    // key.
    if (sqlite3_exec(db.handle(), "SELECT sqlcipher_export('rekeyed')", nullptr, nullptr, &err) !=
        SQLITE_OK)
        return failed(copy);
    const QByteArray setVersion =
        QStringLiteral("PRAGMA rekeyed.user_version = %1").arg(version->toLongLong()).toUtf8();
    if (sqlite3_exec(db.handle(), setVersion.constData(), nullptr, nullptr, &err) != SQLITE_OK)
        return failed(copy);
    // Detaching closes the copy before it is synced to disk.
    if (sqlite3_exec(db.handle(), "DETACH DATABASE rekeyed", nullptr, nullptr, &err) != SQLITE_OK)
        return failed(copy);
    if (!syncToDisk(copy))
        return Status::failure(copy + QStringLiteral(": 无法写入磁盘"));
    return Status::success();
}

// The files present in the directory (full paths).
QStringList presentFiles(const QString &dataDirectory)
{
    QStringList out;
    for (const QString &name : kFiles) {
        const QString path = QDir(dataDirectory).filePath(name);
        // Only regular files count: a folder of that name is left out, as is a missing file.
        if (QFileInfo(path).isFile())
            out << path;
    }
    return out;
}

QString currentOrDefault(const QString &stored)
{
    // An empty stored key means the shop has no key of its own and uses the default.
    return stored.isEmpty() ? defaultKey() : stored;
}

void removeAllCopies(const QString &dataDirectory)
{
    for (const QString &name : kFiles)
        removeCopy(QDir(dataDirectory).filePath(name) + kCopySuffix);
}

} // namespace

bool opensWith(const QString &path, const QString &key)
{
    // A missing path or a folder never opens.
    if (!QFileInfo(path).isFile())
        return false;
    KeyedFile db;
    if (!openKeyed(db, path, key, KeyedFile::Mode::ReadOnly))
        return false;
    // Reading the schema is the real test of the key: with a wrong key the open can succeed and
    // only this read fails.
    return sqlite3_exec(db.handle(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                        nullptr) == SQLITE_OK;
}

QString normalisedKey(const QString &typed)
{
    // Surrounding spaces are dropped. Exactly 64 hex digits, bare or already as x'…', become the
    // raw-key form x'…' in lowercase; anything else is a passphrase, returned trimmed.
    QString key = typed.trimmed();
    static const QRegularExpression hexOnly(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (hexOnly.match(key).hasMatch())
        return QStringLiteral("x'%1'").arg(key.toLower());
    static const QRegularExpression rawKey(QStringLiteral("^[xX]'([0-9A-Fa-f]{64})'$"));
    if (const QRegularExpressionMatch m = rawKey.match(key); m.hasMatch())
        return QStringLiteral("x'%1'").arg(m.captured(1).toLower());
    return key;
}

QString defaultKey()
{
    return QStringLiteral("%!+8");
}

Status settle(const QString &dataDirectory)
{
    bool copiesLeft = false;
    for (const QString &name : kFiles) {
        // A copy, or the rollback journal of one, counts as left over.
        if (QFileInfo::exists(QDir(dataDirectory).filePath(name) + kCopySuffix) ||
            QFileInfo::exists(QDir(dataDirectory).filePath(name) + kCopySuffix +
                              QStringLiteral("-journal")))
            copiesLeft = true;
    }
    // A pending slot that cannot be read stops here, with the files and copies left as they are.
    const Expected<QString> pending = shopkey::load(dataDirectory, shopkey::Slot::Pending);
    if (!pending)
        return pending.status();
    if (pending->isEmpty()) {
        // Cut short while copying: the files in place are untouched.
        if (copiesLeft)
            removeAllCopies(dataDirectory);
        return Status::success();
    }
    const Expected<QString> stored = shopkey::load(dataDirectory);
    if (!stored)
        return stored.status();
    const QString current = currentOrDefault(*stored);

    // The pending key was kept only once every copy was checked, so a file still under the old
    // key either has its checked copy beside it, or none of the files was moved yet.
    bool anyMoved = false;
    for (const QString &path : presentFiles(dataDirectory)) {
        // When the pending key equals the current one nothing can be told apart, so no file is
        // counted as moved.
        if (*pending != current && opensWith(path, *pending))
            anyMoved = true;
    }
    // No file takes the pending key, so the cut came before any rename. The old key must still
    // open every file before the copies and the pending key are dropped; a file it cannot open is
    // reported, and nothing is removed.
    if (!anyMoved && *pending != current) {
        for (const QString &path : presentFiles(dataDirectory)) {
            if (!opensWith(path, current))
                return Status::failure(path + QStringLiteral("：用保存的访问密码打不开"));
        }
        removeAllCopies(dataDirectory);
        return shopkey::remove(dataDirectory, shopkey::Slot::Pending);
    }
    // Otherwise the renames had begun: each file that still needs the old key is replaced by its
    // copy, which must open with the pending key first.
    for (const QString &path : presentFiles(dataDirectory)) {
        if (opensWith(path, *pending))
            continue;
        const QString copy = path + kCopySuffix;
        if (!opensWith(copy, *pending))
            return Status::failure(path + QStringLiteral("：重新加密未完成，副本不可用"));
        if (std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) !=
            0)
            return Status::failure(path + QStringLiteral("：无法替换"));
    }
    // The folder is synced so the renames are on disk before the copies go and the key is
    // promoted.
    syncToDisk(dataDirectory);
    removeAllCopies(dataDirectory);
    // The key is saved before the pending slot is removed. A cut between the two leaves pending
    // equal to current, and the next settle skips every file and saves again.
    if (Status s = shopkey::save(dataDirectory, *pending); !s)
        return s;
    {
        QMutexLocker lock(&g_adoptedMutex);
        // Kept until takeAdoptedKey, so the program can show the operator a key that was adopted
        // while settling.
        g_adopted = *pending;
    }
    return shopkey::remove(dataDirectory, shopkey::Slot::Pending);
}

QString takeAdoptedKey()
{
    QMutexLocker lock(&g_adoptedMutex);
    // Hands the key out once and clears it; a second call gets an empty text.
    return std::exchange(g_adopted, QString());
}

Expected<QString> shopKey(const QString &dataDirectory)
{
    // Any interrupted change is completed or undone first, so the key returned opens the files as
    // they now are.
    if (Status s = settle(dataDirectory); !s)
        return s;
    const Expected<QString> stored = shopkey::load(dataDirectory);
    if (!stored)
        return stored.status();
    return currentOrDefault(*stored);
}

Expected<QString> rekeyShop(const QString &dataDirectory, const ConfirmKey &confirm)
{
    const Expected<QString> oldKey = shopKey(dataDirectory);
    if (!oldKey)
        return oldKey.status();
    const QStringList files = presentFiles(dataDirectory);
    if (files.isEmpty())
        return Status::failure(QStringLiteral("没有数据文件：") + dataDirectory);
    const QString newKey = shopkey::newRandomKey();
    if (newKey.isEmpty())
        return Status::failure(QStringLiteral("无法生成随机密码"));

    // 1. Re-encrypted copies beside the files, each checked against its original.
    for (const QString &path : files) {
        const QString copy = path + kCopySuffix;
        Status s = makeCopy(path, *oldKey, copy, newKey);
        abortPoint("copied");
        // Both fingerprints are taken even when the copy failed; of the copy, the original's
        // fingerprint and the copy's fingerprint, only the first failure is kept.
        Expected<QStringList> before = fingerprint(path, *oldKey);
        Expected<QStringList> after = s ? fingerprint(copy, newKey) : Expected<QStringList>(s);
        if (s && !before)
            s = before.status();
        if (s && !after)
            s = after.status();
        if (s && *before != *after)
            s = Status::failure(path + QStringLiteral("：副本与原文件不一致"));
        // A failure removes every copy made so far; the files and the stored keys are still
        // untouched.
        if (!s) {
            removeAllCopies(dataDirectory);
            return s;
        }
    }
    syncToDisk(dataDirectory);
    abortPoint("checked");

    // 2. The operator has the new key before anything needs it; then it is kept.
    if (!confirm || !confirm(newKey)) {
        removeAllCopies(dataDirectory);
        return Status::failure(QStringLiteral("新的访问密码没有确认，数据文件没有改动"));
    }
    abortPoint("confirmed");
    // From this save on, settle treats a restart as a change to complete, which is why it comes
    // only after every copy was checked and confirmed.
    if (Status s = shopkey::save(dataDirectory, newKey, shopkey::Slot::Pending); !s) {
        removeAllCopies(dataDirectory);
        return s;
    }
    abortPoint("pending");

    // 3. Each copy moved in (an atomic rename; the old file's log was emptied by the copy).
    for (const QString &path : files) {
        // The old file's log and shared memory would otherwise be left beside a file under a
        // different key.
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        // A failed rename leaves the pending key saved, so the next settle finishes the move from
        // the copies left behind.
        if (std::rename(QFile::encodeName(path + kCopySuffix).constData(),
                        QFile::encodeName(path).constData()) != 0)
            return Status::failure(path + QStringLiteral("：无法替换（下次启动时会完成）"));
        abortPoint(path.endsWith(QLatin1String("gly.dat")) ? "moved-gly" : "moved-thy");
    }
    syncToDisk(dataDirectory);

    // 4. The new key becomes the key.
    if (Status s = shopkey::save(dataDirectory, newKey); !s)
        return s;
    abortPoint("promoted");
    // As in settle, the pending slot goes only after the new key is saved, so a cut between them
    // is completed at the next start.
    if (Status s = shopkey::remove(dataDirectory, shopkey::Slot::Pending); !s)
        return s;
    return newKey;
}

Expected<QString> startWithNewKey(const QString &dataDirectory)
{
    // Refused when either data file exists, since those files would not open under a newly saved
    // key.
    if (!presentFiles(dataDirectory).isEmpty())
        return Status::failure(QStringLiteral("数据文件已存在：") + dataDirectory);
    const QString key = shopkey::newRandomKey();
    if (key.isEmpty())
        return Status::failure(QStringLiteral("无法生成随机密码"));
    if (Status s = shopkey::save(dataDirectory, key); !s)
        return s;
    return key;
}

} // namespace md::rekey

namespace md {
namespace {

// The shops' keys as read once per process (see databaseKey).
QMutex g_keyMutex;
QHash<QString, QString> g_knownKeys;

} // namespace

QString databaseKey()
{
    // A non-empty value from the environment wins over any stored key and is never cached.
    const QString override = qEnvironmentVariable("MEMBERDESK_DB_KEY");
    if (!override.isEmpty())
        return override;
    // Asked on every query: the keyring is asked once per data directory and process.
    const QString directory = runDirectory();
    QMutexLocker lock(&g_keyMutex);
    if (const auto it = g_knownKeys.constFind(directory); it != g_knownKeys.constEnd())
        return *it;
    // A key that cannot be read leaves the old default: the files then fail to open and say so.
    const QString key = rekey::shopKey(directory).valueOr(rekey::defaultKey());
    g_knownKeys.insert(directory, key);
    return key;
}

void forgetDatabaseKey()
{
    QMutexLocker lock(&g_keyMutex);
    // Every directory is dropped, so the next databaseKey call settles and reads each one again.
    g_knownKeys.clear();
}

void useDatabaseKey(const QString &key)
{
    QMutexLocker lock(&g_keyMutex);
    // The given key is cached for the current run directory and is what later databaseKey calls
    // for it return.
    g_knownKeys.insert(runDirectory(), key);
}

} // namespace md
