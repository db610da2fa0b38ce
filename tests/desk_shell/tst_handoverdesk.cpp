// The shift handover at the desk: 交班 on the main window's toolbar, the shift's figures by
// payment method, the cash counted and its difference, the record journaled and printed on the
// receipt printer and on A4, entries refused, and the owner's report listing it.
#include "support/deskshell.h"

#include "desk/handover/handoverprint.h"
#include "desk/handover/handoverwindow.h"
#include "desk/main/mainwindow.h"
#include "desk/reports/reportpage.h"
#include "shop/catalogue.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/rekey.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>

using namespace md;
using namespace md::test;
using md::desk::HandoverWindow;
using md::desk::MainWindow;

namespace {

// The shift: 100 现金 at an enrolment, 50 微信 at a top-up (10 given), 30 现金 from a walk-in;
// another operator's top-up at this desk is not this shift's.
void workTheShift(const QString &operatorName)
{
    // QVERIFY in this void helper only returns from the helper, not from the test, so each caller
    // checks QTest::currentTestFailed right after calling it.
    QVERIFY(memberdb::open(memberDatabasePath()).ok());
    QVERIFY(catalogue::ensureTables());
    // This operator's actor carries the shift's three entries; the fourth entry uses another actor
    // and must stay out of the figures.
    const memberbook::Actor who = memberbook::actor(operatorName);
    // Card 8801 enrolled with 100 paid in 现金, which shows as 100.00 in the 现金 row's second column.
    const memberbook::Result enrolled =
        memberbook::enrol({QStringLiteral("8801"), QStringLiteral("交班甲"), QStringLiteral("女"),
                           QStringLiteral("1"), QStringLiteral("储蓄卡"), QString(),
                           QStringLiteral("100"), QStringLiteral("2026年3月1日")},
                          who, QStringLiteral("现金"));
    QVERIFY2(enrolled.ok(), qPrintable(enrolled.error));
    // 50 paid by 微信; the 1000 is the 10 given, in cents, and adds nothing to the takings: the 微信
    // row totals 50.00.
    const memberbook::Result topped =
        memberbook::topUpWithBonus(enrolled.recordNumber, QStringLiteral("8801"), false, QString(),
                                   QStringLiteral("50"), 1000, 0, who, QStringLiteral("微信"));
    QVERIFY2(topped.ok(), qPrintable(topped.error));
    // A walk-in sale of one 洗发 for 30, paid in 现金 with no member, giving the 30.00 in the 现金 row.
    const memberbook::ItemLine wash{QStringLiteral("洗发"), QString(), 1, 3000, 10000, 3000, 0, 0};
    const memberbook::Result sold = memberbook::sale({wash}, who, QStringLiteral("现金"));
    QVERIFY2(sold.ok(), qPrintable(sold.error));
    // A top-up of 5 by 别人: the shift counts 3 entries and 130.00 in cash, not 4 and 135.00.
    const memberbook::Result other = memberbook::topUp(
        enrolled.recordNumber, QStringLiteral("8801"), false, QString(), QStringLiteral("5"),
        memberbook::actor(QStringLiteral("别人")), QStringLiteral("现金"));
    QVERIFY2(other.ok(), qPrintable(other.error));
}

// Display text of every column of one row, in column order; header texts are not included.
QStringList rowTexts(const QAbstractItemModel *model, int row)
{
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c)
        out.append(model->index(row, c).data().toString());
    return out;
}

// The whole model as text, row by row, so a table can be compared in a single QCOMPARE.
QList<QStringList> tableTexts(const QTableView *view)
{
    QList<QStringList> out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out.append(rowTexts(view->model(), r));
    return out;
}

// Clicks the toolbar button, then finds the window among main's children by its object name 交班;
// returns null if it never appears or its shift is not loaded within 20 s.
HandoverWindow *openHandover(MainWindow *main)
{
    QTest::mouseClick(toolbarWidget(main, MainWindow::HandoverButton), Qt::LeftButton);
    auto *window = main->findChild<HandoverWindow *>(QStringLiteral("交班"));
    if (!window)
        return nullptr;
    QSignalSpy shown(window, &HandoverWindow::shiftShown);
    // The spy is made before shift() is read; when the shift is already loaded, no wait is needed.
    if (!window->shift() && !shown.wait(20000))
        return nullptr;
    return window;
}

// Every handover record journaled in the run directory's member file, read with the database key.
Expected<QList<handover::Record>> journaled()
{
    return handover::records(memberDatabasePath(), databaseKey());
}

} // namespace

// Each test logs in through the DeskTest fixture; m_pdfs is a fresh folder per test that receives
// the printed PDFs.
class TestHandoverDesk : public DeskTest
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_pdfs;

private Q_SLOTS:
    // The base set-up runs first; then both papers are sent to PDFs in this test's folder, and the
    // printer check always passes, so printing needs no real printer.
    void init()
    {
        DeskTest::init();
        m_pdfs = std::make_unique<QTemporaryDir>();
        desk::HandoverPrinter::setPdfFolder(m_pdfs->path());
        HandoverWindow::setPrinterCheck([] { return true; });
    }

    // The print hooks are reset before the base clean-up, and the PDF folder is removed last,
    // after nothing can write into it.
    void cleanup()
    {
        desk::HandoverPrinter::setPdfFolder(QString());
        HandoverWindow::setPrinterCheck({});
        DeskTest::cleanup();
        m_pdfs.reset();
    }

    // The button after the ledger's, clear of the title picture; the shift's figures by method;
    // 128 counted against 130: short 2, journaled, printed on both papers; a second look finds
    // nothing left to hand over.
    void handOverThroughTheWindow()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        QAction *button = toolbarActions(main).at(MainWindow::HandoverButton);
        QCOMPARE(button->text(), QStringLiteral("交 班"));
        QVERIFY(button->isEnabled());
        QWidget *widget = toolbarWidget(main, MainWindow::HandoverButton);
        QVERIFY(widget->isVisible());
        // The button's right edge, mapped into main's coordinates, must not reach past the title
        // picture's left edge.
        QVERIFY(widget->mapTo(main, QPoint(widget->width(), 0)).x() <=
                child(main, "图片框_主题图片")->x());
        // Worked after the login, so the entries carry the logged-in operator's name.
        workTheShift(main->operatorName());
        if (QTest::currentTestFailed())
            return;

        HandoverWindow *window = openHandover(main);
        QVERIFY(window);
        QVERIFY(window->isModal());
        const auto *table = child<QTableView>(window, "表格_交班收支");
        // 现金 is 100 + 30 = 130.00 and 微信 is 50.00; 合计 is 180.00, and 别人's 5 appears nowhere.
        QCOMPARE(tableTexts(table),
                 (QList<QStringList>{{"现金", "100.00", "0.00", "30.00", "0.00", "130.00"},
                                     {"微信", "0.00", "50.00", "0.00", "0.00", "50.00"},
                                     {"合计", "100.00", "50.00", "30.00", "0.00", "180.00"}}));
        // Cash expected is the 现金 row's total.
        QCOMPARE(child<QLabel>(window, "标签_应有现金")->text(), QStringLiteral("130.00 元"));
        QVERIFY(child<QLabel>(window, "标签_交班期间")->text().contains(QStringLiteral("共 3 笔")));

        auto *counted = child<QLineEdit>(window, "编辑框_清点现金");
        // The difference follows the typing: 128 − 130 gives -2.00, marked 短款.
        QTest::keyClicks(counted, QStringLiteral("128"));
        QCOMPARE(child<QLabel>(window, "标签_现金差额")->text(),
                 QStringLiteral("-2.00 元（短款）"));
        child<QLineEdit>(window, "编辑框_交班备注")->setText(QStringLiteral("找零有误"));
        // Two scripted OKs: one for the confirmation question, one for the success message that
        // follows.
        m_script->answerOk(2);
        QSignalSpy handed(window, &HandoverWindow::handedOver);
        QTest::mouseClick(child<QPushButton>(window, "按钮_确认交班"), Qt::LeftButton);
        QTRY_COMPARE(handed.size(), 1);
        QCOMPARE(
            m_script->texts(),
            (QStringList{"应有现金 130.00 元，清点现金 128.00 元，差额 -2.00 元（短款）。\r\n"
                         "确认交班？",
                         QStringLiteral("交班成功！交班单号：%1").arg(window->record()->seq)}));
        QCOMPARE(m_script->shown().at(0).kind, ui::MessageKind::OkCancelQuestion);
        // Once handed over, the confirm button stays disabled, so the same shift cannot be
        // journaled twice.
        QVERIFY(!child<QPushButton>(window, "按钮_确认交班")->isEnabled());

        const Expected<QList<handover::Record>> records = journaled();
        QVERIFY2(records, qPrintable(records.error()));
        QCOMPARE(records->size(), 1);
        const handover::Record &r = records->first();
        QCOMPARE(r.operatorName, main->operatorName());
        QCOMPARE(r.desk, memberbook::actor(QString()).desk);
        QCOMPARE(r.rows, qint64(3));
        // Amounts are stored in cents: 130.00 is 13000 and 128.00 is 12800, so the difference is
        // -200.
        QCOMPARE(r.cashExpected, qint64(13000));
        QCOMPARE(r.cashCounted, qint64(12800));
        QCOMPARE(r.difference, qint64(-200));
        QCOMPARE(r.note, QStringLiteral("找零有误"));
        // One method entry for 现金 and one for 微信.
        QCOMPARE(r.methods.size(), 2);

        // Both papers, each a PDF with the record on it.
        QSignalSpy printed(window, &HandoverWindow::printed);
        QTest::mouseClick(child<QPushButton>(window, "按钮_交班小票"), Qt::LeftButton);
        // Each printed signal carries the file path first and an error text second; an empty error
        // means the job succeeded.
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, 20000);
        QTest::mouseClick(child<QPushButton>(window, "按钮_交班打印"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 2, 20000);
        for (const QList<QVariant> &job : std::as_const(printed)) {
            QCOMPARE(job.at(1).toString(), QString());
            QFile pdf(job.at(0).toString());
            QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(pdf.fileName()));
            // Every PDF file begins with these five bytes.
            QVERIFY(pdf.read(5) == "%PDF-");
        }

        // The next shift starts after this one.
        window->close();
        // After closing, the window must be gone from main's children before a new one is opened.
        QTRY_VERIFY(!main->findChild<HandoverWindow *>(QStringLiteral("交班")));
        HandoverWindow *next = openHandover(main);
        QVERIFY(next);
        QVERIFY(next->shift());
        // The new shift starts after the handover, so none of the three entries is counted again.
        QCOMPARE(next->shift()->rows, qint64(0));
        QCOMPARE(child<QLabel>(next, "标签_应有现金")->text(), QStringLiteral("0.00 元"));
        next->close();
    }

    // F11, wherever the focus is, opens the handover over the page in use; a business
    // administrator hands over too.
    void f11OpensTheHandoverForEveryOperator()
    {
        // The last argument makes a business administrator, not a super administrator.
        MainWindow *main = logInAs(QStringLiteral("前台"), QStringLiteral("123"), false);
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        const int page = currentPage(main);
        QVERIFY(toolbarActions(main).at(MainWindow::HandoverButton)->isEnabled());
        // The key goes to the focus widget, or to main when nothing has focus.
        QTest::keyClick(main->focusWidget() ? main->focusWidget() : main, Qt::Key_F11);
        QTRY_VERIFY(main->findChild<HandoverWindow *>(QStringLiteral("交班")));
        auto *window = main->findChild<HandoverWindow *>(QStringLiteral("交班"));
        // The shift loads after the window opens, so this polls until it is there.
        QTRY_VERIFY(window->shift().has_value());
        QCOMPARE(window->shift()->operatorName, QStringLiteral("前台"));
        QCOMPARE(currentPage(main), page);
        window->close();
    }

    // What is not an amount is refused with the same message and writes nothing; Cancel at the
    // question writes nothing either.
    void refusedEntries_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asked");
        // The first four rows are refused before any question is asked; 130 is a valid amount, but
        // Cancel is given at the question.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("letters") << QStringLiteral("abc") << false;
        QTest::newRow("negative") << QStringLiteral("-5") << false;
        QTest::newRow("three decimals") << QStringLiteral("1.234") << false;
        QTest::newRow("cancelled") << QStringLiteral("130") << true;
    }
    void refusedEntries()
    {
        QFETCH(QString, typed);
        QFETCH(bool, asked);
        MainWindow *main = logIn();
        QVERIFY(main);
        workTheShift(main->operatorName());
        if (QTest::currentTestFailed())
            return;
        HandoverWindow *window = openHandover(main);
        QVERIFY(window);
        QTest::keyClicks(child<QLineEdit>(window, "编辑框_清点现金"), typed);
        // The answer is queued before the click, because the message box appears during the click.
        if (asked)
            m_script->answerCancel();
        else
            m_script->answerOk();
        QTest::mouseClick(child<QPushButton>(window, "按钮_确认交班"), Qt::LeftButton);
        QTRY_COMPARE(m_script->shown().size(), 1);
        // Exactly one box is shown: the amount prompt for a refused entry, or the confirmation
        // question for the cancelled one.
        QCOMPARE(m_script->shown().at(0).text.startsWith(QStringLiteral("请输入清点的现金金额")),
                 !asked);
        // After a refusal or a Cancel, the button stays enabled for another try.
        QVERIFY(child<QPushButton>(window, "按钮_确认交班")->isEnabled());
        const Expected<QList<handover::Record>> records = journaled();
        QVERIFY(records);
        QCOMPARE(records->size(), 0);
        window->close();
    }

    // The owner's report lists the period's handovers with their differences.
    void theReportListsTheHandovers()
    {
        MainWindow *main = logIn();
        QVERIFY(main);
        workTheShift(main->operatorName());
        if (QTest::currentTestFailed())
            return;
        // Today's date is the first ten characters of stampNow, read as an ISO date.
        const Expected<handover::Shift> shift = handover::currentShift(
            memberDatabasePath(), databaseKey(), memberbook::actor(main->operatorName()),
            QDate::fromString(memberbook::stampNow().left(10), Qt::ISODate));
        QVERIFY(shift);
        // 13050 cents counted against 13000 expected gives a difference of +0.50.
        QVERIFY(handover::handOver(*shift, 13050, QString()));
        desk::ReportPage *page = desk::showReportWindow(*main, main);
        QVERIFY(page);
        QSignalSpy shown(page, &desk::ReportPage::periodShown);
        // The report fills its tables after it opens; periodShown marks when they are ready.
        QVERIFY(shown.wait(20000));
        const auto *table = child<QTableView>(page, "表格_交班记录");
        QCOMPARE(table->model()->rowCount(), 1);
        const QStringList row = rowTexts(table->model(), 0);
        // Column 0 is skipped; columns 1 to 6 are desk, operator, entries, expected, counted and
        // difference.
        QCOMPARE(row.mid(1, 6),
                 (QStringList{memberbook::actor(QString()).desk, main->operatorName(), "3",
                              "130.00", "130.50", "0.50"}));
        // The books of the month hold, the walk-in's cash among the takings by method.
        const auto *methods = child<QTableView>(page, "表格_收款方式");
        // The month's books include 别人's top-up: 155.00 is 100 + 50 + 5, and with the walk-in's
        // 30.00 the total is 185.00.
        QCOMPARE(tableTexts(methods).last(),
                 (QStringList{"合计", "155.00", "30.00", "0.00", "185.00"}));
        // The balance label counts as balanced when its text has no 不.
        QVERIFY(!child<QLabel>(page, "标签_对账平衡")->text().contains(QStringLiteral("不")));
        page->close();
    }
};

// Creates the QApplication that the windows need, then runs every private slot as a test.
QTEST_MAIN(TestHandoverDesk)
#include "tst_handoverdesk.moc"
