// The account audit: one row per account change, in the change's transaction, never a password;
// files without or with a damaged audit; the audit window, for super administrators only.
#include "admin/adminwindow.h"
#include "admin/auditwindow.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "shop/backup.h"
#include "shop/memberbook.h"
#include "store/rekey.h"
#include "support/adminfixture.h"
#include "support/foreignsql.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSysInfo>
#include <QTableView>
#include <QtTest>

#include <memory>

using namespace md;
using namespace md::test;
using md::admin::AdminWindow;
using md::admin::AuditWindow;
using md::ui::MessageKind;

namespace {

const QString kSuperName = QStringLiteral("QMX7软件");
const QString kSuperPassword = QStringLiteral("908070");
const QDateTime kNow(QDate(2026, 3, 1), QTime(9, 30, 5));
const QString kStamp = QStringLiteral("2026-03-01 09:30:05");

const QList<SeedAccount> kSeeds{{QStringLiteral("店长"), QStringLiteral("111"), true},
                                {QStringLiteral("小王"), QStringLiteral("222"), false},
                                {QStringLiteral("小李"), QStringLiteral("333"), false}};

// Every helper goes through this one shared store, always with databaseKey(), so the reads see the
// file exactly as the window wrote it.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Every audit row as it is on disk, oldest first: all seven columns.
QList<QStringList> auditTable(const QString &path)
{
    // On a failed query the list gets one extra row holding the error text instead of seven cells.
    // Comparisons then print the error rather than silently passing on an empty list;
    // damagedAuditIsReportedAndKept relies on this when the note column is missing.
    QList<QStringList> rows;
    const Status s = rs().querySnapshot(
        path, databaseKey(),
        QStringLiteral("SELECT seq, at, operator, desk, action, account, note FROM audit "
                       "ORDER BY seq"),
        {}, [&rows](const QVariantList &row) {
            QStringList cells;
            for (const QVariant &v : row)
                cells.append(v.toString());
            rows.append(cells);
            return true;
        });
    if (!s)
        rows.append({QStringLiteral("error: ") + s.error()});
    return rows;
}

// The rows as "operator|action|account|note", checking the columns every row has alike.
QStringList auditSummary(const QString &path)
{
    QStringList out;
    // Sequence numbers must run 1, 2, 3… with no gap, because expectedSeq advances once per row
    // whether or not the row matched.
    int expectedSeq = 1;
    for (const QStringList &row : auditTable(path)) {
        // An error row from auditTable has one cell, so it is passed through whole and makes the
        // comparison fail visibly.
        if (row.size() != 7) {
            out.append(row.join(u'|'));
            continue;
        }
        // The time, sequence and desk columns are the same for every row, since init pins the
        // clock to kNow. A mismatch adds a marker line but still adds the summary below, so the
        // failure shows both.
        if (row.at(0) != QString::number(expectedSeq++) || row.at(1) != kStamp ||
            row.at(3) != QSysInfo::machineHostName())
            out.append(QStringLiteral("unexpected seq/at/desk: ") + row.join(u'|'));
        // Drops seq, at and desk: a row {"1", kStamp, "QMX7软件", host, "add", "新人", "管理员权限:业务管理员"}
        // becomes "QMX7软件|add|新人|管理员权限:业务管理员".
        out.append(row.mid(2, 1).join(QString()) + u'|' + row.mid(4).join(u'|'));
    }
    return out;
}

QStringList tableColumns(const QString &path, const QString &table)
{
    // A missing table gives an empty list, which the tests use to assert that a file has no audit
    // at all.
    return rs().tableColumns(path, databaseKey(), table).valueOr(QStringList());
}

using MessageKinds = QList<int>;

} // namespace

class TestAdminAudit : public QObject
{
    Q_OBJECT

private:
    // Created fresh in init and destroyed in cleanup after the window, so every test starts from
    // an empty run directory.
    std::unique_ptr<TempRunDir> m_dir;
    // Holds the scripted answers for message boxes and records every box shown; unanswered boxes
    // end up in unexpected().
    std::unique_ptr<ui::MessageScript> m_script;
    std::unique_ptr<AdminWindow> m_window;

    // These look the control up again on every call, so they follow m_window after openAs replaces
    // it.
    QLineEdit *nameBox() { return control<QLineEdit>(m_window.get(), "编辑框添加管理员"); }
    QLineEdit *passwordBox() { return control<QLineEdit>(m_window.get(), "编辑框添加管理员密码"); }
    QPushButton *auditButton() { return control<QPushButton>(m_window.get(), "按钮操作记录"); }
    void press(const char *button)
    {
        QTest::mouseClick(control<QPushButton>(m_window.get(), button), Qt::LeftButton);
    }

    // A shown window on the seeded accounts; logged in unless name is empty.
    bool openAs(const QString &name, const QString &password, bool seed = true)
    {
        // Pass seed false when the test has already written and altered the file itself (dropped
        // or damaged audit), so reseeding does not overwrite that state.
        if (seed && !writeAccountFile(adminDatabasePath(), kSeeds))
            return false;
        // An empty name gives a started but logged-out window, which the permission test needs.
        m_window = name.isEmpty() ? startedWindow() : loggedInWindow(name, password);
        return m_window != nullptr;
    }

    // Selects an account (none when empty), then fills the boxes the operator fills: a null text
    // leaves its box alone; radio is "super", "business" or "" (unchanged).
    bool fillIn(const QString &select, const QString &name, const QString &password,
                const QString &radio)
    {
        // Select must run before the boxes are filled, since choosing an account may refill them.
        if (!select.isEmpty() && !clickAccount(*m_window, select))
            return false;
        // A null QString (the data rows' keep) leaves the box as the selection filled it. An empty
        // but non-null string would clear it instead.
        if (!name.isNull())
            retype(nameBox(), name);
        if (!password.isNull())
            retype(passwordBox(), password);
        if (!radio.isEmpty()) {
            auto *button = control<QRadioButton>(m_window.get(),
                                                 radio == u"super" ? "单选框超级" : "单选框业务");
            QTest::mouseClick(button, Qt::LeftButton);
            // Fails the fill when the click did not take, rather than letting a wrong permission
            // reach the button press.
            if (!button->isChecked())
                return false;
        }
        return true;
    }

    static const char *buttonOf(const QString &operation)
    {
        // Any operation other than add or modify maps to the delete button.
        return operation == u"add" ? "按钮添加" : operation == u"modify" ? "按钮修改" : "按钮删除";
    }

    // Opens the audit window and waits for its rows.
    AuditWindow *openAuditWindow()
    {
        // When the button is disabled, the click does nothing and auditWindow() stays null, so
        // this returns nullptr.
        QTest::mouseClick(auditButton(), Qt::LeftButton);
        AuditWindow *window = m_window->auditWindow();
        if (!window)
            return nullptr;
        if (!QTest::qWaitForWindowExposed(window))
            return nullptr;
        // Rows load asynchronously; listing before isLoaded() would read an empty or partial
        // model. The wait is capped at 20 s.
        if (!QTest::qWaitFor([window] { return window->isLoaded(); }, 20000))
            return nullptr;
        return window;
    }

    static QList<QStringList> listed(AuditWindow *window)
    {
        // Reads the view's model cell by cell as display strings, in the order the window shows
        // them; a missing view yields no rows.
        auto *view = window->findChild<QTableView *>(QStringLiteral("超级列表框操作记录"));
        QList<QStringList> rows;
        if (!view)
            return rows;
        const QAbstractItemModel *model = view->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells.append(model->index(r, c).data().toString());
            rows.append(cells);
        }
        return rows;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        m_script = std::make_unique<ui::MessageScript>();
        // Pins the clock so every audit row's time is kStamp.
        memberbook::setClock([] { return kNow; });
    }

    void cleanup()
    {
        // Taken before teardown, and checked last, so that a failing QVERIFY, which returns early,
        // still leaves the window, script, directory and clock released.
        const QList<ui::ShownMessage> unexpected = m_script->unexpected();
        m_window.reset();
        m_script.reset();
        m_dir.reset();
        // An empty function restores the real clock for later tests.
        memberbook::setClock({});
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.value(0).text));
    }

    void newFilesHaveAnEmptyAudit_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("four fields") << int(admindb::Layout::FourFields);
        QTest::newRow("three fields") << int(admindb::Layout::ThreeFields);
    }

    void newFilesHaveAnEmptyAudit()
    {
        QFETCH(int, layout);
        // Both layouts must come with the audit table already present, with exactly the shared
        // column list and no rows.
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout(layout)));
        QCOMPARE(tableColumns(adminDatabasePath(), QStringLiteral("audit")),
                 admindb::auditColumns());
        QVERIFY(auditTable(adminDatabasePath()).isEmpty());
    }

    void oneRowPerChange_data()
    {
        QTest::addColumn<QString>("loginName");
        QTest::addColumn<QString>("loginPassword");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("audit");

        // A null QString: for the name and password columns it means "leave the box alone", unlike
        // the empty strings used for select and radio.
        const QString keep;
        // Each list is consumed in order, one answer per message box. okOk covers the
        // super-permission question plus the success message; cancelOk declines that question and
        // still expects the account to be added.
        const QList<int> ok{ui::kAnswerOk}, okOk{ui::kAnswerOk, ui::kAnswerOk},
            cancelOk{ui::kAnswerCancel, ui::kAnswerOk}, cancel{ui::kAnswerCancel};
        const QString super = kSuperName;
        const QString superPw = kSuperPassword;
        // Changes: exactly one row each.
        QTest::newRow("add a business administrator")
            << super << superPw << "add"
            << ""
            << "新人"
            << "p"
            << "business" << ok << QStringList{"QMX7软件|add|新人|管理员权限:业务管理员"};
        QTest::newRow("add a super administrator")
            << super << superPw << "add"
            << ""
            << "新人"
            << "p"
            << "super" << okOk << QStringList{"QMX7软件|add|新人|管理员权限:超级管理员"};
        QTest::newRow("add, super declined")
            << super << superPw << "add"
            << ""
            << "新人"
            << "p"
            << "super" << cancelOk << QStringList{"QMX7软件|add|新人|管理员权限:业务管理员"};
        // Selecting 小王 and typing a password leaves the name box as the selection filled it, so
        // only the password appears in the note.
        QTest::newRow("modify another's password")
            << super << superPw << "modify"
            << "小王" << keep << "新"
            << "" << ok << QStringList{"QMX7软件|modify|小王|管理员密码:已更改"};
        QTest::newRow("modify another's name only")
            << super << superPw << "modify"
            << "小王"
            << "小张" << keep << "" << ok
            << QStringList{"QMX7软件|modify|小王|管理员名称:小王 → 小张"};
        // All three changes go into one row, in name, password, permission order.
        QTest::newRow("modify another's name, password and permission")
            << super << superPw << "modify"
            << "小王"
            << "小张"
            << "新"
            << "super" << ok
            << QStringList{"QMX7软件|modify|小王|管理员名称:小王 → 小张; 管理员密码:已更改; "
                           "管理员权限:业务管理员 → 超级管理员"};
        QTest::newRow("lower another super administrator")
            << super << superPw << "modify"
            << "店长" << keep << "新"
            << "business" << ok
            << QStringList{"QMX7软件|modify|店长|管理员密码:已更改; 管理员权限:超级管理员 → "
                           "业务管理员"};
        // The operator column is the logged-in name before the rename (店长), and the account column
        // is also the old name.
        QTest::newRow("own rename by a super administrator")
            << "店长"
            << "111"
            << "modify"
            << "店长"
            << "店长二"
            << "x"
            << "" << ok
            << QStringList{"店长|modify|店长|管理员名称:店长 → 店长二; 管理员密码:已更改"};
        QTest::newRow("own password by a business administrator")
            << "小王"
            << "222"
            << "modify"
            << "小王" << keep << "新"
            << "" << ok << QStringList{"小王|modify|小王|管理员密码:已更改"};
        QTest::newRow("delete a business administrator")
            << super << superPw << "delete"
            << "小王" << keep << keep << "" << ok
            << QStringList{"QMX7软件|delete|小王|管理员权限:业务管理员"};
        QTest::newRow("delete a super administrator")
            << "店长"
            << "111"
            << "delete"
            << "店长" << keep << keep << "" << ok
            << QStringList{"店长|delete|店长|管理员权限:超级管理员"};
        // Refusals: none.
        QTest::newRow("add, name taken") << super << superPw << "add"
                                         << ""
                                         << "小王"
                                         << "p"
                                         << "" << ok << QStringList{};
        QTest::newRow("add, blank password") << super << superPw << "add"
                                             << ""
                                             << "新人"
                                             << "  "
                                             << "" << ok << QStringList{};
        // Retyping the current password 222 counts as no change.
        QTest::newRow("modify, nothing to change") << super << superPw << "modify"
                                                   << "小王" << keep << "222"
                                                   << "" << ok << QStringList{};
        QTest::newRow("modify, renamed to a held name") << "店长"
                                                        << "111"
                                                        << "modify"
                                                        << "店长"
                                                        << "小王"
                                                        << "x"
                                                        << "" << ok << QStringList{};
        QTest::newRow("modify, another's account by a business administrator")
            << "小王"
            << "222"
            << "modify"
            << "小李" << keep << "x"
            << "" << ok << QStringList{};
        // Record 1 is the built-in super account, which is refused even for another super
        // administrator.
        QTest::newRow("delete record 1") << "店长"
                                         << "111"
                                         << "delete"
                                         << "QMX7软件" << keep << keep << "" << ok << QStringList{};
        QTest::newRow("delete declined") << super << superPw << "delete"
                                         << "小王" << keep << keep << "" << cancel << QStringList{};
    }

    void oneRowPerChange()
    {
        QFETCH(QString, loginName);
        QFETCH(QString, loginPassword);
        QFETCH(QString, operation);
        QFETCH(QString, select);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, radio);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, audit);
        QVERIFY(openAs(loginName, loginPassword));
        QVERIFY(fillIn(select, name, password, radio));
        for (int a : answers)
            m_script->answer(a);

        press(buttonOf(operation));
        // Zero left means exactly as many message boxes appeared as answers were scripted: no
        // missing confirmation and no extra one.
        QCOMPARE(m_script->pendingAnswers(), 0);
        QCOMPARE(auditSummary(adminDatabasePath()), audit);
    }

    void failedChangeWritesNoAuditRow_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("trigger");
        // Aborts any update of the permission column. The add row expects this to fail too, so
        // adding writes that column by an UPDATE in the same transaction.
        const QString failPermission =
            QStringLiteral("CREATE TRIGGER fail BEFORE UPDATE OF \"管理员权限\" ON records "
                           "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;");
        const QString failDelete = QStringLiteral("CREATE TRIGGER fail BEFORE DELETE ON records "
                                                  "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;");
        // Lets the account write succeed and fails only the audit insert, to prove the account
        // change is rolled back with it.
        const QString failAudit = QStringLiteral("CREATE TRIGGER fail BEFORE INSERT ON audit "
                                                 "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;");
        QTest::newRow("add, the account write fails") << "add" << failPermission;
        QTest::newRow("modify, the account write fails") << "modify" << failPermission;
        QTest::newRow("delete, the purge fails") << "delete" << failDelete;
        QTest::newRow("add, the audit row fails") << "add" << failAudit;
        QTest::newRow("modify, the audit row fails") << "modify" << failAudit;
        QTest::newRow("delete, the audit row fails") << "delete" << failAudit;
    }

    // One transaction: when either write fails, neither the change nor its row is there.
    void failedChangeWritesNoAuditRow()
    {
        QFETCH(QString, operation);
        QFETCH(QString, trigger);
        // The failing write is reported as an error box whose text is the trigger's abort message
        // after "数据保存失败\r\n".
        QVERIFY(openAs(kSuperName, kSuperPassword));
        const QList<StoredAccount> before = readAccountFile(adminDatabasePath());
        if (operation == u"add")
            QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"),
                           QStringLiteral("business")));
        else if (operation == u"modify")
            QVERIFY(fillIn(QStringLiteral("小王"), QStringLiteral("小张"), QStringLiteral("新"),
                           QStringLiteral("super")));
        else
            QVERIFY(fillIn(QStringLiteral("小王"), QString(), QString(), QString()));
        // The trigger is installed after the window has opened, so opening and selecting are
        // unaffected and only the pressed change fails.
        QVERIFY(runForeign(adminDatabasePath(), trigger));
        // Two answers leave room for a confirmation before the error box; only the last box is
        // checked.
        m_script->answerOk(2);

        press(buttonOf(operation));
        QCOMPARE(m_script->texts().last(), QStringLiteral("数据保存失败\r\n磁盘已满"));
        QCOMPARE(m_script->shown().last().kind, MessageKind::OkError);
        QVERIFY(auditTable(adminDatabasePath()).isEmpty());
        const QList<StoredAccount> after = readAccountFile(adminDatabasePath());
        // Names, hashes and permissions are compared one by one, so even a partially applied
        // change would be caught.
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after.at(i).name, before.at(i).name);
            QCOMPARE(after.at(i).passwordHash, before.at(i).passwordHash);
            QCOMPARE(after.at(i).isSuper, before.at(i).isSuper);
        }
    }

    void noPasswordOrHashInTheAudit()
    {
        QVERIFY(openAs(kSuperName, kSuperPassword));
        // The last entry is the super account's original password, which is never typed here but
        // must not leak either.
        const QStringList passwords{"秘密甲1", "秘密乙2", "秘密丙3", "908070"};
        // Twenty is more than enough; the exact sequence of boxes is checked by texts() below.
        m_script->answerOk(20);
        QVERIFY(
            fillIn(QString(), QStringLiteral("新人"), passwords.at(0), QStringLiteral("super")));
        press("按钮添加");
        QVERIFY(fillIn(QStringLiteral("新人"), QStringLiteral("新人二"), passwords.at(1),
                       QStringLiteral("business")));
        press("按钮修改");
        // Changes the logged-in super account's own password, so a self-modify is covered too.
        QVERIFY(fillIn(QStringLiteral("QMX7软件"), QString(), passwords.at(2), QString()));
        press("按钮修改");
        QVERIFY(fillIn(QStringLiteral("新人二"), QString(), QString(), QString()));
        press("按钮删除");
        // Confirms every step ran (the super question, two successes, the delete question), so the
        // four rows checked next come from real changes.
        QCOMPARE(m_script->texts(),
                 QStringList({"赋予新管理员为最高权限么！！！", "管理员创建成功", "修改成功",
                              "修改成功", "您确定删除此管理员么？"}));
        const QList<QStringList> rows = auditTable(adminDatabasePath());
        QCOMPARE(rows.size(), 4);

        // Besides the plain passwords, the stored hashes of the remaining accounts and the
        // "$argon2" prefix must not appear in any cell.
        QStringList secrets = passwords;
        for (const StoredAccount &a : readAccountFile(adminDatabasePath()))
            secrets.append(a.passwordHash);
        secrets.append(QStringLiteral("$argon2"));
        for (const QStringList &row : rows)
            for (const QString &cell : row)
                for (const QString &secret : secrets)
                    QVERIFY2(!cell.contains(secret), qPrintable(cell));
    }

    void fileWithoutAuditGetsOneAtItsFirstWrite()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), kSeeds));
        // The foreign connection drops the table directly, making a file that never had an audit.
        QVERIFY(runForeign(adminDatabasePath(), QStringLiteral("DROP TABLE audit")));
        QVERIFY(openAs(kSuperName, kSuperPassword, false));
        // Logging in alone must not create the table; only the first write does.
        QVERIFY(tableColumns(adminDatabasePath(), QStringLiteral("audit")).isEmpty());
        QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"),
                       QStringLiteral("business")));
        m_script->answerOk();
        press("按钮添加");
        QCOMPARE(m_script->texts(), QStringList{"管理员创建成功"});
        // The created table has the full column list, and the triggering change is its first row
        // with seq 1.
        QCOMPARE(tableColumns(adminDatabasePath(), QStringLiteral("audit")),
                 admindb::auditColumns());
        QCOMPARE(auditSummary(adminDatabasePath()),
                 QStringList{"QMX7软件|add|新人|管理员权限:业务管理员"});
    }

    // An audit that lost a column is reported, never replaced by a new empty one.
    void damagedAuditIsReportedAndKept()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), kSeeds));
        // Rebuilds the audit without its note column and with one old row, so the test can check
        // that the row and the columns survive.
        QVERIFY(
            runForeign(adminDatabasePath(),
                       QStringLiteral("DROP TABLE audit; CREATE TABLE audit (seq INTEGER PRIMARY "
                                      "KEY, at TEXT, operator TEXT, desk TEXT, action TEXT, "
                                      "account TEXT); INSERT INTO audit VALUES "
                                      "(1, '2025-01-01 08:00:00', '店长', 'pc', 'add', '小王');")));
        // Saved to prove later that the damaged table was neither repaired nor replaced.
        const QStringList damagedColumns = tableColumns(adminDatabasePath(), "audit");
        QVERIFY(openAs(kSuperName, kSuperPassword, false));
        const QList<StoredAccount> before = readAccountFile(adminDatabasePath());
        const QString report = QStringLiteral("操作记录表已损坏：缺少列 note");

        QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"),
                       QStringLiteral("business")));
        m_script->answerOk();
        press("按钮添加");
        QVERIFY(fillIn(QStringLiteral("小王"), QString(), QStringLiteral("新"), QString()));
        m_script->answerOk();
        press("按钮修改");
        // Both the add and the modify are refused with the same report, naming the missing column.
        QCOMPARE(m_script->texts(), QStringList({QStringLiteral("数据保存失败\r\n") + report,
                                                 QStringLiteral("数据保存失败\r\n") + report}));
        QCOMPARE(readAccountFile(adminDatabasePath()).size(), before.size());
        // The modify tried to set 小王's password to 新; the old one still working shows the account
        // write was undone.
        QVERIFY(passwordWorks(adminDatabasePath(), QStringLiteral("小王"), QStringLiteral("222")));
        QCOMPARE(tableColumns(adminDatabasePath(), "audit"), damagedColumns);
        // Selecting note fails on the damaged table, so auditTable yields its single error row;
        // the one old row is still there, just unreadable by this query.
        QCOMPARE(auditTable(adminDatabasePath()).size(), 1);
        QVERIFY(auditTable(adminDatabasePath()).first().first().startsWith(u"error: "));

        // The audit window says so too, and lists nothing.
        m_script->clear();
        m_script->answerOk();
        AuditWindow *window = openAuditWindow();
        QVERIFY(window);
        // The window reports the damage in an OkError box and still opens, listing no rows.
        QCOMPARE(m_script->texts(), QStringList{report});
        QCOMPARE(m_script->shown().first().kind, MessageKind::OkError);
        QVERIFY(listed(window).isEmpty());
    }

    void auditWindowIsForSuperAdministratorsOnly_data()
    {
        // Each entry is split at the first colon into name and password before logging in.
        QTest::addColumn<QStringList>("logins"); // "name:password", in order
        // Each failed login shows one box, which is answered and later counted.
        QTest::addColumn<int>("failedLogins");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nobody logged in") << QStringList{} << 0 << false;
        QTest::newRow("business administrator") << QStringList{"小王:222"} << 0 << false;
        QTest::newRow("super administrator") << QStringList{"店长:111"} << 0 << true;
        QTest::newRow("super, then business") << QStringList{"店长:111", "小王:222"} << 0 << false;
        QTest::newRow("super, then a failed login")
            << QStringList{"店长:111", "店长:x"} << 1 << false;
    }

    void auditWindowIsForSuperAdministratorsOnly()
    {
        QFETCH(QStringList, logins);
        QFETCH(int, failedLogins);
        QFETCH(bool, enabled);
        QVERIFY(openAs(QString(), QString()));
        QVERIFY(auditButton());
        QCOMPARE(auditButton()->text(), QStringLiteral("操作记录"));
        m_script->answerOk(failedLogins);
        for (const QString &login : logins) {
            // A window opened by an earlier super login goes with the next login.
            if (m_window->loggedInIsSuper() && auditButton()->isEnabled())
                QVERIFY(openAuditWindow());
            logIn(*m_window, login.section(u':', 0, 0), login.section(u':', 1));
        }
        // Only the final login decides: a business login or a failed login after a super one
        // disables the button.
        QCOMPARE(auditButton()->isEnabled(), enabled);
        // QTRY_VERIFY waits, since the window closing may be deferred.
        if (!enabled)
            QTRY_VERIFY(!m_window->auditWindow());
        // Clicking a disabled button must not open the window.
        QTest::mouseClick(auditButton(), Qt::LeftButton);
        QCOMPARE(m_window->auditWindow() != nullptr, enabled);
        // The only boxes shown are the failed-login messages; a logged-out or business user gets
        // no box from the disabled button.
        QCOMPARE(m_script->shown().size(), failedLogins);
    }

    void auditWindowListsNewestFirst()
    {
        QVERIFY(openAs(kSuperName, kSuperPassword));
        // Covers the success and confirmation boxes of the three changes; clear() below discards
        // them.
        m_script->answerOk(10);
        QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"),
                       QStringLiteral("business")));
        press("按钮添加");
        QVERIFY(fillIn(QStringLiteral("小王"), QString(), QStringLiteral("新"), QString()));
        press("按钮修改");
        QVERIFY(fillIn(QStringLiteral("小李"), QString(), QString(), QString()));
        press("按钮删除");
        m_script->clear();

        AuditWindow *window = openAuditWindow();
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("窗口操作记录"));
        QCOMPARE(window->windowTitle(), QStringLiteral("管理员操作记录"));
        auto *view = window->findChild<QTableView *>(QStringLiteral("超级列表框操作记录"));
        QVERIFY(view);
        // The list is read-only.
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QStringList headers;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            headers.append(view->model()->headerData(c, Qt::Horizontal).toString());
        // Seven headers match the seven stored columns, in the same order.
        QCOMPARE(headers,
                 QStringList({"序号", "时间", "操作员", "电脑", "操作", "管理员", "说明"}));
        const QString desk = QSysInfo::machineHostName();
        // Newest first, by seq. The action column shows 删除/修改/添加 for the stored delete/modify/add;
        // the other cells are shown as stored.
        QCOMPARE(listed(window),
                 QList<QStringList>(
                     {{"3", kStamp, kSuperName, desk, "删除", "小李", "管理员权限:业务管理员"},
                      {"2", kStamp, kSuperName, desk, "修改", "小王", "管理员密码:已更改"},
                      {"1", kStamp, kSuperName, desk, "添加", "新人", "管理员权限:业务管理员"}}));

        // A later change shows when the button is pressed again.
        m_script->answerOk();
        QVERIFY(fillIn(QStringLiteral("新人"), QString(), QString(), QString()));
        press("按钮删除");
        // Pressing the button again reuses the open window and reloads it, so the new delete is
        // listed first with seq 4.
        QCOMPARE(openAuditWindow(), window);
        QCOMPARE(listed(window).size(), 4);
        QCOMPARE(listed(window).first().at(4), QStringLiteral("删除"));
        QVERIFY(m_script->unexpected().isEmpty());

        // The close button destroys the window, so auditWindow() returns null again.
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("按钮关闭")),
                          Qt::LeftButton);
        QTRY_VERIFY(!m_window->auditWindow());
    }

    void fileWithoutAuditListsNothing()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), kSeeds));
        QVERIFY(runForeign(adminDatabasePath(), QStringLiteral("DROP TABLE audit")));
        // No reseed, so the file keeps its dropped audit.
        QVERIFY(openAs(kSuperName, kSuperPassword, false));
        AuditWindow *window = openAuditWindow();
        QVERIFY(window);
        QVERIFY(listed(window).isEmpty());
        // A missing audit is not damage: nothing is listed and no box appears.
        QVERIFY(m_script->shown().isEmpty());
        // Looking is no write: the file still has no audit.
        QVERIFY(tableColumns(adminDatabasePath(), QStringLiteral("audit")).isEmpty());
    }

    void backupCarriesTheAudit()
    {
        QVERIFY(openAs(kSuperName, kSuperPassword));
        m_script->answerOk();
        QVERIFY(fillIn(QString(), QStringLiteral("新人"), QStringLiteral("p"),
                       QStringLiteral("business")));
        press("按钮添加");
        // The backup goes into a subdirectory of the run directory; create copies from the run
        // directory into it.
        const QString target = m_dir->file(QStringLiteral("backup"));
        QVERIFY(backup::create(m_dir->path(), target));
        // The backup's gly.dat holds the same audit rows as the live account file, including seq,
        // time and desk.
        QCOMPARE(auditTable(target + QStringLiteral("/gly.dat")), auditTable(adminDatabasePath()));
        QCOMPARE(auditTable(target + QStringLiteral("/gly.dat")).size(), 1);
    }
};

QTEST_MAIN(TestAdminAudit)
#include "tst_adminaudit.moc"
