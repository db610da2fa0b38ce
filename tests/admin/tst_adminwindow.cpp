// The administrator window at start and the login: layout, first start, listing, login states.
#include "admin/adminwindow.h"
#include "admin/helplabel.h"
#include "admin/logindialog.h"
#include "core/launcher.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "store/rekey.h"
#include "support/adminfixture.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace md;
using namespace md::test;
using md::admin::AdminWindow;
using md::ui::MessageKind;

namespace {

// Expected text of the first question at a start without an account file; declining it makes this
// the only message shown.
const QString kAskCreate = QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库");
// Expected second question, shown only after the file was created; an OK answer leads to one
// recorded launch, Cancel to none.
const QString kAskRestart = QStringLiteral(
    "管理员数据库初始化成功\r\n软件重新启动才能生效\r\n自动重启点击【确定】否则点击【取消】");
// Expected text of the single OkError message after a failed login; the wrong-password tests
// compare the whole script against this one entry.
const QString kNoAccount =
    QStringLiteral("没有此管理员，或者您输入的管理员名称与密码错误\r\n         请重新输入！！！\r\n"
                   "或者联系超级管理员添加新管理员");
// The full help text that 标签2 must hold; its \r\n breaks are compared literally, and
// helpTextIsShownWholeInTheLabel also needs at least 17 laid-out lines of it to fit the label's
// height.
const QString kHelp = QStringLiteral("说明：\r\n1、新增管理员\r\n填写用户名和密码赋予权限，直接点击"
                                     "新增，填写完成后将在列表中看到新增加"
                                     "的管理员。\r\n\r\n2、修改管理员\r\n先在目前拥有的管理员列表中"
                                     "选择需要修改的管理员点修改键，在填写用户"
                                     "名和密码中输入需要修改的密码。（超级管理员可以随意更改，其他"
                                     "管理员可以自行修改）\r\n\r\n3、删除管理员"
                                     "\r\n先在目前拥有的用户列表中选择需要删除的用户之后点删除键，"
                                     "（超级管理员拥有此权限）\r\n\r\n4、数据初"
                                     "始化\r\n此功能请慎用，它会初始您的所有数据（包括的会员的数据"
                                     "！），然后还原初始管理员用户【QMX7软件】"
                                     "密码为【908070】。再次强调，此功能请谨慎使用！");

// The account controls that a login switches, in the order of the state table.
const char *const kAccountControls[] = {"编辑框添加管理员", "编辑框添加管理员密码",
                                        "单选框超级",       "单选框业务",
                                        "按钮添加",         "按钮修改",
                                        "按钮删除",         "按钮初始化"};

// Collects the names of the enabled account controls in kAccountControls order, so a QCOMPARE
// against a list catches both a wrong state and a wrong order; an empty result is the locked state
// before any successful login.
QStringList enabledAccountControls(const AdminWindow &w)
{
    QStringList enabled;
    for (const char *name : kAccountControls)
        if (control(&w, name)->isEnabled())
            enabled.append(QString::fromUtf8(name));
    return enabled;
}

// One start request caught by the hook installed in init, so tests can check the program path and
// arguments of a restart without starting a process.
struct Launch
{
    QString program;
    QStringList arguments;
};

} // namespace

// Qt Test case; each test slot, and each data row of it, runs between init and cleanup, which give
// it a fresh run directory, a fresh message script and an empty launch list.
class TestAdminWindow : public QObject
{
    Q_OBJECT

private:
    // Filled by the start hook in the order the window asks for launches; cleared in init so
    // counts hold per test.
    QList<Launch> m_launches;
    // Temporary run directory that the account database lives in for one test; reset last in
    // cleanup, after the script.
    std::unique_ptr<TempRunDir> m_dir;
    // Scripted answers for message boxes and a record of every message shown; answers must be
    // queued before the action that shows the box, and they are consumed in order.
    std::unique_ptr<ui::MessageScript> m_script;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        m_script = std::make_unique<ui::MessageScript>();
        m_launches.clear();
        // Replaces real process starts with a hook that records the request and reports success,
        // so a restart answer only appends to m_launches.
        launcher::setStartHook([this](const QString &program, const QStringList &arguments) {
            m_launches.append({program, arguments});
            return Status::success();
        });
    }

    void cleanup()
    {
        // Taken before the script is destroyed, since resetting m_script drops its record; a
        // message shown without a queued answer fails the test here, after the teardown steps
        // below have run.
        const QList<ui::ShownMessage> unexpected = m_script->unexpected();
        // An empty hook removes the capture of this object's launch list from the launcher.
        launcher::setStartHook({});
        m_script.reset();
        m_dir.reset();
        // Checked last because a failing QVERIFY2 returns from cleanup at once; the text of the
        // first unexpected message becomes the failure text, and value(0) yields an empty entry
        // when the list is empty.
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.value(0).text));
    }

    // One row per control of the main window: object name, object name of the parent widget (empty
    // for the top frame, whose parent is the window itself), geometry in the parent's coordinates,
    // caption, and the enabled state before any login.
    void controlsStartInPlaceWithCaptionAndState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");

        // Rows are written with UTF-8 literals and converted here, so the row tag is the control's
        // own name.
        const auto row = [](const char *name, const char *container, QRect geometry,
                            const char *caption, bool enabled) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(container)
                                << geometry << QString::fromUtf8(caption) << enabled;
        };
        // The frame fills the whole 360x450 window.
        row("外形框1", "", QRect(0, 0, 360, 450), "", true);
        row("分组框3", "外形框1", QRect(9, 8, 344, 120), "添加管理员", true);
        row("标签1", "分组框3", QRect(27, 21, 72, 24), "管理员名称：", true);
        // The account controls start disabled; before a login only the login button, the list, the
        // frames and the labels are enabled.
        row("编辑框添加管理员", "分组框3", QRect(107, 21, 136, 24), "", false);
        row("标签3", "分组框3", QRect(27, 51, 72, 24), "管理员密码：", true);
        row("编辑框添加管理员密码", "分组框3", QRect(107, 51, 136, 24), "", false);
        row("单选框超级", "分组框3", QRect(26, 86, 105, 24), "超级管理员权限", false);
        row("单选框业务", "分组框3", QRect(141, 86, 105, 24), "业务管理员权限", false);
        row("按钮添加", "分组框3", QRect(256, 16, 64, 24), "添加", false);
        row("按钮修改", "分组框3", QRect(256, 50, 64, 24), "修改", false);
        row("按钮删除", "分组框3", QRect(256, 84, 64, 24), "删除", false);
        // 按钮初始化 sits on the frame, not in the group box, though it is one of kAccountControls.
        row("按钮初始化", "外形框1", QRect(267, 136, 61, 24), "初始化", false);
        row("按钮登录管理", "外形框1", QRect(16, 140, 104, 32), "超级管理登录", true);
        row("分组框2", "外形框1", QRect(9, 184, 120, 255), "当前管理员", true);
        row("列表框管理员", "分组框2", QRect(8, 18, 104, 231), "", true);
        row("标签2", "外形框1", QRect(145, 151, 200, 288), "", true);
        // 按钮操作记录 also starts disabled but is not in kAccountControls, so the login-state tests
        // don't look at it.
        row("按钮操作记录", "外形框1", QRect(200, 136, 61, 24), "操作记录", false);
    }

    void controlsStartInPlaceWithCaptionAndState()
    {
        QFETCH(QString, name);
        QFETCH(QString, container);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        // An empty seed list still gives a file holding the default account, which is listed first
        // in accountListCarriesRecordNumbers, so this start asks no first-start questions.
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        auto w = startedWindow();
        QVERIFY(w);

        QCOMPARE(w->size(), QSize(360, 450));
        QVERIFY(w->windowTitle().isEmpty());
        // findChildren searches the whole tree, so a name repeated anywhere below the window gives
        // more than one match and fails.
        const QList<QWidget *> matches = w->findChildren<QWidget *>(name);
        QCOMPARE(matches.size(), 1);
        QWidget *c = matches.first();
        // For the frame the parent is the window, whose object name must be empty.
        QCOMPARE(c->parentWidget()->objectName(), container.isEmpty() ? QString() : container);
        if (container.isEmpty())
            QCOMPARE(c->parentWidget(), w.get());
        QCOMPARE(c->geometry(), geometry);
        QCOMPARE(c->isEnabled(), enabled);
        // Buttons, the radio buttons included, are compared by text and must start unchecked; a
        // group box by title; a label only when the row gives a caption, so 标签2 with its long help
        // text is skipped here.
        if (auto *b = qobject_cast<QAbstractButton *>(c)) {
            QCOMPARE(b->text(), caption);
            QVERIFY(!b->isChecked());
        } else if (auto *g = qobject_cast<QGroupBox *>(c)) {
            QCOMPARE(g->title(), caption);
        } else if (auto *l = qobject_cast<QLabel *>(c); l && !caption.isEmpty()) {
            QCOMPARE(l->text(), caption);
        }
        // Every control lies inside its container.
        QVERIFY(c->parentWidget()->rect().contains(c->geometry()));
    }

    void helpTextIsShownWholeInTheLabel()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        auto w = startedWindow();
        QVERIFY(w);
        auto *help = control<QLabel>(w.get(), "标签2");
        QCOMPARE(help->text(), kHelp);
        // Nothing cut off: every line fits the label, and the lines stay apart.
        auto *label = qobject_cast<admin::HelpLabel *>(help);
        QVERIFY(label);
        const QFontMetricsF fm(help->font());
        // The help text must break into at least 17 lines.
        QVERIFY(label->lineCount() >= 17);
        // Lines may crowd a little, but the step from one line to the next must be at least 70% of
        // the font height.
        QVERIFY(label->lineStep() >= fm.height() * 0.7);
        // The last line starts at (lineCount-1)*lineStep and needs one full font height below
        // that; e.g. 17 lines at a step of 16 with a 17-pixel font need 16*16+17 = 273, within the
        // 288-pixel label. The 0.5 absorbs rounding of the float metrics.
        QVERIFY((label->lineCount() - 1) * label->lineStep() + fm.height() <= help->height() + 0.5);
    }

    void passwordBoxesMaskWithAsterisks()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        auto w = startedWindow();
        QVERIFY(w);
        auto check = [](QLineEdit *edit) {
            QVERIFY(edit);
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            QStyleOptionFrame option;
            option.initFrom(edit);
            // Asks the edit's own style for the mask character, so a style that masks with
            // something other than '*' fails even though echoMode is Password.
            QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, edit),
                     int('*'));
        };
        check(control<QLineEdit>(w.get(), "编辑框添加管理员密码"));
        // withLoginDialog runs the lambda while the login dialog is up; a failing check inside
        // returns from the lambda only, but the failure is still recorded.
        QVERIFY(withLoginDialog(*w, [&](admin::LoginDialog &dialog) {
            check(control<QLineEdit>(&dialog, "编辑框登录密码"));
        }));
    }

    void accountListCarriesRecordNumbers()
    {
        // Two seeds share a name on purpose, to show that the list keeps duplicates in file order.
        QVERIFY(writeAccountFile(adminDatabasePath(), {{QStringLiteral("店长"), "1", true},
                                                       {QStringLiteral("小王"), "2", false},
                                                       {QStringLiteral("店长"), "3", false}}));
        auto w = startedWindow();
        QVERIFY(w);
        QCOMPARE(listedNames(*w), QStringList({"QMX7软件", "店长", "小王", "店长"}));
        // Record numbers count from 1 in file order with the default account as record 1, so the
        // two 店长 entries stay apart as records 2 and 4.
        QCOMPARE(listedRecords(*w), QList<int>({1, 2, 3, 4}));
        QVERIFY(m_script->shown().isEmpty());
        // After a start the store keeps the account file open.
        QVERIFY(store::RecordStore::instance().isOpen(adminDatabasePath()));
    }

    // The list is read while the window shows: a login or a close straight away waits for it,
    // and the store is used by one thread at a time.
    void actionsRightAfterTheStartWaitForTheList()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {{QStringLiteral("店长"), "1", true}}));
        {
            // Calls startUp and show itself so that the next step comes right after the list read
            // begins.
            AdminWindow w;
            QVERIFY(w.startUp());
            w.show();
            // A login straight after show waits for the read: afterwards no read is running and
            // the list is complete.
            QVERIFY(logIn(w, QStringLiteral("店长"), QStringLiteral("1")));
            QVERIFY(!w.isReadingAccountList());
            QCOMPARE(listedNames(w), QStringList({"QMX7软件", "店长"}));
            QCOMPARE(w.loggedInName(), QStringLiteral("店长"));
        }
        {
            AdminWindow w;
            QVERIFY(w.startUp());
            w.show();
            // A close straight after show also waits for the list, then ends the window and closes
            // the store.
            w.close();
            QCOMPARE(listedNames(w), QStringList({"QMX7软件", "店长"}));
            QVERIFY(w.hasEnded());
            QVERIFY(!store::RecordStore::instance().isOpen(adminDatabasePath()));
        }
        QVERIFY(m_script->shown().isEmpty());
    }

    void unreadableFileGivesAnEmptyListAndNoMessage()
    {
        // 4096 bytes of 'x' are not a readable database; the start neither asks to create one nor
        // shows an error, unlike a missing file.
        QVERIFY(writeBytes(adminDatabasePath(), QByteArray(4096, 'x')));
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(listedNames(*w).isEmpty());
        QVERIFY(!w->hasEnded());
        // The login dialog tries again and finds nothing to compare: no message either.
        QVERIFY(!logIn(*w, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        QVERIFY(m_script->shown().isEmpty());
        QVERIFY(enabledAccountControls(*w).isEmpty());
    }

    void firstStartAsksCreatesAndRestarts_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("restarted");
        // Answers are consumed in the order the questions appear: first the create question, then
        // the restart question.
        const QList<int> ok{ui::kAnswerOk}, cancel{ui::kAnswerCancel};
        // Declining the first question leaves no file and asks nothing more.
        QTest::newRow("declined") << cancel << QStringList{kAskCreate} << false << false;
        QTest::newRow("created, restart")
            << (ok + ok) << QStringList{kAskCreate, kAskRestart} << true << true;
        QTest::newRow("created, no restart")
            << (ok + cancel) << QStringList{kAskCreate, kAskRestart} << true << false;
    }

    void firstStartAsksCreatesAndRestarts()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, questions);
        QFETCH(bool, created);
        QFETCH(bool, restarted);
        // Answers must be queued before startUp, since the questions are shown during it.
        for (int a : answers)
            m_script->answer(a);

        AdminWindow w;
        // On a first start startUp returns false and the window ends whatever the answers, so the
        // caller does not go on with this window.
        QVERIFY(!w.startUp());
        QVERIFY(w.hasEnded());
        QCOMPARE(m_script->texts(), questions);
        for (const ui::ShownMessage &m : m_script->shown())
            QCOMPARE(m.kind, MessageKind::OkCancelQuestion);
        QVERIFY(listedNames(w).isEmpty());
        // Nothing is listed, and the store is closed again after the creation.
        QVERIFY(!store::RecordStore::instance().isOpen(adminDatabasePath()));

        QCOMPARE(QFile::exists(adminDatabasePath()), created);
        if (created) {
            // opsadmin's own layout: three fields, the default account.
            auto &rs = store::RecordStore::instance();
            // Reopens the new file through admindb to read its field layout, then closes it before
            // the fixture reads the records.
            QVERIFY(admindb::open(adminDatabasePath()));
            const auto fields = rs.fields();
            QVERIFY(fields.ok());
            QStringList names;
            for (const auto &f : fields.value())
                names.append(f.name);
            // Three fields, unlike the FourFields layout used in
            // loginOnAFileWithoutRecordsDoesNothing.
            QCOMPARE(names, QStringList({"管理员名称", "管理员密码", "管理员权限"}));
            rs.closeAll();
            const auto accounts = readAccountFile(adminDatabasePath());
            QCOMPARE(accounts.size(), 1);
            QCOMPARE(accounts.first().name, QStringLiteral("QMX7软件"));
            QVERIFY(accounts.first().isSuper);
            // The password is stored as a hash and is checked through verifyPassword against the
            // default.
            QVERIFY(admindb::verifyPassword(accounts.first().passwordHash, "908070"));
        }
        // Only an OK to the restart question asks the hook for a launch, and then exactly one.
        QCOMPARE(m_launches.size(), restarted ? 1 : 0);
        if (restarted) {
            // The program of that name beside the running one, whatever this one is called.
            QCOMPARE(m_launches.first().program,
                     QCoreApplication::applicationDirPath() + QStringLiteral("/opsadmin"));
            // The restart passes no arguments.
            QVERIFY(m_launches.first().arguments.isEmpty());
        }
    }

    // A blank setting would give the one account of a new shop a blank password.
    void firstStartDefaultPasswordIsNeverBlank_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("password");
        // Settings that are only whitespace, U+3000 included, fall back to the built-in default;
        // any other setting is kept as it is, its surrounding spaces included, so the value is not
        // trimmed.
        QTest::newRow("spaces") << QStringLiteral("   ") << QStringLiteral("908070");
        QTest::newRow("ideographic space") << QStringLiteral("\u3000") << QStringLiteral("908070");
        QTest::newRow("a password of the shop's")
            << QStringLiteral(" shop secret ") << QStringLiteral(" shop secret ");
    }

    void firstStartDefaultPasswordIsNeverBlank()
    {
        QFETCH(QString, setting);
        QFETCH(QString, password);
        // The setting is read during the first start, so it is set before startUp and removed
        // right after it, before any check can return early and leave it set for later tests.
        qputenv("MEMBERDESK_DEFAULT_ADMIN_PASSWORD", setting.toUtf8());
        // OK creates the file and Cancel skips the restart, so no launch is recorded.
        m_script->answerOk();
        m_script->answerCancel();
        bool goesOn = true;
        {
            // The window lives only in this block, so it is gone before the file is checked.
            AdminWindow w;
            goesOn = w.startUp();
        }
        qunsetenv("MEMBERDESK_DEFAULT_ADMIN_PASSWORD");
        QVERIFY(!goesOn);
        QCOMPARE(m_script->texts(), QStringList({kAskCreate, kAskRestart}));
        QVERIFY(passwordWorks(adminDatabasePath(), QStringLiteral("QMX7软件"), password));
        // The setting itself must not log in unless it is the expected password, so a blank
        // setting never becomes a working password.
        QVERIFY(!passwordWorks(adminDatabasePath(), QStringLiteral("QMX7软件"), setting) ||
                setting == password);
    }

    void failedFirstStartCreationKeepsTheWindowOpen()
    {
        // Points the home at a directory that does not exist, so saving the new database fails.
        qputenv("MEMBERDESK_HOME", (m_dir->path() + QStringLiteral("/missing/dir")).toUtf8());
        // Two OK answers: one for the create question and one for the error message that follows.
        m_script->answerOk(2);
        AdminWindow w;
        // Unlike a successful first start, a failed creation returns true and leaves the window
        // open, with an empty list and no restart.
        QVERIFY(w.startUp());
        QVERIFY(!w.hasEnded());
        QCOMPARE(m_script->shown().size(), 2);
        QCOMPARE(m_script->shown().at(1).kind, MessageKind::OkError);
        // The error text begins with a fixed line and a CRLF; the rest is not compared.
        QVERIFY(m_script->shown().at(1).text.startsWith(QStringLiteral("数据保存失败\r\n")));
        QVERIFY(listedNames(w).isEmpty());
        QVERIFY(m_launches.isEmpty());
    }

    void closingTheWindowClosesTheStore()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        auto w = startedWindow();
        QVERIFY(w);
        // Logs in first so the close happens with a session and the store in use.
        QVERIFY(logIn(*w, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        QVERIFY(store::RecordStore::instance().isOpen(adminDatabasePath()));
        w->close();
        QVERIFY(w->hasEnded());
        QVERIFY(!store::RecordStore::instance().isOpen(adminDatabasePath()));
        // No file stays current in the store after the close.
        QVERIFY(store::RecordStore::instance().currentPath().isEmpty());
    }

    void loginDialogLayout()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        auto w = startedWindow();
        QVERIFY(w);
        // The dialog is modal, 236x126 and parented on the window; its controls sit in a group box
        // without a title that fills it but for 3 pixels on the right.
        QVERIFY(withLoginDialog(*w, [&](admin::LoginDialog &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("登录管理"));
            QVERIFY(dialog.isModal());
            QCOMPARE(dialog.size(), QSize(236, 126));
            QCOMPARE(dialog.parentWidget(), w.get());
            auto *box = control<QGroupBox>(&dialog, "分组框1");
            QVERIFY(box);
            QCOMPARE(box->geometry(), QRect(0, 0, 233, 126));
            QVERIFY(box->title().isEmpty());
            const struct
            {
                const char *name;
                QRect geometry;
                const char *caption;
            } expected[] = {{"标签1", QRect(8, 22, 72, 24), "管理员名称："},
                            {"编辑框登录名称", QRect(88, 22, 136, 24), ""},
                            {"标签3", QRect(8, 52, 72, 24), "管理员密码："},
                            {"编辑框登录密码", QRect(88, 52, 136, 24), ""},
                            {"按钮登录", QRect(128, 88, 80, 24), "登 录"}};
            for (const auto &e : expected) {
                QWidget *c = control(&dialog, e.name);
                QVERIFY2(c, e.name);
                QCOMPARE(c->parentWidget(), box);
                QCOMPARE(c->geometry(), e.geometry);
                // Captions are compared only for labels and push buttons; the line edits carry
                // empty captions in the table.
                if (auto *l = qobject_cast<QLabel *>(c))
                    QCOMPARE(l->text(), QString::fromUtf8(e.caption));
                if (auto *b = qobject_cast<QPushButton *>(c))
                    QCOMPARE(b->text(), QString::fromUtf8(e.caption));
            }
        }));
    }

    void wrongPasswordShowsOneMessageAfterTheLastRecord_data()
    {
        QTest::addColumn<int>("extraAccounts");
        QTest::addColumn<QString>("name");
        // Rows cover the default account alone and the first, last and an unknown name among five
        // records, so a wrong password for any record position gives the same single message.
        QTest::newRow("one record, default name") << 0 << QStringLiteral("QMX7软件");
        QTest::newRow("five records, first name") << 4 << QStringLiteral("QMX7软件");
        QTest::newRow("five records, last name") << 4 << QStringLiteral("甲4");
        QTest::newRow("five records, unknown name") << 4 << QStringLiteral("无此人");
    }

    void wrongPasswordShowsOneMessageAfterTheLastRecord()
    {
        QFETCH(int, extraAccounts);
        QFETCH(QString, name);
        QList<SeedAccount> seeds;
        // Seeds 甲1 to 甲4 with passwords pw1 to pw4; even numbers are super, so 甲2 and 甲4 get super
        // rights.
        for (int i = 1; i <= extraAccounts; ++i)
            seeds.append(
                {QStringLiteral("甲%1").arg(i), QStringLiteral("pw%1").arg(i), i % 2 == 0});
        QVERIFY(writeAccountFile(adminDatabasePath(), seeds));
        auto w = startedWindow();
        QVERIFY(w);

        // One OK for the error message, which must come once, after all records were compared, not
        // once per record.
        m_script->answerOk();
        QVERIFY(withLoginDialog(*w, [&](admin::LoginDialog &dialog) {
            auto *nameBox = control<QLineEdit>(&dialog, "编辑框登录名称");
            auto *passwordBox = control<QLineEdit>(&dialog, "编辑框登录密码");
            typeInto(nameBox, name);
            typeInto(passwordBox, QStringLiteral("wrong"));
            QTest::mouseClick(control<QPushButton>(&dialog, "按钮登录"), Qt::LeftButton);
            // The dialog stays open after a failure and keeps both typed texts.
            QVERIFY(dialog.isVisible());
            QCOMPARE(nameBox->text(), name);
            QCOMPARE(passwordBox->text(), QStringLiteral("wrong"));
        }));
        QCOMPARE(m_script->texts(), QStringList{kNoAccount});
        QCOMPARE(m_script->shown().first().kind, MessageKind::OkError);
        // Nobody was logged in before, so the controls stay locked and the title stays empty.
        QVERIFY(enabledAccountControls(*w).isEmpty());
        QVERIFY(w->windowTitle().isEmpty());
        QVERIFY(w->loggedInName().isEmpty());
    }

    void loginEntersThePermissionsState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<bool>("superChecked");
        QTest::addColumn<bool>("isSuper");
        // The whole of kAccountControls in its order, since enabledAccountControls reports in that
        // order.
        const QStringList all{"编辑框添加管理员", "编辑框添加管理员密码",
                              "单选框超级",       "单选框业务",
                              "按钮添加",         "按钮修改",
                              "按钮删除",         "按钮初始化"};
        QTest::newRow("super administrator")
            << QStringLiteral("QMX7软件") << QStringLiteral("908070") << all << true << true;
        // A business administrator gets only the two text boxes, the business radio button and the
        // change button.
        QTest::newRow("business administrator")
            << QStringLiteral("小王") << QStringLiteral("2")
            << QStringList{"编辑框添加管理员", "编辑框添加管理员密码", "单选框业务", "按钮修改"}
            << false << false;
    }

    void loginEntersThePermissionsState()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QStringList, enabled);
        QFETCH(bool, superChecked);
        QFETCH(bool, isSuper);
        QVERIFY(writeAccountFile(adminDatabasePath(), {{QStringLiteral("小王"), "2", false}}));
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(logIn(*w, name, password));

        QCOMPARE(enabledAccountControls(*w), enabled);
        QCOMPARE(control<QRadioButton>(w.get(), "单选框超级")->isChecked(), superChecked);
        QCOMPARE(control<QRadioButton>(w.get(), "单选框业务")->isChecked(), !superChecked);
        // The title is a fixed prefix followed by the logged-in name.
        QCOMPARE(w->windowTitle(), QStringLiteral("登录管理员：") + name);
        QCOMPARE(control<QLineEdit>(w.get(), "编辑框添加管理员")->text(), name);
        // The stored password is never shown.
        QVERIFY(control<QLineEdit>(w.get(), "编辑框添加管理员密码")->text().isEmpty());
        QCOMPARE(w->loggedInName(), name);
        QCOMPARE(w->loggedInIsSuper(), isSuper);
        // The login button and the list stay enabled in either state.
        QVERIFY(control(w.get(), "按钮登录管理")->isEnabled());
        QVERIFY(control(w.get(), "列表框管理员")->isEnabled());
        QVERIFY(m_script->shown().isEmpty());
    }

    void failedLoginAfterSuperFallsBackButKeepsTheTitle()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(logIn(*w, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        m_script->answerOk();
        // One character short of the default password.
        QVERIFY(!logIn(*w, QStringLiteral("QMX7软件"), QStringLiteral("90807")));

        // A failed login locks the controls and clears both radio buttons, but the title, the name
        // box and the logged-in account of the earlier login stay as they were.
        QCOMPARE(m_script->texts(), QStringList{kNoAccount});
        QVERIFY(enabledAccountControls(*w).isEmpty());
        QVERIFY(!control<QRadioButton>(w.get(), "单选框超级")->isChecked());
        QVERIFY(!control<QRadioButton>(w.get(), "单选框业务")->isChecked());
        QCOMPARE(w->windowTitle(), QStringLiteral("登录管理员：QMX7软件"));
        QCOMPARE(control<QLineEdit>(w.get(), "编辑框添加管理员")->text(),
                 QStringLiteral("QMX7软件"));
        QCOMPARE(w->loggedInName(), QStringLiteral("QMX7软件"));
        QVERIFY(w->loggedInIsSuper());
    }

    // The names need no typing: the account file's names drop down under the name box (by its
    // arrow, Alt+Down, F4 or Down), read when the list opens; the one picked goes into the box,
    // clears the password and sends the cursor on to it.
    void loginNamePickedFromTheList_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("arrow") << "arrow";
        QTest::newRow("Alt+Down") << "alt";
        QTest::newRow("F4") << "f4";
        QTest::newRow("Down") << "down";
    }
    void loginNamePickedFromTheList()
    {
        QFETCH(QString, how);
        QVERIFY(writeAccountFile(adminDatabasePath(),
                                 {{QStringLiteral("店长"), QStringLiteral("pw1"), true}}));
        auto w = startedWindow();
        QVERIFY(w);
        // Added after the start: the list is the file's at the moment it opens.
        QVERIFY(admindb::addAccount(adminDatabasePath(),
                                    {QStringLiteral("前台&1"), admindb::hashPassword("pw2"), false},
                                    {QStringLiteral("店长"), QStringLiteral("desk")}));
        QStringList offered;
        QVERIFY(withLoginDialog(*w, [&](admin::LoginDialog &dialog) {
            auto *nameBox = control<QLineEdit>(&dialog, "编辑框登录名称");
            auto *passwordBox = control<QLineEdit>(&dialog, "编辑框登录密码");
            // An old password is typed first so the test can see that picking a name clears it.
            typeInto(passwordBox, QStringLiteral("old"));
            // The popup's event loop blocks the call that opens it, so the picking runs from a
            // zero-time timer once the menu is up; with no active popup the timer does nothing and
            // the checks below fail.
            QTimer::singleShot(0, &dialog, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                for (const QAction *a : menu->actions())
                    offered.append(a->data().toString());
                // The third name, by the keys a list takes.
                for (int i = 0; i < 3; ++i)
                    QTest::keyClick(menu, Qt::Key_Down);
                // Return triggers the highlighted entry and closes the popup.
                QTest::keyClick(menu, Qt::Key_Return);
            });
            // The four ways of opening the list under test, chosen by the row.
            if (how == QLatin1String("arrow"))
                nameBox->findChild<QAction *>(QStringLiteral("动作_选择管理员"))->trigger();
            else if (how == QLatin1String("alt"))
                QTest::keyClick(nameBox, Qt::Key_Down, Qt::AltModifier);
            else
                QTest::keyClick(nameBox, how == QLatin1String("f4") ? Qt::Key_F4 : Qt::Key_Down);
            // The third name offered is the one added after the start, which shows the list is
            // read when it opens, not at the start.
            QCOMPARE(nameBox->text(), QStringLiteral("前台&1"));
            QVERIFY(passwordBox->text().isEmpty());
            QCOMPARE(dialog.focusWidget(), passwordBox);
            typeInto(passwordBox, QStringLiteral("pw2"));
            // Enter in the password box logs in and closes the dialog.
            QTest::keyClick(passwordBox, Qt::Key_Return);
            QVERIFY(!dialog.isVisible());
        }));
        QCOMPARE(offered, (QStringList{"QMX7软件", "店长", "前台&1"}));
        QCOMPARE(w->loggedInName(), QStringLiteral("前台&1"));
        QVERIFY(!w->loggedInIsSuper());
        QVERIFY(m_script->shown().isEmpty());
    }

    void typingANameClearsThePassword()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {}));
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(withLoginDialog(*w, [&](admin::LoginDialog &dialog) {
            auto *nameBox = control<QLineEdit>(&dialog, "编辑框登录名称");
            auto *passwordBox = control<QLineEdit>(&dialog, "编辑框登录密码");
            typeInto(nameBox, QStringLiteral("QMX7"));
            // Enter in the name box moves on and does not log in.
            QCOMPARE(dialog.focusWidget(), nameBox);
            QTest::keyClick(nameBox, Qt::Key_Return);
            QCOMPARE(dialog.focusWidget(), passwordBox);
            QVERIFY(dialog.isVisible());
            typeInto(passwordBox, QStringLiteral("908070"));
            // typeInto adds to the text already there, giving QMX7软件; typing into the name box
            // after the password clears the password.
            typeInto(nameBox, QStringLiteral("软件"));
            QCOMPARE(nameBox->text(), QStringLiteral("QMX7软件"));
            QVERIFY(passwordBox->text().isEmpty());
        }));
        QVERIFY(m_script->shown().isEmpty());

        // The same holds for the name box of the window, by the operator or by the program.
        QVERIFY(logIn(*w, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        auto *name = control<QLineEdit>(w.get(), "编辑框添加管理员");
        auto *password = control<QLineEdit>(w.get(), "编辑框添加管理员密码");
        // The window's own name box behaves the same once logged in: Enter moves focus on to the
        // password box.
        name->setFocus();
        QCOMPARE(w->focusWidget(), name);
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(w->focusWidget(), password);
        typeInto(password, QStringLiteral("abc"));
        typeInto(name, QStringLiteral("x"));
        QVERIFY(password->text().isEmpty());
        typeInto(password, QStringLiteral("abc"));
        // setText from code clears the password as well, so the clearing follows any change of the
        // name, not only typing.
        name->setText(QStringLiteral("y"));
        QVERIFY(password->text().isEmpty());
    }

    void twoRecordsWithOneNameBothLogIn()
    {
        // Two records share a name with different passwords and rights; the password decides which
        // record logs in.
        QVERIFY(writeAccountFile(adminDatabasePath(), {{QStringLiteral("同名"), "一", true},
                                                       {QStringLiteral("同名"), "二", false}}));
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(logIn(*w, QStringLiteral("同名"), QStringLiteral("二")));
        QVERIFY(!w->loggedInIsSuper());
        QVERIFY(!control(w.get(), "按钮添加")->isEnabled());
        // Logging in again with the other password switches to that record's rights.
        QVERIFY(logIn(*w, QStringLiteral("同名"), QStringLiteral("一")));
        QVERIFY(w->loggedInIsSuper());
        QVERIFY(control(w.get(), "按钮添加")->isEnabled());
        QVERIFY(m_script->shown().isEmpty());
    }

    void loginOnAFileWithoutRecordsDoesNothing()
    {
        auto &rs = store::RecordStore::instance();
        // Creates a database with the four-field layout and sets its key, so the file opens but
        // holds no records, not even the default account.
        QVERIFY(rs.create(adminDatabasePath(), admindb::fieldList(admindb::Layout::FourFields)));
        QVERIFY(rs.open(adminDatabasePath()));
        QVERIFY(rs.setPassword(databaseKey()));
        rs.closeAll();
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(listedNames(*w).isEmpty());
        // Empty credentials fail as well: with no records there is nothing to match, and no
        // message appears.
        QVERIFY(!logIn(*w, QString(), QString()));
        QVERIFY(!logIn(*w, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        QVERIFY(m_script->shown().isEmpty());
        QVERIFY(enabledAccountControls(*w).isEmpty());
    }

    void selectingWithoutSuperLoginChangesNothing_data()
    {
        QTest::addColumn<QString>("loginName");
        QTest::addColumn<QString>("loginPassword");
        // The row with an empty name skips the login.
        QTest::newRow("nobody logged in") << QString() << QString();
        QTest::newRow("business administrator") << QStringLiteral("小王") << QStringLiteral("2");
    }

    void selectingWithoutSuperLoginChangesNothing()
    {
        QFETCH(QString, loginName);
        QFETCH(QString, loginPassword);
        QVERIFY(writeAccountFile(adminDatabasePath(), {{QStringLiteral("小王"), "2", false}}));
        auto w = startedWindow();
        QVERIFY(w);
        if (!loginName.isEmpty())
            QVERIFY(logIn(*w, loginName, loginPassword));
        auto *name = control<QLineEdit>(w.get(), "编辑框添加管理员");
        auto *password = control<QLineEdit>(w.get(), "编辑框添加管理员密码");
        auto *superRadio = control<QRadioButton>(w.get(), "单选框超级");
        auto *businessRadio = control<QRadioButton>(w.get(), "单选框业务");
        // The password box is enabled only after a login, so text is typed only in that row.
        if (password->isEnabled())
            typeInto(password, QStringLiteral("new"));
        const QString nameBefore = name->text(), passwordBefore = password->text();
        const bool superBefore = superRadio->isChecked(),
                   businessBefore = businessRadio->isChecked();

        // Clicking an account in the list changes no field unless a super administrator is logged
        // in.
        QVERIFY(clickAccount(*w, QStringLiteral("QMX7软件")));
        QCOMPARE(name->text(), nameBefore);
        QCOMPARE(password->text(), passwordBefore);
        QCOMPARE(superRadio->isChecked(), superBefore);
        QCOMPARE(businessRadio->isChecked(), businessBefore);
        QVERIFY(m_script->shown().isEmpty());
    }

    void selectingAsSuperFillsNameAndPermission()
    {
        QVERIFY(writeAccountFile(adminDatabasePath(), {{QStringLiteral("小王"), "2", false}}));
        auto w = startedWindow();
        QVERIFY(w);
        QVERIFY(logIn(*w, QStringLiteral("QMX7软件"), QStringLiteral("908070")));
        auto *name = control<QLineEdit>(w.get(), "编辑框添加管理员");
        auto *password = control<QLineEdit>(w.get(), "编辑框添加管理员密码");
        auto *superRadio = control<QRadioButton>(w.get(), "单选框超级");
        auto *businessRadio = control<QRadioButton>(w.get(), "单选框业务");
        // A typed password that the selection must clear.
        typeInto(password, QStringLiteral("typed"));

        // Selecting fills in the name and the account's right; the password box is emptied, not
        // filled with the stored value.
        QVERIFY(clickAccount(*w, QStringLiteral("小王")));
        QCOMPARE(name->text(), QStringLiteral("小王"));
        QVERIFY(password->text().isEmpty());
        QVERIFY(!superRadio->isChecked());
        QVERIFY(businessRadio->isChecked());

        QVERIFY(clickAccount(*w, QStringLiteral("QMX7软件")));
        QCOMPARE(name->text(), QStringLiteral("QMX7软件"));
        QVERIFY(superRadio->isChecked());
        QVERIFY(!businessRadio->isChecked());
        QVERIFY(m_script->shown().isEmpty());

        // Taking the selection away is a selection of nothing.
        m_script->answerOk();
        auto *list = control<QListWidget>(w.get(), "列表框管理员");
        const QRect rect = list->visualItemRect(list->item(0));
        // Item 0 is the default account, selected just before; a Ctrl+click on it deselects it,
        // which counts as selecting nothing and shows one exclamation message, answered by the
        // queued OK.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
        QVERIFY(list->selectedItems().isEmpty());
        QCOMPARE(m_script->texts(), QStringList{QStringLiteral("没有选中想要操作的内容")});
        QCOMPARE(m_script->shown().first().kind, MessageKind::OkExclamation);
    }
};

// QTEST_MAIN builds the application object the widgets need and runs every private slot; the moc
// include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestAdminWindow)
#include "tst_adminwindow.moc"
