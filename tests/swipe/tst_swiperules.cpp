// The swipe page's rules on money: counts and amounts that make no sense are refused, a count
// card gives no more visits than it holds, every swipe leaves one ledger row, and the member's
// history is at hand while the member is shown.
#include "support/swipepage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace md;
using namespace swipetest;
using ui::MessageKind;
using namespace md::desk::swipetexts;

// Each test function builds its own page through start and its own members, and cleanup ends it,
// so no row of data sees another's file or boxes.
class SwipeRulesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PageHarness> h;

    // With no members given, the page starts over an empty member file.
    void start(const QList<Member> &members = {}) { startPage(h, members); }
    void setAutomatic(bool on) { h->control<QCheckBox>(kAutoBox)->setChecked(on); }
    // Focus is read application-wide so a test can check where the cursor lands once the message
    // box is answered.
    QWidget *focused() const { return QApplication::focusWidget(); }

private Q_SLOTS:
    // Runs after every data row as well as every test, so each row starts from a fresh page.
    void cleanup() { endPage(h); }

    // --- count cards -----------------------------------------------------------------------

    // Counts that make no sense, or more visits than the card holds, are refused; nothing is
    // written.
    void countCardRefusals_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("message");
        // More visits asked than the card holds gets this message, whether the swipe is automatic
        // or manual.
        const QString ahead = kNotEnoughVisits;
        QTest::newRow("1 left, 3 units") << true << "1"
                                         << "3" << ahead;
        QTest::newRow("manual, 1 left, 3 units") << false << "1"
                                                 << "3" << ahead;
        // A stored visit count that is no whole number is still weighed against the units: 2.4 is
        // less than 3, so this is refused as not enough, not as a bad count.
        QTest::newRow("2.4 left, 3 units") << false << "2.4"
                                           << "3" << ahead;
        // Each malformed count is tried both automatic and manual against a card holding 10, so
        // only its form can cause the refusal: blanks, zero, signs, decimals, exponent, hex, a
        // unit suffix and full-width digits.
        for (const char *units :
             {"", " ", "0", "-1", "+1", "abc", "1.5", "1.", "1e2", "2次", "0x1", "１.０"}) {
            QTest::addRow("automatic, count \"%s\"", units)
                << true << "10" << QString::fromUtf8(units) << kBadCount;
            QTest::addRow("manual, count \"%s\"", units)
                << false << "10" << QString::fromUtf8(units) << kBadCount;
        }
        // Full-width digits count towards the length like plain ones, and a leading zero does not
        // bring a ten-digit count under the limit.
        QTest::newRow("ten digits") << true << "10"
                                    << "1000000000" << kCountTooLongText;
        QTest::newRow("ten full-width digits") << false << "10"
                                               << "１２３４５６７８９０" << kCountTooLongText;
        QTest::newRow("ten digits after a zero") << false << "10"
                                                 << "01234567890" << kCountTooLongText;
    }
    void countCardRefusals()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, left);
        QFETCH(QString, units);
        QFETCH(QString, message);
        // The fields are card, name, phone, card type, visits left, balance and the swipe count,
        // here 5.
        start({{"3101", "张三", "13800000001", "次数卡", left, "80", "5"}});
        // Taken before the swipe, so a refusal can be shown to have changed nothing stored.
        const QList<QStringList> before = storedMembers();
        setAutomatic(automatic);
        h->edit(kUnitsBox)->setText(units);
        h->messages->answerOk();
        // In automatic mode entering the card number swipes at once with the units in the box; in
        // manual mode the number is typed and the manual button does the swipe.
        if (automatic) {
            h->enter(kCardBox, QStringLiteral("3101"));
        } else {
            h->edit(kCardBox)->setText(QStringLiteral("3101"));
            h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        }
        QCOMPARE(h->messages->texts(), QStringList{message});
        QCOMPARE(h->messages->shown().first().kind, MessageKind::OkError);
        QCOMPARE(storedMembers(), before);
        QCOMPARE(ledgerRows(), QStringList());
        QCOMPARE(h->list()->rowCount(), 0);
        // A count card never unlocks the amount box, refused or not.
        QVERIFY(!h->edit(kAmountBox)->isEnabled());
        // The count that was refused is kept in its box for correcting.
        QCOMPARE(h->edit(kUnitsBox)->text(), units);
        if (message == kNotEnoughVisits) {
            // As a money card beyond its balance: the boxes cleared, ready for the next card.
            for (const QString &box : {kCardBox, kNameBox, kPhoneBox, kTypeBox})
                QCOMPARE(h->edit(box)->text(), QString());
            QCOMPARE(focused(), h->edit(kCardBox));
        } else {
            // The member stays shown and the cursor waits in the count box.
            QCOMPARE(h->edit(kCardBox)->text(), QStringLiteral("3101"));
            QCOMPARE(h->edit(kNameBox)->text(), QStringLiteral("张三"));
            QCOMPARE(focused(), h->edit(kUnitsBox));
            // The whole refused count is selected, so typing replaces it.
            QCOMPARE(h->edit(kUnitsBox)->selectedText(), units);

            // Corrected, the same card goes through.
            h->messages->clear();
            h->messages->answerOk();
            // Two visits off a card holding 10 leave 8, and the swipe count goes from 5 to 7.
            h->edit(kUnitsBox)->setText(QStringLiteral("2"));
            if (automatic)
                h->enter(kCardBox, QStringLiteral("3101"));
            else
                h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
            QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
            QCOMPARE(field(storedMembers(), 1, Count), QStringLiteral("8"));
            QCOMPARE(field(storedMembers(), 1, Swipes), QStringLiteral("7"));
        }
    }

    // --- the ledger ------------------------------------------------------------------------

    // Every swipe that goes through leaves one ledger row; a refused or failed one leaves none.
    void swipesAndTheLedger_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("balance");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("row"); // empty: none
        // Ledger money is kept in hundredths: a balance of 80 is 8000, a charge of 20.3 is -2030
        // and leaves 5970.
        const QString count = memberdb::kCountCard;
        const QString money = memberdb::kStoredValueCard;
        const QString done = kSwipeDone;
        // type, automatic, visits left, money, units, amount, locked, message, row
        QTest::newRow("count, automatic, done")
            << count << true << "5"
            << "80"
            << "2"
            << "" << false << done << "swipe|L1|QMX7软件|-2|0|0|2|3|8000|5000";
        // One visit off 5 leaves 4, with the balance untouched at 8000.
        QTest::newRow("count, manual, done")
            << count << false << "5"
            << "80"
            << "1"
            << "" << false << done << "swipe|L1|QMX7软件|-1|0|0|1|4|8000|5000";
        // A card with no visits left is refused as used up before the units are weighed.
        QTest::newRow("count, automatic, used up") << count << true << "0"
                                                   << "80"
                                                   << "1"
                                                   << "" << false << kUsedUp << "";
        QTest::newRow("count, manual, not enough") << count << false << "1"
                                                   << "80"
                                                   << "3"
                                                   << "" << false << kNotEnoughVisits << "";
        QTest::newRow("count, automatic, bad count") << count << true << "5"
                                                     << "80"
                                                     << "-1"
                                                     << "" << false << kBadCount << "";
        QTest::newRow("count, manual, count too long") << count << false << "5"
                                                       << "80"
                                                       << "1000000000"
                                                       << "" << false << kCountTooLongText << "";
        // Another writer holds the file while the save runs, so the save fails and no ledger row
        // may appear.
        QTest::newRow("count, automatic, write fails") << count << true << "5"
                                                       << "80"
                                                       << "1"
                                                       << "" << true << kSaveFailed << "";
        // On a money card the units are recorded, but the visits left stay at 7 and only the
        // balance moves.
        QTest::newRow("money, manual, done")
            << money << false << "7"
            << "80"
            << "2"
            << "20.3" << false << done << "swipe|L1|QMX7软件|0|-2030|0|2|7|5970|5000";
        // A charge of 30 takes 8000 to 5000 hundredths.
        QTest::newRow("money, automatic, done")
            << money << true << "7"
            << "80"
            << "1"
            << "30" << false << done << "swipe|L1|QMX7软件|0|-3000|0|1|7|5000|5000";
        // One hundredth above the balance of 80 is enough to refuse.
        QTest::newRow("money, manual, not enough") << money << false << "7"
                                                   << "80"
                                                   << "1"
                                                   << "80.01" << false << kBalanceLow << "";
        QTest::newRow("money, automatic, negative amount") << money << true << "7"
                                                           << "80"
                                                           << "1"
                                                           << "-10" << false << kBadAmount << "";
        QTest::newRow("money, manual, no amount") << money << false << "7"
                                                  << "80"
                                                  << "1"
                                                  << "" << false << kAmountMissing << "";
        // The balance is made huge so only the ten-digit amount's length can refuse it.
        QTest::newRow("money, automatic, amount too long")
            << money << true << "7"
            << "99999999999"
            << "1"
            << "1000000000" << false << kAmountTooLongText << "";
        // The count box is judged on a money card too: "abc" is refused even with a valid amount.
        QTest::newRow("money, manual, bad count") << money << false << "7"
                                                  << "80"
                                                  << "abc"
                                                  << "10" << false << kBadCount << "";
        QTest::newRow("money, automatic, write fails") << money << true << "7"
                                                       << "80"
                                                       << "1"
                                                       << "10" << true << kSaveFailed << "";
    }
    void swipesAndTheLedger()
    {
        QFETCH(QString, type);
        QFETCH(bool, automatic);
        QFETCH(QString, left);
        QFETCH(QString, balance);
        QFETCH(QString, units);
        QFETCH(QString, amount);
        QFETCH(bool, locked);
        QFETCH(QString, message);
        QFETCH(QString, row);
        // A second member sits in the file, so the ledger row is checked to name only L1.
        start({{"L0", "其他", "1", memberdb::kCountCard, "9", "", ""},
               {"L1", "孙八", "13300000000", type, left, balance, "3"}});
        // Any card type other than a count card is swiped as a money card.
        const bool moneyCard = type != memberdb::kCountCard;
        setAutomatic(automatic);
        h->edit(kUnitsBox)->setText(units);
        std::unique_ptr<test::ForeignWriter> lock;
        // The lock is taken only just before the step that saves, so the lookup reads the file
        // unhindered and only the save can fail.
        auto lockNow = [&] {
            if (locked) {
                lock = std::make_unique<test::ForeignWriter>();
                QVERIFY(lock->holding());
            }
        };
        // An automatic money card is handed to the manual swipe with its own message, hence two
        // answers: that message and the outcome of the amount.
        if (automatic && moneyCard) {
            h->messages->answerOk(2);
            h->enter(kCardBox, QStringLiteral("L1")); // handed over to the manual swipe
            lockNow();
            h->enter(kAmountBox, amount);
        } else if (automatic) {
            h->messages->answerOk();
            lockNow();
            h->enter(kCardBox, QStringLiteral("L1"));
        } else {
            // A manual lookup shows no message, so the single answer is queued after it.
            h->enter(kCardBox, QStringLiteral("L1")); // the lookup
            h->messages->answerOk();
            lockNow();
            if (moneyCard)
                h->enter(kAmountBox, amount);
            else
                h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        }
        // Released before the ledger and the file are read back.
        lock.reset();

        QStringList texts = h->messages->texts();
        // The hand-over message is checked and dropped, leaving only the outcome.
        if (automatic && moneyCard) {
            QCOMPARE(texts.value(0), kUseManual);
            texts.removeFirst();
        }
        QCOMPARE(texts.size(), 1);
        if (message == kSaveFailed) {
            // A failed save's text carries a detail after the line break, so only its start is
            // compared.
            QVERIFY2(texts.first().startsWith(kSaveFailed + QStringLiteral("\r\n")),
                     qPrintable(texts.first()));
            QCOMPARE(h->messages->shown().last().kind, MessageKind::OkError);
        } else {
            QCOMPARE(texts.first(), message);
        }
        QCOMPARE(ledgerRows(), row.isEmpty() ? QStringList() : QStringList{row});
        // The file must still check out after every row, refused and failed saves included.
        QVERIFY(fileChecksOut());
    }

    // --- the member's history --------------------------------------------------------------

    void historyButtonSitsInTheFreeSpaceOfTheSwipeBox()
    {
        start();
        auto *swipe = h->control<QGroupBox>(QStringLiteral("分组框3"));
        auto *button = h->control<QPushButton>(QStringLiteral("按钮_刷卡历史"));
        QVERIFY(button);
        QCOMPARE(button->parentWidget(), swipe);
        QCOMPARE(button->text(), QStringLiteral("历史记录"));
        QVERIFY(!button->isEnabled());
        // The button lies wholly inside the swipe box.
        QVERIFY(swipe->rect().contains(button->geometry()));
        // Its caption fits, with a margin on either side.
        QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) + 12 <= button->width());
        // It covers none of the box's other controls.
        for (const QWidget *other : swipe->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // Hidden children take no space, so only visible ones must stay clear of the button.
            if (other != button && other->isVisible())
                QVERIFY2(!other->geometry().intersects(button->geometry()),
                         qPrintable(other->objectName()));
        }
        // The scanner's box keeps the focus.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }

    void historyIsOfferedWhileAMemberIsShown()
    {
        start({{"H1", "周九", "1", memberdb::kCountCard, "5", "", ""},
               {"H2", "吴十", "2", memberdb::kVipCard, "", "100", ""},
               {"H3", "郑一", "3", memberdb::kCountCard, "0", "", ""}});
        auto *button = h->control<QPushButton>(QStringLiteral("按钮_刷卡历史"));
        QSignalSpy asked(h->page, &desk::SwipePage::historyRequested);
        // F3 is sent to whichever widget has the focus, or else to the window, as a key press from
        // the user would be.
        auto pressF3 = [&] {
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : h->window.get(), Qt::Key_F3);
        };

        // Nothing shown: neither the button nor F3 does anything.
        QVERIFY(!button->isEnabled());
        h->edit(kCardBox)->setFocus();
        pressF3();
        QCOMPARE(asked.size(), 0);

        // A lookup shows the member: the button and F3 ask for its history.
        h->enter(kCardBox, QStringLiteral("H1"));
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.last().first().toString(), QStringLiteral("H1"));
        pressF3();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.last().first().toString(), QStringLiteral("H1"));
        // Neither the button, which takes no focus, nor F3 moves the cursor out of the card box.
        QCOMPARE(focused(), h->edit(kCardBox));

        // Typing another number changes nothing until it is looked up.
        h->edit(kCardBox)->setText(QStringLiteral("nobody"));
        // The shown member is still H1, since typing alone does not look anything up.
        button->click();
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked.last().first().toString(), QStringLiteral("H1"));

        // Not while another page is shown.
        h->page->hide();
        pressF3();
        QCOMPARE(asked.size(), 3);
        h->page->show();
        // The card box is focused again so the next key goes to the page.
        h->edit(kCardBox)->setFocus();

        // An unknown number takes the member out of the boxes, and its history with it.
        h->enter(kCardBox, QStringLiteral("nobody"));
        // The unknown number clears the member, so the button is disabled and F3 asks for nothing.
        QVERIFY(!button->isEnabled());
        pressF3();
        QCOMPARE(asked.size(), 3);
        h->enter(kCardBox, QStringLiteral("H1"));
        QVERIFY(button->isEnabled());

        // A swipe that goes through clears the boxes.
        setAutomatic(true);
        h->messages->answerOk();
        // H1 goes through with the count in the box; its boxes are cleared after the swipe.
        h->enter(kCardBox, QStringLiteral("H1"));
        QCOMPARE(h->messages->texts(), QStringList{kSwipeDone});
        QVERIFY(!button->isEnabled());
        pressF3();
        QCOMPARE(asked.size(), 3);

        // A money card handed to the manual swipe stays shown.
        h->messages->clear();
        h->messages->answerOk();
        // H2 is a VIP card, swiped as a money card, so an automatic swipe hands it to the manual
        // swipe and it stays shown.
        h->enter(kCardBox, QStringLiteral("H2"));
        QCOMPARE(h->messages->texts(), QStringList{kUseManual});
        QVERIFY(button->isEnabled());
        pressF3();
        QCOMPARE(asked.size(), 4);
        QCOMPARE(asked.last().first().toString(), QStringLiteral("H2"));

        // A refused entry keeps it; a used-up card clears the boxes.
        h->messages->clear();
        h->messages->answerOk();
        // An amount that is no number is refused and the member is kept.
        h->enter(kAmountBox, QStringLiteral("abc"));
        QCOMPARE(h->messages->texts(), QStringList{kBadAmount});
        QVERIFY(button->isEnabled());
        h->messages->clear();
        h->messages->answerOk();
        h->edit(kCardBox)->setText(QStringLiteral("H3"));
        // H3 has no visits left, so it is refused as used up and the boxes are cleared.
        h->control<QPushButton>(QStringLiteral("按钮_手动刷卡"))->click();
        QCOMPARE(h->messages->texts(), QStringList{kUsedUp});
        QVERIFY(!button->isEnabled());
    }
};

// QTEST_MAIN supplies main, which runs the private slots in the order they are declared.
QTEST_MAIN(SwipeRulesTest)
#include "tst_swiperules.moc"
