// Receipts: one after each kind of operation, printed to PDF on a worker and read back with
// pdftotext; copies and paper; a printer failure told once while the operation stands; a reprint
// from the history window.
#include "ledgerfixture.h"

#include "config/config.h"
#include "desk/ledger/memberhistory.h"
#include "desk/ledger/receipt.h"
#include "ui/messagebox.h"

#include <QItemSelectionModel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTreeView>

#include <optional>

using namespace md;
using namespace ledgertest;
using desk::ReceiptQueue;
namespace rk = desk::receiptkeys;

namespace {

const memberbook::Actor kWho{QStringLiteral("甲"), QStringLiteral("前台电脑")};

std::optional<QString> pdfText(const QString &file)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (program.isEmpty()) {
        qWarning("pdftotext not found: scripts/install-deps.sh installs poppler-utils");
        return std::nullopt;
    }
    QProcess p;
    p.start(program, {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class ReceiptsTest : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    std::unique_ptr<test::TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_messages;
    std::unique_ptr<FixedClock> m_clock;
    std::unique_ptr<QWidget> m_owner;

    QString pdfFolder() const { return m_dir->file(QStringLiteral("pdf")); }

    // Waits for the next receipt and returns its text (empty on failure: see the test's output).
    QString nextReceipt(QSignalSpy &spy, int count)
    {
        if (!QTest::qWaitFor([&] { return spy.size() >= count; }, 20000)) {
            qWarning("no receipt");
            return {};
        }
        const QList<QVariant> args = spy.at(count - 1);
        if (!args.at(1).toString().isEmpty()) {
            qWarning("receipt failed: %s", qPrintable(args.at(1).toString()));
            return {};
        }
        return pdfText(args.at(0).toString()).value_or(QString());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_template.isValid()); }

    void init()
    {
        m_dir = std::make_unique<test::TempRunDir>();
        QVERIFY(QDir().mkpath(pdfFolder()));
        QVERIFY(m_template.install());
        m_clock = std::make_unique<FixedClock>(at("2025-01-15 09:00:00"));
        m_messages = std::make_unique<ui::MessageScript>();
        m_owner = std::make_unique<QWidget>();
        ReceiptQueue::setPdfFolder(pdfFolder());
        QVERIFY(config::writeKey(config::keys::kTitle, QStringLiteral("青柠美发")));
        QVERIFY(config::writeKey(rk::kEnabled, config::kTrue));
        QVERIFY(config::writeKey(rk::kHeader, QStringLiteral("欢迎光临")));
        QVERIFY(config::writeKey(rk::kFooter, QStringLiteral("谢谢惠顾")));
    }

    void cleanup()
    {
        // Every job ends before the next test's run directory.
        QSignalSpy done(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        ReceiptQueue::instance().reprint(nullptr, ledger::Row{});
        QVERIFY(done.wait(20000));
        QVERIFY2(m_messages->unexpected().isEmpty(), qPrintable(m_messages->texts().join('|')));
        m_owner.reset();
        m_messages.reset();
        ReceiptQueue::setPdfFolder({});
        m_clock.reset();
        rs().closeAll();
        rs().dropConnections();
        m_dir.reset();
    }

    void maskedCard_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("masked");
        QTest::newRow("bank-like") << "6222021234567890"
                                   << "6222********7890";
        QTest::newRow("eight") << "12345678"
                               << "12****78";
        QTest::newRow("four") << "1001"
                              << "1**1";
        QTest::newRow("three") << "123"
                               << "1*3";
        QTest::newRow("two") << "12"
                             << "12";
    }

    void maskedCard()
    {
        QFETCH(QString, card);
        QFETCH(QString, masked);
        QCOMPARE(desk::maskedCard(card), masked);
    }

    // Each operation's receipt: what was done, the balances after and the row's number.
    void receiptAfterEachKind()
    {
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        const QString card = QStringLiteral("88001234");
        auto &queue = ReceiptQueue::instance();

        const memberbook::Result made = memberbook::enrol(
            {card, QStringLiteral("王丽"), QStringLiteral("女"), QString(), memberdb::kCountCard,
             QStringLiteral("10"), QStringLiteral("300"), QStringLiteral("2025年1月15日")},
            kWho);
        QVERIFY(made.ok());
        queue.afterOperation(m_owner.get(), card);
        QString text = nextReceipt(spy, 1);
        for (const char *part :
             {"青柠美发", "欢迎光临", "谢谢惠顾", "2025-01-15 09:00:00", "操作员：甲", "王丽",
              "卡号：88****34", "业务：开卡", "次数：+10", "金额：+300", "剩余次数：10",
              "余额：300", "积分余额：300", "流水号：1"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
        QVERIFY(!text.contains(card));

        const int r = made.recordNumber;
        QVERIFY(memberbook::topUp(r, card, true, QStringLiteral("5"), QStringLiteral("200"), kWho)
                    .ok());
        queue.afterOperation(m_owner.get(), card);
        text = nextReceipt(spy, 2);
        for (const char *part :
             {"业务：充值", "次数：+5", "金额：+200", "剩余次数：15", "余额：500", "流水号：2"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));

        QVERIFY(memberbook::swipeVisits(r, card, QStringLiteral("2"), kWho).ok());
        queue.afterOperation(m_owner.get(), card);
        text = nextReceipt(spy, 3);
        for (const char *part : {"业务：刷卡", "次数：-2", "剩余次数：13", "流水号：3"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));

        QVERIFY(memberbook::exchangePoints(r, card, QStringLiteral("100"), kWho).ok());
        queue.afterOperation(m_owner.get(), card);
        text = nextReceipt(spy, 4);
        for (const char *part : {"业务：兑换", "积分：-100", "积分余额：400", "流水号：4"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));

        const QString money = QStringLiteral("9001");
        const memberbook::Result stored = memberbook::enrol(
            {money, QStringLiteral("陈明"), QStringLiteral("男"), QString(),
             memberdb::kStoredValueCard, QString(), QStringLiteral("100"), QString()},
            kWho);
        QVERIFY(stored.ok());
        QVERIFY(memberbook::swipeMoney(stored.recordNumber, money, QStringLiteral("25.5"),
                                       QStringLiteral("1"), kWho)
                    .ok());
        queue.afterOperation(m_owner.get(), money);
        text = nextReceipt(spy, 5);
        for (const char *part :
             {"卡号：9**1", "业务：刷卡", "金额：-25.5", "余额：74.5", "流水号：6"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
        QVERIFY(m_messages->shown().isEmpty());
    }

    void switchedOffPrintsNothing()
    {
        QVERIFY(config::writeKey(rk::kEnabled, config::kFalse));
        insertRows({kRows.at(0)});
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        ReceiptQueue::instance().afterOperation(m_owner.get(), QStringLiteral("1001"));
        // The queue keeps order: the reprint's receipt comes first and alone.
        ledger::Row row;
        row.seq = 77;
        ReceiptQueue::instance().reprint(m_owner.get(), row);
        QVERIFY(nextReceipt(spy, 1).contains(QStringLiteral("流水号：77")));
        QTest::qWait(0);
        QCOMPARE(spy.size(), 1);
    }

    void paperAndCopies_data()
    {
        QTest::addColumn<QString>("paper");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("widthMm");
        QTest::newRow("58 mm, one") << "58" << 1 << 58;
        QTest::newRow("80 mm, two") << "80" << 2 << 80;
    }

    void paperAndCopies()
    {
        QFETCH(QString, paper);
        QFETCH(int, copies);
        QFETCH(int, widthMm);
        QVERIFY(config::writeKey(rk::kPaper, paper));
        QVERIFY(config::writeKey(rk::kCopies, QString::number(copies)));
        insertRows({kRows.at(0)});
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        ReceiptQueue::instance().afterOperation(m_owner.get(), QStringLiteral("1001"));
        const QString text = nextReceipt(spy, 1);
        QCOMPARE(int(text.count(QStringLiteral("流水号：1"))), copies);

        const QString program = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
        QVERIFY(!program.isEmpty());
        QProcess p;
        p.start(program, {spy.first().at(0).toString()});
        QVERIFY(p.waitForFinished(60000));
        const QString info = QString::fromUtf8(p.readAllStandardOutput());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x")).match(info);
        QVERIFY2(m.hasMatch(), qPrintable(info));
        QCOMPARE(qRound(m.captured(1).toDouble() * 25.4 / 72), widthMm);
        QVERIFY2(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(copies))
                     .match(info)
                     .hasMatch(),
                 qPrintable(info));
    }

    // A printer that fails is told once, not at every operation; one that prints again is told
    // again when it next fails.
    void failureToldOnce()
    {
        insertRows({kRows.at(0)});
        QFile blocker(m_dir->file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ReceiptQueue::setPdfFolder(m_dir->file(QStringLiteral("blocker")));
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        m_messages->answerOk();
        for (int i = 0; i < 3; ++i)
            ReceiptQueue::instance().afterOperation(m_owner.get(), QStringLiteral("1001"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 20000);
        for (const QList<QVariant> &args : std::as_const(spy))
            QVERIFY(!args.at(1).toString().isEmpty());
        QCOMPARE(m_messages->shown().size(), 1);
        QCOMPARE(m_messages->shown().first().kind, ui::MessageKind::OkExclamation);
        QVERIFY(m_messages->texts().first().startsWith(QStringLiteral("小票打印失败")));

        ReceiptQueue::setPdfFolder(pdfFolder());
        ReceiptQueue::instance().afterOperation(m_owner.get(), QStringLiteral("1001"));
        QVERIFY(!nextReceipt(spy, 4).isEmpty());
        ReceiptQueue::setPdfFolder(m_dir->file(QStringLiteral("blocker")));
        m_messages->answerOk();
        ReceiptQueue::instance().afterOperation(m_owner.get(), QStringLiteral("1001"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 5, 20000);
        QCOMPARE(m_messages->shown().size(), 2);
        ReceiptQueue::setPdfFolder(pdfFolder());
    }

    // The history window prints the chosen row's receipt again.
    void historyReprintsARow()
    {
        insertRows(kRows);
        desk::showMemberHistory(m_owner.get(), QStringLiteral("1001"));
        auto *w = m_owner->findChild<desk::MemberHistoryWindow *>();
        QVERIFY(w);
        QSignalSpy loaded(w, &desk::MemberHistoryWindow::loaded);
        QVERIFY(loaded.wait(10000));
        auto *button = w->findChild<QPushButton *>(QStringLiteral("按钮_补打小票"));
        QVERIFY(button);
        QVERIFY(!button->isEnabled());
        auto *list = w->findChild<QTreeView *>(QStringLiteral("超级列表框_历史"));
        // Newest first: 12, 10, 3, 2, 1; the fourth is the first top-up.
        list->selectionModel()->select(list->model()->index(3, 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        QVERIFY(button->isEnabled());
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        QTest::mouseClick(button, Qt::LeftButton);
        const QString text = nextReceipt(spy, 1);
        for (const char *part :
             {"业务：充值", "金额：+100", "余额：600", "流水号：2", "2025-01-01 00:00:00", "1**1"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
        w->close();
    }
};

QTEST_MAIN(ReceiptsTest)
#include "tst_receipts.moc"
