// Who reaches the report: a super administrator through the ledger page's button, in a window of
// its own beside the main window; a business administrator never.
#include "desk_shell/shellfixture.h"

#include "desk/reports/reportpage.h"

#include <QComboBox>
#include <QSignalSpy>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::MainWindow;
using md::desk::ReportPage;

class TestReportAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_templates.isValid());
    }

    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        QVERIFY(m_templates.copyAccountFile(m_dir->path()));
        QVERIFY(m_templates.copyMemberFile(m_dir->path()));
        m_script = std::make_unique<ui::MessageScript>();
        m_desk = std::make_unique<DeskApp>();
        QVERIFY(m_desk->start());
    }

    void cleanup()
    {
        if (m_script)
            QVERIFY2(m_script->unexpected().isEmpty(), qPrintable(m_script->texts().join('|')));
        m_desk.reset();
        m_script.reset();
        m_dir.reset();
        records().dropConnections();
    }

    void superAdministratorOpensTheReportFromTheLedgerPage()
    {
        MainWindow *main = logIn(QStringLiteral("QMX7软件"), QStringLiteral("908070"), true);
        QVERIFY(main);
        QTest::mouseClick(toolbarWidget(main, MainWindow::LedgerButton), Qt::LeftButton);
        auto *button = child<QPushButton>(main, "按钮_报表");
        QVERIFY(button);
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        auto *page = main->findChild<ReportPage *>();
        QVERIFY(page);
        QVERIFY(page->isWindow());
        QVERIFY(page->isVisible());
        QSignalSpy shown(page, &ReportPage::periodShown);
        QVERIFY(shown.wait(10000));

        // Asked for again: the same window, read afresh.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(shown.wait(10000));
        QCOMPARE(main->findChildren<ReportPage *>().size(), 1);
    }

    void businessAdministratorNeverSeesIt()
    {
        MainWindow *main = logIn(QStringLiteral("前台"), QStringLiteral("123"), false);
        QVERIFY(main);
        QTest::mouseClick(toolbarWidget(main, MainWindow::LedgerButton), Qt::LeftButton);
        QCOMPARE(currentPage(main), int(MainWindow::LedgerPageIndex));
        auto *button = child<QPushButton>(main, "按钮_报表");
        QVERIFY(button);
        QVERIFY(!button->isVisible());
        // Not even a click that reaches the hidden button opens it.
        button->click();
        QVERIFY(!main->findChild<ReportPage *>());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<ReportPage *>(w));
    }

private:
    MainWindow *logIn(const QString &name, const QString &password, bool isSuper)
    {
        m_desk->loginWindow()->waitForAdministratorList();
        if (name != QLatin1String("QMX7软件"))
            addAccount(name, password, isSuper);
        typeAndLogIn(m_desk->loginWindow(), name, password);
        MainWindow *main = m_desk->mainWindow();
        if (main && !QTest::qWaitForWindowExposed(main))
            qWarning("main window not exposed");
        return main;
    }

    DataTemplates m_templates;
    std::unique_ptr<TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_script;
    std::unique_ptr<DeskApp> m_desk;
};

QTEST_MAIN(TestReportAccess)
#include "tst_reportaccess.moc"
