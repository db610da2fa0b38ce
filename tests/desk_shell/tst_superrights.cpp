// The owner's actions ask the account file when they run: a super administrator demoted in the
// administrator tool during the session is refused at the next such action, with the permission
// message, nothing done, and the window keeps only what is left to them; a business
// administrator never gets them; a super administrator does. An account file that cannot be read
// at such an action is told as such, and takes nothing away.
#include "support/deskshell.h"
#include "support/memberpage.h"

#include "desk/members/importwizard.h"
#include "desk/reports/reportpage.h"
#include "ui/dialogs.h"

#include <QPointer>
#include <QSignalSpy>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::MainWindow;
using md::desk::ReportPage;

namespace {

const QString kOwner = QStringLiteral("店长");
const QString kClerk = QStringLiteral("前台");
const QString kNoPermission = QStringLiteral("没有权限执行此操作");

enum class Who { Super, Demoted, Business };
enum class Broken { Missing, Damaged };

// A member the member page's actions can work on: looked up, it puts the page in top-up mode.
bool addStoredValueMember(const QString &card)
{
    if (!records().ensureOpen(memberDatabasePath(), databaseKey()))
        return false;
    const QStringList fields = storedValueCard(card, QStringLiteral("李四"), QStringLiteral("100"));
    const Status written = records().inTransaction([&] {
        Status s = records().addBlankRecord();
        for (int i = 0; s && i < fields.size(); ++i)
            s = records().modify({{i + 1, fields.at(i)}});
        return s;
    });
    const bool ok = written && memberbook::ensureLedger(memberbook::actor(admindb::kDefaultName));
    records().closeAll();
    return ok;
}

// In the administrator tool: the account keeps its name and password, loses the permission.
void demote(const QString &name)
{
    const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
    QVERIFY(accounts);
    int record = 0;
    for (const admindb::Account &a : accounts.value())
        if (a.name == name)
            record = a.recordNumber;
    QVERIFY(record > 0);
    const Expected<admindb::Refusal> changed =
        admindb::modifyAccount(adminDatabasePath(), {record, name, QString(), false},
                               {admindb::kDefaultName, QStringLiteral("opsadmin")});
    QVERIFY(changed);
    QCOMPARE(changed.value(), admindb::Refusal::None);
    records().closeAll();
}

QList<desk::ImportWizard *> importWizards()
{
    QList<desk::ImportWizard *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *wizard = qobject_cast<desk::ImportWizard *>(w); wizard && wizard->isVisible())
            found.append(wizard);
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Who)
Q_DECLARE_METATYPE(Broken)

class TestSuperRights : public DeskTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        DeskTest::initTestCase();
        ReportPage::setPrinterCheck([] { return false; }); // printouts go through a PDF file
    }

    void cleanupTestCase() { ReportPage::setPrinterCheck({}); }

    void init()
    {
        QVERIFY(newRunDirectory());
        QVERIFY(addAccount(kOwner, QStringLiteral("1"), true));
        QVERIFY(addAccount(kClerk, QStringLiteral("2"), false));
        m_dialogs = std::make_unique<ui::DialogScript>();
        QVERIFY(startDesk());
    }

    void cleanup()
    {
        for (desk::ImportWizard *wizard : importWizards())
            delete wizard;
        m_desk.reset();
        m_dialogs.reset();
        stopDesk();
    }

    // The report window's own buttons: each asks when clicked, wherever the window came from.
    // Refused, the window closes.
    void reportActions_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Who>("who");
        for (const char *button : {"按钮_导出会员", "按钮_导出账目", "按钮_导出报表",
                                   "按钮_打印会员", "按钮_打印报表", "按钮_刷新报表"}) {
            QTest::addRow("%s super", button) << QString::fromUtf8(button) << Who::Super;
            QTest::addRow("%s demoted", button) << QString::fromUtf8(button) << Who::Demoted;
        }
        // The window itself reads the figures only for a super administrator.
        QTest::addRow("window, business") << QString() << Who::Business;
    }

    void reportActions()
    {
        QFETCH(QString, button);
        QFETCH(Who, who);
        MainWindow *main = logIn(who);
        QVERIFY(main);
        QPointer<ReportPage> report = desk::showReportWindow(*main, main);
        if (who == Who::Business) {
            QCOMPARE(m_script->texts(), QStringList{kNoPermission});
            QTRY_VERIFY(!report || !report->isVisible());
            expectOnlyBusinessLeft(main);
            return;
        }
        QVERIFY(report);
        // The figures first: the report's printout needs them.
        QTRY_VERIFY(report->findChild<QPushButton *>(QStringLiteral("按钮_打印报表"))->isEnabled());
        if (who == Who::Demoted)
            demote(kOwner);
        if (QTest::currentTestFailed())
            return;
        const bool reread = button == QStringLiteral("按钮_刷新报表");
        if (!reread)
            m_dialogs->cancelFile();
        QSignalSpy shown(report.data(), &ReportPage::periodShown);
        QTest::mouseClick(report->findChild<QPushButton *>(button), Qt::LeftButton);

        if (who == Who::Super && reread) {
            // Read again.
            QVERIFY(shown.wait(10000));
            QCOMPARE(m_script->texts(), QStringList());
            QVERIFY(report->isVisible());
            return;
        }
        if (who == Who::Super) {
            // On its way: the file is asked for (and the operator thinks better of it).
            QCOMPARE(m_dialogs->requests().size(), 1);
            QCOMPARE(m_dialogs->requests().first().kind, ui::DialogKind::SaveFile);
            QCOMPARE(m_script->texts(), QStringList());
            QVERIFY(report && report->isVisible());
            return;
        }
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
        QVERIFY(m_dialogs->requests().isEmpty()); // no file asked for, none written
        // The owner's window goes with the rights.
        QTRY_VERIFY(!report || !report->isVisible());
        expectOnlyBusinessLeft(main);
    }

    // The ways into the owner's parts of the main window.
    void windowActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Who>("who");
        for (const char *action : {"settings", "report", "import"}) {
            QTest::addRow("%s super", action) << QString::fromUtf8(action) << Who::Super;
            QTest::addRow("%s demoted", action) << QString::fromUtf8(action) << Who::Demoted;
            QTest::addRow("%s business", action) << QString::fromUtf8(action) << Who::Business;
        }
    }

    void windowActions()
    {
        QFETCH(QString, action);
        QFETCH(Who, who);
        MainWindow *main = logIn(who);
        QVERIFY(main);
        QPushButton *importButton = nullptr;
        if (action == QLatin1String("report")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::LedgerButton), Qt::LeftButton);
        } else if (action == QLatin1String("import")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::MembersButton), Qt::LeftButton);
            importButton = child<QPushButton>(main, "按钮_导入会员");
            QVERIFY(importButton);
            // Shown once the page has asked the account file.
            if (who != Who::Business)
                QTRY_VERIFY(importButton->isVisible());
        }
        if (who == Who::Demoted)
            demote(kOwner);
        if (QTest::currentTestFailed())
            return;

        if (action == QLatin1String("settings")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);
            QCOMPARE(currentPage(main) == MainWindow::SettingsPageIndex, who == Who::Super);
        } else if (action == QLatin1String("report")) {
            auto *button = child<QPushButton>(main, "按钮_报表");
            QVERIFY(button);
            button->click(); // also where the button is hidden
            auto *page = main->findChild<ReportPage *>();
            QCOMPARE(page != nullptr, who == Who::Super);
            if (page)
                QVERIFY(page->isVisible());
        } else {
            importButton->click();
            QCOMPARE(importWizards().size(), who == Who::Super ? 1 : 0);
        }

        // Refused with the message where the window still offered it; a business administrator
        // is never offered it at all.
        QCOMPARE(m_script->texts(),
                 who == Who::Demoted ? QStringList{kNoPermission} : QStringList{});
        if (who != Who::Super)
            expectOnlyBusinessLeft(main);
        else
            QVERIFY(toolbarActions(main).at(MainWindow::SettingsButton)->isEnabled());
    }

    // Demoted on the settings page itself: the next visit is refused, and the page the operator
    // stood on gives way.
    void demotedWhileOnTheSettingsPage()
    {
        MainWindow *main = logIn(Who::Super);
        QVERIFY(main);
        QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::SettingsPageIndex));
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        demote(kOwner);
        QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
        QCOMPARE(currentPage(main), int(MainWindow::AboutPageIndex));
        expectOnlyBusinessLeft(main);
        // The rest of the session goes on: swiping and the own ledger rows.
        QTest::mouseClick(toolbarWidget(main, MainWindow::SwipeButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
        QTest::mouseClick(toolbarWidget(main, MainWindow::LedgerButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::LedgerPageIndex));
        QCOMPARE(m_script->texts(), QStringList{kNoPermission});
    }

    // Each check of the owner's right, with the account file gone or damaged when it runs: the
    // operator is told the file's state (not a missing right), nothing is done, the window keeps
    // what the owner had, and with the file back the owner goes on.
    void unreadableAccountFile_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Broken>("broken");
        QTest::addColumn<QString>("told");
        for (const char *action :
             {"settings", "report", "import", "catalogue", "exchange", "top-up", "按钮_导出会员",
              "按钮_导出账目", "按钮_打印会员", "按钮_刷新报表", "按钮_日结"}) {
            QTest::addRow("%s, file missing", action)
                << QString::fromUtf8(action) << Broken::Missing << "数据库文件已丢失";
            QTest::addRow("%s, file damaged", action)
                << QString::fromUtf8(action) << Broken::Damaged << "数据库文件已损坏";
        }
    }

    void unreadableAccountFile()
    {
        QFETCH(QString, action);
        QFETCH(Broken, broken);
        QFETCH(QString, told);
        // The member goes in once the login window has read the accounts in the background:
        // the store's connections are not the test's alone before that.
        m_desk->loginWindow()->waitForAdministratorList();
        QVERIFY(addStoredValueMember(QStringLiteral("111")));
        MainWindow *main = logIn(Who::Super);
        QVERIFY(main);

        // Up to the click that asks.
        QPointer<ReportPage> report;
        QPushButton *button = nullptr;
        if (action == QLatin1String("settings")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        } else if (action == QLatin1String("report")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::LedgerButton), Qt::LeftButton);
            button = child<QPushButton>(main, "按钮_报表");
        } else if (action == QLatin1String("import")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::MembersButton), Qt::LeftButton);
            button = child<QPushButton>(main, "按钮_导入会员");
            QTRY_VERIFY(button && button->isVisible());
        } else if (action == QLatin1String("catalogue")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);
            button = child<QPushButton>(main, "按钮_价目设置");
        } else if (action == QLatin1String("exchange") || action == QLatin1String("top-up")) {
            QTest::mouseClick(toolbarWidget(main, MainWindow::MembersButton), Qt::LeftButton);
            auto *card = child<QLineEdit>(main, "编辑框_入会卡号");
            QVERIFY(card);
            card->setText(QStringLiteral("111"));
            QTest::keyClick(card, Qt::Key_Return);
            const bool exchange = action == QLatin1String("exchange");
            auto *amount = child<QLineEdit>(main, exchange ? "编辑框_刷积分" : "编辑框_入金额");
            QTRY_VERIFY(amount && amount->isEnabled());
            amount->setText(QStringLiteral("10"));
            button = child<QPushButton>(main, exchange ? "按钮_刷积分" : "按钮_添加会员");
        } else {
            report = desk::showReportWindow(*main, main);
            QVERIFY(report);
            QTRY_VERIFY(
                report->findChild<QPushButton *>(QStringLiteral("按钮_打印报表"))->isEnabled());
            button = report->findChild<QPushButton *>(action);
        }
        QVERIFY(action == QLatin1String("settings") || button);
        QCOMPARE(m_script->texts(), QStringList());
        const int page = currentPage(main);
        const QList<QStringList> members = storedMembers();

        const QString accounts = adminDatabasePath();
        QFile file(accounts);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        file.close();
        QVERIFY(QFile::remove(accounts));
        if (broken == Broken::Damaged)
            QVERIFY(makeDamagedAccountFile());

        if (button)
            button->click();
        else
            QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);

        QCOMPARE(m_script->texts(), QStringList{told});
        QCOMPARE(int(m_script->shown().at(0).kind), int(ui::MessageKind::Ok));
        QCOMPARE(currentPage(main), page);
        QCOMPARE(storedMembers(), members); // nothing exchanged, nothing topped up
        QCOMPARE(importWizards().size(), 0);
        QVERIFY(main->findChildren<ReportPage *>().isEmpty() == !report);
        if (report)
            QVERIFY(report->isVisible());
        // The owner's window as it was.
        QVERIFY(toolbarActions(main).at(MainWindow::SettingsButton)->isEnabled());
        QVERIFY(toolbarActions(main).at(MainWindow::MembersButton)->isEnabled());
        QVERIFY(!child<QPushButton>(main, "按钮_报表")->isHidden());
        auto *operators = child<QComboBox>(main, "组合框_账目操作员");
        QVERIFY(operators && operators->isEnabled());
        if (action == QLatin1String("import"))
            QVERIFY(button->isVisible());

        // The file back: the owner's rights are all there.
        QVERIFY(broken == Broken::Missing || QFile::remove(accounts));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(kept), kept.size());
        file.close();
        if (report)
            report->close();
        QTest::mouseClick(toolbarWidget(main, MainWindow::AboutButton), Qt::LeftButton);
        QTest::mouseClick(toolbarWidget(main, MainWindow::SettingsButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::SettingsPageIndex));
        QCOMPARE(m_script->texts(), QStringList{told});
    }

private:
    MainWindow *logIn(Who who)
    {
        const bool clerk = who == Who::Business;
        return DeskTest::logIn(clerk ? kClerk : kOwner,
                               clerk ? QStringLiteral("2") : QStringLiteral("1"));
    }

    // What a business administrator's window shows: no settings, no report, no import, only the
    // own ledger rows.
    static void expectOnlyBusinessLeft(MainWindow *main)
    {
        QVERIFY(!toolbarActions(main).at(MainWindow::SettingsButton)->isEnabled());
        QVERIFY(currentPage(main) != MainWindow::SettingsPageIndex);
        auto *report = child<QPushButton>(main, "按钮_报表");
        QVERIFY(report && report->isHidden());
        if (auto *import = child<QPushButton>(main, "按钮_导入会员"))
            QVERIFY(!import->isVisible());
        auto *operators = child<QComboBox>(main, "组合框_账目操作员");
        QVERIFY(operators && !operators->isEnabled());
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *page = qobject_cast<ReportPage *>(w))
                QVERIFY(!page->isVisible());
    }

    std::unique_ptr<ui::DialogScript> m_dialogs;
};

QTEST_MAIN(TestSuperRights)
#include "tst_superrights.moc"
