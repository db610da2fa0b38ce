/*
 * Builds and drives the administrator window. Its controls sit at fixed pixel positions, and the
 * editing controls start disabled until logIn enables them according to the matched account's
 * permission. At launch, startUp chooses between reading the account list on a worker, reporting a
 * store it cannot reach, and creating a missing database followed by an offer to restart. Each
 * method here that touches the record store first calls waitForAccountList, so a pending
 * background read finishes before the GUI thread uses the store. Closing or ending the program
 * closes all store handles. Data initialisation runs only while both a local run lock and a server
 * lock are held.
 */
#include "admin/adminwindow.h"
#include "core/runlock.h"

#include "admin/admintexts.h"
#include "admin/auditwindow.h"
#include "admin/helplabel.h"
#include "admin/logindialog.h"
#include "core/launcher.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "store/pgstore.h"
#include "store/recordstore.h"
#include "ui/messagebox.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace md::admin {

using ui::MessageKind;

namespace {

// Shorthand for the RecordStore singleton used throughout this file.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Sets the object name and geometry in one call and returns the control with its own type, so the
// caller can assign it straight to a typed member.
template <typename T> T *place(T *control, const char *name, int x, int y, int width, int height)
{
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(x, y, width, height);
    return control;
}

} // namespace

void maskWithAsterisks(QLineEdit *edit)
{
    edit->setEchoMode(QLineEdit::Password);
    // The property takes a character code, and 42 gives the "*" named in the header.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

AdminWindow::AdminWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QString());
    // A fixed size: the window cannot be resized, which suits the absolute positions used in
    // buildControls.
    setFixedSize(kAdminClientSize);
    buildControls();
    connectHandlers();
}

AdminWindow::~AdminWindow()
{
    // A read that nobody collected is waited for here, so the worker has finished with the store
    // before closeAll runs.
    m_listReading.waitForFinished();
    rs().closeAll();
}

void AdminWindow::buildControls()
{
    m_frame = place(new QFrame(this), "外形框1", 0, 0, 360, 450);
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Raised);

    m_accountBox =
        place(new QGroupBox(QStringLiteral("添加管理员"), m_frame), "分组框3", 9, 8, 344, 120);
    place(new QLabel(QStringLiteral("管理员名称："), m_accountBox), "标签1", 27, 21, 72, 24);
    m_name = place(new QLineEdit(m_accountBox), "编辑框添加管理员", 107, 21, 136, 24);
    place(new QLabel(QStringLiteral("管理员密码："), m_accountBox), "标签3", 27, 51, 72, 24);
    m_password = place(new QLineEdit(m_accountBox), "编辑框添加管理员密码", 107, 51, 136, 24);
    maskWithAsterisks(m_password);
    m_super = place(new QRadioButton(QStringLiteral("超级管理员权限"), m_accountBox), "单选框超级",
                    26, 86, 105, 24);
    m_business = place(new QRadioButton(QStringLiteral("业务管理员权限"), m_accountBox),
                       "单选框业务", 141, 86, 105, 24);
    m_permission = new QButtonGroup(this);
    m_permission->addButton(m_super);
    m_permission->addButton(m_business);
    m_add =
        place(new QPushButton(QStringLiteral("添加"), m_accountBox), "按钮添加", 256, 16, 64, 24);
    m_modify =
        place(new QPushButton(QStringLiteral("修改"), m_accountBox), "按钮修改", 256, 50, 64, 24);
    m_delete =
        place(new QPushButton(QStringLiteral("删除"), m_accountBox), "按钮删除", 256, 84, 64, 24);

    m_initialise =
        place(new QPushButton(QStringLiteral("初始化"), m_frame), "按钮初始化", 267, 136, 61, 24);
    m_logIn = place(new QPushButton(QStringLiteral("超级管理登录"), m_frame), "按钮登录管理", 16,
                    140, 104, 32);

    m_listBox =
        place(new QGroupBox(QStringLiteral("当前管理员"), m_frame), "分组框2", 9, 184, 120, 255);
    m_accounts = place(new QListWidget(m_listBox), "列表框管理员", 8, 18, 104, 231);
    m_accounts->setSelectionMode(QAbstractItemView::SingleSelection);

    m_help = place(new HelpLabel(m_frame), "标签2", 145, 151, 200, 288);
    m_help->setText(text::kHelp);
    // The box was sized for a face with no line gap; a size smaller keeps the lines apart here.
    QFont helpFont = m_help->font();
    helpFont.setPixelSize(11);
    m_help->setFont(helpFont);

    // Beside 按钮初始化, clear of the help text's first line; made last so that it lies on top.
    m_audit = place(new QPushButton(QStringLiteral("操作记录"), m_frame), "按钮操作记录", 200, 136,
                    61, 24);

    // This leaves the editing controls disabled and both permission buttons unchecked until logIn.
    resetAccountControls();
}

void AdminWindow::connectHandlers()
{
    connect(m_logIn, &QPushButton::clicked, this, &AdminWindow::openLoginDialog);
    // Any change to the name box clears the password box, including the setText calls in
    // selectAccount and enterLoggedInState.
    connect(m_name, &QLineEdit::textChanged, m_password, &QLineEdit::clear);
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(); });
    connect(m_accounts, &QListWidget::itemSelectionChanged, this, &AdminWindow::selectAccount);
    connect(m_add, &QPushButton::clicked, this, &AdminWindow::addAccount);
    connect(m_modify, &QPushButton::clicked, this, &AdminWindow::modifyAccount);
    connect(m_delete, &QPushButton::clicked, this, &AdminWindow::deleteAccount);
    connect(m_initialise, &QPushButton::clicked, this, &AdminWindow::initialiseData);
    connect(m_audit, &QPushButton::clicked, this, &AdminWindow::openAuditWindow);

    // The watcher is created in the constructor, before startUp can start a read. Its finished
    // signal runs waitForAccountList on the GUI thread, which shows the list.
    m_listWatcher = new QFutureWatcher<AccountList>(this);
    connect(m_listWatcher, &QFutureWatcher<AccountList>::finished, this,
            &AdminWindow::waitForAccountList);
}

bool AdminWindow::startUp()
{
    const QString path = adminDatabasePath();
    if (Status reached = rs().reach(path); !reached) {
        // Not a first start: the window comes up and the login tries the server again.
        ui::showMessage(this, reached.error(), MessageKind::OkError);
        return true;
    }
    if (const store::Presence there = rs().exists(path); there.isUnknown()) {
        // Nor is a look-up that failed: nothing is offered over what may be the shop's file.
        ui::showMessage(this, there.error(), MessageKind::OkError);
        return true;
    }
    // When taken reports the path, the list is read in the background while the window opens.
    if (rs().taken(path)) {
        // An unreadable file leaves the list empty without a word; the login dialog tries again.
        startReadingAccountList();
        return true;
    }
    if (ui::showMessage(this, text::kAskCreateDatabase, MessageKind::OkCancelQuestion) !=
        ui::kAnswerOk) {
        endProgram();
        return false;
    }
    if (Status s = admindb::create(path, admindb::Layout::ThreeFields); !s) {
        reportSaveFailure(s);
        return true;
    }
    // offerRestart ends the program whether or not the operator accepts, so false tells the caller
    // not to go on.
    offerRestart();
    return false;
}

void AdminWindow::offerRestart()
{
    // On OK, a fresh copy of the tool is started as a detached process. A failed start is
    // reported, and the current program ends either way.
    if (ui::showMessage(this, text::kAskRestart, MessageKind::OkCancelQuestion) == ui::kAnswerOk) {
        if (Status s = launcher::startDetached(siblingProgramPath(QStringLiteral("opsadmin"))); !s)
            ui::showMessage(this, s.error(), MessageKind::OkError);
    }
    endProgram();
}

void AdminWindow::endProgram()
{
    waitForAccountList();
    // The flag is set before close(), so hasEnded is already true while closeEvent runs.
    m_ended = true;
    rs().closeAll();
    close();
}

void AdminWindow::closeEvent(QCloseEvent *event)
{
    waitForAccountList();
    rs().closeAll();
    m_ended = true;
    // A close from the window frame is accepted without asking and handled like endProgram: the
    // read is settled and the store closed.
    event->accept();
}

void AdminWindow::openLoginDialog()
{
    waitForAccountList();
    // The dialog gets this window and calls logIn through it. exec blocks until the dialog closes.
    LoginDialog dialog(*this);
    dialog.exec();
}

void AdminWindow::resetAccountControls()
{
    m_name->setEnabled(false);
    m_password->setEnabled(false);
    m_add->setEnabled(false);
    m_modify->setEnabled(false);
    m_delete->setEnabled(false);
    m_super->setEnabled(false);
    m_business->setEnabled(false);
    // The group is exclusive: a checked button only lets go while the group is not.
    m_permission->setExclusive(false);
    m_super->setChecked(false);
    m_business->setChecked(false);
    m_permission->setExclusive(true);
    m_initialise->setEnabled(false);
    m_audit->setEnabled(false);
    // The audit is for super administrators: a window left open goes with the login.
    if (m_auditWindow)
        m_auditWindow->close();
}

bool AdminWindow::logIn(const QString &name, const QString &password)
{
    waitForAccountList();
    // The controls are reset first, so every failure below leaves the window logged out. A failed
    // open, an unreadable count or a count of zero returns false with no message.
    resetAccountControls();
    const QString path = adminDatabasePath();
    if (Status reached = rs().reach(path); !reached) {
        ui::showMessage(this, reached.error(), MessageKind::OkError);
        return false;
    }
    if (!admindb::open(path))
        return false;
    const Expected<int> count = rs().recordCount();
    if (!count || count.value() <= 0)
        return false;
    const Expected<admindb::Match> match = admindb::findByNameAndPassword(path, name, password);
    // Record number 0 is treated as no match, the same as a failed lookup.
    if (!match || match->recordNumber == 0) {
        ui::showMessage(this, text::kNoSuchAccount, MessageKind::OkError);
        return false;
    }
    enterLoggedInState(name, match->isSuper);
    return true;
}

void AdminWindow::enterLoggedInState(const QString &name, bool isSuper)
{
    m_name->setEnabled(true);
    m_password->setEnabled(true);
    m_modify->setEnabled(true);
    m_business->setEnabled(true);
    if (isSuper) {
        m_add->setEnabled(true);
        m_delete->setEnabled(true);
        // The enabled state of m_super is what selectAccount checks to decide whether a selection
        // loads an account into the boxes.
        m_super->setEnabled(true);
        m_super->setChecked(true);
    } else {
        m_business->setChecked(true);
    }
    m_loggedInIsSuper = isSuper;
    m_loggedInName = name;
    setWindowTitle(text::kTitlePrefix + name);
    // The stored password is a hash and is never shown: the password box stays empty.
    m_name->setText(name);
    m_password->clear();
    m_initialise->setEnabled(isSuper);
    m_audit->setEnabled(isSuper);
}

AuditWindow *AdminWindow::auditWindow() const
{
    return m_auditWindow;
}

void AdminWindow::openAuditWindow()
{
    waitForAccountList();
    // The permission is checked again here, even though the button is disabled for others.
    if (!m_audit->isEnabled() || !m_loggedInIsSuper)
        return;
    // An open window is reloaded and raised rather than a second one made. The QPointer turns null
    // once the window deletes itself on close.
    if (m_auditWindow) {
        m_auditWindow->reload();
        m_auditWindow->raise();
        m_auditWindow->activateWindow();
        return;
    }
    m_auditWindow = new AuditWindow(this);
    m_auditWindow->show();
}

void AdminWindow::initialiseData()
{
    waitForAccountList();
    // The store is closed before the question, so declining ends the program with the store
    // already shut.
    rs().closeAll();
    if (ui::showMessage(this, text::kAskInitialise, MessageKind::OkCancelQuestion) !=
        ui::kAnswerOk) {
        endProgram();
        return;
    }
    // Not while a desk (or another opsadmin) has the folder open: it would keep the old file.
    const runlock::Alone alone(runDirectory());
    if (!alone.held()) {
        ui::showMessage(this, runlock::kInUse, MessageKind::OkError);
        return;
    }
    // Nor while a desk on another PC works on the same server.
    const store::ServerAlone serverAlone;
    if (!serverAlone.held()) {
        ui::showMessage(this, serverAlone.status().error(), MessageKind::OkError);
        return;
    }
    // Built beside gly.dat and moved over it whole: a failure leaves the old accounts in place.
    if (Status s = admindb::initialise(adminDatabasePath(), actor()); !s) {
        reportSaveFailure(s);
        return;
    }
    // The new data takes effect only after a restart, so offerRestart ends this program.
    offerRestart();
}

memberbook::Actor AdminWindow::actor() const
{
    return memberbook::actor(m_loggedInName);
}

void AdminWindow::reportSaveFailure(const Status &status)
{
    // The generic failure text is on the first line and the store's own error on the next.
    ui::showMessage(this, text::kSaveFailed + QStringLiteral("\r\n") + status.error(),
                    MessageKind::OkError);
}

} // namespace md::admin
