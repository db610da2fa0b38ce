// The update check as a shop meets it: the real login and main window, the automatic check after
// login and the two buttons, against an FTP server that speaks GBK or UTF-8.
#include "support/deskshell.h"
#include "support/ftpserver.h"
#include "update/versionfiles.h"

#include "config/config.h"
#include "desk/main/aboutpage.h"
#include "desk/update/updatecheck.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::MainWindow;
using md::update::UpdateCheck;

class TestUpdateDesk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        ui::installFontSubstitutions();
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_templates.isValid());
    }

    void cleanup()
    {
        records().closeAll();
        records().dropConnections();
    }

    void checksAfterLogin_data()
    {
        QTest::addColumn<QString>("server"); // how the server decodes commands and lists names
        QTest::addColumn<QString>("key");    // 编码 in [更新服务器]; null: no such key
        QTest::addColumn<bool>("found");

        QTest::newRow("GBK server, no key") << "gbk" << QString() << true;
        QTest::newRow("UTF-8 server, UTF-8") << "utf8"
                                             << "UTF-8" << true;
        QTest::newRow("GBK server, UTF-8") << "gbk"
                                           << "UTF-8" << false;
    }

    // The automatic check after login finds the published version and is declined; the about
    // page's button finds it again and installs it; the settings page's button then finds it
    // installed. Under the wrong encoding every check ends without a word.
    void checksAfterLogin()
    {
        QFETCH(QString, server);
        QFETCH(QString, key);
        QFETCH(bool, found);
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        const QString serverRoot = dir.file(QStringLiteral("server"));
        const QByteArray installed = versionFile(published(QStringLiteral("1.0")));
        const QByteArray publishedFile = versionFile(published(QStringLiteral("2.0")));
        QVERIFY(writeFile(installedVersionPath(), installed));
        QVERIFY(writeFile(serverRoot + update::kPublishedVersionPath, publishedFile));

        TestFtpServer ftp;
        QVERIFY2(ftp.start(serverRoot, {QStringLiteral("--encoding"), server}),
                 "the test FTP server did not start");
        const QString section = QStringLiteral("更新服务器");
        const QString file = configFilePath();
        QVERIFY(
            config::writeValue(file, section, QStringLiteral("主机"), QStringLiteral("127.0.0.1")));
        QVERIFY(
            config::writeValue(file, section, QStringLiteral("端口"), QString::number(ftp.port())));
        QVERIFY(config::writeValue(file, section, QStringLiteral("用户"), TestFtpServer::kUser));
        QVERIFY(
            config::writeValue(file, section, QStringLiteral("密码"), TestFtpServer::kPassword));
        if (!key.isNull())
            QVERIFY(config::writeValue(file, section, QStringLiteral("编码"), key));
        QVERIFY(config::writeKey(config::keys::kAutoUpdate, config::kTrue));

        ui::MessageScript script;
        if (found) {
            script.answerCancel(); // the automatic check
            script.answerOk();     // 按钮_检查更新
        }
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        typeAndLogIn(desk.loginWindow(), QStringLiteral("QMX7软件"), QStringLiteral("908070"));
        MainWindow *main = desk.mainWindow();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        auto *check = main->findChild<UpdateCheck *>();
        QVERIFY(check);
        QSignalSpy finished(check, &UpdateCheck::finished);
        auto *notes = child<QPlainTextEdit>(main, "编辑框_更新说明");
        auto *version = child<QLabel>(main, "标签_当前版本号");
        auto *checkButton = child<QPushButton>(main, "按钮_检查更新");
        QVERIFY(notes && version && checkButton);
        const QString notesBefore = notes->toPlainText();

        // The automatic check, shortly after the window shows.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(currentPage(main), int(MainWindow::AboutPageIndex));
        QCOMPARE(main->aboutPage()->tabs()->currentIndex(), int(desk::AboutPage::UpdateTab));
        QCOMPARE(notes->toPlainText(),
                 found ? expectedNotes(kNewHeading, QStringLiteral("2.0")) : notesBefore);
        QCOMPARE(script.texts(), found ? QStringList{kNewVersionQuestion} : QStringList{});
        QCOMPARE(readFile(installedVersionPath()), installed);

        // The about page's button.
        QVERIFY(checkButton->isEnabled());
        QTest::mouseClick(checkButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
        QCOMPARE(script.texts(), found ? QStringList(2, kNewVersionQuestion) : QStringList{});
        QCOMPARE(version->text(), found ? QStringLiteral("2.0") : QStringLiteral("1.0"));
        QCOMPARE(readFile(installedVersionPath()), found ? publishedFile : installed);

        // The settings page's button shows the update page and checks once more.
        main->switchView(MainWindow::SettingsButton);
        QTest::mouseClick(child<QPushButton>(main, "按钮_更新检查"), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::AboutPageIndex));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 60000);
        QCOMPARE(notes->toPlainText(),
                 found ? expectedNotes(kNoNewHeading, QStringLiteral("2.0")) : notesBefore);
        QCOMPARE(script.shown().size(), found ? 2 : 0);
        QVERIFY(script.unexpected().isEmpty());
        QCOMPARE(script.pendingAnswers(), 0);
        QCOMPARE(ftp.logins(), 1); // the session's checks share one connection
        QVERIFY(!QFile::exists(UpdateCheck::downloadedCopyPath()));

        QSignalSpy decided(&desk, &DeskApp::sessionEndDone);
        main->close();
        QTRY_COMPARE(decided.count(), 1);
    }

    // Without an update server: the automatic check after login stays silent, each button says
    // why nothing can be checked, and 当前版本号 shows the program's own version (no update has
    // recorded another).
    void withoutAServerTheButtonsSaySo()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        QVERIFY(config::writeKey(config::keys::kAutoUpdate, config::kTrue));

        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        typeAndLogIn(desk.loginWindow(), QStringLiteral("QMX7软件"), QStringLiteral("908070"));
        MainWindow *main = desk.mainWindow();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        auto *check = main->findChild<UpdateCheck *>();
        QVERIFY(check);
        QSignalSpy finished(check, &UpdateCheck::finished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY(script.shown().isEmpty());
        QCOMPARE(child<QLabel>(main, "标签_当前版本号")->text(),
                 QStringLiteral(MEMBERDESK_VERSION));

        const auto saysNoServer = [&script](int boxes) {
            QCOMPARE(script.shown().size(), boxes);
            QVERIFY(script.texts().constLast().startsWith(QStringLiteral("未设置更新服务器")));
            QCOMPARE(script.shown().constLast().kind, ui::MessageKind::OkExclamation);
        };
        script.answerOk();
        QTest::mouseClick(child<QPushButton>(main, "按钮_检查更新"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
        saysNoServer(1);

        main->switchView(MainWindow::SettingsButton);
        script.answerOk();
        QTest::mouseClick(child<QPushButton>(main, "按钮_更新检查"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 60000);
        saysNoServer(2);
        QCOMPARE(child<QLabel>(main, "标签_当前版本号")->text(),
                 QStringLiteral(MEMBERDESK_VERSION));
        QVERIFY(script.unexpected().isEmpty());

        QSignalSpy decided(&desk, &DeskApp::sessionEndDone);
        main->close();
        QTRY_COMPARE(decided.count(), 1);
    }

private:
    ShopTemplate m_templates;
};

QTEST_MAIN(TestUpdateDesk)
#include "tst_updatedesk.moc"
