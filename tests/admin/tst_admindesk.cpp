// The two programs' windows on one account file: an account the administrator tool adds is
// listed by the desk's login window at its next read and logs in there.
#include "admin/adminwindow.h"
#include "core/runpaths.h"
#include "desk/login/loginwindow.h"
#include "shop/admindb.h"
#include "support/adminfixture.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace md;
using namespace md::test;

class TestAdminDesk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accountAddedInTheToolLogsInAtTheDesk()
    {
        TempRunDir dir;
        ui::MessageScript script;
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));

        desk::LoginWindow login;
        QCOMPARE(login.prepare(), desk::LoginWindow::Preparation::Ready);
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        auto *names = control<QComboBox>(&login, "组合框_用户名");
        QVERIFY(names);
        QCOMPARE(names->count(), 1);

        admin::AdminWindow tool;
        QVERIFY(tool.startUp());
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        QVERIFY(logIn(tool, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        retype(control(&tool, "编辑框添加管理员"), QStringLiteral("前台"));
        retype(control(&tool, "编辑框添加管理员密码"), QStringLiteral("123"));
        QTest::mouseClick(control(&tool, "单选框业务"), Qt::LeftButton);
        script.answerOk();
        QTest::mouseClick(control<QPushButton>(&tool, "按钮添加"), Qt::LeftButton);
        QCOMPARE(script.texts(), QStringList{"管理员创建成功"});

        // Until the operator presses on the combo box the desk shows what it read before.
        QCOMPARE(names->count(), 1);
        QTest::mouseClick(names->lineEdit(), Qt::LeftButton);
        QCOMPARE(names->count(), 2);
        QCOMPARE(names->itemText(1), QStringLiteral("前台"));
        QCOMPARE(names->itemData(1).toInt(), 2);

        QSignalSpy loggedIn(&login, &desk::LoginWindow::loggedIn);
        names->setCurrentIndex(1);
        typeInto(control(&login, "编辑框_登录密码"), QStringLiteral("123"));
        QTest::mouseClick(control<QPushButton>(&login, "按钮登陆"), Qt::LeftButton);
        QCOMPARE(loggedIn.size(), 1);
        QCOMPARE(loggedIn.first().at(0).toString(), QStringLiteral("前台"));
        QCOMPARE(loggedIn.first().at(1).toBool(), false);
        QCOMPARE(script.texts(), QStringList{"管理员创建成功"});
        QVERIFY(script.unexpected().isEmpty());
    }
    // A login in either window takes its turn with every other process's on the account file (the
    // command line's too): while another process holds the turn and counts wrong passwords, the
    // window's login waits for it without stopping the window (a timer of its own lets the other
    // process go), then reads what was counted and refuses the attempt for the wait, unchecked.
    void windowLoginWaitsItsTurn_data()
    {
        QTest::addColumn<bool>("desk");
        QTest::newRow("desk") << true;
        QTest::newRow("opsadmin") << false;
    }
    void windowLoginWaitsItsTurn()
    {
        QFETCH(bool, desk);
        TempRunDir dir;
        ui::MessageScript script;
        QVERIFY(writeAccountFile(adminDatabasePath(),
                                 {{QStringLiteral("店长"), QStringLiteral("111"), true}}));
        QProcess other;
        other.start(binaryDir() + QStringLiteral("/adminchild"),
                    {QStringLiteral("turn"), QStringLiteral("店长"), QStringLiteral("8")});
        QVERIFY(other.waitForReadyRead(60000));
        QCOMPARE(other.readLine().trimmed(), QByteArray("held"));
        QTimer::singleShot(200, &other, [&other] { other.write("go\n"); });

        script.answerOk();
        if (desk) {
            desk::LoginWindow login;
            QCOMPARE(login.prepare(), desk::LoginWindow::Preparation::Ready);
            login.show();
            QVERIFY(QTest::qWaitForWindowExposed(&login));
            QSignalSpy loggedIn(&login, &desk::LoginWindow::loggedIn);
            auto *names = control<QComboBox>(&login, "组合框_用户名");
            names->setCurrentIndex(names->findText(QStringLiteral("店长")));
            typeInto(control(&login, "编辑框_登录密码"), QStringLiteral("111"));
            QTest::mouseClick(control<QPushButton>(&login, "按钮登陆"), Qt::LeftButton);
            QCOMPARE(loggedIn.size(), 0);
        } else {
            admin::AdminWindow tool;
            QVERIFY(tool.startUp());
            tool.show();
            QVERIFY(QTest::qWaitForWindowExposed(&tool));
            QVERIFY(!logIn(tool, QStringLiteral("店长"), QStringLiteral("111")));
        }
        QVERIFY(other.state() == QProcess::NotRunning || other.waitForFinished(60000));
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(other.readAll().trimmed(), QByteArray("released"));
        const QStringList texts = script.texts();
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first() == admindb::waitText(30) || texts.first() == admindb::waitText(29),
                 qPrintable(texts.first()));
        QCOMPARE(script.shown().first().kind, ui::MessageKind::OkExclamation);
        QVERIFY(script.unexpected().isEmpty());
    }
};

QTEST_MAIN(TestAdminDesk)
#include "tst_admindesk.moc"
