#include "config/config.h"
#include "core/runpaths.h"
#include "desk/update/updatecheck.h"
#include "support/fakemainwindow.h"
#include "support/ftpserver.h"
#include "support/testenv.h"
#include "ui/messagebox.h"
#include "update/ftpclient.h"
#include "update_hostile/hostileftpserver.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

using md::test::FakeMainWindow;
using md::test::HostileFtpServer;
using md::test::TestFtpServer;
using md::update::FtpClient;
using md::update::FtpError;
using md::update::FtpLimits;
using md::update::UpdateCheck;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(md::update::FtpError)

namespace {

const QString kRefreshFailed = QStringLiteral("刷新失败");
const QString kEarlierNotes = QStringLiteral("上一次检查的说明");
const QString kVersionDir = QStringLiteral("/软件更新/");
const QString kVersionPath = md::update::kPublishedVersionPath;

// Version files in GB18030: [更新内容] 版本号=..., 更新信息=...
QByteArray versionFile(const QByteArray &version, const QString &notes = QString())
{
    QByteArray text =
        "[\xb8\xfc\xd0\xc2\xc4\xda\xc8\xdd]\r\n\xb0\xe6\xb1\xbe\xba\xc5=" + version + "\r\n";
    if (!notes.isEmpty())
        text += "\xb8\xfc\xd0\xc2\xd0\xc5\xcf\xa2=" + notes.toUtf8() + "\r\n";
    return text;
}
const QByteArray kInstalled = versionFile("1.0");
const QByteArray kPublished = versionFile("2.0", QStringLiteral("fixes"));

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Short bounds, so that every misbehaviour ends in seconds: a server that says nothing for a
// second, a transfer slower than 100 bytes a second for a second, any call over three seconds.
FtpLimits shortLimits()
{
    FtpLimits limits;
    limits.connectTimeout = 2s;
    limits.responseTimeout = 1s;
    limits.stallBytesPerSecond = 100;
    limits.stallTime = 1s;
    limits.overallTimeout = 3s;
    limits.maxDownloadBytes = 256 * 1024;
    return limits;
}

// Bounds that a test never reaches: only close() can end a call.
FtpLimits endlessLimits()
{
    FtpLimits limits;
    limits.connectTimeout = 10min;
    limits.responseTimeout = 10min;
    limits.stallBytesPerSecond = 1;
    limits.stallTime = 10min;
    limits.overallTimeout = 10min;
    limits.maxDownloadBytes = 0;
    return limits;
}

// Ends the test program when a call on the test's own thread does not return: a hang must fail
// the test, not wait for the test runner's limit. The servers go first, so that none outlives
// the program.
class Watchdog final
{
public:
    Watchdog(const char *what, std::chrono::seconds limit, QList<qint64> servers)
        : m_thread([this, what, limit, servers] {
              std::unique_lock lock(m_mutex);
              if (m_ended.wait_for(lock, limit, [this] { return m_done; }))
                  return;
              for (const qint64 pid : servers)
                  ::kill(pid_t(pid), SIGKILL);
              qFatal("%s did not return within %lld s", what, qlonglong(limit.count()));
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

// What the client reported for each step of connect, list and download.
struct ClientRun
{
    FtpError connect = FtpError::None;
    FtpError list = FtpError::None;
    FtpError download = FtpError::None;
    bool exists = false;
};

} // namespace

class TestHostileUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void checkEndsAndTheNextCheckWorks_data();
    void checkEndsAndTheNextCheckWorks();
    void clientCallsEndAndTheClientRecovers_data();
    void clientCallsEndAndTheClientRecovers();
    void closeCutsAHostileCallShort_data();
    void closeCutsAHostileCallShort();
    void sessionEndDuringAHostileCheck_data();
    void sessionEndDuringAHostileCheck();
    void closeReturnsWhenTheServerIgnoresQuit();

private:
    QString serverRoot() const { return m_run->file(QStringLiteral("server")); }
    QStringList runDirectoryFiles() const
    {
        return QDir(m_run->path()).entryList(QDir::Files | QDir::Hidden);
    }
    void startServers(const QString &mode);
    void configureServer(quint16 port);
    void recoverServer();
    void openWindow();
    QList<qint64> serverProcesses() const;
    // The client as the update check uses it: connected afresh only when it is not.
    void runClient(const QString &local, ClientRun &result);

    std::unique_ptr<md::test::TempRunDir> m_run;
    std::unique_ptr<TestFtpServer> m_good;
    std::unique_ptr<HostileFtpServer> m_hostile;
    std::unique_ptr<FtpClient> m_client;
    std::unique_ptr<md::ui::MessageScript> m_script;
    std::unique_ptr<FakeMainWindow> m_window;
    UpdateCheck *m_check = nullptr;
};

void TestHostileUpdate::init()
{
    m_run = std::make_unique<md::test::TempRunDir>();
    QVERIFY(m_run->isValid());
    QVERIFY(writeFile(serverRoot() + kVersionPath, kPublished));
    QVERIFY(writeFile(md::installedVersionPath(), kInstalled));
    m_client = std::make_unique<FtpClient>();
    m_script = std::make_unique<md::ui::MessageScript>();
}

void TestHostileUpdate::cleanup()
{
    m_window.reset();
    m_check = nullptr;
    if (m_client)
        m_client->close();
    // Released before the checks, which return at once when they fail: a run directory that
    // outlives its test unsets the next test's when it goes, sending its files elsewhere.
    const QList<md::ui::ShownMessage> unexpected =
        m_script ? m_script->unexpected() : QList<md::ui::ShownMessage>();
    const int pendingAnswers = m_script ? m_script->pendingAnswers() : 0;
    m_script.reset();
    m_client.reset();
    m_hostile.reset();
    m_good.reset();
    m_run.reset();
    for (const md::ui::ShownMessage &message : unexpected)
        qWarning("unexpected message box: %s", qPrintable(message.text));
    QVERIFY(unexpected.isEmpty());
    QCOMPARE(pendingAnswers, 0);
}

void TestHostileUpdate::startServers(const QString &mode)
{
    m_good = std::make_unique<TestFtpServer>();
    // A shop's server, with GBK names, as the client speaks by default.
    QVERIFY2(m_good->start(serverRoot(), {QStringLiteral("--encoding"), QStringLiteral("gbk")}),
             "the good FTP server did not start");
    m_hostile = std::make_unique<HostileFtpServer>();
    QVERIFY2(m_hostile->start(mode), "the hostile FTP server did not start");
    configureServer(m_hostile->port());
}

void TestHostileUpdate::configureServer(quint16 port)
{
    const QString section = QStringLiteral("更新服务器");
    const QString file = md::configFilePath();
    QVERIFY(
        md::config::writeValue(file, section, QStringLiteral("主机"), QStringLiteral("127.0.0.1"))
            .ok());
    QVERIFY(
        md::config::writeValue(file, section, QStringLiteral("端口"), QString::number(port)).ok());
    QVERIFY(
        md::config::writeValue(file, section, QStringLiteral("用户"), TestFtpServer::kUser).ok());
    QVERIFY(md::config::writeValue(file, section, QStringLiteral("密码"), TestFtpServer::kPassword)
                .ok());
}

// The same address answers well from now on, as a server does once it has been mended.
void TestHostileUpdate::recoverServer()
{
    m_hostile->recover(m_good->port());
    QTRY_VERIFY_WITH_TIMEOUT(m_hostile->recovered(), 10000);
}

QList<qint64> TestHostileUpdate::serverProcesses() const
{
    QList<qint64> pids;
    if (m_good)
        pids.append(m_good->processId());
    if (m_hostile)
        pids.append(m_hostile->processId());
    return pids;
}

void TestHostileUpdate::openWindow()
{
    m_window = std::make_unique<FakeMainWindow>();
    m_window->pages->setCurrentIndex(3);
    m_window->aboutTabs->setCurrentIndex(2);
    m_window->notes->setPlainText(kEarlierNotes);
    m_check = new UpdateCheck(*m_client, m_window.get(), m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_check->showInstalledVersion();
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("1.0"));
}

void TestHostileUpdate::runClient(const QString &local, ClientRun &result)
{
    FtpClient &client = *m_client;
    const quint16 port = m_hostile->port();
    QFuture<ClientRun> run = QtConcurrent::run([&client, port, local] {
        ClientRun result;
        if (!client.isConnected() &&
            !client.connect(QStringLiteral("127.0.0.1"), TestFtpServer::kUser,
                            TestFtpServer::kPassword, port)) {
            result.connect = client.lastError();
            return result;
        }
        if (!client.list(kVersionDir))
            result.list = client.lastError();
        result.exists = client.fileExists(kVersionPath);
        if (!client.downloadFile(kVersionPath, local))
            result.download = client.lastError();
        return result;
    });
    // The calls end by their own bounds, seconds each; the test's thread goes on meanwhile.
    const Watchdog watchdog("the client's calls", 120s, serverProcesses());
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 60000);
    result = run.result();
}

// ---------------------------------------------------------------------------------------------

void TestHostileUpdate::checkEndsAndTheNextCheckWorks_data()
{
    QTest::addColumn<QString>("mode");
    // Ended by a time bound rather than by an error: the check lasts a second or more after
    // the server has turned hostile, time in which the user-interface thread must keep going.
    QTest::addColumn<bool>("lasting");
    QTest::addColumn<bool>("downloadFails"); // the file was listed, its download failed

    QTest::newRow("listing without end") << "endless-listing" << false << false;
    QTest::newRow("listing trickling without end") << "trickle-listing" << true << false;
    QTest::newRow("file without end") << "endless-file" << false << true;
    QTest::newRow("file trickling without end") << "trickle-file" << true << true;
    QTest::newRow("random bytes for a greeting") << "garbage-greeting" << false << false;
    QTest::newRow("random bytes, then silence") << "garbage-burst" << true << false;
    QTest::newRow("malformed status lines") << "malformed-replies" << true << false;
    QTest::newRow("greeting line without end") << "endless-reply" << false << false;
    QTest::newRow("unusable passive replies") << "bad-passive" << false << false;
    QTest::newRow("random bytes for a listing") << "garbage-listing" << false << false;
    QTest::newRow("accepts, never answers") << "silent" << true << false;
    QTest::newRow("silent after the login") << "silent-after-login" << true << false;
    QTest::newRow("handshake never answered") << "never-accepts" << true << false;
}

// The check ends within its bounds, the window keeps working meanwhile, nothing is shown or
// left behind, and once the server answers properly the next check finds the new version.
void TestHostileUpdate::checkEndsAndTheNextCheckWorks()
{
    QFETCH(QString, mode);
    QFETCH(bool, lasting);
    QFETCH(bool, downloadFails);
    startServers(mode);
    if (QTest::currentTestFailed())
        return;
    m_client->setLimits(shortLimits());
    openWindow();
    if (QTest::currentTestFailed())
        return;

    int ticksWhileHostile = 0;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (m_check && m_check->isRunning() && m_hostile->hostileCount() > 0)
            ++ticksWhileHostile;
    });
    ticker.start();

    QTest::mouseClick(m_window->checkButton, Qt::LeftButton);
    QVERIFY(m_check->isRunning());
    QVERIFY(!m_window->checkButton->isEnabled());
    QVERIFY(!m_check->start()); // one check at a time
    QTRY_VERIFY_WITH_TIMEOUT(!m_check->isRunning(), 60000);
    ticker.stop();

    QVERIFY2(m_hostile->hostileCount() > 0, "the server never got to misbehave");
    if (lasting)
        QVERIFY2(ticksWhileHostile >= 3,
                 qPrintable(QStringLiteral("the timer ticked %1 times during the check")
                                .arg(ticksWhileHostile)));
    QVERIFY(m_window->checkButton->isEnabled());
    QCOMPARE(m_window->versionLabel->text(),
             downloadFails ? kRefreshFailed : QStringLiteral("1.0"));
    QCOMPARE(m_window->notes->toPlainText(), kEarlierNotes);
    QVERIFY(m_script->shown().isEmpty());
    QCOMPARE(readFile(md::installedVersionPath()), kInstalled);
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});

    // The same client, the same configured address, now answered by a proper server.
    recoverServer();
    if (QTest::currentTestFailed())
        return;
    m_script->answerOk();
    QTest::mouseClick(m_window->checkButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_check->isRunning(), 60000);
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("有新版本 需要更新")});
    QVERIFY(m_window->notes->toPlainText().startsWith(QStringLiteral("发现新版本")));
    QVERIFY(m_window->notes->toPlainText().contains(QStringLiteral("fixes")));
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("2.0"));
    QCOMPARE(readFile(md::installedVersionPath()), kPublished);
    QVERIFY(m_window->checkButton->isEnabled());
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
    QVERIFY(m_good->logins() > 0);
}

void TestHostileUpdate::clientCallsEndAndTheClientRecovers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<FtpError>("connectError");
    QTest::addColumn<FtpError>("listError");
    QTest::addColumn<FtpError>("downloadError");
    QTest::addColumn<bool>("exists");

    const FtpError none = FtpError::None;
    QTest::newRow("listing without end")
        << "endless-listing" << none << FtpError::TooLarge << none << false;
    QTest::newRow("listing trickling without end")
        << "trickle-listing" << none << FtpError::TimedOut << none << false;
    QTest::newRow("file without end")
        << "endless-file" << none << none << FtpError::TooLarge << true;
    QTest::newRow("file trickling without end")
        << "trickle-file" << none << none << FtpError::TimedOut << true;
    QTest::newRow("random bytes for a greeting")
        << "garbage-greeting" << FtpError::Protocol << none << none << false;
    QTest::newRow("random bytes, then silence")
        << "garbage-burst" << FtpError::TimedOut << none << none << false;
    QTest::newRow("malformed status lines")
        << "malformed-replies" << FtpError::TimedOut << none << none << false;
    QTest::newRow("greeting line without end")
        << "endless-reply" << FtpError::Protocol << none << none << false;
    QTest::newRow("unusable passive replies")
        << "bad-passive" << none << FtpError::Protocol << FtpError::Protocol << false;
    QTest::newRow("random bytes for a listing")
        << "garbage-listing" << none << none << none << false;
    QTest::newRow("accepts, never answers")
        << "silent" << FtpError::TimedOut << none << none << false;
    QTest::newRow("silent after the login")
        << "silent-after-login" << none << FtpError::TimedOut << FtpError::TimedOut << false;
    QTest::newRow("handshake never answered")
        << "never-accepts" << FtpError::TimedOut << none << none << false;
}

// Each call of the client ends by its bounds with a failure that says why; a failed download
// leaves the local file as it was; and the same client works once the server does.
void TestHostileUpdate::clientCallsEndAndTheClientRecovers()
{
    QFETCH(QString, mode);
    QFETCH(FtpError, connectError);
    QFETCH(FtpError, listError);
    QFETCH(FtpError, downloadError);
    QFETCH(bool, exists);
    startServers(mode);
    if (QTest::currentTestFailed())
        return;
    m_client->setLimits(shortLimits());
    const QString local = m_run->file(QStringLiteral("copy.ini"));
    QVERIFY(writeFile(local, "earlier"));

    ClientRun hostile;
    runClient(local, hostile);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_hostile->hostileCount() > 0, "the server never got to misbehave");
    // A trickle ends by the stall bound or by the overall bound, whichever a slow machine reaches
    // first: both are the call ending by its time bounds.
    const auto bounded = [](FtpError e) { return e == FtpError::Stalled ? FtpError::TimedOut : e; };
    QCOMPARE(bounded(hostile.connect), bounded(connectError));
    QCOMPARE(bounded(hostile.list), bounded(listError));
    QCOMPARE(hostile.exists, exists);
    QCOMPARE(bounded(hostile.download), bounded(downloadError));
    if (connectError != FtpError::None || downloadError != FtpError::None)
        QCOMPARE(readFile(local), QByteArray("earlier"));
    QCOMPARE(QDir(m_run->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("copy.ini"), QStringLiteral("配置文件.ini")}));

    recoverServer();
    if (QTest::currentTestFailed())
        return;
    ClientRun recovered;
    runClient(local, recovered);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(recovered.connect, FtpError::None);
    QCOMPARE(recovered.list, FtpError::None);
    QVERIFY(recovered.exists);
    QCOMPARE(recovered.download, FtpError::None);
    QCOMPARE(readFile(local), kPublished);
}

void TestHostileUpdate::closeCutsAHostileCallShort_data()
{
    QTest::addColumn<QString>("mode");

    QTest::newRow("handshake never answered") << "never-accepts";
    QTest::newRow("accepts, never answers") << "silent";
    QTest::newRow("random bytes, then silence") << "garbage-burst";
    QTest::newRow("malformed status lines") << "malformed-replies";
    QTest::newRow("silent after the login") << "silent-after-login";
    QTest::newRow("listing trickling without end") << "trickle-listing";
    QTest::newRow("file trickling without end") << "trickle-file";
}

// Without bounds of its own, a call on a hostile server still ends when the program closes the
// client (the end of a session), and the close itself returns.
void TestHostileUpdate::closeCutsAHostileCallShort()
{
    QFETCH(QString, mode);
    startServers(mode);
    if (QTest::currentTestFailed())
        return;
    m_client->setLimits(endlessLimits());
    const QString local = m_run->file(QStringLiteral("copy.ini"));

    FtpClient &client = *m_client;
    const quint16 port = m_hostile->port();
    QFuture<bool> call = QtConcurrent::run([&client, port, local] {
        if (!client.connect(QStringLiteral("127.0.0.1"), TestFtpServer::kUser,
                            TestFtpServer::kPassword, port))
            return false;
        return client.list(kVersionDir).ok() && client.downloadFile(kVersionPath, local).ok();
    });
    QTRY_VERIFY_WITH_TIMEOUT(m_hostile->hostileCount() > 0, 30000);
    QVERIFY(!call.isFinished());
    {
        const Watchdog watchdog("FtpClient::close", 60s, serverProcesses());
        m_client->close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 30000);
    QVERIFY(!call.result());
    QCOMPARE(m_client->lastError(), FtpError::Cancelled);
    QVERIFY(!m_client->isConnected());
    QVERIFY(!QFileInfo::exists(local));
}

void TestHostileUpdate::sessionEndDuringAHostileCheck_data()
{
    QTest::addColumn<QString>("mode");

    QTest::newRow("handshake never answered") << "never-accepts";
    QTest::newRow("accepts, never answers") << "silent";
    QTest::newRow("silent after the login") << "silent-after-login";
    QTest::newRow("listing trickling without end") << "trickle-listing";
    QTest::newRow("file trickling without end") << "trickle-file";
}

// The main window goes while a check hangs on the server: the window's end cuts the check short,
// nothing is shown and nothing is left in the run directory.
void TestHostileUpdate::sessionEndDuringAHostileCheck()
{
    QFETCH(QString, mode);
    startServers(mode);
    if (QTest::currentTestFailed())
        return;
    m_client->setLimits(endlessLimits());
    openWindow();
    if (QTest::currentTestFailed())
        return;

    QTest::mouseClick(m_window->checkButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_hostile->hostileCount() > 0, 30000);
    QVERIFY(m_check->isRunning());
    {
        const Watchdog watchdog("the end of the main window", 60s, serverProcesses());
        m_window.reset();
        m_check = nullptr;
        m_client->close();
    }
    QVERIFY(!m_client->isConnected());
    QVERIFY(m_script->shown().isEmpty());
    QCOMPARE(readFile(md::installedVersionPath()), kInstalled);
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
}

// The end of a session closes the client on the user-interface thread. A server that keeps the
// connection but never answers QUIT must not hold the program there (libcurl would wait two
// minutes for the reply, beyond every bound the client sets).
void TestHostileUpdate::closeReturnsWhenTheServerIgnoresQuit()
{
    startServers(QStringLiteral("ignores-quit"));
    if (QTest::currentTestFailed())
        return;
    m_client->setLimits(endlessLimits());
    FtpClient &client = *m_client;
    const quint16 port = m_hostile->port();
    QFuture<bool> call = QtConcurrent::run([&client, port] {
        return client
                   .connect(QStringLiteral("127.0.0.1"), TestFtpServer::kUser,
                            TestFtpServer::kPassword, port)
                   .ok() &&
               client.fileExists(kVersionPath);
    });
    QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 30000);
    QVERIFY(call.result());
    QVERIFY(m_client->isConnected());
    {
        const Watchdog watchdog("FtpClient::close", 60s, serverProcesses());
        m_client->close();
    }
    QVERIFY(!m_client->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(m_hostile->closedCount() > 0, 30000); // the server saw it go
}

QTEST_MAIN(TestHostileUpdate)
#include "tst_hostileupdate.moc"
