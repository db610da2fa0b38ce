// The swipe page at the counter: a card scanned into the amount or the count box is looked up and
// never charged, typing at a person's speed is unchanged, Enter in the count box swipes, the page
// says what a swipe took, and a count other than 1 is marked while automatic mode is on.
#include "desk/swipe/scandetector.h"
#include "support/swipepage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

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
        // Room for a long name and two large numbers.
        result()->setText(QStringLiteral("欧阳娜娜（卡号 202405170001）  本次消费 99999.99 元，"
                                         "余额 999999.99 元"));
        QVERIFY(result()->sizeHint().width() <= result()->width());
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
