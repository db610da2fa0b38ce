// Member entry and top-up, the paste guard and the points exchange, driven through the widgets.
#include "support/memberfile.h"
#include "support/memberpage.h"

#include "config/config.h"
#include "core/texts.h"
#include "desk/shared/pasteguard.h"
#include "shop/birthdays.h"
#include "shop/catalogue.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGroupBox>

using namespace md;
using namespace md::test;
using ui::MessageKind;

namespace {

// Counts the presses of V that reach an object.
class KeySpy final : public QObject
{
public:
    // The spy installs itself as an event filter on the watched object when it is built, so
    // counting starts at construction and the spy must not outlive the object it watches.
    explicit KeySpy(QObject *watched) { watched->installEventFilter(this); }
    // Number of V key presses seen since construction; the paste-guard test expects 0 after a
    // swallowed Ctrl+V and 1 after Ctrl+Shift+V.
    int presses = 0;

protected:
    // The watched object is not needed because each spy watches the single object given to its
    // constructor.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // QTest presses the modifier keys on their own first; only V counts.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_V)
            ++presses;
        // Returning false lets every event go on to the watched object, so the spy only observes
        // and does not change what the widget does with the key.
        return false;
    }
};

// Text of the prompt shown when the card number in the box no longer matches the member looked up;
// OK turns the operation into an enrolment of the new number, Cancel writes nothing, as
// changedCardNumberPrompts shows.
const QString kMismatch = QStringLiteral("存在不正当操作\r\n\r\n将更改为添加新顾客");
// The %1 takes the number of records found with the card, e.g. kCardShared.arg(2) for card 111
// held by records 1 and 3.
const QString kCardShared =
    QStringLiteral("此卡号有%1条会员记录\r\n\r\n充值、兑换、修改与注销只作用于最后一条");
// One message covers every malformed exchange entry in the exchange rows: empty, zero, ten digits
// and three decimals.
const QString kBadPoints = QStringLiteral("兑换积分有误 兑换失败");
// The question a 600 top-up raises under the rule pay 500, get 50: OK writes 650 as 65000 cents
// with a 5000 bonus, Cancel writes nothing.
const QString kBonusQuestion =
    QStringLiteral("本次充值 600 元，赠送 50 元\r\n\r\n积分按实付金额累计，确定充值？");

// A scanner: the card's keys 3 ms apart by their own clock, then its Enter.
void scan(QWidget *to, const QString &card)
{
    // The start value is arbitrary; what the page sees is the 3 ms spacing between presses, which
    // is what sets a scan apart from hand typing.
    quint64 at = 5'000'000;
    // Each key goes as a press and a release 1 ms later, both delivered synchronously by
    // sendEvent, so the page reads only the timestamps set here and not the real clock.
    const auto send = [to, &at](int key, const QString &text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        press.setTimestamp(at);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        release.setTimestamp(at + 1);
        QApplication::sendEvent(to, &release);
        // Next press 3 ms later: for card "222" the presses carry 5000000, 5000003 and 5000006,
        // and the Enter 5000009.
        at += 3;
    };
    // Only digit cards map correctly: Qt::Key_0 to Qt::Key_9 are consecutive codes, so Key_0 plus
    // the digit value gives the digit's key, while a non-digit would give digitValue() of -1.
    for (const QChar c : card)
        send(Qt::Key_0 + c.digitValue(), QString(c));
    // The closing Enter is what a scanner sends after the number, and it starts the lookup of the
    // card just scanned.
    send(Qt::Key_Return, QStringLiteral("\r"));
}

// The ledger's rows after the opening ones: kind card cents bonus.
QStringList ledgerBonuses()
{
    // Each row turns into one string of its four columns joined by a space, e.g. "topup 1001 65000
    // 5000"; leaving out the 'open' rows keeps only what the operations under test wrote, in the
    // order they were written.
    return test::snapshotLines(
        QStringLiteral("SELECT kind, card, cents, bonus FROM ledger WHERE kind <> 'open' "
                       "ORDER BY seq"),
        QLatin1Char(' '));
}

} // namespace

// Each slot builds a PageFixture with the member rows it needs, drives the page's widgets by keys
// and clicks, queues answers for the message boxes the page will show, then checks the widgets,
// the stored member rows and the ledger; the _data slots give the rows the same-named slot runs
// once per row.
class TestMemberForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- Look up card number -------------------------------------------------------------------

    void lookUp_data()
    {
        // Member rows written to the file before the page starts; an empty list gives a file that
        // holds no members.
        QTest::addColumn<QList<QStringList>>("members");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("typeEnabled");
        QTest::addColumn<bool>("countEnabled");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QStringList>("listed");
        // Object name of the line edit that must hold focus after the lookup, resolved by
        // f.edit().
        QTest::addColumn<QString>("focus");
        // One-based position in members of the record the page keeps as current, 0 when none
        // matched; with several matches it is the last, e.g. 3 for card 111 in twice.
        QTest::addColumn<int>("record");

        // Three distinct card numbers, so each lookup matches at most one record.
        const QList<QStringList> three{countCard("111", "张三"), storedValueCard("222", "李四"),
                                       countCard("333", "王五")};
        // The form is prefilled with name "预填" and amount "88" before each lookup.
        QTest::newRow("unknown card") << three << "999"
                                      << "添加会员"
                                      << ""
                                      << ""
                                      << "" << true << false << ""
                                      << "" << QStringList() << "编辑框_入名称" << 0;
        // "0111" finds nothing although it is 111 as a number: the page compares card numbers as
        // text.
        QTest::newRow("card compared exactly") << three << "0111"
                                               << "添加会员"
                                               << ""
                                               << ""
                                               << "" << true << false << ""
                                               << "" << QStringList() << "编辑框_入名称" << 0;
        // With no records to walk through, the prefilled name "预填" and amount "88" survive, unlike
        // the unknown card in a file that holds members.
        QTest::newRow("empty file keeps the form") << QList<QStringList>() << "999"
                                                   << "添加会员"
                                                   << "预填"
                                                   << ""
                                                   << "" << true << false << "88"
                                                   << "" << QStringList() << "编辑框_入名称" << 0;
        // Record 1 matches at once: the walk never resets the form, the amount stays.
        QTest::newRow("count card in record 1")
            << three << "111"
            << "会员充值"
            << "张三"
            << "13800000000"
            << "次数卡" << false << true << "88"
            << "100" << QStringList{"111"} << "编辑框_充值次数" << 1;
        // The match is record 2, so the walk passes record 1 first and the form is reset on the
        // way: the prefilled amount 88 is gone, unlike in the record 1 row above.
        QTest::newRow("stored-value card in record 2")
            << three << "222"
            << "会员充值"
            << "李四"
            << "13911112222"
            << "储蓄卡" << false << false << ""
            << "300" << QStringList{"222"} << "编辑框_入金额" << 2;
        // Card 111 is on records 1 and 3; record 1 matches at once, so the amount 88 stays, while
        // name, phone and type come from record 3, the last match.
        QList<QStringList> twice{
            member("111", "甲", "储蓄卡", "", "30", "30"), countCard("222"),
            member("111", "乙", "贵宾卡", "", "20", "20", "女", "13700000000")};
        // The points label reads 50 while the two records hold 30 and 20 points, and the current
        // record is 3, the last of the two listed.
        QTest::newRow("two records with one card")
            << twice << "111"
            << "会员充值"
            << "乙"
            << "13700000000"
            << "贵宾卡" << false << false << "88"
            << "50" << QStringList{"111", "111"} << "编辑框_入金额" << 3;
    }

    // Prefills name and amount, looks the card up, then checks the shared-card notice, every box
    // of the form, the list and the buttons that act on a current member against the row.
    void lookUp()
    {
        QFETCH(QList<QStringList>, members);
        QFETCH(QString, card);
        QFETCH(QString, caption);
        QFETCH(QString, name);
        QFETCH(QString, phone);
        QFETCH(QString, type);
        QFETCH(bool, typeEnabled);
        QFETCH(bool, countEnabled);
        QFETCH(QString, amount);
        QFETCH(QString, points);
        QFETCH(QStringList, listed);
        QFETCH(QString, focus);
        QFETCH(int, record);

        PageFixture f(members);
        QVERIFY(f.start());
        // The list is filled before the lookup so that the checks below show the lookup replaces
        // it with the matching rows only.
        f.page->reloadMemberList();
        QCOMPARE(f.listRows(), members.size());
        f.nameBox()->setText(QStringLiteral("预填"));
        f.amountBox()->setText(QStringLiteral("88"));

        // Records that share the card number are pointed out once they are all shown.
        const bool shared = listed.size() > 1;
        // The shared-card notice is modal, so its OK is queued before the lookup that raises it.
        if (shared)
            f.messages.answerOk();
        f.lookUp(card);
        QCOMPARE(f.messages.texts(),
                 shared ? QStringList{kCardShared.arg(listed.size())} : QStringList());
        if (shared)
            QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkExclamation);
        // Any message shown without a queued answer would be listed here.
        QVERIFY(f.messages.unexpected().isEmpty());
        QCOMPARE(f.cardBox()->text(), card);
        QCOMPARE(f.addButton()->text(), caption);
        QVERIFY(f.addButton()->isEnabled());
        QCOMPARE(f.nameBox()->text(), name);
        QCOMPARE(f.phoneBox()->text(), phone);
        QCOMPARE(f.typeCombo()->currentText(), type);
        QCOMPARE(f.typeCombo()->isEnabled(), typeEnabled);
        QCOMPARE(f.countBox()->isEnabled(), countEnabled);
        QCOMPARE(f.amountBox()->text(), amount);
        QCOMPARE(f.pointsLabel()->text(), points);
        QCOMPARE(f.listColumn(1), listed);
        QCOMPARE(f.listColumn(0).size(), listed.size());
        // Column 0 numbers the listed rows from 0 upwards.
        for (int r = 0; r < listed.size(); ++r)
            QCOMPARE(f.listText(r, 0), QString::number(r));
        // Focus changes are delivered later by the event loop, so the focus widget is polled until
        // it matches.
        QTRY_COMPARE(QApplication::focusWidget(), f.edit(focus));
        QCOMPARE(f.page->currentMemberRecord(), record);
        // A current record is what enables modify, cancel, exchange and history; with record 0 all
        // of them stay disabled.
        const bool found = record > 0;
        QCOMPARE(f.modifyButton()->isEnabled(), found);
        QCOMPARE(f.cancelButton()->isEnabled(), found);
        QCOMPARE(f.exchangeButton()->isEnabled(), found);
        QCOMPARE(f.exchangeBox()->isEnabled(), found);
        QCOMPARE(f.historyButton()->isEnabled(), found);
        if (found) {
            const QStringList &stored = members.at(record - 1);
            // Columns 1 to 10 of the last listed row repeat fields 1 to 10 of the current record,
            // so the list's last row is the record the form works on.
            for (int c = 1; c <= 10; ++c)
                QCOMPARE(f.listText(listed.size() - 1, c), stored.at(c));
            // Field 3 of a member row holds the sex the sex combo shows.
            QCOMPARE(f.sexCombo()->currentText(), stored.at(3));
        }
    }

    // A second lookup that finds nothing resets what the first one loaded.
    void knownThenUnknownLookup()
    {
        // Card 111 is a stored-value card, so its lookup locks the card type; the unknown card
        // afterwards must unlock it and clear everything else.
        PageFixture f({storedValueCard("111", "李四"), countCard("222")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        QVERIFY(f.modifyButton()->isEnabled());
        QVERIFY(!f.typeCombo()->isEnabled());
        f.lookUp(QStringLiteral("999"));
        // A lookup that finds nothing raises no message; it quietly turns the form into add mode.
        QVERIFY(f.messages.shown().isEmpty());
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        QVERIFY(f.addButton()->isEnabled());
        QVERIFY(!f.modifyButton()->isEnabled());
        QVERIFY(!f.cancelButton()->isEnabled());
        QVERIFY(!f.historyButton()->isEnabled());
        QVERIFY(f.typeCombo()->isEnabled());
        // Index -1 leaves no type chosen, so the new member has to pick one.
        QCOMPARE(f.typeCombo()->currentIndex(), -1);
        QCOMPARE(f.nameBox()->text(), QString());
        QCOMPARE(f.phoneBox()->text(), QString());
        QCOMPARE(f.cardBox()->text(), QStringLiteral("999"));
        QCOMPARE(f.pointsLabel()->text(), QString());
        // The rows of member 111 from the first lookup are gone: a lookup that matches nothing
        // lists nothing.
        QCOMPARE(f.listRows(), 0);
        // Once enabled, the exchange controls stay so.
        QVERIFY(f.exchangeButton()->isEnabled());
        // For a new member the name is the next box to fill.
        QTRY_VERIFY(f.focusIn(f.nameBox()));
    }

    // A number that found nothing, or a lookup refused, is replaced by the next card scanned into
    // the box, wherever the cursor was put in it; never added to.
    void nextScanReplacesTheCardNumber_data()
    {
        // True moves the member file away before the lookup, so the lookup is refused with a
        // message instead of finding no member.
        QTest::addColumn<bool>("missingFile");
        QTest::newRow("unknown card, clicked back into the box") << false;
        QTest::newRow("lookup refused: no member file") << true;
    }
    void nextScanReplacesTheCardNumber()
    {
        QFETCH(bool, missingFile);
        PageFixture f({storedValueCard("111", "李四"), countCard("222")});
        QVERIFY(f.start());
        const QString path = memberDatabasePath();
        const QString moved = f.dir.file(QStringLiteral("thy.moved"));
        if (missingFile) {
            // The checkpoint folds pending writes into the main file, so the renamed file alone
            // holds the members and can be renamed back unchanged.
            QVERIFY(rs().checkpoint(path));
            QVERIFY(QFile::rename(path, moved));
            // Answers the missing-file message the lookup will show.
            f.messages.answerOk();
        }
        // Focus sits in the card box, where a scanner would type.
        f.cardBox()->setFocus();
        f.lookUp(QStringLiteral("5555"));
        // Either way the number just looked up is left selected, so the next keys replace it
        // rather than extend it.
        QCOMPARE(f.cardBox()->selectedText(), QStringLiteral("5555"));
        if (missingFile) {
            // The message is the member module's own missing-file text.
            QCOMPARE(f.messages.texts(), QStringList{memberdb::kFileMissing});
            // The refused lookup leaves focus in the card box for the next attempt.
            QVERIFY(f.focusIn(f.cardBox()));
            // The file is put back so that the scan below can find card 222.
            QVERIFY(QFile::rename(moved, path));
        } else {
            QVERIFY(f.messages.shown().isEmpty());
            // The unknown card moves focus on to the name box, so the operator has to click back
            // into the card box before scanning again.
            QTRY_VERIFY(f.focusIn(f.nameBox()));
            // Back into the box by the mouse, the cursor at the click.
            QTest::mouseClick(f.cardBox(), Qt::LeftButton, {}, QPoint(12, 12));
            QTRY_VERIFY(f.focusIn(f.cardBox()));
            // The click leaves a plain cursor and no selection, so the replacement checked below
            // has to come from the page recognising a scan, not from selected text being
            // overwritten.
            QVERIFY(!f.cardBox()->hasSelectedText());
        }
        // Keys 3 ms apart followed by Enter: the page takes them as a new card number and replaces
        // "5555" whole, wherever the cursor was.
        scan(f.cardBox(), QStringLiteral("222"));
        QCOMPARE(f.cardBox()->text(), QStringLiteral("222"));
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("张三"));
        // The list shows only the member the scan found.
        QCOMPARE(f.listColumn(1), QStringList{"222"});
    }

    // --- Member history --------------------------------------------------------------------------

    // The history is offered for the member a lookup loaded, by button and by F3, and only then.
    void historyFollowsTheLookedUpMember()
    {
        PageFixture f({storedValueCard("111", "李四", "100"), countCard("222")});
        QVERIFY(f.start());
        // Records every memberHistoryRequested emission together with its card argument.
        QSignalSpy asked(f.page, &desk::MembersPage::memberHistoryRequested);
        QPushButton *history = f.historyButton();
        QVERIFY(history);
        QCOMPARE(history->text(), QStringLiteral("历史记录"));
        QVERIFY(!history->isEnabled());
        f.cardBox()->setFocus();
        // F3 before any lookup must not ask for a history.
        QTest::keyClick(f.cardBox(), Qt::Key_F3);
        QCOMPARE(asked.size(), 0);

        f.lookUp(QStringLiteral("111"));
        QVERIFY(history->isEnabled());
        QTest::mouseClick(history, Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        // The request carries the card number of the member the lookup loaded.
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("111"));
        // From any box of the form, also after the card number box was changed.
        f.cardBox()->setText(QStringLiteral("112"));
        // F3 pressed in the amount box still asks, and still for 111 although the card box now
        // says 112: the history follows the looked-up member, not the box.
        QTest::keyClick(f.amountBox(), Qt::Key_F3);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).at(0).toString(), QStringLiteral("111"));

        // Not while the page is hidden (another page of the main window is shown).
        f.page->hide();
        // F3 sent to the main window while the page is hidden must leave the count at 2.
        QTest::keyClick(&f.window, Qt::Key_F3);
        QCOMPARE(asked.size(), 2);
        f.page->show();

        // Gone with the member: after a top-up, an exchange and a lookup that finds nothing.
        f.cardBox()->setText(QStringLiteral("111"));
        f.amountBox()->setText(QStringLiteral("10"));
        // Answers the success message of the top-up of 10 that follows.
        f.messages.answerOk();
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), QStringList{"充值成功"});
        // A finished top-up leaves no current member, so history is offered no more.
        QVERIFY(!history->isEnabled());
        f.lookUp(QStringLiteral("222"));
        QVERIFY(history->isEnabled());
        f.exchangeBox()->setText(QStringLiteral("1"));
        // Answers the success message of the exchange of one point.
        f.messages.answerOk();
        QTest::mouseClick(f.exchangeButton(), Qt::LeftButton);
        // A finished exchange also drops the member.
        QVERIFY(!history->isEnabled());
        f.lookUp(QStringLiteral("222"));
        QVERIFY(history->isEnabled());
        f.lookUp(QStringLiteral("999"));
        // A lookup that finds nothing ends the offer too.
        QVERIFY(!history->isEnabled());
        QTest::keyClick(f.nameBox(), Qt::Key_F3);
        // F3 in add mode emits nothing, so the count stays at 2.
        QCOMPARE(asked.size(), 2);

        // A changed card number whose prompt is cancelled leaves the form in add mode too.
        f.lookUp(QStringLiteral("222"));
        f.cardBox()->setText(QStringLiteral("223"));
        f.amountBox()->setText(QStringLiteral("1"));
        // Cancel answers the card-mismatch prompt; the top-up is abandoned and no enrolment is
        // made.
        f.messages.answerCancel();
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QVERIFY(!history->isEnabled());
        QVERIFY(f.messages.unexpected().isEmpty());
    }

    // After the list is loaded the member file is deleted; the next lookup must report the missing
    // file, empty the list and disable the add button.
    void lookUpWithoutMemberFileEmptiesTheList()
    {
        PageFixture f({countCard("111")});
        QVERIFY(f.start());
        f.page->reloadMemberList();
        rs().closeAll();
        // Removal must succeed, otherwise the test proves nothing about a missing file.
        QVERIFY(QFile::remove(memberDatabasePath()));
        // Answers the missing-file message.
        f.messages.answerOk();
        f.lookUp(QStringLiteral("111"));
        QCOMPARE(f.messages.texts(), QStringList{"数据库文件已丢失"});
        QCOMPARE(f.listRows(), 0);
        // With no file there is nothing to add to or top up, so the button is disabled while its
        // caption goes back to add mode.
        QVERIFY(!f.addButton()->isEnabled());
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
    }

    // --- Store as new member ---------------------------------------------------------------------

    void enrolment_data()
    {
        // Position in the card type combo: 0 count card, 1 stored-value card, 2 VIP card, as the
        // row names show.
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<int>("sexIndex");
        // Typed only for the count card and stored exactly as typed, so "0010" keeps its leading
        // zeros.
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("amount");
        QTest::newRow("stored-value card") << 1 << 0 << ""
                                           << "100";
        QTest::newRow("count card") << 0 << 1 << "0010"
                                    << "50";
        QTest::newRow("count card, no count") << 0 << 0 << ""
                                              << "50";
        QTest::newRow("VIP card") << 2 << 1 << ""
                                  << "2000";
    }

    // Enrols card 555 entirely by keyboard, with Enter moving from box to box, then checks the
    // stored record field by field and that the form is ready for the next member.
    void enrolment()
    {
        QFETCH(int, typeIndex);
        QFETCH(int, sexIndex);
        QFETCH(QString, count);
        QFETCH(QString, amount);

        PageFixture f({countCard("111")});
        // A front-desk operator without an account of the owner's rank enrols while the owner
        // allows it.
        f.desk.name = QStringLiteral("前台小李");
        // Lets staff below the owner's rank enrol; like the operator name above, it is in place
        // before start().
        QVERIFY(config::writeLogical(config::keys::kBusinessEnrol, true).ok());
        QVERIFY(f.start());
        // Fixes the date written into field 10, so the expected record does not depend on the real
        // date.
        f.page->setToday(QStringLiteral("2031年2月3日"));
        f.lookUp(QStringLiteral("555"));
        QTRY_VERIFY(f.focusIn(f.nameBox()));
        // insert() stands in for text from an input method, which key clicks cannot produce.
        f.nameBox()->insert(QStringLiteral("赵 六")); // typed through the input method
        QTest::keyClick(f.nameBox(), Qt::Key_Return);
        // The sex by the arrows, on the way to the phone.
        QTRY_VERIFY(f.focusIn(f.sexCombo()));
        // The sex combo starts at index 0; one Down press moves to index 1.
        QCOMPARE(f.sexCombo()->currentIndex(), 0);
        if (sexIndex == 1)
            QTest::keyClick(f.sexCombo(), Qt::Key_Down);
        QTest::keyClick(f.sexCombo(), Qt::Key_Return);
        QTRY_VERIFY(f.focusIn(f.phoneBox()));
        QTest::keyClicks(f.phoneBox(), QStringLiteral("13612345678"));
        // For a count card focus moves on to the count box, for the other types straight to the
        // amount box, as cardTypeChosen checks.
        f.chooseType(typeIndex);
        QCOMPARE(f.typeCombo()->currentIndex(), typeIndex);
        if (typeIndex == 0) {
            QTRY_VERIFY(f.focusIn(f.countBox()));
            QTest::keyClicks(f.countBox(), count);
            QTest::keyClick(f.countBox(), Qt::Key_Return);
        }
        QTRY_VERIFY(f.focusIn(f.amountBox()));
        QTest::keyClicks(f.amountBox(), amount);
        // Enter in the amount box enrols without a click on the add button.
        QTest::keyClick(f.amountBox(), Qt::Key_Return);

        // A successful enrolment shows no message at all.
        QVERIFY(f.messages.shown().isEmpty());
        const QList<QStringList> stored = PageFixture::storedMembers();
        QCOMPARE(stored.size(), 2);
        // Fields in order: "0", card, name, sex, phone, type, count, amount, operator, points,
        // enrolment date and an empty last field; the points start equal to the amount paid, e.g.
        // 100 paid gives 100 points.
        const QStringList expected{"0",
                                   "555",
                                   "赵 六",
                                   sexIndex == 0 ? "男" : "女",
                                   "13612345678",
                                   f.typeCombo()->itemText(typeIndex),
                                   count,
                                   amount,
                                   "前台小李",
                                   amount,
                                   "2031年2月3日",
                                   ""};
        // Row 0 is the fixture's count card; the new member is appended after it.
        QCOMPARE(stored.at(1), expected);

        // The form is cleared for the next member and the list shows everyone.
        for (QLineEdit *box : {f.cardBox(), f.nameBox(), f.phoneBox(), f.countBox(), f.amountBox()})
            QCOMPARE(box->text(), QString());
        QCOMPARE(f.typeCombo()->currentIndex(), -1);
        // The sex combo is not reset and keeps the last choice for the next member.
        QCOMPARE(f.sexCombo()->currentIndex(), sexIndex);
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        QTRY_VERIFY(f.focusIn(f.cardBox()));
        // The list is reloaded with every member in file order.
        QCOMPARE(f.listColumn(1), QStringList({"111", "555"}));
    }

    // 生日 while enrolling: the birthday typed waits in the form and goes in with the member, in
    // the enrolment's own transaction (with or without a bonus); a refused enrolment stores none
    // and keeps it for the corrected one; a lookup of a known member drops it.
    void birthdayWhileEnrolling_data()
    {
        QTest::addColumn<QString>("amount"); // 600 earns the bonus (taken)
        // True makes the first attempt use card 111, already taken, before the card is corrected.
        QTest::addColumn<bool>("takenCardFirst");
        QTest::newRow("enrolled") << "100" << false;
        QTest::newRow("enrolled with the bonus") << "600" << false;
        QTest::newRow("refused, then corrected") << "100" << true;
    }

    void birthdayWhileEnrolling()
    {
        QFETCH(QString, amount);
        QFETCH(bool, takenCardFirst);
        const QList<QStringList> members{countCard("111", "张三")};
        PageFixture f(members);
        QVERIFY(f.start());
        // The member file is opened before the catalogue writer, which stores the bonus rule in
        // it.
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        // Writes the bonus rule as the super user; the enrolment below reads it.
        const catalogue::Writer prices{memberDatabasePath(), adminDatabasePath(), databaseKey(),
                                       memberbook::actor(kSuperName)};
        QVERIFY(prices
                    .saveBonus(0, memberdb::kStoredValueCard, QStringLiteral("500"),
                               QStringLiteral("50"), QString())
                    ->ok());
        // The button's caption gains a check mark and its tooltip the date while a birthday is
        // waiting in the form.
        auto *birthday = f.button(QStringLiteral("按钮_会员生日"));
        // Opens the birthday dialog, replaces its text, confirms with OK and waits until the
        // dialog is destroyed, so each next step sees the page with the dialog gone.
        const auto typeBirthday = [&](const QString &text) {
            QVERIFY(birthday->isEnabled());
            QTest::mouseClick(birthday, Qt::LeftButton);
            QDialog *window = nullptr;
            // The dialog appears after the click has been handled, so it is polled by object name
            // until it is visible.
            QTRY_VERIFY((window = f.window.findChild<QDialog *>(QStringLiteral("窗口_会员生日"))) &&
                        window->isVisible());
            auto *box = window->findChild<QLineEdit *>(QStringLiteral("编辑框_会员生日"));
            // Selecting everything first makes the insert replace whatever text the dialog opened
            // with.
            box->selectAll();
            box->insert(text);
            QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("按钮_确定")),
                              Qt::LeftButton);
            QTRY_VERIFY(!f.window.findChild<QDialog *>(QStringLiteral("窗口_会员生日")));
        };
        // Reads a card's stored birthday straight from the member file, giving nullopt when none
        // is stored.
        const auto birthdayOf = [](const char *card) {
            // QVERIFY returns from its function without a value, which a lambda returning a
            // birthday cannot do, so it is wrapped in a void lambda called at once; a failure is
            // still recorded.
            [] { QVERIFY(memberdb::open(memberDatabasePath()).ok()); }();
            return birthdays::of(QString::fromLatin1(card)).valueOr(std::nullopt);
        };

        // Typed and then dropped by the lookup of a member already there.
        f.lookUp(QStringLiteral("555"));
        // A birthday typed for the unknown card 555 waits in the form without being stored.
        typeBirthday(QStringLiteral("1月2日"));
        QCOMPARE(birthday->text(), QStringLiteral("生日✓"));
        // The lookup of known member 111 drops the waiting birthday, and does not give it to that
        // member.
        f.lookUp(QStringLiteral("111"));
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QCOMPARE(birthday->text(), QStringLiteral("生日"));
        QVERIFY(!birthdayOf("111"));

        // A fresh lookup of 555 starts without a birthday.
        f.lookUp(QStringLiteral("555"));
        QCOMPARE(birthday->text(), QStringLiteral("生日"));
        typeBirthday(QStringLiteral("1990年3月5日"));
        QCOMPARE(birthday->text(), QStringLiteral("生日✓"));
        // The tooltip shows the waiting date as typed.
        QVERIFY(birthday->toolTip().contains(QStringLiteral("1990年3月5日")));
        f.nameBox()->setText(QStringLiteral("王五"));
        f.phoneBox()->setText(QStringLiteral("13612345678"));
        f.chooseType(1); // 储蓄卡
        f.amountBox()->setText(amount);
        // 600 reaches the 500 threshold, so the bonus question comes and its OK is queued.
        if (amount == QLatin1String("600"))
            f.messages.answerOk(); // the bonus offered
        if (takenCardFirst) {
            // 111 belongs to the existing member, so this first attempt is refused.
            f.cardBox()->setText(QStringLiteral("111"));
            // Answers the refusal message.
            f.messages.answerOk();
            QTest::mouseClick(f.addButton(), Qt::LeftButton);
            QCOMPARE(f.messages.texts().last(),
                     QStringLiteral("卡号已被会员“张三”使用\r\n\r\n请更换卡号"));
            // The refusal writes nothing, birthday included.
            QCOMPARE(PageFixture::storedMembers(), members);
            QVERIFY(!birthdayOf("111"));
            QCOMPARE(birthday->text(), QStringLiteral("生日✓")); // kept for the correction
            // The message record starts afresh, so the checks after the corrected attempt see only
            // its messages.
            f.messages.clear();
            f.cardBox()->setText(QStringLiteral("555"));
        }
        // With the card corrected to 555 the same click enrols the member and writes the waiting
        // birthday with it.
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(PageFixture::storedMembers().size(), 2);
        QCOMPARE(PageFixture::storedMembers().at(1).at(1), QStringLiteral("555"));
        // "1990年3月5日" is stored as month 3, day 5, year 1990.
        QCOMPARE(birthdayOf("555"), std::optional(birthdays::Birthday{3, 5, 1990}));
        // 600 paid plus the 50 bonus is 650, written as 65000 cents with a 5000 bonus in the
        // enrolment's single ledger row.
        if (amount == QLatin1String("600"))
            QCOMPARE(ledgerBonuses(), QStringList{"enrol 555 65000 5000"});
        // The form is empty again, and so is the birthday waiting in it.
        QCOMPARE(birthday->text(), QStringLiteral("生日"));
        QVERIFY(PageFixture::ledgerAgrees());
        QVERIFY(f.messages.unexpected().isEmpty());
    }

    // A card number held by another member is refused, whether typed in add mode or changed
    // after a lookup and enrolled through the prompt; the form stays for a correction.
    void takenCardNumberIsRefused_data()
    {
        // True reaches the taken card by changing the number after looking up 222 and accepting
        // the prompt's offer to enrol.
        QTest::addColumn<bool>("throughPrompt");
        QTest::newRow("add mode") << false;
        QTest::newRow("changed card number, OK of the prompt") << true;
    }

    void takenCardNumberIsRefused()
    {
        QFETCH(bool, throughPrompt);
        const QList<QStringList> members{countCard("111", "张三"), storedValueCard("222", "李四")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.page->reloadMemberList();
        // 999 gives add mode; 222 gives top-up mode on a stored-value card whose type stays in the
        // form.
        f.lookUp(throughPrompt ? QStringLiteral("222") : QStringLiteral("999"));
        f.cardBox()->setText(QStringLiteral("111"));
        f.nameBox()->setText(QStringLiteral("另一人"));
        f.phoneBox()->setText(QStringLiteral("1"));
        // In the prompt path the type comes from member 222, a stored-value card, so both paths
        // reach the check with 储蓄卡 chosen.
        if (!throughPrompt)
            f.chooseType(1);
        f.amountBox()->setText(QStringLiteral("5"));
        // One OK for the refusal, and in the prompt path one more for the mismatch prompt before
        // it.
        f.messages.answerOk(throughPrompt ? 2 : 1);
        QTest::mouseClick(f.addButton(), Qt::LeftButton);

        QStringList told{QStringLiteral("卡号已被会员“张三”使用\r\n\r\n请更换卡号")};
        if (throughPrompt)
            told.prepend(kMismatch);
        QCOMPARE(f.messages.texts(), told);
        // The refusal is shown as an error.
        QCOMPARE(f.messages.shown().last().kind, MessageKind::OkError);
        QCOMPARE(PageFixture::storedMembers(), members);
        // Nothing reached the ledger either.
        QVERIFY(PageFixture::ledgerRows().isEmpty());
        // In add mode, with everything typed, the card number ready to be corrected.
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        QVERIFY(f.typeCombo()->isEnabled());
        // The taken number stays in the box, ready to be corrected.
        QCOMPARE(f.cardBox()->text(), QStringLiteral("111"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("另一人"));
        QCOMPARE(f.typeCombo()->currentText(), QStringLiteral("储蓄卡"));
        QCOMPARE(f.amountBox()->text(), QStringLiteral("5"));
        // Focus goes to the card box, the box that needs the correction.
        QTRY_VERIFY(f.focusIn(f.cardBox()));

        // Corrected, it goes through.
        f.messages.clear();
        f.cardBox()->setText(QStringLiteral("333"));
        // Only the card number was wrong, so changing it to 333 lets the same entries enrol.
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QVERIFY(f.messages.shown().isEmpty());
        QCOMPARE(PageFixture::storedMembers().size(), 3);
        QCOMPARE(PageFixture::storedMembers().at(2).at(1), QStringLiteral("333"));
    }

    void requiredBoxes_data()
    {
        // Which boxes to blank; "spaces" cases fill a box with spaces instead of clearing it.
        QTest::addColumn<QStringList>("blank");
        QTest::addColumn<QString>("message");
        QTest::newRow("card") << QStringList{"card"} << "卡号不能为空！";
        QTest::newRow("card of spaces") << QStringList{"card spaces"} << "卡号不能为空！";
        QTest::newRow("name of spaces") << QStringList{"name spaces"} << "名称不能为空！";
        QTest::newRow("phone") << QStringList{"phone"} << "电话号不能为空！";
        QTest::newRow("type") << QStringList{"type"} << "卡类型不能为空！";
        QTest::newRow("amount") << QStringList{"amount"} << "充值金额不能为空！";
        // Three boxes are blank but only the name is reported: the name is judged before the phone
        // and the amount, and checking stops at the first empty box.
        QTest::newRow("first empty wins")
            << QStringList{"amount", "phone", "name spaces"} << "名称不能为空！";
    }

    // Starts from a complete add-mode form for card 999, then blanks the row's boxes, so the one
    // message can only come from them.
    void requiredBoxes()
    {
        QFETCH(QStringList, blank);
        QFETCH(QString, message);
        PageFixture f({countCard("111")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("999"));
        f.nameBox()->setText(QStringLiteral("赵六"));
        f.phoneBox()->setText(QStringLiteral("136"));
        f.chooseType(1);
        f.amountBox()->setText(QStringLiteral("10"));
        if (blank.contains("card"))
            f.cardBox()->clear();
        if (blank.contains("card spaces"))
            f.cardBox()->setText(QStringLiteral("  "));
        if (blank.contains("name spaces"))
            f.nameBox()->setText(QStringLiteral(" 　 ").left(1) + QStringLiteral("  "));
        if (blank.contains("phone"))
            f.phoneBox()->clear();
        // Index -1 leaves no card type chosen.
        if (blank.contains("type"))
            f.typeCombo()->setCurrentIndex(-1);
        if (blank.contains("amount"))
            f.amountBox()->clear();
        f.messages.answerOk();
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), QStringList{message});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
        // The fixture's member is still the only one stored.
        QCOMPARE(PageFixture::storedMembers().size(), 1);
    }

    // --- Top-up ----------------------------------------------------------------------------------

    void topUp_data()
    {
        // Member row written to the file as record 2, after countCard("000").
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QStringList>("after"); // 充值次数, 充值金额, 累计积分

        // 5 visits, 100 paid, 100 points plus 10 visits and 50 paid gives 15, 150 and 150.
        QTest::newRow("count card") << member("111", "张三", "次数卡", "5", "100", "100") << "10"
                                    << "50" << QStringList{"15", "150", "150"};
        // An empty count box adds no visits: 5 stays, and 100 plus 20 gives 120 paid and 120
        // points.
        QTest::newRow("count card, empty count box")
            << member("111", "张三", "次数卡", "5", "100", "100") << ""
            << "20" << QStringList{"5", "120", "120"};
        // Empty stored values count as 0: 0 plus 3 visits gives 3, and 0 paid gives 0.
        QTest::newRow("count card, no stored count")
            << member("111", "张三", "次数卡", "", "", "") << "3"
            << "0" << QStringList{"3", "0", "0"};
        // An amount of 0 is accepted and changes nothing; the count field stays empty because this
        // card has no count box to type into.
        QTest::newRow("stored-value card, amount 0")
            << member("111", "李四", "储蓄卡", "", "300", "300") << ""
            << "0" << QStringList{"", "300", "300"};
        // Adding 0 still rewrites "0100" as "100": the stored texts are read as numbers and
        // written back.
        QTest::newRow("leading zeros go")
            << member("111", "李四", "储蓄卡", "", "0100", "0100") << ""
            << "0" << QStringList{"", "100", "100"};
        // The VIP count box is disabled, so 7 stays; 1000 plus 150 gives 1150 paid and 1200 plus
        // 150 gives 1350 points, so points grow by the amount even when they already differ from
        // it.
        QTest::newRow("VIP card keeps its count")
            << member("111", "王五", "贵宾卡", "7", "1000", "1200") << ""
            << "150" << QStringList{"7", "1150", "1350"};
    }

    // Looks up card 111, tops it up, then compares the rewritten record field by field and checks
    // the form is back in add mode.
    void topUp()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, count);
        QFETCH(QString, amount);
        QFETCH(QStringList, after);

        PageFixture f({countCard("000"), stored});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        // Only a count card enables the count box, so the count is typed only then.
        if (f.countBox()->isEnabled())
            QTest::keyClicks(f.countBox(), count);
        f.amountBox()->setText(amount);
        // Answers the success message.
        f.messages.answerOk();
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), QStringList{"充值成功"});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::Ok);

        const QList<QStringList> rows = PageFixture::storedMembers();
        QCOMPARE(rows.size(), 2);
        QStringList expected = stored;
        expected[6] = after.at(0);
        expected[7] = after.at(1);
        expected[9] = after.at(2);
        QCOMPARE(rows.at(1), expected);
        // The other member is left exactly as written.
        QCOMPARE(rows.at(0), countCard("000"));

        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        // After a top-up the type combo stays locked, while a lookup of an unknown card unlocks
        // it.
        QVERIFY(!f.typeCombo()->isEnabled());
        QCOMPARE(f.typeCombo()->currentIndex(), -1);
        QCOMPARE(f.pointsLabel()->text(), QString());
        for (QLineEdit *box : {f.cardBox(), f.nameBox(), f.phoneBox(), f.countBox(), f.amountBox()})
            QCOMPARE(box->text(), QString());
        QTRY_VERIFY(f.focusIn(f.cardBox()));
        QCOMPARE(f.listRows(), 2);
        // Only a lookup or a confirmed change disables these again.
        QVERIFY(f.modifyButton()->isEnabled());
        QVERIFY(f.cancelButton()->isEnabled());
    }

    // Card 111 is on records 1 and 3; a top-up of 10 must change only record 3, the last one.
    void topUpOfTwoRecordsWithOneCardChangesTheLast()
    {
        const QStringList first = member("111", "甲", "储蓄卡", "", "30", "30");
        PageFixture f({first, countCard("222"), member("111", "乙", "储蓄卡", "", "20", "20")});
        QVERIFY(f.start());
        // One answer for the shared-card notice at the lookup and one for the success message.
        f.messages.answerOk(2);
        f.lookUp(QStringLiteral("111"));
        // The label shows 50 while records 1 and 3 hold 30 and 20 points.
        QCOMPARE(f.pointsLabel()->text(), QStringLiteral("50"));
        f.amountBox()->setText(QStringLiteral("10"));
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), QStringList({kCardShared.arg(2), "充值成功"}));
        const QList<QStringList> rows = PageFixture::storedMembers();
        QCOMPARE(rows.at(0), first);
        // Record 3 goes from 20 to 30 paid and from 20 to 30 points; record 1 is unchanged.
        QCOMPARE(rows.at(2).at(7), QStringLiteral("30"));
        QCOMPARE(rows.at(2).at(9), QStringLiteral("30"));
    }

    void changedCardNumberPrompts_data()
    {
        // Answer queued for the mismatch prompt.
        QTest::addColumn<int>("answer");
        QTest::newRow("OK enrols a new member") << ui::kAnswerOk;
        QTest::newRow("Cancel writes nothing") << ui::kAnswerCancel;
    }

    // Looks up 111, changes the number to 112 and tops up; the mismatch prompt either enrols 112
    // from the form's values or writes nothing.
    void changedCardNumberPrompts()
    {
        QFETCH(int, answer);
        const QStringList known = countCard("111", "张三");
        PageFixture f({known});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        f.cardBox()->setText(QStringLiteral("112"));
        // The count 4 and amount 10 become the new member's count and amount, and its points equal
        // the amount.
        f.countBox()->setText(QStringLiteral("4"));
        f.amountBox()->setText(QStringLiteral("10"));
        f.messages.answer(answer);
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), QStringList{kMismatch});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkCancelError);
        // Either way the form ends in add mode.
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));

        const QList<QStringList> rows = PageFixture::storedMembers();
        QCOMPARE(rows.at(0), known);
        if (answer == ui::kAnswerOk) {
            QCOMPARE(rows.size(), 2);
            const QStringList added = rows.at(1);
            QCOMPARE(added.at(1), QStringLiteral("112"));
            // The name comes from the looked-up member still shown in the form.
            QCOMPARE(added.at(2), QStringLiteral("张三"));
            QCOMPARE(added.at(5), QStringLiteral("次数卡"));
            QCOMPARE(added.at(6), QStringLiteral("4"));
            QCOMPARE(added.at(7), QStringLiteral("10"));
            QCOMPARE(added.at(9), QStringLiteral("10"));
            QVERIFY(f.typeCombo()->isEnabled());
            QCOMPARE(f.cardBox()->text(), QString());
            QCOMPARE(f.listRows(), 2);
            QTRY_VERIFY(f.focusIn(f.cardBox()));
            // One ledger row, for the new card.
            QCOMPARE(PageFixture::ledgerRows().size(), 1);
            QCOMPARE(PageFixture::ledgerRows().at(0).card, QStringLiteral("112"));
        } else {
            QCOMPARE(rows.size(), 1);
            QVERIFY(PageFixture::ledgerRows().isEmpty());
            // Cancel keeps the type locked as the lookup of 111 left it, and keeps every value
            // typed.
            QVERIFY(!f.typeCombo()->isEnabled());
            QCOMPARE(f.cardBox()->text(), QStringLiteral("112"));
            QCOMPARE(f.nameBox()->text(), QStringLiteral("张三"));
            QCOMPARE(f.amountBox()->text(), QStringLiteral("10"));
            QCOMPARE(f.listRows(), 1); // not reloaded
        }
    }

    // --- Enter chain and card type ---------------------------------------------------------------

    void enterMovesThroughTheForm()
    {
        // An empty file and no lookup: the test sets the widgets' states itself.
        PageFixture f;
        QVERIFY(f.start());
        // The count box is disabled unless a count card is chosen, so it is enabled by hand to
        // test its Enter.
        f.countBox()->setEnabled(true);
        // The card type is locked, as after the lookup of a member (an enrolment: see below).
        f.typeCombo()->setEnabled(false);
        // Each pair is a box and where Enter sends focus; from the phone, focus passes the locked
        // type combo and lands in the amount box.
        const std::pair<QWidget *, QWidget *> steps[] = {{f.nameBox(), f.sexCombo()},
                                                         {f.sexCombo(), f.phoneBox()},
                                                         {f.phoneBox(), f.amountBox()},
                                                         {f.countBox(), f.amountBox()}};
        for (const auto &[from, to] : steps) {
            from->setFocus();
            QTest::keyClick(from, Qt::Key_Return);
            QTRY_VERIFY(f.focusIn(to));
        }
        // Enter in the amount box adds or tops up even while the button is disabled.
        QVERIFY(!f.addButton()->isEnabled());
        f.messages.answerOk();
        // Key_Enter, the keypad key, works like Return; the empty-card message proves the add path
        // ran and stopped at its first check.
        QTest::keyClick(f.amountBox(), Qt::Key_Enter);
        QCOMPARE(f.messages.texts(), QStringList{"卡号不能为空！"});
        QVERIFY(f.messages.unexpected().isEmpty());
    }

    // An enrolment by keyboard: Enter after the phone opens the card type list, never skips it.
    void enrolmentEnterReachesTheCardType_data()
    {
        // Number of Down presses from the first type.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("next");
        QTest::newRow("count card") << 0 << "编辑框_充值次数";
        QTest::newRow("stored-value card") << 1 << "编辑框_入金额";
        QTest::newRow("VIP card") << 2 << "编辑框_入金额";
    }
    // Enrols card 556 by keyboard and checks that Enter after the phone opens the type popup so
    // the type is chosen before the amount.
    void enrolmentEnterReachesTheCardType()
    {
        QFETCH(int, index);
        QFETCH(QString, next);
        PageFixture f({countCard("111")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("556"));
        QTRY_VERIFY(f.focusIn(f.nameBox()));
        f.nameBox()->insert(QStringLiteral("孙八"));
        QTest::keyClick(f.nameBox(), Qt::Key_Return);
        QTRY_VERIFY(f.focusIn(f.sexCombo()));
        QTest::keyClick(f.sexCombo(), Qt::Key_Return);
        QTRY_VERIFY(f.focusIn(f.phoneBox()));
        QTest::keyClicks(f.phoneBox(), QStringLiteral("13500000000"));
        QTest::keyClick(f.phoneBox(), Qt::Key_Return);

        QComboBox *type = f.typeCombo();
        // The popup opens after the Enter is handled, so its visibility is polled.
        QTRY_VERIFY(type->view()->isVisible());
        // The combo itself still has no type chosen while its list is open.
        QCOMPARE(type->currentIndex(), -1);
        // The first type is lit, so the first Down visibly goes on from it.
        QCOMPARE(type->view()->currentIndex().row(), 0);
        QTRY_VERIFY(type->view()->selectionModel()->isSelected(type->view()->currentIndex()));
        // From row 0, index Down presses reach the wanted row.
        for (int i = 0; i < index; ++i)
            QTest::keyClick(type->view(), Qt::Key_Down);
        QTest::keyClick(type->view(), Qt::Key_Return);
        QTRY_VERIFY(!type->view()->isVisible());
        QCOMPARE(type->currentIndex(), index);
        // Focus goes to the count box or the amount box depending on the type chosen.
        QTRY_COMPARE(QApplication::focusWidget(), f.edit(next));
        if (index == 0) {
            QTest::keyClicks(f.countBox(), QStringLiteral("5"));
            QTest::keyClick(f.countBox(), Qt::Key_Return);
            QTRY_VERIFY(f.focusIn(f.amountBox()));
        }
        QTest::keyClicks(f.amountBox(), QStringLiteral("100"));
        QTest::keyClick(f.amountBox(), Qt::Key_Return);

        QVERIFY(f.messages.shown().isEmpty()); // no "卡类型不能为空！"
        const QList<QStringList> stored = PageFixture::storedMembers();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.last().at(1), QStringLiteral("556"));
        // The stored type is the text of the row chosen in the popup.
        QCOMPARE(stored.last().at(5), type->itemText(index));
    }

    void cardTypeChosen_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("countEnabled");
        QTest::addColumn<QString>("focus");
        QTest::newRow("count card") << 0 << true << "编辑框_充值次数";
        QTest::newRow("stored-value card") << 1 << false << "编辑框_入金额";
        QTest::newRow("VIP card") << 2 << false << "编辑框_入金额";
    }

    // The count box starts in the opposite state from the one the type needs, so the check proves
    // chooseType sets it; the count 7 must survive either way.
    void cardTypeChosen()
    {
        QFETCH(int, index);
        QFETCH(bool, countEnabled);
        QFETCH(QString, focus);
        PageFixture f;
        QVERIFY(f.start());
        f.countBox()->setText(QStringLiteral("7"));
        f.countBox()->setEnabled(!countEnabled);
        f.chooseType(index);
        QCOMPARE(f.typeCombo()->currentIndex(), index);
        QCOMPARE(f.countBox()->isEnabled(), countEnabled);
        QTRY_COMPARE(QApplication::focusWidget(), f.edit(focus));
        QCOMPARE(f.countBox()->text(), QStringLiteral("7"));
    }

    // --- Paste guard -----------------------------------------------------------------------------

    void pasteGuardDecides_data()
    {
        // Event type, key or mouse button, and modifiers are kept as ints and cast back in the
        // test.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("swallowed");
        const int press = QEvent::KeyPress;
        const int ctrl = Qt::ControlModifier;
        // Only plain Ctrl+V is swallowed; with Shift or Alt added the key goes through.
        QTest::newRow("Ctrl+V") << press << int(Qt::Key_V) << ctrl << true;
        QTest::newRow("Ctrl+Shift+V")
            << press << int(Qt::Key_V) << int(ctrl | Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+Alt+V")
            << press << int(Qt::Key_V) << int(ctrl | Qt::AltModifier) << false;
        QTest::newRow("V") << press << int(Qt::Key_V) << 0 << false;
        QTest::newRow("Ctrl+C") << press << int(Qt::Key_C) << ctrl << false;
        // Shift+Insert pastes in Qt line edits and is swallowed; Insert alone and Ctrl+Insert are
        // not.
        QTest::newRow("Shift+Insert")
            << press << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << true;
        QTest::newRow("Insert") << press << int(Qt::Key_Insert) << 0 << false;
        QTest::newRow("Ctrl+Insert") << press << int(Qt::Key_Insert) << ctrl << false;
        // The dedicated paste key is swallowed without modifiers.
        QTest::newRow("Paste key") << press << int(Qt::Key_Paste) << 0 << true;
        // Releases of the middle and right buttons are swallowed, while a left release and a right
        // press pass.
        QTest::newRow("middle release")
            << int(QEvent::MouseButtonRelease) << int(Qt::MiddleButton) << 0 << true;
        QTest::newRow("right release")
            << int(QEvent::MouseButtonRelease) << int(Qt::RightButton) << 0 << true;
        QTest::newRow("left release")
            << int(QEvent::MouseButtonRelease) << int(Qt::LeftButton) << 0 << false;
        QTest::newRow("right press")
            << int(QEvent::MouseButtonPress) << int(Qt::RightButton) << 0 << false;
    }

    // Asks the guard's decision function directly with a built event, with no widget involved.
    void pasteGuardDecides()
    {
        QFETCH(int, type);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, swallowed);
        if (type == QEvent::KeyPress) {
            QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
            QCOMPARE(desk::pasteGuardSwallows(&event), swallowed);
        } else {
            const auto button = Qt::MouseButton(key);
            // A release lists no buttons still held and a press lists its own button, matching the
            // events Qt itself delivers.
            QMouseEvent event(QEvent::Type(type), QPointF(3, 3), QPointF(3, 3), button,
                              type == QEvent::MouseButtonPress ? button : Qt::NoButton,
                              Qt::NoModifier);
            QCOMPARE(desk::pasteGuardSwallows(&event), swallowed);
        }
    }

    void pasteGuardInTheBoxes_data()
    {
        QTest::addColumn<QString>("box");
        // Every line edit the guard covers, by object name.
        for (const char *name : {"编辑框_入会卡号", "编辑框_入名称", "编辑框_入手机号",
                                 "编辑框_充值次数", "编辑框_入金额", "编辑框_刷积分"})
            QTest::newRow(name) << QString::fromUtf8(name);
    }

    // In each guarded box, checks that paste keys and the context menu are blocked while a plain
    // line edit in the same window accepts them, and that other keys still reach the box.
    void pasteGuardInTheBoxes()
    {
        QFETCH(QString, box);
        PageFixture f;
        QVERIFY(f.start());
        QLineEdit *edit = f.edit(box);
        // Some boxes start disabled, such as the count box, so enabling lets every row receive
        // keys.
        edit->setEnabled(true);
        edit->setFocus();
        QTRY_VERIFY(f.focusIn(edit));
        // Digits that each of these boxes would accept, so an empty box afterwards can only mean
        // the paste was blocked.
        QGuiApplication::clipboard()->setText(QStringLiteral("123"));

        // A box without the guard takes the paste and opens its menu here.
        QLineEdit plain(&f.window);
        QTest::keyClick(&plain, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(plain.text(), QStringLiteral("123"));

        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString());
        // Shift+Insert pastes into a box without the guard, and not into this one.
        QTest::keyClick(&plain, Qt::Key_Insert, Qt::ShiftModifier);
        // The second paste is appended to the first: "123" becomes "123123".
        QCOMPARE(plain.text(), QStringLiteral("123123"));
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(edit->text(), QString());

        // Ctrl+Shift+V reaches the box, which has no use for it and passes it on to its parent.
        KeySpy parentSpy(edit->parentWidget());
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        // A swallowed Ctrl+V reaches neither the box nor its parent.
        QCOMPARE(parentSpy.presses, 0);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        // Ctrl+Shift+V is not swallowed; the box ignores it and it propagates to the parent.
        QCOMPARE(parentSpy.presses, 1);

        // Typing still reaches it.
        QTest::keyClicks(edit, QStringLiteral("45"));
        QCOMPARE(edit->text(), QStringLiteral("45"));

        // No context menu.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    edit->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(edit, &menuEvent);
        // No popup opened for the guarded box.
        QVERIFY(!QApplication::activePopupWidget());
        QContextMenuEvent plainMenu(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    plain.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&plain, &plainMenu);
        // The plain box opens its menu, which may appear later, so it is polled.
        QTRY_VERIFY(QApplication::activePopupWidget());
        // Closed so the popup does not carry over into the following tests.
        QApplication::activePopupWidget()->close();
        QVERIFY(f.messages.shown().isEmpty());
    }

    // --- Points exchange -------------------------------------------------------------------------

    void exchange_data()
    {
        // Points typed into the exchange box.
        QTest::addColumn<QString>("points");
        QTest::addColumn<bool>("changeCard");
        QTest::addColumn<bool>("viaEnter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("stored"); // 累计积分 afterwards
        QTest::addColumn<QString>("kept");   // 编辑框_刷积分 afterwards

        // The message kind is stored as an int to fit the int column.
        const int ok = int(MessageKind::Ok);
        const int error = int(MessageKind::OkError);
        // 100 points less 30 leaves 70.
        QTest::newRow("deducts") << "30" << false << false << "兑换成功" << ok << "70"
                                 << "";
        QTest::newRow("Enter confirms") << "30" << false << true << "兑换成功" << ok << "70"
                                        << "";
        // Exchanging all 100 points is allowed and leaves 0.
        QTest::newRow("every point") << "100" << false << false << "兑换成功" << ok << "0"
                                     << "";
        // 101 is more than the 100 held, refused as an error with the points unchanged.
        QTest::newRow("too many points")
            << "101" << false << false << "积分不足 兑换失败" << error << "100"
            << "";
        // With the card number changed the exchange is refused but shown with the plain Ok kind,
        // and the box is emptied.
        QTest::newRow("changed card number")
            << "30" << true << false << "操作不当 兑换失败" << ok << "100"
            << "";
        // Nothing to exchange, or more digits than a number text holds: refused, the entry kept
        // for a correction.
        QTest::newRow("empty box") << "" << false << false << kBadPoints << error << "100"
                                   << "";
        // Zero, confirmed by Enter, is refused and the "0" stays in the box.
        QTest::newRow("zero") << "0" << false << true << kBadPoints << error << "100"
                              << "0";
        QTest::newRow("ten digits")
            << "1234567890" << false << false << kBadPoints << error << "100"
            << "1234567890";
        // Points are kept in hundredths, as money is: the point is typed, never lost.
        QTest::newRow("two decimals") << "10.5" << false << false << "兑换成功" << ok << "89.5"
                                      << "";
        // Three decimals go below a hundredth, so the entry is refused and kept.
        QTest::newRow("three decimals") << "1.005" << false << false << kBadPoints << error << "100"
                                        << "1.005";
    }

    // Looks up 111 holding 100 points, types the points and confirms by click or Enter, then
    // checks the message, the stored points, that the money is untouched, the other member
    // unchanged, and what the form shows.
    void exchange()
    {
        QFETCH(QString, points);
        QFETCH(bool, changeCard);
        QFETCH(bool, viaEnter);
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(QString, stored);
        QFETCH(QString, kept);

        const QStringList other = countCard("222");
        PageFixture f({storedValueCard("111", "李四", "100"), other});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        QCOMPARE(f.pointsLabel()->text(), QStringLiteral("100"));
        if (changeCard)
            f.cardBox()->setText(QStringLiteral("112"));
        // keyClicks goes through the box's own key handling; the check after it confirms the whole
        // entry arrived.
        QTest::keyClicks(f.exchangeBox(), points); // typed or scanned, never cut
        QCOMPARE(f.exchangeBox()->text(), points);
        // Answers the single message the exchange shows.
        f.messages.answerOk();
        if (viaEnter)
            QTest::keyClick(f.exchangeBox(), Qt::Key_Return);
        else
            QTest::mouseClick(f.exchangeButton(), Qt::LeftButton);

        QCOMPARE(f.messages.texts(), QStringList{message});
        QCOMPARE(int(f.messages.shown().at(0).kind), kind);
        const QList<QStringList> rows = PageFixture::storedMembers();
        QCOMPARE(rows.at(0).at(9), stored);
        QCOMPARE(rows.at(0).at(7), QStringLiteral("100")); // the money is not touched
        QCOMPARE(rows.at(1), other);
        QCOMPARE(f.exchangeBox()->text(), kept);
        QVERIFY(f.exchangeBox()->isEnabled());
        QVERIFY(f.exchangeButton()->isEnabled());

        const bool exchanged = message == QStringLiteral("兑换成功");
        // Only a successful exchange writes a ledger row.
        QCOMPARE(PageFixture::ledgerRows().size(), exchanged ? 1 : 0);
        // After malformed points focus returns to the exchange box for a correction.
        if (message == kBadPoints)
            QTRY_VERIFY(f.focusIn(f.exchangeBox()));
        if (exchanged) {
            QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
            QCOMPARE(f.cardBox()->text(), QString());
            QCOMPARE(f.nameBox()->text(), QString());
            QCOMPARE(f.pointsLabel()->text(), QString());
            // The list is reloaded with both members.
            QCOMPARE(f.listRows(), 2);
        } else {
            // Still the looked-up member, in top-up mode.
            QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
            QCOMPARE(f.nameBox()->text(), QStringLiteral("李四"));
            QCOMPARE(f.pointsLabel()->text(), QStringLiteral("100"));
            // The list still shows only the looked-up member.
            QCOMPARE(f.listRows(), 1);
        }
    }

    // After a top-up the form is in add mode though the exchange controls stay enabled; an
    // exchange then must show nothing and change nothing.
    void exchangeOutsideTopUpModeDoesNothing()
    {
        PageFixture f({storedValueCard("111", "李四", "100")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        f.amountBox()->setText(QStringLiteral("10"));
        f.messages.answerOk();
        // A top-up of 10 ends top-up mode.
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), QStringList{"充值成功"});
        f.messages.clear();

        QVERIFY(f.exchangeButton()->isEnabled());
        // Typing the card number back does not make it a lookup; the form stays in add mode.
        f.cardBox()->setText(QStringLiteral("111"));
        f.exchangeBox()->setText(QStringLiteral("5"));
        QTest::mouseClick(f.exchangeButton(), Qt::LeftButton);
        // Enter in the exchange box is ignored in the same way as the click.
        QTest::keyClick(f.exchangeBox(), Qt::Key_Return);
        QVERIFY(f.messages.shown().isEmpty());
        // 100 plus the 10 from the top-up, with no 5 taken off.
        QCOMPARE(PageFixture::storedMembers().at(0).at(9), QStringLiteral("110"));
        QCOMPARE(f.exchangeBox()->text(), QStringLiteral("5"));
    }

    // --- The card number before the entries ------------------------------------------------------

    // A card number changed since the lookup is told before anything typed is judged; a member
    // that cannot be read is told before the entries too. The amount box is required before the
    // file is opened at all, so an empty amount is told first either way.
    void cardNumberIsComparedFirst_data()
    {
        // "top-up" or "exchange".
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("changed");
        // True breaks member reads just before the confirmation.
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("entry"); // the amount, or the points to exchange
        QTest::addColumn<int>("answer");    // to the prompt
        // Messages expected, in the order they appear.
        QTest::addColumn<QStringList>("told");

        const QString mismatch = kMismatch;
        const QString badAmount = QStringLiteral("充值金额有误或超出范围");
        const QString badCount = QStringLiteral("充值次数有误或超出范围");
        const QString noAmount = QStringLiteral("充值金额不能为空！");
        const QString exchangeMismatch = QStringLiteral("操作不当 兑换失败");
        const int cancel = ui::kAnswerCancel;
        // One case: count and entry to type, with the messages expected when the card is kept and
        // when it is changed.
        struct Entry
        {
            const char *name, *count, *entry;
            QStringList kept, changed;
        };
        // A count and amount of 0 succeed; a changed card is reported before a bad count or
        // amount; only an empty amount comes first, since it is checked before the file is opened.
        const Entry topUps[] = {
            {"good", "2", "50", {"充值成功"}, {mismatch}},
            {"empty", "2", "", {noAmount}, {noAmount}},
            {"zero", "0", "0", {"充值成功"}, {mismatch}},
            {"amount out of range", "2", "1234567890", {badAmount}, {mismatch}},
            {"count out of range", "1234567890", "10", {badCount}, {mismatch}},
            {"count not whole", "1.5", "10", {badCount}, {mismatch}},
        };
        // Each case gives two rows, card kept and card changed, both with the prompt cancelled.
        for (const Entry &e : topUps) {
            QTest::addRow("top-up, %s", e.name)
                << "top-up" << false << false << e.count << e.entry << cancel << e.kept;
            QTest::addRow("top-up, card changed, %s", e.name)
                << "top-up" << true << false << e.count << e.entry << cancel << e.changed;
        }
        // The enrolment the prompt offers judges the amount in its turn.
        QTest::newRow("top-up, card changed, amount out of range, enrol")
            << "top-up" << true << false << "2"
            << "1234567890" << int(ui::kAnswerOk) << QStringList{mismatch, badAmount};
        // The unreadable member is reported and the out-of-range amount is not judged.
        QTest::newRow("top-up, member unreadable, amount out of range")
            << "top-up" << false << true << "2"
            << "1234567890" << cancel << QStringList{"数据库文件已损坏"};

        // For an exchange every entry, even an empty one, is judged after the card check.
        const Entry exchanges[] = {
            {"good", "", "30", {"兑换成功"}, {exchangeMismatch}},
            {"empty", "", "", {kBadPoints}, {exchangeMismatch}},
            {"zero", "", "0", {kBadPoints}, {exchangeMismatch}},
            {"out of range", "", "1234567890", {kBadPoints}, {exchangeMismatch}},
            {"more than held", "", "101", {"积分不足 兑换失败"}, {exchangeMismatch}},
        };
        for (const Entry &e : exchanges) {
            QTest::addRow("exchange, %s", e.name)
                << "exchange" << false << false << "" << e.entry << cancel << e.kept;
            QTest::addRow("exchange, card changed, %s", e.name)
                << "exchange" << true << false << "" << e.entry << cancel << e.changed;
        }
        // Even an empty exchange entry reports the unreadable member.
        QTest::newRow("exchange, member unreadable, empty")
            << "exchange" << false << true << ""
            << "" << cancel << QStringList{"数据库文件已损坏"};
    }

    // Looks up count card 111, optionally changes the number or breaks reads, types the row's
    // entry and presses Enter, then checks the messages, what was written and the form's mode.
    void cardNumberIsComparedFirst()
    {
        QFETCH(QString, operation);
        QFETCH(bool, changed);
        QFETCH(bool, unreadable);
        QFETCH(QString, count);
        QFETCH(QString, entry);
        QFETCH(int, answer);
        QFETCH(QStringList, told);

        // A count card: 5 visits, 100 paid, 100 points.
        const QList<QStringList> members{countCard("111"), countCard("222", "李四")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        if (changed)
            f.cardBox()->setText(QStringLiteral("112"));
        const bool topUp = operation == QStringLiteral("top-up");
        QLineEdit *box = topUp ? f.amountBox() : f.exchangeBox();
        if (topUp) {
            // After the lookup of a count card focus is in the count box; Enter moves on to the
            // amount box as an operator would.
            QTRY_VERIFY(f.focusIn(f.countBox()));
            QTest::keyClicks(f.countBox(), count);
            QTest::keyClick(f.countBox(), Qt::Key_Return);
            QTRY_VERIFY(f.focusIn(f.amountBox()));
        } else {
            // The exchange box is given focus directly.
            box->setFocus();
        }
        QTest::keyClicks(box, entry);
        QCOMPARE(box->text(), entry);
        if (unreadable)
            QVERIFY(breakMemberReads());

        // One answer per expected message, in order; only the mismatch prompt takes the row's
        // answer, every other message gets OK.
        for (const QString &message : told)
            f.messages.answer(message == kMismatch ? answer : int(ui::kAnswerOk));
        // Enter confirms, whichever box is being used.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(f.messages.texts(), told);
        if (unreadable)
            QVERIFY(mendMemberReads());

        // A single success message is the only case in which something was written.
        const bool done = told == QStringList{"充值成功"} || told == QStringList{"兑换成功"};
        const QList<PageFixture::LedgerRow> rows = PageFixture::ledgerRows();
        QCOMPARE(rows.size(), done ? 1 : 0);
        if (done) {
            QCOMPARE(rows.at(0).card, QStringLiteral("111"));
            QCOMPARE(rows.at(0).kind, topUp ? QStringLiteral("topup") : QStringLiteral("exchange"));
        } else {
            // Otherwise the members are exactly as written before.
            QCOMPARE(PageFixture::storedMembers(), members);
        }
        QVERIFY(PageFixture::ledgerAgrees());

        // A refused entry keeps top-up mode and its text; the mismatch prompt leaves add mode.
        if (topUp) {
            // A refused entry keeps the form in top-up mode; the prompt leaves it in add mode.
            if (told.first() == kMismatch)
                QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
            else if (!done)
                QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
            if (!done)
                QCOMPARE(box->text(), entry);
        } else if (changed) {
            // The exchange box is emptied; the member stays in the form, in top-up mode.
            QCOMPARE(box->text(), QString());
            QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
            QCOMPARE(f.nameBox()->text(), QStringLiteral("张三"));
        }
    }

    // --- The bonus of a top-up
    // ---------------------------------------------------------------------

    // With a bonus rule (储蓄卡: pay 500, get 50) the changed card number is told first, and the
    // bonus question is asked once, for what is really written: the top-up of the card looked
    // up, or the enrolment the mismatch prompt offers.
    void bonusIsOfferedOnceAfterTheCardCheck_data()
    {
        // True changes the card number from 1001 to 1002 before the top-up.
        QTest::addColumn<bool>("changed");
        // Answers queued in the order the messages appear.
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QStringList>("written"); // kind card cents bonus
        const int ok = ui::kAnswerOk;
        const int cancel = ui::kAnswerCancel;
        const QString done = QStringLiteral("充值成功");
        // 600 paid plus 50 bonus is 650, written as 65000 cents with a 5000 bonus.
        QTest::newRow("top-up, bonus taken")
            << false << QList<int>{ok, ok} << QStringList{kBonusQuestion, done}
            << QStringList{"topup 1001 65000 5000"};
        // Declining the bonus abandons the whole top-up: nothing is written.
        QTest::newRow("top-up, bonus declined")
            << false << QList<int>{cancel} << QStringList{kBonusQuestion} << QStringList();
        // Cancelling the prompt ends everything before the bonus question is asked.
        QTest::newRow("card changed, prompt cancelled")
            << true << QList<int>{cancel} << QStringList{kMismatch} << QStringList();
        // The enrolment of 1002 takes the stored-value type from the form, so the same rule gives
        // it the bonus.
        QTest::newRow("card changed, enrolled with the bonus")
            << true << QList<int>{ok, ok} << QStringList{kMismatch, kBonusQuestion}
            << QStringList{"enrol 1002 65000 5000"};
        // Declining the bonus abandons the enrolment too.
        QTest::newRow("card changed, bonus declined")
            << true << QList<int>{ok, cancel} << QStringList{kMismatch, kBonusQuestion}
            << QStringList();
    }
    void bonusIsOfferedOnceAfterTheCardCheck()
    {
        QFETCH(bool, changed);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, told);
        QFETCH(QStringList, written);
        const QList<QStringList> members{storedValueCard("1001", "李四", "300")};
        PageFixture f(members);
        QVERIFY(f.start());
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        const catalogue::Writer prices{memberDatabasePath(), adminDatabasePath(), databaseKey(),
                                       memberbook::actor(kSuperName)};
        QVERIFY(prices
                    .saveBonus(0, memberdb::kStoredValueCard, QStringLiteral("500"),
                               QStringLiteral("50"), QString())
                    ->ok());
        // The lookup comes after the rule is saved.
        f.lookUp(QStringLiteral("1001"));
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        if (changed)
            f.cardBox()->setText(QStringLiteral("1002"));
        f.amountBox()->setText(QStringLiteral("600"));
        for (const int answer : answers)
            f.messages.answer(answer);
        QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), told);
        QCOMPARE(ledgerBonuses(), written);
        // When nothing was written the members are unchanged too.
        if (written.isEmpty())
            QCOMPARE(PageFixture::storedMembers(), members);
        QVERIFY(PageFixture::ledgerAgrees());
        QVERIFY(f.messages.unexpected().isEmpty());
    }

    // --- Write failures --------------------------------------------------------------------------

    void writeFailureKeepsTheMember_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("message");
        // The save-failure text followed by SQLite's own error after the line break.
        const QString locked = QStringLiteral("数据保存失败\r\ndatabase is locked");
        QTest::newRow("top-up, file locked") << "top-up"
                                             << "locked" << locked;
        QTest::newRow("top-up, read-only file") << "top-up"
                                                << "read-only"
                                                << "数据保存失败\r\n数据库文件只读";
        QTest::newRow("top-up, file removed") << "top-up"
                                              << "removed"
                                              << "数据库文件已丢失";
        QTest::newRow("enrolment, file locked") << "enrol"
                                                << "locked" << locked;
        QTest::newRow("exchange, file locked") << "exchange"
                                               << "locked" << locked;
        // A read that fails is never a changed card number, nor a failed save: nothing was being
        // saved yet, and the file is told about as a failed lookup tells it.
        const QString unreadable = QStringLiteral("数据库文件已损坏");
        QTest::newRow("top-up, member unreadable") << "top-up"
                                                   << "unreadable" << unreadable;
        QTest::newRow("enrolment, members unreadable") << "enrol"
                                                       << "unreadable" << unreadable;
        QTest::newRow("exchange, member unreadable") << "exchange"
                                                     << "unreadable" << unreadable;
    }

    // Looks up or prepares a member, breaks the file in the row's way, runs the operation, then
    // checks the message, that nothing was written, and that the form still holds what was typed.
    void writeFailureKeepsTheMember()
    {
        QFETCH(QString, operation);
        QFETCH(QString, breakage);
        QFETCH(QString, message);

        const QList<QStringList> members{countCard("111"), countCard("222", "李四")};
        PageFixture f(members);
        QVERIFY(f.start());
        const QString path = memberDatabasePath();
        // An enrolment uses the unknown card 999 for add mode; the other operations use 222 for
        // top-up mode.
        f.lookUp(operation == QStringLiteral("enrol") ? QStringLiteral("999")
                                                      : QStringLiteral("222"));
        f.nameBox()->setText(QStringLiteral("李四"));
        f.phoneBox()->setText(QStringLiteral("1"));
        if (operation == QStringLiteral("enrol"))
            f.chooseType(1);
        // Every box is filled so that whichever operation runs finds its input, including 10
        // points to exchange.
        f.countBox()->setText(QStringLiteral("2"));
        f.amountBox()->setText(QStringLiteral("50"));
        f.exchangeBox()->setText(QStringLiteral("10"));
        // Kept so the form's mode after the failure can be compared with the mode before it.
        const QString caption = f.addButton()->text();

        // Between the lookup and the write the file goes read-only or away, or another program
        // starts writing and does not finish.
        const QString moved = f.dir.file(QStringLiteral("moved.dat"));
        std::unique_ptr<ForeignWriter> writer;
        if (breakage == QStringLiteral("read-only")) {
            // Only read permission is left, so writes must fail.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
            // Skipped when the user can write regardless of permissions, which would make the row
            // meaningless.
            if (QFileInfo(path).isWritable())
                QSKIP("this user may write to a file without write permission");
        } else if (breakage == QStringLiteral("unreadable")) {
            QVERIFY(breakMemberReads());
        } else if (breakage == QStringLiteral("removed")) {
            // The main file alone holds every commit once the write-ahead log is folded in.
            QVERIFY(store::RecordStore::instance().checkpoint(path));
            QVERIFY(QFile::rename(path, moved));
        } else {
            // The foreign writer holds its write until reset below, so the page's write meets a
            // locked file.
            writer = std::make_unique<ForeignWriter>(path);
            QVERIFY(writer->holding());
        }

        // Answers the single message the failure shows.
        f.messages.answerOk();
        if (operation == QStringLiteral("exchange"))
            QTest::mouseClick(f.exchangeButton(), Qt::LeftButton);
        else
            QTest::mouseClick(f.addButton(), Qt::LeftButton);
        QCOMPARE(f.messages.texts(), QStringList{message});
        // Save failures are errors; a missing or unreadable file is shown with the plain Ok kind.
        QCOMPARE(f.messages.shown().at(0).kind, message.startsWith(QStringLiteral("数据保存失败"))
                                                    ? MessageKind::OkError
                                                    : MessageKind::Ok);

        // Releases the foreign write before the file is read back.
        writer.reset();
        if (breakage == QStringLiteral("unreadable"))
            QVERIFY(mendMemberReads());
        // For the removed file the members are read from where it was moved.
        const QString file = breakage == QStringLiteral("removed") ? moved : path;
        QCOMPARE(PageFixture::storedMembers(file), members);
        QVERIFY(PageFixture::ledgerRows(file).isEmpty());
        // The form keeps what the operator typed, ready for another try.
        QCOMPARE(f.addButton()->text(), caption);
        QCOMPARE(f.nameBox()->text(), QStringLiteral("李四"));
        QCOMPARE(f.amountBox()->text(), QStringLiteral("50"));
        if (operation != QStringLiteral("enrol"))
            QCOMPARE(f.cardBox()->text(), QStringLiteral("222"));
        QCOMPARE(f.exchangeBox()->text(), QStringLiteral("10"));
    }
};

// Creates the application object the widgets need and runs each private slot, with its data rows,
// in declaration order.
QTEST_MAIN(TestMemberForm)
#include "tst_memberform.moc"
