#include "core/fileaccess.h"

#include "core/runpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <filesystem>
#include <string_view>
#include <system_error>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace md::fileaccess {

void restrictNewFiles()
{
#ifdef Q_OS_UNIX
    ::umask(077);
#endif
}

#ifdef Q_OS_UNIX
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kForeign = fs::perms::group_all | fs::perms::others_all;

QString octal(fs::perms p)
{
    return QStringLiteral("%1").arg(unsigned(p) & 0777u, 4, 8, QLatin1Char('0'));
}

// Takes group and other rights from one file or folder (never through a link).
void tightenOne(const fs::path &path, Report &report)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || fs::is_symlink(status))
        return;
    if (!fs::is_regular_file(status) && !fs::is_directory(status))
        return;
    const fs::perms before = status.permissions();
    if ((before & kForeign) == fs::perms::none)
        return;
    const QString name = QString::fromStdString(path.string());
    fs::permissions(path, kForeign, fs::perm_options::remove | fs::perm_options::nofollow, ec);
    if (ec) {
        report.failed.append(name + QStringLiteral(": ") + QString::fromStdString(ec.message()));
        return;
    }
    report.tightened.append(name + QStringLiteral(" ") + octal(before) + QStringLiteral(" -> ") +
                            octal(before & ~kForeign));
}

bool holdsData(const fs::path &folder)
{
    std::error_code ec;
    return fs::exists(folder / "gly.dat", ec) || fs::exists(folder / "thy.dat", ec);
}

// What the programs keep or write in a data directory: the record stores with their journals,
// the settings, exports and reports. Anything else (the program itself when the data lives beside
// it, its libraries, whatever else shares the folder) is not ours to change.
bool isDataFile(const fs::path &path)
{
    const std::string name = path.filename().string();
    for (const char *suffix : {".dat", ".dat-wal", ".dat-shm", ".dat-journal", ".ini", ".csv",
                               ".xlsx", ".xls", ".txt", ".log"}) {
        const std::string_view end(suffix);
        if (name.size() > end.size() &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            return true;
    }
    return false;
}

bool isExecutable(const fs::file_status &status)
{
    return (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                    fs::perms::others_exec)) != fs::perms::none;
}

// A folder's data files, and whether it also holds programs (then the folder stays as it is:
// others may have to run them).
bool tightenDataFiles(const fs::path &folder, Report &report)
{
    bool programs = false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status))
            continue;
        if (isExecutable(status))
            programs = true;
        else if (isDataFile(it->path()))
            tightenOne(it->path(), report);
    }
    if (ec)
        report.failed.append(QString::fromStdString(folder.string()) + QStringLiteral(": ") +
                             QString::fromStdString(ec.message()));
    return programs;
}

void tightenFolder(const fs::path &folder, Report &report)
{
    if (!tightenDataFiles(folder, report))
        tightenOne(folder, report);
}

} // namespace
#endif

Report tighten(const QString &directory)
{
    Report report;
#ifdef Q_OS_UNIX
    const fs::path root(QDir(directory).absolutePath().toStdString());
    std::error_code ec;
    // Only a folder that holds the shop's files, or an empty one they are about to be made in
    // (a first start): the run directory may be the program's own.
    if (!fs::is_directory(fs::symlink_status(root, ec)) ||
        !(holdsData(root) || fs::is_empty(root, ec)))
        return report;
    tightenFolder(root, report);
    // Backup folders kept beside the files; not a whole tree.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (!statusError && fs::is_directory(status) && holdsData(it->path()))
            tightenFolder(it->path(), report);
    }
#else
    Q_UNUSED(directory);
#endif
    return report;
}

void ownerOnlyBeforeReplacing(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink())
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                        QFile::WriteUser);
}

void secureAtStart()
{
    restrictNewFiles();
    const Report report = tighten(runDirectory());
    for (const QString &line : report.tightened)
        qInfo("data file rights tightened to the owner alone: %s", qPrintable(line));
    for (const QString &line : report.failed)
        qWarning("data file rights could not be tightened: %s", qPrintable(line));
}

} // namespace md::fileaccess
