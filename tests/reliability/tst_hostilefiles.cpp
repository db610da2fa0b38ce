// Hostile files in the run directory: the account file and the member file truncated, random,
// plain, keyed with another key, a directory or a link to nowhere; the configuration file and the
// installed version file full of junk. Both programs start with their real windows, show the
// messages the Parts give, fall back to the defaults, never crash, and never write over a file
// they could not read.
#include "admin/adminwindow.h"
#include "core/launcher.h"
#include "core/runpaths.h"
#include "desk/login/deskapp.h"
#include "desk/login/loginwindow.h"
#include "desk/main/mainwindow.h"
#include "rawfile.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

using namespace md;
using md::desk::DeskApp;
using md::desk::MainWindow;
using md::ui::MessageKind;

namespace {

// The account a good account file holds; every session in these tests logs in with this name and
// kDefaultPassword, and the plain template writes the same account by hand.
const QString kDefaultName = QStringLiteral("QMX7软件");
const QString kDefaultPassword = QStringLiteral("908070");
// Shown as an OK/Cancel question when the account file cannot be found; the tests answer Cancel,
// so the program gives up instead of creating a new file.
const QString kFirstStart = QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库");
// Shown as an OK/Cancel question at login when the member file cannot be found; the text holds a
// CR LF pair, so comparisons must keep it.
const QString kNoMemberFile = QStringLiteral("会员数据库不存在\r\n是否新建空的会员数据库？");
// Expected as the title, and somewhere in the banner, whenever the configuration file gives no
// value of its own.
const QString kStudio = QStringLiteral("禾川软件开发工作室");
// Put in MEMBERDESK_DB_KEY only while makeTemplates builds the other-key files; the variable is
// unset again before any test runs.
const QString kOtherKey = QStringLiteral("另一把钥匙");

// Every helper goes through this one shared store, so connections it keeps open outlive a single
// test unless cleanup closes and drops them.
store::RecordStore &records()
{
    return store::RecordStore::instance();
}

// The INI files are GB18030 bytes, so data rows are built from encoded text joined with raw bytes
// that no valid text could produce.
QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// What a path is now, without following a link: enough to tell that nothing wrote over it.
struct PathState
{
    // Checked in this order by stateOf: link first, then directory, then missing, then plain file.
    QString kind; // "missing", "file", "directory", "link"
    // A link's target, or a directory's entry names joined with '|', so a file appearing inside
    // the directory changes the state.
    QString target;
    // The whole contents, filled only for the "file" kind.
    QByteArray bytes;
    // Compares all three fields, so a test can require a path to be exactly as it was before the
    // programs ran.
    bool operator==(const PathState &) const = default;
};

// The link check must come first: QFileInfo follows links for isDir and exists, so a dangling link
// would otherwise read as "missing" and a link to a directory as "directory".
PathState stateOf(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return {QStringLiteral("link"), info.symLinkTarget(), {}};
    if (info.isDir())
        return {QStringLiteral("directory"),
                QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u'|'),
                {}};
    if (!info.exists())
        return {QStringLiteral("missing"), {}, {}};
    return {QStringLiteral("file"), {}, reliability::fileBytes(path)};
}

// Truncates and rewrites in place instead of removing and re-creating, so the path keeps being the
// same file; fails on an open error or a short write, for example when path is a directory.
bool overwrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The run directory's entries, but the journal files a database keeps while it is open.
QStringList runDirectoryEntries()
{
    // Entries that come and go with an open connection are dropped, so a before/after comparison
    // sees only files the programs created or removed.
    QStringList entries;
    for (const QString &e :
         QDir(runDirectory()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (!e.endsWith(QLatin1String("-wal")) && !e.endsWith(QLatin1String("-shm")))
            entries.append(e);
    return entries;
}

// Returns null, with a warning that names the control, when root is null or has no child of that
// name and type; T defaults to QWidget.
template <typename T = QWidget> T *child(const QWidget *root, const char *name)
{
    T *w = root ? root->findChild<T *>(QString::fromUtf8(name)) : nullptr;
    if (!w)
        qWarning("no control %s", name);
    return w;
}

// Clears both boxes first so text from an earlier attempt cannot join the new one, then presses
// the login button as an operator would.
void typeAndLogIn(QWidget *login, const QString &name, const QString &password)
{
    auto *names = child<QComboBox>(login, "组合框_用户名");
    names->clearEditText();
    names->lineEdit()->insert(name);
    auto *pass = child<QLineEdit>(login, "编辑框_登录密码");
    pass->clear();
    pass->insert(password);
    QTest::mouseClick(child<QPushButton>(login, "按钮登陆"), Qt::LeftButton);
}

// index is a position in the toolbar's action list, such as MainWindow::MembersButton; the click
// goes to the button Qt made for that action.
void clickToolbar(MainWindow *main, int index)
{
    auto *toolbar = child<QToolBar>(main, "工具条1");
    QTest::mouseClick(toolbar->widgetForAction(toolbar->actions().at(index)), Qt::LeftButton);
}

// Return after the text fires the box's own enter handling, the same path a typed card number
// takes.
void enter(QWidget *root, const char *box, const QString &text)
{
    auto *e = child<QLineEdit>(root, box);
    e->setText(text);
    QTest::keyClick(e, Qt::Key_Return);
}

// Every box the script saw, as "text" or "text [kind]" for a kind other than plain OK.
QStringList shownTexts(const ui::MessageScript &script)
{
    // A question, for example, comes out as the text followed by " [n]", with n the integer value
    // of MessageKind::OkCancelQuestion.
    QStringList out;
    for (const ui::ShownMessage &m : script.shown())
        out.append(m.kind == MessageKind::Ok ? m.text
                                             : m.text + QStringLiteral(" [%1]").arg(int(m.kind)));
    return out;
}

} // namespace

// Each test copies the good templates into a fresh run directory, spoils one file, drives the real
// windows through ui::MessageScript, and then requires that the spoiled path and the run
// directory's entries are exactly as they were.
class TestHostileFiles : public QObject
{
    Q_OBJECT

private:
    // Holds the good, plain and other-key subdirectories built once in initTestCase and copied
    // from by every test.
    QTemporaryDir m_templates;
    // Counts each damaged database and each hostile INI row; reported in cleanupTestCase.
    int m_hostileInputs = 0;

    // For example ("good", "gly.dat") gives good/gly.dat inside the template directory.
    QString templatePath(const QString &variant, const QString &name) const
    {
        return m_templates.filePath(variant + QLatin1Char('/') + name);
    }

    // Writes two members into whichever file the store has open at the moment, so each caller
    // opens the member file just before calling it.
    static bool addMembers()
    {
        // Twelve values per member; the second leaves two of them empty.
        const QList<QStringList> members{{"0", "7001", "甲", "男", "13500000001", "次数卡", "5",
                                          "100", kDefaultName, "100", "2020年1月1日", "1"},
                                         {"0", "7002", "乙", "女", "13500000002", "储蓄卡", "",
                                          "300", kDefaultName, "300", "2020年1月1日", ""}};
        // The lambda's Status becomes the transaction's result, so any failing step makes the
        // whole addition report failure.
        const Status written = records().inTransaction([&] {
            for (const QStringList &m : members) {
                Status s = records().addBlankRecord();
                // Value i goes to field i + 1, since fields are numbered from 1; the loop stops at
                // the first failed write.
                for (int i = 0; s && i < m.size(); ++i)
                    s = records().modify({{i + 1, m.at(i)}});
                if (!s)
                    return s;
            }
            return Status::success();
        });
        return written.ok();
    }

    // The good files, a plain (unencrypted) copy of each, and a copy keyed with another key.
    bool makeTemplates()
    {
        // All three subdirectories must exist before any file is made in them.
        for (const char *variant : {"good", "plain", "other-key"})
            if (!QDir().mkpath(m_templates.filePath(QString::fromLatin1(variant))))
                return false;
        const QString good = QStringLiteral("good");
        // The good pair goes through the programs' own create and initialise paths, so it is
        // encrypted as they expect.
        bool ok = admindb::create(templatePath(good, "gly.dat"), admindb::Layout::FourFields) &&
                  memberdb::initialise(templatePath(good, "thy.dat")).created &&
                  memberdb::open(templatePath(good, "thy.dat")).ok() && addMembers();
        // No connection may stay open on a template, since copyGoodFiles copies these files
        // directly.
        records().dropConnections();

        // The plain account file is built straight from the field list with the same default
        // account, hashed password and super flag, but without admindb::create.
        const QString plain = QStringLiteral("plain");
        ok = ok &&
             records().create(templatePath(plain, "gly.dat"),
                              admindb::fieldList(admindb::Layout::FourFields)) &&
             records().open(templatePath(plain, "gly.dat")) && records().inTransaction([] {
                 Status s = records().addBlankRecord();
                 if (s)
                     s = records().writeField(admindb::kFieldName, kDefaultName);
                 if (s)
                     s = records().writeField(admindb::kFieldPassword,
                                              admindb::hashPassword(kDefaultPassword));
                 if (s)
                     s = records().writeField(admindb::kFieldSuper, true);
                 return s;
             });
        // Closes the account file so that addMembers below writes into the plain member file,
        // which is opened next.
        records().closeAll();
        ok = ok && records().create(templatePath(plain, "thy.dat"), memberdb::fieldList()) &&
             records().open(templatePath(plain, "thy.dat")) && addMembers();
        records().dropConnections();

        // With the other key in place, admindb and memberdb produce files that the programs, run
        // later without the variable, cannot read with their own key.
        qputenv("MEMBERDESK_DB_KEY", kOtherKey.toUtf8());
        const QString other = QStringLiteral("other-key");
        ok = ok && admindb::create(templatePath(other, "gly.dat"), admindb::Layout::FourFields) &&
             memberdb::initialise(templatePath(other, "thy.dat")).created &&
             memberdb::open(templatePath(other, "thy.dat")).ok() && addMembers();
        records().dropConnections();
        // Unset before returning, so no test that follows inherits the other key.
        qunsetenv("MEMBERDESK_DB_KEY");
        return ok;
    }

    // QFile::copy does not overwrite an existing file, so this relies on each test's run directory
    // starting empty.
    bool copyGoodFiles() const
    {
        for (const char *name : {"gly.dat", "thy.dat"})
            if (!QFile::copy(templatePath(QStringLiteral("good"), QString::fromLatin1(name)),
                             runDirectory() + QLatin1Char('/') + QString::fromLatin1(name)))
                return false;
        return true;
    }

    // Turns the file at path into the hostile kind. Byte kinds overwrite the file in place (as a
    // copy over it does), so a connection kept open meets the new bytes on the same file.
    bool damage(const QString &path, const QString &kind)
    {
        // Counted before the kind is checked, so every call counts once.
        ++m_hostileInputs;
        const QString name = QFileInfo(path).fileName();
        // Read first so "truncated" can keep exactly half: an 8192-byte file becomes 4096 bytes.
        const QByteArray good = reliability::fileBytes(path);
        if (kind == QLatin1String("truncated"))
            return QFile::resize(path, good.size() / 2);
        if (kind == QLatin1String("empty"))
            return QFile::resize(path, 0);
        if (kind == QLatin1String("random")) {
            // 16384 bytes filled as 4096 32-bit words from a fixed seed, so every run sees the
            // same noise.
            QByteArray noise(16384, Qt::Uninitialized);
            QRandomGenerator random(20240102);
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            return overwrite(path, noise);
        }
        // The template of the same name and kind, overwritten in place like the byte kinds above.
        if (kind == QLatin1String("plain") || kind == QLatin1String("other-key"))
            return overwrite(path, reliability::fileBytes(templatePath(kind, name)));
        // The remaining kinds replace the file with something else, so the file has to go first.
        if (!QFile::remove(path))
            return false;
        if (kind == QLatin1String("directory"))
            return QDir().mkdir(path) && overwrite(path + QStringLiteral("/inside.txt"), "kept");
        if (kind == QLatin1String("dangling link"))
            return QFile::link(runDirectory() + QStringLiteral("/nowhere.dat"), path);
        return false;
    }

    // Seven rows, each named after its kind, shared by the account file and member file tests.
    static void addDatabaseKinds()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind :
             {"truncated", "empty", "random", "plain", "other-key", "directory", "dangling link"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // The member page's and the swipe page's handlers on the member file: every one of them
    // says only `expected`.
    static void useEveryMemberHandler(MainWindow *main, ui::MessageScript &script,
                                      const QString &expected)
    {
        // Each step must raise exactly one box with the expected text; the script is cleared
        // afterwards so the next step starts from nothing.
        const auto saysOnly = [&script, &expected](const char *what) {
            // A failed check inside the lambda returns from the lambda alone, so callers look at
            // currentTestFailed after this helper.
            QVERIFY2(shownTexts(script) == QStringList{expected},
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                             shownTexts(script).join(u'|'))));
            script.clear();
        };
        // Each step queues one OK, answering the single box it is expected to raise.
        script.answerOk();
        clickToolbar(main, MainWindow::MembersButton);
        saysOnly("member list");
        script.answerOk();
        enter(main, "编辑框_入会卡号", QStringLiteral("7001"));
        saysOnly("member lookup");
        // Without a member file the lookup never offers the enrolment.
        QVERIFY(!child<QPushButton>(main, "按钮_添加会员")->isEnabled());

        script.answerOk();
        clickToolbar(main, MainWindow::SwipeButton);
        saysOnly("swipe list");
        script.answerOk();
        enter(main, "编辑框_刷卡号", QStringLiteral("7001"));
        saysOnly("card lookup");
        child<QCheckBox>(main, "选择框_自动刷卡")->setChecked(true);
        script.answerOk();
        enter(main, "编辑框_刷卡号", QStringLiteral("7001"));
        saysOnly("automatic swipe");
        child<QCheckBox>(main, "选择框_自动刷卡")->setChecked(false);
        script.answerOk();
        QTest::mouseClick(child<QPushButton>(main, "按钮_手动刷卡"), Qt::LeftButton);
        saysOnly("manual swipe");
        script.answerOk();
        child<QLineEdit>(main, "编辑框_查询内容")->setText(QStringLiteral("7001"));
        QTest::mouseClick(child<QPushButton>(main, "按钮_会员信息查询"), Qt::LeftButton);
        // The query's box appears later, through the event loop, so this waits for it before
        // checking.
        QTRY_VERIFY(!script.shown().isEmpty());
        saysOnly("member query");
    }

    // Closes the session's main window and waits for the session end to be carried out.
    static void endSession(DeskApp &desk)
    {
        // The spy is made before the close, so a sessionEndDone emitted during close() is still
        // counted.
        QSignalSpy done(&desk, &DeskApp::sessionEndDone);
        desk.mainWindow()->close();
        QTRY_COMPARE(done.count(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Windows close during sessions; without this the application could quit when the last one
        // closes.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(makeTemplates());
        // Nothing here may start another program.
        launcher::setStartHook([](const QString &program, const QStringList &) {
            return Status::failure(QStringLiteral("would start ") + program);
        });
    }

    void cleanupTestCase()
    {
        // Removes the hook so it cannot outlive this test object.
        launcher::setStartHook({});
        qInfo("hostile inputs tried: %d", m_hostileInputs);
    }

    void cleanup()
    {
        // Runs after every row, so the next row's run directory starts with no connection left on
        // the old files.
        records().closeAll();
        records().dropConnections();
    }

    // --- gly.dat ----------------------------------------------------------------------------

    void hostileAccountFile_data() { addDatabaseKinds(); }

    void hostileAccountFile()
    {
        QFETCH(QString, kind);
        test::TempRunDir dir;
        QVERIFY(copyGoodFiles());
        const QString path = adminDatabasePath();
        // A dangling link reads as a missing file; a directory gets the missing text too, every
        // other kind the damaged text.
        const bool missing = kind == QLatin1String("dangling link");
        const QString expected = missing || kind == QLatin1String("directory")
                                     ? memberdb::kFileMissing
                                     : memberdb::kFileDamaged;
        ui::MessageScript script;

        // A session under way when the file goes bad: the member confirmation and the login
        // window it returns to.
        {
            // A session opened on good files and brought to the member lookup before anything is
            // spoiled.
            DeskApp desk;
            QVERIFY(desk.start());
            desk.loginWindow()->waitForAdministratorList();
            typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
            MainWindow *main = desk.mainWindow();
            QVERIFY(main);
            clickToolbar(main, MainWindow::MembersButton);
            enter(main, "编辑框_入会卡号", QStringLiteral("7001"));
            QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));

            // Spoils the file under the running session and its open connection.
            QVERIFY(damage(path, kind));
            QTest::mouseClick(child<QPushButton>(main, "按钮_会员信息修改"), Qt::LeftButton);
            QWidget *confirm = nullptr;
            // The confirmation is modal and shows up through the event loop, so its pointer is
            // taken inside the retry loop.
            QTRY_VERIFY((confirm = QApplication::activeModalWidget()));
            child<QLineEdit>(confirm, "编辑框_验证密码")->setText(kDefaultPassword);
            script.answerOk();
            // Checking the password reads the account file, which is now bad, so exactly one box
            // with the expected text must appear.
            QTest::mouseClick(child<QPushButton>(confirm, "按钮1"), Qt::LeftButton);
            QCOMPARE(shownTexts(script), QStringList{expected});
            script.clear();
            confirm->close();

            // Back at the login window: the list stays as it was, the login says what is wrong;
            // a missing file is the first start, declined here.
            if (missing)
                script.answerCancel();
            endSession(desk);
            if (missing) {
                QCOMPARE(shownTexts(script),
                         QStringList{kFirstStart + QStringLiteral(" [%1]").arg(
                                                       int(MessageKind::OkCancelQuestion))});
                // Declining the first start ends the desk.
                QTRY_VERIFY(desk.hasEnded());
            } else {
                QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
                script.answerOk();
                typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
                QCOMPARE(shownTexts(script), QStringList{expected});
                // The failed login leaves no main window behind.
                QVERIFY(!desk.mainWindow());
            }
            script.clear();
        }
        // With every connection dropped, this snapshot is the bad file that later starts must
        // leave untouched.
        records().dropConnections();
        const PathState damaged = stateOf(path);
        const QStringList entries = runDirectoryEntries();

        // A fresh start of the desk on the bad file.
        {
            // Without an account file, start() asks the first-start question and fails after the
            // queued Cancel.
            if (missing)
                script.answerCancel();
            DeskApp desk;
            const bool started = desk.start();
            if (missing) {
                QVERIFY(!started);
                QCOMPARE(script.texts(), QStringList{kFirstStart});
            } else {
                QVERIFY(started);
                desk.loginWindow()->waitForAdministratorList();
                QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
                // A bad account file yields an empty name list, with no box.
                QCOMPARE(child<QComboBox>(desk.loginWindow(), "组合框_用户名")->count(), 0);
                script.answerOk();
                typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
                QCOMPARE(shownTexts(script), QStringList{expected});
                QVERIFY(!desk.mainWindow());
            }
            script.clear();
        }

        // The administrator tool: an empty list and a login that finds nothing, without a word;
        // a missing file is the first start, declined here.
        {
            if (missing)
                script.answerCancel();
            // The administrator tool on the same bad file: the same declined first start, or an
            // empty list and a silent failed login.
            admin::AdminWindow tool;
            const bool started = tool.startUp();
            if (missing) {
                QVERIFY(!started);
                QCOMPARE(script.texts(), QStringList{kFirstStart});
            } else {
                QVERIFY(started);
                QCOMPARE(child<QListWidget>(&tool, "列表框管理员")->count(), 0);
                QVERIFY(!tool.logIn(kDefaultName, kDefaultPassword));
                QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
            }
            script.clear();
        }

        records().dropConnections();
        // Neither program may have written over the bad path or left new files in the run
        // directory.
        QCOMPARE(stateOf(path), damaged);
        QCOMPARE(runDirectoryEntries(), entries);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
    }

    // --- thy.dat ----------------------------------------------------------------------------

    void hostileMemberFile_data() { addDatabaseKinds(); }

    void hostileMemberFile()
    {
        QFETCH(QString, kind);
        test::TempRunDir dir;
        QVERIFY(copyGoodFiles());
        const QString path = memberDatabasePath();
        // As for the account file: missing for the link and directory kinds, damaged for the rest.
        const bool missing = kind == QLatin1String("dangling link");
        const QString expected = missing || kind == QLatin1String("directory")
                                     ? memberdb::kFileMissing
                                     : memberdb::kFileDamaged;
        ui::MessageScript script;

        // A session that has used the file when it goes bad under it: a swipe and a top-up
        // under way must not write into whatever is there now.
        {
            DeskApp desk;
            QVERIFY(desk.start());
            desk.loginWindow()->waitForAdministratorList();
            typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
            MainWindow *main = desk.mainWindow();
            QVERIFY(main);
            // A swipe on card 7001 while the file is good must succeed, proving the session has
            // really used the file.
            enter(main, "编辑框_刷卡号", QStringLiteral("7001"));
            script.answerOk();
            QTest::mouseClick(child<QPushButton>(main, "按钮_手动刷卡"), Qt::LeftButton);
            QCOMPARE(script.texts(), QStringList{QStringLiteral("刷卡成功")});
            script.clear();
            clickToolbar(main, MainWindow::MembersButton);
            // Card 7002 with an amount of 10, ready for a top-up that will only be pressed after
            // the file is spoiled.
            enter(main, "编辑框_入会卡号", QStringLiteral("7002"));
            child<QLineEdit>(main, "编辑框_入金额")->setText(QStringLiteral("10"));
            QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));

            QVERIFY(damage(path, kind));
            // Taken right after the damage: the four steps below must leave the path exactly like
            // this.
            const PathState damaged = stateOf(path);
            // Four OKs, one for each step that finds the file bad.
            script.answerOk(4);
            // Each click and entry below is one of the four steps named in the comment further
            // down.
            QTest::mouseClick(child<QPushButton>(main, "按钮_添加会员"), Qt::LeftButton);
            clickToolbar(main, MainWindow::SwipeButton);
            enter(main, "编辑框_刷卡号", QStringLiteral("7001"));
            QTest::mouseClick(child<QPushButton>(main, "按钮_手动刷卡"), Qt::LeftButton);
            // Each of the four steps (top-up, swipe list, lookup, swipe) finds the file bad.
            QCOMPARE(shownTexts(script), QStringList(4, expected));
            script.clear();
            endSession(desk);
            QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
            // Closing the login window ends the desk, so no other window is left open.
            desk.loginWindow()->close();
            QTRY_VERIFY(desk.hasEnded());
            records().dropConnections();
            QCOMPARE(stateOf(path), damaged);
        }
        // The final state after the first session; the fresh start below must not change it.
        const PathState damaged = stateOf(path);
        const QStringList entries = runDirectoryEntries();

        // A fresh start on the bad file: the session opens, and every handler says what is wrong.
        {
            DeskApp desk;
            QVERIFY(desk.start());
            desk.loginWindow()->waitForAdministratorList();
            // The two answers are queued in the order the boxes come: the missing-file question
            // first, then the swipe page's box.
            if (missing)
                script.answerCancel(); // no new member file
            script.answerOk();         // the swipe page the session starts on
            typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
            MainWindow *main = desk.mainWindow();
            QVERIFY(main);
            // For a missing file the declined question comes before the expected text.
            QStringList first{expected};
            if (missing)
                first.prepend(kNoMemberFile +
                              QStringLiteral(" [%1]").arg(int(MessageKind::OkCancelQuestion)));
            QCOMPARE(shownTexts(script), first);
            script.clear();
            useEveryMemberHandler(main, script, expected);
            // A failure inside useEveryMemberHandler ends only that helper, so the test stops
            // here.
            if (QTest::currentTestFailed())
                return;
            endSession(desk);
            QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
            // Ending the session shows the login window again.
            QVERIFY(desk.loginWindow()->isVisible());
        }

        records().dropConnections();
        QCOMPARE(stateOf(path), damaged);
        QCOMPARE(runDirectoryEntries(), entries);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
    }

    // --- 配置文件.ini -------------------------------------------------------------------------

    void hostileConfigurationFile_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: see kind
        QTest::addColumn<QString>("kind");     // file, directory, dangling link
        QTest::addColumn<QString>("banner");   // a regular expression
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QByteArray>("afterClick"); // the file after a click on 选择框_自动刷卡
        QTest::addColumn<bool>("relogin");

        // Each row is built from these three encoded lines plus raw bytes.
        const QByteArray section = gbk(QStringLiteral("[软件配置]\r\n"));
        const QByteArray title = gbk(QStringLiteral("软件标题=标题照常\r\n"));
        const QByteArray switchedOn = gbk(QStringLiteral("自动刷卡=真\r\n"));
        const QString anyBanner = QRegularExpression::escape(kStudio);

        {
            // Invalid bytes before the section, inside the banner value and in a key: the banner
            // keeps its valid characters with replacement characters where invalid bytes stood,
            // the title line after it still reads, and a click appends the switched-on key after
            // the last line.
            const QByteArray head = QByteArray("\xff\xfe\x80\x81\r\n") + section +
                                    gbk(QStringLiteral("软件启动标语=坏")) +
                                    QByteArray("\xff\x80") + gbk(QStringLiteral("字\r\n")) +
                                    QByteArray("\x81\x39\xff=\xfe\r\n");
            QTest::newRow("invalid GB18030 bytes")
                << head + title << "file" << QStringLiteral("^坏\\x{FFFD}+字$") << "标题照常"
                << false << head + title + switchedOn << true;
        }
        {
            // NUL bytes inside lines and a key made of NUL: the banner keeps its NUL as U+0000,
            // the file starts switched on, and the click writes the off value in place of that
            // line.
            const QByteArray head = section + QByteArray("\0\0\0\r\n", 5) +
                                    gbk(QStringLiteral("软件启动标语=前")) + QByteArray(1, '\0') +
                                    gbk(QStringLiteral("后\r\n")) + QByteArray("\0=\0\r\n", 5) +
                                    title;
            QTest::newRow("NUL bytes")
                << head + switchedOn << "file" << QStringLiteral("^前\\x{0}后$") << "标题照常"
                << true << head + gbk(QStringLiteral("自动刷卡=假\r\n")) << true;
        }
        {
            // Two lines of 10 << 20 bytes each: the banner shows only a run of x of the length in
            // the pattern, and the title after both lines still reads.
            const QByteArray head = section + gbk(QStringLiteral("软件启动标语=")) +
                                    QByteArray(10 << 20, 'x') + "\r\n" + QByteArray(10 << 20, 'y') +
                                    "\r\n" + title;
            QTest::newRow("10 MB lines") << head << "file" << QStringLiteral("^x{10239}$")
                                         << "标题照常" << false << head + switchedOn << true;
        }
        {
            // Repeated keys and sections: the first section's first values win, so the title is
            // the first one, automatic stays off and the return to the login window stays off; the
            // click writes its key into the first section.
            const QByteArray first =
                section + gbk(QStringLiteral("软件标题=第一\r\n软件标题=第二\r\n重新登录=假\r\n"));
            const QByteArray rest = section +
                                    gbk(QStringLiteral("软件标题=第三\r\n自动刷卡=真\r\n"
                                                       "软件启动标语=后一节\r\n")) +
                                    section;
            QTest::newRow("duplicate keys and sections")
                << first + rest << "file" << anyBanner << "第一" << false
                << first + switchedOn + rest << false;
        }
        // A directory and a dangling link cannot be read: defaults apply, and an empty afterClick
        // means the click must fail with an error box.
        QTest::newRow("directory")
            << QByteArray() << "directory" << anyBanner << kStudio << false << QByteArray() << true;
        QTest::newRow("dangling link") << QByteArray() << "dangling link" << anyBanner << kStudio
                                       << false << QByteArray() << true;
    }

    void hostileConfigurationFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QFETCH(QString, banner);
        QFETCH(QString, title);
        QFETCH(bool, automatic);
        QFETCH(QByteArray, afterClick);
        QFETCH(bool, relogin);
        ++m_hostileInputs;

        test::TempRunDir dir;
        QVERIFY(copyGoodFiles());
        const QString path = configFilePath();
        // Puts the hostile thing at the configuration path, as the row's kind asks.
        if (kind == QLatin1String("file"))
            QVERIFY(overwrite(path, bytes));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(QFile::link(dir.file(QStringLiteral("nowhere.ini")), path));
        // Taken before the desk starts, so any write during reading shows up below.
        const PathState before = stateOf(path);

        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        const QString shownBanner =
            child<QLabel>(desk.loginWindow(), "透明标签_软件启动标语")->text();
        QVERIFY2(QRegularExpression(banner).match(shownBanner).hasMatch(),
                 qPrintable(shownBanner.left(80)));
        typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
        MainWindow *main = desk.mainWindow();
        QVERIFY(main);
        QCOMPARE(child<QLabel>(main, "透明标签_软件标题")->text(), title);
        auto *automaticBox = child<QCheckBox>(main, "选择框_自动刷卡");
        QCOMPARE(automaticBox->isChecked(), automatic);
        QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
        QCOMPARE(stateOf(path), before); // reading writes nothing

        // The operator's click writes its key, and only its key.
        if (afterClick.isEmpty())
            script.answerOk();
        // Clicks near the left edge at half height, inside the box's clickable area, so the click
        // changes its state.
        QTest::mouseClick(automaticBox, Qt::LeftButton, {}, QPoint(8, automaticBox->height() / 2));
        QCOMPARE(automaticBox->isChecked(), !automatic);
        if (afterClick.isEmpty()) {
            // The error names the configuration path and comes as an OkError box; the path itself
            // stays as before.
            QCOMPARE(shownTexts(script),
                     QStringList{QStringLiteral("数据保存失败\r\n配置文件无法读取：") + path +
                                 QStringLiteral(" [%1]").arg(int(MessageKind::OkError))});
            QCOMPARE(stateOf(path), before);
        } else {
            QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
            // The saved file must equal afterClick byte for byte: only the one key changed,
            // everything else kept.
            QVERIFY(reliability::fileBytes(path) == afterClick);
        }
        script.clear();

        endSession(desk);
        // The return to the login window follows the file's setting: each row expects it, except
        // the duplicate row, whose first section switches it off.
        QCOMPARE(!desk.hasEnded() && desk.loginWindow() && desk.loginWindow()->isVisible(),
                 relogin);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
    }

    // --- 图片/gx.ini --------------------------------------------------------------------------

    void hostileVersionFile_data()
    {
        // Same set-up as the configuration rows, but the check is only the version the About page
        // shows.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("version"); // a regular expression

        const QByteArray section = gbk(QStringLiteral("[更新内容]\r\n"));
        // Invalid bytes around the section and in a key: the valid version line after them is
        // still read.
        QTest::newRow("invalid GB18030 bytes")
            << QByteArray("\xff\xfe\r\n") + section + QByteArray("\x81\x30\r\n=\xff\r\n") +
                   gbk(QStringLiteral("版本号=1.5\r\n"))
            << "file"
            << "^1\\.5$";
        // A NUL inside the version value is kept as U+0000 between the digits.
        QTest::newRow("NUL bytes")
            << section + QByteArray("\0\0\0\r\n", 5) + gbk(QStringLiteral("版本号=2")) +
                   QByteArray("\0"
                              "3\r\n",
                              4)
            << "file"
            << "^2\\x{0}3$";
        // A 10 MB line before the key: the version shows only a run of 9 of the length in the
        // pattern.
        QTest::newRow("10 MB lines")
            << section + QByteArray(10 << 20, 'z') + "\r\n" + gbk(QStringLiteral("版本号=")) +
                   QByteArray(10 << 20, '9') + "\r\n"
            << "file"
            << "^9{10239}$";
        // The first version value of the first section wins, so later ones are ignored.
        QTest::newRow("duplicate keys and sections")
            << section + gbk(QStringLiteral("版本号=2.0\r\n版本号=3.0\r\n")) + section +
                   gbk(QStringLiteral("版本号=4.0\r\n"))
            << "file"
            << "^2\\.0$";
        // No recorded version: the program's own.
        const QString own = QLatin1Char('^') +
                            QRegularExpression::escape(QStringLiteral(MEMBERDESK_VERSION)) +
                            QLatin1Char('$');
        QTest::newRow("directory") << QByteArray() << "directory" << own;
        QTest::newRow("dangling link") << QByteArray() << "dangling link" << own;
    }

    void hostileVersionFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QFETCH(QString, version);
        ++m_hostileInputs;

        test::TempRunDir dir;
        QVERIFY(copyGoodFiles());
        const QString path = installedVersionPath();
        // The version file lives one directory down, which the run directory does not have until
        // it is made here.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (kind == QLatin1String("file"))
            QVERIFY(overwrite(path, bytes));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(QFile::link(dir.file(QStringLiteral("nowhere.ini")), path));
        const PathState before = stateOf(path);

        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
        MainWindow *main = desk.mainWindow();
        QVERIFY(main);
        // The About page reads the installed version file and shows the result in its version
        // label.
        clickToolbar(main, MainWindow::AboutButton);
        const QString shown = child<QLabel>(main, "标签_当前版本号")->text();
        QVERIFY2(QRegularExpression(version).match(shown).hasMatch(), qPrintable(shown.left(80)));
        QVERIFY2(script.shown().isEmpty(), qPrintable(shownTexts(script).join(u'|')));
        endSession(desk);
        // Only reading happened, so the version path must be exactly as it was.
        QCOMPARE(stateOf(path), before);
    }
};

// Builds a QApplication for the widgets and runs every private slot, with each data row as its own
// run.
QTEST_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
