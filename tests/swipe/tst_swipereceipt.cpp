// A swipe at the real page prints its receipt on the queue; a printer that fails leaves the swipe
// done and is told once.
#include "config/config.h"
#include "desk/ledger/receipt.h"
#include "support/swipepage.h"

#include <QCheckBox>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace md;
using namespace swipetest;
using desk::ReceiptQueue;
namespace rk = desk::receiptkeys;

class TestSwipeReceipt : public QObject
{
    Q_OBJECT

    std::unique_ptr<PageHarness> h;

    // Seeds count card 3001 with 5 visits and a money card, turns receipts on in the config,
    // points the receipt queue at a new pdf folder and sets the page to swipe as soon as a card
    // number is entered; each test calls it first.
    void start()
    {
        startPage(h, {{"3001", "张三", "13800000001", "次数卡", "5", "80", "0"},
                      {"62220001", "李四", "13900000000", "储蓄卡", "", "100", "0"}});
        QVERIFY(config::writeKey(rk::kEnabled, config::kTrue));
        QVERIFY(QDir().mkpath(h->dir.file(QStringLiteral("pdf"))));
        ReceiptQueue::setPdfFolder(h->dir.file(QStringLiteral("pdf")));
        h->control<QCheckBox>(kAutoBox)->setChecked(true);
    }

private Q_SLOTS:
    void cleanup()
    {
        // The pdf folder is set on the queue, not on the page, so it is reset before the page
        // ends; otherwise the next test would inherit it.
        ReceiptQueue::setPdfFolder({});
        endPage(h);
    }

    void swipePrintsItsReceipt()
    {
        start();
        QSignalSpy printed(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        h->edit(kUnitsBox)->setText(QStringLiteral("2"));
        h->messages->answerOk();
        h->enter(kCardBox, QStringLiteral("3001"));
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        // The receipt comes after the swipe message, so the spy is polled for up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, 20000);
        // The printed signal carries the pdf path first, and its second argument is empty when a
        // print succeeds.
        QCOMPARE(printed.first().at(1).toString(), QString());
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        QVERIFY2(!tool.isEmpty(), "pdftotext: scripts/install-deps.sh installs poppler-utils");
        QProcess p;
        p.start(tool, {printed.first().at(0).toString(), QStringLiteral("-")});
        QVERIFY(p.waitForFinished(60000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        // Two visits off a card holding 5 leave 3, and the card number 3001 appears masked as
        // 3**1.
        for (const char *part :
             {"业务：刷卡", "次数：-2", "剩余次数：3", "卡号：3**1", "操作员：QMX7软件", "张三"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
    }

    void failingPrinterLeavesTheSwipeDone()
    {
        start();
        QFile blocker(h->dir.file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A plain file stands where the pdf folder should be, so no receipt can be written into
        // it.
        ReceiptQueue::setPdfFolder(h->dir.file(QStringLiteral("blocker")));
        QSignalSpy printed(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        h->messages->answerOk(3); // two swipes, one printer failure
        h->enter(kCardBox, QStringLiteral("3001"));
        h->enter(kCardBox, QStringLiteral("3001"));
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 2, 20000);
        QCOMPARE(h->messages->texts().count(kSwipeDone), 2);
        QCOMPARE(h->messages->texts().size(), 3);
        QVERIFY(h->messages->texts().last().startsWith(QStringLiteral("小票打印失败")));
        // Both swipes of one visit were saved despite the failing printer, taking 5 visits down to
        // 3.
        QCOMPARE(field(storedMembers(), 1, Count), QStringLiteral("3"));
    }
};

QTEST_MAIN(TestSwipeReceipt)
#include "tst_swipereceipt.moc"
