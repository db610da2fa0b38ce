// The end of a session: back to a freshly prepared login window or the end of the program, as
// the exit mode says; every file closed either way; closing the login window ends the program.
#include "support/deskshell.h"

#include "config/config.h"
#include "update/ftpclient.h"

#include <QLabel>
#include <QRadioButton>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::LoginWindow;
using md::desk::MainWindow;

namespace {

// True only when records has no current path and neither the admin nor the member database is
// open.
bool noFileOpen()
{
    return records().currentPath().isEmpty() && !records().isOpen(adminDatabasePath()) &&
           !records().isOpen(memberDatabasePath());
}

} // namespace

class TestSessionEnd : public DeskTest
{
    Q_OBJECT

public:
    // The tests work the login window: its account list is read before each starts.
    TestSessionEnd() : DeskTest(AccountList::ReadFirst) {}

private Q_SLOTS:
    // Runs with no configuration file, so the exit mode is left to its default.
    void withoutConfigurationBackToAFreshLoginWindow()
    {
        QVERIFY(!QFileInfo::exists(configFilePath()));
        LoginWindow *login = m_desk->loginWindow();
        QPointer<MainWindow> main = logIn();

        // Meanwhile: a new account, and a banner changed on screen only.
        QVERIFY(addAccount(QStringLiteral("晚班"), QStringLiteral("1"), false));
        child<QLabel>(login, "透明标签_软件启动标语")->setText(QStringLiteral("旧的"));

        QSignalSpy decided(m_desk.get(), &DeskApp::sessionEndDone);
        main->close();
        QTRY_COMPARE(decided.count(), 1);
        // The QPointer is null, so the main window was deleted and not only hidden.
        QVERIFY(!main);
        QVERIFY(!m_desk->mainWindow());
        QVERIFY(login->isVisible());
        QVERIFY(!m_desk->hasEnded());
        QCOMPARE(child<QLabel>(login, "透明标签_软件启动标语")->text(),
                 QStringLiteral("禾川软件开发工作室"));
        QCOMPARE(listedNames(login), (QStringList{"QMX7软件", "晚班"}));
        QCOMPARE(nameBox(login)->currentText(), QString());
        QCOMPARE(passwordBox(login)->text(), QString());
        QVERIFY(noFileOpen());
        // Ending the session also disconnects the update client.
        QVERIFY(!m_desk->updateClient().isConnected());

        // And the next session opens the account file again.
        QVERIFY(logIn());
    }

    void exitModeDecides_data()
    {
        // Only a missing key or "真" returns to the login window. An empty value, "假" or any other
        // text ends the program.
        QTest::addColumn<QString>("relogin"); // "-": key missing
        QTest::addColumn<bool>("returns");
        QTest::newRow("missing") << "-" << true;
        QTest::newRow("真") << "真" << true;
        QTest::newRow("假") << "假" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other text") << "是" << false;
    }

    void exitModeDecides()
    {
        QFETCH(QString, relogin);
        QFETCH(bool, returns);
        // "-" writes nothing, so the key stays missing.
        if (relogin != QLatin1String("-"))
            QVERIFY(config::writeKey(config::keys::kRelogin, relogin));
        QPointer<LoginWindow> login = m_desk->loginWindow();
        QPointer<MainWindow> main = logIn();
        QSignalSpy ended(m_desk.get(), &DeskApp::ended);
        QSignalSpy decided(m_desk.get(), &DeskApp::sessionEndDone);
        main->close();
        QTRY_COMPARE(decided.count(), 1);
        if (returns) {
            QVERIFY(login && login->isVisible());
            QCOMPARE(ended.count(), 0);
        } else {
            // Awaited, because the login window is deleted after the session end has been decided.
            QTRY_VERIFY(!login);
            QCOMPARE(ended.count(), 1);
            QVERIFY(m_desk->hasEnded());
        }
        QVERIFY(noFileOpen());
    }

    void choosingFullExitEndsTheProgram()
    {
        QPointer<LoginWindow> login = m_desk->loginWindow();
        QPointer<MainWindow> main = logIn();
        QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);
        auto *fullExit = child<QRadioButton>(main, "单选框_完全退出");
        auto *relogin = child<QRadioButton>(main, "单选框_重新登录");
        QVERIFY(fullExit && relogin);
        // Re-login is the choice before the operator changes it.
        QVERIFY(relogin->isChecked());
        QTest::mouseClick(fullExit, Qt::LeftButton);
        QVERIFY(fullExit->isChecked());

        main->close();
        QTRY_VERIFY(m_desk->hasEnded());
        QVERIFY(!login);
        // The choice is saved as both keys, one "真" and the other "假".
        QCOMPARE(config::readKey(config::keys::kFullExit), QStringLiteral("真"));
        QCOMPARE(config::readKey(config::keys::kRelogin), QStringLiteral("假"));
        QVERIFY(noFileOpen());
    }

    void accountFileGoneMeanwhileStartsTheFirstStart()
    {
        QPointer<LoginWindow> login = m_desk->loginWindow();
        QPointer<MainWindow> main = logIn();
        // The account file is removed during the session. Closing the main window then raises the
        // first-start prompt, which the script cancels, and the program ends without making a new
        // file.
        QVERIFY(QFile::remove(adminDatabasePath()));
        m_script->answerCancel();
        main->close();
        QTRY_VERIFY(m_desk->hasEnded());
        QCOMPARE(m_script->texts(),
                 QStringList{QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库")});
        QVERIFY(!login);
        QVERIFY(!QFileInfo::exists(adminDatabasePath()));
        QVERIFY(noFileOpen());
    }

    void closingTheLoginWindowEndsTheProgram()
    {
        QPointer<LoginWindow> login = m_desk->loginWindow();
        // The account list was read at start because of AccountList::ReadFirst, which is why the
        // admin database is open here.
        QVERIFY(records().isOpen(adminDatabasePath())); // listed at start, left open
        QSignalSpy ended(m_desk.get(), &DeskApp::ended);
        login->close();
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!login);
        QVERIFY(noFileOpen());
    }

private:
    // Typed at once, without waiting for the login window's account list.
    MainWindow *logIn() { return enterLogin(QStringLiteral("QMX7软件"), QStringLiteral("908070")); }
};

// Unlike tst_screenfit, this test runs on the default screen and installs no fonts or translations
// of its own.
QTEST_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
