// Helper process of the reliability tests: the real pages and windows, offscreen, on the run
// directory of MEMBERDESK_HOME, with every message box answered OK by a script.
//
//   reliabilitychild members RUN
//       Enrols, tops up and swipes the cards of run RUN (crashplan.h) through the member page and
//       the swipe page, card after card, until it is killed. Prints "ready", then after every
//       operation whose success the page showed: "enrolled CARD 0", "topped CARD STEP",
//       "swiped CARD STEP".
//   reliabilitychild accounts FIRST
//       Logs in to the administrator window and adds accounts FIRST, FIRST+1, ... until it is
//       killed. Prints "ready", then "added I" after every "管理员创建成功".
//   reliabilitychild fault OPERATION FAULT
//       Does the lookup of OPERATION, injects FAULT (read-only, disk-full, little-space), does the
//       operation and prints the boxes shown ("message KIND TEXT", TEXT percent-encoded), then
//       "failed". After a line on standard input it removes the fault, repeats the operation,
//       prints its boxes and "done".
//
// Anything unexpected ends the child with a message on standard error and exit code 5.
#include "admin/adminwindow.h"
#include "core/runpaths.h"
#include "crashplan.h"
#include "desk/members/memberspage.h"
#include "desk/swipe/swipepage.h"
#include "support/standindesk.h"
#include "ui/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include <sys/resource.h>

using namespace md;
using namespace reliability;

namespace {

constexpr int kUnexpected = 5;

[[noreturn]] void giveUp(const QString &why)
{
    std::fprintf(stderr, "%s\n", why.toUtf8().constData());
    std::fflush(stderr);
    std::exit(kUnexpected);
}

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The member page and the swipe page in one window, driven by object name.
class Pages final
{
public:
    Pages()
    {
        window.resize(911, 960);
        members = new desk::MembersPage(desk, &window);
        members->setGeometry(0, 0, 911, 440);
        members->setToday(kDate);
        swipe = new desk::SwipePage(desk, &window);
        swipe->setGeometry(0, 450, 911, 500);
        window.show();
    }

    template <typename T = QWidget> T *control(const char *name) const
    {
        T *w = window.findChild<T *>(QString::fromUtf8(name));
        if (!w)
            giveUp(QStringLiteral("no control ") + QString::fromUtf8(name));
        return w;
    }
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }

    void press(const char *name) const
    {
        QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton);
    }
    void enter(const char *box, const QString &text) const
    {
        QLineEdit *e = edit(box);
        e->setText(text);
        QTest::keyClick(e, Qt::Key_Return);
    }
    // As the operator picks it with the keyboard: the combo box reports the choice.
    void chooseCardType(int index) const
    {
        auto *types = control<QComboBox>("组合框_入类型");
        types->setFocus();
        QTest::keyClick(types, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(types, Qt::Key_Down);
    }

    // Enter in 编辑框_入会卡号: the member of that card, or add mode.
    void lookUpMember(const QString &card) const { enter("编辑框_入会卡号", card); }
    void fillNewMember(const QString &name, const QString &phone, bool countCard,
                       const QString &count, const QString &amount) const
    {
        edit("编辑框_入名称")->setText(name);
        edit("编辑框_入手机号")->setText(phone);
        chooseCardType(countCard ? 0 : 1);
        if (countCard)
            edit("编辑框_充值次数")->setText(count);
        edit("编辑框_入金额")->setText(amount);
    }
    void setAutomaticSwipe(bool on) const
    {
        control<QCheckBox>("选择框_自动刷卡")->setChecked(on); // no click: nothing is written
    }

    QWidget window;
    test::StandInDesk desk{kOperator, &window};
    desk::MembersPage *members = nullptr;
    desk::SwipePage *swipe = nullptr;
};

// --- members ---------------------------------------------------------------------------------

QString describe(const ui::MessageScript &script)
{
    return script.texts().join(QStringLiteral(" | "));
}

void runMembers(int run)
{
    ui::MessageScript script;
    Pages pages;
    say(QStringLiteral("ready"));
    for (int card = 0;; ++card) {
        const QString number = cardNumber(run, card);
        const bool counts = isCountCard(card);
        for (int step = 0; step < kStepsPerCard; ++step) {
            script.clear();
            switch (kCardSteps.at(step)) {
            case Operation::Enrol:
                pages.lookUpMember(number);
                pages.fillNewMember(memberName(number), memberPhone(number), counts, kEnrolCount,
                                    kEnrolAmount);
                pages.press("按钮_添加会员");
                // Enrolment shows no box: the emptied form is its success.
                if (!script.shown().isEmpty() || !pages.edit("编辑框_入会卡号")->text().isEmpty())
                    giveUp(QStringLiteral("enrolment of %1: %2").arg(number, describe(script)));
                say(QStringLiteral("enrolled %1 %2").arg(number).arg(step));
                break;
            case Operation::TopUp:
                pages.lookUpMember(number);
                if (counts)
                    pages.edit("编辑框_充值次数")->setText(kTopUpCount);
                pages.edit("编辑框_入金额")->setText(kTopUpAmount);
                script.answerOk();
                pages.press("按钮_添加会员");
                if (script.texts() != QStringList{QStringLiteral("充值成功")})
                    giveUp(QStringLiteral("top-up of %1: %2").arg(number, describe(script)));
                say(QStringLiteral("topped %1 %2").arg(number).arg(step));
                break;
            case Operation::Swipe:
                script.answerOk();
                if (counts) {
                    // As a scanner does it: the number and Enter, automatic mode on.
                    pages.setAutomaticSwipe(true);
                    pages.enter("编辑框_刷卡号", number);
                } else {
                    pages.setAutomaticSwipe(false);
                    pages.enter("编辑框_刷卡号", number);
                    pages.edit("编辑框_刷去金额")->setText(kSwipeAmount);
                    pages.press("按钮_手动刷卡");
                }
                if (script.texts() != QStringList{QStringLiteral("刷卡成功")})
                    giveUp(QStringLiteral("swipe of %1: %2").arg(number, describe(script)));
                say(QStringLiteral("swiped %1 %2").arg(number).arg(step));
                break;
            }
        }
    }
}

// --- accounts --------------------------------------------------------------------------------

void runAccounts(int first)
{
    ui::MessageScript script;
    admin::AdminWindow window;
    if (!window.startUp())
        giveUp(QStringLiteral("the administrator window did not start"));
    window.show();
    if (!window.logIn(QStringLiteral("QMX7软件"), defaultAdminPassword()))
        giveUp(QStringLiteral("login refused: ") + describe(script));
    auto find = [&window](const char *name) {
        QWidget *w = window.findChild<QWidget *>(QString::fromUtf8(name));
        if (!w)
            giveUp(QStringLiteral("no control ") + QString::fromUtf8(name));
        return w;
    };
    auto *name = static_cast<QLineEdit *>(find("编辑框添加管理员"));
    auto *password = static_cast<QLineEdit *>(find("编辑框添加管理员密码"));
    say(QStringLiteral("ready"));
    for (int i = first;; ++i) {
        script.clear();
        name->setText(accountName(i)); // clears the password box: the password comes second
        password->setText(accountPassword(i));
        QTest::mouseClick(find("单选框业务"), Qt::LeftButton);
        script.answerOk();
        QTest::mouseClick(find("按钮添加"), Qt::LeftButton);
        if (script.texts() != QStringList{QStringLiteral("管理员创建成功")})
            giveUp(QStringLiteral("add %1: %2").arg(i).arg(describe(script)));
        say(QStringLiteral("added %1").arg(i));
    }
}

// --- faults ----------------------------------------------------------------------------------

// The member values the fault test's file holds (tst_writefailures.cpp seeds them).
const QString kCountCardNumber = QStringLiteral("5001");
const QString kMoneyCardNumber = QStringLiteral("5002");
const QString kNewCardNumber = QStringLiteral("5999");

class Fault final
{
public:
    explicit Fault(const QString &kind) : m_kind(kind)
    {
        if (kind != QLatin1String("read-only") && kind != QLatin1String("disk-full") &&
            kind != QLatin1String("little-space"))
            giveUp(QStringLiteral("unknown fault ") + kind);
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending us
        getrlimit(RLIMIT_FSIZE, &m_saved);
    }

    void inject()
    {
        const QString path = memberDatabasePath();
        if (m_kind == QLatin1String("read-only")) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
            return;
        }
        // Disk full: no file takes a byte more. Little space: no file may grow beyond the member
        // file's size, so a small transaction fits and a large one fails half-way.
        rlimit limit = m_saved;
        limit.rlim_cur = m_kind == QLatin1String("disk-full") ? 0 : rlim_t(QFileInfo(path).size());
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            giveUp(QStringLiteral("setrlimit failed"));
    }

    void remove()
    {
        if (m_kind == QLatin1String("read-only"))
            QFile::setPermissions(memberDatabasePath(), QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ReadGroup | QFile::ReadOther);
        else if (setrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            giveUp(QStringLiteral("setrlimit failed"));
    }

private:
    QString m_kind;
    rlimit m_saved{};
};

void reportMessages(ui::MessageScript &script)
{
    for (const ui::ShownMessage &m : script.shown())
        say(QStringLiteral("message %1 %2")
                .arg(int(m.kind))
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(m.text))));
    script.clear();
}

void runFault(const QString &operation, const QString &kind)
{
    ui::MessageScript script;
    Pages pages;
    Fault fault(kind);

    // The lookup, as the operator does it before the write; then the write itself.
    std::function<void()> act;
    if (operation == QLatin1String("enrol") || operation == QLatin1String("enrol-long")) {
        pages.lookUpMember(kNewCardNumber);
        const QString name = operation == QLatin1String("enrol")
                                 ? QStringLiteral("新会员")
                                 : QString(20000, QChar(0x957F)); // 长: the file has to grow
        pages.fillNewMember(name, QStringLiteral("13700000000"), false, QString(),
                            QStringLiteral("80"));
        act = [&] { pages.press("按钮_添加会员"); };
    } else if (operation == QLatin1String("top-up")) {
        pages.lookUpMember(kCountCardNumber);
        pages.edit("编辑框_充值次数")->setText(QStringLiteral("2"));
        pages.edit("编辑框_入金额")->setText(QStringLiteral("50"));
        act = [&] { pages.press("按钮_添加会员"); };
    } else if (operation == QLatin1String("exchange")) {
        pages.lookUpMember(kCountCardNumber);
        // The exchange empties its box whatever the outcome: the operator types it again.
        act = [&] {
            pages.edit("编辑框_刷积分")->setText(QStringLiteral("10"));
            pages.press("按钮_刷积分");
        };
    } else if (operation == QLatin1String("count-swipe")) {
        pages.setAutomaticSwipe(false);
        pages.enter("编辑框_刷卡号", kCountCardNumber);
        act = [&] { pages.press("按钮_手动刷卡"); };
    } else if (operation == QLatin1String("count-swipe-auto")) {
        // Looked up by hand first; then scanned in automatic mode.
        pages.setAutomaticSwipe(false);
        pages.enter("编辑框_刷卡号", kCountCardNumber);
        pages.setAutomaticSwipe(true);
        act = [&] { pages.enter("编辑框_刷卡号", kCountCardNumber); };
    } else if (operation == QLatin1String("money-swipe")) {
        pages.setAutomaticSwipe(false);
        pages.enter("编辑框_刷卡号", kMoneyCardNumber);
        pages.edit("编辑框_刷去金额")->setText(QStringLiteral("25"));
        act = [&] { pages.press("按钮_手动刷卡"); };
    } else if (operation == QLatin1String("auto-switch")) {
        act = [&] { pages.press("选择框_自动刷卡"); };
    } else {
        giveUp(QStringLiteral("unknown operation ") + operation);
    }
    if (!script.shown().isEmpty())
        giveUp(QStringLiteral("lookup: ") + describe(script));

    fault.inject();
    script.answerOk(3);
    act();
    reportMessages(script);
    say(QStringLiteral("failed"));
    std::string line;
    std::getline(std::cin, line); // the test looks at the files meanwhile

    fault.remove();
    script.answerOk(3);
    act();
    reportMessages(script);
    say(QStringLiteral("done"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("members") && args.size() == 3)
        runMembers(args.at(2).toInt());
    else if (mode == QLatin1String("accounts") && args.size() == 3)
        runAccounts(args.at(2).toInt());
    else if (mode == QLatin1String("fault") && args.size() == 4)
        runFault(args.at(2), args.at(3));
    else
        return 2;
    return 0;
}
