// The swipe page at the counter: a card scanned into the amount or the count box is looked up and
// never charged, typing at a person's speed is unchanged, Enter in the count box swipes, the page
// says what a swipe took, and a count other than 1 is marked while automatic mode is on. Lines
// picked for one member never go with another's swipe; a scan that arrives while the page waits
// for the store is dropped whole; an unknown card is told beside the boxes and replaced by the next
// scan.
#include "desk/catalogue/itempicker.h"
#include "desk/swipe/scandetector.h"
#include "shop/admindb.h"
#include "shop/catalogue.h"
#include "support/memberfile.h"
#include "support/swipepage.h"
#include "ui/offthread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

using namespace md;
using namespace swipetest;

namespace {

const QString kResultLabel = QStringLiteral("透明标签_刷卡结果");

// The keyboard's clock: key events carry their own time, so nothing here waits.
constexpr quint64 kStart = 1'000'000;

int keyOf(QChar c)
{
    if (c == QLatin1Char('\n'))
        return Qt::Key_Return;
    if (c.isDigit())
        return Qt::Key_0 + c.digitValue();
    return c.toUpper().unicode(); // Qt's codes of Latin letters are their capitals
}

// One key pressed and released at the given time (milliseconds; 0: an event without time).
void sendKey(QWidget *to, QChar c, quint64 at, Qt::KeyboardModifiers mods = Qt::NoModifier,
             bool repeat = false)
{
    const QString text = c == QLatin1Char('\n') ? QStringLiteral("\r") : QString(c);
    QKeyEvent press(QEvent::KeyPress, keyOf(c), mods, text, repeat);
    press.setTimestamp(at);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, keyOf(c), mods, text, repeat);
    release.setTimestamp(at == 0 ? 0 : at + 1);
    QApplication::sendEvent(to, &release);
}

// Types the characters gap milliseconds apart, then Enter enterGap after the last of them.
void typeKeys(QWidget *to, const QString &chars, quint64 gap, quint64 enterGap,
              quint64 start = kStart)
{
    quint64 at = start;
    for (const QChar c : chars) {
        sendKey(to, c, at);
        at += gap;
    }
    sendKey(to, QLatin1Char('\n'), at - gap + enterGap);
}

// The price list: 洗剪吹 38 (one visit), 护理 20 (two visits); 储蓄卡 at 95 %, 贵宾卡 at 88 %.
void setUpPriceList()
{
    if (!QFile::exists(adminDatabasePath()))
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields).ok());
    QVERIFY(memberdb::open(memberDatabasePath()).ok());
    const catalogue::Writer w{memberDatabasePath(), adminDatabasePath(), databaseKey(),
                              memberbook::actor(QStringLiteral("QMX7软件"))};
    QVERIFY(w.saveService(0, {QStringLiteral("洗剪吹"), QStringLiteral("38"), QStringLiteral("1"),
                              catalogue::Commission::Rate, QStringLiteral("10"), true})
                ->ok());
    QVERIFY(w.saveService(0, {QStringLiteral("护理"), QStringLiteral("20"), QStringLiteral("2"),
                              catalogue::Commission::Rate, QStringLiteral("10"), true})
                ->ok());
    QVERIFY(w.setDiscount(memberdb::kStoredValueCard, QStringLiteral("95"))->ok());
    QVERIFY(w.setDiscount(memberdb::kVipCard, QStringLiteral("88"))->ok());
}

// Picks one service (by its place in the list, name order) through the picker F4 opens, and OK.
void pickThroughF4(QWidget *window, QWidget *page, int service, int quantity)
{
    QTest::keyClick(window, Qt::Key_F4);
    desk::ItemPicker *picker = nullptr;
    const auto shown = [&] {
        for (desk::ItemPicker *p : page->findChildren<desk::ItemPicker *>())
            if (p->isVisible())
                picker = p;
        return picker != nullptr;
    };
    QTRY_VERIFY(shown());
    picker->findChild<QComboBox *>(QStringLiteral("组合框_项目"))->setCurrentIndex(service);
    picker->findChild<QSpinBox *>(QStringLiteral("数字框_数量"))->setValue(quantity);
    QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_添加项目")),
                      Qt::LeftButton);
    QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("按钮_确定")),
                      Qt::LeftButton);
    QTRY_VERIFY(!picker->isVisible());
}

// Rows of ledger_items: card/service/quantity/amount/visits.
QStringList storedLines()
{
    return test::snapshotLines(
        QStringLiteral("SELECT l.card, i.service, i.quantity, i.amount, i.visits FROM ledger l "
                       "JOIN ledger_items i ON i.seq = l.seq ORDER BY l.seq, i.line"));
}

bool isTinted(const QLineEdit *box)
{
    return box->palette().color(QPalette::Base) != QLineEdit().palette().color(QPalette::Base);
}

// The box as the operator sees it: its colour near the right end, where no text is drawn.
QColor drawnColour(QLineEdit *box)
{
    return box->grab().toImage().pixelColor(box->width() - 6, box->height() / 2);
}

// Tinted and saying why, or neither.
bool isMarked(const QLineEdit *box)
{
    if (isTinted(box) != !box->toolTip().isEmpty())
        qWarning("tint and tooltip disagree");
    return isTinted(box) && !box->toolTip().isEmpty();
}

} // namespace

class SwipeCounterTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PageHarness> h;

    void start(const QList<Member> &members) { startPage(h, members); }
    QLabel *result() const { return h->control<QLabel>(kResultLabel); }
    QWidget *focused() const { return QApplication::focusWidget(); }

    // A money card 3000 with 1000, count cards 888 (10 visits) and 777 (10 visits).
    void startCounter()
    {
        start({{"3000", "李四", "13900000000", "储蓄卡", "", "1000", ""},
               {"888", "王五", "13700000000", "次数卡", "10", "", ""},
               {"777", "赵六", "13600000000", "次数卡", "10", "", ""}});
    }

private Q_SLOTS:
    void cleanup() { endPage(h); }

    // --- the detector on its own -----------------------------------------------------------

    void detectorTellsAScannerFromAPerson_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("chars");
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("enterGap");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<QString>("scanned"); // empty: typed by a person
        QTest::newRow("scanner: 888 and its Enter") << ""
                                                    << "888" << 3 << 3 << true << "888";
        QTest::newRow("scanner over typed text") << "5"
                                                 << "10888" << 2 << 2 << true << "10888";
        QTest::newRow("letters") << ""
                                 << "ab12" << 4 << 4 << true << "ab12";
        QTest::newRow("30 ms apart still a scanner") << ""
                                                     << "123" << 30 << 30 << true << "123";
        QTest::newRow("scanner without its own Enter") << ""
                                                       << "8888" << 3 << 400 << true << "8888";
        QTest::newRow("person: 88") << ""
                                    << "88" << 150 << 150 << true << "";
        QTest::newRow("person: quick 100") << ""
                                           << "100" << 60 << 60 << true << "";
        QTest::newRow("two quick keys and Enter") << ""
                                                  << "88" << 3 << 3 << true << "";
        QTest::newRow("three quick keys, Enter by hand") << ""
                                                         << "888" << 3 << 400 << true << "";
        QTest::newRow("31 ms apart") << ""
                                     << "888" << 31 << 3 << true << "";
        QTest::newRow("events without time") << ""
                                             << "888" << 0 << 0 << false << "";
    }
    void detectorTellsAScannerFromAPerson()
    {
        QFETCH(QString, before);
        QFETCH(QString, chars);
        QFETCH(int, gap);
        QFETCH(int, enterGap);
        QFETCH(bool, timed);
        QFETCH(QString, scanned);
        QLineEdit box;
        box.setText(before);
        desk::ScanDetector detector;
        detector.watch(&box);
        QSignalSpy scans(&detector, &desk::ScanDetector::scanned);
        QSignalSpy returns(&box, &QLineEdit::returnPressed);

        typeKeys(&box, chars, quint64(gap), quint64(enterGap), timed ? kStart : 0);

        if (scanned.isEmpty()) {
            QCOMPARE(scans.count(), 0);
            QCOMPARE(returns.count(), 1);
            QCOMPARE(box.text(), before + chars);
        } else {
            QCOMPARE(scans.count(), 1);
            QCOMPARE(scans.first().at(0).toString(), scanned);
            QCOMPARE(returns.count(), 0); // the Enter never reached the box
            QCOMPARE(box.text(), before);
        }
    }

    void detectorLeavesHeldKeysAndShiftedCapitalsAlone()
    {
        QLineEdit box;
        desk::ScanDetector detector;
        detector.watch(&box);
        QSignalSpy scans(&detector, &desk::ScanDetector::scanned);

        // A held key repeats about as fast as a slow scanner: still a person.
        sendKey(&box, QLatin1Char('8'), kStart);
        for (quint64 i = 1; i <= 5; ++i)
            sendKey(&box, QLatin1Char('8'), kStart + 25 * i, Qt::NoModifier, true);
        sendKey(&box, QLatin1Char('\n'), kStart + 140);
        QCOMPARE(scans.count(), 0);
        QCOMPARE(box.text(), QStringLiteral("888888"));

        // A scanner types capitals with Shift, and a keypad Enter ends its number as well.
        box.clear();
        quint64 at = kStart + 10'000;
        for (const QChar c : QStringLiteral("VIP7")) {
            QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
            shift.setTimestamp(at);
            QApplication::sendEvent(&box, &shift);
            sendKey(&box, c, at + 1, c.isLetter() ? Qt::ShiftModifier : Qt::NoModifier);
            at += 4;
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
        enter.setTimestamp(at);
        QApplication::sendEvent(&box, &enter);
        QCOMPARE(scans.count(), 1);
        QCOMPARE(scans.first().at(0).toString(), QStringLiteral("VIP7"));
        QCOMPARE(box.text(), QString());

        // Ctrl+V in between breaks a burst.
        scans.clear();
        sendKey(&box, QLatin1Char('1'), at + 1000);
        sendKey(&box, QLatin1Char('2'), at + 1003);
        sendKey(&box, QLatin1Char('v'), at + 1006, Qt::ControlModifier);
        sendKey(&box, QLatin1Char('3'), at + 1009);
        sendKey(&box, QLatin1Char('\n'), at + 1012);
        QCOMPARE(scans.count(), 0);
    }

    // --- through the page ------------------------------------------------------------------

    void scanInAmountOrCountBoxLooksUp_data()
    {
        QTest::addColumn<QString>("shown"); // card looked up first, putting the cursor in place
        QTest::addColumn<QString>("box");
        QTest::newRow("amount box after a money card") << "3000" << kAmountBox;
        QTest::newRow("count box after a count card") << "777" << kUnitsBox;
    }
    void scanInAmountOrCountBoxLooksUp()
    {
        QFETCH(QString, shown);
        QFETCH(QString, box);
        startCounter();
        const QList<QStringList> before = storedMembers();
        h->enter(kCardBox, shown);
        QLineEdit *target = h->edit(box);
        target->setFocus();
        const QString kept = target->text();

        // The next customer's card, at scanner speed.
        typeKeys(target, QStringLiteral("888"), 3, 3);

        QVERIFY(h->messages->shown().isEmpty());
        QCOMPARE(storedMembers(), before); // nothing charged, nothing counted
        QCOMPARE(ledgerRows(), QStringList());
        QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("888"));
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("王五"));
        QCOMPARE(h->edit(kTypeBox)->text(), QStringLiteral("次数卡"));
        QCOMPARE(h->column(1), QStringList{"888"});
        QCOMPARE(target->text(), kept);             // "" in the amount box, "1" in the count box
        QVERIFY(!h->edit(kAmountBox)->isEnabled()); // a count card's lookup
    }

    void scanInAutomaticModeSwipesTheScannedCard()
    {
        startCounter();
        setAutomaticMode(true);
        h->edit(kUnitsBox)->setFocus();
        h->messages->answerOk();
        typeKeys(h->edit(kUnitsBox), QStringLiteral("888"), 2, 2);
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(field(storedMembers(), 2, Count), QStringLiteral("9"));
        QCOMPARE(h->edit(kUnitsBox)->text(), QStringLiteral("1"));
    }

    void typingAtAPersonsSpeedSwipes_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("ledger");
        QTest::newRow("88 in the amount box")
            << "3000" << kAmountBox << "88" << 1 << "swipe|3000|QMX7软件|0|-8800|0|1|0|91200|5000";
        QTest::newRow("2 in the count box, Enter there")
            << "777" << kUnitsBox << "2" << 3 << "swipe|777|QMX7软件|-2|0|0|2|8|0|5000";
    }
    void typingAtAPersonsSpeedSwipes()
    {
        QFETCH(QString, card);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(int, record);
        QFETCH(QString, ledger);
        startCounter();
        h->enter(kCardBox, card);
        QLineEdit *target = h->edit(box);
        target->setFocus();
        target->selectAll();
        h->messages->answerOk();
        typeKeys(target, typed, 150, 200);
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(ledgerRows(), QStringList{ledger});
        QCOMPARE(h->column(0), QStringList{QString::number(record)});
        QCOMPARE(focused(), h->edit(kCardBox));
        QVERIFY(fileChecksOut());
    }

    void keyboardReachesTheCountBoxAfterACountCard()
    {
        startCounter();
        h->enter(kCardBox, QStringLiteral("777"));
        QCOMPARE(focused(), h->edit(kCardBox));
        QTest::keyClick(focused(), Qt::Key_Tab);
        QCOMPARE(focused(), h->control<QWidget>(kAutoBox));
        QTest::keyClick(focused(), Qt::Key_Tab); // the disabled amount box is passed by
        QCOMPARE(focused(), h->edit(kUnitsBox));
        QCOMPARE(h->edit(kUnitsBox)->selectedText(), QStringLiteral("1"));
        QTest::keyClick(focused(), Qt::Key_Tab);
        QCOMPARE(focused(), h->control<QWidget>(QStringLiteral("按钮_手动刷卡")));
    }

    // Tabbed to the swipe button, Enter swipes as Space does; a card scanned while the button has
    // the focus never presses it, and the next Enter by hand does.
    void enterOnTheSwipeButton_data()
    {
        QTest::addColumn<QString>("scanned"); // keys before the Enter, at scanner speed
        QTest::newRow("Enter by hand") << "";
        QTest::newRow("a card scanned first") << "3000";
    }

    void enterOnTheSwipeButton()
    {
        QFETCH(QString, scanned);
        startCounter();
        h->enter(kCardBox, QStringLiteral("777"));
        auto *button = h->control<QWidget>(QStringLiteral("按钮_手动刷卡"));
        for (int tab = 0; tab < 3; ++tab)
            QTest::keyClick(focused(), Qt::Key_Tab);
        QCOMPARE(focused(), button);
        h->edit(kUnitsBox)->setText(QStringLiteral("2"));
        const QList<QStringList> before = storedMembers();
        if (!scanned.isEmpty()) {
            typeKeys(button, scanned, 3, 3);
            QVERIFY(h->messages->shown().isEmpty());
            QCOMPARE(storedMembers(), before);
            QCOMPARE(focused(), button);
        }
        h->messages->answerOk();
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(field(storedMembers(), 3, Count), QStringLiteral("8"));
        QCOMPARE(focused(), h->edit(kCardBox));
    }

    void enterInTheCountBoxDoesNothingInAutomaticMode()
    {
        startCounter();
        setAutomaticMode(true);
        const QList<QStringList> before = storedMembers();
        h->edit(kCardBox)->setText(QStringLiteral("777"));
        h->enter(kUnitsBox, QStringLiteral("1"));
        QVERIFY(h->messages->shown().isEmpty());
        QCOMPARE(storedMembers(), before);
    }

    // --- lines picked for a member ---------------------------------------------------------

    // Lines picked for 1002 (储蓄卡, 95 %), then another card comes: the lines and the total they
    // put into the box go, the page says so, and the next swipe never charges the other card
    // 1002's total; picked again for that card, they are priced at its own rate.
    void pickedLinesFollowTheMember_data()
    {
        QTest::addColumn<QString>("picked"); // the card the lines are picked for
        QTest::addColumn<QString>("how");    // how the other card comes
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("repicked"); // the other card's own total
        QTest::newRow("looked up") << "1002"
                                   << "enter"
                                   << "1003"
                                   << "33.44";
        QTest::newRow("typed, then the swipe button") << "1002"
                                                      << "typed"
                                                      << "1003"
                                                      << "33.44";
        QTest::newRow("scanned into the amount box") << "1002"
                                                     << "scanned"
                                                     << "1003"
                                                     << "33.44";
        QTest::newRow("count card, typed, then the swipe button") << "2001"
                                                                  << "typed"
                                                                  << "2002"
                                                                  << "2";
        QTest::newRow("count card, looked up") << "2001"
                                               << "enter"
                                               << "2002"
                                               << "2";
    }
    void pickedLinesFollowTheMember()
    {
        QFETCH(QString, picked);
        QFETCH(QString, how);
        QFETCH(QString, other);
        QFETCH(QString, repicked);
        start({{"1002", "张丽", "13900000001", "储蓄卡", "", "100", ""},
               {"1003", "王芳", "13900000002", "贵宾卡", "", "100", ""},
               {"2001", "刘一", "13900000003", "次数卡", "10", "", ""},
               {"2002", "陈二", "13900000004", "次数卡", "10", "", ""}});
        setUpPriceList();
        if (QTest::currentTestFailed())
            return;
        const bool countCard = picked.startsWith(QLatin1Char('2'));
        // 洗剪吹 takes 36.10 from 1002; 护理 takes 2 visits from a count card.
        const int service = countCard ? 0 : 1; // names in code-point order: 护理 before 洗剪吹
        QLineEdit *filled = h->edit(countCard ? kUnitsBox : kAmountBox);
        h->enter(kCardBox, picked);
        pickThroughF4(h->window.get(), h->page, service, 1);
        QCOMPARE(filled->text(), countCard ? QStringLiteral("2") : QStringLiteral("36.1"));
        const QList<QStringList> before = storedMembers();

        auto *swipeButton = h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"));
        if (how == QStringLiteral("enter")) {
            h->enter(kCardBox, other);
        } else if (how == QStringLiteral("typed")) {
            h->edit(kCardBox)->setText(other);
            QTest::mouseClick(swipeButton, Qt::LeftButton);
        } else {
            filled->setFocus();
            typeKeys(filled, other, 3, 3);
        }
        // The other member is shown, nothing is charged, and the box holds none of 1002's total.
        QVERIFY2(h->messages->shown().isEmpty(), qPrintable(h->messages->texts().join('|')));
        QCOMPARE(storedMembers(), before);
        QCOMPARE(ledgerRows(), QStringList());
        QCOMPARE(h->edit(kCardBox)->text(), other);
        QCOMPARE(h->column(1), QStringList{other});
        QCOMPARE(filled->text(), countCard ? QStringLiteral("1") : QString());
        QVERIFY2(result()->text().contains(desk::swipetexts::kPickedDropped.arg(picked)),
                 qPrintable(result()->text()));

        // Swiped now, the other card pays its own lines at its own rate.
        pickThroughF4(h->window.get(), h->page, service, 1);
        QCOMPARE(filled->text(), repicked);
        h->messages->answerOk();
        QTest::mouseClick(swipeButton, Qt::LeftButton);
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        const QString line = countCard ? QStringLiteral("%1/护理/1/2000/2").arg(other)
                                       : QStringLiteral("%1/洗剪吹/1/3344/0").arg(other);
        QCOMPARE(storedLines(), QStringList{line});
        QCOMPARE(field(storedMembers(), 1, Money), QStringLiteral("100"));
        QVERIFY(fileChecksOut());
    }

    // A money card's lines, then its amount box emptied by hand and the card box changed: the
    // swipe of the other card asks for an amount, as any swipe without one does.
    void linesOfAnotherMemberAreNeverChargedAsAnAmount()
    {
        start({{"1002", "张丽", "13900000001", "储蓄卡", "", "100", ""},
               {"1003", "王芳", "13900000002", "贵宾卡", "", "100", ""}});
        setUpPriceList();
        if (QTest::currentTestFailed())
            return;
        h->enter(kCardBox, QStringLiteral("1002"));
        pickThroughF4(h->window.get(), h->page, 1, 1);
        h->enter(kCardBox, QStringLiteral("1003"));
        QCOMPARE(h->edit(kAmountBox)->text(), QString());
        h->messages->answerOk();
        QTest::mouseClick(h->control<QPushButton>(QStringLiteral("按钮_手动刷卡")), Qt::LeftButton);
        QCOMPARE(h->messages->texts(), QStringList{kAmountMissing});
        QCOMPARE(ledgerRows(), QStringList());
    }

    // --- a scan while the page waits for the store -----------------------------------------

    // Another program holds the file's write lock, so the swipe's write waits. Keys of the next
    // customer's card 1088 arrive meanwhile (the head), and the rest once the swipe is done (the
    // tail). The scan is dropped whole: the member 88 is neither looked up nor swiped, and the
    // page says the scan was not taken. A scan afterwards is taken as usual.
    void scanDuringASlowStoreCallIsDroppedWhole_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("head"); // keys of "1088" and its Enter sent during the wait
        QTest::newRow("manual, tail after the wait") << false << 2;
        QTest::newRow("manual, only the Enter after the wait") << false << 4;
        QTest::newRow("manual, whole scan during the wait") << false << 5;
        QTest::newRow("automatic, tail after the wait") << true << 2;
        QTest::newRow("automatic, whole scan during the wait") << true << 5;
    }
    void scanDuringASlowStoreCallIsDroppedWhole()
    {
        QFETCH(bool, automatic);
        QFETCH(int, head);
        start({{"3000", "李四", "13900000000", "储蓄卡", "", "1000", ""},
               {"888", "王五", "13700000000", "次数卡", "10", "", ""},
               {"88", "赵六", "13600000000", "次数卡", "10", "", ""}});
        setAutomaticMode(automatic);
        const QString scan = QStringLiteral("1088\n");
        auto writer = std::make_unique<md::test::ForeignWriter>();
        QVERIFY(writer->holding());
        quint64 at = kStart;
        bool sent = false;
        QTimer ticker;
        ticker.setInterval(5);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (sent || !ui::waitingOffUiThread())
                return;
            sent = true;
            for (int i = 0; i < head; ++i, at += 3)
                sendKey(QApplication::focusWidget(), scan.at(i), at);
            writer.reset(); // the other program's write ends
        });
        ticker.start();
        h->messages->answerOk();
        if (automatic) {
            h->enter(kCardBox, QStringLiteral("888"));
        } else {
            h->edit(kCardBox)->setText(QStringLiteral("3000"));
            h->enter(kAmountBox, QStringLiteral("20"));
        }
        ticker.stop();
        QVERIFY(sent);
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        for (int i = head; i < scan.size(); ++i, at += 3)
            sendKey(QApplication::focusWidget(), scan.at(i), at);

        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(ledgerRows().size(), 1); // the one swipe
        QCOMPARE(field(storedMembers(), 3, Count), QStringLiteral("10"));
        QCOMPARE(h->column(1), QStringList{automatic ? "888" : "3000"});
        QCOMPARE(h->edit(kCardBox)->text(), QString());
        QCOMPARE(h->edit(kNameBox)->text(), QString());
        QCOMPARE(result()->text(), desk::swipetexts::kScanNotTaken);

        // The next scan, a moment later, is looked up.
        setAutomaticMode(false);
        typeKeys(QApplication::focusWidget(), QStringLiteral("88"), 3, 3, at + 800);
        QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("88"));
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("赵六"));
        QCOMPARE(result()->text(), QString());
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
    }

    // --- an unknown card -------------------------------------------------------------------

    // After a card no member holds the last member's boxes are emptied, the result line says
    // why, no box is shown, and the number stays selected: the next card replaces it, scanned or
    // typed.
    void unknownCardIsToldAndReplacedByTheNext_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("told");
        QTest::addColumn<bool>("scanned"); // the next card; otherwise typed
        const QString unknown = desk::swipetexts::kCardNotFound.arg(QStringLiteral("5555"));
        const QString moved =
            desk::swipetexts::kCardMovedAway.arg(QStringLiteral("1001"), QStringLiteral("6001"));
        QTest::newRow("lookup, scanned") << false << "5555" << unknown << true;
        QTest::newRow("lookup, typed") << false << "5555" << unknown << false;
        QTest::newRow("automatic, scanned") << true << "5555" << unknown << true;
        QTest::newRow("moved card, scanned") << false << "1001" << moved << true;
        QTest::newRow("moved card, automatic, typed") << true << "1001" << moved << false;
    }
    void unknownCardIsToldAndReplacedByTheNext()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, card);
        QFETCH(QString, told);
        QFETCH(bool, scanned);
        start({{"1001", "张丽", "13900000001", "储蓄卡", "", "100", ""},
               {"3000", "李四", "13900000000", "储蓄卡", "", "1000", ""},
               {"777", "赵六", "13600000000", "次数卡", "10", "", ""}});
        // 1001 went to a new card (a lost card).
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QVERIFY(memberbook::moveCard(1, QStringLiteral("1001"), QStringLiteral("6001"),
                                     memberbook::actor(QStringLiteral("QMX7软件")))
                    .ok());
        h->enter(kCardBox, QStringLiteral("3000")); // a member shown first
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("李四"));
        setAutomaticMode(automatic);
        QLineEdit *cardBox = h->edit(kCardBox);

        h->enter(kCardBox, card);
        QVERIFY(h->messages->shown().isEmpty());
        for (const QString &box : {kNameBox, kPhoneBox, kTypeBox})
            QCOMPARE(h->edit(box)->text(), QString());
        QCOMPARE(result()->text(), told);
        QCOMPARE(h->list()->rowCount(), 0);
        QCOMPARE(focused(), cardBox);
        QCOMPARE(cardBox->selectedText(), card);
        QVERIFY(!h->control<QPushButton>(QStringLiteral("按钮_选择项目"))->isEnabled());

        // The next card replaces the number, never adds to it.
        setAutomaticMode(false);
        if (scanned)
            typeKeys(cardBox, QStringLiteral("777"), 3, 3);
        else
            QTest::keyClicks(cardBox, QStringLiteral("777"));
        QCOMPARE(cardBox->text(), QStringLiteral("777"));
        if (!scanned)
            QTest::keyClick(cardBox, Qt::Key_Return);
        QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("赵六"));
        QCOMPARE(result()->text(), QString());
        QVERIFY(h->messages->shown().isEmpty());
    }

    // --- what a swipe took -----------------------------------------------------------------

    void resultShowsWhatWasTakenAndWhatIsLeft_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("text");
        QTest::newRow("automatic, 2 visits") << true << "888"
                                             << ""
                                             << "2"
                                             << "王五（卡号 888）  本次刷去 2 次，剩余 8 次";
        QTest::newRow("manual, 1 visit") << false << "777"
                                         << ""
                                         << "1"
                                         << "赵六（卡号 777）  本次刷去 1 次，剩余 9 次";
        QTest::newRow("money") << false << "3000"
                               << "20.3"
                               << "1"
                               << "李四（卡号 3000）  本次消费 20.3 元，余额 979.7 元";
        QTest::newRow("money, full-width") << false << "3000"
                                           << "１０００"
                                           << "3"
                                           << "李四（卡号 3000）  本次消费 1000 元，余额 0 元";
    }
    void resultShowsWhatWasTakenAndWhatIsLeft()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, card);
        QFETCH(QString, amount);
        QFETCH(QString, units);
        QFETCH(QString, text);
        startCounter();
        QVERIFY(result());
        QCOMPARE(result()->text(), QString());
        setAutomaticMode(automatic);
        h->edit(kUnitsBox)->setText(units);
        QString whileUp;
        h->messages->onShow([&](const ui::ShownMessage &) { whileUp = result()->text(); });
        h->messages->answerOk();
        if (automatic) {
            h->enter(kCardBox, card);
        } else {
            h->edit(kCardBox)->setText(card);
            h->enter(kAmountBox, amount);
        }
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(whileUp, text);
        QCOMPARE(result()->text(), text);
        QVERIFY(result()->isVisible());

        // The next card is another member: the line tells of it instead.
        h->enter(kCardBox, QStringLiteral("unknown"));
        QCOMPARE(result()->text(), QStringLiteral("未找到卡号 unknown"));
    }

    void refusedSwipeShowsNothingTaken()
    {
        start({{"100", "钱七", "1", "次数卡", "0", "", ""}});
        setAutomaticMode(true);
        h->messages->answerOk();
        h->enter(kCardBox, QStringLiteral("100"));
        QCOMPARE(h->messages->texts(), QStringList{kUsedUp});
        QCOMPARE(result()->text(), QString());
    }

    void resultLineFitsBesideTheMember()
    {
        start({});
        auto *swipe = h->control<QGroupBox>(QStringLiteral("分组框3"));
        QCOMPARE(result()->parentWidget(), swipe);
        QVERIFY(swipe->rect().contains(result()->geometry()));
        QVERIFY(
            h->control<QWidget>(QStringLiteral("分组框_刷卡"))->rect().contains(swipe->geometry()));
        for (QWidget *other : swipe->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (other != result())
                QVERIFY2(!other->geometry().intersects(result()->geometry()),
                         qPrintable(other->objectName()));
        }
        // Room for a long name and two large numbers, and for what the line tells instead.
        const QString card = QStringLiteral("202405170001");
        const QString other = QStringLiteral("202405170002");
        for (const QString &told :
             {QStringLiteral("欧阳娜娜（卡号 202405170001）  本次消费 99999.99 元，"
                             "余额 999999.99 元"),
              desk::swipetexts::kScanNotTaken, desk::swipetexts::kCardMovedAway.arg(card, other),
              desk::swipetexts::kPickedDropped.arg(card) + QStringLiteral("；") +
                  desk::swipetexts::kCardNotFound.arg(other)}) {
            result()->setText(told);
            QVERIFY2(result()->sizeHint().width() <= result()->width(), qPrintable(told));
        }
    }

    // --- the count box in automatic mode ---------------------------------------------------

    void countBoxIsMarkedInAutomaticModeUnlessOne_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("units");
        QTest::addColumn<bool>("marked");
        QTest::newRow("manual, 2") << false << "2" << false;
        QTest::newRow("automatic, 1") << true << "1" << false;
        QTest::newRow("automatic, full-width 1") << true << "１" << false;
        QTest::newRow("automatic, 2") << true << "2" << true;
        QTest::newRow("automatic, empty") << true << "" << true;
        QTest::newRow("automatic, 10") << true << "10" << true;
    }
    void countBoxIsMarkedInAutomaticModeUnlessOne()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, units);
        QFETCH(bool, marked);
        start({});
        QLineEdit *box = h->edit(kUnitsBox);
        QVERIFY(!isMarked(box));
        if (automatic) // the operator's click, as the page sees it
            QTest::mouseClick(h->control<QCheckBox>(kAutoBox), Qt::LeftButton);
        QCOMPARE(h->control<QCheckBox>(kAutoBox)->isChecked(), automatic);
        const QColor plain = drawnColour(box);
        box->setText(units);
        QCOMPARE(isMarked(box), marked);
        QCOMPARE(isTinted(box), marked);
        // Drawn in a colour of its own, not only set in the palette.
        QCOMPARE(drawnColour(box) != plain, marked);
        if (marked)
            QVERIFY(box->toolTip().contains(QStringLiteral("“%1”").arg(units)));
        // Back to 1, or automatic mode off: the mark goes.
        h->control<QCheckBox>(kAutoBox)->setChecked(false);
        QVERIFY(!isMarked(box));
        QCOMPARE(drawnColour(box), plain);
    }

    void countBoxMarkFollowsTheModeAcrossSwipes()
    {
        startCounter();
        QLineEdit *box = h->edit(kUnitsBox);
        // A manual swipe of 2 visits; the box keeps its 2.
        h->messages->answerOk();
        h->edit(kCardBox)->setText(QStringLiteral("777"));
        h->enter(kUnitsBox, QStringLiteral("2"));
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QCOMPARE(box->text(), QStringLiteral("2"));
        QVERIFY(!isMarked(box));
        // Automatic mode on: the 2 shows before the next scan.
        QTest::mouseClick(h->control<QCheckBox>(kAutoBox), Qt::LeftButton);
        QVERIFY(isMarked(box));
        // A money card hands over to the manual swipe: automatic mode off, no mark.
        h->messages->clear();
        h->messages->answerOk();
        h->enter(kCardBox, QStringLiteral("3000"));
        QCOMPARE(h->messages->texts(), QStringList{kUseManual});
        QVERIFY(!isMarked(box));
    }

private:
    void setAutomaticMode(bool on) { h->control<QCheckBox>(kAutoBox)->setChecked(on); }
};

QTEST_MAIN(SwipeCounterTest)
#include "tst_swipecounter.moc"
