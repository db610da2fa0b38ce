// The ledger page: its filters driven through the controls, the totals under the list, rows read
// in batches and a newer query replacing an older one, a business administrator's own rows, and
// the page's button on the main window; any row's receipt printed again, and the receipts a
// printer lost.
#include "ledgerfixture.h"

#include "desk/ledger/ledgerpage.h"
#include "desk/ledger/receipt.h"
#include "desk/ledger/receiptprinter.h"
#include "shop/unprintedreceipts.h"
#include "support/deskshell.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolBar>
#include <QTreeView>

using namespace md;
using namespace ledgertest;
using desk::LedgerPage;

namespace {

using Seqs = QList<qint64>;

// Looks up each sequence number in kRows and collects its time, keeping the order of seqs rather
// than the order of kRows. The expected lists below are therefore written in the order the page
// shows them, newest first, e.g. {9, 11, 8, 7}. A seq missing from kRows adds nothing, so a
// mistyped number shortens the list instead of failing here.
QStringList timesOf(const Seqs &seqs)
{
    QStringList out;
    for (const qint64 seq : seqs)
        for (const FixtureRow &r : kRows)
            if (r.seq == seq)
                out.append(r.at);
    return out;
}

// Reads the texts from index 0 to count()-1, so a comparison checks both which items a box offers
// and their order.
QStringList itemsOf(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

} // namespace

// init() gives every slot a fresh run directory, a clock fixed at noon on 2025-01-15 and a message
// script. Each slot calls start() to insert rows and build the page, then drives its controls.
// Waits go through query(), which blocks on LedgerPage::queryFinished. cleanup() destroys the
// window first and then fails the slot on any message the script did not expect.
class LedgerPageTest : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    std::unique_ptr<test::TempRunDir> m_dir;
    std::unique_ptr<FixedClock> m_clock;
    std::unique_ptr<ui::MessageScript> m_messages;
    // Lives for the whole test case rather than one slot, so init() resets its name and start()
    // points its window at the new window.
    test::StandInDesk m_desk{kFirstOperator};
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as a child widget; the pointer dangles once m_window is reset, which is
    // why cleanup() nulls it.
    LedgerPage *m_page = nullptr;

    // A page over the January rows; today is 2025-01-15.
    void start(const QList<FixtureRow> &rows = kRows)
    {
        // Rows go in before the page is constructed, so the first read on showPage() already sees
        // them.
        insertRows(rows);
        m_window = std::make_unique<QWidget>();
        m_window->resize(911, 520);
        m_desk.window = m_window.get();
        m_page = new LedgerPage(m_desk, m_window.get());
        m_page->setGeometry(0, 0, 911, 520);
        m_window->show();
    }

    template <typename T = QWidget> T *control(const char *name) const
    {
        // Finds the control by object name; a wrong name or type gives null, and the callers use
        // the result directly.
        return m_page->findChild<T *>(QString::fromUtf8(name));
    }
    QAbstractItemModel *list() const { return control<QTreeView>("超级列表框_账目")->model(); }
    QStringList times() const { return shownColumn(list(), QStringLiteral("时间")); }
    QString totals() const { return control<QLabel>("标签_账目合计")->text(); }

    // Runs action and waits for the query it ends with.
    bool query(const std::function<void()> &action)
    {
        // The spy is made before the action runs, so a queryFinished emitted during the action
        // still counts. Then isEmpty() is false and there is no wait; otherwise it waits up to 20
        // s and returns false on timeout.
        QSignalSpy finished(m_page, &LedgerPage::queryFinished);
        action();
        return !finished.isEmpty() || finished.wait(20000);
    }
    bool clickQuery()
    {
        return query(
            [this] { QTest::mouseClick(control<QPushButton>("按钮_账目查询"), Qt::LeftButton); });
    }
    static void choose(QComboBox *box, const QString &text)
    {
        // findText() gives -1 for a missing item, and setCurrentIndex(-1) clears the selection.
        // The warning is the only trace here; the test fails later on a comparison.
        if (box->findText(text) < 0)
            qWarning("no item %s", qPrintable(text));
        box->setCurrentIndex(box->findText(text));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps the application running when a slot's window is destroyed, since later slots still
        // wait on signals and run QTRY loops.
        QApplication::setQuitOnLastWindowClosed(false);
        // Validity is checked once here; init() installs the template again before every slot.
        QVERIFY(m_template.isValid());
    }

    void init()
    {
        m_dir = std::make_unique<test::TempRunDir>();
        // Today, 昨天, 本周 and 本月 in the fixture rows are all measured from this instant, and kToday
        // is the date it falls on.
        m_clock = std::make_unique<FixedClock>(at("2025-01-15 12:00:00"));
        m_messages = std::make_unique<ui::MessageScript>();
        // businessAdministratorSeesOwnRows and the main-window test change the name, so every slot
        // starts again as 甲.
        m_desk.name = QStringLiteral("甲");
        QVERIFY(m_template.install());
    }

    void cleanup()
    {
        // The page goes while the clock, run directory and message script it may still use are
        // alive. Unexpected messages are copied out before the script is reset, and the QVERIFY
        // comes last so all teardown happens even when it fails.
        m_window.reset(); // the page waits for its reads
        m_page = nullptr;
        QStringList unexpected;
        for (const ui::ShownMessage &m : m_messages->unexpected())
            unexpected.append(m.text);
        m_messages.reset();
        m_clock.reset();
        m_dir.reset();
        // All unexpected texts are joined with | so one failure message shows every one of them.
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u'|')));
    }

    void controlsAndTheirDefaults()
    {
        start();
        QCOMPARE(control<QGroupBox>("分组框_账目")->title(), QStringLiteral("账目查询"));
        QCOMPARE(itemsOf(control<QComboBox>("组合框_账目期间")),
                 (QStringList{"今天", "昨天", "本周", "本月", "时间段"}));
        QCOMPARE(itemsOf(control<QComboBox>("组合框_账目类型")),
                 (QStringList{"全部类型", "开卡", "充值", "刷卡", "兑换", "修改", "注销", "期初",
                              "导入", "散客", "换卡", "退款"}));
        QCOMPARE(itemsOf(control<QComboBox>("组合框_账目操作员")), QStringList{"全部操作员"});
        // The range boxes start on this month and wait for 时间段.
        auto *first = control<QDateEdit>("日期框_账目起始");
        auto *last = control<QDateEdit>("日期框_账目截止");
        // Defaults follow the fixed clock: the first of its month and today.
        QCOMPARE(first->date(), QDate(2025, 1, 1));
        QCOMPARE(last->date(), kToday);
        QVERIFY(!first->isEnabled() && !last->isEnabled());
        QVERIFY(control<QLineEdit>("编辑框_账目会员"));
        QStringList headings;
        // Headings come from the model's horizontal header data, in column order.
        for (int c = 0; c < list()->columnCount(); ++c)
            headings.append(list()->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(headings, (QStringList{"时间", "类型", "会员卡号", "会员姓名", "次数变动",
                                        "金额变动", "积分变动", "刷卡次数", "剩余次数", "余额",
                                        "累计积分", "付款方式", "操作员", "机器", "备注"}));

        // Shown, it reads today's rows and offers every operator of the ledger.
        QVERIFY(query([this] { m_page->showPage(); }));
        // Today's four rows ordered by time, not by sequence number: row 11 falls between 9 and 8.
        QCOMPARE(times(), timesOf({9, 11, 8, 7}));
        // QTRY because the operator names arrive after the rows; the expected order puts 乙 before
        // 甲.
        QTRY_COMPARE(itemsOf(control<QComboBox>("组合框_账目操作员")),
                     (QStringList{"全部操作员", "乙", "甲"}));
        QCOMPARE(QApplication::focusWidget(), control<QWidget>("编辑框_账目会员"));
        // The third of today's rows, compared cell by cell against the headings above, with empty
        // strings where the page shows nothing.
        QCOMPARE(shownRows(list()).at(2),
                 (QStringList{"2025-01-15 09:30:00", "修改", "1002", "陈小明", "", "", "", "", "0",
                              "74.5", "90", "", "乙", "前台电脑", "会员姓名:陈明 → 陈小明"}));
    }

    // How each row was paid, empty for rows without a method (the older ones).
    void showsEachRowsPaymentMethod()
    {
        // A copy of the fixture in which only row 6 gets a payment method.
        QList<FixtureRow> rows = kRows;
        for (FixtureRow &r : rows)
            if (r.seq == 6)
                r.method = QStringLiteral("支付宝");
        start(rows);
        QVERIFY(query([this] { m_page->showPage(); }));
        choose(control<QComboBox>("组合框_账目期间"), QStringLiteral("本周"));
        QVERIFY(clickQuery());
        QCOMPARE(times(), timesOf({14, 10, 9, 11, 8, 7, 6, 5, 4}));
        // Row 6 is the seventh row of 本周 in the order above, so only that cell holds 支付宝.
        QCOMPARE(shownColumn(list(), QStringLiteral("付款方式")),
                 (QStringList{"", "", "", "", "", "", "支付宝", "", ""}));
    }

    // Each row gives a period, then an operator, kind and member text, where an empty string
    // leaves that control at its default, then the expected seqs newest first.
    void filtersThroughTheControls_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("member");
        QTest::addColumn<Seqs>("expected");
        QTest::newRow("today") << "今天"
                               << ""
                               << ""
                               << "" << Seqs{9, 11, 8, 7};
        QTest::newRow("yesterday") << "昨天"
                                   << ""
                                   << ""
                                   << "" << Seqs{6, 5};
        QTest::newRow("this week") << "本周"
                                   << ""
                                   << ""
                                   << "" << Seqs{14, 10, 9, 11, 8, 7, 6, 5, 4};
        QTest::newRow("this month") << "本月"
                                    << ""
                                    << ""
                                    << "" << Seqs{13, 14, 10, 9, 11, 8, 7, 6, 5, 4, 3, 2};
        // Of the twelve rows this month, five are of kind 刷卡.
        QTest::newRow("kind") << "本月"
                              << ""
                              << "刷卡"
                              << "" << Seqs{13, 11, 7, 4, 3};
        QTest::newRow("operator") << "本月"
                                  << "乙"
                                  << ""
                                  << "" << Seqs{13, 14, 8, 6, 4, 3};
        // The member text matches part of a member name as well as a card number.
        QTest::newRow("part of a name") << "本月"
                                        << ""
                                        << ""
                                        << "小" << Seqs{13, 11, 8, 7, 6};
        QTest::newRow("card number") << "本周"
                                     << ""
                                     << ""
                                     << "1002" << Seqs{8, 5, 4};
        // The filters intersect. 乙's month rows {13, 14, 8, 6, 4, 3} and the 刷卡 rows {13, 11, 7,
        // 4, 3} share {13, 4, 3}, and the card 1002 leaves {13, 4}.
        QTest::newRow("all together") << "本月"
                                      << "乙"
                                      << "刷卡"
                                      << "1002" << Seqs{13, 4};
        // Nothing matches, so the list is empty and the totals still begin 合计：共 0 笔.
        QTest::newRow("nothing") << "昨天"
                                 << "甲"
                                 << "注销"
                                 << "" << Seqs{};
    }

    void filtersThroughTheControls()
    {
        QFETCH(QString, period);
        QFETCH(QString, operatorName);
        QFETCH(QString, kind);
        QFETCH(QString, member);
        QFETCH(Seqs, expected);
        start();
        QVERIFY(query([this] { m_page->showPage(); }));
        auto *operators = control<QComboBox>("组合框_账目操作员");
        // The operator box is filled only after the first query, with 全部操作员 plus two names;
        // choosing 乙 or 甲 earlier would find no item.
        QTRY_COMPARE(operators->count(), 3);
        choose(control<QComboBox>("组合框_账目期间"), period);
        if (!operatorName.isEmpty())
            choose(operators, operatorName);
        if (!kind.isEmpty())
            choose(control<QComboBox>("组合框_账目类型"), kind);
        auto *memberBox = control<QLineEdit>("编辑框_账目会员");
        memberBox->setText(member);
        // Return in the member box starts the query that is waited on.
        QVERIFY(query([memberBox] { QTest::keyClick(memberBox, Qt::Key_Return); }));
        QCOMPARE(times(), timesOf(expected));
        // Only the count is checked here; the full totals text is covered by totalsUnderTheList.
        QVERIFY(totals().startsWith(QStringLiteral("合计：共 %1 笔").arg(expected.size())));
        // 查询 reads the same again.
        QVERIFY(clickQuery());
        QCOMPARE(times(), timesOf(expected));
    }

    void eachFilterControlStartsAQuery()
    {
        start();
        QVERIFY(query([this] { m_page->showPage(); }));
        QTRY_COMPARE(control<QComboBox>("组合框_账目操作员")->count(), 3);
        // Changing any one filter control starts a query by itself, without the 查询 button.
        QVERIFY(query([this] { choose(control<QComboBox>("组合框_账目期间"), "本月"); }));
        // All twelve rows of this month.
        QCOMPARE(times().size(), 12);
        QVERIFY(query([this] { choose(control<QComboBox>("组合框_账目操作员"), "甲"); }));
        // Choosing 甲 keeps the period, leaving 甲's six rows this month.
        QCOMPARE(times(), timesOf({10, 9, 11, 7, 5, 2}));
        QVERIFY(query([this] { choose(control<QComboBox>("组合框_账目类型"), "充值"); }));
        // The kind narrows the period and operator already chosen rather than replacing them.
        QCOMPARE(times(), timesOf({10, 2}));
    }

    void rangeThroughTheDateBoxes()
    {
        start();
        QVERIFY(query([this] { m_page->showPage(); }));
        auto *first = control<QDateEdit>("日期框_账目起始");
        auto *last = control<QDateEdit>("日期框_账目截止");
        // Switching to 时间段 enables the date boxes and queries at once with their default range.
        QVERIFY(query([this] { choose(control<QComboBox>("组合框_账目期间"), "时间段"); }));
        QVERIFY(first->isEnabled() && last->isEnabled());
        // From the first of the month to today: tomorrow's rows stay out.
        QCOMPARE(times(), timesOf({9, 11, 8, 7, 6, 5, 4, 3, 2}));
        // The range crosses the year end and includes both days. Row 1 is not in 本月, so it falls
        // on 2024-12-31.
        first->setDate(QDate(2024, 12, 31));
        last->setDate(QDate(2025, 1, 1));
        QVERIFY(clickQuery());
        QCOMPARE(times(), timesOf({2, 1}));
        // A date changed by itself is taken once the typing pauses.
        QVERIFY(query([last] { last->setDate(QDate(2025, 1, 12)); }));
        QCOMPARE(times(), timesOf({3, 2, 1}));
        // Given the wrong way round, the same days.
        first->setDate(QDate(2025, 1, 12));
        last->setDate(QDate(2024, 12, 31));
        QVERIFY(clickQuery());
        QCOMPARE(times(), timesOf({3, 2, 1}));
    }

    void totalsUnderTheList_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("text");
        // Count, then signed sums of times, amount and points, then the swipe count, separated by
        // full-width spaces. Positive sums carry +, negative ones -, and zero none, as in 次数 0.
        QTest::newRow("today") << "今天"
                               << "合计：共 4 笔　次数 -5　金额 -21　积分 -1　刷卡 3 次";
        QTest::newRow("this month")
            << "本月"
            << "合计：共 12 笔　次数 -3　金额 +419.5　积分 +464.5　刷卡 6 次";
        QTest::newRow("yesterday") << "昨天"
                                   << "合计：共 2 笔　次数 0　金额 +300　积分 +290　刷卡 0 次";
    }

    void totalsUnderTheList()
    {
        QFETCH(QString, period);
        QFETCH(QString, text);
        start();
        QVERIFY(query([this] { m_page->showPage(); }));
        // Today is already chosen after showPage(). Choosing it again would not change the current
        // index and could leave query() waiting for a signal that never comes.
        if (period != QStringLiteral("今天"))
            QVERIFY(query([&] { choose(control<QComboBox>("组合框_账目期间"), period); }));
        QCOMPARE(totals(), text);
    }

    void businessAdministratorSeesOwnRows()
    {
        // The name is set before start() so the page is built for 乙, and the restriction is
        // applied before the first query.
        m_desk.name = QStringLiteral("乙");
        start();
        m_page->restrictToOwnRows();
        QVERIFY(query([this] { m_page->showPage(); }));
        auto *operators = control<QComboBox>("组合框_账目操作员");
        // The operator box is locked and offers only the logged-in name.
        QVERIFY(!operators->isEnabled());
        QCOMPARE(itemsOf(operators), QStringList{"乙"});
        QCOMPARE(times(), timesOf({8}));
        QVERIFY(query([this] { choose(control<QComboBox>("组合框_账目期间"), "本月"); }));
        // The same six rows as choosing operator 乙 in filtersThroughTheControls.
        QCOMPARE(times(), timesOf({13, 14, 8, 6, 4, 3}));
        QCOMPARE(shownColumn(list(), QStringLiteral("操作员")), QStringList(6, "乙"));
        // Looking for another's member finds only the own rows of that member.
        control<QLineEdit>("编辑框_账目会员")->setText(QStringLiteral("1001"));
        QVERIFY(clickQuery());
        // Of card 1001's rows, only row 3 is 乙's.
        QCOMPARE(times(), timesOf({3}));
        // A new query does not refill the restricted operator box.
        QCOMPARE(itemsOf(operators), QStringList{"乙"});
    }

    void longListsStopAtTheLimitWhileTheTotalsCountEveryRow()
    {
        start();
        // With the limit at three, the list keeps the newest three rows of the month. The totals
        // match the full this-month totals, with a note on how many rows are listed.
        m_page->setListLimit(3);
        QVERIFY(query([this] { m_page->showPage(); }));
        QVERIFY(query([this] { choose(control<QComboBox>("组合框_账目期间"), "本月"); }));
        QCOMPARE(times(), timesOf({13, 14, 10}));
        QCOMPARE(totals(), QStringLiteral("合计：共 12 笔　次数 -3　金额 +419.5　积分 +464.5　刷卡 "
                                          "6 次（列表只显示最新的 3 笔）"));
    }

    void manyRowsArriveInBatchesNewestFirst()
    {
        QList<FixtureRow> rows = kRows;
        // 6000 more rows today from 10:00, with i % 3600 seconds added so many times repeat, over
        // 50 card numbers. Each row's amount field of -100 adds -1 to the shown amount, so today's
        // -21 becomes -6021 over 4 + 6000 = 6004 rows.
        for (int i = 0; i < 6000; ++i)
            rows.append({100 + i,
                         QDateTime(kToday, QTime(10, 0))
                             .addSecs(i % 3600)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         "甲", "swipe", QString::number(5000 + i % 50), "客人", 0, -100, 0, 1});
        start(rows);
        // Connected before showPage(); more than one rowsInserted means the rows reached the model
        // in several batches.
        QSignalSpy inserted(list(), &QAbstractItemModel::rowsInserted);
        QVERIFY(query([this] { m_page->showPage(); }));
        QCOMPARE(list()->rowCount(), 6004);
        QVERIFY2(inserted.count() > 1, "the rows came in one piece");
        const QStringList shown = times();
        // Fixed-width yyyy-MM-dd HH:mm:ss strings compare like the times they hold; >= allows the
        // repeated times.
        for (int i = 1; i < shown.size(); ++i)
            QVERIFY2(shown.at(i - 1) >= shown.at(i), qPrintable(shown.at(i)));
        QVERIFY(totals().startsWith(QStringLiteral("合计：共 6004 笔　次数 -5　金额 -6021　")));
    }

    void aNewQueryDropsTheRowsOfTheOldOne()
    {
        // 6000 rows on 2025-01-02, inside 本月 but not 昨天.
        QList<FixtureRow> rows = kRows;
        for (int i = 0; i < 6000; ++i)
            rows.append(
                {100 + i, "2025-01-02 10:00:00", "甲", "swipe", "5000", "客人", 0, -100, 0, 1});
        start(rows);
        QVERIFY(query([this] { m_page->showPage(); }));
        // Both choices happen in one action, so the month query with its 6000 extra rows is
        // followed at once by the one for 昨天. Only yesterday's two rows and their totals may
        // remain.
        QVERIFY(query([this] {
            choose(control<QComboBox>("组合框_账目期间"), "本月");
            choose(control<QComboBox>("组合框_账目期间"), "昨天");
        }));
        QCOMPARE(times(), timesOf({6, 5}));
        QCOMPARE(totals(),
                 QStringLiteral("合计：共 2 笔　次数 0　金额 +300　积分 +290　刷卡 0 次"));
    }

    void missingMemberFileIsReported()
    {
        start();
        // The member file is deleted and everything rs() holds open is closed, so the next read
        // has to find the file.
        QVERIFY(QFile::remove(memberDatabasePath()));
        rs().closeAll();
        // The script answers OK to the message expected next; its text is compared once the query
        // ends.
        m_messages->answerOk();
        QVERIFY(query([this] { m_page->showPage(); }));
        QCOMPARE(m_messages->texts(), QStringList{memberdb::kFileMissing});
        // When the file is missing, the list stays empty and the totals label is blank.
        QCOMPARE(list()->rowCount(), 0);
        QCOMPARE(totals(), QString());
    }

    // --- on the main window ----------------------------------------------------------------

    // Every row's receipt can be printed again from the page, a walk-in sale's and a refund's
    // too; the receipts a printer lost are printed from it and leave the list.
    void reprintsAnyRow()
    {
        // One lost receipt for row 7 is queued before the page is built, so the lost-receipts
        // button shows (1).
        QVERIFY(unprinted::add(unprinted::filePath(), {7, QStringLiteral("2025-01-15 00:00:01"),
                                                       QStringLiteral("打印机已停止")}));
        QList<FixtureRow> rows = kRows;
        // A walk-in sale without a card number, and a refund whose amount field of -5000 is
        // printed as 退款：50.
        rows.append(
            {20, "2025-01-15 10:00:00", "甲", "sale", "", "散客", 0, 0, 0, 0, 0, 0, 0, "现金 88"});
        rows.append({21, "2025-01-15 10:30:00", "甲", "refund", "1003", "林小雨", 0, -5000, 0, 0, 0,
                     23800, 30000, "搬家"});
        QStringList sent;
        // The second handler records each receipt as its lines joined with newlines. Both handlers
        // return an empty string.
        desk::setFakePrinter({[](const QString &) { return QString(); },
                              [&sent](const QString &, const QStringList &lines) {
                                  sent.append(lines.join(u'\n'));
                                  return QString();
                              }});
        // Puts the default printer back even when a QVERIFY returns early from this slot.
        const auto restore = qScopeGuard([] { desk::setFakePrinter({}); });
        start(rows);
        QVERIFY(query([this] { m_page->showPage(); }));
        auto *reprint = control<QPushButton>("按钮_补打小票");
        auto *lost = control<QPushButton>("按钮_补打未打印小票");
        QVERIFY(reprint && lost);
        // Reprinting is disabled until a row is selected.
        QVERIFY(!reprint->isEnabled());
        QCOMPARE(lost->text(), QStringLiteral("补打未打印小票（1）"));
        QVERIFY(lost->isEnabled());

        auto *view = control<QTreeView>("超级列表框_账目");
        QSignalSpy printed(&desk::ReceiptQueue::instance(), &desk::ReceiptQueue::printed);
        const QStringList kinds = shownColumn(list(), QStringLiteral("类型"));
        for (const QString &kind : {QStringLiteral("散客"), QStringLiteral("退款")}) {
            QVERIFY2(kinds.contains(kind), qPrintable(kinds.join(u',')));
            // Selects the row by the position of its kind in the 类型 column.
            view->setCurrentIndex(list()->index(int(kinds.indexOf(kind)), 0));
            QVERIFY(reprint->isEnabled());
            // Each click must add exactly one printed signal within 20 s, and its second argument
            // must be empty.
            const qsizetype before = printed.size();
            QTest::mouseClick(reprint, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(printed.size(), before + 1, 20000);
            QVERIFY2(printed.last().at(1).toString().isEmpty(),
                     qPrintable(printed.last().at(1).toString()));
        }
        QCOMPARE(sent.size(), 2);
        // sent keeps the order of the clicks, so the sale's receipt is first and is marked 【补打】.
        for (const char *part : {"会员：散客", "付款方式：现金", "【补打】", "流水号：20"})
            QVERIFY2(sent.at(0).contains(QString::fromUtf8(part)), qPrintable(sent.at(0)));
        for (const char *part : {"业务：退款", "退款：50", "原因：搬家", "流水号：21"})
            QVERIFY2(sent.at(1).contains(QString::fromUtf8(part)), qPrintable(sent.at(1)));

        // Printing the lost receipt sends row 7's receipt and empties the queue. The button then
        // turns off, drops its count and the queue file is gone.
        QTest::mouseClick(lost, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, 20000);
        QVERIFY2(sent.at(2).contains(QStringLiteral("流水号：7")), qPrintable(sent.at(2)));
        QTRY_VERIFY(!lost->isEnabled());
        QCOMPARE(lost->text(), QStringLiteral("补打未打印小票"));
        QVERIFY(!QFile::exists(unprinted::filePath()));
    }

    void mainWindowHasTheLedgerButton_data()
    {
        // A super administrator sees every operator's rows for today; the business administrator
        // sees only row 8.
        QTest::addColumn<bool>("isSuper");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Seqs>("expected");
        QTest::newRow("super administrator") << true << "QMX7软件" << Seqs{9, 11, 8, 7};
        QTest::newRow("business administrator") << false << "乙" << Seqs{8};
    }

    void mainWindowHasTheLedgerButton()
    {
        QFETCH(bool, isSuper);
        QFETCH(QString, name);
        QFETCH(Seqs, expected);
        test::ShopTemplate templates;
        QVERIFY(templates.isValid());
        // Replaces the run directory so the account and member files come from ShopTemplate, and
        // the rows go into that new member file.
        m_dir.reset(); // the desk's own files instead of the template's
        m_dir = std::make_unique<test::TempRunDir>();
        QVERIFY(templates.copyAccountFile(m_dir->path()));
        QVERIFY(templates.copyMemberFile(m_dir->path()));
        insertRows(kRows);
        // Closed before the application starts and opens the files itself.
        rs().closeAll();
        if (!isSuper)
            QVERIFY(test::addAccount(name, QStringLiteral("123"), false));
        desk::DeskApp app;
        QVERIFY(app.start());
        // The login window has to list the administrators before a name can be typed into it.
        app.loginWindow()->waitForAdministratorList();
        test::typeAndLogIn(app.loginWindow(), name,
                           isSuper ? QStringLiteral("908070") : QStringLiteral("123"));
        desk::MainWindow *main = app.mainWindow();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));

        // After the four: same size, its own picture, never disabled.
        const QList<QAction *> actions = test::toolbarActions(main);
        // LedgerButton is the action's index in the main toolbar.
        QAction *button = actions.at(desk::MainWindow::LedgerButton);
        QCOMPARE(button->text(), QStringLiteral("账目明细"));
        QVERIFY(button->isEnabled());
        // The centre pixel must not be transparent, and the picture must differ from the About
        // button's.
        const QImage icon = button->icon().pixmap(64, 64).toImage();
        QCOMPARE(icon.size(), QSize(64, 64));
        QVERIFY(icon.pixelColor(32, 32).alpha() > 0);
        QVERIFY(icon != actions.at(desk::MainWindow::AboutButton)->icon().pixmap(64, 64).toImage());
        QWidget *widget = test::toolbarWidget(main, desk::MainWindow::LedgerButton);
        QVERIFY(widget->isVisible());
        // The ledger button sits to the right of the About button.
        QVERIFY(widget->geometry().left() >
                test::toolbarWidget(main, desk::MainWindow::AboutButton)->geometry().right());
        // Not under the title picture.
        const int right = widget->mapTo(main, QPoint(widget->width(), 0)).x();
        QVERIFY2(right <= test::child(main, "图片框_主题图片")->x(),
                 qPrintable(QString::number(right)));

        auto *page = main->ledgerPage();
        // The spy is made before the click, so the query the click starts is caught even if it
        // ends quickly.
        QSignalSpy finished(page, &LedgerPage::queryFinished);
        QTest::mouseClick(widget, Qt::LeftButton);
        QCOMPARE(test::currentPage(main), int(desk::MainWindow::LedgerPageIndex));
        QVERIFY(finished.wait(20000));
        auto *listView = page->findChild<QTreeView *>(QStringLiteral("超级列表框_账目"));
        QCOMPARE(shownColumn(listView->model(), QStringLiteral("时间")), timesOf(expected));
        auto *operators = page->findChild<QComboBox *>(QStringLiteral("组合框_账目操作员"));
        // Only the super administrator can choose an operator; otherwise the box holds just the
        // logged-in name.
        QCOMPARE(operators->isEnabled(), isSuper);
        if (!isSuper)
            QCOMPARE(itemsOf(operators), QStringList{name});
        QVERIFY(m_messages->unexpected().isEmpty());
    }
};

// Creates the application object and runs every private slot, each wrapped in init() and
// cleanup().
QTEST_MAIN(LedgerPageTest)
#include "tst_ledgerpage.moc"
