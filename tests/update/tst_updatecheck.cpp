/*
 * Tests the update check end to end: first the notes text and the version comparison on their own,
 * then full checks that download the published version file from a local FTP test server into a
 * temporary run directory, with message boxes answered from a script. init gives each test a fresh
 * run directory, update client and message script. startServer then writes the server's address
 * and account into the configuration, and openWindow builds the fake main window with its
 * UpdateCheck. runCheck clicks the check button and waits for the check to end. cleanup ends the
 * session and fails the test on any unexpected box or unused scripted answer.
 */
#include "config/config.h"
#include "core/runpaths.h"
#include "desk/update/updatecheck.h"
#include "support/fakemainwindow.h"
#include "support/ftpserver.h"
#include "support/testenv.h"
#include "ui/messagebox.h"
#include "update/ftpclient.h"
#include "update/versionfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using md::config::IniFile;
using md::test::FakeMainWindow;
using md::test::TestFtpServer;
using md::ui::MessageKind;
using md::update::FtpClient;
using md::update::FtpLimits;
using md::update::UpdateCheck;
using md::update::VersionNotes;
using namespace md::test;

namespace {

// What the version label shows after a check whose download failed, as the failure tests and
// oneCheckAtATime expect.
const QString kRefreshFailed = QStringLiteral("刷新失败");
// Put into the notes box by openWindow, so a test can tell that a check left the notes alone.
const QString kEarlierNotes = QStringLiteral("上一次检查的说明");
// The text of the box that offers the newer version; tests compare the script's shown texts
// against it.
const QString kQuestion = md::test::kNewVersionQuestion;

} // namespace

// Each slot is one Qt Test case, run between init and cleanup; the *_data slots supply rows for
// the slot of the same name.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void notesText();
    void versionComparison_data();
    void versionComparison();

    void versions_data();
    void versions();
    void okInstallsThePublishedVersion();
    void cancelKeepsTheInstalledVersion();
    void pictureFolderAtTheMove_data();
    void pictureFolderAtTheMove();
    void nothingShownWithoutAPublishedFile_data();
    void nothingShownWithoutAPublishedFile();
    void failedDownloadShowsRefreshFailed_data();
    void failedDownloadShowsRefreshFailed();
    void oneCheckAtATime();
    void sessionEndClosesTheClient();
    void sessionEndDuringATransfer();
    void updatePageButtonShowsThePageAndChecks();
    void installedVersionOnPageChange();
    void automaticCheck_data();
    void automaticCheck();
    void serverEncoding_data();
    void serverEncoding();

private:
    // Root folder served by the FTP test server; init creates it inside the run directory.
    QString serverRoot() const { return m_run->file(QStringLiteral("server")); }
    // Where publish writes the version file on the server; kPublishedVersionPath is appended to
    // the root, so it is expected to begin with a separator.
    QString publishedPath() const { return serverRoot() + md::update::kPublishedVersionPath; }
    // The local copy a check downloads into the run directory; tests expect it to be gone once the
    // check ends, whatever the outcome.
    QString downloadedCopy() const { return m_run->file(QStringLiteral("gx.ini")); }
    QStringList runDirectoryFiles() const
    {
        // Hidden files are listed too, so a leftover download with a dot name would still make the
        // one-file comparisons fail.
        return QDir(m_run->path()).entryList(QDir::Files | QDir::Hidden);
    }
    // QVERIFY inside a void helper returns only from the helper, so the calling test keeps running
    // after a failed write.
    void publish(const QByteArray &file) { QVERIFY(writeFile(publishedPath(), file)); }
    // Writes the local version file that the check compares against and replaces on OK.
    void install(const QByteArray &file) { QVERIFY(writeFile(md::installedVersionPath(), file)); }
    // Options are appended after the default encoding pair, so a later --encoding wins.
    void startServer(const QStringList &options = {});
    // Writes into the configuration file; a test may call it again after startServer to overwrite
    // the host or password.
    void configureServer(const QString &host, quint16 port,
                         const QString &password = TestFtpServer::kPassword);
    // Passing false builds the window hidden, so automaticCheck can observe what showing it
    // schedules.
    void openWindow(bool show = true);
    void closeWindow();
    // Clicks 按钮_检查更新 and waits until the check has ended.
    void runCheck();
    // Waits for the running check to end; split from runCheck for tests that start the check
    // another way.
    void waitForCheck();

    // Created first in init and released last in cleanup.
    std::unique_ptr<md::test::TempRunDir> m_run;
    // Null in tests that start no server, such as installedVersionOnPageChange.
    std::unique_ptr<TestFtpServer> m_server;
    std::unique_ptr<FtpClient> m_client; // the program-wide update client
    // Records every box shown and hands out the answers queued with answerOk or answerCancel.
    std::unique_ptr<md::ui::MessageScript> m_script;
    // Destroying it ends the session; m_check must be reset to null at the same time.
    std::unique_ptr<FakeMainWindow> m_window;
    // Not owned here: it is made with the window as its last argument and cleared whenever the
    // window goes.
    UpdateCheck *m_check = nullptr;
};

void TestUpdateCheck::init()
{
    // A fresh temporary run directory per test, so installed and configuration files never carry
    // over.
    m_run = std::make_unique<md::test::TempRunDir>();
    // A failed QVERIFY here skips the test, but cleanup still runs.
    QVERIFY(m_run->isValid());
    // The server root must exist before publish writes into it or the server starts.
    QVERIFY(QDir().mkpath(serverRoot()));
    // One client per test, standing in for the program's single update client across sessions.
    m_client = std::make_unique<FtpClient>();
    // Made before any window opens, so every box the check shows is captured.
    m_script = std::make_unique<md::ui::MessageScript>();
}

void TestUpdateCheck::cleanup()
{
    // The window goes and the client is closed before anything is torn down, as at the end of a
    // real session.
    closeWindow();
    // Released before the checks, which return at once when they fail: a run directory that
    // outlives its test unsets the next test's when it goes, sending its files elsewhere.
    const QList<md::ui::ShownMessage> unexpected =
        m_script ? m_script->unexpected() : QList<md::ui::ShownMessage>();
    // A queued answer still unused means the test expected a box that never appeared.
    const int pendingAnswers = m_script ? m_script->pendingAnswers() : 0;
    // Release order: script, client, server, then the run directory last, after everything that
    // might still write into it.
    m_script.reset();
    m_client.reset();
    m_server.reset();
    m_run.reset();
    // Each unexpected box is logged by text before the verify, so the failure report shows what
    // appeared.
    for (const md::ui::ShownMessage &message : unexpected)
        qWarning("unexpected message box: %s", qPrintable(message.text));
    QVERIFY(unexpected.isEmpty());
    // Checked after all resets, since a failing QCOMPARE returns at once and would otherwise skip
    // them.
    QCOMPARE(pendingAnswers, 0);
}

void TestUpdateCheck::startServer(const QStringList &options)
{
    // A new server each call; a previous one is killed when its object is replaced.
    m_server = std::make_unique<TestFtpServer>();
    // The shops' update servers keep GBK names; a later --encoding in options overrides.
    const QStringList arguments = QStringList{QStringLiteral("--encoding"), QStringLiteral("gbk")};
    // The server prints its port on startup; start() fails when it does not start or reports port
    // 0.
    QVERIFY2(m_server->start(serverRoot(), arguments + options),
             "the test FTP server did not start");
    // Only the loopback address is used, with the port the server reported.
    configureServer(QStringLiteral("127.0.0.1"), m_server->port());
}

void TestUpdateCheck::configureServer(const QString &host, quint16 port, const QString &password)
{
    // All four values go into the same section of the configuration file, the one the check reads
    // its server settings from.
    const QString section = QStringLiteral("更新服务器");
    const QString file = md::configFilePath();
    // Each write is checked on its own, so a failure names the key that could not be written.
    QVERIFY(md::config::writeValue(file, section, QStringLiteral("主机"), host).ok());
    QVERIFY(
        md::config::writeValue(file, section, QStringLiteral("端口"), QString::number(port)).ok());
    QVERIFY(
        md::config::writeValue(file, section, QStringLiteral("用户"), TestFtpServer::kUser).ok());
    // The default is the account's real password; nothingShownWithoutAPublishedFile passes another
    // to force a failed login.
    QVERIFY(md::config::writeValue(file, section, QStringLiteral("密码"), password).ok());
}

void TestUpdateCheck::openWindow(bool show)
{
    // Each call builds a fresh window, so widgets start from their defaults.
    m_window = std::make_unique<FakeMainWindow>();
    // The update tab is on view, so the check's own controls can be clicked.
    m_window->pages->setCurrentIndex(3);
    // The page and tab indexes here are the ones updatePageButtonShowsThePageAndChecks expects the
    // update page button to select.
    m_window->aboutTabs->setCurrentIndex(2);
    // The sentinel text, set before the check exists, so only a completed check can replace it.
    m_window->notes->setPlainText(kEarlierNotes);
    // The check works through the shared client, so its connection can outlive the window.
    m_check = new UpdateCheck(*m_client, m_window.get(), m_window.get());
    // Zero delay lets an automatic check start on the next event loop pass instead of after a
    // wait.
    m_check->setAutomaticCheckDelay(std::chrono::milliseconds(0));
    // What the main window does with the settings page's button.
    connect(m_window->updatePageButton, &QPushButton::clicked, m_check,
            &UpdateCheck::showUpdatePageAndStart);
    // Automatic checks depend on the window being shown, so a hidden window schedules nothing yet.
    if (show) {
        m_window->show();
        // Mouse clicks need an exposed window; without this wait they could miss the button.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
}

// The end of the session: the window goes, and the program closes the update client.
void TestUpdateCheck::closeWindow()
{
    // Resetting the window must come first: sessionEndDuringATransfer shows that the check cuts
    // its own transfer when it goes.
    m_window.reset();
    // The pointer would dangle after the window goes, so it is cleared with it.
    m_check = nullptr;
    // Null only if init failed before creating the client.
    if (m_client)
        m_client->close();
}

void TestUpdateCheck::runCheck()
{
    // A disabled button would ignore the click, and the running check below would then fail to
    // start.
    QVERIFY(m_window->checkButton->isEnabled());
    QTest::mouseClick(m_window->checkButton, Qt::LeftButton);
    // Starting is immediate on the click, so the running state and the disabled button are checked
    // before any event processing.
    QVERIFY(m_check->isRunning());
    QVERIFY(!m_window->checkButton->isEnabled());
    waitForCheck();
}

void TestUpdateCheck::waitForCheck()
{
    // QTRY keeps the event loop running, which the network transfer needs; 60 seconds covers a
    // slow download.
    QTRY_VERIFY_WITH_TIMEOUT(!m_check->isRunning(), 60000);
    // The button is re-enabled when the check ends, whatever its outcome.
    QVERIFY(m_window->checkButton->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// The text and the comparison alone

void TestUpdateCheck::notesText()
{
    // Every field is given, so each placeholder of the text is checked.
    const VersionNotes notes{QStringLiteral("1.5"), QStringLiteral("2024年5月1日"),
                             QStringLiteral("修复"), QStringLiteral("http://x")};
    // True selects the heading for a new version; sections are separated by blank lines with CRLF
    // endings.
    QCOMPARE(
        md::update::updateNotesText(notes, true),
        QStringLiteral("发现新版本，主要更新如下：\r\n\r\n版本号：1.5\r\n\r\n更新时间：2024年5月"
                       "1日\r\n\r\n修复\r\n\r\n下载地址：http://x"));
    // With false and empty notes the other heading is used and the labels stay with nothing after
    // them, keeping the same layout.
    QCOMPARE(md::update::updateNotesText(VersionNotes{}, false),
             QStringLiteral("没有发现新版本，上次主要更新如下：\r\n\r\n版本号：\r\n\r\n更新时间："
                            "\r\n\r\n\r\n\r\n下载地址："));
    // Values are read from the version file's section 更新内容 only, without surrounding blanks.
    const IniFile file = IniFile::parse(QByteArray("[other]\r\n\xb0\xe6\xb1\xbe\xba\xc5=9\r\n"
                                                   "[\xb8\xfc\xd0\xc2\xc4\xda\xc8\xdd]\r\n"
                                                   "\xb0\xe6\xb1\xbe\xba\xc5 =  1.5 \r\n"
                                                   "\xb8\xfc\xd0\xc2\xd0\xc5\xcf\xa2=\xd0\xde"
                                                   "\xb8\xb4\r\n"));
    // The key under [other] and the padding around the value are ignored; fields absent from the
    // section come back as null strings.
    QCOMPARE(md::update::readVersionNotes(file),
             (VersionNotes{QStringLiteral("1.5"), QString(), QStringLiteral("修复"), QString()}));
}

void TestUpdateCheck::versionComparison_data()
{
    // Published and installed version texts, and whether the published one counts as newer.
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("newer");

    // Compared as numbers, not as text: 1.10 is 1.1, which is below 1.2.
    QTest::newRow("1.10 is less than 1.2") << "1.10"
                                           << "1.2" << false;
    QTest::newRow("1.3 over 1.2") << "1.3"
                                  << "1.2" << true;
    // 2.50 and 2.5 are the same number, so not newer.
    QTest::newRow("equal numbers") << "2.50"
                                   << "2.5" << false;
    // A difference of 0.00000009 counts as equal, while 0.0000002 in the next row counts as newer.
    QTest::newRow("within the tolerance") << "1.00000009"
                                          << "1" << false;
    QTest::newRow("beyond the tolerance") << "1.0000002"
                                          << "1" << true;
    QTest::newRow("older") << "0.9"
                           << "1.0" << false;
    // An empty installed text counts as 0, so 0.1 is newer.
    QTest::newRow("nothing installed") << "0.1"
                                       << "" << true;
    QTest::newRow("empty published") << ""
                                     << "" << false;
    // Text without a number also counts as 0, and 0 is not newer than 0.
    QTest::newRow("text is 0") << "beta"
                               << "" << false;
    // Only the leading number is read: 1.5 over 1.4.
    QTest::newRow("leading number") << "1.5beta"
                                    << "1.4" << true;
    // Full-width digits and point are read as 2.0, which is newer than 1.9.
    QTest::newRow("full-width digits") << "２．０"
                                       << "1.9" << true;
    // A negative installed version is parsed, so 0 is newer.
    QTest::newRow("negative installed") << "0"
                                        << "-1" << true;
}

void TestUpdateCheck::versionComparison()
{
    QFETCH(QString, published);
    QFETCH(QString, installed);
    QFETCH(bool, newer);
    // Only the result of the comparison is checked here; the server tests below run the same cases
    // through a whole check.
    QCOMPARE(md::update::isNewerVersion(published, installed), newer);
}

// ---------------------------------------------------------------------------------------------
// Checks against a server

void TestUpdateCheck::versions_data()
{
    // Bytes of the local version file; a null array means no file is written at all.
    QTest::addColumn<QByteArray>("installedFile"); // null: no installed file
    QTest::addColumn<QString>("publishedVersion");
    QTest::addColumn<bool>("newVersion");

    // Not newer, so no question; the installed file must stay as it was.
    QTest::newRow("installed 1.2, published 1.10")
        << versionFile(published(QStringLiteral("1.2"))) << "1.10" << false;
    QTest::newRow("installed 2.5, published 2.50")
        << versionFile(published(QStringLiteral("2.5"))) << "2.50" << false;
    // An installed file without a version value counts as version 0.
    QTest::newRow("installed without 版本号, published 0.1")
        << versionFile({QString(), QStringLiteral("2020年1月1日"), QString(), QString()}) << "0.1"
        << true;
    // Only the null case skips install, and readFile then gives "<missing>".
    QTest::newRow("nothing installed, published 0.1") << QByteArray() << "0.1" << true;
    QTest::newRow("installed 1.2, published 1.3")
        << versionFile(published(QStringLiteral("1.2"))) << "1.3" << true;
}

void TestUpdateCheck::versions()
{
    QFETCH(QByteArray, installedFile);
    QFETCH(QString, publishedVersion);
    QFETCH(bool, newVersion);
    // isNull, not isEmpty, tells the no-file rows apart.
    if (!installedFile.isNull())
        install(installedFile);
    publish(versionFile(published(publishedVersion)));
    startServer();
    openWindow();
    // A marker: only an accepted install may change the label, so it must still read this after
    // the check.
    m_window->versionLabel->setText(QStringLiteral("shown before"));
    // The cancel answer is queued before the check, since the question box is modal.
    if (newVersion)
        m_script->answerCancel();

    runCheck();
    // Both headings are followed by the published version's notes, whether or not it is newer.
    QCOMPARE(m_window->notes->toPlainText(),
             expectedNotes(newVersion ? kNewHeading : kNoNewHeading, publishedVersion));
    // No box at all when the published version is not newer.
    QCOMPARE(m_script->texts(), newVersion ? QStringList{kQuestion} : QStringList{});
    if (newVersion)
        QCOMPARE(m_script->shown().first().kind, MessageKind::OkCancelQuestion);
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("shown before"));
    // Cancel and not-newer both leave the local file byte for byte as it was.
    QCOMPARE(readFile(md::installedVersionPath()),
             installedFile.isNull() ? QByteArray("<missing>") : installedFile);
    // After the check only the configuration file remains, so the downloaded copy was removed.
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")}); // copy deleted
}

void TestUpdateCheck::okInstallsThePublishedVersion()
{
    // 1.0 is installed and 1.5 published, so the check offers the update.
    install(versionFile(published(QStringLiteral("1.0"))));
    const QByteArray newFile = versionFile(published(QStringLiteral("1.5")));
    publish(newFile);
    startServer();
    openWindow();

    // OK accepts the new version, so the downloaded file becomes the installed one.
    m_script->answerOk();
    runCheck();
    QCOMPARE(m_script->texts(), QStringList{kQuestion});
    QCOMPARE(m_window->notes->toPlainText(), expectedNotes(kNewHeading, QStringLiteral("1.5")));
    // After an accepted install the label shows the newly recorded version.
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("1.5"));
    // The installed file is the published bytes unchanged.
    QCOMPARE(readFile(md::installedVersionPath()), newFile);
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});

    // The next check of the session finds the version installed, over the same connection.
    m_script->clear();
    runCheck();
    // 1.5 is now installed, so no question is shown.
    QVERIFY(m_script->shown().isEmpty());
    QCOMPARE(m_window->notes->toPlainText(), expectedNotes(kNoNewHeading, QStringLiteral("1.5")));
    // One login across both checks: the second reused the open connection.
    QCOMPARE(m_server->logins(), 1);
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
}

void TestUpdateCheck::cancelKeepsTheInstalledVersion()
{
    const QByteArray installed = versionFile(published(QStringLiteral("1.0")));
    install(installed);
    publish(versionFile(published(QStringLiteral("1.5"))));
    startServer();
    openWindow();
    // Shows the installed version before the check, so the label's starting value is known.
    m_check->showInstalledVersion();
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("1.0"));

    m_script->answerCancel();
    runCheck();
    QCOMPARE(m_script->texts(), QStringList{kQuestion});
    // Cancel leaves the label, the installed file and the run directory as they were.
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("1.0"));
    QCOMPARE(readFile(md::installedVersionPath()), installed);
    QVERIFY(!QFile::exists(downloadedCopy()));

    // Asked again at the next check.
    m_script->clear();
    // The answer used by the first check is gone, so the second question needs one of its own.
    m_script->answerCancel();
    runCheck();
    QCOMPARE(m_script->texts(), QStringList{kQuestion});
    // The notes still describe 1.5 as new, since nothing was recorded.
    QCOMPARE(m_window->notes->toPlainText(), expectedNotes(kNewHeading, QStringLiteral("1.5")));
    QCOMPARE(readFile(md::installedVersionPath()), installed);
    QVERIFY(!QFile::exists(downloadedCopy()));
}

void TestUpdateCheck::pictureFolderAtTheMove_data()
{
    // Whether a plain file takes the folder's name, and whether the install is then expected to
    // succeed.
    QTest::addColumn<bool>("blockedByAFile");
    QTest::addColumn<bool>("installed");

    // A missing folder is created, or the accepted version could never be recorded.
    QTest::newRow("图片 missing") << false << true;
    // When even that fails, the label goes back to what is recorded rather than claim the new
    // version.
    QTest::newRow("a file named 图片") << true << false;
}

void TestUpdateCheck::pictureFolderAtTheMove()
{
    QFETCH(bool, blockedByAFile);
    QFETCH(bool, installed);
    // No version file is installed here, so this folder does not exist yet when the check runs.
    const QString folder = m_run->file(QStringLiteral("图片"));
    // A file at the folder's path stops the folder from being created.
    if (blockedByAFile)
        QVERIFY(writeFile(folder, "not a folder"));
    // Any published version beats an install that is missing, so the question is shown.
    const QByteArray newFile = versionFile(published(QStringLiteral("0.1")));
    publish(newFile);
    startServer();
    openWindow();

    m_script->answerOk();
    runCheck();
    QCOMPARE(m_script->texts(), QStringList{kQuestion});
    QCOMPARE(m_window->notes->toPlainText(), expectedNotes(kNewHeading, QStringLiteral("0.1")));
    // When recording fails, the label falls back to the program's own version, as for an install
    // with no version file.
    QCOMPARE(m_window->versionLabel->text(),
             installed ? QStringLiteral("0.1") : QStringLiteral(MEMBERDESK_VERSION));
    // Created folder: the published bytes are installed; blocked folder: still no installed file.
    QCOMPARE(readFile(md::installedVersionPath()), installed ? newFile : QByteArray("<missing>"));
    // In both rows the downloaded copy is removed.
    QVERIFY(!QFile::exists(downloadedCopy()));
}

void TestUpdateCheck::nothingShownWithoutAPublishedFile_data()
{
    QTest::addColumn<QString>("situation");
    // Host set to empty after the server is up.
    QTest::newRow("no server configured") << "no host";
    // The server is stopped after its port was configured, so the connection is refused.
    QTest::newRow("server down") << "down";
    QTest::newRow("wrong password") << "password";
    // The server runs, but nothing is published.
    QTest::newRow("file missing on the server") << "missing";
    // The file is on the server, only at its root instead of the published path.
    QTest::newRow("published under another folder") << "elsewhere";
}

void TestUpdateCheck::nothingShownWithoutAPublishedFile()
{
    QFETCH(QString, situation);
    const QByteArray installed = versionFile(published(QStringLiteral("1.0")));
    install(installed);
    const QByteArray newFile = versionFile(published(QStringLiteral("2.0")));
    // Only the rows "elsewhere" and "missing" leave the published path empty.
    if (situation == QLatin1String("elsewhere"))
        QVERIFY(writeFile(serverRoot() + QStringLiteral("/gx.ini"), newFile));
    else if (situation != QLatin1String("missing"))
        publish(newFile);
    // Started in every row, so the rows differ only in what comes after.
    startServer();
    if (situation == QLatin1String("no host")) {
        // Overwrites the host that startServer wrote, keeping the port.
        configureServer(QString(), m_server->port());
    } else if (situation == QLatin1String("down")) {
        m_server->stop(); // nobody listens on the port now
    } else if (situation == QLatin1String("password")) {
        configureServer(QStringLiteral("127.0.0.1"), m_server->port(), QStringLiteral("guess"));
    }
    openWindow();
    // Puts the installed 1.0 on the label, so the check's effect on it can be checked.
    m_check->showInstalledVersion();

    const bool noHost = situation == QLatin1String("no host");
    // The only row that shows a box, so the only one given an answer.
    if (noHost)
        m_script->answerOk();
    runCheck();
    // Only a check that cannot start for want of a server says why, in a box of its own.
    if (noHost) {
        // Exactly one box: the missing-server notice, with no update question after it.
        QCOMPARE(m_script->shown().size(), 1);
        // The joined texts of every box shown are printed if the check fails.
        QVERIFY2(m_script->texts().constFirst().startsWith(QStringLiteral("未设置更新服务器")),
                 qPrintable(m_script->texts().join(u'|')));
        QCOMPARE(m_script->shown().constFirst().kind, md::ui::MessageKind::OkExclamation);
    } else {
        QVERIFY(m_script->shown().isEmpty());
    }
    // Label, notes, installed file and run directory are all left as they were before the check.
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("1.0"));
    QCOMPARE(m_window->notes->toPlainText(), kEarlierNotes);
    QCOMPARE(readFile(md::installedVersionPath()), installed);
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
    // The client never connected, so the server recorded no login.
    if (situation == QLatin1String("no host"))
        QCOMPARE(m_server->logins(), 0); // not even tried
}

void TestUpdateCheck::failedDownloadShowsRefreshFailed_data()
{
    QTest::addColumn<QStringList>("serverOptions");
    // Exact byte size of the published file, padding included.
    QTest::addColumn<qint64>("publishedSize");
    QTest::addColumn<qint64>("sizeCap"); // 0: the client's own

    // 5000 bytes against a 4096-byte cap set for this row.
    QTest::newRow("over a small cap") << QStringList{} << qint64(5000) << qint64(4096);
    // One byte over the 1 MiB cap that the client has by default, as checked below.
    QTest::newRow("over the 1 MiB cap") << QStringList{} << qint64(1024 * 1024 + 1) << qint64(0);
    // Small enough for the cap, but the server stalls the transfer.
    QTest::newRow("stalled transfer")
        << QStringList{QStringLiteral("--stall-files")} << qint64(200 * 1024) << qint64(0);
}

void TestUpdateCheck::failedDownloadShowsRefreshFailed()
{
    QFETCH(QStringList, serverOptions);
    QFETCH(qint64, publishedSize);
    QFETCH(qint64, sizeCap);
    const QByteArray installed = versionFile(published(QStringLiteral("1.0")));
    install(installed);
    // A real version file padded with a long comment.
    QByteArray file = versionFile(published(QStringLiteral("2.0"))) + ";";
    // Pads to exactly publishedSize: for 5000, the x count is 5000 minus the size so far.
    file += QByteArray(publishedSize - file.size(), 'x');
    publish(file);
    startServer(serverOptions);

    FtpLimits limits = m_client->limits();
    // Confirms the client's default cap, which the second row relies on.
    QCOMPARE(limits.maxDownloadBytes, qint64(1024 * 1024));
    // Zero keeps the default cap.
    if (sizeCap > 0)
        limits.maxDownloadBytes = sizeCap;
    limits.stallBytesPerSecond = 1024; // the stalling server sends 64 bytes and then nothing
    // A transfer stays below 1024 bytes per second for one second before it counts as stalled, so
    // the stall row ends quickly.
    limits.stallTime = std::chrono::seconds(1);
    // The overall timeout is longer than the stall window, so a stall fails first.
    limits.overallTimeout = std::chrono::seconds(30);
    m_client->setLimits(limits);
    openWindow();
    m_check->showInstalledVersion();

    // The check still runs to its end; only what it leaves behind differs.
    runCheck();
    QVERIFY(m_script->shown().isEmpty());
    // A failed download shows the failure text on the label, with no box.
    QCOMPARE(m_window->versionLabel->text(), kRefreshFailed);
    QCOMPARE(m_window->notes->toPlainText(), kEarlierNotes);
    QCOMPARE(readFile(md::installedVersionPath()), installed);
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
    // The server's STALLED line proves the transfer did start before it failed.
    if (serverOptions.contains(QStringLiteral("--stall-files")))
        QVERIFY(m_server->stalled()); // it did fail in the transfer, not before
}

void TestUpdateCheck::oneCheckAtATime()
{
    // Over 100000 bytes, padded so the stalling server's transfer cannot finish.
    publish(versionFile(published(QStringLiteral("2.0"))) + ";" + QByteArray(100000, 'x'));
    startServer({QStringLiteral("--stall-files")});
    FtpLimits limits = m_client->limits();
    // With both limits at ten minutes, only closing the client ends the transfer within the test.
    limits.stallTime = std::chrono::minutes(10); // only the session end ends this transfer
    limits.overallTimeout = std::chrono::minutes(10);
    m_client->setLimits(limits);
    openWindow();
    // Counts finished signals, so the blocked second start cannot add one.
    QSignalSpy finished(m_check, &UpdateCheck::finished);

    QTest::mouseClick(m_window->checkButton, Qt::LeftButton);
    // Waits until the first check is in the middle of the stalled transfer.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->stalled(), 30000); // the first check is mid-transfer
    QVERIFY(!m_window->checkButton->isEnabled());
    // The click on the disabled button is ignored.
    QTest::mouseClick(m_window->checkButton, Qt::LeftButton); // disabled: nothing happens
    // Even a direct start() is refused while a check runs.
    QVERIFY(!m_check->start());
    // The settings page's button shows the page, but the running check keeps the client.
    m_window->pages->setCurrentIndex(0);
    QTest::mouseClick(m_window->updatePageButton, Qt::LeftButton);
    // The page and tab change, but no second check starts.
    QCOMPARE(m_window->pages->currentIndex(), 3);
    QCOMPARE(m_window->aboutTabs->currentIndex(), 2);
    QVERIFY(m_check->isRunning());

    // Closing the client is the only thing that ends this transfer.
    m_client->close(); // cuts the stalled transfer short
    waitForCheck();
    // One finished signal: the refused starts left nothing behind.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_window->versionLabel->text(), kRefreshFailed);
    // One login, so the refused starts never connected.
    QCOMPARE(m_server->logins(), 1);
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
}

void TestUpdateCheck::sessionEndClosesTheClient()
{
    // Installed and published versions match, so neither check shows a box.
    install(versionFile(published(QStringLiteral("1.5"))));
    publish(versionFile(published(QStringLiteral("1.5"))));
    startServer();
    openWindow();
    // Two checks in one session.
    runCheck();
    runCheck();
    QVERIFY(m_client->isConnected());
    // Both checks logged in once between them.
    QCOMPARE(m_server->logins(), 1); // the session's checks share one connection

    closeWindow();
    // Closing the window, then the client, drops the connection.
    QVERIFY(!m_client->isConnected());

    // The next session's first check logs in again.
    openWindow();
    runCheck();
    QCOMPARE(m_window->notes->toPlainText(), expectedNotes(kNoNewHeading, QStringLiteral("1.5")));
    QVERIFY(m_client->isConnected());
    // The second session's check logged in again.
    QCOMPARE(m_server->logins(), 2);
}

void TestUpdateCheck::sessionEndDuringATransfer()
{
    // The same stalled transfer as in oneCheckAtATime.
    publish(versionFile(published(QStringLiteral("2.0"))) + ";" + QByteArray(100000, 'x'));
    startServer({QStringLiteral("--stall-files")});
    FtpLimits limits = m_client->limits();
    limits.stallTime = std::chrono::minutes(10);
    limits.overallTimeout = std::chrono::minutes(10);
    m_client->setLimits(limits);
    openWindow();

    QTest::mouseClick(m_window->checkButton, Qt::LeftButton);
    // Waits until the transfer has started and stalled.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->stalled(), 30000);
    // The window goes before the program closes the client: the check itself cuts the transfer.
    m_window.reset();
    m_check = nullptr;
    // Destroying the window disconnected the client in the middle of the transfer.
    QVERIFY(!m_client->isConnected());
    QVERIFY(m_script->shown().isEmpty());
    // The partial download was removed with the check.
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
}

void TestUpdateCheck::updatePageButtonShowsThePageAndChecks()
{
    install(versionFile(published(QStringLiteral("1.5"))));
    publish(versionFile(published(QStringLiteral("1.5"))));
    startServer();
    openWindow();
    // The update page and tab are left, and the label cleared, so the button's effects can be
    // seen.
    m_window->pages->setCurrentIndex(0);
    m_window->aboutTabs->setCurrentIndex(0);
    m_window->versionLabel->clear();

    // The button is connected to showUpdatePageAndStart in openWindow.
    QTest::mouseClick(m_window->updatePageButton, Qt::LeftButton);
    QCOMPARE(m_window->pages->currentIndex(), 3);
    QCOMPARE(m_window->aboutTabs->currentIndex(), 2);
    // Changing to the tab put the installed version on the label before the check ended.
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("1.5")); // the page change shows it
    // The same click also started the check.
    QVERIFY(m_check->isRunning());
    QVERIFY(!m_window->checkButton->isEnabled());
    waitForCheck();
    // Equal versions, so no box and the not-new heading.
    QCOMPARE(m_window->notes->toPlainText(), expectedNotes(kNoNewHeading, QStringLiteral("1.5")));
}

void TestUpdateCheck::installedVersionOnPageChange()
{
    // No server: these steps only read the local version file.
    openWindow();
    m_window->aboutTabs->setCurrentIndex(0);
    m_window->versionLabel->setText(QStringLiteral("old"));
    // Any change of the tab index updates the label, here to tab 1 with no version file installed.
    m_window->aboutTabs->setCurrentIndex(1);
    // No version file: the program's own version.
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral(MEMBERDESK_VERSION));

    install(versionFile({QStringLiteral("3.20"), QString(), QString(), QString()}));
    m_window->aboutTabs->setCurrentIndex(2);
    // The text is kept as written, not read as a number: "3.20" and not "3.2".
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("3.20")); // the text as written

    install(versionFile(published(QStringLiteral("3.3"))));
    // Updates the label without starting a check.
    m_check->showInstalledVersion(); // what the about button of the toolbar does
    QCOMPARE(m_window->versionLabel->text(), QStringLiteral("3.3"));
    QVERIFY(!m_check->isRunning());
}

void TestUpdateCheck::automaticCheck_data()
{
    // A null string means the key is not written at all.
    QTest::addColumn<QString>("autoUpdate"); // null: key missing
    QTest::addColumn<bool>("checks");
    // Only 真 enables the check; 假, a missing key or other text such as "true" do not.
    QTest::newRow("真") << "真" << true;
    QTest::newRow("假") << "假" << false;
    QTest::newRow("missing") << QString() << false;
    QTest::newRow("other text") << "true" << false;
}

void TestUpdateCheck::automaticCheck()
{
    QFETCH(QString, autoUpdate);
    QFETCH(bool, checks);
    if (!autoUpdate.isNull())
        QVERIFY(md::config::writeKey(md::config::keys::kAutoUpdate, autoUpdate).ok());
    install(versionFile(published(QStringLiteral("1.5"))));
    publish(versionFile(published(QStringLiteral("1.5"))));
    startServer();
    // Hidden at first, so the check is scheduled only once the window is shown.
    openWindow(false);
    m_window->pages->setCurrentIndex(0);
    m_window->aboutTabs->setCurrentIndex(0);
    QSignalSpy finished(m_check, &UpdateCheck::finished);
    // Nothing is scheduled while the window has never been shown.
    QVERIFY(!m_check->automaticCheckPending());

    m_window->show();
    // Showing the window schedules the check only when the key enables it.
    QCOMPARE(m_check->automaticCheckPending(), checks);
    if (checks) {
        // The delay is zero, so the scheduled check starts at once; this waits for it to end.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        // An automatic check moves to the update page, like the page button.
        QCOMPARE(m_window->pages->currentIndex(), 3);
        QCOMPARE(m_window->aboutTabs->currentIndex(), 2);
        QCOMPARE(m_window->notes->toPlainText(),
                 expectedNotes(kNoNewHeading, QStringLiteral("1.5")));
    } else {
        // Disabled: nothing was scheduled or started.
        QVERIFY(!m_check->isRunning());
    }

    // Once only: showing the window again, or another request, schedules nothing.
    m_window->hide();
    m_window->show();
    // A direct request after the first show is refused too.
    m_check->scheduleAutomaticCheck();
    QVERIFY(!m_check->automaticCheckPending());
    QVERIFY(!m_check->isRunning());
    QCOMPARE(finished.count(), checks ? 1 : 0);
    // The login count confirms that no second check reached the server.
    QCOMPARE(m_server->logins(), checks ? 1 : 0);
    if (!checks)
        QCOMPARE(m_window->notes->toPlainText(), kEarlierNotes);
}

void TestUpdateCheck::serverEncoding_data()
{
    // Default GBK or UTF-8, passed to the server with --encoding.
    QTest::addColumn<QString>("server"); // how the server decodes commands and encodes listings
    // The configuration value that selects the client's encoding.
    QTest::addColumn<QString>("key");    // 编码 in [更新服务器]; null: no such key
    QTest::addColumn<bool>("found");

    // No key, empty text or unknown text all fall back to GBK.
    QTest::newRow("GBK server, no key") << "gbk" << QString() << true;
    QTest::newRow("GBK server, GBK") << "gbk"
                                     << "GBK" << true;
    // Encoding names match without regard to case.
    QTest::newRow("GBK server, gbk") << "gbk"
                                     << "gbk" << true;
    QTest::newRow("GBK server, empty key") << "gbk"
                                           << "" << true;
    // big5 is not recognised here, so it also falls back to GBK.
    QTest::newRow("GBK server, unknown text") << "gbk"
                                              << "big5" << true;
    // UTF-8 against a GBK server finds nothing.
    QTest::newRow("GBK server, UTF-8") << "gbk"
                                       << "UTF-8" << false;
    QTest::newRow("UTF-8 server, UTF-8") << "utf8"
                                         << "UTF-8" << true;
    QTest::newRow("UTF-8 server, utf8") << "utf8"
                                        << "utf8" << true;
    // With no key the client uses GBK, which a UTF-8 server cannot read.
    QTest::newRow("UTF-8 server, no key") << "utf8" << QString() << false;
    QTest::newRow("UTF-8 server, GBK") << "utf8"
                                       << "GBK" << false;
}

// The published file lies under a Chinese folder name: only the encoding the server speaks
// names it. Any other finds nothing, and the check ends silently.
void TestUpdateCheck::serverEncoding()
{
    QFETCH(QString, server);
    QFETCH(QString, key);
    QFETCH(bool, found);
    install(versionFile(published(QStringLiteral("1.5"))));
    publish(versionFile(published(QStringLiteral("1.5"))));
    // Appended after the default --encoding gbk, so this value decides.
    startServer({QStringLiteral("--encoding"), server});
    // A null key leaves the value unwritten, so the client uses its default.
    if (!key.isNull())
        QVERIFY(md::config::writeValue(md::configFilePath(), QStringLiteral("更新服务器"),
                                       QStringLiteral("编码"), key)
                    .ok());
    openWindow();

    // Not found is not an error: no box, and the notes are untouched.
    runCheck();
    QVERIFY(m_script->shown().isEmpty());
    QCOMPARE(m_window->notes->toPlainText(),
             found ? expectedNotes(kNoNewHeading, QStringLiteral("1.5")) : kEarlierNotes);
    QCOMPARE(m_server->logins(), 1); // the login itself is ASCII either way
    // In every row nothing is left in the run directory after the check.
    QCOMPARE(runDirectoryFiles(), QStringList{QStringLiteral("配置文件.ini")});
}

// QTEST_MAIN creates the application before running the slots.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
