#include "core/runpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace md {
namespace {

QString withoutTrailingSlash(const QString &path)
{
    QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

// A real write test: permission bits say little on Windows, and an installed copy under a
// system folder must not be mistaken for a place to keep data.
bool canWriteIn(const QString &directory)
{
    QTemporaryFile probe(directory + QStringLiteral("/.memberdesk-XXXXXX"));
    return probe.open();
}

QString userDataDirectory()
{
    // One folder for both programs (an application-named location would differ between
    // memberdesk and opsadmin): ~/.local/share/memberdesk, %LOCALAPPDATA%/memberdesk.
    const QString path =
        withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/memberdesk"));
    QDir().mkpath(path);
    return path;
}

QString chooseRunDirectory()
{
    const QString programDirectory = withoutTrailingSlash(QCoreApplication::applicationDirPath());
    return canWriteIn(programDirectory) ? programDirectory : userDataDirectory();
}

// Decided once per process (the executable does not move while it runs), but only once the
// application object exists and knows where the executable is.
QString defaultRunDirectory()
{
    if (!QCoreApplication::instance())
        return chooseRunDirectory();
    static const QString directory = chooseRunDirectory();
    return directory;
}

QString environmentOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QString inRunDirectory(const QString &name)
{
    return runDirectory() + QLatin1Char('/') + name;
}

} // namespace

QString runDirectory()
{
    const QString home = qEnvironmentVariable("MEMBERDESK_HOME");
    if (!home.isEmpty())
        return withoutTrailingSlash(home);
    return defaultRunDirectory();
}

QString runDirectoryProblem()
{
    const QString home = qEnvironmentVariable("MEMBERDESK_HOME");
    if (home.isEmpty())
        return {};
    const QFileInfo info(withoutTrailingSlash(home));
    if (info.isDir())
        return {};
    return QStringLiteral("数据文件夹%1：%2\r\n（环境变量 MEMBERDESK_HOME 指定的位置）")
        .arg(info.exists() ? QStringLiteral("不是文件夹") : QStringLiteral("不存在"),
             QDir::toNativeSeparators(info.filePath()));
}

QString adminDatabasePath()
{
    return inRunDirectory(kAdminFileName);
}
QString memberDatabasePath()
{
    return inRunDirectory(kMemberFileName);
}
QString configFilePath()
{
    return inRunDirectory(QStringLiteral("配置文件.ini"));
}
QString installedVersionPath()
{
    return runDirectory() + QStringLiteral("/图片/gx.ini");
}

QString defaultAdminPassword()
{
    return environmentOr("MEMBERDESK_DEFAULT_ADMIN_PASSWORD", QStringLiteral("908070"));
}

QString siblingProgramPath(const QString &baseName)
{
    QString path =
        withoutTrailingSlash(QCoreApplication::applicationDirPath()) + QLatin1Char('/') + baseName;
#ifdef Q_OS_WIN
    path += QStringLiteral(".exe");
#endif
    return path;
}

} // namespace md
