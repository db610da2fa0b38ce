/*
 * Makes and restores backups of the run directory's data files. create first takes the day's
 * closing from the member file, but only when that file exists and the record store is not on a
 * server. It then copies each database through keyedfile and checks the copy, copies the plain
 * files whole, writes the closing beside them and narrows the permissions with tighten. restore
 * checks every database in the source before replacing anything, drops the store's connections and
 * replaces each file whole. It renumbers the member file's ledger on a temporary copy before
 * renaming that copy into place, then journals the restore in the account file.
 */
#include "shop/backup.h"

#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/closinganchor.h"
#include "store/keyedfile.h"
#include "store/recordstore.h"
#include "store/rekey.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace md::backup {
namespace {

// The databases go through keyedfile with the database key and the plain files through copyWhole.
// restore walks kDatabases + kPlainFiles, so the databases are replaced before the plain files.
const QStringList kDatabases = {kAdminFileName, kMemberFileName};
// The ledger name passed to keyedfile's numbering calls in restore.
const QString kLedger = QStringLiteral("ledger");
const QStringList kPlainFiles = {QStringLiteral("配置文件.ini"), QStringLiteral("图片/gx.ini")};

// Reads the whole source into memory and writes it through QSaveFile, so the target is replaced
// only on commit; a failure returns the failing path with Qt's error text and leaves any old
// target as it was.
Status copyWhole(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return Status::failure(from + QStringLiteral(": ") + in.errorString());
    // Parent folders of the target are made first, e.g. 图片 for 图片/gx.ini.
    QDir().mkpath(QFileInfo(to).absolutePath());
    QSaveFile out(to);
    // flush() first: the commit would otherwise replace the target even when the last write fails.
    const QByteArray bytes = in.readAll();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush() ||
        !out.commit())
        return Status::failure(to + QStringLiteral(": ") + out.errorString());
    return Status::success();
}

} // namespace

Status create(const QString &runDirectory, const QString &target)
{
    QDir dir(target);
    // An empty or absent folder is accepted; any entry in it refuses the backup, so a backup never
    // mixes with older files.
    if (dir.exists() && !dir.isEmpty())
        return Status::failure(QStringLiteral("备份目录不是空的：") + target);
    if (!QDir().mkpath(target))
        return Status::failure(QStringLiteral("无法创建备份目录：") + target);
    // The folder is its owner's alone before any file is written into it.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    // The closing is taken before the copy, which then holds every row it covers.
    std::optional<closinganchor::Taken> closing;
    const QString members = runDirectory + QLatin1Char('/') + kMemberFileName;
    // With a server-side store, or without a member file, no closing is taken and no closing file
    // is written.
    if (QFileInfo(members).isFile() && !store::RecordStore::usingServer()) {
        Expected<closinganchor::Taken> taken = closinganchor::take(
            members, runDirectory + QLatin1Char('/') + kAdminFileName, databaseKey());
        if (!taken)
            return Status::failure(members + QStringLiteral("：") + taken.error());
        closing = std::move(taken.value());
    }
    // Counts the files copied; zero means the run directory held none of the listed files, and
    // that is refused rather than leaving an empty backup.
    int copied = 0;
    for (const QString &name : kDatabases) {
        const QString from = runDirectory + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        // Each database copy is checked to open with the key before the next file is copied; the
        // first failure is returned at once.
        if (Status s = keyedfile::copy(from, target + QLatin1Char('/') + name, databaseKey()); !s)
            return s;
        if (Status s = keyedfile::check(target + QLatin1Char('/') + name, databaseKey()); !s)
            return s;
        ++copied;
    }
    for (const QString &name : kPlainFiles) {
        const QString from = runDirectory + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        if (Status s = copyWhole(from, target + QLatin1Char('/') + name); !s)
            return s;
        ++copied;
    }
    if (copied == 0)
        return Status::failure(QStringLiteral("没有可备份的数据：") + runDirectory);
    // The closing is written only after every copy succeeded.
    if (closing) {
        if (Status s = closinganchor::write(target + QLatin1Char('/') + closinganchor::kFileName,
                                            closing->anchor);
            !s)
            return s;
    }
    // Runs after all the files are in place, so every copied file and subfolder gets the
    // owner-only modes.
    tighten(target);
    return Status::success();
}

// Folders get 0700 and files 0600, walking subfolders and hidden or system entries. Symbolic links
// are skipped, so nothing a link points to is changed. Failures of setPermissions are not
// reported.
void tighten(const QString &folder)
{
    constexpr QFile::Permissions kFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    constexpr QFile::Permissions kFile =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    QFile::setPermissions(folder, kFolder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (info.isSymLink())
            continue;
        QFile::setPermissions(info.filePath(), info.isDir() ? kFolder : kFile);
    }
}

Status restore(const QString &source, const QString &runDirectory, const memberbook::Actor &by)
{
    // Check everything before anything is replaced.
    int found = 0;
    // Only the databases are checked, each with the database key; one that fails stops the restore
    // before any file is removed or replaced.
    for (const QString &name : kDatabases) {
        const QString from = source + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        if (Status s = keyedfile::check(from, databaseKey()); !s)
            return s;
        ++found;
    }
    // A folder holding only plain files is not taken for a backup.
    if (found == 0)
        return Status::failure(QStringLiteral("备份中没有数据库：") + source);

    const QString members = kMemberFileName;
    const QString accounts = runDirectory + QLatin1Char('/') + kAdminFileName;
    const QString key = databaseKey();
    // The backup's highest ledger number is read before the store's connections are dropped; the
    // current file's is read after, just before it is replaced.
    const qint64 held = keyedfile::highestNumber(source + QLatin1Char('/') + members, key, kLedger);
    // No connection of the store stays open on a file while it is removed or replaced.
    store::RecordStore::instance().dropConnections();
    const qint64 replaced =
        keyedfile::highestNumber(runDirectory + QLatin1Char('/') + members, key, kLedger);
    for (const QString &name : kDatabases + kPlainFiles) {
        const QString from = source + QLatin1Char('/') + name;
        if (!QFileInfo(from).isFile())
            continue;
        const QString to = runDirectory + QLatin1Char('/') + name;
        // A journal left by a crash belongs to the file being replaced, never to the restored one.
        QFile::remove(to + QStringLiteral("-journal"));
        QFile::remove(to + QStringLiteral("-wal"));
        QFile::remove(to + QStringLiteral("-shm"));
        // Every file but the member file is replaced through copyWhole.
        if (name != members) {
            if (Status s = copyWhole(from, to); !s)
                return s;
            continue;
        }
        // Numbered on beside the target, then moved over it whole.
        const QString temp = to + QStringLiteral(".restore");
        Status s = copyWhole(from, temp);
        if (s)
            s = keyedfile::continueNumbering(temp, key, kLedger, std::max(held, replaced));
        // std::filesystem::rename with an error_code reports failure without throwing; encodeName
        // gives the path in the local file-system encoding.
        std::error_code moved;
        if (s) {
            std::filesystem::rename(QFile::encodeName(temp).constData(),
                                    QFile::encodeName(to).constData(), moved);
            if (moved)
                s = Status::failure(to + QStringLiteral(": ") +
                                    QString::fromStdString(moved.message()));
        }
        // On any failure of copy, renumbering or rename, the temporary file is removed and the
        // error returned.
        if (!s) {
            QFile::remove(temp);
            return s;
        }
    }
    // Without an account file the restore succeeds with no journal entry.
    if (!QFileInfo(accounts).isFile())
        return Status::success();
    // The note records the backup's absolute path in native separators and both highest ledger
    // numbers.
    const QString note =
        QStringLiteral("备份：%1；备份中账目最大编号 %2；被替换的会员文件账目最大编号 %3")
            .arg(QDir::toNativeSeparators(QFileInfo(source).absoluteFilePath()))
            .arg(held)
            .arg(replaced);
    const Status journaled = admindb::journalRestore(accounts, by, note);
    // Connections are closed whether or not the journal entry was written.
    store::RecordStore::instance().closeAll();
    // By now every file is already restored, so the message says the restore happened but was not
    // recorded.
    if (!journaled)
        return Status::failure(QStringLiteral("备份已恢复，但未能记入操作记录：") +
                               journaled.error());
    return Status::success();
}

} // namespace md::backup
