// A ledger row's lines (services, stylists, amounts, commissions) under the member's history and
// under the ledger page, through their widgets: shown for the row with lines, hidden for a row
// without.
#include "ledgerfixture.h"

#include "desk/ledger/ledgerpage.h"
#include "desk/ledger/memberhistory.h"
#include "shop/catalogue.h"
#include "ui/messagebox.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

using namespace md;
using namespace ledgertest;
using desk::LedgerPage;
using desk::MemberHistoryWindow;

namespace {

// The operator and desk written on every row that makeRows creates.
const memberbook::Actor kWho{QStringLiteral("甲"), QStringLiteral("前台电脑")};

// The lines' table as shown, a row of texts each.
QList<QStringList> shownLines(const QWidget *root)
{
    // Reads every cell of every top-level item of the lines' table. A missing table gives one row
    // reading "no table", so a comparison fails and shows why instead of crashing.
    QList<QStringList> out;
    const auto *table = root->findChild<QTreeWidget *>(QStringLiteral("表格_消费明细"));
    if (!table)
        return {{QStringLiteral("no table")}};
    for (int r = 0; r < table->topLevelItemCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c)
            row.append(table->topLevelItem(r)->text(c));
        out.append(row);
    }
    return out;
}

// False when the detail widget does not exist, so a window without a detail counts as hidden.
bool detailVisible(const QWidget *root)
{
    const auto *detail = root->findChild<QWidget *>(QStringLiteral("消费明细"));
    return detail && detail->isVisible();
}

const QList<QStringList> kShown{{"剪发", "阿明", "1", "38", "85%", "32.3", "", "3.23"},
                                {"护理", "阿杰", "2", "12.34", "85%", "20.98", "", "10"}};

} // namespace

class TestLineDetail : public QObject
{
    Q_OBJECT

    MemberFileTemplate m_template;
    // init makes the directory, the clock and the message script, and cleanup releases them, so
    // every test starts from a new file at 18:00.
    std::unique_ptr<test::TempRunDir> m_dir;
    std::unique_ptr<FixedClock> m_clock;
    std::unique_ptr<ui::MessageScript> m_messages;

    // 1001 enrolled at 10:00, a swipe of two lines at 10:05, a plain swipe at 10:10.
    void makeRows()
    {
        using namespace memberbook;
        // Installed here, not in init, since init only makes the directory; every test calls
        // makeRows first.
        QVERIFY(m_template.install());
        m_clock->set(at("2025-01-15 10:00:00"));
        QVERIFY(enrol({QStringLiteral("1001"), QStringLiteral("王丽"), QStringLiteral("女"),
                       QStringLiteral("1"), memberdb::kVipCard, QString(), QStringLiteral("100"),
                       QStringLiteral("2025年1月15日")},
                      kWho)
                    .ok());
        QVERIFY(catalogue::ensureTables().ok());
        m_clock->set(at("2025-01-15 10:05:00"));
        // The swipe's total, 53.28, is the sum of its lines: 3230 + 2098 = 5328 hundredths.
        const Result r = swipeWithLines(
            1, QStringLiteral("1001"), false, QStringLiteral("53.28"), QStringLiteral("1"),
            {{QStringLiteral("剪发"), QStringLiteral("阿明"), 1, 3800, 8500, 3230, 0, 323},
             {QStringLiteral("护理"), QStringLiteral("阿杰"), 2, 1234, 8500, 2098, 0, 1000}},
            kWho);
        QVERIFY2(r.ok(), qPrintable(r.error));
        m_clock->set(at("2025-01-15 10:10:00"));
        QVERIFY(
            swipeMoney(1, QStringLiteral("1001"), QStringLiteral("5"), QStringLiteral("1"), kWho)
                .ok());
        // The clock returns to 18:00, after all three rows, before any window reads them.
        m_clock->set(at("2025-01-15 18:00:00"));
    }

    // Makes row current in the list and waits until the detail has followed it.
    static void choose(QTreeView *list, int row, bool withLines)
    {
        // The detail follows the current row asynchronously, so the wait lasts up to 10 s until
        // its visibility matches withLines.
        list->setCurrentIndex(list->model()->index(row, 0));
        const QWidget *root = list->window();
        QTRY_COMPARE_WITH_TIMEOUT(detailVisible(root), withLines, 10000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_template.isValid()); }

    void init()
    {
        m_dir = std::make_unique<test::TempRunDir>();
        m_clock = std::make_unique<FixedClock>(at("2025-01-15 18:00:00"));
        m_messages = std::make_unique<ui::MessageScript>();
    }

    void cleanup()
    {
        // The check runs before the script is released. The failure message lists every text
        // shown.
        QVERIFY2(m_messages->unexpected().isEmpty(), qPrintable(m_messages->texts().join(u'|')));
        m_messages.reset();
        m_clock.reset();
        rs().closeAll();
        m_dir.reset();
    }

    void historyShowsARowsLines()
    {
        makeRows();
        // A QVERIFY failing in makeRows returns only from makeRows, so the test stops here.
        if (QTest::currentTestFailed())
            return;
        QWidget owner;
        owner.show();
        desk::showMemberHistory(&owner, QStringLiteral("1001"));
        auto *w = owner.findChild<MemberHistoryWindow *>(QStringLiteral("窗口_会员历史"));
        QVERIFY(w);
        auto *list = w->findChild<QTreeView *>(QStringLiteral("超级列表框_历史"));
        // The history is read asynchronously, so the test waits until its three rows are there.
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 3, 10000);
        // No row is current yet, so there is no detail to show.
        QVERIFY(!detailVisible(w));
        // Newest first: the plain swipe, the swipe with lines, the enrolment.
        choose(list, 1, true);
        QCOMPARE(shownLines(w), kShown);
        // The label counts the lines of the current row.
        QVERIFY(w->findChild<QLabel *>(QStringLiteral("标签_消费明细"))
                    ->text()
                    .contains(QStringLiteral("2 项")));
        // Moving to rows without lines and back shows the same two lines again, not added a second
        // time.
        choose(list, 0, false);
        choose(list, 2, false);
        choose(list, 1, true);
        QCOMPARE(shownLines(w), kShown);
    }

    void ledgerPageShowsARowsLines()
    {
        makeRows();
        if (QTest::currentTestFailed())
            return;
        // The page reads the ledger through this desk, and its window is the one shown here.
        test::StandInDesk desk(kFirstOperator);
        QWidget window;
        window.resize(911, 520);
        desk.window = &window;
        auto *page = new LedgerPage(desk, &window);
        page->setGeometry(0, 0, 911, 520);
        window.show();
        // The spy is made before the click so it cannot miss the signal. A signal already caught,
        // as isEmpty shows, counts as well as one that arrives during the wait.
        QSignalSpy finished(page, &LedgerPage::queryFinished);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("按钮_账目查询")),
                          Qt::LeftButton);
        QVERIFY(!finished.isEmpty() || finished.wait(20000));
        auto *list = page->findChild<QTreeView *>(QStringLiteral("超级列表框_账目"));
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 3, 10000);
        choose(list, 1, true);
        QCOMPARE(shownLines(page), kShown);
        choose(list, 0, false);
        // Queried again: nothing is current, the detail goes.
        choose(list, 1, true);
        // Cleared, so the wait below covers only the second query.
        finished.clear();
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("按钮_账目查询")),
                          Qt::LeftButton);
        QVERIFY(!finished.isEmpty() || finished.wait(20000));
        // After the second query no row is current, so the detail must disappear.
        QTRY_VERIFY_WITH_TIMEOUT(!detailVisible(page), 10000);
    }
};

// The widgets under test need a full QApplication.
QTEST_MAIN(TestLineDetail)
#include "tst_linedetail.moc"
