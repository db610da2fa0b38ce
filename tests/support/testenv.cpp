#include "support/testenv.h"

#include "store/recordstore.h"

#include <QCoreApplication>
#include <QFile>

namespace md::test {

TempRunDir::TempRunDir()
{
    m_hadPrevious = qEnvironmentVariableIsSet("MEMBERDESK_HOME");
    m_previous = qgetenv("MEMBERDESK_HOME");
    qputenv("MEMBERDESK_HOME", m_dir.path().toUtf8());
    // Run by hand (not through ctest): the shop's key still stays out of the user's keyring.
    if (!qEnvironmentVariableIsSet("MEMBERDESK_KEY_DIR")) {
        qputenv("MEMBERDESK_KEY_DIR", (m_dir.path() + QStringLiteral("/.keys")).toUtf8());
        qputenv("MEMBERDESK_KEYRING", "off");
    }
    // Nor does a login offer the tests' shops a key of their own, unless a test asks.
    if (!qEnvironmentVariableIsSet("MEMBERDESK_KEY_OFFER"))
        qputenv("MEMBERDESK_KEY_OFFER", "off");
}

TempRunDir::~TempRunDir()
{
    // Nothing of this directory may stay open into the next test.
    store::RecordStore::instance().closeAll();
    store::RecordStore::instance().dropConnections();
    if (m_hadPrevious)
        qputenv("MEMBERDESK_HOME", m_previous);
    else
        qunsetenv("MEMBERDESK_HOME");
}

QString binaryDir()
{
    const QString fromEnv = qEnvironmentVariable("MEMBERDESK_TEST_BIN");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnv;
}

QString writeLoginFile(const QString &dir, const QString &name, const QString &password)
{
    const QString path = dir + QStringLiteral("/login.txt");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write((name + QLatin1Char('\n') + password + QLatin1Char('\n')).toUtf8());
    return path;
}

} // namespace md::test
