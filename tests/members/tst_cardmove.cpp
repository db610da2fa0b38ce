// A lost card: the member moved to a new card number from the "会员信息" modification window,
// the refusals, and the history of either card leading to the other.
#include "support/memberpage.h"

#include "desk/ledger/memberhistory.h"
#include "desk/members/memberconfirmwindow.h"
#include "store/rekey.h"

#include <QSignalSpy>
#include <QTreeView>

using namespace md;
using namespace md::test;
using desk::MemberConfirmWindow;
using desk::MemberHistoryWindow;
using ui::MessageKind;

namespace {

// Refusal text expected when the new number belongs to another stored member; in moveRefused that
// member is countCard("222"), so the name in the text has to match the name countCard gives by
// default.
const QString kHeld = QStringLiteral("卡号已被会员“张三”使用\r\n\r\n请更换卡号");

// Clicks the page's modify button, then waits for a modal window and returns it as a
// MemberConfirmWindow. The result is null if no modal window appears in time or if the modal
// window is of another type.
MemberConfirmWindow *openModifyWindow(PageFixture &f)
{
    QTest::mouseClick(f.modifyButton(), Qt::LeftButton);
    QWidget *modal = nullptr;
    // QTRY_VERIFY fails by returning from the enclosing function, which has to return void, so it
    // runs inside a lambda. On timeout the lambda records the failure and returns, and modal stays
    // null.
    [&] { QTRY_VERIFY((modal = QApplication::activeModalWidget())); }();
    return qobject_cast<MemberConfirmWindow *>(modal);
}

QLineEdit *newCardBox(QWidget *window)
{
    // Finds the box by object name, so it returns null for a window that has no new-card row;
    // theRowBelowThePassword relies on that for the cancellation window.
    return window->findChild<QLineEdit *>(QStringLiteral("编辑框_新卡号"));
}

// Fills both boxes with setText rather than typed keys, so the box's digits-only filter never sees
// the text; this is how the "not digits" rows in moveRefused reach the member book. The move
// button is clicked, not Enter.
void move(QWidget *window, const QString &password, const QString &newCard)
{
    window->findChild<QLineEdit *>(QStringLiteral("编辑框_验证密码"))->setText(password);
    newCardBox(window)->setText(newCard);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("按钮_换卡")),
                      Qt::LeftButton);
}

// The operation identities of the ledger's move rows, in commit order.
QStringList moveOperations()
{
    // Collects one entry per ledger row of kind 'move', in seq order.
    QStringList ops;
    const Status read = rs().querySnapshot(
        memberDatabasePath(), databaseKey(),
        QStringLiteral("SELECT op, hash FROM ledger WHERE kind = 'move' ORDER BY seq"), {},
        [&ops](const QVariantList &row) {
            // A row whose hash column is not 64 characters long is reported as "no hash" instead
            // of its op, so callers can assert that every move row was hashed.
            ops.append(row.value(1).toString().size() == 64 ? row.value(0).toString()
                                                            : QStringLiteral("no hash"));
            // Returning true asks querySnapshot to go on to the next row.
            return true;
        });
    // On a failed read the error is only logged, and the list holds whatever rows came before; the
    // callers' size checks then fail instead of crashing.
    if (!read)
        qWarning("%s", qPrintable(read.error()));
    return ops;
}

MemberHistoryWindow *historyOf(QWidget *owner, const QString &card)
{
    // Returns the first history window under owner for that card, or null. The history windows are
    // looked up among the children of the main window, so they have to be parented there.
    for (MemberHistoryWindow *w : owner->findChildren<MemberHistoryWindow *>())
        if (w->cardNumber() == card)
            return w;
    return nullptr;
}

// The history's rows, newest first: "kind note".
QStringList historyRows(MemberHistoryWindow *w)
{
    // Column 1 holds the entry kind and the last column holds the note. A row with an empty note
    // ends in a trailing space, as in "期初 ". The list is not checked for null, so a missing tree
    // view crashes the test.
    auto *list = w->findChild<QTreeView *>(QStringLiteral("超级列表框_历史"));
    QStringList rows;
    const QAbstractItemModel *m = list->model();
    for (int r = 0; r < m->rowCount(); ++r)
        rows.append(m->index(r, 1).data().toString() + QLatin1Char(' ') +
                    m->index(r, m->columnCount() - 1).data().toString());
    return rows;
}

} // namespace

// Every test slot builds its own PageFixture from a list of stored members, starts it and looks up
// card 111 before it opens a window.
class TestCardMove : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks the layout of the new-card row, the box's input filter, that Enter does nothing in
    // this window, and that the cancellation window has no such row.
    void theRowBelowThePassword()
    {
        PageFixture f({countCard("111")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openModifyWindow(f);
        QVERIFY(window);
        // The window keeps its size; the row fits under the password.
        QCOMPARE(window->size(), QSize(300, 210));
        QLineEdit *box = newCardBox(window);
        QVERIFY(box);
        QCOMPARE(box->geometry(), QRect(56, 179, 160, 25));
        auto *button = window->findChild<QPushButton *>(QStringLiteral("按钮_换卡"));
        QCOMPARE(button->text(), QStringLiteral("换卡"));
        QVERIFY(window->rect().contains(button->geometry()));
        // Digits only, as the card box takes them; Enter (a scanner's) moves nobody.
        box->setFocus();
        // The letter is dropped as it is typed, so "12a3" leaves "123".
        QTest::keyClicks(box, QStringLiteral("12a3"));
        QCOMPARE(box->text(), QStringLiteral("123"));
        // Enter in the new-card box must not trigger a move: the window is still the active modal,
        // no message was shown and the ledger holds no rows.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(QApplication::activeModalWidget(), window);
        QVERIFY(f.messages.shown().isEmpty());
        QCOMPARE(PageFixture::ledgerRows().size(), 0);
        window->close();
        // The cancellation window has no such row.
        QTest::mouseClick(f.cancelButton(), Qt::LeftButton);
        QWidget *modal = nullptr;
        QTRY_VERIFY((modal = QApplication::activeModalWidget()));
        // Here the null from newCardBox is the expected result: the cancellation window has no
        // new-card box.
        QVERIFY(!newCardBox(modal));
        modal->close();
    }

    // The member keeps everything on the new number; two move rows of one operation carry the
    // balances over; the ledger's check holds; the old number is free.
    void moveAsSuperAdministrator()
    {
        // The balance 300.5 turns into 30050 in the ledger's integer amounts below. The old card
        // gives up exactly that much and the new card receives it.
        const QStringList member = storedValueCard("111", "李四", "300.5");
        const QStringList other = countCard("222");
        PageFixture f({member, other});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openModifyWindow(f);
        QVERIFY(window);
        // Queues the OK answer for the success message, so the click returns instead of waiting on
        // a message box.
        f.messages.answerOk();
        move(window, kSuperPassword, QStringLiteral("8888"));
        QCOMPARE(f.messages.texts(),
                 QStringList{"会员换卡成功\r\n\r\n原卡号：111\r\n新卡号：8888"});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::Ok);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // The stored row equals the old one with only column 1, the card number, replaced. The
        // other member stays second, so the move rewrites the record in place.
        QStringList moved = member;
        moved[1] = QStringLiteral("8888");
        QCOMPARE(PageFixture::storedMembers(), QList<QStringList>({moved, other}));
        const QList<PageFixture::LedgerRow> rows = PageFixture::ledgerRows();
        // Old card first, then new card. The old card's after values drop to zero, and the new
        // card's after values equal the credited amounts.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).kind, QStringLiteral("move"));
        QCOMPARE(rows.at(0).card, QStringLiteral("111"));
        QCOMPARE(rows.at(0).name, QStringLiteral("李四"));
        QCOMPARE(rows.at(0).operatorName, kSuperName);
        QCOMPARE(rows.at(0).change, QList<qint64>({0, -30050, -30050, -2}));
        QCOMPARE(rows.at(0).after, QList<qint64>({0, 0, 0}));
        QCOMPARE(rows.at(1).kind, QStringLiteral("move"));
        QCOMPARE(rows.at(1).card, QStringLiteral("8888"));
        QCOMPARE(rows.at(1).change, QList<qint64>({0, 30050, 30050, 2}));
        QCOMPARE(rows.at(1).after, QList<qint64>({0, 30050, 30050}));
        // Both move rows carry one op value, which makes them one operation, and that op is not
        // the "no hash" marker.
        const QStringList ops = moveOperations();
        QCOMPARE(ops.size(), 2);
        QCOMPARE(ops.at(0), ops.at(1));
        QVERIFY(ops.at(0) != QLatin1String("no hash"));
        QVERIFY(PageFixture::ledgerAgrees());

        // The form ends in add mode, as after a modification.
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        QCOMPARE(f.cardBox()->text(), QString());
        QVERIFY(!f.modifyButton()->isEnabled());
        QVERIFY(!f.cancelButton()->isEnabled());
        // The list shows the new number where the old one was, and the list order is unchanged.
        QCOMPARE(f.listColumn(1), QStringList({"8888", "222"}));
        // The member is found under the new number only.
        f.lookUp(QStringLiteral("111"));
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        f.lookUp(QStringLiteral("8888"));
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("李四"));
        // Still record 1, because the record was rewritten rather than appended.
        QCOMPARE(f.page->currentMemberRecord(), 1);

        // The history of either card shows the move and leads to the other.
        desk::showMemberHistory(f.page, QStringLiteral("111"));
        MemberHistoryWindow *oldCard = historyOf(&f.window, QStringLiteral("111"));
        QVERIFY(oldCard);
        // The spy is attached only after the window exists. The test therefore expects loaded to
        // be emitted later from the event loop, so the first count of 1 marks the first read.
        QSignalSpy oldLoaded(oldCard, &MemberHistoryWindow::loaded);
        QTRY_COMPARE(oldLoaded.size(), 1);
        // Newest first: the move row, then the opening row, whose note is empty.
        QCOMPARE(historyRows(oldCard),
                 QStringList({"换卡 换至新卡号 8888", QStringLiteral("期初 ")}));
        QVERIFY(oldCard->findChild<QLabel *>(QStringLiteral("标签_历史会员"))
                    ->text()
                    .contains(QStringLiteral("已换卡至新卡号：8888")));
        auto *link = oldCard->findChild<QPushButton *>(QStringLiteral("按钮_换卡账目"));
        // The link starts disabled and is enabled only while a move row is selected. Selecting the
        // opening row keeps it disabled.
        QVERIFY(!link->isEnabled());
        auto *list = oldCard->findChild<QTreeView *>(QStringLiteral("超级列表框_历史"));
        list->setCurrentIndex(list->model()->index(1, 0));
        QVERIFY(!link->isEnabled()); // the opening row leads nowhere
        list->setCurrentIndex(list->model()->index(0, 0));
        QVERIFY(link->isEnabled());
        QCOMPARE(link->text(), QStringLiteral("新卡账目"));
        QTest::mouseClick(link, Qt::LeftButton);
        // Following the link opens a second history window, this time for the new number, under
        // the same main window.
        MemberHistoryWindow *newCard = historyOf(&f.window, QStringLiteral("8888"));
        QVERIFY(newCard);
        QSignalSpy newLoaded(newCard, &MemberHistoryWindow::loaded);
        QTRY_COMPARE(newLoaded.size(), 1);
        // The new card's history holds only the incoming move, with no opening row of its own.
        QCOMPARE(historyRows(newCard), QStringList({"换卡 由原卡号换入 111"}));
        auto *back = newCard->findChild<QPushButton *>(QStringLiteral("按钮_换卡账目"));
        auto *newList = newCard->findChild<QTreeView *>(QStringLiteral("超级列表框_历史"));
        newList->setCurrentIndex(newList->model()->index(0, 0));
        QCOMPARE(back->text(), QStringLiteral("原卡账目"));
        // Back to the old card's window: the one already open, read again.
        QTest::mouseClick(back, Qt::LeftButton);
        // The old card's window is reused, not recreated: its own spy reaches 2 and the main
        // window still has just two history windows.
        QTRY_COMPARE(oldLoaded.size(), 2);
        QCOMPARE(f.window.findChildren<MemberHistoryWindow *>().size(), 2);
        oldCard->close();
        newCard->close();
        // No message appeared apart from those the test queued answers for.
        QVERIFY(f.messages.unexpected().isEmpty());
    }

    // Enter in the password box with a new number typed moves the member; it never modifies
    // (which would rewrite the enrolment date).
    void enterInThePasswordBoxMoves()
    {
        const QStringList member = countCard("111");
        PageFixture f({member});
        QVERIFY(f.start());
        // A fixed today. If Enter ran a modification instead of a move, the stored row would take
        // this date as its enrolment date and the comparison of rows below would fail.
        f.page->setToday(QStringLiteral("2031年2月3日"));
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openModifyWindow(f);
        QVERIFY(window);
        f.messages.answerOk();
        // The new number is set before the password, so Enter in the password box finds a new
        // number and takes the move path.
        newCardBox(window)->setText(QStringLiteral("5678"));
        QLineEdit *password = window->findChild<QLineEdit *>(QStringLiteral("编辑框_验证密码"));
        password->setText(kSuperPassword);
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(f.messages.texts(),
                 QStringList{"会员换卡成功\r\n\r\n原卡号：111\r\n新卡号：5678"});
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QStringList moved = member;
        moved[1] = QStringLiteral("5678");
        QCOMPARE(PageFixture::storedMembers(), QList<QStringList>({moved}));
        // Exactly the two rows of one move; a modification would have added a different row.
        QCOMPARE(PageFixture::ledgerRows().size(), 2);
    }

    // newCardFocused is true for refusals about the number, which send focus back to the new-card
    // box. Focus is not checked for the password refusals.
    void moveRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("newCard");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("newCardFocused");
        QTest::newRow("number held by another member") << kSuperPassword << "222" << kHeld << true;
        QTest::newRow("the member's own number")
            << kSuperPassword << "111"
            << "新卡号与原卡号相同\r\n\r\n请输入新卡号" << true;
        QTest::newRow("empty number") << kSuperPassword << ""
                                      << "新卡号不能为空！" << true;
        // Spaces alone count as empty, so the number must be trimmed before it is checked.
        QTest::newRow("spaces only") << kSuperPassword << "   "
                                     << "新卡号不能为空！" << true;
        // Typed past the box's digits-only rule (set as text): the member book refuses it too.
        QTest::newRow("not digits") << kSuperPassword << "12a4"
                                    << "新卡号有误\r\n\r\n卡号只能由数字组成，最多30位" << true;
        // A space inside digits fails the format check rather than the empty check.
        QTest::newRow("a space inside") << kSuperPassword << "12 4"
                                        << "新卡号有误\r\n\r\n卡号只能由数字组成，最多30位" << true;
        // A password other than kSuperPassword, with a free new number, so only the password can
        // be refused.
        QTest::newRow("wrong password") << "111111"
                                        << "9999"
                                        << "密码不正确" << false;
        QTest::newRow("empty password") << ""
                                        << "9999"
                                        << "请输入密码" << false;
    }

    // Nothing is written, and the window stays for another try, which then goes through.
    void moveRefused()
    {
        QFETCH(QString, password);
        QFETCH(QString, newCard);
        QFETCH(QString, message);
        QFETCH(bool, newCardFocused);
        // The member to move holds a balance, and card 222 is there to make the "held by another
        // member" row possible.
        const QList<QStringList> members{storedValueCard("111"), countCard("222")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openModifyWindow(f);
        QVERIFY(window);
        f.messages.answerOk();
        move(window, password, newCard);
        QCOMPARE(f.messages.texts(), QStringList{message});
        // Each refusal is shown as an OK-only error message.
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
        QCOMPARE(QApplication::activeModalWidget(), window);
        if (newCardFocused)
            QTRY_VERIFY(f.focusIn(newCardBox(window)));
        // Neither the members nor the ledger changed, and the form still holds the looked-up
        // member.
        QCOMPARE(PageFixture::storedMembers(), members);
        QCOMPARE(PageFixture::ledgerRows().size(), 0);
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));

        // Old texts are cleared and a fresh OK is queued. The retry uses the same window, which
        // proves the refusal left it usable.
        f.messages.clear();
        f.messages.answerOk();
        move(window, kSuperPassword, QStringLiteral("9999"));
        QCOMPARE(f.messages.texts(),
                 QStringList{"会员换卡成功\r\n\r\n原卡号：111\r\n新卡号：9999"});
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(PageFixture::ledgerRows().size(), 2);
        // The ledger check still holds after a refusal followed by a successful move.
        QVERIFY(PageFixture::ledgerAgrees());
    }

    // Rights are read where the move runs: a business administrator, with the right password,
    // is refused and the window closes; so is one demoted after the window opened.
    void withoutRights_data()
    {
        // When true, the account is created with the right to move and loses it only after the
        // window is open.
        QTest::addColumn<bool>("demotedMeanwhile");
        QTest::newRow("business administrator") << false;
        QTest::newRow("super administrator demoted meanwhile") << true;
    }

    void withoutRights()
    {
        QFETCH(bool, demotedMeanwhile);
        const QList<QStringList> members{storedValueCard("111"), countCard("222")};
        PageFixture f(members);
        // The third argument is true only in the demoted case; the business administrator row
        // creates an account without the right.
        QVERIFY(addAccount(QStringLiteral("店员"), QStringLiteral("123456"), demotedMeanwhile));
        // Set before start, so the page runs as this account.
        f.desk.name = QStringLiteral("店员");
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openModifyWindow(f);
        QVERIFY(window);
        if (demotedMeanwhile) {
            // Opens the account store directly, finds the record by name and clears its super
            // flag. closeAll then releases the store before the move reads the rights itself.
            QVERIFY(admindb::open(adminDatabasePath()));
            const Expected<int> at = rs().findFirst(admindb::kFieldName, QStringLiteral("店员"));
            QVERIFY(at && at.value() > 0);
            QVERIFY(rs().goTo(at.value()));
            QVERIFY(rs().writeField(admindb::kFieldSuper, false));
            rs().closeAll();
        }
        f.messages.answerOk();
        // The account's own correct password, so the refusal can come only from the missing right.
        move(window, QStringLiteral("123456"), QStringLiteral("9999"));
        QCOMPARE(f.messages.texts(), QStringList{"没有权限执行此操作"});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
        // Unlike a password refusal, this refusal closes the window.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(PageFixture::storedMembers(), members);
        QCOMPARE(PageFixture::ledgerRows().size(), 0);
    }

    // The card box changed after the lookup: nobody is moved, and no member is enrolled.
    void cardBoxChangedAfterLookup()
    {
        const QList<QStringList> members{storedValueCard("111"), countCard("222")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        // 119 is held by no member, and it replaces the looked-up number before the window opens.
        f.cardBox()->setText(QStringLiteral("119"));
        MemberConfirmWindow *window = openModifyWindow(f);
        QVERIFY(window);
        f.messages.answerOk();
        move(window, kSuperPassword, QStringLiteral("9999"));
        // The move is refused. The form drops to add mode, yet nothing is enrolled; the
        // modification path here asks whether to enrol instead.
        QCOMPARE(f.messages.texts(), QStringList{"存在不正当操作\r\n\r\n换卡失败"});
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        QCOMPARE(PageFixture::storedMembers(), members);
        QCOMPARE(PageFixture::ledgerRows().size(), 0);
    }
};

// Builds a main function that creates the application object that widget tests need and runs every
// test slot of the class.
QTEST_MAIN(TestCardMove)
#include "tst_cardmove.moc"
