// Guessing costs time at the login window: wrong passwords per account make the next attempt
// wait, kept in the account file across restarts; the initial password is pointed out after login.
#include "support/deskshell.h"

#include "store/rekey.h"
#include "ui/notice.h"

#include <QDateTime>
#include <QMessageBox>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::LoginWindow;
using md::ui::MessageKind;

namespace {

const QString kWrongPassword = QStringLiteral("密码不正确");

QWidget *initialPasswordNotice()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == admindb::kInitialPasswordNoticeName && w->isVisible())
            return w;
    return nullptr;
}

// What came first after a login: the main window's first paint or the note's showing.
class SessionOrder final : public QObject
{
public:
    SessionOrder() { QCoreApplication::instance()->installEventFilter(this); }
    ~SessionOrder() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        const auto *w = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && qobject_cast<desk::MainWindow *>(w->window()) &&
            !seen.contains(QStringLiteral("window painted")))
            seen.append(QStringLiteral("window painted"));
        if (event->type() == QEvent::Show && w->objectName() == admindb::kInitialPasswordNoticeName)
            seen.append(QStringLiteral("note"));
        return false;
    }
};

} // namespace

class TestLoginWait : public QObject
{
    Q_OBJECT

    ShopTemplate m_templates;
    std::unique_ptr<TempRunDir> m_dir;

    // A desk started on the current run directory with its login window up.
    std::unique_ptr<DeskApp> startedDesk()
    {
        auto desk = std::make_unique<DeskApp>();
        if (!desk->start())
            return nullptr;
        desk->loginWindow()->waitForAdministratorList();
        return desk;
    }

    // Wrong passwords typed at the login window, each answered, each a minute after the last (no
    // wait left).
    void failTimes(AccountClock &clock, ui::MessageScript &script, LoginWindow *login,
                   const QString &name, int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.advance(60000);
            script.answerOk();
            typeAndLogIn(login, name, QStringLiteral("猜错了"));
        }
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_templates.isValid()); }

    void init()
    {
        m_dir = std::make_unique<TempRunDir>();
        QVERIFY(m_templates.copyAccountFile(m_dir->path()));
        QVERIFY(m_templates.copyMemberFile(m_dir->path()));
        QVERIFY(addAccount(QStringLiteral("张三"), QStringLiteral("111"), true));
        QVERIFY(addAccount(QStringLiteral("李四"), QStringLiteral("222"), false));
    }

    void cleanup()
    {
        records().closeAll();
        records().dropConnections();
        m_dir.reset();
    }

    void waitsGrowWithWrongPasswords_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("first slip") << 1 << 0;
        QTest::newRow("second slip") << 2 << 0;
        QTest::newRow("third") << 3 << 1;
        QTest::newRow("fourth") << 4 << 2;
        QTest::newRow("fifth") << 5 << 4;
        QTest::newRow("seventh") << 7 << 16;
        QTest::newRow("eighth") << 8 << 30;
        QTest::newRow("fiftieth") << 50 << 30;
    }

    void waitsGrowWithWrongPasswords()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(admindb::waitAfterFailures(failures), seconds);
    }

    // The wait refuses even the right password, unchecked; when it has run out the right password
    // logs in and the count starts afresh.
    void rightPasswordIsRefusedWhileTheWaitRuns()
    {
        AccountClock clock;
        ui::MessageScript script;
        auto desk = startedDesk();
        QVERIFY(desk);
        LoginWindow *login = desk->loginWindow();

        failTimes(clock, script, login, QStringLiteral("张三"), 4);
        QCOMPARE(script.texts(), QStringList(4, kWrongPassword)); // the Part's own message stays
        script.clear();

        clock.advance(1500); // two seconds after the fourth: half a second is left
        script.answerOk();
        typeAndLogIn(login, QStringLiteral("张三"), QStringLiteral("111"));
        QVERIFY(!desk->mainWindow());
        QCOMPARE(script.shown().size(), 1);
        QCOMPARE(script.shown().first().text, QStringLiteral("密码错误次数过多，请 1 秒后再试"));
        QCOMPARE(script.shown().first().text, admindb::waitText(1));
        QCOMPARE(script.shown().first().kind, MessageKind::OkExclamation);
        QVERIFY(passwordBox(login)->text().isEmpty());
        script.clear();

        // Another account is not held up by this one's wrong passwords.
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("李四")).value(), 0);

        clock.advance(500);
        typeAndLogIn(login, QStringLiteral("张三"), QStringLiteral("111"));
        QVERIFY(desk->mainWindow());
        QVERIFY(script.shown().isEmpty());
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("张三")).value(), 0);
        desk->mainWindow()->close();
        QTRY_VERIFY(login->isVisible());

        // Afresh: two slips are free again (at once, no minute between them).
        for (int i = 0; i < 2; ++i) {
            script.answerOk();
            typeAndLogIn(login, QStringLiteral("张三"), QStringLiteral("猜错了"));
        }
        typeAndLogIn(login, QStringLiteral("张三"), QStringLiteral("111"));
        QVERIFY(desk->mainWindow());
        QCOMPARE(script.texts(), QStringList(2, kWrongPassword));
    }

    // The count is in gly.dat: a restart of the desk does not reset it.
    void restartKeepsTheCount()
    {
        AccountClock clock;
        {
            ui::MessageScript script;
            auto desk = startedDesk();
            QVERIFY(desk);
            failTimes(clock, script, desk->loginWindow(), QStringLiteral("李四"), 8);
        }
        records().closeAll();
        records().dropConnections();

        clock.advance(29000);
        ui::MessageScript script;
        script.answerOk();
        auto desk = startedDesk();
        QVERIFY(desk);
        typeAndLogIn(desk->loginWindow(), QStringLiteral("李四"), QStringLiteral("222"));
        QVERIFY(!desk->mainWindow());
        QCOMPARE(script.texts(), QStringList{QStringLiteral("密码错误次数过多，请 1 秒后再试")});

        // The ninth wrong password, after the wait, costs the longest wait again.
        clock.advance(1000);
        failTimes(clock, script, desk->loginWindow(), QStringLiteral("李四"), 1);
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("李四")).value(), 30);
    }

    // A clock set back does not lock an account for longer than its wait.
    void clockSetBackDoesNotLockLonger()
    {
        AccountClock clock;
        ui::MessageScript script;
        auto desk = startedDesk();
        QVERIFY(desk);
        failTimes(clock, script, desk->loginWindow(), QStringLiteral("张三"), 3);
        clock.advance(-3600 * 1000);
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("张三")).value(), 1);
    }

    // Unknown names and the other checks count nothing: there is no account to guard.
    void unknownNameCountsNothing()
    {
        AccountClock clock;
        ui::MessageScript script;
        auto desk = startedDesk();
        QVERIFY(desk);
        failTimes(clock, script, desk->loginWindow(), QStringLiteral("王五"), 5);
        QCOMPARE(admindb::secondsToWait(adminDatabasePath(), QStringLiteral("王五")).value(), 0);
        QStringList tables;
        QVERIFY(records()
                    .querySnapshot(adminDatabasePath(), databaseKey(),
                                   QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                                  "name = 'login_failures'"),
                                   {},
                                   [&](const QVariantList &row) {
                                       tables.append(row.value(0).toString());
                                       return true;
                                   })
                    .ok());
        QCOMPARE(tables, QStringList{QStringLiteral("0")});
    }

    // The initial password: the session opens, with a note on how to choose another, at every
    // login until it is changed.
    void initialPasswordIsPointedOut()
    {
        ui::MessageScript script;
        auto desk = startedDesk();
        QVERIFY(desk);
        LoginWindow *login = desk->loginWindow();
        for (int session = 0; session < 2; ++session) {
            typeAndLogIn(login, admindb::kDefaultName, QStringLiteral("908070"));
            QVERIFY(desk->mainWindow());
            QTRY_VERIFY(initialPasswordNotice());
            auto *box = qobject_cast<QMessageBox *>(initialPasswordNotice());
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("信息："));
            QVERIFY(box->text().contains(QStringLiteral("【用户管理】")));
            QVERIFY(!box->isModal());
            desk->mainWindow()->close();
            QTRY_VERIFY(login->isVisible());
            QTRY_VERIFY(!initialPasswordNotice()); // it went with the session
        }

        // The note comes after the session's window is drawn, never in front of an empty one.
        {
            SessionOrder order;
            typeAndLogIn(login, admindb::kDefaultName, QStringLiteral("908070"));
            QVERIFY(desk->mainWindow());
            QTRY_VERIFY(initialPasswordNotice());
            QCOMPARE(order.seen, QStringList({"window painted", "note"}));
            desk->mainWindow()->close();
            QTRY_VERIFY(login->isVisible());
        }

        const Expected<admindb::Refusal> changed = admindb::modifyAccount(
            adminDatabasePath(),
            {1, admindb::kDefaultName, admindb::hashPassword(QStringLiteral("新密码9")), {}},
            memberbook::actor(admindb::kDefaultName));
        QVERIFY2(changed, qPrintable(changed.error()));
        typeAndLogIn(login, admindb::kDefaultName, QStringLiteral("新密码9"));
        QVERIFY(desk->mainWindow());
        QCoreApplication::processEvents();
        QVERIFY(!initialPasswordNotice());

        // An account with a password of its own is not told.
        desk->mainWindow()->close();
        QTRY_VERIFY(login->isVisible());
        typeAndLogIn(login, QStringLiteral("张三"), QStringLiteral("111"));
        QVERIFY(desk->mainWindow());
        QCoreApplication::processEvents();
        QVERIFY(!initialPasswordNotice());
        QVERIFY(script.shown().isEmpty());
    }
};

QTEST_MAIN(TestLoginWait)
#include "tst_loginwait.moc"
