/*
 * Tests the run-path helpers: the run directory (MEMBERDESK_HOME, else the program's own folder),
 * the data file names under it, the fallback values of the key and admin-password settings, and
 * where the sibling program is looked for. EnvironmentGuard sets or clears one variable for a
 * scope and puts back what was there, so each case leaves the environment as it found it. m_runDir
 * holds the temporary run directory that runDirectory() is expected to equal whenever no guard
 * changes MEMBERDESK_HOME.
 */
#include "core/runpaths.h"
#include "store/rekey.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QTest>

#include <optional>

using namespace md;

namespace {

// Sets (or unsets) one environment variable for the life of the object.
class EnvironmentGuard final
{
public:
    // std::nullopt unsets the variable, while an empty QByteArray sets it to empty, a separate
    // case the tests rely on.
    EnvironmentGuard(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_hadPrevious(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Restores the exact earlier state: a variable that was set comes back with its old value,
    // even an empty one, and one that was unset is unset again.
    ~EnvironmentGuard()
    {
        if (m_hadPrevious)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // Kept as a pointer, not a copy: the caller's string must outlive the guard, as the QByteArray
    // fetched in settingsHaveDefaults does.
    const char *m_name;
    bool m_hadPrevious;
    QByteArray m_previous;
};

QString programDirectory()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace

class RunPathsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void honoursMemberdeskHome();
    void dropsTrailingSlashOfHome();
    void dataFilesLiveInRunDirectory();
    void emptyHomeMeansProgramDirectory();
    void settingsHaveDefaults_data();
    void settingsHaveDefaults();
    void siblingProgramIsBesideThisOne();

private:
    test::TempRunDir m_runDir;
};

void RunPathsTest::honoursMemberdeskHome()
{
    QVERIFY(m_runDir.isValid());
    QCOMPARE(runDirectory(), m_runDir.path());
}

void RunPathsTest::dropsTrailingSlashOfHome()
{
    // A home of "/tmp/abc/" must give "/tmp/abc", and the config path built on it must have no
    // double slash.
    EnvironmentGuard home("MEMBERDESK_HOME", (m_runDir.path() + QLatin1Char('/')).toUtf8());
    QCOMPARE(runDirectory(), m_runDir.path());
    QCOMPARE(configFilePath(), m_runDir.path() + QStringLiteral("/配置文件.ini"));
}

void RunPathsTest::dataFilesLiveInRunDirectory()
{
    QCOMPARE(adminDatabasePath(), m_runDir.file(QStringLiteral("gly.dat")));
    QCOMPARE(memberDatabasePath(), m_runDir.file(QStringLiteral("thy.dat")));
    QCOMPARE(configFilePath(), m_runDir.file(QStringLiteral("配置文件.ini")));
    QCOMPARE(installedVersionPath(), m_runDir.file(QStringLiteral("图片/gx.ini")));
}

// The build folder is writable, so without MEMBERDESK_HOME the data sits beside the program.
void RunPathsTest::emptyHomeMeansProgramDirectory()
{
    {
        // An empty MEMBERDESK_HOME is treated like an unset one and falls back to the program's
        // folder.
        EnvironmentGuard home("MEMBERDESK_HOME", QByteArray());
        QCOMPARE(runDirectory(), programDirectory());
    }
    {
        EnvironmentGuard home("MEMBERDESK_HOME", std::nullopt);
        QCOMPARE(configFilePath(), programDirectory() + QStringLiteral("/配置文件.ini"));
    }
    // Both guards are gone here, so the run directory is back to m_runDir, which shows the guards
    // restored the variable.
    QCOMPARE(runDirectory(), m_runDir.path());
}

// For each variable, unset and empty both give the fallback and only a non-empty value wins; the
// "set" column is what tells unset from empty, since value is empty in both rows.
void RunPathsTest::settingsHaveDefaults_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("database key unset")
        << QByteArray("MEMBERDESK_DB_KEY") << false << QByteArray() << QStringLiteral("%!+8");
    QTest::newRow("database key empty")
        << QByteArray("MEMBERDESK_DB_KEY") << true << QByteArray() << QStringLiteral("%!+8");
    QTest::newRow("database key set") << QByteArray("MEMBERDESK_DB_KEY") << true
                                      << QByteArray("s3cret 钥") << QStringLiteral("s3cret 钥");
    QTest::newRow("admin password unset") << QByteArray("MEMBERDESK_DEFAULT_ADMIN_PASSWORD")
                                          << false << QByteArray() << QStringLiteral("908070");
    QTest::newRow("admin password empty") << QByteArray("MEMBERDESK_DEFAULT_ADMIN_PASSWORD") << true
                                          << QByteArray() << QStringLiteral("908070");
    QTest::newRow("admin password set") << QByteArray("MEMBERDESK_DEFAULT_ADMIN_PASSWORD") << true
                                        << QByteArray("123456") << QStringLiteral("123456");
}

void RunPathsTest::settingsHaveDefaults()
{
    QFETCH(QByteArray, variable);
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    EnvironmentGuard guard(variable.constData(), set ? std::optional(value) : std::nullopt);
    // The variable column picks which getter is compared.
    const QString actual = variable == "MEMBERDESK_DB_KEY" ? databaseKey() : defaultAdminPassword();
    QCOMPARE(actual, expected);
}

void RunPathsTest::siblingProgramIsBesideThisOne()
{
#ifdef Q_OS_WIN
    // Only Windows adds the executable suffix; elsewhere suffix stays empty.
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix;
#endif
    QCOMPARE(siblingProgramPath(QStringLiteral("opsadmin")),
             programDirectory() + QStringLiteral("/opsadmin") + suffix);
    // Not the run directory: the programs stay where they were installed.
    QVERIFY(!siblingProgramPath(QStringLiteral("memberdesk")).startsWith(m_runDir.path()));
}

QTEST_GUILESS_MAIN(RunPathsTest)
#include "tst_runpaths.moc"
