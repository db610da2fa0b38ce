// Modification and cancellation of a member behind the "会员信息" password windows.
#include "support/memberpage.h"

#include "desk/members/memberconfirmwindow.h"

using namespace md;
using namespace md::test;
using desk::MemberConfirmWindow;
using ui::MessageKind;

namespace {

// kModify and kCancel choose the page button that openWindow clicks and tag the data rows. kToday
// is handed to setToday so that written dates can be compared.
const QString kModify = QStringLiteral("modify");
const QString kCancel = QStringLiteral("cancel");
const QString kToday = QStringLiteral("2031年2月3日");
// Expected when the page's operator name has no account at all.
const QString kWrongAccount =
    QStringLiteral("管理员名称与密码错误\r\n\r\n     请重新输入！！！\r\n\r\n"
                   "或者联系超级管理员添加新管理员");

// Same as opening a window by button, but the action decides whether the modify or the cancel
// button is clicked. The result is null if no MemberConfirmWindow becomes modal.
MemberConfirmWindow *openWindow(PageFixture &f, const QString &action)
{
    QTest::mouseClick(action == kModify ? f.modifyButton() : f.cancelButton(), Qt::LeftButton);
    QWidget *modal = nullptr;
    // QTRY_VERIFY returns from its function on failure, so it needs the void lambda inside this
    // pointer-returning helper.
    [&] { QTRY_VERIFY((modal = QApplication::activeModalWidget())); }();
    return qobject_cast<MemberConfirmWindow *>(modal);
}

QLineEdit *passwordBox(QWidget *window)
{
    return window->findChild<QLineEdit *>(QStringLiteral("编辑框_验证密码"));
}

// Replaces a file by bytes that are no record store, or removes it; every connection is dropped
// first so that nothing is read from memory.
void spoil(const QString &path, bool remove)
{
    rs().closeAll();
    rs().dropConnections();
    // The file has to exist and be removable. When remove is false, 8192 bytes of 'x' are written
    // in its place.
    QVERIFY(QFile::remove(path));
    if (!remove) {
        QFile garbage(path);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        QVERIFY(garbage.write(QByteArray(8192, 'x')) == 8192);
    }
}

void confirm(QWidget *window, const QString &password)
{
    passwordBox(window)->setText(password);
    // Confirms with the button named 按钮1, not with Enter; Enter is tested separately.
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("按钮1")), Qt::LeftButton);
}

} // namespace

class TestMemberConfirm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowsAsDesigned_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("title");
        // The other controls are placed relative to this row: the password box at row + 3 and the
        // button at row - 1. For modification that gives 143 and 139, for cancellation 63 and 59.
        QTest::addColumn<int>("row"); // y of the password label
        QTest::newRow("modification")
            << kModify << QSize(300, 210) << "会员信息修改 谨慎操作" << 140;
        QTest::newRow("cancellation") << kCancel << QSize(300, 125) << "会员注销 谨慎操作" << 60;
    }

    void windowsAsDesigned()
    {
        QFETCH(QString, action);
        QFETCH(QSize, size);
        QFETCH(QString, title);
        QFETCH(int, row);
        PageFixture f({countCard("111")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openWindow(f, action);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("会员信息"));
        QVERIFY(window->isModal());
        QCOMPARE(window->size(), size);
        auto *label1 = window->findChild<QLabel *>(QStringLiteral("标签1"));
        QCOMPARE(label1->text(), title);
        QCOMPARE(label1->geometry(), QRect(8, 8, 280, 48));
        auto *label2 = window->findChild<QLabel *>(QStringLiteral("标签2"));
        QCOMPARE(label2->text(), QStringLiteral("密码:"));
        QCOMPARE(label2->geometry(), QRect(8, row, 40, 24));
        auto *label3 = window->findChild<QLabel *>(QStringLiteral("标签3"));
        // Only the modification window has the third label, with its notes.
        QCOMPARE(bool(label3), action == kModify);
        if (label3) {
            QCOMPARE(label3->geometry(), QRect(8, 56, 280, 80));
            // All five lines fit into the label's height.
            QVERIFY(QFontMetrics(label3->font()).lineSpacing() * 5 <= label3->height());
            QCOMPARE(label3->text(), QStringLiteral("修改注意事项\n\n修改会员名称  修改会员性别\n\n"
                                                    "修改手机号码  修改注册时间"));
        }
        QLineEdit *password = passwordBox(window);
        QCOMPARE(password->geometry(), QRect(56, row + 3, 160, 25));
        // Password echo keeps the typed password hidden.
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        auto *button = window->findChild<QPushButton *>(QStringLiteral("按钮1"));
        QCOMPARE(button->text(), QStringLiteral("确定"));
        QCOMPARE(button->geometry(), QRect(224, row - 1, 64, 32));
        window->close();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Opening and closing the window shows no message.
        QVERIFY(f.messages.shown().isEmpty());
    }

    void modifyAsSuperAdministrator_data()
    {
        // Both ways of confirming must give the same result.
        QTest::addColumn<bool>("viaEnter");
        QTest::newRow("button") << false;
        QTest::newRow("Enter in the password box") << true;
    }

    void modifyAsSuperAdministrator()
    {
        QFETCH(bool, viaEnter);
        const QStringList member = storedValueCard("111", "李四", "300");
        const QStringList other = countCard("222");
        PageFixture f({member, other});
        QVERIFY(f.start());
        f.page->setToday(kToday);
        f.lookUp(QStringLiteral("111"));
        f.nameBox()->setText(QStringLiteral("李四四"));
        f.phoneBox()->setText(QStringLiteral("13012345678"));
        // Index 0 of the sex combo is stored as "男", as the expected row below shows.
        f.sexCombo()->setCurrentIndex(0);
        // A changed amount must leave the stored amount column as it was.
        f.amountBox()->setText(QStringLiteral("999")); // not part of a modification

        MemberConfirmWindow *window = openWindow(f, kModify);
        QVERIFY(window);
        f.messages.answerOk();
        if (viaEnter) {
            passwordBox(window)->setText(kSuperPassword);
            QTest::keyClick(passwordBox(window), Qt::Key_Return);
        } else {
            confirm(window, kSuperPassword);
        }
        QCOMPARE(f.messages.texts(), QStringList{"会员信息修改成功"});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::Ok);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // Columns 2, 3 and 4 take the name, sex and phone from the form. Column 10 is rewritten
        // with today's date by every modification.
        QStringList expected = member;
        expected[2] = QStringLiteral("李四四");
        expected[3] = QStringLiteral("男");
        expected[4] = QStringLiteral("13012345678");
        expected[10] = kToday;
        const QList<QStringList> rows = PageFixture::storedMembers();
        QCOMPARE(rows, QList<QStringList>({expected, other}));

        // After saving, the form is back in add mode with empty boxes, disabled modify and cancel
        // buttons and focus in the card box. The list still shows both members.
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        QCOMPARE(f.cardBox()->text(), QString());
        QCOMPARE(f.nameBox()->text(), QString());
        QCOMPARE(f.pointsLabel()->text(), QString());
        QVERIFY(!f.modifyButton()->isEnabled());
        QVERIFY(!f.cancelButton()->isEnabled());
        QVERIFY(!f.typeCombo()->isEnabled());
        QTRY_VERIFY(f.focusIn(f.cardBox()));
        QCOMPARE(f.listRows(), 2);
    }

    void cancelRecordTwoOfThree()
    {
        const QList<QStringList> members{countCard("111", "甲"), storedValueCard("222", "乙"),
                                         countCard("333", "丙")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("222"));
        // Record numbers start at 1, so the second of three members is record 2.
        QCOMPARE(f.page->currentMemberRecord(), 2);
        MemberConfirmWindow *window = openWindow(f, kCancel);
        QVERIFY(window);
        f.messages.answerOk();
        confirm(window, kSuperPassword);
        QCOMPARE(f.messages.texts(), QStringList{"会员注销成功"});
        QTRY_VERIFY(!QApplication::activeModalWidget());

        QCOMPARE(PageFixture::storedMembers(), QList<QStringList>({members.at(0), members.at(2)}));
        // The list's first column is renumbered from 0 after the deletion, and the remaining
        // members keep their order.
        QCOMPARE(f.listColumn(0), QStringList({"0", "1"}));
        QCOMPARE(f.listColumn(1), QStringList({"111", "333"}));
        QVERIFY(!f.modifyButton()->isEnabled());
        QVERIFY(!f.cancelButton()->isEnabled());

        // The former record 3 is record 2 now.
        f.lookUp(QStringLiteral("333"));
        // Records after the deleted one move up by one, so 333 goes from record 3 to record 2.
        QCOMPARE(f.page->currentMemberRecord(), 2);
    }

    void passwordRefused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("modify, wrong password") << kModify << "111111"
                                                << "密码不正确";
        QTest::newRow("cancel, wrong password") << kCancel << "90807"
                                                << "密码不正确";
        QTest::newRow("modify, empty password") << kModify << ""
                                                << "请输入密码";
        QTest::newRow("cancel, empty password") << kCancel << ""
                                                << "请输入密码";
    }

    void passwordRefused()
    {
        QFETCH(QString, action);
        QFETCH(QString, password);
        QFETCH(QString, message);
        const QList<QStringList> members{countCard("111"), countCard("222")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        // An unsaved name change, so the later check of the stored rows shows that a refusal
        // writes nothing.
        f.nameBox()->setText(QStringLiteral("改名"));
        MemberConfirmWindow *window = openWindow(f, action);
        QVERIFY(window);
        f.messages.answerOk();
        confirm(window, password);
        QCOMPARE(f.messages.texts(), QStringList{message});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);

        // The window stays for another try, with an empty, focused password box.
        QCOMPARE(QApplication::activeModalWidget(), window);
        QCOMPARE(passwordBox(window)->text(), QString());
        QTRY_VERIFY(f.focusIn(passwordBox(window)));
        QCOMPARE(PageFixture::storedMembers(), members);
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));

        // The right password then goes through.
        f.messages.clear();
        f.messages.answerOk();
        // The same window then accepts the right password, whichever action it was opened for.
        confirm(window, kSuperPassword);
        QCOMPARE(f.messages.texts(),
                 QStringList{action == kModify ? "会员信息修改成功" : "会员注销成功"});
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void accountWithoutPermission_data()
    {
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // This account exists with the right password but lacks the permission.
        QTest::newRow("business administrator") << "店员"
                                                << "123456"
                                                << "没有权限执行此操作";
        // No account has this name, so the name-and-password message is shown instead of the
        // permission message.
        QTest::newRow("operator without account") << "路人"
                                                  << "123456" << kWrongAccount;
    }

    void accountWithoutPermission()
    {
        QFETCH(QString, operatorName);
        QFETCH(QString, password);
        QFETCH(QString, message);
        const QList<QStringList> members{countCard("111"), countCard("222")};
        PageFixture f(members);
        // Created without permission; the second row's operator name matches no account at all.
        QVERIFY(addAccount(QStringLiteral("店员"), QStringLiteral("123456"), false));
        f.desk.name = operatorName;
        QVERIFY(f.start());
        // Both actions run in one fixture. Each refusal closes the window but keeps the member
        // loaded, so the next lookup and window work. Messages are cleared for each round.
        for (const QString &action : {kModify, kCancel}) {
            f.lookUp(QStringLiteral("111"));
            f.nameBox()->setText(QStringLiteral("改名"));
            MemberConfirmWindow *window = openWindow(f, action);
            QVERIFY(window);
            f.messages.clear();
            f.messages.answerOk();
            confirm(window, password);
            QCOMPARE(f.messages.texts(), QStringList{message});
            QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QCOMPARE(PageFixture::storedMembers(), members);
            QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
            QVERIFY(f.modifyButton()->isEnabled());
        }
    }

    void changedCardNumberPrompts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        // The answer given to the prompt, which offers to treat the form as a new member.
        QTest::newRow("modify, OK") << kModify << ui::kAnswerOk;
        QTest::newRow("modify, Cancel") << kModify << ui::kAnswerCancel;
        QTest::newRow("cancel, OK") << kCancel << ui::kAnswerOk;
        QTest::newRow("cancel, Cancel") << kCancel << ui::kAnswerCancel;
    }

    void changedCardNumberPrompts()
    {
        QFETCH(QString, action);
        QFETCH(int, answer);
        const QList<QStringList> members{storedValueCard("111", "李四", "300"), countCard("222")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.page->setToday(kToday);
        f.lookUp(QStringLiteral("111"));
        // The card box now holds a number nobody has, and the name box holds a new name, so
        // confirming finds that the number differs from the looked-up member.
        f.cardBox()->setText(QStringLiteral("119"));
        f.nameBox()->setText(QStringLiteral("新人"));
        MemberConfirmWindow *window = openWindow(f, action);
        QVERIFY(window);
        f.messages.answer(answer);
        confirm(window, kSuperPassword);
        QCOMPARE(f.messages.texts(), QStringList{"存在不正当操作\r\n\r\n将更改为添加新顾客"});
        // The prompt has OK and Cancel. Both answers leave the two stored members untouched, and
        // the form is in add mode either way.
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkCancelError);
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));

        const QList<QStringList> rows = PageFixture::storedMembers();
        QCOMPARE(rows.mid(0, 2), members); // nothing modified or deleted
        // On OK the form is enrolled as a third member: card 119 with the new name, the loaded
        // stored-value type, an empty amount because the box was empty, and today's date. One
        // enrol row goes into the ledger. The window stays open and the card box is cleared.
        if (answer == ui::kAnswerOk) {
            // A new member from the form; the window stays open.
            QCOMPARE(rows.size(), 3);
            QCOMPARE(rows.at(2).at(1), QStringLiteral("119"));
            QCOMPARE(rows.at(2).at(2), QStringLiteral("新人"));
            QCOMPARE(rows.at(2).at(5), QStringLiteral("储蓄卡"));
            QCOMPARE(rows.at(2).at(7), QString()); // the amount box was empty
            QCOMPARE(rows.at(2).at(10), kToday);
            QCOMPARE(QApplication::activeModalWidget(), window);
            QVERIFY(f.typeCombo()->isEnabled());
            QCOMPARE(f.cardBox()->text(), QString());
            QCOMPARE(f.listRows(), 3);
            QCOMPARE(PageFixture::ledgerRows().size(), 1);
            QCOMPARE(PageFixture::ledgerRows().at(0).kind, QStringLiteral("enrol"));
            window->close();
        } else {
            QCOMPARE(rows.size(), 2);
            QVERIFY(PageFixture::ledgerRows().isEmpty());
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QVERIFY(!f.typeCombo()->isEnabled());
            QCOMPARE(f.cardBox()->text(), QStringLiteral("119"));
            QCOMPARE(f.nameBox()->text(), QStringLiteral("新人"));
            QCOMPARE(f.listRows(), 2);
        }
    }

    void memberFormIsChecked_data()
    {
        QTest::addColumn<QString>("blank");
        QTest::addColumn<QString>("message");
        // Each row blanks one form box, found by object name, with two spaces; spaces alone must
        // count as empty.
        QTest::newRow("name") << "编辑框_入名称"
                              << "名称不能为空！";
        QTest::newRow("phone") << "编辑框_入手机号"
                               << "电话号不能为空！";
        QTest::newRow("card") << "编辑框_入会卡号"
                              << "卡号不能为空！";
    }

    void memberFormIsChecked()
    {
        QFETCH(QString, blank);
        QFETCH(QString, message);
        const QList<QStringList> members{countCard("111")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        f.edit(blank)->setText(QStringLiteral("  "));
        MemberConfirmWindow *window = openWindow(f, kModify);
        QVERIFY(window);
        f.messages.answerOk();
        confirm(window, kSuperPassword);
        QCOMPARE(f.messages.texts(), QStringList{message});
        // The check runs after the password is accepted, yet the window stays open and nothing is
        // stored.
        QCOMPARE(QApplication::activeModalWidget(), window);
        QCOMPARE(PageFixture::storedMembers(), members);
        window->close();
    }

    void enterInTheCancellationWindowDoesNothing()
    {
        const QList<QStringList> members{countCard("111")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        MemberConfirmWindow *window = openWindow(f, kCancel);
        QVERIFY(window);
        passwordBox(window)->setText(kSuperPassword);
        // Neither Return nor keypad Enter confirms a cancellation: no message appears and the
        // window stays.
        QTest::keyClick(passwordBox(window), Qt::Key_Return);
        QTest::keyClick(passwordBox(window), Qt::Key_Enter);
        QVERIFY(f.messages.shown().isEmpty());
        QCOMPARE(QApplication::activeModalWidget(), window);
        QCOMPARE(PageFixture::storedMembers(), members);
        window->close();
    }

    void filesMissingOrDamaged_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("windowStays");
        // Four rows per action. Only a missing member file closes the window; every other case
        // keeps it open.
        for (const QString &action : {kModify, kCancel}) {
            // Row names are byte strings, so the action is converted first, giving names such as
            // "modify, account file missing".
            const QByteArray a = action.toLatin1();
            QTest::newRow(a + ", account file missing")
                << action << "gly.dat" << true << "数据库文件已丢失" << true;
            QTest::newRow(a + ", account file damaged")
                << action << "gly.dat" << false << "数据库文件已损坏" << true;
            QTest::newRow(a + ", member file missing")
                << action << "thy.dat" << true << "数据库文件已丢失" << false;
            QTest::newRow(a + ", member file damaged")
                << action << "thy.dat" << false << "数据库文件已损坏" << true;
        }
    }

    void filesMissingOrDamaged()
    {
        QFETCH(QString, action);
        QFETCH(QString, file);
        QFETCH(bool, remove);
        QFETCH(QString, message);
        QFETCH(bool, windowStays);
        PageFixture f({countCard("111"), countCard("222")});
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        f.nameBox()->setText(QStringLiteral("改名"));
        MemberConfirmWindow *window = openWindow(f, action);
        QVERIFY(window);
        // The file is spoiled after the window is open, so the failure is met while confirming and
        // not at lookup.
        spoil(f.dir.file(file), remove);

        f.messages.answerOk();
        confirm(window, kSuperPassword);
        QCOMPARE(f.messages.texts(), QStringList{message});
        // These file errors are shown as a plain OK message, not as an error message.
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::Ok);
        if (windowStays) {
            QCOMPARE(QApplication::activeModalWidget(), window);
            window->close();
        }
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Nothing was carried out: the member is still loaded.
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("改名"));
        QVERIFY(f.modifyButton()->isEnabled());
        // Stored members and ledger are checked only when the account file was spoiled, because a
        // spoiled member file cannot be read back.
        if (file == QStringLiteral("gly.dat")) {
            QCOMPARE(PageFixture::storedMembers(),
                     QList<QStringList>({countCard("111"), countCard("222")}));
            QVERIFY(PageFixture::ledgerRows().isEmpty());
        }
    }

    // Several accounts carry the operator's name: the first that matches name and password with
    // the permission decides; a wrong password on the way stops the walk at once.
    void severalAccountsWithTheOperatorsName_data()
    {
        // Each account is a pair of password and permission flag, all of them under one operator
        // name.
        QTest::addColumn<QList<QVariantList>>("accounts"); // password, permission
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        const QString modified = QStringLiteral("会员信息修改成功");
        // The first account matches but lacks permission, so the walk goes on to the second, which
        // has it.
        QTest::newRow("without permission, then with it")
            << QList<QVariantList>{{"111111", false}, {"111111", true}} << "111111" << modified;
        // The first account has permission and ends the walk before the second, whose password
        // differs, is reached.
        QTest::newRow("with permission, then a wrong password")
            << QList<QVariantList>{{"111111", true}, {"222222", true}} << "111111" << modified;
        // The first account's password differs, so the walk stops with a wrong-password refusal
        // even though the second account would match.
        QTest::newRow("another password without permission first")
            << QList<QVariantList>{{"000000", false}, {"111111", true}} << "111111"
            << "密码不正确";
        QTest::newRow("without permission twice")
            << QList<QVariantList>{{"111111", false}, {"111111", false}} << "111111"
            << "没有权限执行此操作";
    }

    void severalAccountsWithTheOperatorsName()
    {
        QFETCH(QList<QVariantList>, accounts);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        const QList<QStringList> members{countCard("111"), countCard("222")};
        PageFixture f(members);
        for (const QVariantList &account : accounts)
            QVERIFY(addAccount(QStringLiteral("店长"), account.at(0).toString(),
                               account.at(1).toBool()));
        f.desk.name = QStringLiteral("店长");
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        f.nameBox()->setText(QStringLiteral("改名"));
        MemberConfirmWindow *window = openWindow(f, kModify);
        QVERIFY(window);
        f.messages.answerOk();
        confirm(window, typed);
        QCOMPARE(f.messages.texts(), QStringList{message});
        const bool modified = message == QStringLiteral("会员信息修改成功");
        QCOMPARE(f.messages.shown().at(0).kind, modified ? MessageKind::Ok : MessageKind::OkError);
        const QList<QStringList> rows = PageFixture::storedMembers();
        // The name in column 2 changes only on success; otherwise it stays the default name that
        // countCard gives.
        QCOMPARE(rows.at(0).at(2), modified ? QStringLiteral("改名") : QStringLiteral("张三"));
        QCOMPARE(rows.at(1), members.at(1));
        // Only a wrong password keeps the window open, with an emptied box. A permission refusal
        // and a success both close it.
        if (message == QStringLiteral("密码不正确")) {
            QCOMPARE(QApplication::activeModalWidget(), window);
            QCOMPARE(passwordBox(window)->text(), QString());
            window->close();
        }
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // A successful modification writes exactly one ledger row.
        QCOMPARE(PageFixture::ledgerRows().size(), modified ? 1 : 0);
    }

    // A read that fails while the card number is compared tells of the file, as a failed lookup
    // does: no prompt, and no failed save either.
    void unreadableMemberIsAFailure_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("modify") << kModify;
        QTest::newRow("cancel") << kCancel;
    }

    void unreadableMemberIsAFailure()
    {
        QFETCH(QString, action);
        const QList<QStringList> members{countCard("111"), countCard("222")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        f.nameBox()->setText(QStringLiteral("改名"));
        MemberConfirmWindow *window = openWindow(f, action);
        QVERIFY(window);
        // Member reads are broken after the window opened, so the failure comes while the card
        // number is compared.
        QVERIFY(breakMemberReads());
        f.messages.answerOk();
        confirm(window, kSuperPassword);
        QCOMPARE(f.messages.texts(), QStringList{"数据库文件已损坏"});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::Ok);
        // The window stays and the form keeps its edits. mendMemberReads restores reads before the
        // stored rows are checked.
        QCOMPARE(QApplication::activeModalWidget(), window);
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("改名"));
        window->close();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(mendMemberReads());
        QCOMPARE(PageFixture::storedMembers(), members);
        QVERIFY(PageFixture::ledgerRows().isEmpty());
    }

    // The OK of the prompt enrols the form, but not under a card number another member holds.
    void promptRefusesATakenCardNumber()
    {
        const QList<QStringList> members{storedValueCard("111", "李四", "300"),
                                         countCard("222", "张三")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        // 222 belongs to the other member, so the enrolment that the prompt offers must be
        // refused.
        f.cardBox()->setText(QStringLiteral("222"));
        f.nameBox()->setText(QStringLiteral("新人"));
        MemberConfirmWindow *window = openWindow(f, kModify);
        QVERIFY(window);
        // Two OK answers are queued: one for the prompt and one for the refusal that follows it.
        f.messages.answerOk(2);
        confirm(window, kSuperPassword);
        QCOMPARE(f.messages.texts(), QStringList({"存在不正当操作\r\n\r\n将更改为添加新顾客",
                                                  "卡号已被会员“张三”使用\r\n\r\n请更换卡号"}));
        QCOMPARE(f.messages.shown().at(1).kind, MessageKind::OkError);
        QCOMPARE(QApplication::activeModalWidget(), window);
        QCOMPARE(PageFixture::storedMembers(), members);
        QVERIFY(PageFixture::ledgerRows().isEmpty());
        // Add mode and the typed values remain, so the operator can change the number and enrol
        // again.
        QCOMPARE(f.addButton()->text(), QStringLiteral("添加会员"));
        QVERIFY(f.typeCombo()->isEnabled());
        QCOMPARE(f.cardBox()->text(), QStringLiteral("222"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("新人"));
        window->close();
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void writeFailureKeepsTheMember_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("modify") << kModify;
        QTest::newRow("cancel") << kCancel;
    }

    void writeFailureKeepsTheMember()
    {
        QFETCH(QString, action);
        const QList<QStringList> members{countCard("111"), countCard("222")};
        PageFixture f(members);
        QVERIFY(f.start());
        f.lookUp(QStringLiteral("111"));
        f.nameBox()->setText(QStringLiteral("改名"));
        MemberConfirmWindow *window = openWindow(f, action);
        QVERIFY(window);
        // Holds the member store from outside, so the save fails with the store's lock error.
        ForeignWriter writer(memberDatabasePath());
        QVERIFY(writer.holding());
        f.messages.answerOk();
        confirm(window, kSuperPassword);
        // The store's error text follows the save-failure text after a line break.
        QCOMPARE(f.messages.texts(), QStringList{"数据保存失败\r\ndatabase is locked"});
        QCOMPARE(f.messages.shown().at(0).kind, MessageKind::OkError);
        // The window stays open, the member stays loaded and nothing reaches the stored rows or
        // the ledger.
        QCOMPARE(QApplication::activeModalWidget(), window);
        QCOMPARE(f.addButton()->text(), QStringLiteral("会员充值"));
        QCOMPARE(f.nameBox()->text(), QStringLiteral("改名"));
        QCOMPARE(PageFixture::storedMembers(), members);
        QVERIFY(PageFixture::ledgerRows().isEmpty());
        window->close();
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }
};

// Builds a main function that creates the application object that widget tests need and runs every
// test slot of the class.
QTEST_MAIN(TestMemberConfirm)
#include "tst_memberconfirm.moc"
