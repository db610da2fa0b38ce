/*
 * Finds the key a backup's database files need and puts the backup back under it. keyForBackup
 * tries candidates in turn (none when MEMBERDESK_DB_KEY is non-empty, then the key in use, the
 * shared default, then a key file or a hidden prompt), testing each against every database file
 * the backup holds. Its empty result means "no change of key", which restoreUnderKey turns into a
 * plain restore. Otherwise restoreUnderKey keeps the key as pending, switches to it for the
 * restore, then stores it as the shop's key and clears the pending slot.
 */
#include "cli/restorekey.h"

#include "cli/operatorlogin.h"
#include "store/rekey.h"
#include "core/runpaths.h"
#include "keys/shopkey.h"
#include "shop/backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace md::cli {
namespace {

const QStringList kDatabases = {QStringLiteral("gly.dat"), QStringLiteral("thy.dat")};
const QString kWrongKey =
    QStringLiteral("这个访问密码打不开备份的数据文件（请核对恢复单上的访问密码）");

// The backup's database files that are there.
QStringList backupFiles(const QString &backupDir)
{
    QStringList out;
    for (const QString &name : kDatabases) {
        const QString path = QDir(backupDir).filePath(name);
        if (QFileInfo(path).isFile())
            out << path;
    }
    return out;
}

// True for an empty list, so a caller must check for no files first, as keyForBackup does.
bool opensAll(const QStringList &files, const QString &key)
{
    for (const QString &path : files) {
        if (!rekey::opensWith(path, key))
            return false;
    }
    return true;
}

Expected<QString> readKeyFile(const QString &path)
{
    const Expected<QString> read = readOwnersFile(path);
    if (!read)
        return read.status();
    const QString &text = read.value();
    // Only the first line counts, trimmed: "abc \nnote" gives "abc".
    const QString key = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (key.isEmpty())
        return Status::failure(path + QStringLiteral(": the access password on the first line"));
    return key;
}

} // namespace

Expected<QString> keyForBackup(const QString &backupDir, const QString &keyFile)
{
    if (!qEnvironmentVariableIsEmpty("MEMBERDESK_DB_KEY"))
        return QString();
    const QStringList files = backupFiles(backupDir);
    // Nothing to open: the restore itself says what is missing.
    if (files.isEmpty() || opensAll(files, databaseKey()))
        return QString();
    // A backup made before the shop had its own key: the old default is no secret to ask for.
    if (opensAll(files, rekey::defaultKey())) {
        std::fputs("这个备份用的是所有安装共用的初始访问密码；恢复后，超级管理员登录时会提议为本店"
                   "生成专用的访问密码\n",
                   stderr);
        return rekey::defaultKey();
    }
    // A placeholder failure; both branches below replace it.
    Expected<QString> given = Status::failure(QString());
    if (!keyFile.isEmpty()) {
        given = readKeyFile(keyFile);
    } else {
        given = askHiddenOnTerminal(QStringLiteral("备份的访问密码（见恢复单）: "));
        // A failed prompt gets a message naming --key-file; a failed key file keeps readKeyFile's
        // own error, returned below.
        if (!given)
            return Status::failure(
                QStringLiteral("the backup needs its access password (the recovery sheet's): "
                               "type it on a terminal, or name a file holding it with "
                               "--key-file FILE"));
    }
    if (!given)
        return given.status();
    // The normalised form is both what is tested and what is returned, so the kept key is the one
    // that opened the files.
    const QString key = rekey::normalisedKey(*given);
    if (!opensAll(files, key))
        return Status::failure(kWrongKey);
    return key;
}

Status restoreUnderKey(const QString &backupDir, const QString &key)
{
    const QString dir = runDirectory();
    if (key.isEmpty())
        return backup::restore(backupDir, dir);
    // Kept as pending before any file moves, so a kill mid-restore leaves the key that opens the
    // new files on disk.
    if (Status s = shopkey::save(dir, key, shopkey::Slot::Pending); !s)
        return s;
    useDatabaseKey(key);
    const Status restored = backup::restore(backupDir, dir);
    if (!restored) {
        // Nothing moved in: the files in place keep their key.
        bool anyMoved = false;
        for (const QString &name : kDatabases)
            anyMoved = anyMoved || rekey::opensWith(QDir(dir).filePath(name), key);
        if (!anyMoved)
            (void)shopkey::remove(dir, shopkey::Slot::Pending);
        forgetDatabaseKey();
        return restored;
    }
    // Stored as the kept key before the pending slot is cleared, so at every moment one slot holds
    // it.
    if (Status s = shopkey::save(dir, key); !s)
        return s;
    const Status cleared = shopkey::remove(dir, shopkey::Slot::Pending);
    forgetDatabaseKey();
    return cleared;
}

} // namespace md::cli
