/*
 * Builds the desk's test harness: account files made empty or unreadable in the run directory, a
 * recorder that takes over the launcher's start hook, lookups of login and main window controls by
 * object name, and DeskTest's lifecycle around each test function. initTestCase runs once for the
 * class; init then makes a fresh run directory from the templates and starts a desk, and cleanup
 * checks the scripted messages before stopDesk removes the desk, its script and its directory in
 * that order. The login helpers wait for the administrator list where asked, type at the login
 * window and return the main window once it is exposed.
 */
#include "support/deskshell.h"

#include "core/launcher.h"
#include "store/rekey.h"

#include <QFile>

namespace md::test {

bool makeEmptyAccountFile()
{
    // The steps are create in the four-field layout, open, then set the key; the && chain stops at
    // the first failing step, and closeAll runs in every case so no connection stays on the file.
    const QString path = adminDatabasePath();
    bool ok = records().create(path, admindb::fieldList(admindb::Layout::FourFields)).ok() &&
              records().open(path).ok() && records().setPassword(databaseKey()).ok();
    records().closeAll();
    return ok;
}

bool makeDamagedAccountFile()
{
    QFile file(adminDatabasePath());
    // Opening with WriteOnly truncates any earlier contents; the result is true only when the file
    // opened and all 4096 bytes were written.
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, '\x5a')) == 4096;
}

LaunchRecorder::LaunchRecorder()
{
    // Each program the desk asks to start is appended with its arguments and reported as a
    // success, so nothing is actually started.
    launcher::setStartHook([this](const QString &program, const QStringList &arguments) {
        m_launches.append({program, arguments});
        return Status::success();
    });
}

LaunchRecorder::~LaunchRecorder()
{
    // Clearing the hook keeps later launches from reaching the list of a destroyed recorder.
    launcher::setStartHook({});
}

QComboBox *nameBox(const QWidget *login)
{
    return child<QComboBox>(login, "组合框_用户名");
}

QLineEdit *passwordBox(const QWidget *login)
{
    return child<QLineEdit>(login, "编辑框_登录密码");
}

QPushButton *loginButton(const QWidget *login)
{
    return child<QPushButton>(login, "按钮登陆");
}

QStringList listedNames(const QWidget *login)
{
    QStringList names;
    const QComboBox *box = nameBox(login);
    for (int i = 0; i < box->count(); ++i)
        names.append(box->itemText(i));
    return names;
}

QList<int> listedRecordNumbers(const QWidget *login)
{
    QList<int> numbers;
    const QComboBox *box = nameBox(login);
    for (int i = 0; i < box->count(); ++i)
        numbers.append(box->itemData(i).toInt());
    return numbers;
}

void typeAndLogIn(QWidget *login, const QString &name, const QString &password)
{
    QComboBox *names = nameBox(login);
    names->clearEditText();
    names->lineEdit()->insert(name); // Chinese text cannot go through key clicks
    QLineEdit *pass = passwordBox(login);
    pass->clear();
    pass->insert(password);
    QTest::mouseClick(loginButton(login), Qt::LeftButton);
}

QList<QAction *> toolbarActions(const QWidget *main)
{
    return child<QToolBar>(main, "工具条1")->actions();
}

QWidget *toolbarWidget(const QWidget *main, int index)
{
    auto *toolbar = child<QToolBar>(main, "工具条1");
    return toolbar->widgetForAction(toolbar->actions().at(index));
}

int currentPage(const QWidget *main)
{
    return child<QTabWidget>(main, "高级选择夹")->currentIndex();
}

DeskTest::DeskTest(AccountList list) : m_accountList(list) {}
DeskTest::~DeskTest() = default;

void DeskTest::initTestCase()
{
    QVERIFY(prepareDesks());
}

void DeskTest::init()
{
    QVERIFY(newRunDirectory());
    QVERIFY(startDesk());
    // Only tests at the login window wait here; the others let the list be read in the background
    // as the desk does it.
    if (m_accountList == AccountList::ReadFirst)
        m_desk->loginWindow()->waitForAdministratorList();
}

void DeskTest::cleanup()
{
    // Any unexpected message fails the test, and the failure text shows every message's text
    // joined by '|'.
    if (m_script)
        QVERIFY2(m_script->unexpected().isEmpty(), qPrintable(m_script->texts().join('|')));
    stopDesk();
}

bool DeskTest::prepareDesks()
{
    // Keeps the application alive when the last window closes, so closing one desk's windows does
    // not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
    return m_templates.isValid();
}

bool DeskTest::newRunDirectory()
{
    m_dir = std::make_unique<TempRunDir>();
    // The member file is copied only when the account file copy succeeded.
    return m_templates.copyAccountFile(m_dir->path()) && m_templates.copyMemberFile(m_dir->path());
}

bool DeskTest::startDesk()
{
    // The script exists before the desk, so message boxes raised while it starts already meet it.
    m_script = std::make_unique<ui::MessageScript>();
    m_desk = std::make_unique<desk::DeskApp>();
    return m_desk->start();
}

void DeskTest::stopDesk()
{
    // The desk goes first while its script and run directory still exist; connections are dropped
    // last so the store keeps nothing open on removed files.
    m_desk.reset();
    m_script.reset();
    m_dir.reset();
    records().dropConnections();
}

desk::MainWindow *DeskTest::enterLogin(const QString &name, const QString &password)
{
    typeAndLogIn(m_desk->loginWindow(), name, password);
    desk::MainWindow *main = m_desk->mainWindow();
    // A main window that is never exposed is only warned about and still returned; null comes back
    // as the desk gave it.
    if (main && !QTest::qWaitForWindowExposed(main))
        qWarning("main window not exposed");
    return main;
}

desk::MainWindow *DeskTest::logIn(const QString &name, const QString &password)
{
    m_desk->loginWindow()->waitForAdministratorList();
    return enterLogin(name, password);
}

desk::MainWindow *DeskTest::logInAs(const QString &name, const QString &password, bool isSuper)
{
    m_desk->loginWindow()->waitForAdministratorList();
    // Any name but the default gets its account added, after the list was read, before the login
    // is typed.
    if (name != admindb::kDefaultName)
        addAccount(name, password, isSuper);
    return enterLogin(name, password);
}

} // namespace md::test
