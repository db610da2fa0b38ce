// The swipe page: its controls, the swipe list, card swipes, lookups and the member query.
#include "config/config.h"
#include "core/texts.h"
#include "desk/swipe/memberquery.h"
#include "desk/swipe/swipelistmodel.h"
#include "store/rekey.h"
#include "support/swipepage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QTreeWidget>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>

using namespace md;
using namespace swipetest;
using ui::MessageKind;
using namespace md::desk::swipetexts;

// A Qt Test fixture: QTest runs each private slot as a test and calls cleanup() after each one.
// Every slot builds its page over a fresh member file through start() before it touches h.
class SwipePageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PageHarness> h;

    // A page over a fresh member file holding these members.
    void start(const QList<Member> &members = {}) { startPage(h, members); }
    // The automatic mode is switched from the program. automaticCheckBoxWritesTheKeyAtOnce shows
    // that a programmatic setChecked writes no config key, so tests can change modes without
    // changing the stored setting.
    void setAutomatic(bool on) { h->control<QCheckBox>(kAutoBox)->setChecked(on); }
    // Tests compare this focus widget with the boxes to check where the page leaves the cursor
    // after each action.
    QWidget *focused() const { return QApplication::focusWidget(); }

private Q_SLOTS:
    // QTest calls cleanup after every test slot, including one that failed, so each harness is
    // ended before the next start().
    void cleanup() { endPage(h); }

    // --- the page's controls ---------------------------------------------------------------

    void controlsHaveTheirNamesCaptionsAndInitialContent()
    {
        // With no members the page opens over an empty member file.
        start();
        auto *swipeBox = h->control<QGroupBox>(QStringLiteral("分组框_刷卡"));
        QVERIFY(swipeBox);
        // The box height must equal the page's own constant, so changing one without the other
        // fails here.
        QCOMPARE(swipeBox->height(), desk::SwipePage::kSwipeBoxHeight);
        QCOMPARE(h->control<QGroupBox>(QStringLiteral("分组框3"))->title(),
                 QStringLiteral("扫码刷卡"));
        QCOMPARE(h->control<QGroupBox>(QStringLiteral("分组框4"))->title(),
                 QStringLiteral("刷卡查询"));
        // The colour targets of the settings page all sit inside 分组框_刷卡.
        for (const char16_t *name : {u"分组框3", u"选择框_自动刷卡", u"分组框5", u"分组框6",
                                     u"分组框4", u"单选框_精确查找", u"单选框_模糊查找"}) {
            // findChild searches recursively, so a target nested in an inner group box still
            // counts as inside the swipe box.
            QWidget *w = swipeBox->findChild<QWidget *>(QString::fromUtf16(name));
            QVERIFY2(w, qPrintable(QString::fromUtf16(name)));
        }
        // Six text boxes must exist and start empty. The units box is the one exception, and it is
        // checked next with its initial "1".
        for (const QString &box :
             {kCardBox, kNameBox, kPhoneBox, kTypeBox, kAmountBox, kQueryBox}) {
            QVERIFY2(h->edit(box), qPrintable(box));
            QCOMPARE(h->edit(box)->text(), QString());
        }
        // The units box starts at 1. That is why a first automatic swipe in
        // fullLoadListsEveryMemberFromZero takes one visit off a count card.
        QCOMPARE(h->edit(kUnitsBox)->text(), QStringLiteral("1"));
        QCOMPARE(h->control<QCheckBox>(kAutoBox)->text(), QStringLiteral("自动刷次卡"));
        QCOMPARE(h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->text(),
                 QStringLiteral("手动刷卡"));
        QCOMPARE(h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->text(),
                 QStringLiteral("查 询"));
        auto *types = h->control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"));
        // The combo must hold exactly three entries in this order. The query tests pick a type by
        // index, and their rows show 0 searching cards, 1 names and 2 phones.
        QCOMPARE(types->count(), 3);
        QCOMPARE(types->itemText(0), QStringLiteral("会员卡号查询"));
        QCOMPARE(types->itemText(1), QStringLiteral("会员名称查询"));
        QCOMPARE(types->itemText(2), QStringLiteral("手机号码查询"));
        // Index 0 is selected at start, and prepareForScan selects it again, as
        // queryIdsCountFromZeroWhateverTheRecordNumbers checks.
        QCOMPARE(types->currentIndex(), 0);
        auto *exact = h->control<QRadioButton>(QStringLiteral("单选框_精确查找"));
        auto *fuzzy = h->control<QRadioButton>(QStringLiteral("单选框_模糊查找"));
        QCOMPARE(exact->text(), QStringLiteral("精确查询"));
        QCOMPARE(fuzzy->text(), QStringLiteral("模糊查询"));
        // Exact search is the default mode, and the fuzzy button is off.
        QVERIFY(exact->isChecked());
        QVERIFY(!fuzzy->isChecked());
        QVERIFY(h->control<QLabel>(QStringLiteral("透明标签_查找结果")));

        // Labels and units the operator reads next to the boxes.
        QStringList labels;
        // findChildren is recursive, so a label anywhere below the swipe box counts towards the
        // captions checked next.
        for (const QLabel *l : swipeBox->findChildren<QLabel *>())
            labels.append(l->text());
        for (const char16_t *text :
             {u"消费金额：", u"元", u"刷 次 卡：", u"次数", u"查询类型：", u"查询内容："})
            QVERIFY2(labels.contains(QString::fromUtf16(text)),
                     qPrintable(QString::fromUtf16(text)));

        // Every control fits inside its parent.
        for (const QWidget *w : swipeBox->findChildren<QWidget *>()) {
            // Top-level windows and parentless widgets have no parent rectangle to fit in, so they
            // are skipped.
            if (w->isWindow() || !w->parentWidget())
                continue;
            // geometry() is in the parent's coordinates. A control that runs one pixel past its
            // parent's rect fails here, and the message names it by object name and class.
            QVERIFY2(w->parentWidget()->rect().contains(w->geometry()),
                     qPrintable(w->objectName() + QLatin1Char(' ') + w->metaObject()->className()));
        }
    }

    void swipeListHasElevenColumnsOverAModel()
    {
        start();
        auto *view = h->control<QAbstractItemView>(QStringLiteral("超级列表框_刷卡"));
        QVERIFY(view);
        // QTreeWidget is itself a QTreeView, so this cast must fail to show that the list is a
        // plain view over a separate model.
        QVERIFY(!qobject_cast<QTreeWidget *>(view)); // model/view, no item widgets
        auto *tree = qobject_cast<QTreeView *>(view);
        QVERIFY(tree);
        const QStringList headings{"ID",       "会员卡号", "会员姓名", "性别",
                                   "会员通讯", "会员类型", "剩余次数", "充值金额",
                                   "刷卡次数", "累计积分", "注册时间"};
        // Section widths are read from the header view, while headings and alignments are read
        // from the model's header data.
        const QList<int> widths{40, 80, 100, 40, 100, 100, 60, 60, 60, 60, 120};
        const QList<Qt::Alignment> aligns{Qt::AlignLeft,    Qt::AlignHCenter, Qt::AlignHCenter,
                                          Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter,
                                          Qt::AlignLeft,    Qt::AlignHCenter, Qt::AlignHCenter,
                                          Qt::AlignLeft,    Qt::AlignHCenter};
        QAbstractItemModel *model = view->model();
        QCOMPARE(model->columnCount(), 11);
        for (int c = 0; c < 11; ++c) {
            QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headings.at(c));
            QCOMPARE(tree->header()->sectionSize(c), widths.at(c));
            // Header alignment comes back as an int inside a QVariant. Only the horizontal bits
            // are compared, so a vertical flag added by the model does not matter.
            const auto a =
                Qt::Alignment(model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
            QCOMPARE(a & Qt::AlignHorizontal_Mask, aligns.at(c));
        }
    }

    // --- the full load ---------------------------------------------------------------------

    void fullLoadListsEveryMemberFromZero()
    {
        // Each member tuple holds card, name, phone, type, count left, money and swipes, as row 1
        // shows. The gender, points and date columns show the same values for every member in
        // these tests.
        start({{"1001", "张三", "13800000001", "次数卡", "10", "", ""},
               {"1002", "李四", "13800000002", "储蓄卡", "", "100", "5"},
               {"1003", "王五", "13800000003", "次数卡", "-2", "", "3"}});
        h->page->loadSwipeList();
        // The full load numbers its rows from 0, so the second record, 1002, shows ID 1 here.
        QCOMPARE(h->column(0), (QStringList{"0", "1", "2"}));
        QCOMPARE(h->row(1), (QStringList{"1", "1002", "李四", "女", "13800000002", "储蓄卡", "",
                                         "100", "5", "50", "2016年5月3日"}));
        // A negative count left is shown as stored, as the text "-2", without being clamped.
        QCOMPARE(h->list()->index(2, 6).data().toString(), QStringLiteral("-2"));
        // Cells of the count column are left-aligned, like its header.
        const auto a = Qt::Alignment(h->list()->index(0, 6).data(Qt::TextAlignmentRole).toInt());
        QCOMPARE(a & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

        // A lookup or a swipe replaces the list by its member, with the record number as ID.
        h->enter(kCardBox, QStringLiteral("1002"));
        // 1002 is the second stored record, so the lookup shows it with ID 2 instead of the 1 the
        // full load gave it.
        QCOMPARE(h->column(0), QStringList{"2"});
        // In automatic mode the same Enter becomes a count-card swipe. 1001 had 10 visits and the
        // units box holds 1, so 10 - 1 = 9, and the row shows record number 1.
        setAutomatic(true);
        // answerOk is set before the action that shows the message, so the message can be answered
        // while the action runs.
        h->messages->answerOk();
        h->enter(kCardBox, QStringLiteral("1001"));
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(h->list()->rowCount(), 1);
        QCOMPARE(h->list()->index(0, 0).data().toString(), QStringLiteral("1"));
        QCOMPARE(h->list()->index(0, 6).data().toString(), QStringLiteral("9"));

        // Entering the page again brings every member back.
        h->page->loadSwipeList();
        QCOMPARE(h->column(1), (QStringList{"1001", "1002", "1003"}));
    }

    // The full list takes its cells as UTF-8 bytes: each reads as the string the file holds
    // would, a damaged byte included.
    void swipeRowsReadUtf8AsStringsDo_data()
    {
        QTest::addColumn<QByteArray>("cell");
        QTest::addRow("ascii") << QByteArray("13800000001");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("chinese") << QByteArray("储蓄卡");
        QTest::addRow("mixed") << QByteArray("2016年5月3日");
        // A four-byte UTF-8 sequence becomes a surrogate pair in the QString.
        QTest::addRow("beyond the basic plane") << QByteArray("\xf0\xa0\x80\x80名");
        // 0xff never occurs in UTF-8. The cell must still read however QString::fromUtf8 reads it,
        // without being refused.
        QTest::addRow("damaged byte") << QByteArray("张\xff三");
        // The last character is cut after two of its three bytes.
        QTest::addRow("cut short") << QByteArray("李\xe5\xbc");
    }

    void swipeRowsReadUtf8AsStringsDo()
    {
        QFETCH(QByteArray, cell);
        // appendUtf8 takes ten byte views for each row. The eleventh column, the ID, comes from
        // the number passed with them.
        std::array<QByteArrayView, 10> cells;
        cells.fill(QByteArrayView("x"));
        // Cell 4 lands in column 5, because column 0 holds the ID and every stored cell sits one
        // column later.
        cells[4] = cell;
        desk::SwipeRows rows;
        // The numbers 7 and 8 become the IDs of rows 0 and 1, as the loop below checks.
        rows.appendUtf8(7, cells.data());
        rows.appendUtf8(8, cells.data());
        QCOMPARE(rows.size(), 2);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(rows.cell(row, 0).toString(), QString::number(7 + row));
            // The expected text comes from QString::fromUtf8 itself, so damaged or truncated bytes
            // must be read the same way and not dropped.
            QCOMPARE(rows.cell(row, 5).toString(), QString::fromUtf8(cell));
            // Column 10 is the last of the ten cells, so a lost trailing cell would fail here.
            QCOMPARE(rows.cell(row, 10).toString(), QStringLiteral("x"));
        }
    }

    void fullLoadOfAnEmptyFileShowsNothing()
    {
        start();
        h->page->loadSwipeList();
        // An empty file is not an error: the list has no rows and no message is shown.
        QCOMPARE(h->list()->rowCount(), 0);
        QVERIFY(h->messages->shown().isEmpty());
    }

    void fullLoadReportsAMissingOrDamagedFile_data()
    {
        QTest::addColumn<bool>("damage");
        QTest::addColumn<QString>("message");
        // Without damage the file is only removed. With damage it is replaced by bytes that are
        // not a database.
        QTest::newRow("missing") << false << memberdb::kFileMissing;
        QTest::newRow("damaged") << true << memberdb::kFileDamaged;
    }
    void fullLoadReportsAMissingOrDamagedFile()
    {
        QFETCH(bool, damage);
        QFETCH(QString, message);
        start({{"1001", "张三", "1", "次数卡", "1", "", ""}});
        // The first load fills the list, so the later failure can be shown to leave it alone.
        h->page->loadSwipeList();
        QCOMPARE(h->list()->rowCount(), 1);
        rs().closeAll();
        rs().dropConnections();
        // The removal must succeed for the test to mean anything, and QVERIFY stops the test here
        // if it does not.
        QVERIFY(QFile::remove(memberDatabasePath()));
        if (damage) {
            QFile f(memberDatabasePath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 4096 bytes of 'x' make a file that exists but has no SQLite header.
            f.write(QByteArray(4096, 'x'));
        }
        h->messages->answerOk();
        h->page->loadSwipeList();
        QCOMPARE(h->messages->texts(), QStringList{message});
        // Both failures use the plain Ok kind, not an error kind.
        QCOMPARE(h->messages->shown().first().kind, MessageKind::Ok);
        QCOMPARE(h->list()->rowCount(), 1); // unchanged
    }

    // --- count cards -----------------------------------------------------------------------

    void usedUpCountCardWritesNothing_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("units");
        QTest::addColumn<bool>("automatic");
        // Less than half a visit left is none.
        for (const char *left : {"0", "", "0.00000001", "0.0000002", "-2"}) {
            // Each used-up value is tried in both modes. The empty and "-2" counts are refused
            // like the tiny fractions.
            QTest::addRow("%s automatic", left) << QString::fromLatin1(left) << "1" << true;
            QTest::addRow("%s manual", left) << QString::fromLatin1(left) << "1" << false;
        }
        // Told before anything about the count box.
        QTest::newRow("0, count box empty, automatic") << "0"
                                                       << "" << true;
        QTest::newRow("-2, count box abc, manual") << "-2"
                                                   << "abc" << false;
        QTest::newRow("empty, count box too long, automatic") << ""
                                                              << "1234567890" << true;
    }
    void usedUpCountCardWritesNothing()
    {
        QFETCH(QString, left);
        QFETCH(QString, units);
        QFETCH(bool, automatic);
        // The member holds money 0 and swipes 4, and neither may change.
        start({{"2001", "张三", "13800000001", "次数卡", left, "0", "4"}});
        // A snapshot of every stored field, compared whole after the refused swipe.
        const QList<QStringList> before = storedMembers();
        setAutomatic(automatic);
        h->edit(kUnitsBox)->setText(units);
        h->messages->answerOk();
        if (automatic) {
            h->enter(kCardBox, QStringLiteral("2001"));
        } else {
            // In manual mode the card and amount are typed, then the manual button is focused and
            // clicked as a mouse user would.
            h->edit(kCardBox)->setText(QStringLiteral("2001"));
            h->edit(kAmountBox)->setText(QStringLiteral("7"));
            h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->setFocus();
            h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        }
        QCOMPARE(h->messages->texts(), QStringList{kUsedUp});
        QCOMPARE(h->messages->shown().first().kind, MessageKind::Ok);
        QCOMPARE(storedMembers(), before);
        // A refused swipe writes no ledger row.
        QCOMPARE(ledgerRows(), QStringList());
        // The four member boxes are cleared even though nothing was written.
        for (const QString &box : {kCardBox, kNameBox, kPhoneBox, kTypeBox})
            QCOMPARE(h->edit(box)->text(), QString());
        QCOMPARE(h->edit(kUnitsBox)->text(), units);
        // The list is emptied instead of being left on the member.
        QCOMPARE(h->list()->rowCount(), 0);
        if (automatic) {
            QCOMPARE(focused(), h->edit(kCardBox)); // where it was
        } else {
            QCOMPARE(h->edit(kAmountBox)->text(), QStringLiteral("7")); // four boxes only
            // After the manual button, focus goes back to the card box for the next card.
            QCOMPARE(focused(), h->edit(kCardBox));
        }
    }

    void countCardSwipeDeductsTheUnits_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("swiped");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("leftAfter");
        QTest::addColumn<QString>("swipedAfter");
        // 10 - 1 = 9 visits left. The empty swipe count reads as 0, so 0 + 1 = 1.
        QTest::newRow("scanner, one unit") << true << "10"
                                           << ""
                                           << "1"
                                           << "9"
                                           << "1";
        // All three visits left may be used: 3 - 3 = 0, and swipes go from 5 + 3 = 8.
        QTest::newRow("3 left, 3 units") << true << "3"
                                         << "5"
                                         << "3"
                                         << "0"
                                         << "8";
        // The same use of all visits through Enter in the amount box. The empty swipes become 0 +
        // 3 = 3.
        QTest::newRow("manual, 3 left, 3 units") << false << "3"
                                                 << ""
                                                 << "3"
                                                 << "0"
                                                 << "3";
        // Stored "0100" reads as 100 and the full-width digit as 2. So 100 - 2 = 98 and 2 + 2 = 4,
        // and the count is stored again without its leading zero.
        QTest::newRow("stored 0100, full-width units") << true << "0100"
                                                       << "2"
                                                       << "２"
                                                       << "98"
                                                       << "4";
        // " 007 " is trimmed and read as 7, so 10 - 7 = 3 and 1 + 7 = 8.
        QTest::newRow("units with spaces and leading zeros") << false << "10"
                                                             << "1"
                                                             << " 007 "
                                                             << "3"
                                                             << "8";
        // The largest nine-digit count is accepted: 999999999 - 999999999 = 0, and the swipes go
        // from empty to 999999999.
        QTest::newRow("nine digits") << true << "999999999"
                                     << ""
                                     << "999999999"
                                     << "0"
                                     << "999999999";
        // Leading zeros do not count towards the nine digits, so "000999999999" is 999999999. That
        // leaves 1000000000 - 999999999 = 1 and swipes 1 + 999999999 = 1000000000, ten digits
        // stored without complaint.
        QTest::newRow("nine digits after leading zeros") << false << "1000000000"
                                                         << "1"
                                                         << "000999999999"
                                                         << "1"
                                                         << "1000000000";
    }
    void countCardSwipeDeductsTheUnits()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, left);
        QFETCH(QString, swiped);
        QFETCH(QString, units);
        QFETCH(QString, leftAfter);
        QFETCH(QString, swipedAfter);
        start({{"3000", "李四", "13900000000", "储蓄卡", "", "50", ""},
               {"3001", "张三", "13800000001", "次数卡", left, "80", swiped}});
        const QList<QStringList> before = storedMembers();
        setAutomatic(automatic);
        h->edit(kUnitsBox)->setText(units);
        // The amount 5 is not used by a count card, and it stays in its box after the swipe.
        h->edit(kAmountBox)->setText(QStringLiteral("5"));
        int shownBefore = 0;
        // The callback runs as each message appears. It adds 1 only while the name box still shows
        // the member, which proves the boxes are cleared after the message and not before it.
        h->messages->onShow([&](const ui::ShownMessage &) {
            // The member is shown while the message is up.
            shownBefore += h->edit(kNameBox)->text() == QStringLiteral("张三");
        });
        h->messages->answerOk();
        if (automatic) {
            h->enter(kCardBox, QStringLiteral("3001"));
        } else {
            h->edit(kCardBox)->setText(QStringLiteral("3001"));
            // In manual mode, Enter in the amount box starts the swipe, even for a count card.
            h->enter(kAmountBox, QStringLiteral("5"));
        }
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(shownBefore, 1);
        const QList<QStringList> after = storedMembers();
        // Only record 2's count and swipes change. Its money of 80 and points of 50 stay as they
        // were.
        QCOMPARE(field(after, 2, Count), leftAfter);
        QCOMPARE(field(after, 2, Swipes), swipedAfter);
        QCOMPARE(field(after, 2, Money), QStringLiteral("80"));
        QCOMPARE(field(after, 2, Points), QStringLiteral("50"));
        QCOMPARE(after.first(), before.first()); // the other member untouched
        for (const QString &box : {kCardBox, kNameBox, kPhoneBox, kTypeBox})
            QCOMPARE(h->edit(box)->text(), QString());
        QCOMPARE(h->edit(kAmountBox)->text(), QStringLiteral("5")); // four boxes only
        // After a count-card swipe the amount box is disabled again.
        QVERIFY(!h->edit(kAmountBox)->isEnabled());
        QCOMPARE(h->edit(kUnitsBox)->text(), units); // kept across swipes
        QCOMPARE(focused(), h->edit(kCardBox));
        QCOMPARE(h->list()->rowCount(), 1);
        // The list holds only the swiped member, with record number 2 as its ID and the new count
        // and swipes.
        QCOMPARE(h->row(0), (QStringList{"2", "3001", "张三", "女", "13800000001", "次数卡",
                                         leftAfter, "80", swipedAfter, "50", "2016年5月3日"}));

        // What is stored reads back as the numbers swiped, and the ledger holds the swipe.
        const qint64 n = texts::parseWhole(units).value_or(-1);
        // The stored text must read back as exact arithmetic. For the "stored 0100" row,
        // toWhole("98") == 100 - 2.
        QCOMPARE(texts::toWhole(leftAfter), texts::toWhole(left) - n);
        QCOMPARE(texts::toWhole(swipedAfter), texts::toWhole(swiped) + n);
        // The fields are the count change -n, two zeros, the n units, the count left, 8000 (the
        // balance of 80 in hundredths) and 5000, which is the same in every ledger row here. For
        // one unit from 10 this reads "-1|0|0|1|9|8000|5000".
        QCOMPARE(ledgerRows(),
                 QStringList{QStringLiteral("swipe|3001|QMX7软件|%1|0|0|%2|%3|8000|5000")
                                 .arg(-n)
                                 .arg(n)
                                 .arg(leftAfter)});
        // fileChecksOut is asked after each successful swipe, so a write that leaves the file
        // inconsistent fails the test.
        QVERIFY(fileChecksOut());
    }

    // --- money cards -----------------------------------------------------------------------

    void moneyCardSwipe_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("balance");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("balanceAfter");
        QTest::addColumn<QString>("swipedAfter");
        const QString done = kSwipeDone;
        // The whole balance may be spent: 100 - 100 = 0, and swipes go 2 + 1 = 3.
        QTest::newRow("100-100") << "储蓄卡"
                                 << "100"
                                 << "100"
                                 << "1" << done << "0"
                                 << "3";
        // One cent over the balance gives the low-balance message, and nothing changes.
        QTest::newRow("100-100.01") << "储蓄卡"
                                    << "100"
                                    << "100.01"
                                    << "1" << kBalanceLow << "100"
                                    << "2";
        // In hundredths, 10000 - 2030 = 7970, which is stored as "79.7" without a trailing zero.
        QTest::newRow("100-20.3") << "贵宾卡"
                                  << "100"
                                  << "20.3"
                                  << "1" << done << "79.7"
                                  << "3";
        // 0.3 - 0.1 leaves exactly 0.2, because the sum is done in hundredths: 30 - 10 = 20.
        QTest::newRow("0.3-0.1") << "贵宾卡"
                                 << "0.3"
                                 << "0.1"
                                 << "1" << done << "0.2"
                                 << "3";
        // An empty amount with enough balance gets the missing-amount message, and the member
        // stays in the boxes.
        QTest::newRow("empty, enough") << "储蓄卡"
                                       << "100"
                                       << ""
                                       << "1" << kAmountMissing << "100"
                                       << "2";
        // With a balance of -5, even an empty amount gets the low-balance message, so the balance
        // is checked before the amount's presence.
        QTest::newRow("empty, overdrawn") << "储蓄卡"
                                          << "-5"
                                          << ""
                                          << "1" << kBalanceLow << "-5"
                                          << "2";
        // Units add to a money card's swipes too, 2 + 4 = 6. The balance drops only by the amount,
        // 100 - 10 = 90.
        QTest::newRow("units count too") << "会员卡"
                                         << "100"
                                         << "10"
                                         << "4" << done << "90"
                                         << "6";
        // Spaces are trimmed and full-width digits are read as ASCII, so 30.5 off 100 leaves 69.5.
        QTest::newRow("spaces and full-width digits") << "储蓄卡"
                                                      << "100"
                                                      << " ３０.５ "
                                                      << "1" << done << "69.5"
                                                      << "3";
        // Nine whole digits with cents are accepted: 99999999999 - 12345678901 hundredths =
        // 87654321098, stored as 876543210.98.
        QTest::newRow("nine whole digits and cents") << "储蓄卡"
                                                     << "999999999.99"
                                                     << "123456789.01"
                                                     << "1" << done << "876543210.98"
                                                     << "3";
        // Spending nine digits and cents leaves exactly "0".
        QTest::newRow("all of nine digits") << "贵宾卡"
                                            << "999999999.99"
                                            << "999999999.99"
                                            << "1" << done << "0"
                                            << "3";
        // A ten-digit balance is fine, because only the amount is limited: 100000000000 - 1
        // hundredths = 99999999999, stored as 999999999.99.
        QTest::newRow("a cent off ten digits") << "储蓄卡"
                                               << "1000000000"
                                               << "0.01"
                                               << "1" << done << "999999999.99"
                                               << "3";
        // Amounts that make no sense are refused, and so are counts.
        for (const char *amount :
             {"abc", "-10", "0", "0.00", "1.234", "￥30", "30元", "1,000", "1e1", ".", "+5"}) {
            // Each is a bad amount: letters, a negative, zero in either form, three decimals, a
            // currency sign or unit, a thousands separator, an exponent, a lone point and an
            // explicit plus sign.
            QTest::addRow("amount \"%s\"", amount)
                << "储蓄卡"
                << "100" << QString::fromUtf8(amount) << "1" << kBadAmount << "100"
                << "2";
        }
        // Text that is blank after trimming is a bad amount, unlike an empty box, which gets the
        // missing-amount message.
        QTest::newRow("blank amount") << "储蓄卡"
                                      << "100"
                                      << "  "
                                      << "1" << kBadAmount << "100"
                                      << "2";
        // Ten whole digits are too long even though the balance of 99999999999 covers them.
        QTest::newRow("ten whole digits") << "储蓄卡"
                                          << "99999999999"
                                          << "1000000000"
                                          << "1" << kAmountTooLongText << "99999999999"
                                          << "2";
        // Digits are counted after the full-width conversion: 1234567890 has ten whole digits.
        QTest::newRow("ten whole digits and cents") << "储蓄卡"
                                                    << "99999999999"
                                                    << "１２３４５６７８９０.５"
                                                    << "1" << kAmountTooLongText << "99999999999"
                                                    << "2";
        // Zero units are refused for a money card, with the cursor sent to the units box.
        QTest::newRow("count 0") << "储蓄卡"
                                 << "100"
                                 << "10"
                                 << "0" << kBadCount << "100"
                                 << "2";
        // Fractional units are refused, and so are ten digits of units below.
        QTest::newRow("count 1.5") << "贵宾卡"
                                   << "100"
                                   << "10"
                                   << "1.5" << kBadCount << "100"
                                   << "2";
        QTest::newRow("count ten digits") << "储蓄卡"
                                          << "100"
                                          << "10"
                                          << "9999999999" << kCountTooLongText << "100"
                                          << "2";
        // The balance is told first, with the amount read as a number as it always was.
        QTest::newRow("count 0, amount beyond the balance") << "储蓄卡"
                                                            << "100"
                                                            << "200"
                                                            << "0" << kBalanceLow << "100"
                                                            << "2";
        // With a balance of -5, "abc" gets the low-balance message, not the bad-amount one.
        QTest::newRow("abc, overdrawn") << "储蓄卡"
                                        << "-5"
                                        << "abc"
                                        << "1" << kBalanceLow << "-5"
                                        << "2";
        // 1000000000 exceeds the balance of 100, so it gets the low-balance message before its ten
        // digits are judged too long.
        QTest::newRow("ten digits beyond the balance") << "储蓄卡"
                                                       << "100"
                                                       << "1000000000"
                                                       << "1" << kBalanceLow << "100"
                                                       << "2";
    }
    void moneyCardSwipe()
    {
        QFETCH(QString, type);
        QFETCH(QString, balance);
        QFETCH(QString, amount);
        QFETCH(QString, units);
        QFETCH(QString, message);
        QFETCH(QString, balanceAfter);
        QFETCH(QString, swipedAfter);
        // The member has 7 visits and 2 swipes, and only the card type changes from row to row.
        start({{"4001", "王五", "13700000000", type, "7", balance, "2"}});
        const QList<QStringList> before = storedMembers();
        // The scanner's lookup puts the cursor into the amount box.
        h->enter(kCardBox, QStringLiteral("4001"));
        // The lookup alone shows no message.
        QVERIFY(h->messages->shown().isEmpty());
        QVERIFY(h->edit(kAmountBox)->isEnabled());
        QCOMPARE(focused(), h->edit(kAmountBox));
        QCOMPARE(h->edit(kTypeBox)->text(), type);

        h->edit(kUnitsBox)->setText(units);
        h->messages->answerOk();
        // Enter in the amount box, with the member looked up, performs the money swipe.
        h->enter(kAmountBox, amount);
        QCOMPARE(h->messages->texts(), QStringList{message});
        // kindOf gives the kind expected for each message, so a wrong kind fails even when the
        // text matches.
        QCOMPARE(h->messages->shown().first().kind, kindOf(message));
        const QList<QStringList> after = storedMembers();
        QCOMPARE(field(after, 1, Money), balanceAfter);
        QCOMPARE(field(after, 1, Swipes), swipedAfter);
        // A money-card swipe never touches the count left of 7.
        QCOMPARE(field(after, 1, Count), QStringLiteral("7"));
        QCOMPARE(field(after, 1, Points), QStringLiteral("50"));

        // On success all five boxes are cleared, the amount included, and the list holds the
        // member with record number 1.
        if (message == kSwipeDone) {
            for (const QString &box : {kCardBox, kNameBox, kPhoneBox, kTypeBox, kAmountBox})
                QCOMPARE(h->edit(box)->text(), QString());
            QCOMPARE(focused(), h->edit(kCardBox));
            QCOMPARE(h->column(0), QStringList{"1"});
            QCOMPARE(h->list()->index(0, 7).data().toString(), balanceAfter);

            // What is stored reads back as the balance less the amount, and the ledger holds it.
            const qint64 cents = texts::parseAmount(amount).value_or(-1);
            const qint64 n = texts::parseWhole(units).value_or(-1);
            // For the "100-20.3" row: 10000 - 2030 = 7970 = toHundredths("79.7").
            QCOMPARE(texts::toHundredths(balanceAfter), texts::toHundredths(balance) - cents);
            // The stored balance must be the canonical text of its hundredths, so "79.70" or
            // "079.7" would fail here.
            QCOMPARE(texts::fromHundredths(texts::toHundredths(balanceAfter)), balanceAfter);
            // The fields are a zero count change, minus the hundredths, zero, the n units, the
            // untouched 7, the new balance in hundredths and 5000. For "100-20.3" this reads
            // "0|-2030|0|1|7|7970|5000".
            QCOMPARE(ledgerRows(),
                     QStringList{QStringLiteral("swipe|4001|QMX7软件|0|%1|0|%2|7|%3|5000")
                                     .arg(-cents)
                                     .arg(n)
                                     .arg(texts::toHundredths(balanceAfter))});
            QVERIFY(fileChecksOut());
            return;
        }
        // Every refusal leaves the file, the ledger and the list as they were.
        QCOMPARE(after, before);
        QCOMPARE(ledgerRows(), QStringList());
        QCOMPARE(h->list()->rowCount(), 0);
        // A low balance clears all five boxes and sends the cursor to the card box, like a used-up
        // count card.
        if (message == kBalanceLow) {
            for (const QString &box : {kCardBox, kNameBox, kPhoneBox, kTypeBox, kAmountBox})
                QCOMPARE(h->edit(box)->text(), QString());
            QCOMPARE(focused(), h->edit(kCardBox));
        } else {
            // Other refusals keep the member and the amount in place, so the operator can correct
            // them and press Enter again.
            QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("4001"));
            QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("王五"));
            QCOMPARE(h->edit(kAmountBox)->text(), amount);
            QVERIFY(h->edit(kAmountBox)->isEnabled());
            // The cursor waits in the box to correct, its text selected.
            const bool inCount = message == kBadCount || message == kCountTooLongText;
            QLineEdit *fix = h->edit(inCount ? kUnitsBox : kAmountBox);
            QCOMPARE(focused(), fix);
            // The missing-amount case has an empty box, so no selected text is checked.
            if (message != kAmountMissing)
                QCOMPARE(fix->selectedText(), fix->text());
        }
    }

    void automaticModeHandsAMoneyCardToTheManualSwipe()
    {
        start({{"5001", "赵六", "13600000000", "贵宾卡", "", "100", ""}});
        // The stored key is set first, to show that the page's own unchecking below does not
        // rewrite it.
        QVERIFY(config::writeLogical(config::keys::kAutoSwipe, true));
        setAutomatic(true);
        h->messages->answerOk();
        h->enter(kCardBox, QStringLiteral("5001"));
        // An automatic swipe of a money card asks with an OkQuestion message, turns automatic mode
        // off and leaves the member ready for a manual amount.
        QCOMPARE(h->messages->texts(), QStringList{kUseManual});
        QCOMPARE(h->messages->shown().first().kind, MessageKind::OkQuestion);
        QVERIFY(!h->control<QCheckBox>(kAutoBox)->isChecked());
        // The key still holds the true value after the page unchecked the box.
        QCOMPARE(config::readKey(config::keys::kAutoSwipe), QStringLiteral("真"));
        QVERIFY(h->edit(kAmountBox)->isEnabled());
        QCOMPARE(focused(), h->edit(kAmountBox));
        QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("5001"));
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("赵六"));
        QCOMPARE(h->column(0), QStringList{"1"});
        // Nothing has been spent yet.
        QCOMPARE(field(storedMembers(), 1, Money), QStringLiteral("100"));

        // Automatic mode is off now: Enter in the card box looks up, nothing is written.
        h->messages->clear();
        h->enter(kCardBox, QStringLiteral("5001"));
        QVERIFY(h->messages->shown().isEmpty());
        QCOMPARE(h->column(0), QStringList{"1"});
        // The swipes field stays empty, because the lookup wrote nothing.
        QCOMPARE(field(storedMembers(), 1, Swipes), QString());

        // The amount and Enter finish it.
        h->messages->answerOk();
        // 100 - 30 = 70, and the swipes go from empty to 1. The stored automatic key still reads
        // true afterwards.
        h->enter(kAmountBox, QStringLiteral("30"));
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(field(storedMembers(), 1, Money), QStringLiteral("70"));
        QCOMPARE(field(storedMembers(), 1, Swipes), QStringLiteral("1"));
        QCOMPARE(config::readKey(config::keys::kAutoSwipe), QStringLiteral("真"));
    }

    void manualSwipeDoesNothingInAutomaticMode()
    {
        start({{"5002", "赵六", "1", "储蓄卡", "", "100", ""}});
        setAutomatic(true);
        const QList<QStringList> before = storedMembers();
        h->edit(kCardBox)->setText(QStringLiteral("5002"));
        // In automatic mode neither Enter in the amount box nor the manual button does anything:
        // no message, no write and no member in the boxes.
        h->enter(kAmountBox, QStringLiteral("10"));
        h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        QVERIFY(h->messages->shown().isEmpty());
        QCOMPARE(storedMembers(), before);
        QCOMPARE(h->edit(kNameBox)->text(), QString());
    }

    void unknownCardChangesNothing_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("card");
        QTest::newRow("automatic, unknown") << true << "9999";
        // Card numbers are matched as typed, so a trailing or leading space makes "6001" unknown.
        QTest::newRow("automatic, trailing space") << true << "6001 ";
        QTest::newRow("lookup, leading space") << false << " 6001";
        // An empty card number finds nothing and shows nothing.
        QTest::newRow("lookup, empty") << false << "";
    }
    void unknownCardChangesNothing()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, card);
        start({{"6001", "钱七", "1", "次数卡", "5", "", ""}});
        // The full load fills the list, so the test can see an unknown card empty it.
        h->page->loadSwipeList();
        setAutomatic(automatic);
        const QList<QStringList> before = storedMembers();
        h->enter(kCardBox, card);
        QVERIFY(h->messages->shown().isEmpty());
        QCOMPARE(storedMembers(), before);
        // The typed text stays in the card box so it can be corrected.
        QCOMPARE(h->edit(kCardBox)->text(), card);
        QCOMPARE(h->list()->rowCount(), 0);
    }

    void sharedCardNumberActsOnTheFirstMember_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic") << true;
        QTest::newRow("manual") << false;
    }
    void sharedCardNumberActsOnTheFirstMember()
    {
        QFETCH(bool, automatic);
        // Two members share card 7001 at records 2 and 3, and a third member at record 1 must stay
        // untouched.
        start({{"7000", "其他", "1", "次数卡", "3", "", ""},
               {"7001", "先来", "13500000001", "次数卡", "5", "", ""},
               {"7001", "后到", "13500000002", "次数卡", "8", "", ""}});
        // The lookup lists both, the later one stays in the boxes, and the operator is told.
        int listedWhenTold = 0;
        h->messages->onShow(
            [&](const ui::ShownMessage &) { listedWhenTold = h->list()->rowCount(); });
        h->messages->answerOk();
        h->enter(kCardBox, QStringLiteral("7001"));
        // kSharedCard takes the number of members holding the card, here 2.
        QCOMPARE(h->messages->texts(), QStringList{kSharedCard.arg(2)});
        QCOMPARE(h->messages->shown().first().kind, MessageKind::OkExclamation);
        QCOMPARE(listedWhenTold, 2);
        // The callback is removed so later messages no longer overwrite listedWhenTold.
        h->messages->onShow({});
        h->messages->clear();
        QCOMPARE(h->column(0), (QStringList{"2", "3"}));
        QCOMPARE(h->column(2), (QStringList{"先来", "后到"}));
        // The boxes show the later match, record 3, while the swipe below goes to the first,
        // record 2.
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("后到"));
        QCOMPARE(h->edit(kPhoneBox)->text(), QStringLiteral("13500000002"));
        // A count card leaves the amount box disabled.
        QVERIFY(!h->edit(kAmountBox)->isEnabled());

        h->messages->answerOk();
        if (automatic) {
            // Automatic mode is switched on only now, so the Enter above was a plain lookup.
            setAutomatic(true);
            h->enter(kCardBox, QStringLiteral("7001"));
        } else {
            h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        }
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        const QList<QStringList> after = storedMembers();
        // Record 2 drops from 5 to 4, record 3 keeps 8 and record 1 keeps 3.
        QCOMPARE(field(after, 2, Count), QStringLiteral("4"));
        QCOMPARE(field(after, 3, Count), QStringLiteral("8"));
        QCOMPARE(field(after, 1, Count), QStringLiteral("3"));
        QCOMPARE(h->column(0), QStringList{"2"});
        // The ledger row shows one unit off, one swipe, 4 left and money 0.
        QCOMPARE(ledgerRows(), QStringList{"swipe|7001|QMX7软件|-1|0|0|1|4|0|5000"});

        // A lookup of a card held once says nothing more.
        h->messages->clear();
        setAutomatic(false);
        h->enter(kCardBox, QStringLiteral("7000"));
        QVERIFY(h->messages->shown().isEmpty());
        // A card held once lists one row, with record number 1.
        QCOMPARE(h->column(0), QStringList{"1"});
    }

    void lookupEnablesTheAmountForMoneyCardsOnly()
    {
        start({{"8001", "甲", "1", "次数卡", "5", "", ""},
               {"8002", "乙", "2", "储蓄卡", "", "9", ""}});
        // Each lookup sets the amount box for the member found. A money card enables it and takes
        // focus, and a count card disables it and leaves focus in the card box, however often the
        // two alternate.
        h->enter(kCardBox, QStringLiteral("8002"));
        QVERIFY(h->edit(kAmountBox)->isEnabled());
        QCOMPARE(focused(), h->edit(kAmountBox));
        h->enter(kCardBox, QStringLiteral("8001"));
        QVERIFY(!h->edit(kAmountBox)->isEnabled());
        QCOMPARE(focused(), h->edit(kCardBox));
        h->enter(kCardBox, QStringLiteral("8002"));
        QVERIFY(h->edit(kAmountBox)->isEnabled());
        QVERIFY(h->messages->shown().isEmpty());
        // Lookups alone leave the second member's swipes field empty.
        QCOMPARE(storedMembers().at(1).at(Swipes - 1), QString());
    }

    void automaticCheckBoxWritesTheKeyAtOnce()
    {
        start();
        auto *box = h->control<QCheckBox>(kAutoBox);
        // Before any click the config file holds no value for the key.
        QVERIFY(!config::readValue(configFilePath(), config::kSection, config::keys::kAutoSwipe));
        // The click is six pixels in from the left edge at mid height, so it lands near the check
        // indicator whatever the caption's width.
        const QPoint onBox(6, box->height() / 2);
        QTest::mouseClick(box, Qt::LeftButton, {}, onBox);
        QVERIFY(box->isChecked());
        // A user's click writes the key at once and moves focus to the card box.
        QCOMPARE(config::readKey(config::keys::kAutoSwipe), QStringLiteral("真"));
        QCOMPARE(focused(), h->edit(kCardBox));
        // Focus is put elsewhere, so the second click shows that the box itself sends focus back
        // to the card box.
        h->edit(kQueryBox)->setFocus();
        QTest::mouseClick(box, Qt::LeftButton, {}, onBox);
        QVERIFY(!box->isChecked());
        // Unchecking by click writes the false value right away.
        QCOMPARE(config::readKey(config::keys::kAutoSwipe), QStringLiteral("假"));
        QCOMPARE(focused(), h->edit(kCardBox));
        // Setting the state from the program (stored settings) writes nothing.
        box->setChecked(true);
        QCOMPARE(config::readKey(config::keys::kAutoSwipe), QStringLiteral("假"));
    }

    void swipeReportsAMissingFile()
    {
        start({{"9001", "甲", "1", "次数卡", "5", "", ""}});
        setAutomatic(true);
        // A spare path inside the test's own directory, where the member file is moved.
        const QString moved = h->dir.file(QStringLiteral("thy.moved"));
        // The main file alone holds every commit once the write-ahead log is folded in.
        QVERIFY(store::RecordStore::instance().checkpoint(memberDatabasePath()));
        // After the rename the member file is missing at the swipe, while its content stays
        // readable at the new path.
        QVERIFY(QFile::rename(memberDatabasePath(), moved));
        h->messages->answerOk();
        h->enter(kCardBox, QStringLiteral("9001"));
        QCOMPARE(h->messages->texts(), QStringList{memberdb::kFileMissing});
        // The card box keeps the number so the swipe can be retried.
        QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("9001"));
        // The moved file still holds 5 visits, so the failed swipe wrote nothing.
        QCOMPARE(field(storedMembers(moved), 1, Count), QStringLiteral("5"));
    }

    // Between the lookup and the swipe the file goes away, or another connection holds the write
    // lock past the store's busy timeout.
    void failedWriteIsReportedAndChangesNothing_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("remove");
        QTest::newRow("count card, locked") << "次数卡" << false;
        QTest::newRow("money card, locked") << "储蓄卡" << false;
        QTest::newRow("count card, removed") << "次数卡" << true;
        QTest::newRow("money card, removed") << "储蓄卡" << true;
    }
    void failedWriteIsReportedAndChangesNothing()
    {
        QFETCH(QString, type);
        QFETCH(bool, remove);
        start({{"9101", "甲", "1", type, "5", "50", "1"}});
        // The lookup succeeds while the file is in place, and the failure is arranged afterwards.
        h->enter(kCardBox, QStringLiteral("9101"));
        // The amount 10 serves the money-card rows, and a count card does not use it.
        h->edit(kAmountBox)->setText(QStringLiteral("10"));
        const QList<QStringList> before = storedMembers();
        const QString path = memberDatabasePath();
        const QString moved = h->dir.file(QStringLiteral("thy.moved"));
        // A second SQLite connection, outside the page, that holds the write lock in the locked
        // rows.
        sqlite3 *locker = nullptr;
        if (remove) {
            QVERIFY(QFile::rename(path, moved));
        } else {
            // The file is opened read-write without the create flag, so this connection joins the
            // existing file.
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &locker,
                                     SQLITE_OPEN_READWRITE, nullptr),
                     SQLITE_OK);
            const QByteArray key = databaseKey().toUtf8();
            // The file is keyed, so this connection applies databaseKey() before its first
            // statement.
            QCOMPARE(sqlite3_key(locker, key.constData(), int(key.size())), SQLITE_OK);
            // BEGIN IMMEDIATE takes the write lock at once, so the page's write must wait out the
            // busy timeout and fail.
            QCOMPARE(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        h->messages->answerOk();
        h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        // The messages are copied before the lock is released, so the checks below see only what
        // the failed swipe showed.
        const QList<ui::ShownMessage> shown = h->messages->shown();
        if (locker) {
            // The lock is released and the connection closed before any QCOMPARE can return early,
            // so a failure cannot leave the file locked for cleanup.
            sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close_v2(locker);
        }
        QCOMPARE(shown.size(), 1);
        if (remove) {
            QCOMPARE(shown.first().text, memberdb::kFileMissing);
            // The file is put back for the retry below.
            QVERIFY(QFile::rename(moved, path));
        } else {
            QVERIFY2(shown.first().text.startsWith(QStringLiteral("数据保存失败\r\n")),
                     qPrintable(shown.first().text));
            // The fixed first line with its CRLF is eight characters long, so any longer text
            // carries the store's reason.
            QVERIFY(shown.first().text.size() > 8); // with the store's reason
            QCOMPARE(shown.first().kind, MessageKind::OkError);
        }
        QCOMPARE(storedMembers(), before);
        QCOMPARE(ledgerRows(), QStringList());
        QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("9101")); // the operator may retry
        // A missing file leaves the lookup's one-row list, while a failed write clears it.
        QCOMPARE(h->list()->rowCount(), remove ? 1 : 0);

        // With the file back the same swipe goes through.
        h->messages->clear();
        h->messages->answerOk();
        // The retry runs with the file back and the lock released: swipes go 1 + 1 = 2, and one
        // ledger row is written.
        h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(field(storedMembers(), 1, Swipes), QStringLiteral("2"));
        QCOMPARE(ledgerRows().size(), 1);
        QVERIFY(fileChecksOut());
    }

    void pasteGuards()
    {
        start();
        QGuiApplication::clipboard()->setText(QStringLiteral("999"));
        // Some platforms offer no clipboard, and the test is skipped there instead of failed.
        if (QGuiApplication::clipboard()->text() != QStringLiteral("999"))
            QSKIP("no clipboard on this platform");
        // Each of these boxes refuses Ctrl+V and Shift+Insert and opens no context menu.
        for (const QString &name : kFiveBoxes) {
            QLineEdit *box = h->edit(name);
            const QString before = box->text();
            box->setFocus();
            // The cursor is moved to the end, so a paste that got through would change the text.
            box->end(false);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(box->text(), before);
            QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
            QCOMPARE(box->text(), before);
            QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5),
                                   box->mapToGlobal(QPoint(5, 5)));
            QCoreApplication::sendEvent(box, &menu);
            // The context menu event must leave no popup open.
            QVERIFY2(!QApplication::activePopupWidget(), qPrintable(name));
        }
        // Other keys reach the boxes, and Enter is not swallowed.
        QTest::keyClicks(h->edit(kUnitsBox), QStringLiteral("2"));
        // The units box starts with "1", so typing 2 gives "12".
        QCOMPARE(h->edit(kUnitsBox)->text(), QStringLiteral("12"));
        QTest::keyClicks(h->edit(kAmountBox), QStringLiteral("v5"));
        // Only the paste shortcut is blocked, and a plain v is typed normally.
        QCOMPARE(h->edit(kAmountBox)->text(), QStringLiteral("v5"));

        // A card number may be pasted.
        QLineEdit *card = h->edit(kCardBox);
        card->setFocus();
        // Only the card box accepts pastes: Ctrl+V inserts 999, and Shift+Insert adds another 999.
        QTest::keyClick(card, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(card->text(), QStringLiteral("999"));
        QTest::keyClick(card, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(card->text(), QStringLiteral("999999"));
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5),
                               card->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(card, &menu);
        // The card box still opens its context menu, and the popup is closed so it does not block
        // later tests.
        QWidget *popup = QApplication::activePopupWidget();
        QVERIFY(popup);
        popup->close();
    }

    // --- member query ----------------------------------------------------------------------

    void query_data()
    {
        // type is the combo index: 0 searches cards, 1 names and 2 phones, as the rows below show.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fuzzy");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("cards"); // the matches, in record order
        // An exact name match ignores the spaces around stored names, so 02 and 03, padded with
        // ASCII and full-width spaces, match as well.
        QTest::newRow("name exact 张三") << 1 << false << "张三" << QStringList{"01", "02", "03"};
        // Spaces around the search text, full-width ones included, are trimmed too.
        QTest::newRow("name exact, spaces in the text")
            << 1 << false << "　张三 " << QStringList{"01", "02", "03"};
        // A fuzzy match also finds 04, whose name contains the text.
        QTest::newRow("name fuzzy 张三")
            << 1 << true << "张三" << QStringList{"01", "02", "03", "04"};
        // A fuzzy phone match is by substring: 13 occurs in 13800000000, 13900001111 and 1213, but
        // not in 021-5551234 or 15012345678.
        QTest::newRow("phone fuzzy 13") << 2 << true << "13" << QStringList{"01", "03", "07"};
        QTest::newRow("phone exact") << 2 << false << "13800000000" << QStringList{"01"};
        // An empty fuzzy name matches every member whose name is non-empty after trimming, which
        // leaves out only 05.
        QTest::newRow("name fuzzy, empty text")
            << 1 << true << "" << QStringList{"01", "02", "03", "04", "06", "07"};
        // A blank text trims to empty and behaves like the empty one.
        QTest::newRow("name fuzzy, blank text")
            << 1 << true << "　 " << QStringList{"01", "02", "03", "04", "06", "07"};
        // An exact empty phone matches phones that are empty after trimming: 05 is empty, and 06
        // holds only spaces.
        QTest::newRow("phone exact, empty text") << 2 << false << "" << QStringList{"05", "06"};
        // Fuzzy matching is case-sensitive, so abc does not find ABC.
        QTest::newRow("name fuzzy abc") << 1 << true << "abc" << QStringList{};
        QTest::newRow("name fuzzy ABC") << 1 << true << "ABC" << QStringList{"06"};
        QTest::newRow("name fuzzy BC") << 1 << true << "BC" << QStringList{"06"};
        QTest::newRow("card exact") << 0 << false << "04" << QStringList{"04"};
        // A fuzzy card search for 0 finds every card, since each one begins with 0.
        QTest::newRow("card fuzzy 0")
            << 0 << true << "0" << QStringList{"01", "02", "03", "04", "05", "06", "07"};
        // A character outside the basic plane matches as a whole inside the name of 07.
        QTest::newRow("surrogate pair name") << 1 << true << "𠀋" << QStringList{"07"};
    }
    void query()
    {
        QFETCH(int, type);
        QFETCH(bool, fuzzy);
        QFETCH(QString, text);
        QFETCH(QStringList, cards);
        // Seven members, chosen so that each row above selects a different subset.
        start({{"01", "张三", "13800000000", "次数卡", "1", "", ""},
               {"02", " 张三  ", "021-5551234", "储蓄卡", "", "5", ""},
               {"03", "　张三　", "13900001111", "次数卡", "1", "", ""},
               {"04", "张三丰", "15012345678", "次数卡", "1", "", ""},
               {"05", "", "", "次数卡", "1", "", ""},
               {"06", "ABC", " 　", "次数卡", "1", "", ""},
               {"07", "李四𠀋", "1213", "次数卡", "1", "", ""}});
        // The full load fills the list first, so the query has to replace it.
        h->page->loadSwipeList();
        h->control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"))->setCurrentIndex(type);
        auto *mode = h->control<QRadioButton>(fuzzy ? QStringLiteral("单选框_模糊查找")
                                                    : QStringLiteral("单选框_精确查找"));
        // Clicking a mode button moves focus to the query box.
        QTest::mouseClick(mode, Qt::LeftButton, {}, QPoint(6, mode->height() / 2));
        QVERIFY(mode->isChecked());
        QCOMPARE(focused(), h->edit(kQueryBox));
        h->edit(kQueryBox)->setText(text);
        auto *label = h->control<QLabel>(QStringLiteral("透明标签_查找结果"));
        // The label is preset so the test can tell whether the query writes it.
        label->setText(QStringLiteral("上一次"));

        // queryFinished carries the match count. The query ends later, so its end is awaited with
        // QTRY_COMPARE.
        QSignalSpy finished(h->page, &desk::SwipePage::queryFinished);
        QTest::mouseClick(h->control<QPushButton>(QStringLiteral("按钮_会员信息查询")),
                          Qt::LeftButton);
        QCOMPARE(focused(), h->edit(kCardBox)); // at once
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(cards.size()));

        // Matches are listed in record order, with IDs counting from 0.
        QCOMPARE(h->column(1), cards);
        QStringList ids;
        for (int i = 0; i < cards.size(); ++i)
            ids.append(QString::number(i));
        QCOMPARE(h->column(0), ids);
        if (!cards.isEmpty()) {
            // The label shows the match count, with two spaces before the last word.
            QCOMPARE(label->text(), QStringLiteral("查询到: %1  条信息").arg(cards.size()));
            QCOMPARE(h->list()->index(0, 10).data().toString(), QStringLiteral("2016年5月3日"));
        } else {
            QCOMPARE(label->text(), QStringLiteral("上一次")); // written only with a match
        }
        // The query box is emptied after the search, even with no match.
        // queryOnAnEmptyFileKeepsTheSearchText shows it is kept when the file holds no records.
        QCOMPARE(h->edit(kQueryBox)->text(), QString());
        QVERIFY(h->messages->shown().isEmpty());
    }

    void queryIdsCountFromZeroWhateverTheRecordNumbers()
    {
        // The matches are records 3 and 5, but the query numbers its rows 0 and 1.
        start({{"11", "甲", "1", "次数卡", "1", "", ""},
               {"12", "乙", "1", "次数卡", "1", "", ""},
               {"13", "匹配", "1", "储蓄卡", "", "3", "2"},
               {"14", "丙", "1", "次数卡", "1", "", ""},
               {"15", "匹配", "1", "次数卡", "4", "", ""}});
        h->control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"))->setCurrentIndex(1);
        h->edit(kQueryBox)->setText(QStringLiteral("匹配"));
        QSignalSpy finished(h->page, &desk::SwipePage::queryFinished);
        h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->click();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(h->column(0), (QStringList{"0", "1"}));
        // Row 0 shows record 13 with ID 0.
        QCOMPARE(h->row(0), (QStringList{"0", "13", "匹配", "女", "1", "储蓄卡", "", "3", "2", "50",
                                         "2016年5月3日"}));
        QCOMPARE(h->control<QLabel>(QStringLiteral("透明标签_查找结果"))->text(),
                 QStringLiteral("查询到: 2  条信息"));
        QCOMPARE(h->edit(kQueryBox)->text(), QString());

        // The search field stays when no item is selected.
        h->control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"))->setCurrentIndex(-1);
        // With no type selected the name search stays in use, so this finds record 14 only.
        h->edit(kQueryBox)->setText(QStringLiteral("丙"));
        h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->click();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(h->column(1), QStringList{"14"});

        // Entering the page selects the first query type again.
        h->page->prepareForScan();
        // prepareForScan selects the first type again and puts the cursor in the card box.
        QCOMPARE(h->control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"))->currentIndex(),
                 0);
        QCOMPARE(focused(), h->edit(kCardBox));
    }

    // More matches than one hand-over carries: the rows come in several batches, none larger than
    // the worker's batch, and the IDs and the label run on across them.
    void queryOfManyMatchesCountsOnAcrossBatches()
    {
        // 4800 members, of which every sixteenth does not match: 4800 / 16 = 300 misses and 4500
        // matches, which needs at least three batches of up to 2000.
        constexpr int kMembers = 4800;
        QList<Member> members;
        QStringList cards;
        for (int i = 0; i < kMembers; ++i) {
            // i % 16 == 0 holds for i = 0, 16, 32 and so on, and those 300 members get the other
            // name.
            const bool match = i % 16 != 0;
            members.append({QStringLiteral("B%1").arg(i),
                            match ? QStringLiteral("批量") : QStringLiteral("别人"),
                            QStringLiteral("1"),
                            memberdb::kCountCard,
                            QStringLiteral("1"),
                            {},
                            {}});
            if (match)
                cards.append(members.last().card);
        }
        const int matches = int(cards.size());
        QCOMPARE(matches, 4500);
        QStringList ids;
        for (int i = 0; i < matches; ++i)
            ids.append(QString::number(i));
        start(members);

        // The worker's hand-over itself.
        const desk::MemberQuery query{memberDatabasePath(), databaseKey(), memberdb::kName,
                                      QStringLiteral("批量"), desk::QueryMode::Exact};
        // The cancel flag stays false, so the query runs to the end.
        std::atomic_bool cancel{false};
        QList<int> sizes;
        QStringList handedIds;
        // runMemberQuery is called directly on this thread, and each batch is handed to the
        // callback by move.
        const desk::QueryOutcome outcome =
            desk::runMemberQuery(query, cancel, [&](desk::SwipeRows &&batch) {
                sizes.append(batch.size());
                for (int r = 0; r < batch.size(); ++r)
                    handedIds.append(batch.cell(r, 0).toString());
            });
        QVERIFY2(outcome.status.ok(), qPrintable(outcome.status.error()));
        QCOMPARE(outcome.matches, matches);
        // 4500 rows at no more than 2000 per batch need at least three batches.
        QVERIFY(sizes.size() >= 3);
        QVERIFY(*std::max_element(sizes.begin(), sizes.end()) <= 2000);
        // IDs keep counting across batches and do not restart at 0 in each one.
        QCOMPARE(handedIds, ids);

        // The page.
        h->control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"))->setCurrentIndex(1);
        h->edit(kQueryBox)->setText(QStringLiteral("批量"));
        QSignalSpy finished(h->page, &desk::SwipePage::queryFinished);
        // Each batch added to the model shows up as one rowsInserted signal.
        QSignalSpy inserted(h->list(), &QAbstractItemModel::rowsInserted);
        // The query is done when the list holds every match, the last batch included.
        QObject whileHere;
        int listedWhenDone = -1;
        connect(h->page, &desk::SwipePage::queryFinished, &whileHere,
                [&] { listedWhenDone = h->list()->rowCount(); });
        h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->click();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), matches);
        QCOMPARE(listedWhenDone, matches);
        QVERIFY(inserted.size() >= 3);
        // rowsInserted passes the parent, the first row and the last row, so last - first + 1 is
        // the batch size.
        for (const QList<QVariant> &rows : std::as_const(inserted))
            QVERIFY(rows.at(2).toInt() - rows.at(1).toInt() + 1 <= 2000);
        QCOMPARE(h->column(0), ids);
        QCOMPARE(h->column(1), cards);
        QCOMPARE(h->control<QLabel>(QStringLiteral("透明标签_查找结果"))->text(),
                 QStringLiteral("查询到: 4500  条信息"));
        QCOMPARE(h->edit(kQueryBox)->text(), QString());
    }

    void queryOnAnEmptyFileKeepsTheSearchText()
    {
        start();
        h->edit(kQueryBox)->setText(QStringLiteral("张三"));
        QSignalSpy finished(h->page, &desk::SwipePage::queryFinished);
        h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->click();
        QTRY_COMPARE(finished.size(), 1);
        // An empty file gives zero matches and still emits queryFinished.
        QCOMPARE(h->list()->rowCount(), 0);
        QCOMPARE(h->edit(kQueryBox)->text(), QStringLiteral("张三")); // no record was visited
    }

    void queryWithoutAMemberFileSaysSo()
    {
        start({{"21", "甲", "1", "次数卡", "1", "", ""}});
        h->page->loadSwipeList();
        rs().closeAll();
        // The member file is removed before the query.
        QVERIFY(QFile::remove(memberDatabasePath()));
        h->edit(kQueryBox)->setText(QStringLiteral("21"));
        QSignalSpy finished(h->page, &desk::SwipePage::queryFinished);
        h->messages->answerOk();
        h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->click();
        // The missing file is reported at once, before any query starts.
        QCOMPARE(h->messages->texts(), QStringList{memberdb::kFileMissing});
        QCOMPARE(focused(), h->edit(kCardBox));
        QCOMPARE(h->edit(kQueryBox)->text(), QStringLiteral("21"));
        QCOMPARE(h->list()->rowCount(), 1); // nothing ran
        // Waiting 200 ms shows that queryFinished is never emitted for a query that did not start.
        QVERIFY(!QTest::qWaitFor([&] { return finished.size() > 0; }, 200));
    }

    void queryOpensTheMemberFileWhenNoneIsOpen()
    {
        start({{"31", "甲", "1", "次数卡", "1", "", ""}});
        // After closeAll the query must open the member file itself, and the file stays open
        // afterwards.
        rs().closeAll();
        h->edit(kQueryBox)->setText(QStringLiteral("31"));
        QSignalSpy finished(h->page, &desk::SwipePage::queryFinished);
        h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"))->click();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(h->column(1), QStringList{"31"});
        QVERIFY(rs().isOpen(memberDatabasePath()));
    }

    void aNewerQueryOrSwipeReplacesTheList()
    {
        QList<Member> members;
        // 400 members alternate between two names, 200 of each.
        for (int i = 0; i < 400; ++i)
            members.append({QStringLiteral("C%1").arg(i),
                            i % 2 ? QStringLiteral("单") : QStringLiteral("双"),
                            QStringLiteral("1"),
                            QStringLiteral("次数卡"),
                            QStringLiteral("9"),
                            {},
                            {}});
        start(members);
        auto *types = h->control<QComboBox>(QStringLiteral("组合框_会员信息查询类型"));
        auto *button = h->control<QPushButton>(QStringLiteral("按钮_会员信息查询"));
        types->setCurrentIndex(1);
        QSignalSpy finished(h->page, &desk::SwipePage::queryFinished);
        h->edit(kQueryBox)->setText(QStringLiteral("单"));
        button->click();
        h->edit(kQueryBox)->setText(QStringLiteral("双"));
        // The second click comes while the first query may still be running. Both finish with 200
        // matches, and the list holds only the second query's rows.
        button->click();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished.at(0).first().toInt(), 200);
        QCOMPARE(finished.at(1).first().toInt(), 200);
        QCOMPARE(h->list()->rowCount(), 200);
        QCOMPARE(h->column(2), QStringList(200, QStringLiteral("双")));
        // The IDs run from 0 to 199.
        QCOMPARE(h->column(0).last(), QStringLiteral("199"));

        // A swipe while a query runs: the swipe's row stands, the query still finishes.
        setAutomatic(true);
        h->edit(kQueryBox)->setText(QStringLiteral("单"));
        button->click();
        h->messages->answerOk();
        // C7 is a count card with 9 visits, so the swipe leaves 8. The query started just before
        // still finishes with 200, but the list keeps only the swipe's row.
        h->enter(kCardBox, QStringLiteral("C7"));
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(finished.at(2).first().toInt(), 200);
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(h->column(1), QStringList{"C7"});
        QCOMPARE(h->list()->index(0, 6).data().toString(), QStringLiteral("8"));
    }
};

// QTEST_MAIN creates the application object and runs every private slot. The moc include supplies
// the meta-object for this Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(SwipePageTest)
#include "tst_swipepage.moc"
