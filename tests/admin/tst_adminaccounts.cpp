// Account operations of the administrator window: add, modify and delete with their checks, their
// messages and what reaches gly.dat.
#include "admin/adminwindow.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "store/rekey.h"
#include "support/adminfixture.h"
#include "support/foreignsql.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <memory>

using namespace md;
using namespace md::test;
using md::admin::AdminWindow;
using md::ui::MessageKind;

namespace {

// Login of the default account: kSeeded pairs this name and password as a super administrator in
// record 1, and most rows log in with them.
const QString kSuperName = QStringLiteral("QMX7软件");
const QString kSuperPassword = QStringLiteral("908070");
// Message texts are compared verbatim with what the script recorded. Several rows spell the same
// text as a literal instead of using these constants, so editing a constant does not update those
// rows.
const QString kDuplicate = QStringLiteral("管理员信息重复，无需更改！！");
// The comparison includes the embedded \r\n and the leading spaces of the second line, so the text
// must match character for character.
const QString kNotYours = QStringLiteral("你没有权限修改别人的信息！！！\r\n   要选择自己哦！！！");
const QString kNothingSelected = QStringLiteral("没有选中想要操作的内容");
const QString kAskSuper = QStringLiteral("赋予新管理员为最高权限么！！！");
const QString kAskDelete = QStringLiteral("您确定删除此管理员么？");
const QString kNameEmpty = QStringLiteral("用户名不能为空！");
const QString kPasswordEmpty = QStringLiteral("密码不能为空！");
const QString kNameListed = QStringLiteral("管理员名称重复");
// The refusals for the last stored super administrator. The tests that change the file behind the
// window check that these are shown and that nothing is written.
const QString kLastSuperNoDelete = QStringLiteral("最后一个超级管理员不能删除！！！！");
const QString kLastSuperNoLower = QStringLiteral("最后一个超级管理员不能降低权限！！");

// Records 2..4 after the default account.
const QList<SeedAccount> kSeeds{{QStringLiteral("店长"), QStringLiteral("111"), true},
                                {QStringLiteral("小王"), QStringLiteral("222"), false},
                                {QStringLiteral("小李"), QStringLiteral("333"), false}};
// The stored state right after openAs, in record order, as "name:password:S|B". This is the format
// storedAccounts produces. Rows derive their expected state from it, either by appending an entry
// or through modify_data's with(), which replaces one entry by record number.
const QStringList kSeeded{"QMX7软件:908070:S", "店长:111:S", "小王:222:B", "小李:333:B"};

using MessageKinds = QList<int>;

} // namespace

// Each test gets a fresh run directory and message script from init. It logs a window in through
// openAs, fills the controls found by object name and queues answers for the message boxes. It
// then presses a button and compares the shown messages, the stored accounts and the list with the
// file.
class TestAdminAccounts : public QObject
{
    Q_OBJECT

private:
    // Reset last in cleanup, after the window and the script, so the account file is not removed
    // while the window still uses it.
    std::unique_ptr<TempRunDir> m_dir;
    // Records each message box the window shows and hands it the queued answers. Its onShow hook
    // lets a test act while a box is up.
    std::unique_ptr<ui::MessageScript> m_script;
    // Null until openAs succeeds. Replaced by each openAs call.
    std::unique_ptr<AdminWindow> m_window;

    // Looked up again on every call, so these follow whichever window openAs made last.
    QLineEdit *nameBox() { return control<QLineEdit>(m_window.get(), "编辑框添加管理员"); }
    QLineEdit *passwordBox() { return control<QLineEdit>(m_window.get(), "编辑框添加管理员密码"); }
    QRadioButton *superRadio() { return control<QRadioButton>(m_window.get(), "单选框超级"); }
    QRadioButton *businessRadio() { return control<QRadioButton>(m_window.get(), "单选框业务"); }
    // The click runs the whole operation, including the message boxes. Those boxes take their
    // answers from the script, so answers must be queued before the press.
    void press(const char *button)
    {
        QTest::mouseClick(control<QPushButton>(m_window.get(), button), Qt::LeftButton);
    }

    // The seeded accounts, a shown window, and a login.
    bool openAs(const QString &name, const QString &password)
    {
        // Rewrites the account file with the default account and the three seeds before any window
        // exists. The window's list therefore starts from kSeeded.
        if (!writeAccountFile(adminDatabasePath(), kSeeds))
            return false;
        // loggedInWindow gives null when the login fails. openAs then returns false and the
        // caller's QVERIFY stops the row.
        m_window = loggedInWindow(name, password);
        return m_window != nullptr;
    }

    // Operator input: the account to select (none when empty), then the name box (left alone when
    // null), the password box (left alone when null) and the permission ("super", "business" or
    // "" for unchanged), in the order an operator fills them.
    bool fillIn(const QString &select, const QString &name, const QString &password,
                const QString &radio)
    {
        // An empty select skips the click. A click that finds no such account fails the row before
        // any box is touched.
        if (!select.isEmpty() && !clickAccount(*m_window, select))
            return false;
        // Only keep, a null QString, leaves a box alone. Any other value, an empty one included,
        // replaces the text, which is how "name box emptied" clears the name.
        if (!name.isNull())
            retype(nameBox(), name);
        if (!password.isNull())
            retype(passwordBox(), password);
        // Any value other than "super" or "business", "" included, clicks nothing and leaves the
        // radio buttons as they are.
        QRadioButton *target = radio == u"super"      ? superRadio()
                               : radio == u"business" ? businessRadio()
                                                      : nullptr;
        if (target) {
            QTest::mouseClick(target, Qt::LeftButton);
            // A click that does not leave the target checked fails the fill here, instead of
            // surfacing later as a confusing message or stored-state mismatch.
            if (!target->isChecked())
                return false;
        }
        return true;
    }

    // The stored accounts as "name:password:S|B", each password checked against its hash.
    static QStringList storedAccounts(const QStringList &expected)
    {
        // Passwords are stored only as hashes, so each stored hash is tested against the password
        // at the same index in expected. On a match the plain password is shown, otherwise "?".
        // For example, after the default account gets a new password, entry 1 reads "QMX7软件:?:B".
        QStringList out;
        const QList<StoredAccount> accounts = readAccountFile(adminDatabasePath());
        for (int i = 0; i < accounts.size(); ++i) {
            const StoredAccount &a = accounts.at(i);
            // section(u':', 1, 1) takes the middle field. Entries beyond expected's length get an
            // empty password to test against.
            const QString expectedPassword = expected.value(i).section(u':', 1, 1);
            const QString password = admindb::verifyPassword(a.passwordHash, expectedPassword)
                                         ? expectedPassword
                                         : QStringLiteral("?");
            out.append(a.name + u':' + password + u':' + (a.isSuper ? u'S' : u'B'));
        }
        return out;
    }

    // Texts are compared in full, but kinds only for as many entries as kinds holds. A failed
    // QCOMPARE here returns only from this helper; the failure is recorded and the calling test
    // goes on to its later checks.
    void compareMessages(const QStringList &texts, const MessageKinds &kinds)
    {
        QCOMPARE(m_script->texts(), texts);
        // Runs only after the texts matched, so shown() has at least as many entries as the rows
        // give kinds.
        for (int i = 0; i < kinds.size(); ++i)
            QCOMPARE(int(m_script->shown().at(i).kind), kinds.at(i));
    }

    // The list shows what is stored, with record numbers 1..n.
    void compareListWithFile()
    {
        // The list must show the stored names in file order. Its record numbers must run 1..n
        // without gaps, which only holds if the list renumbers after a delete.
        const QStringList names = storedNames(adminDatabasePath());
        QCOMPARE(listedNames(*m_window), names);
        QList<int> records;
        // For three stored names this builds {1, 2, 3}.
        for (int i = 1; i <= names.size(); ++i)
            records.append(i);
        QCOMPARE(listedRecords(*m_window), records);
    }

private Q_SLOTS:
    // The window is not made here; each test calls openAs after init, so a test can choose the
    // login.
    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        m_script = std::make_unique<ui::MessageScript>();
    }

    // Teardown runs before the final check because a failing QVERIFY2 returns at once and would
    // otherwise skip the resets.
    void cleanup()
    {
        // Collected before the window is destroyed, since the script goes away right after.
        const QList<ui::ShownMessage> unexpected = m_script->unexpected();
        // The window goes first, before the script it reports to and the directory that holds its
        // file.
        m_window.reset();
        m_script.reset();
        m_dir.reset();
        // Only the first unexpected message's text is reported, and an empty text when there is
        // none.
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.value(0).text));
    }

    // answers are queued one per message box, in the order the boxes appear. businessCheckedAfter
    // is the expected state of the business radio once the add has finished.
    void add_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<MessageKinds>("kinds");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("businessCheckedAfter");

        // Kinds are kept as ints so they fit MessageKinds, which is a QList<int>, in the data
        // table.
        const int ok = ui::kAnswerOk, cancel = ui::kAnswerCancel;
        const int plain = int(MessageKind::Ok), error = int(MessageKind::OkError),
                  confirm = int(MessageKind::OkCancel);
        // An existing name is refused with an error-kind message and the file keeps kSeeded. The
        // business radio clicked for the row stays checked.
        QTest::newRow("duplicate name")
            << "小王"
            << "x"
            << "business" << QList<int>{ok} << QStringList{"管理员名称重复不能创建"}
            << MessageKinds{error} << kSeeded << true;
        // The default account counts as listed too. No radio is clicked, so super remains the
        // checked button, hence false.
        QTest::newRow("duplicate of the default account")
            << "QMX7软件"
            << "x"
            << "" << QList<int>{ok} << QStringList{"管理员名称重复不能创建"} << MessageKinds{error}
            << kSeeded << false;
        // Empty-field refusals use the plain kind, while the duplicate-name refusal uses the error
        // kind.
        QTest::newRow("empty name") << ""
                                    << "x"
                                    << "" << QList<int>{ok} << QStringList{"用户名不能为空！"}
                                    << MessageKinds{plain} << kSeeded << false;
        QTest::newRow("empty password") << "新人"
                                        << ""
                                        << "" << QList<int>{ok} << QStringList{"密码不能为空！"}
                                        << MessageKinds{plain} << kSeeded << false;
        // Names made only of spaces, including the ideographic space U+3000 in the next row, count
        // as empty.
        QTest::newRow("name of spaces only") << "   "
                                             << "x"
                                             << "" << QList<int>{ok} << QStringList{kNameEmpty}
                                             << MessageKinds{plain} << kSeeded << false;
        QTest::newRow("name of an ideographic space")
            << "\u3000"
            << "x"
            << "business" << QList<int>{ok} << QStringList{kNameEmpty} << MessageKinds{plain}
            << kSeeded << true;
        QTest::newRow("password of spaces only")
            << "新人"
            << "  "
            << "super" << QList<int>{ok} << QStringList{kPasswordEmpty} << MessageKinds{plain}
            << kSeeded << false;
        QTest::newRow("password of ideographic spaces")
            << "新人"
            << "\u3000\u3000"
            << "business" << QList<int>{ok} << QStringList{kPasswordEmpty} << MessageKinds{plain}
            << kSeeded << true;
        // Only the emptiness test ignores spaces: inner and edge spaces are stored as typed, so
        // storedAccounts must verify the hash against " p q " exactly.
        QTest::newRow("name and password with inner spaces")
            << "新 人"
            << " p q "
            << "business" << QList<int>{ok} << QStringList{"管理员创建成功"} << MessageKinds{plain}
            << (kSeeded + QStringList{"新 人: p q :B"}) << true;
        // The duplicate test is case-sensitive: "qmx7" is accepted beside "QMX7" and stored as a
        // fifth record.
        QTest::newRow("name differing in case only")
            << "qmx7软件"
            << "x"
            << "business" << QList<int>{ok} << QStringList{"管理员创建成功"} << MessageKinds{plain}
            << (kSeeded + QStringList{"qmx7软件:x:B"}) << true;
        // A trailing space makes a distinct name, so this is accepted next to the existing 小王.
        QTest::newRow("name with a trailing space")
            << "小王 "
            << "x"
            << "business" << QList<int>{ok} << QStringList{"管理员创建成功"} << MessageKinds{plain}
            << (kSeeded + QStringList{"小王 :x:B"}) << true;
        // Choosing super asks first. Two answers are queued: OK to the question, then OK to the
        // success message.
        QTest::newRow("super, granted")
            << "新人"
            << "新密码"
            << "super" << QList<int>{ok, ok} << QStringList{kAskSuper, "管理员创建成功"}
            << MessageKinds{confirm, plain} << (kSeeded + QStringList{"新人:新密码:S"}) << false;
        // Cancelling the question still creates the account, as a business administrator, and
        // leaves the business radio checked.
        QTest::newRow("super, declined: a business administrator")
            << "新人"
            << "新密码"
            << "super" << QList<int>{cancel, ok} << QStringList{kAskSuper, "管理员创建成功"}
            << MessageKinds{confirm, plain} << (kSeeded + QStringList{"新人:新密码:B"}) << true;
        QTest::newRow("business") << "新人"
                                  << "p"
                                  << "business" << QList<int>{ok} << QStringList{"管理员创建成功"}
                                  << MessageKinds{plain} << (kSeeded + QStringList{"新人:p:B"})
                                  << true;
    }

    // The row's answers are queued before the press, one per expected message box.
    void add()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, radio);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, messages);
        QFETCH(MessageKinds, kinds);
        QFETCH(QStringList, stored);
        QFETCH(bool, businessCheckedAfter);
        QVERIFY(openAs(kSuperName, kSuperPassword));
        QVERIFY(fillIn(QString(), name, password, radio));
        // Each queued answer is consumed by the next message box shown.
        for (int a : answers)
            m_script->answer(a);
        // No write transaction may be open while the operator answers a question.
        bool otherCouldWrite = true;
        // Runs while a confirmation box is up. It probes the file from a separate connection, so
        // an open write transaction shows up as false. Rows with no confirmation leave the flag
        // true.
        m_script->onShow([&](const ui::ShownMessage &m) {
            if (m.kind == MessageKind::OkCancel)
                otherCouldWrite = ForeignConnection(adminDatabasePath()).canWriteNow();
        });

        press("按钮添加");
        compareMessages(messages, kinds);
        // A false value here means the add held the file for writing while waiting on the
        // operator.
        QVERIFY(otherCouldWrite);
        QCOMPARE(storedAccounts(stored), stored);
        compareListWithFile();
        // After every add exactly one of the two radio buttons is checked, which the next line
        // checks from the other side.
        QCOMPARE(businessRadio()->isChecked(), businessCheckedAfter);
        QCOMPARE(superRadio()->isChecked(), !businessCheckedAfter);
    }

    // All records are removed behind the window after the login. The add must then show no message
    // and write nothing, so the file stays without accounts.
    void addToAFileWithoutRecordsDoesNothing()
    {
        QVERIFY(openAs(kSuperName, kSuperPassword));
        // Runs the SQL through its own connection to the file, as another program would.
        QVERIFY(runForeign(adminDatabasePath(), QStringLiteral("DELETE FROM records")));
        QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"), QString()));
        press("按钮添加");
        QVERIFY(m_script->shown().isEmpty());
        QVERIFY(readAccountFile(adminDatabasePath()).isEmpty());
    }

    // In these rows keep leaves a box as the selection filled it, and "" for radio leaves the
    // permission alone.
    void modify_data()
    {
        QTest::addColumn<QString>("loginName");
        QTest::addColumn<QString>("loginPassword");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<MessageKinds>("kinds");
        QTest::addColumn<QStringList>("stored");

        const int plain = int(MessageKind::Ok), error = int(MessageKind::OkError),
                  warning = int(MessageKind::OkExclamation);
        const QString keep; // null: the box is left as it is
        const QStringList modified{"修改成功"};
        // The record number is 1-based. with(2, "店长:新密码:S") copies kSeeded and replaces its second
        // entry, which is 店长's.
        auto with = [](int record, const QString &account) {
            QStringList s = kSeeded;
            s[record - 1] = account;
            return s;
        };

        // With no selection the modify is refused with a warning, whatever the boxes hold.
        QTest::newRow("nothing selected")
            << kSuperName << kSuperPassword << "" << keep << "x"
            << "" << QStringList{kNothingSelected} << MessageKinds{warning} << kSeeded;
        // A super administrator may not lower his own account. This refusal uses the plain kind,
        // not a warning.
        QTest::newRow("own super account lowering himself")
            << kSuperName << kSuperPassword << "QMX7软件" << keep << "新"
            << "business" << QStringList{"超级管理员不能降低自己的权限！！"} << MessageKinds{plain}
            << kSeeded;
        // A password equal to the stored one, with nothing else changed, is reported as a
        // duplicate and nothing is written.
        QTest::newRow("own super account, same password")
            << kSuperName << kSuperPassword << "QMX7软件" << keep << "908070"
            << "" << QStringList{kDuplicate} << MessageKinds{warning} << kSeeded;
        // Here both boxes are left as the selection filled them and the permission is untouched.
        // This is also a duplicate.
        QTest::newRow("own super account, password box empty")
            << kSuperName << kSuperPassword << "QMX7软件" << keep << keep << ""
            << QStringList{kDuplicate} << MessageKinds{warning} << kSeeded;
        // 店长, the second seed, is logged in, so the change lands on record 2.
        QTest::newRow("own super account, new password")
            << "店长"
            << "111"
            << "店长" << keep << "新密码"
            << "" << modified << MessageKinds{plain} << with(2, "店长:新密码:S");
        // Two accounts of one name: the desk would only ever find the first of them.
        QTest::newRow("own super account renamed to a listed name")
            << "店长"
            << "111"
            << "店长"
            << "小王"
            << "x"
            << "" << QStringList{kNameListed} << MessageKinds{warning} << kSeeded;
        // A rename onto the default account's name is refused as a listed name, like any other
        // listed name.
        QTest::newRow("own super account renamed to the default account's name")
            << "店长"
            << "111"
            << "店长"
            << "QMX7软件"
            << "x"
            << "" << QStringList{kNameListed} << MessageKinds{warning} << kSeeded;
        QTest::newRow("own super account renamed to a free name")
            << "店长"
            << "111"
            << "店长"
            << "店长二"
            << "x"
            << "" << modified << MessageKinds{plain} << with(2, "店长二:x:S");
        QTest::newRow("own super account renamed to spaces")
            << "店长"
            << "111"
            << "店长"
            << "  "
            << "x"
            << "" << QStringList{kNameEmpty} << MessageKinds{plain} << kSeeded;
        QTest::newRow("own super account, password of spaces")
            << "店长"
            << "111"
            << "店长" << keep << "   "
            << "" << QStringList{kPasswordEmpty} << MessageKinds{plain} << kSeeded;
        // The emptiness rules of the add apply to modifying another account too, whether the name
        // is emptied or holds only spaces.
        QTest::newRow("another account, name box emptied")
            << kSuperName << kSuperPassword << "小王"
            << ""
            << "x"
            << "" << QStringList{kNameEmpty} << MessageKinds{plain} << kSeeded;
        QTest::newRow("another account, name of spaces")
            << kSuperName << kSuperPassword << "小王"
            << "   "
            << "x"
            << "" << QStringList{kNameEmpty} << MessageKinds{plain} << kSeeded;
        QTest::newRow("another account, name of ideographic spaces")
            << kSuperName << kSuperPassword << "小王"
            << "\u3000\u3000"
            << "x"
            << "" << QStringList{kNameEmpty} << MessageKinds{plain} << kSeeded;
        QTest::newRow("another account, password of spaces")
            << kSuperName << kSuperPassword << "小王" << keep << " "
            << "super" << QStringList{kPasswordEmpty} << MessageKinds{plain} << kSeeded;
        QTest::newRow("business administrator, password of spaces")
            << "小王"
            << "222"
            << "小王" << keep << "  "
            << "" << QStringList{kPasswordEmpty} << MessageKinds{plain} << kSeeded;
        // Selecting a business account and clicking super alone, with the stored password in
        // place, is reported as a duplicate and promotes no one.
        QTest::newRow("another account, radio buttons only")
            << kSuperName << kSuperPassword << "小王" << keep << keep << "super"
            << QStringList{kDuplicate} << MessageKinds{warning} << kSeeded;
        // The same password with a permission change is still a duplicate, and the promotion is
        // not made.
        QTest::newRow("another account, same password")
            << kSuperName << kSuperPassword << "小王" << keep << "222"
            << "super" << QStringList{kDuplicate} << MessageKinds{warning} << kSeeded;
        // A new password together with super changes both fields of record 3.
        QTest::newRow("another account, new password and permission")
            << kSuperName << kSuperPassword << "小王" << keep << "新"
            << "super" << modified << MessageKinds{plain} << with(3, "小王:新:S");
        // Lowering another super administrator is allowed here because the default account remains
        // super in the file.
        QTest::newRow("another account lowered")
            << kSuperName << kSuperPassword << "店长" << keep << "新"
            << "business" << modified << MessageKinds{plain} << with(2, "店长:新:B");
        QTest::newRow("another account renamed to a listed name")
            << kSuperName << kSuperPassword << "小王"
            << "小李"
            << "x"
            << "" << QStringList{"管理员名称重复"} << MessageKinds{warning} << kSeeded;
        QTest::newRow("another account renamed to the logged-in name")
            << kSuperName << kSuperPassword << "小王"
            << "QMX7软件"
            << "x"
            << "" << QStringList{"管理员名称重复"} << MessageKinds{warning} << kSeeded;
        // With the password box left alone the password hash is kept, so storedAccounts still
        // verifies "222" for the renamed record 3.
        QTest::newRow("another account renamed, password kept")
            << kSuperName << kSuperPassword << "小王"
            << "小张" << keep << "" << modified << MessageKinds{plain} << with(3, "小张:222:B");
        // A business administrator may not change another account. This refusal uses the error
        // kind.
        QTest::newRow("business administrator on another account")
            << "小王"
            << "222"
            << "小李" << keep << "新"
            << "" << QStringList{kNotYours} << MessageKinds{error} << kSeeded;
        // Even on his own account, a business administrator who also renames gets the same
        // refusal, and nothing is written.
        QTest::newRow("business administrator renaming himself")
            << "小王"
            << "222"
            << "小王"
            << "小王二"
            << "新"
            << "" << QStringList{kNotYours} << MessageKinds{error} << kSeeded;
        QTest::newRow("business administrator, same password")
            << "小王"
            << "222"
            << "小王" << keep << "222"
            << "" << QStringList{kDuplicate} << MessageKinds{warning} << kSeeded;
        // A business administrator may change his own password, and only that, as the rows above
        // show.
        QTest::newRow("business administrator, own new password")
            << "小王"
            << "222"
            << "小王" << keep << "新"
            << "" << modified << MessageKinds{plain} << with(3, "小王:新:B");
    }

    // Each row expects as many boxes as it lists messages; all of them are answered OK.
    void modify()
    {
        QFETCH(QString, loginName);
        QFETCH(QString, loginPassword);
        QFETCH(QString, select);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, radio);
        QFETCH(QStringList, messages);
        QFETCH(MessageKinds, kinds);
        QFETCH(QStringList, stored);
        QVERIFY(openAs(loginName, loginPassword));
        QVERIFY(fillIn(select, name, password, radio));
        // Queues one OK per expected message, for example one for a plain refusal.
        m_script->answerOk(int(messages.size()));

        press("按钮修改");
        compareMessages(messages, kinds);
        QCOMPARE(storedAccounts(stored), stored);
        compareListWithFile();
        // Nothing of this operation touches the login.
        QCOMPARE(m_window->loggedInName(), loginName);
        QCOMPARE(m_window->windowTitle(), QStringLiteral("登录管理员：") + loginName);
    }

    // The new password is written at once, and the logged-in window keeps working. The next login
    // checks against the stored hash.
    void ownPasswordChangeTakesEffectAtTheNextLogin()
    {
        QVERIFY(openAs(QStringLiteral("小王"), QStringLiteral("222")));
        QVERIFY(fillIn(QStringLiteral("小王"), QString(), QStringLiteral("新密码"), QString()));
        // Two OKs: one for the success message and one for the failed login that follows.
        m_script->answerOk(2);
        press("按钮修改");
        // The old password now fails and shows the login failure message, the second text compared
        // below. The new password then logs in with no message.
        QVERIFY(!logIn(*m_window, QStringLiteral("小王"), QStringLiteral("222")));
        QVERIFY(logIn(*m_window, QStringLiteral("小王"), QStringLiteral("新密码")));
        QCOMPARE(
            m_script->texts(),
            QStringList({"修改成功", "没有此管理员，或者您输入的管理员名称与密码错误\r\n         "
                                     "请重新输入！！！\r\n或者联系超级管理员添加新管理员"}));
    }

    // question is the OK/Cancel question kind asked before a delete. Refusals use the warning
    // kind.
    void remove_data()
    {
        QTest::addColumn<QString>("loginName");
        QTest::addColumn<QString>("loginPassword");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<MessageKinds>("kinds");
        QTest::addColumn<QStringList>("stored");

        const int ok = ui::kAnswerOk, cancel = ui::kAnswerCancel;
        const int warning = int(MessageKind::OkExclamation),
                  question = int(MessageKind::OkCancelQuestion);
        QTest::newRow("nothing selected")
            << kSuperName << kSuperPassword << "" << QList<int>{ok} << QStringList{kNothingSelected}
            << MessageKinds{warning} << kSeeded;
        // Record 1 is refused even to another super administrator, and before any question is
        // asked.
        QTest::newRow("record 1") << "店长"
                                  << "111"
                                  << "QMX7软件" << QList<int>{ok}
                                  << QStringList{"超级管理员不能删除！！！！"}
                                  << MessageKinds{warning} << kSeeded;
        // Cancelling the question deletes nothing.
        QTest::newRow("declined") << kSuperName << kSuperPassword << "小王" << QList<int>{cancel}
                                  << QStringList{kAskDelete} << MessageKinds{question} << kSeeded;
        QTest::newRow("another account")
            << kSuperName << kSuperPassword << "小王" << QList<int>{ok} << QStringList{kAskDelete}
            << MessageKinds{question}
            << QStringList{"QMX7软件:908070:S", "店长:111:S", "小李:333:B"};
        QTest::newRow("another super administrator")
            << kSuperName << kSuperPassword << "店长" << QList<int>{ok} << QStringList{kAskDelete}
            << MessageKinds{question}
            << QStringList{"QMX7软件:908070:S", "小王:222:B", "小李:333:B"};
        // The logged-in account may delete itself while another super remains. The window keeps
        // its login name afterwards, as remove checks.
        QTest::newRow("the logged-in account")
            << "店长"
            << "111"
            << "店长" << QList<int>{ok} << QStringList{kAskDelete} << MessageKinds{question}
            << QStringList{"QMX7软件:908070:S", "小王:222:B", "小李:333:B"};
    }

    // Same pattern as add: answers are queued, the question probes for an open write, then
    // messages, file and list are compared.
    void remove()
    {
        QFETCH(QString, loginName);
        QFETCH(QString, loginPassword);
        QFETCH(QString, select);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, messages);
        QFETCH(MessageKinds, kinds);
        QFETCH(QStringList, stored);
        QVERIFY(openAs(loginName, loginPassword));
        // Only the selection matters for a delete, so every box is left alone.
        QVERIFY(fillIn(select, QString(), QString(), QString()));
        for (int a : answers)
            m_script->answer(a);
        bool otherCouldWrite = true;
        m_script->onShow([&](const ui::ShownMessage &m) {
            if (m.kind == MessageKind::OkCancelQuestion)
                otherCouldWrite = ForeignConnection(adminDatabasePath()).canWriteNow();
        });

        press("按钮删除");
        compareMessages(messages, kinds);
        QVERIFY(otherCouldWrite);
        QCOMPARE(storedAccounts(stored), stored);
        compareListWithFile();
        QCOMPARE(m_window->loggedInName(), loginName);
        // The delete button stays enabled after every outcome, refusals and self-deletion
        // included.
        QVERIFY(control(m_window.get(), "按钮删除")->isEnabled());
    }

    // Record 1 stays protected by its position, not by its permission. After 店长 lowers it to
    // business with a new password, deleting it is still refused and four names remain.
    void recordOneStaysEvenAsBusinessAdministrator()
    {
        QVERIFY(openAs(QStringLiteral("店长"), QStringLiteral("111")));
        // A new password plus business on record 1. The default account is not the last super
        // because 店长 is super too, so the change succeeds.
        QVERIFY(fillIn(kSuperName, QString(), QStringLiteral("新"), QStringLiteral("business")));
        m_script->answerOk(2);
        press("按钮修改");
        // "?" because the stored hash no longer matches the seeded password "908070".
        QCOMPARE(storedAccounts(kSeeded).first(), QStringLiteral("QMX7软件:?:B"));
        QVERIFY(clickAccount(*m_window, kSuperName));
        press("按钮删除");
        QCOMPARE(m_script->texts(), QStringList({"修改成功", "超级管理员不能删除！！！！"}));
        QCOMPARE(storedNames(adminDatabasePath()).size(), 4);
    }

    // The file is changed behind the window (as another opsadmin would) after the login, so the
    // window's idea of who is super may be out of date; the rule holds on what is stored.
    void lastSuperIsNeitherDeletedNorLowered_data()
    {
        // meanwhile is SQL run through a foreign connection after the login. It changes
        // permissions or names in the file while the window still holds what it read at login.
        QTest::addColumn<QString>("loginName");
        QTest::addColumn<QString>("loginPassword");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("stored");

        const QString keep;
        // Setting this column to 0 turns record 1 into a business account in storedAccounts, from
        // "S" to "B".
        const QString defaultLowered =
            QStringLiteral("UPDATE records SET \"管理员权限\" = 0 WHERE _recno = 1;");
        // With the default account lowered, 店长 is the only stored super, so deleting himself is
        // refused.
        QTest::newRow("deleting himself, the last one")
            << "店长"
            << "111" << defaultLowered << "delete"
            << "店长" << keep << "" << QStringList{kLastSuperNoDelete}
            << QStringList{"QMX7软件:908070:B", "店长:111:S", "小王:222:B", "小李:333:B"};
        // (_recno = 4) yields 1 only on record 4 and 0 on all others, so 小李 becomes the only
        // super. The default login, now business in the file, still may not delete him.
        QTest::newRow("deleting the one promoted meanwhile")
            << kSuperName << kSuperPassword << "UPDATE records SET \"管理员权限\" = (_recno = 4);"
            << "delete"
            << "小李" << keep << "" << QStringList{kLastSuperNoDelete}
            << QStringList{"QMX7软件:908070:B", "店长:111:B", "小王:222:B", "小李:333:S"};
        // The name in the file changed to 店长二, but the record is still the only super. Lowering it
        // is refused and the name stays as the foreign change left it.
        QTest::newRow("lowering his own account renamed meanwhile")
            << "店长"
            << "111"
            << defaultLowered +
                   QStringLiteral(" UPDATE records SET \"管理员名称\" = '店长二' WHERE _recno = 2;")
            << "modify"
            << "店长"
            << "新"
            << "business" << QStringList{kLastSuperNoLower}
            << QStringList{"QMX7软件:908070:B", "店长二:111:S", "小王:222:B", "小李:333:B"};
        // Once 小王 is the only stored super, even his own password change is refused as a lowering,
        // and the old password stays.
        QTest::newRow("business administrator promoted meanwhile, new password")
            << "小王"
            << "222"
            << "UPDATE records SET \"管理员权限\" = (_recno = 3);"
            << "modify"
            << "小王"
            << "新"
            << "" << QStringList{kLastSuperNoLower}
            << QStringList{"QMX7软件:908070:B", "店长:111:B", "小王:222:S", "小李:333:B"};
        // With 小王 promoted as a second super, lowering 店长 succeeds and the password is written
        // along with the permission.
        QTest::newRow("lowering one of two")
            << kSuperName << kSuperPassword
            << defaultLowered +
                   QStringLiteral(" UPDATE records SET \"管理员权限\" = 1 WHERE _recno = 3;")
            << "modify"
            << "店长"
            << "新"
            << "business" << QStringList{"修改成功"}
            << QStringList{"QMX7软件:908070:B", "店长:新:B", "小王:222:S", "小李:333:B"};
    }

    // The meanwhile change happens after openAs but before any input, so the window's list and
    // login are from before it.
    void lastSuperIsNeitherDeletedNorLowered()
    {
        QFETCH(QString, loginName);
        QFETCH(QString, loginPassword);
        QFETCH(QString, meanwhile);
        QFETCH(QString, operation);
        QFETCH(QString, select);
        QFETCH(QString, password);
        QFETCH(QString, radio);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, stored);
        QVERIFY(openAs(loginName, loginPassword));
        // Unlike the hooks below, the result is checked, so a bad statement fails the row here.
        QVERIFY(runForeign(adminDatabasePath(), meanwhile));
        QVERIFY(fillIn(select, QString(), password, radio));
        m_script->answerOk(int(messages.size()));

        press(operation == u"delete" ? "按钮删除" : "按钮修改");
        // All messages get one kind: Ok when the first text is the success text, otherwise
        // OkExclamation. For example, {kLastSuperNoDelete} gives {OkExclamation}.
        compareMessages(messages,
                        MessageKinds(messages.size(), messages.first() == u"修改成功"
                                                          ? int(MessageKind::Ok)
                                                          : int(MessageKind::OkExclamation)));
        QCOMPARE(storedAccounts(stored), stored);
    }

    // The other super administrator is lowered while the operator answers the question: the
    // delete must still leave one.
    void lastSuperIsCheckedAgainWithTheDelete()
    {
        // The hook lowers the default account during the question. The delete must check the file
        // again after the answer, not rely on what it saw before asking.
        QVERIFY(openAs(kSuperName, kSuperPassword));
        QVERIFY(clickAccount(*m_window, QStringLiteral("店长")));
        m_script->answerOk(2);
        // This only works if no write lock is held while the question is up; otherwise the foreign
        // update cannot get in, and its result is not checked.
        m_script->onShow([](const ui::ShownMessage &m) {
            if (m.text == kAskDelete)
                runForeign(
                    adminDatabasePath(),
                    QStringLiteral("UPDATE records SET \"管理员权限\" = 0 WHERE _recno = 1"));
        });
        press("按钮删除");
        // The question is answered OK, but the refusal follows and 店长 stays.
        QCOMPARE(m_script->texts(), QStringList({kAskDelete, kLastSuperNoDelete}));
        const QStringList expected{"QMX7软件:908070:B", "店长:111:S", "小王:222:B", "小李:333:B"};
        QCOMPARE(storedAccounts(expected), expected);
        compareListWithFile();
    }

    // Another program adds the same name while the operator answers the question.
    void nameIsCheckedAgainWithTheAdd()
    {
        // The foreign insert runs while the super question is up. The add must test the name again
        // after the answer, inside its own write.
        QVERIFY(openAs(kSuperName, kSuperPassword));
        QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"),
                       QStringLiteral("super")));
        m_script->answerOk(2);
        // Record 5 is written directly with an empty password field, so only the name matters to
        // the check.
        m_script->onShow([](const ui::ShownMessage &m) {
            if (m.kind == MessageKind::OkCancel)
                runForeign(adminDatabasePath(),
                           QStringLiteral("INSERT INTO records (_recno, \"管理员名称\", "
                                          "\"管理员密码\", \"管理员权限\") "
                                          "VALUES (5, '新人', '', 0)"));
        });
        press("按钮添加");
        // The second text is the duplicate refusal, and only the foreign 新人 is stored.
        QCOMPARE(m_script->texts(), QStringList({kAskSuper, "管理员名称重复不能创建"}));
        QCOMPARE(storedNames(adminDatabasePath()),
                 QStringList({"QMX7软件", "店长", "小王", "小李", "新人"}));
        compareListWithFile();
    }

    // The list is renumbered after the delete, and later operations use the new numbers instead of
    // stale ones.
    void deletingAboveAnAccountKeepsItsRecordRight()
    {
        QVERIFY(openAs(kSuperName, kSuperPassword));
        QVERIFY(clickAccount(*m_window, QStringLiteral("店长")));
        // Answers are queued up front for all the boxes of the three operations that follow.
        m_script->answerOk(4);
        press("按钮删除");
        // 店长 was record 2; the names after him move up one place each.
        QCOMPARE(listedNames(*m_window), QStringList({"QMX7软件", "小王", "小李"}));
        QCOMPARE(listedRecords(*m_window), QList<int>({1, 2, 3}));

        // 小李 was record 4 and is record 3 now: the change must land on him.
        QVERIFY(fillIn(QStringLiteral("小李"), QString(), QStringLiteral("新李"), QString()));
        // The modify must reach the record 小李 now occupies, record 3. Hitting the old number 4
        // would find no account.
        press("按钮修改");
        QStringList expected{"QMX7软件:908070:S", "小王:222:B", "小李:新李:B"};
        QCOMPARE(storedAccounts(expected), expected);

        QVERIFY(clickAccount(*m_window, QStringLiteral("小王")));
        press("按钮删除");
        expected = QStringList{"QMX7软件:908070:S", "小李:新李:B"};
        QCOMPARE(storedAccounts(expected), expected);
        compareListWithFile();
        QCOMPARE(m_script->texts(), QStringList({kAskDelete, "修改成功", kAskDelete}));
    }

    // Each trigger aborts one kind of write with the error text "磁盘已满". The row names say which
    // step of the operation fails.
    void failedWriteLeavesTheAccountsAsTheyWere_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("error");
        // Fires on updates of the password column. An add therefore fails at the step that writes
        // the password hash into its new record.
        const QString failPassword =
            QStringLiteral("CREATE TRIGGER fail BEFORE UPDATE OF \"管理员密码\" ON records "
                           "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;");
        const QString failPermission =
            QStringLiteral("CREATE TRIGGER fail BEFORE UPDATE OF \"管理员权限\" ON records "
                           "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;");
        // Fires on any delete from records, so the delete fails after its question has been
        // answered.
        const QString failDelete = QStringLiteral("CREATE TRIGGER fail BEFORE DELETE ON records "
                                                  "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;");
        // Both add rows expect the partly written record to be gone afterwards, which
        // storedAccounts checks against kSeeded.
        QTest::newRow("add, password write fails") << "add" << failPassword << "磁盘已满";
        QTest::newRow("add, last write fails") << "add" << failPermission << "磁盘已满";
        QTest::newRow("modify, last write fails") << "modify" << failPermission << "磁盘已满";
        QTest::newRow("delete, purge fails") << "delete" << failDelete << "磁盘已满";
    }

    // The trigger is installed after the inputs are filled and right before the press, so only the
    // write itself meets it.
    void failedWriteLeavesTheAccountsAsTheyWere()
    {
        QFETCH(QString, operation);
        QFETCH(QString, sql);
        QFETCH(QString, error);
        QVERIFY(openAs(kSuperName, kSuperPassword));
        if (operation == u"add")
            QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"),
                           QStringLiteral("business")));
        else if (operation == u"modify")
            QVERIFY(fillIn(QStringLiteral("小王"), QStringLiteral("小张"), QStringLiteral("新"),
                           QStringLiteral("super")));
        else
            QVERIFY(fillIn(QStringLiteral("小王"), QString(), QString(), QString()));
        // Only after the login and the fill, so neither is affected by the trigger.
        QVERIFY(runForeign(adminDatabasePath(), sql));
        m_script->answerOk(2);

        // The press runs the row's operation: "add", "modify", or anything else as a delete.
        press(operation == u"add" ? "按钮添加" : operation == u"modify" ? "按钮修改" : "按钮删除");
        QStringList expected;
        if (operation == u"delete")
            expected.append(kAskDelete);
        // The failure message is the save-failure text, a line break and the trigger's error text,
        // as in "数据保存失败\r\n磁盘已满".
        expected.append(QStringLiteral("数据保存失败\r\n") + error);
        QCOMPARE(m_script->texts(), expected);
        QCOMPARE(m_script->shown().last().kind, MessageKind::OkError);
        // Every field is back as seeded, the passwords included, so the failed operation left no
        // part of its writes behind.
        QCOMPARE(storedAccounts(kSeeded), kSeeded);
        compareListWithFile();
        // Nothing is left half-done: the store takes the next write.
        runForeign(adminDatabasePath(), QStringLiteral("DROP TRIGGER IF EXISTS fail"));
        // Recorded texts are cleared so the next comparison sees only the add that follows.
        m_script->clear();
        m_script->answerOk();
        QVERIFY(fillIn(QString(), QStringLiteral("后来"), QStringLiteral("q"),
                       QStringLiteral("business")));
        press("按钮添加");
        QCOMPARE(m_script->texts(), QStringList{"管理员创建成功"});
        // The later add succeeds and lands after the seeds. Neither a lock nor a transaction was
        // left open by the failure.
        QCOMPARE(storedAccounts(kSeeded + QStringList{"后来:q:B"}),
                 kSeeded + QStringList{"后来:q:B"});
    }
};

// Builds the application object and runs every private slot, each data-driven one once per row,
// with init and cleanup around each.
QTEST_MAIN(TestAdminAccounts)
#include "tst_adminaccounts.moc"
