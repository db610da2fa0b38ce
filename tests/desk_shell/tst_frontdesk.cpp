// The front desk without the owner: the setting 业务管理员开卡充值 lets business administrators
// enrol members and top up cards (off by default, as a desk without it behaves); modification,
// cancellation, the points exchange, reports and imports stay with super administrators. The
// permission and the setting are read when the enrolment or top-up runs.
#include "support/deskshell.h"

#include "config/config.h"
#include "desk/ledger/ledgerpage.h"
#include "desk/members/memberconfirmwindow.h"
#include "desk/members/memberspage.h"
#include "desk/reports/reportpage.h"
#include "store/rekey.h"

#include <QCheckBox>
#include <QComboBox>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::MainWindow;

namespace {

const QString kClerk = QStringLiteral("前台小李");
const QString kClerkPassword = QStringLiteral("2468");
const QString kNoPermission = QStringLiteral("没有权限执行此操作");

struct LedgerRow
{
    QString kind, card, operatorName;
    qint64 cents = 0;
};

QList<LedgerRow> ledgerRows()
{
    QList<LedgerRow> rows;
    const Status read = records().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT kind, card, operator, cents FROM ledger WHERE kind <> 'open' "
                       "ORDER BY seq"),
        {}, [&rows](const QVariantList &v) {
            rows.append(
                {v.at(0).toString(), v.at(1).toString(), v.at(2).toString(), v.at(3).toLongLong()});
            return true;
        });
    if (!read)
        qWarning("ledger not readable: %s", qPrintable(read.error()));
    return rows;
}

// Card number, name, money and operator of every member record, read as another program would.
QList<QStringList> members()
{
    QList<QStringList> rows;
    const Status read = records().readSnapshot(
        memberDatabasePath(), databaseKey(),
        {memberdb::kCardNumber, memberdb::kName, memberdb::kMoney, memberdb::kOperator},
        [&rows](int, const QStringList &values) {
            rows.append(values);
            return true;
        });
    if (!read)
        qWarning("member file not readable: %s", qPrintable(read.error()));
    return rows;
}

} // namespace

class TestFrontDesk : public DeskTest
{
    Q_OBJECT

private Q_SLOTS:
    // The business administrator is in the account file before the desk starts.
    void init()
    {
        QVERIFY(newRunDirectory());
        QVERIFY(addAccount(kClerk, kClerkPassword, false));
        QVERIFY(startDesk());
    }

    // Off by default: the member page stays out of a business administrator's reach, and an
    // enrolment asked for anyway is refused.
    void withoutTheSettingBusinessAdministratorsDoNotEnrol()
    {
        QCOMPARE(config::readKey(config::keys::kBusinessEnrol), QStringLiteral("假"));
        MainWindow *main = logIn(kClerk, kClerkPassword);
        QVERIFY(main);
        QVERIFY(!toolbarActions(main).at(MainWindow::SettingsButton)->isEnabled());
        QVERIFY(!toolbarActions(main).at(MainWindow::MembersButton)->isEnabled());
        main->switchView(MainWindow::MembersButton);
        QVERIFY(currentPage(main) != MainWindow::MembersPageIndex);

        // Reached some other way, the page itself refuses.
        fillNewMember(main, QStringLiteral("10086"));
        m_script->answerOk();
        click(main, "按钮_添加会员");
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
        QVERIFY(members().isEmpty());
        QVERIFY(ledgerRows().isEmpty());
    }

    // With the setting on, a business administrator enrols and tops up, and the ledger names
    // them; the super administrators' actions stay closed.
    void withTheSettingBusinessAdministratorsEnrolAndTopUp()
    {
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        MainWindow *main = logIn(kClerk, kClerkPassword);
        QVERIFY(main);
        QVERIFY(!toolbarActions(main).at(MainWindow::SettingsButton)->isEnabled());
        QVERIFY(toolbarActions(main).at(MainWindow::MembersButton)->isEnabled());
        QTest::mouseClick(toolbarWidget(main, MainWindow::MembersButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::MembersPageIndex));

        fillNewMember(main, QStringLiteral("10086"));
        click(main, "按钮_添加会员");
        QCOMPARE(m_script->texts(), QStringList());
        QCOMPARE(members(), (QList<QStringList>{{QStringLiteral("10086"), QStringLiteral("小王"),
                                                 QStringLiteral("100"), kClerk}}));

        lookUp(main, QStringLiteral("10086"));
        control<QLineEdit>(main, "编辑框_入金额")->setText(QStringLiteral("50"));
        m_script->answerOk();
        click(main, "按钮_添加会员");
        QCOMPARE(m_script->texts(), QStringList{QStringLiteral("充值成功")});
        QCOMPARE(members().value(0).value(2), QStringLiteral("150"));

        const QList<LedgerRow> rows = ledgerRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).kind, QStringLiteral("enrol"));
        QCOMPARE(rows.at(0).operatorName, kClerk);
        QCOMPARE(rows.at(1).kind, QStringLiteral("topup"));
        QCOMPARE(rows.at(1).operatorName, kClerk);
        QCOMPARE(rows.at(1).cents, 5000);

        // Imports and reports are not offered.
        QVERIFY(!control(main, "按钮_导入会员")->isVisible());
        QVERIFY(!control(main, "按钮_导入会员")->isEnabled());
        QVERIFY(
            main->ledgerPage()->findChild<QPushButton *>(QStringLiteral("按钮_报表"))->isHidden());
    }

    // Modification and cancellation ask for the password and then refuse; the points exchange
    // refuses at once. Nothing changes.
    void superAdministratorActionsStayClosed_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("modify") << "按钮_会员信息修改";
        QTest::newRow("cancel") << "按钮_注销会员";
        QTest::newRow("exchange") << "按钮_刷积分";
    }

    void superAdministratorActionsStayClosed()
    {
        QFETCH(QString, button);
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        MainWindow *main = logIn(kClerk, kClerkPassword);
        QVERIFY(main);
        main->switchView(MainWindow::MembersButton);
        fillNewMember(main, QStringLiteral("10086"));
        click(main, "按钮_添加会员");
        QCOMPARE(members().size(), 1);

        lookUp(main, QStringLiteral("10086"));
        control<QLineEdit>(main, "编辑框_入名称")->setText(QStringLiteral("改名"));
        control<QLineEdit>(main, "编辑框_刷积分")->setText(QStringLiteral("10"));
        auto *pushed = main->findChild<QPushButton *>(button);
        QVERIFY(pushed && pushed->isEnabled());
        m_script->answerOk();
        if (button == QStringLiteral("按钮_刷积分")) {
            QTest::mouseClick(pushed, Qt::LeftButton);
        } else {
            QTest::mouseClick(pushed, Qt::LeftButton);
            QWidget *modal = nullptr;
            QTRY_VERIFY((modal = QApplication::activeModalWidget()));
            auto *window = qobject_cast<desk::MemberConfirmWindow *>(modal);
            QVERIFY(window);
            window->passwordBox()->setText(kClerkPassword);
            QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("按钮1")),
                              Qt::LeftButton);
            QTRY_VERIFY(!window->isVisible());
        }
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
        QCOMPARE(members(), (QList<QStringList>{{QStringLiteral("10086"), QStringLiteral("小王"),
                                                 QStringLiteral("100"), kClerk}}));
        QCOMPARE(ledgerRows().size(), 1);
    }

    // The setting is read at each enrolment: turned off during the session (from another desk,
    // or by hand in the file), it holds at once.
    void settingIsReadWhenTheEnrolmentRuns()
    {
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        MainWindow *main = logIn(kClerk, kClerkPassword);
        QVERIFY(main);
        main->switchView(MainWindow::MembersButton);
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, false).ok());
        fillNewMember(main, QStringLiteral("10086"));
        m_script->answerOk();
        click(main, "按钮_添加会员");
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
        QVERIFY(members().isEmpty());

        m_script->clear();
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        click(main, "按钮_添加会员");
        QCOMPARE(m_script->texts(), QStringList());
        QCOMPARE(members().size(), 1);
    }

    // A member enrolled while the setting was on cannot be topped up by a business administrator
    // once it is off: refused at the click, the balance and the ledger as they were.
    void topUpRefusedWithoutTheSetting()
    {
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        MainWindow *main = logIn(kClerk, kClerkPassword);
        QVERIFY(main);
        main->switchView(MainWindow::MembersButton);
        fillNewMember(main, QStringLiteral("10086"));
        click(main, "按钮_添加会员");
        QCOMPARE(members().size(), 1);

        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, false).ok());
        lookUp(main, QStringLiteral("10086"));
        control<QLineEdit>(main, "编辑框_入金额")->setText(QStringLiteral("50"));
        m_script->answerOk();
        click(main, "按钮_添加会员");
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
        QCOMPARE(members().value(0).value(2), QStringLiteral("100"));
        QCOMPARE(ledgerRows().size(), 1);
    }

    // The import and the report are not only hidden: reached anyway (their buttons' signal),
    // the action itself refuses a business administrator, with the setting on.
    void importAndReportRefusedWhereTheyRun()
    {
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        MainWindow *main = logIn(kClerk, kClerkPassword);
        QVERIFY(main);
        main->switchView(MainWindow::MembersButton);

        auto *import = control<QPushButton>(main, "按钮_导入会员");
        QVERIFY(import);
        m_script->answerOk();
        Q_EMIT import->clicked(false);
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
        QVERIFY(!main->findChild<QWidget *>(QStringLiteral("窗口_导入会员")));
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY(top->objectName() != QStringLiteral("窗口_导入会员") || !top->isVisible());

        m_script->clear();
        auto *report = main->ledgerPage()->findChild<QPushButton *>(QStringLiteral("按钮_报表"));
        QVERIFY(report);
        Q_EMIT report->clicked(false);
        QVERIFY(main->findChildren<desk::ReportPage *>().isEmpty());
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<desk::ReportPage *>(top) || !top->isVisible());
        QVERIFY(m_script->unexpected().isEmpty());
    }

    // A super administrator enrols whatever the setting says, and sets it on the settings page;
    // the box shows what the file holds.
    void superAdministratorSetsItOnTheSettingsPage()
    {
        MainWindow *main = logIn(QStringLiteral("QMX7软件"), QStringLiteral("908070"));
        QVERIFY(main);
        main->switchView(MainWindow::MembersButton);
        fillNewMember(main, QStringLiteral("10086"));
        click(main, "按钮_添加会员");
        QCOMPARE(m_script->texts(), QStringList());
        QCOMPARE(members().size(), 1);

        QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);
        auto *box = control<QCheckBox>(main, "选择框_业务管理员开卡充值");
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->parentWidget()->objectName(), QStringLiteral("分组框_业务管理员"));
        QVERIFY(!box->isChecked());
        QVERIFY(!box->toolTip().isEmpty());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QCOMPARE(config::readKey(config::keys::kBusinessEnrol), QStringLiteral("真"));
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(config::readKey(config::keys::kBusinessEnrol), QStringLiteral("假"));
    }

    // The box shows the stored setting when the window is created.
    void settingsPageShowsTheStoredSetting()
    {
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        MainWindow *main = logIn(QStringLiteral("QMX7软件"), QStringLiteral("908070"));
        QVERIFY(main);
        QVERIFY(control<QCheckBox>(main, "选择框_业务管理员开卡充值")->isChecked());
    }

private:
    template <typename T = QWidget> static T *control(const QWidget *main, const char *name)
    {
        return main->findChild<T *>(QString::fromUtf8(name));
    }

    static void click(const QWidget *main, const char *name)
    {
        auto *button = control<QPushButton>(main, name);
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        button->click(); // also on a page that is not shown
    }

    static void lookUp(const QWidget *main, const QString &card)
    {
        auto *box = control<QLineEdit>(main, "编辑框_入会卡号");
        box->setText(card);
        QTest::keyClick(box, Qt::Key_Return);
    }

    // A card number nobody holds, looked up, and the new member's boxes filled: a stored-value
    // card with 100.
    static void fillNewMember(const QWidget *main, const QString &card)
    {
        lookUp(main, card);
        control<QLineEdit>(main, "编辑框_入名称")->setText(QStringLiteral("小王"));
        control<QLineEdit>(main, "编辑框_入手机号")->setText(QStringLiteral("13800000000"));
        control<QComboBox>(main, "组合框_入类型")->setCurrentIndex(1);
        control<QLineEdit>(main, "编辑框_入金额")->setText(QStringLiteral("100"));
    }
};

QTEST_MAIN(TestFrontDesk)
#include "tst_frontdesk.moc"
