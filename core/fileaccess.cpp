#include "core/fileaccess.h"

#include "core/runpaths.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <filesystem>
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

} // namespace
#endif

Report tighten(const QString &directory)
{
    Report report;
#ifdef Q_OS_UNIX
    const fs::path root(QDir(directory).absolutePath().toStdString());
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return report;
    tightenOne(root, report);
    // The folder's own files, and backup folders kept beside them; not a whole tree (the run
    // directory may be the program's own folder).
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_regular_file(status)) {
            tightenOne(entry, report);
        } else if (fs::is_directory(status) && holdsData(entry)) {
            tightenOne(entry, report);
            std::error_code inner;
            for (fs::directory_iterator f(entry, inner), fend; !inner && f != fend;
                 f.increment(inner))
                tightenOne(f->path(), report);
        }
    }
    if (ec)
        report.failed.append(QString::fromStdString(root.string()) + QStringLiteral(": ") +
                             QString::fromStdString(ec.message()));
#else
    Q_UNUSED(directory);
#endif
    return report;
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
