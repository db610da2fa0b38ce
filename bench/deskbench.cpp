// The desk and the administrator tool driven in this process through their real controls, found
// by object name, with message boxes answered by the script.
#include "admin/adminwindow.h"
#include "admin/logindialog.h"
#include "bench/bench.h"
#include "bench/benchkit.h"
#include "core/runpaths.h"
#include "desk/login/deskapp.h"
#include "desk/login/loginwindow.h"
#include "desk/main/mainwindow.h"
#include "desk/members/memberspage.h"
#include "desk/swipe/swipepage.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/pgstore.h"
#include "store/recordstore.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace md::bench {
namespace {

using desk::MainWindow;

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

int memberCount()
{
    require(memberdb::open(memberDatabasePath()).ok(), "member file does not open");
    return rs().recordCount().valueOr(-1);
}

// One clock for the whole run, so a message box's moment compares with an action's start.
QElapsedTimer &clock()
{
    static QElapsedTimer c = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return c;
}

double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

// Message boxes are answered by the script; each records when the handler asked for it.
class Boxes final
{
public:
    Boxes()
    {
        m_script.onShow([this](const ui::ShownMessage &message) {
            if (m_shownNs < 0)
                m_shownNs = clock().nsecsElapsed();
            m_text = message.text;
        });
    }
    // One box is expected from the next action.
    void expectOne()
    {
        m_shownNs = -1;
        m_text.clear();
        m_script.answerOk();
    }
    qint64 shownNs() const { return m_shownNs; }
    QString text() const { return m_text; }
    bool noneUnexpected() const { return m_script.unexpected().isEmpty(); }
    QStringList texts() const { return m_script.texts(); }

private:
    ui::MessageScript m_script;
    qint64 m_shownNs = -1;
    QString m_text;
};

bool inLoginWindow(QWidget *w)
{
    return qobject_cast<desk::LoginWindow *>(w->window()) != nullptr;
}

bool inMainWindow(QWidget *w)
{
    return qobject_cast<MainWindow *>(w->window()) != nullptr;
}

// The desk program's start and session, as runDesk and DeskApp carry them out.
class DeskSession final
{
public:
    // A fresh program: no kept connection, so every key is derived as at a real start.
    double start()
    {
        rs().dropConnections();
        PaintWatch shown(inLoginWindow);
        QElapsedTimer t;
        t.start();
        m_app = std::make_unique<desk::DeskApp>();
        require(m_app->start(), "the desk ended at its start");
        require(shown.wait(), "login window not painted");
        return elapsedMs(t);
    }

    struct LoginTimes
    {
        double painted = -1;   // the main window's first paint
        double firstScan = -1; // the swipe page's card box takes keys
    };

    // The operator types while the account list is read; the click starts the timing.
    LoginTimes logInTimed()
    {
        desk::LoginWindow *login = m_app->loginWindow();
        require(spinUntil([login] { return !login->isReadingAdministratorList(); }),
                "account list not read");
        auto *names = control<QComboBox>(login, "组合框_用户名");
        auto *password = control<QLineEdit>(login, "编辑框_登录密码");
        auto *button = control<QPushButton>(login, "按钮登陆");
        require(names && password && button, "login window controls missing");
        names->clearEditText();
        names->lineEdit()->insert(admindb::kDefaultName);
        password->clear();
        password->insert(defaultAdminPassword());
        LoginTimes times;
        PaintWatch shown(inMainWindow);
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(button, Qt::LeftButton);
        require(m_app->mainWindow() != nullptr, "login did not open the main window");
        // The paint may come while the click is still being handled (the window waits for the
        // member file with its event loop running): its own time, not when it was noticed.
        // Whether the box takes keys is checked between passes of the event loop: a key typed
        // then would reach the box at once.
        const bool both = spinUntil([&] {
            if (times.painted < 0 && shown.seen())
                times.painted = shown.seenMs(); // the watch was made just before the click
            if (times.firstScan < 0 && readyForScan())
                times.firstScan = elapsedMs(t);
            return times.painted >= 0 && times.firstScan >= 0;
        });
        require(times.painted >= 0, "main window not painted");
        require(both, "the card box never took keys after the login");
        return times;
    }

    double logIn() { return logInTimed().painted; }

    MainWindow *main() const { return m_app->mainWindow(); }

    // The swipe page's card box has the keyboard, and the window's thread is free to give it keys
    // (not waiting on the store with input dropped, no modal window in front).
    bool readyForScan() const
    {
        MainWindow *window = main();
        if (!window || ui::waitingOffUiThread() || QApplication::activeModalWidget())
            return false;
        auto *box = control<QLineEdit>(window->swipePage(), "编辑框_刷卡号");
        return box && box->isVisible() && box->isEnabled() && !box->isReadOnly() &&
               QApplication::focusWidget() == box;
    }

    void clickToolbar(int index) const
    {
        auto *toolbar = control<QToolBar>(main(), "工具条1");
        QTest::mouseClick(toolbar->widgetForAction(toolbar->actions().at(index)), Qt::LeftButton);
    }

    // As at a program's end: the session's background work (the reminder count) is not left
    // to run into the next start.
    void end()
    {
        m_app.reset();
        QThreadPool::globalInstance()->waitForDone();
        ui::backgroundWork().waitForDone();
        rs().closeAll();
    }

private:
    std::unique_ptr<desk::DeskApp> m_app;
};

void settle()
{
    // Lets delayed layouts and paints of the last action run before the next timing.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Point operations cost little next to the full reload before each, so they get more turns: the
// durable writes among them wait on a disk that other work shares.
int pointReps(int reps)
{
    return reps * 3;
}

// Records when the handler empties a box: the moment its stored change is committed.
class ClearedWatch final
{
public:
    explicit ClearedWatch(QLineEdit *box)
    {
        m_connection =
            QObject::connect(box, &QLineEdit::textChanged, box, [this](const QString &text) {
                if (text.isEmpty() && m_ns < 0)
                    m_ns = clock().nsecsElapsed();
            });
    }
    ~ClearedWatch() { QObject::disconnect(m_connection); }
    qint64 ns() const { return m_ns; }

private:
    QMetaObject::Connection m_connection;
    qint64 m_ns = -1;
};

QString anyCardNumber(int n)
{
    return cardNumberOf(pickMember(int(QRandomGenerator::global()->bounded(3)), n));
}

// A toolbar button clicked with the events of the last action settled: the page's full list.
double timedToolbarClick(const DeskSession &session, int button)
{
    settle();
    QElapsedTimer t;
    t.start();
    session.clickToolbar(button);
    return elapsedMs(t);
}

void setAutomaticSwipe(desk::SwipePage *page, bool on)
{
    auto *automatic = control<QCheckBox>(page, "选择框_自动刷卡");
    require(automatic != nullptr, "automatic swipe box missing");
    if (automatic->isChecked() != on)
        QTest::mouseClick(automatic, Qt::LeftButton);
    require(automatic->isChecked() == on, "automatic swipe box did not change");
}

// One automatic count-card swipe from the full list, as the first scan after the switch to the
// page: Enter on the card number to the success box. The automatic mode must be on.
// The statements the last swipe sent to the server (each a round trip), from the key or click
// to the success box.
quint64 g_swipeTrips = 0;

double automaticSwipe(const DeskSession &session, int n, Boxes &boxes)
{
    desk::SwipePage *page = session.main()->swipePage();
    auto *card = control<QLineEdit>(page, "编辑框_刷卡号");
    require(card != nullptr, "swipe page controls missing");
    session.clickToolbar(MainWindow::SwipeButton);
    settle();
    card->setFocus();
    card->setText(cardNumberOf(pickMember(0, n)));
    boxes.expectOne();
    const quint64 trips = store::PgStore::roundTrips();
    const qint64 t0 = clock().nsecsElapsed();
    QTest::keyClick(card, Qt::Key_Return);
    require(boxes.text() == QStringLiteral("刷卡成功"), "automatic swipe did not succeed");
    g_swipeTrips = store::PgStore::roundTrips() - trips;
    return msBetween(t0, boxes.shownNs());
}

// One manual swipe of 1 yuan off a money card looked up from the full list: the click on the
// swipe button to the success box. The automatic mode must be off.
double manualSwipe(const DeskSession &session, int n, Boxes &boxes)
{
    desk::SwipePage *page = session.main()->swipePage();
    auto *card = control<QLineEdit>(page, "编辑框_刷卡号");
    auto *amount = control<QLineEdit>(page, "编辑框_刷去金额");
    auto *manual = control<QPushButton>(page, "按钮_手动刷卡");
    require(card && amount && manual, "swipe page controls missing");
    session.clickToolbar(MainWindow::SwipeButton);
    settle();
    card->setFocus();
    card->setText(cardNumberOf(pickMember(1, n)));
    QTest::keyClick(card, Qt::Key_Return);
    require(amount->isEnabled(), "no money card looked up");
    amount->setText(QStringLiteral("1"));
    settle();
    boxes.expectOne();
    const quint64 trips = store::PgStore::roundTrips();
    const qint64 t0 = clock().nsecsElapsed();
    QTest::mouseClick(manual, Qt::LeftButton);
    require(boxes.text() == QStringLiteral("刷卡成功"), "manual swipe did not succeed");
    g_swipeTrips = store::PgStore::roundTrips() - trips;
    return msBetween(t0, boxes.shownNs());
}

void benchMembersPage(DeskSession &session, int n, int reps, const Baselines &b, Boxes &boxes)
{
    desk::MembersPage *page = session.main()->membersPage();
    auto *list = control<QTableView>(page, "超级列表框_添加");
    auto *card = control<QLineEdit>(page, "编辑框_入会卡号");
    auto *name = control<QLineEdit>(page, "编辑框_入名称");
    auto *phone = control<QLineEdit>(page, "编辑框_入手机号");
    auto *type = control<QComboBox>(page, "组合框_入类型");
    auto *count = control<QLineEdit>(page, "编辑框_充值次数");
    auto *amount = control<QLineEdit>(page, "编辑框_入金额");
    auto *addButton = control<QPushButton>(page, "按钮_添加会员");
    require(list && card && name && phone && type && count && amount && addButton,
            "member page controls missing");
    const auto reload = [&] { session.clickToolbar(MainWindow::MembersButton); };
    const auto timedReload = [&] { return timedToolbarClick(session, MainWindow::MembersButton); };

    const Paired reloaded = measurePaired(reps, timedReload, b.runSelectAll);
    require(list->model()->rowCount() == memberCount(), "member list not filled");
    report({n, "members.reload", "member page: list reload (toolbar)", reloaded.value,
            "raw SELECT *, by turns", reloaded.baseline});
    const Paired painted = measurePaired(
        reps,
        [&] {
            settle();
            PaintWatch shown(inside(list));
            QElapsedTimer t;
            t.start();
            reload();
            require(shown.wait(), "member list not painted");
            return elapsedMs(t);
        },
        b.runSelectAll);
    report({n, "members.reloadPainted", "member page: list reload until painted", painted.value,
            "raw SELECT *, by turns", painted.baseline});

    // Enter on a card number with the full list shown, as after the switch to the page.
    report({n, "members.lookup", "member page: Enter on card number to form filled",
            medianRuns(pointReps(reps),
                       [&] {
                           reload();
                           settle();
                           card->setFocus();
                           card->setText(anyCardNumber(n));
                           QElapsedTimer t;
                           t.start();
                           QTest::keyClick(card, Qt::Key_Return);
                           const double ms = elapsedMs(t);
                           require(addButton->text() == QStringLiteral("会员充值") &&
                                       !name->text().isEmpty(),
                                   "card lookup did not fill the form");
                           return ms;
                       }),
            "raw indexed read by card number", b.cardRead});

    // Enrolment: Enter in the amount box. The member is stored (committed) when the handler
    // empties the form; the handler then reloads the whole list.
    static int enrolled = 0;
    std::vector<double> stored, whole;
    for (int r = 0; r < pointReps(reps); ++r) {
        reload();
        settle();
        const QString number = QStringLiteral("8%1").arg(enrolled++, 9, 10, QLatin1Char('0'));
        card->setFocus();
        card->setText(number);
        QTest::keyClick(card, Qt::Key_Return); // no such card: the form is in enrolment mode
        require(addButton->text() == QStringLiteral("添加会员"), "form not in enrolment mode");
        name->setText(QStringLiteral("王小明"));
        phone->setText(QStringLiteral("13912345678"));
        type->setFocus();
        QTest::keyClick(type, Qt::Key_Home);
        QTest::keyClick(type, Qt::Key_Down); // 储蓄卡
        amount->setText(QStringLiteral("200"));
        const int before = memberCount();
        settle();
        const ClearedWatch cleared(card);
        const qint64 t0 = clock().nsecsElapsed();
        QTest::keyClick(amount, Qt::Key_Return);
        const qint64 t1 = clock().nsecsElapsed();
        require(cleared.ns() > 0 && memberCount() == before + 1 &&
                    rs().findFirst(memberdb::kCardNumber, number).valueOr(0) == before + 1,
                "enrolment did not store the member");
        stored.push_back(msBetween(t0, cleared.ns()));
        whole.push_back(msBetween(t0, t1));
    }
    report({n, "members.enrol", "member page: enrolment, Enter to member stored", medianOf(stored),
            "raw durable one-row write", b.durableWrite});
    report({n, "members.enrolWhole", "member page: enrolment incl. its list reload",
            medianOf(whole), "raw SELECT *", b.selectAll});

    // Top-up of a count card looked up before; the success box comes after the commit.
    stored.clear();
    whole.clear();
    for (int r = 0; r < pointReps(reps); ++r) {
        reload();
        settle();
        card->setFocus();
        card->setText(cardNumberOf(pickMember(0, n)));
        QTest::keyClick(card, Qt::Key_Return);
        require(addButton->text() == QStringLiteral("会员充值"), "form not in top-up mode");
        count->setText(QStringLiteral("5"));
        amount->setText(QStringLiteral("50"));
        settle();
        boxes.expectOne();
        const qint64 t0 = clock().nsecsElapsed();
        QTest::keyClick(amount, Qt::Key_Return);
        const qint64 t1 = clock().nsecsElapsed();
        require(boxes.text() == QStringLiteral("充值成功"), "top-up did not succeed");
        stored.push_back(msBetween(t0, boxes.shownNs()));
        whole.push_back(msBetween(t0, t1));
    }
    report({n, "members.topup", "member page: top-up, Enter to success box", medianOf(stored),
            "raw durable one-row write", b.durableWrite});
    report({n, "members.topupWhole", "member page: top-up incl. its list reload", medianOf(whole),
            "raw SELECT *", b.selectAll});
}

struct QuerySpec
{
    const char *key;
    const char *name;
    int queryType; // item of 组合框_会员信息查询类型
    std::function<QString()> text;
    bool exact;
};

// Queries start from the full list too; the whole run ends when the page reports it done, every
// matching row in the list.
void benchQueries(DeskSession &session, int n, int reps, const Baselines &b)
{
    desk::SwipePage *page = session.main()->swipePage();
    auto *list = control<QTreeView>(page, "超级列表框_刷卡");
    auto *queryType = control<QComboBox>(page, "组合框_会员信息查询类型");
    auto *queryText = control<QLineEdit>(page, "编辑框_查询内容");
    auto *exact = control<QRadioButton>(page, "单选框_精确查找");
    auto *fuzzy = control<QRadioButton>(page, "单选框_模糊查找");
    auto *queryButton = control<QPushButton>(page, "按钮_会员信息查询");
    require(list && queryType && queryText && exact && fuzzy && queryButton,
            "swipe page query controls missing");
    const auto load = [&] { session.clickToolbar(MainWindow::SwipeButton); };
    const QuerySpec queries[] = {
        {"query.exact", "exact card number", 0, [n] { return cardNumberOf(pickMember(1, n)); },
         true},
        {"query.fuzzyName", "fuzzy name, one surname (1 in 10)", 1,
         [] { return QStringLiteral("张"); }, false},
        {"query.fuzzyPhone", "fuzzy phone \"13\" (every member)", 2,
         [] { return QStringLiteral("13"); }, false},
    };
    for (const QuerySpec &q : queries) {
        std::vector<double> gaps;
        double ownCpu = 0;
        int matches = -1;
        const Paired run = measurePaired(
            reps,
            [&] {
                load();
                settle();
                queryType->setCurrentIndex(q.queryType);
                queryText->setText(q.text());
                QTest::mouseClick(q.exact ? exact : fuzzy, Qt::LeftButton);
                settle();
                matches = -1;
                QEventLoop loop;
                const auto done =
                    QObject::connect(page, &desk::SwipePage::queryFinished, &loop, [&](int found) {
                        matches = found;
                        loop.quit();
                    });
                QTimer::singleShot(60000, &loop, &QEventLoop::quit);
                UiGapMeter gap;
                DispatchLog dispatched;
                QElapsedTimer t;
                gap.start();
                dispatched.start();
                t.start();
                QTest::mouseClick(queryButton, Qt::LeftButton);
                if (matches < 0)
                    loop.exec();
                const double ms = elapsedMs(t);
                gaps.push_back(gap.stop());
                // MEMBENCH_UI_TRACE=1: the longest events of the turn, to tell where a block is.
                const std::vector<DispatchLog::Entry> longest = dispatched.stop();
                if (!longest.empty())
                    ownCpu = std::max(ownCpu, longest.front().cpuMs);
                if (qEnvironmentVariableIsSet("MEMBENCH_UI_TRACE"))
                    for (const DispatchLog::Entry &e : longest)
                        std::fprintf(stderr, "  %s: %.2f ms (UI thread's CPU %.2f ms) %s\n", q.key,
                                     e.ms, e.cpuMs, qPrintable(e.what));
                QObject::disconnect(done);
                require(matches > 0 && list->model()->rowCount() == matches,
                        "query found nothing or its rows did not arrive");
                return ms;
            },
            b.runLikeScan);
        report({n, q.key, QStringLiteral("swipe page: query, %1").arg(QLatin1String(q.name)),
                run.value, "raw LIKE scan, by turns", run.baseline});
        report({n, QLatin1String(q.key) + QStringLiteral(".gap"),
                QStringLiteral("  longest UI block, worst turn (%1 matches)").arg(matches),
                *std::max_element(gaps.begin(), gaps.end())});
        // The longest event's own work on the UI thread: the block without the time other
        // threads and processes held the core meanwhile.
        report({n, QLatin1String(q.key) + QStringLiteral(".event"),
                QStringLiteral("  longest event, UI thread's processor time"), ownCpu});
    }
}

void benchSwipePage(DeskSession &session, int n, int reps, const Baselines &b, Boxes &boxes)
{
    desk::SwipePage *page = session.main()->swipePage();
    auto *list = control<QTreeView>(page, "超级列表框_刷卡");
    auto *card = control<QLineEdit>(page, "编辑框_刷卡号");
    auto *name = control<QLineEdit>(page, "编辑框_刷会员名称");
    require(list && card && name, "swipe page controls missing");
    const auto load = [&] { session.clickToolbar(MainWindow::SwipeButton); };
    const auto setAutomatic = [page](bool on) { setAutomaticSwipe(page, on); };

    const Paired loaded = measurePaired(
        reps, [&] { return timedToolbarClick(session, MainWindow::SwipeButton); }, b.runSelectAll);
    require(list->model()->rowCount() == memberCount(), "swipe list not filled");
    report({n, "swipe.load", "swipe page: full list load (toolbar)", loaded.value,
            "raw SELECT *, by turns", loaded.baseline});
    const Paired painted = measurePaired(
        reps,
        [&] {
            settle();
            PaintWatch shown(inside(list));
            QElapsedTimer t;
            t.start();
            load();
            require(shown.wait(), "swipe list not painted");
            return elapsedMs(t);
        },
        b.runSelectAll);
    report({n, "swipe.loadPainted", "swipe page: full list load until painted", painted.value,
            "raw SELECT *, by turns", painted.baseline});

    setAutomatic(false);
    report({n, "swipe.lookup", "swipe page: Enter on card number (manual mode)",
            medianRuns(pointReps(reps),
                       [&] {
                           load();
                           settle();
                           card->setFocus();
                           card->setText(anyCardNumber(n));
                           QElapsedTimer t;
                           t.start();
                           QTest::keyClick(card, Qt::Key_Return);
                           const double ms = elapsedMs(t);
                           require(!name->text().isEmpty(), "swipe lookup found nobody");
                           return ms;
                       }),
            "raw indexed read by card number", b.cardRead});

    // Each swipe starts from the full list, as the first scan after the switch to the page.
    setAutomatic(true);
    report({n, "swipe.auto", "swipe page: automatic count-card swipe",
            medianRuns(pointReps(reps), [&] { return automaticSwipe(session, n, boxes); }),
            "raw durable one-row write", b.durableWrite});

    setAutomatic(false);
    report({n, "swipe.manual", "swipe page: manual money swipe (click)",
            medianRuns(pointReps(reps), [&] { return manualSwipe(session, n, boxes); }),
            "raw durable one-row write", b.durableWrite});

    benchQueries(session, n, reps, b);
}

} // namespace

void prepareDeskApplication()
{
    // As runDesk does before it creates the desk.
    ui::installFontSubstitutions();
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
    QApplication::setFont(font);
    QApplication::setQuitOnLastWindowClosed(false);
}

namespace {

void benchLogin(DeskSession &session, int n, int reps, const Baselines &b, const Boxes &boxes)
{
    std::vector<double> starts, logins, scans;
    for (int r = 0; r < reps; ++r) {
        starts.push_back(session.start());
        const DeskSession::LoginTimes times = session.logInTimed();
        logins.push_back(times.painted);
        scans.push_back(times.firstScan);
        if (r + 1 < reps)
            session.end();
    }
    report({n, "desk.start", "desk: DeskApp start to login window painted", medianOf(starts),
            "empty window painted", b.emptyWindow});
    report({n, "desk.login", "desk: login click to main window painted", medianOf(logins),
            "password hash check", b.passwordCheck});
    report({n, "desk.firstScan", "desk: login click to the card box taking a scan", medianOf(scans),
            "password hash check", b.passwordCheck});
    require(boxes.noneUnexpected(), "a message box came up at start or login");
}

} // namespace

void benchDeskStart(int n, int reps, const Baselines &b)
{
    Boxes boxes;
    DeskSession session;
    benchLogin(session, n, reps, b, boxes);
    session.end();
}

void benchDesk(int n, int reps, const Baselines &b)
{
    Boxes boxes;
    DeskSession session;
    benchLogin(session, n, reps, b, boxes);

    benchMembersPage(session, n, reps, b, boxes);
    benchSwipePage(session, n, reps, b, boxes);
    if (!boxes.noneUnexpected())
        std::fprintf(stderr, "membench: unexpected boxes: %s\n",
                     qPrintable(boxes.texts().join(QStringLiteral(" | "))));
    require(boxes.noneUnexpected(), "an unexpected message box came up");
    session.end();
}

void benchDeskQueries(int n, int reps, const Baselines &b)
{
    Boxes boxes;
    DeskSession session;
    session.start();
    session.logIn();
    require(boxes.noneUnexpected(), "a message box came up at start or login");
    benchQueries(session, n, reps, b);
    require(boxes.noneUnexpected(), "an unexpected message box came up");
    session.end();
}

void benchAdmin(int n, int reps, const Baselines &b)
{
    ui::MessageScript noBoxes;
    const auto inAdminWindow = [](QWidget *w) {
        return qobject_cast<admin::AdminWindow *>(w->window()) != nullptr;
    };
    report({n, "admin.start", "opsadmin: window start-up to painted",
            medianRuns(reps,
                       [&] {
                           rs().dropConnections(); // the account file's key, as at a real start
                           PaintWatch shown(inAdminWindow);
                           QElapsedTimer t;
                           t.start();
                           admin::AdminWindow window;
                           require(window.startUp(), "opsadmin ended at its start");
                           window.show();
                           require(shown.wait(), "opsadmin window not painted");
                           return elapsedMs(t);
                       }),
            "empty window painted", b.emptyWindow});

    report(
        {n, "admin.login", "opsadmin: login click to logged in",
         medianRuns(
             reps,
             [&] {
                 admin::AdminWindow window;
                 require(window.startUp(), "opsadmin ended at its start");
                 window.show();
                 settle();
                 double ms = -1;
                 QTimer::singleShot(0, &window, [&ms] {
                     auto *dialog =
                         qobject_cast<admin::LoginDialog *>(QApplication::activeModalWidget());
                     require(dialog != nullptr, "no login dialog");
                     control<QLineEdit>(dialog, "编辑框登录名称")->setText(admindb::kDefaultName);
                     control<QLineEdit>(dialog, "编辑框登录密码")->setText(defaultAdminPassword());
                     QElapsedTimer t;
                     t.start();
                     QTest::mouseClick(control<QPushButton>(dialog, "按钮登录"), Qt::LeftButton);
                     ms = elapsedMs(t);
                     if (dialog->isVisible())
                         dialog->reject();
                 });
                 QTest::mouseClick(control<QPushButton>(&window, "按钮登录管理"), Qt::LeftButton);
                 require(window.loggedInName() == admindb::kDefaultName, "opsadmin login failed");
                 return ms;
             }),
         "password hash check", b.passwordCheck});
    require(noBoxes.shown().isEmpty(), "opsadmin showed a message box");
    rs().closeAll();
}

void benchServerDesk(int n, int reps, const ServerBaselines &b)
{
    Boxes boxes;
    DeskSession session;
    session.start();
    session.logIn();
    require(boxes.noneUnexpected(), "a message box came up at start or login on the server");
    MainWindow *main = session.main();
    auto *swipeList = control<QTreeView>(main->swipePage(), "超级列表框_刷卡");
    auto *memberList = control<QTableView>(main->membersPage(), "超级列表框_添加");
    require(swipeList && memberList, "list controls missing");

    const Paired loaded = measurePaired(
        reps, [&] { return timedToolbarClick(session, MainWindow::SwipeButton); }, b.runSelectAll);
    require(swipeList->model()->rowCount() == memberCount(), "swipe list not filled");
    report({n, "server.swipeLoad", "server: swipe page full list load (toolbar)", loaded.value,
            "raw libpq SELECT *, by turns", loaded.baseline});
    const Paired reloaded = measurePaired(
        reps, [&] { return timedToolbarClick(session, MainWindow::MembersButton); },
        b.runSelectAll);
    require(memberList->model()->rowCount() == memberCount(), "member list not filled");
    report({n, "server.membersReload", "server: member page list reload (toolbar)", reloaded.value,
            "raw libpq SELECT *, by turns", reloaded.baseline});

    // Enough swipes for a 95th percentile; each from the full list, as on the files.
    const int turns = reps * 10;
    const auto swipes = [&](const char *key, const QString &name, auto &&swipe) {
        std::vector<double> ms;
        std::vector<double> trips; // statements sent to the server, each waited for
        for (int r = 0; r < turns; ++r) {
            ms.push_back(swipe());
            trips.push_back(double(g_swipeTrips));
        }
        Figure counted{n, QString::fromLatin1(key) + QStringLiteral(".trips"),
                       QStringLiteral("  round trips to the server a swipe"), medianOf(trips)};
        counted.unit = Unit::Count;
        report(counted);
        report({n, QString::fromLatin1(key), name, medianOf(ms), "raw libpq durable one-row write",
                b.durableWrite});
        report({n, QString::fromLatin1(key) + QStringLiteral(".p95"),
                QStringLiteral("  95th percentile of %1 swipes").arg(turns),
                percentileOf(ms, 0.95)});
    };
    session.clickToolbar(MainWindow::SwipeButton);
    setAutomaticSwipe(main->swipePage(), true);
    swipes("server.swipeAuto", QStringLiteral("server: automatic count-card swipe"),
           [&] { return automaticSwipe(session, n, boxes); });
    setAutomaticSwipe(main->swipePage(), false);
    swipes("server.swipeManual", QStringLiteral("server: manual money swipe (click)"),
           [&] { return manualSwipe(session, n, boxes); });
    if (!boxes.noneUnexpected())
        std::fprintf(stderr, "membench: unexpected boxes: %s\n",
                     qPrintable(boxes.texts().join(QStringLiteral(" | "))));
    require(boxes.noneUnexpected(), "an unexpected message box came up on the server");
    session.end();
}

int probeMemory()
{
    Boxes boxes;
    DeskSession session;
    session.start();
    session.logIn();
    MainWindow *main = session.main();
    for (int button : {MainWindow::MembersButton, MainWindow::SwipeButton}) {
        PaintWatch painted(inMainWindow);
        session.clickToolbar(button);
        require(painted.wait(), "page not painted");
    }
    settle();
    const int members =
        control<QTableView>(main->membersPage(), "超级列表框_添加")->model()->rowCount();
    const int swiped =
        control<QTreeView>(main->swipePage(), "超级列表框_刷卡")->model()->rowCount();
    std::printf("membench-memory peak=%.1f now=%.1f members=%d swipe=%d\n", peakResidentMB(),
                residentMB(), members, swiped);
    std::fflush(stdout);
    session.end();
    return boxes.noneUnexpected() ? 0 : 1;
}

} // namespace md::bench
