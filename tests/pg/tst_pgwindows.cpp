// memberdesk and opsadmin on a PostgreSQL server of the test's own, through their real windows: a
// shift (login, swipes, an account added), and the server gone at the start, at the login and in
// the middle of a session.
#include "pgserver.h"
#include "support/adminfixture.h"
#include "support/deskshell.h"
#include "support/swipepage.h"

#include "admin/adminwindow.h"
#include "core/launcher.h"
#include "shop/admindb.h"
#include "store/pgconninfo.h"
#include "ui/offthread.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>

#include <memory>

#include <libpq-fe.h>

using namespace md;
using namespace md::test;
using md::admin::AdminWindow;
using md::desk::DeskApp;
using md::ui::MessageKind;

namespace {

const QString kDefaultName = QStringLiteral("QMX7软件");
const QString kDefaultPassword = QStringLiteral("908070");
const QString kCard = QStringLiteral("3101");

// Texts that would be wrong answers to an unreachable server: each offers to make a new file.
const QStringList kFirstStartOffers{QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库"),
                                    QStringLiteral("会员数据库不存在\r\n是否新建空的会员数据库？"),
                                    memberdb::kFileMissing};

QWidget *swipeControl(const DeskApp &desk, const QString &name)
{
    return desk.mainWindow() ? desk.mainWindow()->findChild<QWidget *>(name) : nullptr;
}

// The member's visits left, as stored on the server.
QString visitsLeft()
{
    return swipetest::field(swipetest::storedMembers(), 1, swipetest::Count);
}

} // namespace

class TestPgWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgServer> m_server;
    QString m_serverMissing;
    std::unique_ptr<TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_script;
    int m_databases = 0;

    // The server named as the messages name it.
    QString serverName() const
    {
        return QStringLiteral("127.0.0.1:%1/w%2").arg(m_server->port()).arg(m_databases);
    }

    // One message came up since the last clear, naming the server, and none offered a new file.
    void expectServerNamed(const char *where)
    {
        const QStringList texts = m_script->texts();
        QVERIFY2(texts.size() == 1, qPrintable(QStringLiteral("%1: %2").arg(
                                        QString::fromUtf8(where), texts.join(u" | "))));
        QVERIFY2(texts.first().contains(serverName()), qPrintable(texts.first()));
        QCOMPARE(m_script->shown().first().kind, MessageKind::OkError);
        for (const QString &offer : kFirstStartOffers)
            QVERIFY2(!texts.first().contains(offer), qPrintable(texts.first()));
        m_script->clear();
    }

    void logIn(DeskApp &desk)
    {
        desk.loginWindow()->waitForAdministratorList();
        typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
        QTRY_VERIFY(desk.mainWindow() && desk.mainWindow()->isVisible());
    }

    // A manual count-card swipe of two visits on the swipe page; the message it brought.
    QString swipeTwoVisits(DeskApp &desk)
    {
        m_script->clear();
        m_script->answerOk();
        qobject_cast<QCheckBox *>(swipeControl(desk, swipetest::kAutoBox))->setChecked(false);
        qobject_cast<QLineEdit *>(swipeControl(desk, swipetest::kUnitsBox))
            ->setText(QStringLiteral("2"));
        qobject_cast<QLineEdit *>(swipeControl(desk, swipetest::kCardBox))->setText(kCard);
        qobject_cast<QPushButton *>(swipeControl(desk, QStringLiteral("按钮_手动刷卡")))->click();
        const QStringList texts = m_script->texts();
        return texts.size() == 1 ? texts.first() : texts.join(u" | ");
    }

private Q_SLOTS:
    void initTestCase()
    {
        ui::installFontSubstitutions();
        QApplication::setQuitOnLastWindowClosed(false);
        m_serverMissing = PgServer::notInstalled();
        if (!m_serverMissing.isEmpty())
            return;
        m_server = std::make_unique<PgServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }

    // A new database per test holding the default account and one count card of ten visits.
    void init()
    {
        if (!m_server)
            QSKIP(qPrintable(m_serverMissing));
        m_dir = std::make_unique<TempRunDir>();
        const QString db = QStringLiteral("w%1").arg(++m_databases);
        QVERIFY2(m_server->createDatabase(db), qPrintable(m_server->error()));
        store::RecordStore::choose(m_server->connection(db));
        QVERIFY(admindb::create(adminDatabasePath(), admindb::Layout::FourFields));
        QVERIFY(memberdb::initialise(memberDatabasePath()).created);
        swipetest::addMembers(
            {{kCard, QStringLiteral("张三"), QStringLiteral("13800000001"), memberdb::kCountCard,
              QStringLiteral("10"), QStringLiteral("0"), QStringLiteral("0")}});
        records().closeAll();
        m_script = std::make_unique<ui::MessageScript>();
    }

    void cleanup()
    {
        if (m_script) {
            for (const ui::ShownMessage &m : m_script->unexpected())
                qWarning("unexpected message: %s", qPrintable(m.text));
            QVERIFY(m_script->unexpected().isEmpty());
        }
        m_script.reset();
        if (m_server && !m_server->isRunning())
            QVERIFY2(m_server->startAgain(), qPrintable(m_server->error()));
        Backends::reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    // Both programs as on the files: the accounts listed, a swipe journaled, an account added
    // in opsadmin that the desk's login then knows.
    void aShiftOnTheServer()
    {
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        QCOMPARE(listedNames(desk.loginWindow()), QStringList{kDefaultName});
        logIn(desk);

        QCOMPARE(swipeTwoVisits(desk), swipetest::kSwipeDone);
        QCOMPARE(visitsLeft(), QStringLiteral("8"));
        QVERIFY(swipetest::fileChecksOut());

        AdminWindow admin;
        QVERIFY(admin.startUp());
        admin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&admin));
        QVERIFY(md::test::logIn(admin, kDefaultName, kDefaultPassword));
        retype(control<QLineEdit>(&admin, "编辑框添加管理员"), QStringLiteral("小王"));
        retype(control<QLineEdit>(&admin, "编辑框添加管理员密码"), QStringLiteral("p"));
        QTest::mouseClick(control<QRadioButton>(&admin, "单选框业务"), Qt::LeftButton);
        m_script->clear();
        m_script->answerOk();
        QTest::mouseClick(control<QPushButton>(&admin, "按钮添加"), Qt::LeftButton);
        QCOMPARE(m_script->texts(), QStringList{QStringLiteral("管理员创建成功")});
        const Expected<QList<admindb::AuditRow>> audit = admindb::readAudit(adminDatabasePath());
        QVERIFY2(audit, qPrintable(audit.error()));
        QCOMPARE(audit->size(), 1);
        QCOMPARE(audit->first().account, QStringLiteral("小王"));

        const Expected<admindb::Check> check = admindb::checkFirstByName(
            adminDatabasePath(), QStringLiteral("小王"), QStringLiteral("p"));
        QVERIFY2(check, qPrintable(check.error()));
        QCOMPARE(check.value(), admindb::Check::Business);
    }

    // The server down when the desk starts and at the login: a message naming it, never the
    // offer to make new files; the desk keeps running and logs in once the server is back.
    void serverDownAtStartAndLogin()
    {
        QVERIFY(m_server->stop());
        m_script->answerOk();
        DeskApp desk;
        QVERIFY(desk.start());
        expectServerNamed("start");
        QVERIFY(desk.loginWindow()->isVisible());

        m_script->answerOk();
        typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
        expectServerNamed("login");
        QVERIFY(!desk.mainWindow());
        QVERIFY(desk.loginWindow()->isVisible());

        QVERIFY2(m_server->startAgain(), qPrintable(m_server->error()));
        logIn(desk);
        QVERIFY(m_script->texts().isEmpty());
        QCOMPARE(swipeTwoVisits(desk), swipetest::kSwipeDone);
        QCOMPARE(visitsLeft(), QStringLiteral("8"));
    }

    // opsadmin likewise: the server named, no offer of a new account file, and its login says
    // the server is gone rather than failing without a word.
    void serverDownForTheAdministratorTool()
    {
        QVERIFY(m_server->stop());
        m_script->answerOk();
        AdminWindow admin;
        QVERIFY(admin.startUp());
        expectServerNamed("start");
        admin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&admin));

        m_script->answerOk();
        QVERIFY(!admin.logIn(kDefaultName, kDefaultPassword));
        expectServerNamed("login");

        QVERIFY2(m_server->startAgain(), qPrintable(m_server->error()));
        QVERIFY(admin.logIn(kDefaultName, kDefaultPassword));
        QVERIFY(m_script->texts().isEmpty());
    }

    // The server answers but refuses the look-up of a file (the catalog closed to the desks'
    // role): its error at opsadmin's start and at the desk's login, never an offer to make the
    // files anew; the member is still there once the look-up works again.
    void lookUpRefusedAtStartAndLogin()
    {
        const QString db = QStringLiteral("w%1").arg(m_databases);
        const QString role = QStringLiteral("desk%1").arg(m_databases);
        (void)m_server->scalar(
            db, QStringLiteral("CREATE ROLE %1 LOGIN; GRANT USAGE ON SCHEMA public, \"gly.dat\", "
                               "\"thy.dat\" TO %1; GRANT ALL ON ALL TABLES IN SCHEMA public, "
                               "\"gly.dat\", \"thy.dat\" TO %1; GRANT ALL ON ALL SEQUENCES IN "
                               "SCHEMA public, \"gly.dat\", \"thy.dat\" TO %1; REVOKE SELECT ON "
                               "pg_catalog.pg_class FROM PUBLIC")
                    .arg(role));
        records().closeAll();
        records().dropConnections();
        store::RecordStore::choose(m_server->connection(db) + QStringLiteral(" user=") + role);
        const auto expectRefusal = [this](const char *where) {
            const QStringList texts = m_script->texts();
            QVERIFY2(texts.size() == 1, qPrintable(QStringLiteral("%1: %2").arg(
                                            QString::fromUtf8(where), texts.join(u" | "))));
            QVERIFY2(texts.first().contains(QStringLiteral("pg_class")), qPrintable(texts.first()));
            QCOMPARE(m_script->shown().first().kind, MessageKind::OkError);
            m_script->clear();
        };

        m_script->answerOk();
        {
            AdminWindow admin;
            QVERIFY(admin.startUp());
            expectRefusal("opsadmin's start");
        }
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        for (const QString &text : m_script->texts())
            for (const QString &offer : kFirstStartOffers)
                QVERIFY2(!text.contains(offer), qPrintable(text));
        m_script->clear();
        m_script->answerOk();
        typeAndLogIn(desk.loginWindow(), kDefaultName, kDefaultPassword);
        expectRefusal("login");
        QVERIFY(!desk.mainWindow());

        (void)m_server->scalar(db, QStringLiteral("GRANT SELECT ON pg_catalog.pg_class TO PUBLIC"));
        logIn(desk);
        QCOMPARE(swipeTwoVisits(desk), swipetest::kSwipeDone);
        QCOMPARE(visitsLeft(), QStringLiteral("8"));
    }

    // Lost in the middle of a session: the swipe is reported as failed with the server named and
    // leaves nothing behind; the next one after the server is back connects again by itself, as
    // does a swipe after a restart between two swipes.
    void serverLostInTheMiddleOfASession()
    {
        DeskApp desk;
        QVERIFY(desk.start());
        logIn(desk);
        QCOMPARE(swipeTwoVisits(desk), swipetest::kSwipeDone);

        QVERIFY(m_server->stop());
        const QString failed = swipeTwoVisits(desk);
        QVERIFY2(failed.contains(serverName()), qPrintable(failed));
        QVERIFY2(!failed.contains(swipetest::kSwipeDone), qPrintable(failed));

        QVERIFY2(m_server->startAgain(), qPrintable(m_server->error()));
        QCOMPARE(visitsLeft(), QStringLiteral("8"));
        QCOMPARE(swipeTwoVisits(desk), swipetest::kSwipeDone);
        QCOMPARE(visitsLeft(), QStringLiteral("6"));

        QVERIFY(m_server->stop());
        QVERIFY2(m_server->startAgain(), qPrintable(m_server->error()));
        QCOMPARE(swipeTwoVisits(desk), swipetest::kSwipeDone);
        QCOMPARE(visitsLeft(), QStringLiteral("4"));
        QVERIFY(swipetest::fileChecksOut());
    }

    // A swipe of a card another session holds (a long write at another desk): while it waits the
    // window goes on painting and running its timers (one of them ends the other session, so the
    // swipe can only finish if the UI thread runs), and a second scan and a second click sent
    // meanwhile are not taken: one swipe, one ledger row.
    void swipeWaitsForALockedCard()
    {
        DeskApp desk;
        QVERIFY(desk.start());
        logIn(desk);
        const QString db = QStringLiteral("w%1").arg(m_databases);
        PGconn *other = PQconnectdb(m_server->connection(db).toUtf8().constData());
        QCOMPARE(PQstatus(other), CONNECTION_OK);
        const auto run = [other](const char *sql) {
            PGresult *r = PQexec(other, sql);
            const ExecStatusType st = PQresultStatus(r);
            PQclear(r);
            return st;
        };
        QCOMPARE(run("BEGIN; SELECT 1 FROM \"thy.dat\".records WHERE \"会员卡号\" = '3101' "
                     "FOR UPDATE"),
                 PGRES_TUPLES_OK);

        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        bool secondSent = false;
        bool released = false;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGap = qMax(longestGap, sinceTick.restart());
            if (!secondSent && ui::waitingOffUiThread()) {
                secondSent = true;
                auto *cardBox = qobject_cast<QLineEdit *>(swipeControl(desk, swipetest::kCardBox));
                QTest::keyClicks(cardBox, kCard);
                QTest::keyClick(cardBox, Qt::Key_Return);
                QTest::mouseClick(qobject_cast<QPushButton *>(
                                      swipeControl(desk, QStringLiteral("按钮_手动刷卡"))),
                                  Qt::LeftButton);
            }
            if (!released && clock.elapsed() > 1000) {
                released = true;
                QCOMPARE(run("COMMIT"), PGRES_COMMAND_OK);
            }
        });
        clock.start();
        sinceTick.start();
        ticker.start();
        const QString answer = swipeTwoVisits(desk);
        ticker.stop();
        PQfinish(other);

        QCOMPARE(answer, swipetest::kSwipeDone);
        QVERIFY(secondSent);
        QVERIFY(released);
        QCOMPARE(visitsLeft(), QStringLiteral("8"));
        QCOMPARE(m_server->scalar(db, QStringLiteral("SELECT count(*) FROM \"thy.dat\".ledger "
                                                     "WHERE kind = 'swipe'")),
                 QStringLiteral("1"));
        QVERIFY2(longestGap < 250,
                 qPrintable(QStringLiteral("the window stood still for %1 ms").arg(longestGap)));
    }

    // A card held past the lock wait: the operator is told the server is busy (not that the file
    // is damaged), nothing is written, and the swipe goes through once the card is free.
    void swipeOfACardHeldTooLongIsBusy()
    {
        const QString db = QStringLiteral("w%1").arg(m_databases);
        store::RecordStore::choose(m_server->connection(db) +
                                   QStringLiteral(" options='-c lock_timeout=300ms'"));
        DeskApp desk;
        QVERIFY(desk.start());
        logIn(desk);
        PGconn *other = PQconnectdb(m_server->connection(db).toUtf8().constData());
        QCOMPARE(PQstatus(other), CONNECTION_OK);
        PGresult *r = PQexec(other, "BEGIN; SELECT 1 FROM \"thy.dat\".records WHERE "
                                    "\"会员卡号\" = '3101' FOR UPDATE");
        QCOMPARE(PQresultStatus(r), PGRES_TUPLES_OK);
        PQclear(r);

        QCOMPARE(swipeTwoVisits(desk), store::pgconninfo::busyText(QStringLiteral("55P03")));
        QCOMPARE(visitsLeft(), QStringLiteral("10"));

        r = PQexec(other, "COMMIT");
        PQclear(r);
        PQfinish(other);
        QCOMPARE(swipeTwoVisits(desk), swipetest::kSwipeDone);
        QCOMPARE(visitsLeft(), QStringLiteral("8"));
    }

    // A top-up on the member page of a card whose row another session holds: while it waits the
    // window keeps painting (a timer on the UI thread keeps ticking, and it is that timer which
    // lets the other session go), a second click meanwhile is not taken, and the top-up is kept
    // once.
    void topUpWaitsForALockedCard()
    {
        DeskApp desk;
        QVERIFY(desk.start());
        logIn(desk);
        desk::MainWindow *main = desk.mainWindow();
        main->switchView(desk::MainWindow::MembersButton);
        const auto box = [main](const char *name) {
            return main->findChild<QLineEdit *>(QString::fromUtf8(name));
        };
        auto *topUp = main->findChild<QPushButton *>(QStringLiteral("按钮_添加会员"));
        QVERIFY(box("编辑框_入会卡号") && topUp);
        box("编辑框_入会卡号")->setText(kCard);
        QTest::keyClick(box("编辑框_入会卡号"), Qt::Key_Return);
        QCOMPARE(topUp->text(), QStringLiteral("会员充值"));
        box("编辑框_充值次数")->setText(QStringLiteral("5"));
        box("编辑框_入金额")->setText(QStringLiteral("100"));

        const QString db = QStringLiteral("w%1").arg(m_databases);
        PGconn *other = PQconnectdb(m_server->connection(db).toUtf8().constData());
        QCOMPARE(PQstatus(other), CONNECTION_OK);
        PGresult *held = PQexec(other, qPrintable(QStringLiteral("BEGIN; SELECT 1 FROM "
                                                                 "\"thy.dat\".records WHERE "
                                                                 "\"会员卡号\" = '%1' FOR UPDATE")
                                                      .arg(kCard)));
        QCOMPARE(PQresultStatus(held), PGRES_TUPLES_OK);
        PQclear(held);

        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        bool clickedAgain = false;
        bool released = false;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, &ticker, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
            if (!clickedAgain && now >= 300) {
                clickedAgain = true;
                QTest::mouseClick(topUp, Qt::LeftButton);
            }
            if (!released && now >= 1000) {
                released = true;
                PQclear(PQexec(other, "COMMIT"));
            }
        });
        m_script->clear();
        m_script->answerOk();
        clock.start();
        ticker.start();
        QTest::mouseClick(topUp, Qt::LeftButton);
        ticker.stop();
        PQfinish(other);

        // The top-up was still waiting when the timer let the row go a second later.
        QVERIFY(clickedAgain);
        QVERIFY(released);
        QCOMPARE(m_script->texts(), QStringList{QStringLiteral("充值成功")});
        QVERIFY2(longestGap < 250, qPrintable(QStringLiteral("%1 ms").arg(longestGap)));
        QCOMPARE(m_server->scalar(db, QStringLiteral("SELECT count(*) FROM \"thy.dat\".ledger "
                                                     "WHERE kind = 'topup'")),
                 QStringLiteral("1"));
        QCOMPARE(visitsLeft(), QStringLiteral("15"));
        QVERIFY(swipetest::fileChecksOut());
    }
    // A desk on another PC works on the server (a process holding what a desk window holds):
    // opsadmin's data initialisation is refused, saying that desks are connected, and the account
    // file stays as it was. A desk whose server restarted holds it again from its next
    // connection. Once the desk has ended, the initialisation goes through.
    void initialisationWaitsForTheDesksOnTheServer()
    {
        const QString db = QStringLiteral("w%1").arg(m_databases);
        const auto accounts = [&] {
            return m_server->scalar(
                db, QStringLiteral("SELECT md5(string_agg(x, '|' ORDER BY x)) FROM (SELECT "
                                   "r::text AS x FROM \"gly.dat\".records r UNION ALL SELECT "
                                   "a::text FROM \"gly.dat\".audit a) AS t"));
        };
        QProcess desk;
        desk.setWorkingDirectory(m_dir->path());
        desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk.start(binaryDir() + QStringLiteral("/pgdesk"),
                   {m_server->connection(db), QStringLiteral("hold"), QStringLiteral("-"),
                    QStringLiteral("1")});
        const auto nextLine = [&desk] {
            while (!desk.canReadLine())
                if (!desk.waitForReadyRead(60000))
                    return QString();
            return QString::fromUtf8(desk.readLine()).trimmed();
        };
        QCOMPARE(nextLine(), QStringLiteral("ok 1"));
        // The tool is never started again for real.
        launcher::setStartHook(
            [](const QString &, const QStringList &) { return Status::success(); });
        const auto unhook = qScopeGuard([] { launcher::setStartHook({}); });

        AdminWindow admin;
        QVERIFY(admin.startUp());
        admin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&admin));
        QVERIFY(admin.logIn(kDefaultName, kDefaultPassword));
        const QString before = accounts();
        QVERIFY(!before.isEmpty());
        const auto initialise = [&] {
            m_script->clear();
            m_script->answerOk(2);
            QTest::mouseClick(control<QPushButton>(&admin, "按钮初始化"), Qt::LeftButton);
            return m_script->texts();
        };
        const auto expectRefused = [&](const char *when) {
            const QStringList texts = initialise();
            QVERIFY2(texts.size() == 2, qPrintable(texts.join(u" | ")));
            QVERIFY2(texts.at(1).contains(QStringLiteral("还有 1 个会员管理或用户管理窗口连接着"
                                                         "数据库服务器 ") +
                                          serverName()),
                     qPrintable(QString::fromUtf8(when) + QStringLiteral(": ") + texts.at(1)));
            QCOMPARE(m_script->shown().at(1).kind, MessageKind::OkError);
            QVERIFY(!admin.hasEnded());
            QCOMPARE(accounts(), before);
        };
        expectRefused("a desk connected");

        // The restart ends every session and their locks with them.
        QVERIFY(m_server->stop());
        QVERIFY2(m_server->startAgain(), qPrintable(m_server->error()));
        desk.write("open\n");
        QCOMPARE(nextLine(), QStringLiteral("ok 1"));
        expectRefused("the desk connected again");

        desk.closeWriteChannel();
        QVERIFY(desk.waitForFinished(60000));
        QCOMPARE(desk.exitCode(), 0);
        QCOMPARE(initialise().size(), 2);
        QVERIFY(admin.hasEnded());
        QVERIFY(accounts() != before);
    }
};

QTEST_MAIN(TestPgWindows)
#include "tst_pgwindows.moc"
