#include "admin/logindialog.h"

#include "admin/adminwindow.h"
#include "core/runlock.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "ui/messagebox.h"
#include "ui/notice.h"
#include "ui/offthread.h"

#include <QAction>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>

namespace md::admin {

LoginDialog::LoginDialog(AdminWindow &window) : QDialog(&window), m_window(window)
{
    setWindowTitle(QStringLiteral("登录管理"));
    setFixedSize(kLoginClientSize);
    setModal(true);

    auto *box = new QGroupBox(this);
    box->setObjectName(QStringLiteral("分组框1"));
    box->setGeometry(0, 0, 233, 126);

    auto *nameLabel = new QLabel(QStringLiteral("管理员名称："), box);
    nameLabel->setObjectName(QStringLiteral("标签1"));
    nameLabel->setGeometry(8, 22, 72, 24);
    m_name = new QLineEdit(box);
    m_name->setObjectName(QStringLiteral("编辑框登录名称"));
    m_name->setGeometry(88, 22, 136, 24);

    auto *passwordLabel = new QLabel(QStringLiteral("管理员密码："), box);
    passwordLabel->setObjectName(QStringLiteral("标签3"));
    passwordLabel->setGeometry(8, 52, 72, 24);
    m_password = new QLineEdit(box);
    m_password->setObjectName(QStringLiteral("编辑框登录密码"));
    m_password->setGeometry(88, 52, 136, 24);
    maskWithAsterisks(m_password);

    m_logIn = new QPushButton(QStringLiteral("登 录"), box);
    m_logIn->setObjectName(QStringLiteral("按钮登录"));
    m_logIn->setGeometry(128, 88, 80, 24);
    // Enter in the name box moves on to the password; it must not press the button.
    m_logIn->setAutoDefault(false);
    m_logIn->setDefault(false);

    // The names to pick from: an arrow at the box's end, and the keys a drop-down list takes.
    m_pickName =
        m_name->addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    m_pickName->setObjectName(QStringLiteral("动作_选择管理员"));
    m_pickName->setToolTip(QStringLiteral("选择管理员 (Alt+↓)"));
    connect(m_pickName, &QAction::triggered, this, &LoginDialog::pickName);
    m_name->installEventFilter(this);

    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(); });
    connect(m_name, &QLineEdit::textChanged, m_password, &QLineEdit::clear);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginDialog::logIn);
    connect(m_logIn, &QPushButton::clicked, this, &LoginDialog::logIn);

    // The start-up may have found the file unreadable, or it was created since: try again here.
    // A failure shows nothing; the login then finds no records.
    (void)admindb::open(adminDatabasePath());
    m_name->setFocus();
}

QStringList LoginDialog::accountNames()
{
    QStringList names;
    // An unreadable file has no names to offer; the login then tells nothing either.
    const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
    if (accounts)
        for (const admindb::Account &a : accounts.value())
            names.append(a.name);
    return names;
}

bool LoginDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_name && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool altDown = key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier);
        const bool plainDown = key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier;
        if (altDown || plainDown || key->key() == Qt::Key_F4) {
            pickName();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LoginDialog::pickName()
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("菜单_管理员名称"));
    menu.setMinimumWidth(m_name->width());
    const QStringList names = accountNames();
    for (const QString &name : names) {
        // A name as it is stored, never taken for a shortcut's mark.
        QAction *item =
            menu.addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setData(name);
        if (name == m_name->text())
            menu.setActiveAction(item);
    }
    if (names.isEmpty())
        return;
    const QAction *chosen = menu.exec(m_name->mapToGlobal(QPoint(0, m_name->height())));
    if (!chosen)
        return;
    m_name->setText(chosen->data().toString());
    m_password->setFocus();
}

void LoginDialog::logIn()
{
    const QString path = adminDatabasePath();
    const QString name = m_name->text();
    const QString password = m_password->text();
    // Guessing costs time: while the account's wait runs the attempt is refused unchecked.
    // Counted before the check and cleared by a right password: the window's own message for a
    // wrong one comes before this returns, and a tool ended while it is up must not have
    // guessed for free. Only for an account of that name: a mistyped name has nothing to guard.
    // The wait's look-up and the count are one step, taken in turn with every other process's
    // login on this account file (the command line's too), off the window's thread: ten tools
    // guessing at once are counted as ten in a row.
    const int wait = ui::offUiThread([&path, &name] {
        const runlock::Turn turn(runlock::loginTurnFile());
        if (const Expected<int> w = admindb::secondsToWait(path, name); w && w.value() > 0)
            return w.value();
        const Expected<bool> known = admindb::hasAccountNamed(path, name);
        if (known && known.value()) {
            if (const Expected<int> counted = admindb::recordFailure(path, name); !counted)
                qWarning("opsadmin: a wrong password could not be counted: %s",
                         qPrintable(counted.error()));
        }
        return 0;
    });
    if (wait > 0) {
        ui::showMessage(this, admindb::waitText(wait), ui::MessageKind::OkExclamation);
        m_password->clear();
        m_password->setFocus();
        return;
    }
    if (!m_window.logIn(name, password))
        return;
    if (const Status cleared = admindb::clearFailures(path, name); !cleared)
        qWarning("opsadmin: the wrong-password count could not be cleared: %s",
                 qPrintable(cleared.error()));
    const bool initial = admindb::isInitialPassword(password);
    accept();
    // Not a question: the administrator window is ready behind the note.
    if (initial)
        ui::showNotice(&m_window, admindb::initialPasswordNoticeInTool(),
                       admindb::kInitialPasswordNoticeName);
}

} // namespace md::admin
