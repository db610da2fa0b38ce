// Who reaches the report: a super administrator through the ledger page's button, in a window of
// its own beside the main window; a business administrator never.
#include "support/deskshell.h"

#include "desk/reports/reportpage.h"

#include <QComboBox>
#include <QSignalSpy>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::MainWindow;
using md::desk::ReportPage;

class TestReportAccess : public DeskTest
{
    Q_OBJECT

private Q_SLOTS:
    void superAdministratorOpensTheReportFromTheLedgerPage()
    {
        MainWindow *main = logInAs(QStringLiteral("QMX7软件"), QStringLiteral("908070"), true);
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
        MainWindow *main = logInAs(QStringLiteral("前台"), QStringLiteral("123"), false);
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
};

QTEST_MAIN(TestReportAccess)
#include "tst_reportaccess.moc"
