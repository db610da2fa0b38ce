// The desk by keyboard: the toolbar's pages by function keys (shown in the buttons' tooltips and
// on the help page), and the login window ready for the next operator after a log-out.
#include "support/deskshell.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::LoginWindow;
using md::desk::MainWindow;

class TestDeskKeys : public DeskTest
{
    Q_OBJECT

public:
    // The tests work the login window: its account list is read before each starts.
    TestDeskKeys() : DeskTest(AccountList::ReadFirst) {}

private Q_SLOTS:
    void pageKeysSwitchViews_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("focus");
        QTest::newRow("F5 settings") << int(Qt::Key_F5) << 0 << 0 << "";
        QTest::newRow("F6 members") << int(Qt::Key_F6) << 2 << 1 << "编辑框_入会卡号";
        QTest::newRow("F7 swipe") << int(Qt::Key_F7) << 4 << 2 << "编辑框_刷卡号";
        QTest::newRow("F8 about") << int(Qt::Key_F8) << 6 << 3 << "";
        QTest::newRow("F9 ledger") << int(Qt::Key_F9) << 8 << 4 << "编辑框_账目会员";
        QTest::newRow("F10 bookings") << int(Qt::Key_F10) << 10 << 5 << "预约表";
    }
    void pageKeysSwitchViews()
    {
        QFETCH(int, key);
        QFETCH(int, index);
        QFETCH(int, page);
        QFETCH(QString, focus);
        MainWindow *main = logIn();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        main->switchView(MainWindow::AboutButton);
        if (key == Qt::Key_F8)
            main->switchView(MainWindow::SwipeButton);

        // Pressed wherever the focus is, as the toolbar's click does it.
        QTest::keyClick(main->focusWidget() ? main->focusWidget() : main, Qt::Key(key));
        QCOMPARE(currentPage(main), page);
        if (!focus.isEmpty())
            QCOMPARE(main->focusWidget(), main->findChild<QWidget *>(focus));

        // The key is the button's, and its tooltip says so.
        QAction *action = toolbarActions(main).at(index);
        QCOMPARE(action->shortcut(), QKeySequence(key));
        const QString keyText = action->shortcut().toString(QKeySequence::NativeText);
        QCOMPARE(toolbarWidget(main, index)->toolTip(),
                 QStringLiteral("%1 (%2)").arg(action->text(), keyText));
    }

    void everyKeyIsOnTheHelpPage()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        const QString help = child<QLabel>(main, "标签_设置说明")->text();
        QStringList keys;
        for (QAction *action : toolbarActions(main)) {
            if (action->isSeparator())
                continue;
            const QString keyText = action->shortcut().toString(QKeySequence::NativeText);
            QVERIFY2(!keyText.isEmpty(), qPrintable(action->text()));
            QVERIFY2(help.contains(keyText + QLatin1Char(' ') +
                                   QString(action->text()).remove(QLatin1Char(' '))),
                     qPrintable(keyText));
            keys.append(keyText);
        }
        QCOMPARE(keys.size(), 7);
        // Taken by the pages: the history, and the counter's picker of services.
        QVERIFY(!keys.contains(QStringLiteral("F3")) && !keys.contains(QStringLiteral("F4")));
        QVERIFY(help.contains(QStringLiteral("F3：")));
        QVERIFY(help.contains(QStringLiteral("F4：")));
        QCOMPARE(keys.removeDuplicates(), 0);
    }

    void pageKeysOfDisabledButtonsDoNothing()
    {
        MainWindow *main = logInAs(QStringLiteral("前台"), QStringLiteral("123"), false);
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
        for (Qt::Key key : {Qt::Key_F5, Qt::Key_F6}) {
            QTest::keyClick(main->focusWidget(), key);
            QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
        }
        QTest::keyClick(main->focusWidget(), Qt::Key_F9);
        QCOMPARE(currentPage(main), int(MainWindow::LedgerPageIndex));
    }

    // As the README has it: Alt+Down opens the names, the arrows and Enter pick one, and the
    // cursor is in the password box at once; the password and Enter log in.
    void logInByKeyboard()
    {
        stopDesk();
        QVERIFY(newRunDirectory());
        QVERIFY(addAccount(QStringLiteral("店长"), QStringLiteral("1"), true));
        QVERIFY(addAccount(QStringLiteral("前台"), QStringLiteral("2"), false));
        QVERIFY(startDesk());
        LoginWindow *login = m_desk->loginWindow();
        login->waitForAdministratorList();
        QVERIFY(QTest::qWaitForWindowActive(login));
        QComboBox *names = nameBox(login);
        QCOMPARE(listedNames(login).size(), 3);
        QTRY_VERIFY(QApplication::focusWidget() == names ||
                    QApplication::focusWidget() == names->lineEdit());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(names->view()->isVisible());
        QTest::keyClick(names->view(), Qt::Key_Down);
        QTest::keyClick(names->view(), Qt::Key_Down);
        QTest::keyClick(names->view(), Qt::Key_Return);
        QCOMPARE(names->currentText(), QStringLiteral("前台"));
        QTRY_COMPARE(QApplication::focusWidget(), passwordBox(login));

        QTest::keyClicks(passwordBox(login), QStringLiteral("2"));
        QTest::keyClick(passwordBox(login), Qt::Key_Return);
        QPointer<MainWindow> main = m_desk->mainWindow();
        QVERIFY(main);
        QCOMPARE(main->statusPartText(1), QStringLiteral("前台"));
    }

    void afterALogOutTheFocusIsOnTheAccountList()
    {
        LoginWindow *login = m_desk->loginWindow();
        // The operator ends the login in the password box with Enter.
        QComboBox *names = nameBox(login);
        names->lineEdit()->insert(QStringLiteral("QMX7软件"));
        passwordBox(login)->setFocus();
        passwordBox(login)->insert(QStringLiteral("908070"));
        QTest::keyClick(passwordBox(login), Qt::Key_Return);
        QPointer<MainWindow> main = m_desk->mainWindow();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));

        QSignalSpy decided(m_desk.get(), &DeskApp::sessionEndDone);
        main->close();
        QTRY_COMPARE(decided.count(), 1);
        QVERIFY(login->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(login));
        QTRY_VERIFY(QApplication::focusWidget() == names ||
                    QApplication::focusWidget() == names->lineEdit());

        // What the next operator types goes into the list's box.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
        QCOMPARE(names->currentText(), QStringLiteral("abc"));
        QCOMPARE(passwordBox(login)->text(), QString());
    }
};

QTEST_MAIN(TestDeskKeys)
#include "tst_deskkeys.moc"
