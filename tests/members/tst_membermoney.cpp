// Money on the member page: every operation leaves its one ledger row, and amounts, counts and
// points are bounded to what the stored number texts hold exactly.
#include "support/memberpage.h"

#include "core/texts.h"

using namespace md;
using namespace md::test;
using ui::MessageKind;

namespace {

// The texts the page must show: the changed-card prompt, and the refusals of an amount or a count.
const QString kMismatch = QStringLiteral("存在不正当操作\r\n\r\n将更改为添加新顾客");
const QString kBadAmount = QStringLiteral("充值金额有误或超出范围");
const QString kBadCount = QStringLiteral("充值次数有误或超出范围");

// The member looked up in each case, by card type: count card 5 visits, 100 paid; the others
// 300 paid.
QStringList startMember(int typeIndex)
{
    // Index 0 gives a count card, 1 a stored-value card; 2 and any other value give the VIP card
    // made through member().
    switch (typeIndex) {
    case 0:
        return countCard(QStringLiteral("111"));
    case 1:
        return storedValueCard(QStringLiteral("111"), QStringLiteral("李四"),
                               QStringLiteral("300"));
    default:
        return member(QStringLiteral("111"), QStringLiteral("王五"), QStringLiteral("贵宾卡"),
                      QString(), QStringLiteral("300"), QStringLiteral("300"));
    }
}

// Clicks 按钮1 of the confirmation window that the button opens, with the right password.
void confirmWithPassword(QPushButton *opener)
{
    // Clicks the button that opens the confirmation window.
    QTest::mouseClick(opener, Qt::LeftButton);
    QWidget *window = nullptr;
    // QTRY_VERIFY polls until a modal window appears; the double parentheses keep the assignment
    // inside the check.
    QTRY_VERIFY((window = QApplication::activeModalWidget()));
    // The password box is filled with kSuperPassword before 按钮1 is clicked.
    window->findChild<QLineEdit *>(QStringLiteral("编辑框_验证密码"))->setText(kSuperPassword);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("按钮1")), Qt::LeftButton);
    // The enrolment through the prompt leaves the window open.
    if (QApplication::activeModalWidget() == window)
        window->close();
    // Waits until no modal window remains, so the checks that follow see the finished operation.
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

} // namespace

class TestMemberMoney : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- The ledger --------------------------------------------------------------------------

    void everyOperationLeavesOneLedgerRow_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("card");
        // change has four entries and after has three; the ledger row's swipe change has no after
        // value.
        QTest::addColumn<QList<qint64>>("change"); // visits, cents, points, swipes
        QTest::addColumn<QList<qint64>>("after");  // visits, cents, points

        const char *types[] = {"count card", "stored-value card", "VIP card"};
        for (int t = 0; t < 3; ++t) {
            const bool count = t == 0;
            // Balances of the looked-up member before the operation.
            const qint64 v = count ? 5 : 0, c = count ? 10000 : 30000, p = c;
            // The row lambda captures t by reference and names each row "operation, card type".
            auto row = [&](const char *operation, const QStringList &told, const char *kind,
                           const char *card, const QList<qint64> &change,
                           const QList<qint64> &after) {
                QTest::addRow("%s, %s", operation, types[t])
                    << QString::fromUtf8(operation) << t << told << QString::fromUtf8(kind)
                    << QString::fromUtf8(card) << change << after;
            };
            // Count boxes take 3 (enrolment), 2 (top-up) and 4 (prompt) where they are enabled.
            row("enrol", {}, "enrol", "555", {count ? 3 : 0, 5000, 5000, 0},
                {count ? 3 : 0, 5000, 5000});
            // A top-up of 20 on the count card adds 2 visits and 2000 to money and points, giving
            // {7, 12000, 12000}.
            row("top-up", {"充值成功"}, "topup", "111", {count ? 2 : 0, 2000, 2000, 0},
                {v + (count ? 2 : 0), c + 2000, p + 2000});
            // Exchanging 30 points takes 3000 hundredths from the points only; e.g. the VIP card
            // goes from 30000 to 27000 points.
            row("exchange", {"兑换成功"}, "exchange", "111", {0, 0, -3000, 0}, {v, c, p - 3000});
            row("modify", {"会员信息修改成功"}, "modify", "111", {0, 0, 0, 0}, {v, c, p});
            // Cancelling zeroes the member, so each change is minus the balance held before.
            row("cancel", {"会员注销成功"}, "cancel", "111", {-v, -c, -p, 0}, {0, 0, 0});
            // Typing card 119 after looking up 111 makes the page prompt with kMismatch; the
            // operation is then logged as an enrolment of 119.
            row("changed card, prompt on the page", {kMismatch}, "enrol", "119",
                {count ? 4 : 0, 1000, 1000, 0}, {count ? 4 : 0, 1000, 1000});
            // The confirmation window does not require an amount.
            row("changed card, prompt in the window", {kMismatch}, "enrol", "119", {0, 0, 0, 0},
                {0, 0, 0});
        }
    }

    // Each data row runs one operation on a fresh page and checks the one ledger row it leaves.
    void everyOperationLeavesOneLedgerRow()
    {
        QFETCH(QString, operation);
        QFETCH(int, typeIndex);
        QFETCH(QStringList, told);
        QFETCH(QString, kind);
        QFETCH(QString, card);
        QFETCH(QList<qint64>, change);
        QFETCH(QList<qint64>, after);

        const QStringList start = startMember(typeIndex);
        // Card 000 is stored besides the member operated on, so the check of a single ledger row
        // also shows that the other member gets none.
        PageFixture f({countCard(QStringLiteral("000"), QStringLiteral("甲")), start});
        QVERIFY(f.start());
        // ledgerAgrees is checked both before and after the operation.
        QVERIFY(PageFixture::ledgerAgrees());
        // Queues one OK answer per expected message; an enrolment expects none.
        f.messages.answerOk(told.size());

        if (operation == QStringLiteral("enrol")) {
            f.lookUp(QStringLiteral("555"));
            f.nameBox()->setText(QStringLiteral("赵六"));
            f.phoneBox()->setText(QStringLiteral("1"));
            f.chooseType(typeIndex);
            // The count box is filled only where it is enabled; the data's visit changes are 0 for
            // the other card types.
            if (f.countBox()->isEnabled())
                f.countBox()->setText(QStringLiteral("3"));
            f.amountBox()->setText(QStringLiteral("50"));
            QTest::mouseClick(f.addButton(), Qt::LeftButton);
        } else {
            f.lookUp(QStringLiteral("111"));
            if (operation == QStringLiteral("top-up")) {
                if (f.countBox()->isEnabled())
                    f.countBox()->setText(QStringLiteral("2"));
                f.amountBox()->setText(QStringLiteral("20"));
                QTest::mouseClick(f.addButton(), Qt::LeftButton);
            } else if (operation == QStringLiteral("exchange")) {
                f.exchangeBox()->setText(QStringLiteral("30"));
                QTest::mouseClick(f.exchangeButton(), Qt::LeftButton);
            } else if (operation == QStringLiteral("modify")) {
                f.nameBox()->setText(QStringLiteral("改名"));
                confirmWithPassword(f.modifyButton());
            } else if (operation == QStringLiteral("cancel")) {
                confirmWithPassword(f.cancelButton());
            } else {
                // Changing the card text after the lookup leads to the kMismatch prompt, through
                // the add button or through the modify window.
                f.cardBox()->setText(QStringLiteral("119"));
                if (operation.endsWith(QStringLiteral("window"))) {
                    confirmWithPassword(f.modifyButton());
                } else {
                    if (f.countBox()->isEnabled())
                        f.countBox()->setText(QStringLiteral("4"));
                    f.amountBox()->setText(QStringLiteral("10"));
                    QTest::mouseClick(f.addButton(), Qt::LeftButton);
                }
            }
        }
        // The messages must match those expected, in order, and no message may appear beyond them.
        QCOMPARE(f.messages.texts(), told);
        QVERIFY(f.messages.unexpected().isEmpty());

        const QList<PageFixture::LedgerRow> rows = PageFixture::ledgerRows();
        // Exactly one ledger row per operation.
        QCOMPARE(rows.size(), 1);
        const PageFixture::LedgerRow &row = rows.at(0);
        QCOMPARE(row.kind, kind);
        QCOMPARE(row.card, card);
        QCOMPARE(row.operatorName, kSuperName);
        QCOMPARE(row.change, change);
        QCOMPARE(row.after, after);
        // The name is checked where it is known: the new name for a modify, the stored name (field
        // 2) for the other operations on card 111; enrolments of 555 and 119 are not checked.
        if (operation == QStringLiteral("modify"))
            QCOMPARE(row.name, QStringLiteral("改名"));
        else if (card == QStringLiteral("111"))
            QCOMPARE(row.name, start.at(2));
        QVERIFY(PageFixture::ledgerAgrees());
    }

    // --- Entries bounded to what the number texts hold ---------------------------------------

    void entriesReadBackTheSame_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("paste"); // put into the box whole instead of typed key by key
        QTest::addColumn<QString>("refusal");
        // The stored field is in the box's units: hundredths for the amount, whole visits for the
        // count.
        QTest::addColumn<qint64>("stored"); // the box's field afterwards, in units of the box

        const QString amount = QStringLiteral("编辑框_入金额");
        const QString count = QStringLiteral("编辑框_充值次数");
        // Nine nines is the largest entry allowed; ten digits, or a 400-digit string put in whole,
        // are refused.
        const QString nines = QString(9, QLatin1Char('9'));
        const QString ten = QStringLiteral("1234567890");
        const QString absurd = QString(400, QLatin1Char('9'));
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        // 999999999 entered becomes 99999999900 hundredths.
        row("enrol, nine digits") << "enrol" << amount << nines << false << ""
                                  << qint64(99999999900);
        // Thirteen characters, but only three significant digits, so 123 is accepted and stored as
        // 12300; the limit is on digits that count, not on length.
        row("enrol, leading zeros do not count")
            << "enrol" << amount << QStringLiteral("0000000000123") << false << "" << qint64(12300);
        row("enrol, ten digits") << "enrol" << amount << ten << false << kBadAmount << qint64(0);
        row("enrol, absurd amount")
            << "enrol" << amount << absurd << true << kBadAmount << qint64(0);
        row("enrol, nine-digit count")
            << "enrol" << count << nines << false << "" << qint64(999999999);
        row("enrol, ten-digit count") << "enrol" << count << ten << false << kBadCount << qint64(0);
        // Onto a count card holding 5 visits and 100 paid.
        row("top-up, nine digits")
            << "top-up" << amount << nines << false << "" << qint64(100000009900);
        // A refused top-up leaves the 100 paid, 10000 hundredths.
        row("top-up, ten digits") << "top-up" << amount << ten << false << kBadAmount
                                  << qint64(10000);
        row("top-up, fourteen digits") << "top-up" << amount << QStringLiteral("12345678901234")
                                       << false << kBadAmount << qint64(10000);
        row("top-up, absurd amount")
            << "top-up" << amount << absurd << true << kBadAmount << qint64(10000);
        // The count adds to the 5 visits held: 999999999 + 5 = 1000000004.
        row("top-up, nine-digit count")
            << "top-up" << count << nines << false << "" << qint64(1000000004);
        // A refused count leaves the 5 visits held.
        row("top-up, ten-digit count")
            << "top-up" << count << ten << false << kBadCount << qint64(5);
    }

    // Enters one number in the amount or count box, presses the add button, and checks either the
    // refusal or the stored text read back as a number.
    void entriesReadBackTheSame()
    {
        QFETCH(QString, operation);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(bool, paste);
        QFETCH(QString, refusal);
        QFETCH(qint64, stored);

        const bool enrol = operation == QStringLiteral("enrol");
        const QList<QStringList> members{countCard(QStringLiteral("111"))};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(enrol ? QStringLiteral("555") : QStringLiteral("111"));
        if (enrol) {
            f.nameBox()->setText(QStringLiteral("赵六"));
            f.phoneBox()->setText(QStringLiteral("1"));
            f.chooseType(0);
        }
        // Both boxes get 1 first, so the box not under test holds a valid entry; the box under
        // test is then cleared.
        f.countBox()->setText(QStringLiteral("1"));
        f.amountBox()->setText(QStringLiteral("1"));
        QLineEdit *entry = f.edit(box);
        entry->clear();
        // A pasted entry arrives whole through setText; the others are typed key by key, which
        // would show any per-key filtering.
        if (paste) {
            entry->setText(typed);
        } else {
            entry->setFocus();
            QTest::keyClicks(entry, typed);
        }
        // Nothing is cut off silently: the box holds all that came in.
        QCOMPARE(entry->text(), typed);
        f.messages.answerOk();
        QTest::mouseClick(f.addButton(), Qt::LeftButton);

        const QList<QStringList> rows = PageFixture::storedMembers();
        // Field 7 of a stored record holds the amount paid, field 6 the visit count.
        const int field = box == QStringLiteral("编辑框_入金额") ? 7 : 6;
        if (!refusal.isEmpty()) {
            QCOMPARE(f.messages.texts(), QStringList{refusal});
            QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
            // On a refusal the stored records are unchanged and no ledger row is written.
            QCOMPARE(rows, members);
            QVERIFY(PageFixture::ledgerRows().isEmpty());
            // The form keeps the entry, focused for a correction.
            QCOMPARE(entry->text(), typed);
            // The button reads 添加会员 for a new card and 会员充值 after looking up a stored member.
            QCOMPARE(f.addButton()->text(),
                     enrol ? QStringLiteral("添加会员") : QStringLiteral("会员充值"));
            // QTRY_VERIFY because the focus may reach the box only after the message box is
            // closed.
            QTRY_VERIFY(f.focusIn(entry));
            return;
        }
        // An enrolment shows no message; a top-up shows one.
        QCOMPARE(f.messages.texts(), enrol ? QStringList() : QStringList{"充值成功"});
        // An enrolment adds a second record; a top-up updates the one record.
        QCOMPARE(rows.size(), enrol ? 2 : 1);
        const QString text = rows.last().at(field);
        // The stored text reads back as the number entered, and as the ledger has it.
        const qint64 read = field == 7 ? texts::toHundredths(text) : texts::toWhole(text);
        QCOMPARE(read, stored);
        if (field == 7) {
            // The points field (9) must read the same as the money: both start at 100 on this
            // card, and an enrolment sets both to the amount.
            QCOMPARE(texts::toHundredths(rows.last().at(9)), stored);
            // The value must survive a round trip through fromHundredths and back.
            QCOMPARE(texts::toHundredths(texts::fromHundredths(read)), read);
        }
        // The stored text must be plain digits, with no exponent form and no infinity.
        QVERIFY(!text.contains(QLatin1Char('e')) && !text.contains(QStringLiteral("inf")));
        QCOMPARE(PageFixture::ledgerRows().size(), 1);
        QVERIFY(PageFixture::ledgerAgrees());
    }

    // --- Decimals typed key by key -----------------------------------------------------------

    // The amount takes two decimals, the count whole numbers; whatever else is typed stays in the
    // box and is refused when the button is pressed, never dropped while the rest goes in.
    void decimalsTypedAreKept_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("typeIndex"); // 0 count card, 1 stored-value card
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QStringList>("stored");   // 充值次数, 充值金额, 累计积分
        QTest::addColumn<QList<qint64>>("change"); // the ledger's visits, cents, points

        using L = QList<qint64>;
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // A new member on card 555.
        row("enrol, money card, 50.25")
            << "enrol" << 1 << ""
            << "50.25"
            << "" << QStringList{"", "50.25", "50.25"} << L{0, 5025, 5025};
        row("enrol, money card, 0.5") << "enrol" << 1 << ""
                                      << "0.5"
                                      << "" << QStringList{"", "0.5", "0.5"} << L{0, 50, 50};
        // Stored as typed, as an enrolment stores its texts; it reads as 12.
        row("enrol, money card, 12.") << "enrol" << 1 << ""
                                      << "12."
                                      << "" << QStringList{"", "12.", "12."} << L{0, 1200, 1200};
        // Three decimals are more than the amount takes, so 1.005 is refused.
        row("enrol, money card, 1.005") << "enrol" << 1 << ""
                                        << "1.005" << kBadAmount << QStringList() << L();
        row("enrol, money card, letter") << "enrol" << 1 << ""
                                         << "8a8" << kBadAmount << QStringList() << L();
        row("enrol, count card, 88.8")
            << "enrol" << 0 << "3"
            << "88.8"
            << "" << QStringList{"3", "88.8", "88.8"} << L{3, 8880, 8880};
        row("enrol, count card, 1.5 visits") << "enrol" << 0 << "1.5"
                                             << "10" << kBadCount << QStringList() << L();
        // Card 111 holds 5 visits, 100 paid and 100 points; card 222 300 paid and 300 points.
        row("top-up, money card, 88.8")
            << "top-up" << 1 << ""
            << "88.8"
            << "" << QStringList{"", "388.8", "388.8"} << L{0, 8880, 8880};
        // Adding 0.5 to 300 stores 300.5.
        row("top-up, money card, 0.5") << "top-up" << 1 << ""
                                       << "0.5"
                                       << "" << QStringList{"", "300.5", "300.5"} << L{0, 50, 50};
        // Unlike an enrolment, a top-up stores the computed sum, so 300 + 12. is stored as 312.
        row("top-up, money card, 12.") << "top-up" << 1 << ""
                                       << "12."
                                       << "" << QStringList{"", "312", "312"} << L{0, 1200, 1200};
        row("top-up, money card, 1.005") << "top-up" << 1 << ""
                                         << "1.005" << kBadAmount << QStringList() << L();
        // The count card gets 5 + 2 = 7 visits and 100 + 88.8 = 188.8 paid.
        row("top-up, count card, 88.8 on 100")
            << "top-up" << 0 << "2"
            << "88.8"
            << "" << QStringList{"7", "188.8", "188.8"} << L{2, 8880, 8880};
        // An empty count adds no visits, so the 5 visits stay.
        row("top-up, count card, 50.25, no visits")
            << "top-up" << 0 << ""
            << "50.25"
            << "" << QStringList{"5", "150.25", "150.25"} << L{0, 5025, 5025};
        row("top-up, count card, 0.5") << "top-up" << 0 << "1"
                                       << "0.5"
                                       << "" << QStringList{"6", "100.5", "100.5"} << L{1, 50, 50};
        row("top-up, count card, 1.005") << "top-up" << 0 << "1"
                                         << "1.005" << kBadAmount << QStringList() << L();
        row("top-up, count card, 2.5 visits") << "top-up" << 0 << "2.5"
                                              << "10" << kBadCount << QStringList() << L();
    }

    // Types the entries key by key and submits with Return in the amount box instead of clicking
    // the button.
    void decimalsTypedAreKept()
    {
        QFETCH(QString, operation);
        QFETCH(int, typeIndex);
        QFETCH(QString, count);
        QFETCH(QString, amount);
        QFETCH(QString, refusal);
        QFETCH(QStringList, stored);
        QFETCH(QList<qint64>, change);

        const bool enrol = operation == QStringLiteral("enrol");
        const QList<QStringList> members{countCard(QStringLiteral("111")),
                                         storedValueCard(QStringLiteral("222"))};
        PageFixture f(members);
        QVERIFY(f.start());
        // New members go on card 555; a top-up goes onto 111 for the count card and 222 for the
        // stored-value card.
        const QString card = enrol
                                 ? QStringLiteral("555")
                                 : (typeIndex == 0 ? QStringLiteral("111") : QStringLiteral("222"));
        f.lookUp(card);
        if (enrol) {
            QTRY_VERIFY(f.focusIn(f.nameBox()));
            f.nameBox()->insert(QStringLiteral("赵六")); // through the input method
            QTest::keyClick(f.nameBox(), Qt::Key_Return);
            QTest::keyClicks(f.phoneBox(), QStringLiteral("13612345678"));
            f.chooseType(typeIndex);
        }
        if (typeIndex == 0) {
            QTRY_VERIFY(f.focusIn(f.countBox()));
            QTest::keyClicks(f.countBox(), count);
            QCOMPARE(f.countBox()->text(), count);
            // Return in the count box must move the focus to the amount box, which the next line
            // waits for.
            QTest::keyClick(f.countBox(), Qt::Key_Return);
        }
        QTRY_VERIFY(f.focusIn(f.amountBox()));
        QTest::keyClicks(f.amountBox(), amount);
        // Every key typed is in the box.
        QCOMPARE(f.amountBox()->text(), amount);
        f.messages.answerOk();
        // Return in the amount box submits the form.
        QTest::keyClick(f.amountBox(), Qt::Key_Return);

        const QList<QStringList> rows = PageFixture::storedMembers();
        const QList<PageFixture::LedgerRow> ledger = PageFixture::ledgerRows();
        if (!refusal.isEmpty()) {
            QCOMPARE(f.messages.texts(), QStringList{refusal});
            QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
            QCOMPARE(rows, members);
            QVERIFY(ledger.isEmpty());
            // The entry stays as typed, focused for a correction.
            QLineEdit *entry = refusal == kBadCount ? f.countBox() : f.amountBox();
            QCOMPARE(entry->text(), refusal == kBadCount ? count : amount);
            QTRY_VERIFY(f.focusIn(entry));
            return;
        }
        QCOMPARE(f.messages.texts(), enrol ? QStringList() : QStringList{"充值成功"});
        // A new record is third, after 111 and 222; a top-up reads the record of the card used.
        const QStringList &member = enrol ? rows.value(2) : rows.value(typeIndex == 0 ? 0 : 1);
        QCOMPARE(member.value(1), card);
        // Fields 6, 7 and 9 hold the visits, the amount paid and the points.
        QCOMPARE((QStringList{member.value(6), member.value(7), member.value(9)}), stored);
        QCOMPARE(ledger.size(), 1);
        QCOMPARE(ledger.at(0).kind, enrol ? QStringLiteral("enrol") : QStringLiteral("topup"));
        QCOMPARE(ledger.at(0).card, card);
        // Only the visits, money and points changes are compared; the swipe change is left out.
        QCOMPARE(ledger.at(0).change.mid(0, 3), change);
        QVERIFY(PageFixture::ledgerAgrees());
    }

    // A stored balance that is no number refuses the top-up or the exchange before anything is
    // saved: its own message, never a failed save; the member and the form stay for a correction.
    void storedBalanceNoNumberIsARefusal_data()
    {
        // Each row gives a stored money or points text that is no number and the message naming
        // it.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("money");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("told");
        QTest::newRow("top-up, money 12元")
            << "top-up"
            << "12元"
            << "100"
            << "卡号“111”的充值金额“12元”不是数字，无法计算\r\n\r\n本次操作未执行";
        QTest::newRow("top-up, points 7分") << "top-up"
                                            << "100"
                                            << "7分"
                                            << "卡号“111”的累计积分“7分”不是数字，无法计算\r\n\r\n"
                                               "本次操作未执行";
        QTest::newRow("exchange, points 7分")
            << "exchange"
            << "100"
            << "7分"
            << "卡号“111”的累计积分“7分”不是数字，无法计算\r\n\r\n"
               "本次操作未执行";
    }
    void storedBalanceNoNumberIsARefusal()
    {
        QFETCH(QString, operation);
        QFETCH(QString, money);
        QFETCH(QString, points);
        QFETCH(QString, told);

        // The stored-value card 111 holds the money and points texts of the row.
        const QList<QStringList> members{member(QStringLiteral("111"), QStringLiteral("李四"),
                                                QStringLiteral("储蓄卡"), QString(), money,
                                                points)};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        // The lookup finds the member, so the button offers a top-up.
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QLineEdit *entry = operation == QStringLiteral("top-up") ? f.amountBox() : f.exchangeBox();
        entry->setFocus();
        // A valid 5 is typed, so the refusal can come only from the stored balance.
        QTest::keyClicks(entry, QStringLiteral("5"));
        f.messages.answerOk();
        QTest::keyClick(entry, Qt::Key_Return);

        QCOMPARE(f.messages.texts(), QStringList{told});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
        // After the refusal nothing is saved or logged, and the looked-up member, the button text
        // and the typed 5 stay on the form.
        QCOMPARE(PageFixture::storedMembers(), members);
        QVERIFY(PageFixture::ledgerRows().isEmpty());
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("李四"));
        QCOMPARE(entry->text(), QStringLiteral("5"));
    }
};

QTEST_MAIN(TestMemberMoney)
#include "tst_membermoney.moc"
