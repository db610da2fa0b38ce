#include "desk/login/loginwindow.h"

#include "config/config.h"
#include "core/launcher.h"
#include "core/runlock.h"
#include "core/runpaths.h"
#include "desk/login/shopkeysetup.h"
#include "desk/main/picturebox.h"
#include "desk/settings/appearance.h"
#include "desk/shared/outersize.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace md::desk {
namespace {

const QString kFirstStartQuestion = QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库");
const QString kRestartQuestion = QStringLiteral(
    "管理员数据库初始化成功\r\n软件重新启动才能生效\r\n自动重启点击【确定】否则点击【取消】");
const QString kFileMissing = QStringLiteral("数据库文件已丢失");
const QString kFileDamaged = QStringLiteral("数据库文件已损坏");
const QString kChooseAdministrator = QStringLiteral("请选择管理员");
const QString kEnterPassword = QStringLiteral("请输入密码");
const QString kWrongPassword = QStringLiteral("密码不正确");
const QString kUnknownName =
    QStringLiteral("管理员名称与密码错误\r\n\r\n     请重新输入！！！\r\n\r\n"
                   "或者联系超级管理员添加新管理员");

store::RecordStore &store()
{
    return store::RecordStore::instance();
}

std::optional<QList<admindb::Account>> readAdministrators()
{
    Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
    if (!accounts)
        return std::nullopt;
    return std::move(accounts).value();
}

// The member file's key is derived here too, off the user-interface thread, so the first page
// of the session opens it from the kept connection. Afterwards the account file is the one open
// file, as after a plain reading of the list.
std::optional<QList<admindb::Account>> readAdministratorsAtStart()
{
    std::optional<QList<admindb::Account>> accounts = readAdministrators();
    const QString members = memberDatabasePath();
    if (store().taken(members)) {
        (void)store().openWithPasswordReplacing(members, databaseKey());
        // The snapshot reader too (queries, the member history, the ledger page): its key is
        // derived here rather than at the first history the operator opens.
        (void)store().querySnapshot(members, databaseKey(), QStringLiteral("SELECT 1"), {},
                                    [](const QVariantList &) { return false; });
        store().closeAll();
        (void)admindb::open(adminDatabasePath());
    }
    return accounts;
}

QLabel *makeLabel(QWidget *parent, const QString &name, const QRect &place, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(place);
    return label;
}

} // namespace

LoginWindow::LoginWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(kCaption);
    setAttribute(Qt::WA_DeleteOnClose);
    keepOuterSize(this, kOuterSize, true);

    // Created first, so every other control is drawn over it.
    m_background = makeLabel(this, QStringLiteral("图片框_启动背景"), {0, 0, 368, 220}, {});
    m_banner = makeLabel(this, QStringLiteral("透明标签_软件启动标语"), {0, 0, 368, 96}, {});
    // The banner comes from the configuration file: shown as written, never as markup.
    m_banner->setTextFormat(Qt::PlainText);
    makeLabel(this, QStringLiteral("透明标签2"), {90, 108, 56, 24}, QStringLiteral("用户名"));

    m_names = new QComboBox(this);
    m_names->setObjectName(QStringLiteral("组合框_用户名"));
    m_names->setGeometry(143, 110, 136, 20);
    // Names are typed or picked; a typed name is compared exactly, so nothing may complete it or
    // add it to the list.
    m_names->setEditable(true);
    m_names->setCompleter(nullptr);
    m_names->setInsertPolicy(QComboBox::NoInsert);

    makeLabel(this, QStringLiteral("透明标签3"), {90, 135, 48, 24}, QStringLiteral("密 码"));

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("编辑框_登录密码"));
    m_password->setGeometry(143, 137, 136, 20);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

    m_toolButton = new QPushButton(QStringLiteral("用户管理"), this);
    m_toolButton->setObjectName(QStringLiteral("按钮用户管理"));
    m_toolButton->setGeometry(104, 172, 64, 24);

    m_loginButton = new QPushButton(QStringLiteral("登  陆"), this);
    m_loginButton->setObjectName(QStringLiteral("按钮登陆"));
    m_loginButton->setGeometry(210, 172, 64, 24);

    setTabOrder(m_names, m_password);
    setTabOrder(m_password, m_loginButton);
    setTabOrder(m_loginButton, m_toolButton);

    connect(m_loginButton, &QPushButton::clicked, this, &LoginWindow::logIn);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginWindow::logIn);
    connect(m_toolButton, &QPushButton::clicked, this, &LoginWindow::startAdministratorTool);
    connect(m_names, &QComboBox::activated, this, [this] { m_password->setFocus(); });

    m_listWatcher = new QFutureWatcher<AccountList>(this);
    connect(m_listWatcher, &QFutureWatcher<AccountList>::finished, this,
            &LoginWindow::waitForAdministratorList);

    // The press lands on the arrow or, in the editable box, on its text field.
    m_names->installEventFilter(this);
    m_names->lineEdit()->installEventFilter(this);
}

LoginWindow::~LoginWindow()
{
    m_listReading.waitForFinished();
}

QWidget *LoginWindow::messageParent()
{
    return isVisible() ? this : nullptr;
}

LoginWindow::Preparation LoginWindow::prepare(ListReading reading)
{
    ui::applyThemedDrawing(this);
    applyAppearance();
    // Each session starts at the account list, not where the last login left the focus.
    m_names->setFocus();
    waitForAdministratorList();
    if (Status reached = store().reach(adminDatabasePath()); !reached) {
        // An unreachable server is no first start: nothing is offered to be made, and the window
        // comes up for a later try (a click on the names reads them again).
        ui::showMessage(messageParent(), reached.error(), ui::MessageKind::OkError);
        return Preparation::Ready;
    }
    if (store().taken(adminDatabasePath())) {
        if (reading == ListReading::InBackground)
            startReadingAdministratorList();
        else
            fillAdministratorList();
        return Preparation::Ready;
    }
    return runFirstStart();
}

void LoginWindow::applyAppearance()
{
    using namespace config::keys;
    m_banner->setText(config::readKey(kBanner));

    QFont font = m_banner->font();
    font.setFamily(config::readKey(kBannerFontName));
    // A size of 0 (no number in the file) means the default size, as a font of height 0 does.
    const int size = config::readInteger(kBannerFontSize);
    font.setPointSize(size > 0 ? size : QWidget::font().pointSize());
    m_banner->setFont(font);

    picture::setTextColour(m_banner, picture::colourFromValue(config::readInteger(kBannerColour)));
    picture::setHorizontalAlignment(m_banner, config::readInteger(kBannerAlignment));

    // The settings page's loader: only a regular file, read within bounds, a large picture
    // decoded off this thread. The window must come up whatever the file names.
    appearance::setAnimated(m_background, true);
    appearance::showPictureFile(m_background, config::readKey(kLoginBackground));
    appearance::setDisplayMode(m_background, config::readInteger(kLoginBackgroundMode));
}

void LoginWindow::fillAdministratorList()
{
    waitForAdministratorList();
    showAdministratorList(readAdministrators());
}

void LoginWindow::startReadingAdministratorList()
{
    m_readingList = true;
    m_listReading = QtConcurrent::run(&ui::backgroundWork(), readAdministratorsAtStart);
    m_listWatcher->setFuture(m_listReading);
}

void LoginWindow::waitForAdministratorList()
{
    if (!m_readingList)
        return;
    m_readingList = false;
    m_listReading.waitForFinished();
    showAdministratorList(m_listReading.result());
}

void LoginWindow::showAdministratorList(const AccountList &accounts)
{
    // Left as it was when the file cannot be read or holds no account.
    if (!accounts || accounts->isEmpty())
        return;
    // Refilling must not pick a name for the operator, nor drop one being typed.
    const QString typed = m_names->currentText();
    const QSignalBlocker blocker(m_names);
    m_names->clear();
    for (const admindb::Account &account : accounts.value())
        m_names->addItem(account.name, account.recordNumber);
    m_names->setCurrentIndex(-1);
    m_names->setEditText(typed);
}

LoginWindow::Preparation LoginWindow::runFirstStart()
{
    if (ui::showMessage(messageParent(), kFirstStartQuestion, ui::MessageKind::OkCancelQuestion) !=
        ui::kAnswerOk)
        return Preparation::EndProgram;
    // A new shop gets its own access password before its files are made under it.
    const Expected<shopkeysetup::NewShopKey> newKey = shopkeysetup::keyForNewShop();
    if (!newKey) {
        ui::showMessage(messageParent(), newKey.error(), ui::MessageKind::OkError);
        return Preparation::Ready;
    }
    if (!admindb::create(adminDatabasePath(), admindb::Layout::FourFields)) {
        // No file was made under the new key: the next first start makes and shows another.
        if (newKey->madeNow)
            shopkeysetup::forgetNewKey();
        return Preparation::Ready; // nothing to report: the list stays empty
    }
    // A new installation gets its empty member file now, so the restart below covers both.
    (void)memberdb::initialise(memberDatabasePath());
    store().closeAll();
    if (!newKey->key.isEmpty())
        shopkeysetup::showNewKey(messageParent(), newKey->key);
    if (ui::showMessage(messageParent(), kRestartQuestion, ui::MessageKind::OkCancelQuestion) ==
        ui::kAnswerOk)
        (void)launcher::startDetached(siblingProgramPath(QStringLiteral("memberdesk")));
    return Preparation::EndProgram;
}

bool LoginWindow::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_names || watched == m_names->lineEdit()) &&
        event->type() == QEvent::MouseButtonPress) {
        waitForAdministratorList();
        const auto *press = static_cast<QMouseEvent *>(event);
        const Qt::KeyboardModifiers held =
            press->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        if (press->button() == Qt::LeftButton && held == Qt::NoModifier) {
            // Accounts added meanwhile by the administrator tool show up in this drop-down.
            store().closeAll();
            if (store().taken(adminDatabasePath()))
                fillAdministratorList();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LoginWindow::logIn()
{
    waitForAdministratorList();
    const QString path = adminDatabasePath();
    if (Status reached = store().reach(path); !reached) {
        ui::showMessage(messageParent(), reached.error(), ui::MessageKind::OkError);
        return;
    }
    if (const store::Presence there = store().exists(path); there.isUnknown()) {
        ui::showMessage(messageParent(), there.error(), ui::MessageKind::OkError);
        return;
    } else if (there.isAbsent()) {
        ui::showMessage(messageParent(), kFileMissing, ui::MessageKind::Ok);
        return;
    }
    if (!admindb::open(path)) {
        ui::showMessage(messageParent(), kFileDamaged, ui::MessageKind::Ok);
        return;
    }
    const Expected<int> count = store().recordCount();
    if (!count) {
        ui::showMessage(messageParent(), kFileDamaged, ui::MessageKind::Ok);
        return;
    }
    if (count.value() == 0)
        return;

    const QString name = m_names->currentText();
    const QString password = m_password->text();
    if (name.isEmpty()) {
        ui::showMessage(messageParent(), kChooseAdministrator, ui::MessageKind::OkQuestion);
        return;
    }
    if (password.isEmpty()) {
        m_password->setFocus();
        ui::showMessage(messageParent(), kEnterPassword, ui::MessageKind::OkError);
        return;
    }

    // Guessing costs time: while the account's wait runs the attempt is refused unchecked. An
    // unreadable count does not lock anybody out; the check below reports a damaged file. The
    // wait's look-up, the check and its count are one step, taken in turn with every other
    // process's login on this account file (the command line's too): ten windows guessing at once
    // are counted as ten in a row. Off the window's thread, which keeps painting while it waits.
    struct Attempt
    {
        int wait = 0;
        std::optional<Expected<admindb::Check>> check;
    };
    const Attempt attempt = ui::offUiThread([&path, &name, &password] {
        const runlock::Turn turn(runlock::loginTurnFile());
        Attempt a;
        if (const Expected<int> wait = admindb::secondsToWait(path, name);
            wait && wait.value() > 0) {
            a.wait = wait.value();
            return a;
        }
        a.check = admindb::checkFirstByName(path, name, password);
        if (!*a.check)
            return a;
        if (a.check->value() == admindb::Check::WrongPassword) {
            if (const Expected<int> counted = admindb::recordFailure(path, name); !counted)
                qWarning("memberdesk: a wrong password could not be counted: %s",
                         qPrintable(counted.error()));
        } else if (a.check->value() != admindb::Check::NameNotFound) {
            if (const Status cleared = admindb::clearFailures(path, name); !cleared)
                qWarning("memberdesk: the wrong-password count could not be cleared: %s",
                         qPrintable(cleared.error()));
        }
        return a;
    });
    if (attempt.wait > 0) {
        ui::showMessage(messageParent(), admindb::waitText(attempt.wait),
                        ui::MessageKind::OkExclamation);
        m_password->clear();
        m_password->setFocus();
        return;
    }

    const Expected<admindb::Check> &check = *attempt.check;
    if (!check) {
        ui::showMessage(messageParent(), kFileDamaged, ui::MessageKind::Ok);
        return;
    }
    switch (check.value()) {
    case admindb::Check::WrongPassword:
        ui::showMessage(messageParent(), kWrongPassword, ui::MessageKind::OkError);
        m_password->clear();
        m_password->setFocus();
        return;
    case admindb::Check::NameNotFound:
        ui::showMessage(messageParent(), kUnknownName, ui::MessageKind::OkError);
        m_names->setCurrentIndex(-1);
        m_names->clearEditText();
        m_password->clear();
        return;
    case admindb::Check::Super:
    case admindb::Check::Business:
        break;
    }

    m_initialPassword = admindb::isInitialPassword(password);
    // A shop still on the old default access password is offered its own, once.
    if (check.value() == admindb::Check::Super && shopkeysetup::offerDue())
        shopkeysetup::offer(messageParent());
    // A re-keying cut short was finished at this start: its sheet once more, for the owner.
    if (check.value() == admindb::Check::Super)
        if (const QString adopted = rekey::takeAdoptedKey(); !adopted.isEmpty())
            shopkeysetup::showNewKey(messageParent(), adopted);
    hide();
    m_names->setCurrentIndex(-1);
    m_names->clearEditText();
    m_password->clear();
    Q_EMIT loggedIn(name, check.value() == admindb::Check::Super);
}

void LoginWindow::startAdministratorTool()
{
    // Whether it started is not reported: the login window carries on either way.
    (void)launcher::startDetached(siblingProgramPath(QStringLiteral("opsadmin")));
}

} // namespace md::desk
