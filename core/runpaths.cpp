#include "core/runpaths.h"

#include "core/rekey.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QMutex>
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

// The shops' keys as read once per process (see databaseKey).
QMutex g_keyMutex;
QHash<QString, QString> g_knownKeys;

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

QString adminDatabasePath()
{
    return inRunDirectory(QStringLiteral("gly.dat"));
}
QString memberDatabasePath()
{
    return inRunDirectory(QStringLiteral("thy.dat"));
}
QString configFilePath()
{
    return inRunDirectory(QStringLiteral("配置文件.ini"));
}
QString installedVersionPath()
{
    return runDirectory() + QStringLiteral("/图片/gx.ini");
}

QString databaseKey()
{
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
    g_knownKeys.clear();
}

void useDatabaseKey(const QString &key)
{
    QMutexLocker lock(&g_keyMutex);
    g_knownKeys.insert(runDirectory(), key);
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
