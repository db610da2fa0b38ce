#include "desk/login/deskapp.h"

#include "config/config.h"
#include "core/launcher.h"
#include "core/runpaths.h"
#include "desk/login/loginwindow.h"
#include "desk/main/mainwindow.h"
#include "desk/settings/sessionchores.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "ui/dialogs.h"
#include "ui/elidedtips.h"
#include "ui/messagebox.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "update/ftpclient.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace md::desk {
namespace {

const QString kNoMemberDatabase = QStringLiteral("会员数据库不存在\r\n是否新建空的会员数据库？");
const QString kMemberDatabaseCreated =
    QStringLiteral("软件数据初始化成功\r\n重新启动生效\r\n自动重启点击【确定】否则点击【取消】");

store::RecordStore &store()
{
    return store::RecordStore::instance();
}

} // namespace

DeskApp::DeskApp(QObject *parent)
    : QObject(parent), m_updateClient(std::make_unique<update::FtpClient>())
{}

DeskApp::~DeskApp()
{
    m_shuttingDown = true;
    // A decision may be waiting for this thread to carry out its window steps; those steps see
    // the shutdown and do nothing.
    for (QThread *decider : std::as_const(m_deciders)) {
        while (!decider->wait(QDeadlineTimer(10)))
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        delete decider;
    }
    m_deciders.clear();
    m_ending = true;
    delete m_main.data();
    if (m_login) {
        disconnect(m_login, nullptr, this, nullptr);
        delete m_login.data();
    }
    store().closeAll();
    m_updateClient->close();
}

LoginWindow *DeskApp::loginWindow() const
{
    return m_login;
}

MainWindow *DeskApp::mainWindow() const
{
    return m_main;
}

bool DeskApp::start()
{
    m_login = new LoginWindow;
    connect(m_login, &QObject::destroyed, this, &DeskApp::onLoginDestroyed);
    connect(m_login, &LoginWindow::loggedIn, this, &DeskApp::openSession);
    if (m_login->prepare(LoginWindow::ListReading::InBackground) ==
        LoginWindow::Preparation::EndProgram) {
        store().closeAll();
        delete m_login.data();
        return false;
    }
    m_login->show();
    return true;
}

void DeskApp::openSession(const QString &operatorName, bool isSuperAdministrator)
{
    auto *window = new MainWindow(m_login, *m_updateClient);
    m_main = window;
    connect(window, &QObject::destroyed, this, &DeskApp::onMainWindowDestroyed);
    if (!offerMemberDatabase())
        return;

    window->setOperatorName(operatorName);
    if (!isSuperAdministrator)
        window->restrictToBusinessAdministrator();
    // The swipe page first, ready for the first scan of the session.
    window->switchView(MainWindow::SwipeButton);
    window->show();
    window->activateWindow();
    // Not a question: the session goes on behind the note, at every login until it is changed.
    if (m_login && m_login->loggedInWithInitialPassword()) {
        ui::showNotice(window, admindb::initialPasswordNoticeAtDesk(),
                       admindb::kInitialPasswordNoticeName);
        // The keyboard stays with the session: a scanned card must not land on the note.
        window->activateWindow();
    }
    startSessionChores(window);
}

bool DeskApp::offerMemberDatabase()
{
    if (Status reached = store().reach(memberDatabasePath()); !reached) {
        // Gone since the login: the session opens, and each operation reports the server.
        ui::showMessage(nullptr, reached.error(), ui::MessageKind::OkError);
        return true;
    }
    // A look-up that failed is no first start either: the server's error, and nothing offered.
    if (const store::Presence there = store().exists(memberDatabasePath()); there.isUnknown()) {
        ui::showMessage(nullptr, there.error(), ui::MessageKind::OkError);
        return true;
    }
    if (store().taken(memberDatabasePath()))
        return true;
    // A missing member file is never replaced without the operator's word.
    if (ui::showMessage(nullptr, kNoMemberDatabase, ui::MessageKind::OkCancelQuestion) !=
        ui::kAnswerOk)
        return true;
    return initialiseMemberDatabase();
}

bool DeskApp::initialiseMemberDatabase()
{
    const QString path = memberDatabasePath();
    if (store().taken(path)) {
        // It turned up meanwhile: opened as it is, and the session goes on.
        const memberdb::OpenResult opened = memberdb::open(path);
        if (!opened.ok())
            ui::showMessage(nullptr, opened.message(), ui::MessageKind::Ok);
        return true;
    }
    const memberdb::InitResult result = memberdb::initialise(path);
    if (result.created && ui::showMessage(nullptr, kMemberDatabaseCreated,
                                          ui::MessageKind::OkCancelQuestion) == ui::kAnswerOk)
        (void)launcher::startDetached(siblingProgramPath(QStringLiteral("memberdesk")));
    store().closeAll();
    endInstance();
    return false;
}

void DeskApp::endInstance()
{
    m_ending = true;
    if (m_main) {
        m_main->hide();
        m_main->deleteLater();
    }
    if (m_login) {
        m_login->hide();
        m_login->deleteLater();
    }
}

void DeskApp::onMainWindowDestroyed()
{
    if (m_ending)
        return; // the instance ends as a whole; no session-end decision
    m_updateClient->close();
    QThread *decider = QThread::create([this] { decideSessionEnd(); });
    m_deciders.append(decider);
    connect(decider, &QThread::finished, this, [this, decider] {
        if (!m_deciders.removeOne(decider))
            return; // the destructor owns it now
        decider->deleteLater();
        Q_EMIT sessionEndDone();
    });
    decider->start();
}

void DeskApp::decideSessionEnd()
{
    // Worker thread: reads the exit mode; the window steps run on the user-interface thread.
    const bool relogin = config::readLogical(config::keys::kRelogin);
    if (relogin)
        QMetaObject::invokeMethod(this, &DeskApp::returnToLogin, Qt::BlockingQueuedConnection);
    else
        QMetaObject::invokeMethod(this, &DeskApp::endProgram, Qt::BlockingQueuedConnection);
}

void DeskApp::returnToLogin()
{
    if (m_shuttingDown || !m_login)
        return;
    const LoginWindow::Preparation preparation = m_login->prepare();
    // Every file is closed before the window can take a click: the next login opens the account
    // file afresh.
    store().closeAll();
    m_updateClient->close();
    if (preparation == LoginWindow::Preparation::EndProgram) {
        endProgram();
        return;
    }
    m_login->show();
    m_login->activateWindow();
}

void DeskApp::endProgram()
{
    if (m_shuttingDown)
        return;
    store().closeAll();
    if (m_login) {
        m_login->hide();
        m_login->deleteLater();
    }
}

void DeskApp::onLoginDestroyed()
{
    store().closeAll();
    m_updateClient->close();
    m_ended = true;
    Q_EMIT ended();
}

int runDesk()
{
    ui::installFontSubstitutions();
    ui::installChineseTranslations();
    ui::installFileDialogTexts();
    ui::installElidedTextTips();
    // The program ends with the login window, not with whichever window was shown last.
    QApplication::setQuitOnLastWindowClosed(false);
    DeskApp desk;
    QObject::connect(&desk, &DeskApp::ended, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!desk.start())
        return 0;
    return QApplication::exec();
}

} // namespace md::desk
