// Receipts: one after each kind of operation, printed to PDF on a worker and read back with
// pdftotext; what each kind says for each card type, read from the text the desk sends; copies and
// paper; a printer failure told once while the operation stands, its receipt kept and printed
// later; a reprint from the history window and from the ledger page; the settings box's combos.
#include "ledgerfixture.h"

#include "config/config.h"
#include "desk/ledger/memberhistory.h"
#include "desk/ledger/receipt.h"
#include "desk/ledger/receiptprinter.h"
#include "desk/settings/receiptbox.h"
#include "shop/catalogue.h"
#include "shop/memberdb.h"
#include "shop/unprintedreceipts.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTreeView>
#include <QWheelEvent>

#include <optional>

using namespace md;
using namespace ledgertest;
using desk::ReceiptQueue;
namespace rk = desk::receiptkeys;

namespace {

// Tests the receipt path from ledger rows to printed pages: ReceiptQueue takes an operation, a
// sale or a reprint, builds the receipt on a worker and emits printed with the output file, an
// error and the text; here it writes PDFs into the run directory, which pdftotext and pdfinfo read
// back. receiptLines is also checked directly on hand-built ReceiptFacts, covering each kind and
// card type without the database. Failures come from a PDF folder that is a plain file or from
// setFakePrinter's check and send functions. init and cleanup reset the folder, fake printer and
// configuration, so each test starts with receipts enabled and ends with its jobs drained.
const memberbook::Actor kWho{QStringLiteral("甲"), QStringLiteral("前台电脑")};

// Returns nullopt when pdftotext is missing or fails; -layout keeps each label and its value on
// one line, so whole-line checks work.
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

// Every row gets sequence 41 and the same time; the name is 散客 for an empty card, points equal
// cents only for top-ups, and points after are fixed at 100000.
ledger::Row row(const QString &kind, const QString &card, qint64 visits, qint64 cents,
                qint64 visitsAfter, qint64 centsAfter, const QString &note = {})
{
    ledger::Row r;
    r.seq = 41;
    r.at = QStringLiteral("2025-01-15 09:00:00");
    r.operatorName = QStringLiteral("甲");
    r.kind = kind;
    r.card = card;
    r.name = card.isEmpty() ? QStringLiteral("散客") : QStringLiteral("王丽");
    r.visits = visits;
    r.cents = cents;
    r.points = kind == memberbook::kTopUp ? cents : 0;
    r.visitsAfter = visitsAfter;
    r.centsAfter = centsAfter;
    r.pointsAfter = 100000;
    r.note = note;
    return r;
}

// The receipts the table below reads, by name: each kind for the card types it comes on.
desk::ReceiptFacts factsFor(const QString &name)
{
    using desk::ReceiptRow;
    using memberbook::ItemLine;
    const QString card = QStringLiteral("6222021234567890");
    desk::ReceiptFacts f;
    // Stored-value is the default; cases for other card types overwrite it, and the walk-in sale
    // clears it.
    f.cardType = memberdb::kStoredValueCard;
    if (name == "money top-up, bonus") {
        // The fields after the row are the payment method, the given money and the given visits:
        // 55000 cents with 5000 given reads as amount +550, paid 500 and bonus +50.
        f.rows = {ReceiptRow{row(memberbook::kTopUp, card, 0, 55000, 0, 55000), "微信", 5000, 0}};
        f.givenAfter = {5000, 0};
    } else if (name == "money top-up" || name == "reprint") {
        f.rows = {ReceiptRow{row(memberbook::kTopUp, card, 0, 50000, 0, 50000), "现金", 0, 0}};
        if (name == "reprint")
            f.reprintedAt = QStringLiteral("2025-02-01 10:00:00");
    } else if (name == "vip swipe, lines") {
        f.cardType = memberdb::kVipCard;
        f.rows = {ReceiptRow{row(memberbook::kSwipe, card, 0, -31680, 0, 18320), {}, 0, 0}};
        // 2 at 18000 cents with rate 8800 gives 2 × 180 × 0.88 = 316.8, shown as 8.8折 and
        // 金额：316.8.
        f.lines = {ItemLine{"洗剪吹", "Tony", 2, 18000, 8800, 31680, 0, 0}};
    } else if (name == "money swipe, given part") {
        f.rows = {ReceiptRow{row(memberbook::kSwipe, card, 0, -10000, 0, 45000), {}, -1000, 0}};
        f.givenAfter = {4500, 0};
    } else if (name == "count swipe, lines") {
        f.cardType = memberdb::kCountCard;
        f.rows = {ReceiptRow{row(memberbook::kSwipe, card, -2, 0, 8, 30000), {}, 0, 0}};
        // No money on a count line: the seventh field, 2, is the visits it used, read as 2次.
        f.lines = {ItemLine{"剪发", "小王", 2, 0, 10000, 0, 2, 0}};
    } else if (name == "count top-up, given visits") {
        f.cardType = memberdb::kCountCard;
        f.rows = {ReceiptRow{row(memberbook::kTopUp, card, 12, 30000, 20, 60000), "支付宝", 0, 2}};
        f.givenAfter = {0, 2};
    } else if (name == "walk-in sale") {
        f.cardType.clear();
        // The note is set so the test can check that no 说明 line appears for a walk-in sale.
        f.rows = {ReceiptRow{row(memberbook::kSale, {}, 0, 0, 0, 0, "现金 88"), "现金", 0, 0}};
        f.lines = {ItemLine{"洗发", "小李", 1, 3800, 10000, 3800, 0, 0},
                   ItemLine{"护理", "小李", 1, 5000, 10000, 5000, 0, 0}};
    } else if (name == "refund, given written off") {
        // A refund of 200 plus a second row writing off 50 of given money, whose given part -5000
        // reads as 赠送冲销：-50.
        f.rows = {
            ReceiptRow{row(memberbook::kRefund, card, 0, -20000, 0, 25000, "搬家"), "现金", 0, 0},
            ReceiptRow{
                row(memberbook::kRefund, card, 0, -5000, 0, 20000, memberbook::kGivenWrittenOff),
                {},
                -5000,
                0}};
    }
    return f;
}

} // namespace

class ReceiptsTest : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    std::unique_ptr<test::TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_messages;
    std::unique_ptr<FixedClock> m_clock;
    // Owner widget passed to every queue call and to the history window.
    std::unique_ptr<QWidget> m_owner;

    // Tests swap this folder for a plain file to make every job fail to write.
    QString pdfFolder() const { return m_dir->file(QStringLiteral("pdf")); }

    // Waits for the next receipt and returns its text (empty on failure: see the test's output).
    QString nextReceipt(QSignalSpy &spy, int count)
    {
        // Waits until the spy holds at least count signals, so earlier receipts of the same test
        // are passed over; count is one-based.
        if (!QTest::qWaitFor([&] { return spy.size() >= count; }, 20000)) {
            qWarning("no receipt");
            return {};
        }
        const QList<QVariant> args = spy.at(count - 1);
        if (!args.at(1).toString().isEmpty()) {
            qWarning("receipt failed: %s", qPrintable(args.at(1).toString()));
            return {};
        }
        // Also empty when pdftotext is missing or fails.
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
        // Receipts go to PDFs in this folder until cleanup clears it.
        ReceiptQueue::setPdfFolder(pdfFolder());
        // The title is set only so the tests can check that it never reaches a receipt.
        QVERIFY(config::writeKey(config::keys::kTitle, QStringLiteral("某某软件")));
        QVERIFY(config::writeKey(rk::kShopName, QStringLiteral("青柠美发")));
        QVERIFY(config::writeKey(rk::kEnabled, config::kTrue));
        QVERIFY(config::writeKey(rk::kHeader, QStringLiteral("欢迎光临")));
        QVERIFY(config::writeKey(rk::kFooter, QStringLiteral("谢谢惠顾")));
    }

    void cleanup()
    {
        // Clears any fake printer so the next test prints to PDF again.
        desk::setFakePrinter({});
        ReceiptQueue::setPdfFolder(pdfFolder());
        // Every job ends before the next test's run directory.
        QSignalSpy done(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        // An empty-row reprint is queued last; since the queue keeps order, its signal means every
        // job of this test has ended before the run directory is removed.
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
        // Long cards keep four digits at each end, eight-digit ones two, three- and four-digit
        // ones one, and two digits stay unmasked.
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

        // A count card opened with 10 visits for 300: +10 visits, 300 paid, 300 points, sequence
        // 1.
        const memberbook::Result made = memberbook::enrol(
            {card, QStringLiteral("王丽"), QStringLiteral("女"), QString(), memberdb::kCountCard,
             QStringLiteral("10"), QStringLiteral("300"), QStringLiteral("2025年1月15日")},
            kWho);
        QVERIFY(made.ok());
        queue.afterOperation(m_owner.get(), card);
        QString text = nextReceipt(spy, 1);
        for (const char *part : {"青柠美发", "欢迎光临", "谢谢惠顾", "2025-01-15 09:00:00",
                                 "操作员：甲", "王丽", "卡号：88****34", "业务：开卡", "次数：+10",
                                 "实收：300", "剩余次数：10", "积分余额：300", "流水号：1"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
        // The full number never appears; 88001234 is masked as 88****34.
        QVERIFY(!text.contains(card));
        // The vendor's title is no header, and a count card holds no money.
        QVERIFY2(!text.contains(QStringLiteral("某某软件")), qPrintable(text));
        // 余额 is matched only at a line start or after a space, so 积分余额 does not count.
        QVERIFY2(!QRegularExpression(QStringLiteral("(^|\\s)余额")).match(text).hasMatch(),
                 qPrintable(text));

        const int r = made.recordNumber;
        // 5 more visits for 200: visits 10 + 5 = 15, points 300 + 200 = 500, sequence 2.
        QVERIFY(memberbook::topUp(r, card, true, QStringLiteral("5"), QStringLiteral("200"), kWho)
                    .ok());
        queue.afterOperation(m_owner.get(), card);
        text = nextReceipt(spy, 2);
        for (const char *part :
             {"业务：充值", "次数：+5", "实收：200", "剩余次数：15", "积分余额：500", "流水号：2"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));

        QVERIFY(memberbook::swipeVisits(r, card, QStringLiteral("2"), kWho).ok());
        queue.afterOperation(m_owner.get(), card);
        text = nextReceipt(spy, 3);
        for (const char *part : {"业务：刷卡", "次数：-2", "剩余次数：13", "流水号：3"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));

        // Exchanging 100 points leaves 500 − 100 = 400.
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
        // 100 − 25.5 leaves 74.5; the sequence is 6 because this card's enrolment came between.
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
        // With receipts switched off, afterOperation queues nothing, while an explicit reprint
        // still prints.
        QVERIFY(config::writeKey(rk::kEnabled, config::kFalse));
        insertRows({kRows.at(0)});
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        ReceiptQueue::instance().afterOperation(m_owner.get(), QStringLiteral("1001"));
        // The queue keeps order: the reprint's receipt comes first and alone.
        ledger::Row row;
        row.seq = 77;
        ReceiptQueue::instance().reprint(m_owner.get(), row);
        QVERIFY(nextReceipt(spy, 1).contains(QStringLiteral("流水号：77")));
        // Lets any late signal arrive before checking that only one receipt came.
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
        // Each copy repeats the whole receipt, so sequence 1 appears once per copy.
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
        // pdfinfo gives the width in points; × 25.4 / 72 is millimetres, so about 164.4 pt rounds
        // to 58.
        QCOMPARE(qRound(m.captured(1).toDouble() * 25.4 / 72), widthMm);
        // Each copy is its own page, so the page count equals the copies.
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
        // A plain file used as the PDF folder makes every job fail to write.
        QFile blocker(m_dir->file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ReceiptQueue::setPdfFolder(m_dir->file(QStringLiteral("blocker")));
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        m_messages->answerOk();
        // Three failing operations in a row give three failed signals but one message.
        for (int i = 0; i < 3; ++i)
            ReceiptQueue::instance().afterOperation(m_owner.get(), QStringLiteral("1001"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 20000);
        for (const QList<QVariant> &args : std::as_const(spy))
            QVERIFY(!args.at(1).toString().isEmpty());
        QCOMPARE(m_messages->shown().size(), 1);
        QCOMPARE(m_messages->shown().first().kind, ui::MessageKind::OkExclamation);
        QVERIFY(m_messages->texts().first().startsWith(QStringLiteral("小票打印失败")));

        // One good receipt in between clears the failure state, so the next failure is told again
        // and the count reaches two.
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

    // What a receipt says, by kind and card type: a count card never shows money it does not
    // hold, a money card its paid and given parts, lines and methods where there are any.
    void whatItSays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("lines");  // each must be there, as a line
        QTest::addColumn<QStringList>("absent"); // no line starts with these
        // A money card must show no remaining visits.
        const QStringList moneyOnly{"剩余次数"};
        QTest::newRow("money top-up, bonus") << "money top-up, bonus"
                                             << QStringList{"金额：+550",
                                                            "实收：500",
                                                            "赠送：+50",
                                                            "付款方式：微信",
                                                            "余额：550（本金500，赠送50）",
                                                            "卡类型：储蓄卡",
                                                            "卡号：6222********7890"}
                                             << moneyOnly;
        QTest::newRow("money top-up")
            << "money top-up" << QStringList{"金额：+500", "付款方式：现金", "余额：500"}
            << QStringList{"实收", "赠送", "其中", "剩余次数", "【补打】"};
        QTest::newRow("vip swipe, lines")
            << "vip swipe, lines"
            << QStringList{"洗剪吹 × 2", "  发型师：Tony  8.8折  金额：316.8", "金额：-316.8",
                           "余额：183.2", "卡类型：贵宾卡"}
            << QStringList{"剩余次数", "付款方式"};
        // Given part -1000 of -10000 splits as principal -90 and given -10; 4500 given after
        // splits the 450 balance into 405 and 45.
        QTest::newRow("money swipe, given part")
            << "money swipe, given part"
            << QStringList{"金额：-100", "其中本金：-90", "其中赠送：-10",
                           "余额：450（本金405，赠送45）"}
            << moneyOnly;
        // A count card shows no money line although its row has centsAfter 30000.
        QTest::newRow("count swipe, lines")
            << "count swipe, lines"
            << QStringList{"剪发 × 2", "  发型师：小王  2次", "次数：-2", "剩余次数：8"}
            << QStringList{"余额", "金额", "实收", "付款方式"};
        // 12 visits of which 2 given; remaining 20 with 2 given comes from visitsAfter and
        // givenAfter.
        QTest::newRow("count top-up, given visits")
            << "count top-up, given visits"
            << QStringList{"次数：+12", "其中赠送：+2次", "实收：300", "付款方式：支付宝",
                           "剩余次数：20（其中赠送2次）"}
            << QStringList{"余额", "金额"};
        // An empty card gives 散客 and no card, balance, points or visits lines; 38 + 50 = 88 total.
        QTest::newRow("walk-in sale")
            << "walk-in sale"
            << QStringList{"会员：散客", "洗发 × 1",       "  发型师：小李  金额：38",
                           "合计：88",   "付款方式：现金", "流水号：41"}
            << QStringList{"卡号", "余额", "积分余额", "剩余次数", "说明"};
        QTest::newRow("refund, given written off")
            << "refund, given written off"
            << QStringList{"业务：退款", "退款：200",     "退款方式：现金",
                           "原因：搬家", "赠送冲销：-50", "余额：200"}
            << QStringList{"剩余次数", "金额"};
        // reprintedAt adds the mark and the reprint time, while the original time stays.
        QTest::newRow("reprint") << "reprint"
                                 << QStringList{"【补打】", "补打时间：2025-02-01 10:00:00",
                                                "时间：2025-01-15 09:00:00"}
                                 << QStringList{};
    }

    void whatItSays()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, absent);
        // Settings as init stored them, so the first line is the shop name.
        const desk::ReceiptSettings settings = desk::ReceiptSettings::stored();
        const QStringList got = desk::receiptLines(factsFor(name), settings);
        const QString text = got.join('\n');
        QCOMPARE(got.value(0), QStringLiteral("青柠美发"));
        for (const QString &line : std::as_const(lines))
            QVERIFY2(got.contains(line), qPrintable(line + "\n" + text));
        for (const QString &start : std::as_const(absent))
            for (const QString &line : got)
                QVERIFY2(!line.startsWith(start), qPrintable(start + "\n" + text));
        QVERIFY2(!text.contains(QStringLiteral("某某软件")), qPrintable(text));
    }

    // The receipts the desk sends after real operations read the ledger's method, bonus and
    // lines; a walk-in sale has one too.
    void operationsReadBack()
    {
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        const QString card = QStringLiteral("9001");
        // 5000 given cents on top of 500 opened; the receipt text is the signal's third argument,
        // so no PDF is read.
        const memberbook::Result made = memberbook::enrolWithBonus(
            {card, QStringLiteral("陈明"), QStringLiteral("男"), QString(),
             memberdb::kStoredValueCard, QString(), QStringLiteral("500"), QString()},
            5000, 0, kWho, QStringLiteral("微信"));
        QVERIFY(made.ok());
        ReceiptQueue::instance().afterOperation(m_owner.get(), card);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 20000);
        QString text = spy.at(0).at(2).toString();
        for (const char *part : {"金额：+550", "实收：500", "赠送：+50", "付款方式：微信",
                                 "余额：550（本金500，赠送50）", "卡类型：储蓄卡"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));

        // A sale needs the catalogue tables.
        QVERIFY(catalogue::ensureTables());
        const QList<memberbook::ItemLine> lines{
            {QStringLiteral("洗发"), QStringLiteral("小李"), 2, 2000, 9000, 3600, 0, 0}};
        const memberbook::Result sold = memberbook::sale(lines, kWho, QStringLiteral("支付宝"));
        QVERIFY2(sold.ok(), qPrintable(QString::number(int(sold.outcome)) + sold.error));
        // 2 × 20 at rate 9000 gives 36, read back as 9折 and 合计：36.
        ReceiptQueue::instance().afterSale(m_owner.get(), kWho);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 20000);
        text = spy.at(1).at(2).toString();
        for (const char *part : {"会员：散客", "洗发 × 2", "9折", "合计：36", "付款方式：支付宝"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
        QVERIFY(m_messages->shown().isEmpty());
    }

    // A queue that refuses jobs: told once with what to do, the receipts kept; printed later
    // from the list, each leaving it, marked as printed again. The operations stand.
    void refusedReceiptsKeptAndPrintedLater()
    {
        // No PDF folder, so jobs go through the fake printer, whose check here always reports a
        // refusing queue.
        ReceiptQueue::setPdfFolder({});
        QStringList sent;
        desk::setFakePrinter(
            {[](const QString &) { return QStringLiteral("打印机“小票机”不接受打印任务"); }, {}});
        insertRows({kRows.at(0), kRows.at(1)});
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        QSignalSpy kept(&ReceiptQueue::instance(), &ReceiptQueue::unprintedChanged);
        m_messages->answerOk();
        // Reprints by sequence for rows 1 and 2; both are refused and kept.
        ReceiptQueue::instance().reprint(m_owner.get(), qint64(1));
        ReceiptQueue::instance().reprint(m_owner.get(), qint64(2));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 20000);
        QCOMPARE(m_messages->shown().size(), 1);
        const QString told = m_messages->texts().first();
        QVERIFY2(told.contains(QStringLiteral("不接受打印任务")) &&
                     told.contains(QStringLiteral("补打未打印小票")),
                 qPrintable(told));
        // unprintedChanged carries the number of kept receipts.
        QCOMPARE(kept.last().at(0).toInt(), 2);
        Expected<QList<unprinted::Receipt>> list = unprinted::read(unprinted::filePath());
        QVERIFY(list);
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->at(0).seq, 1);
        QVERIFY(list->at(0).reason.contains(QStringLiteral("不接受")));

        // The printer is back: the kept receipts print, and the list empties.
        desk::setFakePrinter({[](const QString &) { return QString(); },
                              [&sent](const QString &, const QStringList &lines) {
                                  sent.append(lines.join('\n'));
                                  return QString();
                              }});
        ReceiptQueue::instance().printUnprinted(m_owner.get());
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 4, 20000);
        QCOMPARE(sent.size(), 2);
        // Receipts printed from the list carry the reprint time from the fixed clock.
        QVERIFY2(sent.at(0).contains(QStringLiteral("流水号：1")) &&
                     sent.at(0).contains(QStringLiteral("补打时间：2025-01-15 09:00:00")),
                 qPrintable(sent.at(0)));
        QCOMPARE(kept.last().at(0).toInt(), 0);
        QVERIFY(!QFile::exists(unprinted::filePath()));
        // Printing the kept list tells nothing new.
        QCOMPARE(m_messages->shown().size(), 1);
    }

    // The settings box: a wheel over an unfocused printer or paper combo changes nothing; the
    // shop's name is asked for once at the first receipt setting; a chosen printer is checked.
    void settingsBox()
    {
        // An empty shop name makes the box ask for it at the first receipt setting.
        QVERIFY(config::writeKey(rk::kShopName, QString()));
        QVERIFY(config::writeKey(rk::kPaper, QStringLiteral("58")));
        // The check reports every printer as not found, which the box shows in a note.
        desk::setFakePrinter(
            {[](const QString &p) { return QStringLiteral("找不到打印机“%1”").arg(p); }, {}});
        QWidget window;
        auto *box = new desk::ReceiptBox(&window);
        window.show();
        auto *paper = box->findChild<QComboBox *>(QStringLiteral("组合框_小票纸宽"));
        auto *printer = box->findChild<QComboBox *>(QStringLiteral("组合框_小票打印机"));
        QVERIFY(paper && printer);
        QCOMPARE(paper->currentIndex(), 0);
        for (QComboBox *combo : {paper, printer}) {
            const int before = combo->currentIndex();
            // One notch down (-120) over a combo that does not have focus.
            QWheelEvent down(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(),
                             QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                             false);
            QApplication::sendEvent(combo, &down);
            QCOMPARE(combo->currentIndex(), before);
        }
        // The stored paper width is unchanged as well.
        QCOMPARE(desk::ReceiptSettings::stored().paperMm, 58);

        printer->addItem(QStringLiteral("小票机"));
        m_messages->answerOk();
        // Emitted by hand as a user's choice would be.
        printer->activated(printer->count() - 1);
        QCOMPARE(m_messages->shown().size(), 1);
        QVERIFY(m_messages->texts().first().contains(QStringLiteral("店名")));
        // Retried because the note need not appear at once.
        QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("提示_小票打印机")));
        auto *note = window.findChild<QWidget *>(QStringLiteral("提示_小票打印机"));
        QVERIFY(note->property("text").toString().contains(QStringLiteral("找不到打印机“小票机”")));
        // Asked once only.
        paper->activated(1);
        QCOMPARE(m_messages->shown().size(), 1);
        auto *name = box->findChild<QLineEdit *>(QStringLiteral("编辑框_店名"));
        name->setText(QStringLiteral("街角理发"));
        // The name is stored when editing finishes.
        name->editingFinished();
        QCOMPARE(desk::ReceiptSettings::stored().shopName, QStringLiteral("街角理发"));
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
        // Reprint stays disabled until a row is chosen.
        QVERIFY(!button->isEnabled());
        auto *list = w->findChild<QTreeView *>(QStringLiteral("超级列表框_历史"));
        // Newest first: 12, 10, 3, 2, 1; the fourth is the first top-up.
        list->selectionModel()->select(list->model()->index(3, 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        QVERIFY(button->isEnabled());
        QSignalSpy spy(&ReceiptQueue::instance(), &ReceiptQueue::printed);
        QTest::mouseClick(button, Qt::LeftButton);
        // The reprint keeps the row's own time and adds the mark with the clock's time.
        const QString text = nextReceipt(spy, 1);
        for (const char *part :
             {"业务：充值", "金额：+100", "余额：600", "流水号：2", "2025-01-01 00:00:00", "1**1",
              "【补打】", "补打时间：2025-01-15 09:00:00"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + ("\n" + text)));
        w->close();
    }
};

QTEST_MAIN(ReceiptsTest)
#include "tst_receipts.moc"
