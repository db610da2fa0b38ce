#pragma once

// The desk as its operator meets it: ready-made shop files in each test's run directory, the
// login window and the main window's frame driven through their controls, and a desk started
// afresh for every test function.
#include "core/runpaths.h"
#include "desk/login/deskapp.h"
#include "desk/login/loginwindow.h"
#include "desk/main/mainwindow.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "support/shopfiles.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QtTest>

#include <memory>

namespace md::test {

inline store::RecordStore &records()
{
    return store::RecordStore::instance();
}

// An encrypted account file in the desk's layout without any record.
bool makeEmptyAccountFile();
// Bytes that are no record-store file at all.
bool makeDamagedAccountFile();

// Records the programs the desk starts instead of starting them.
class LaunchRecorder final
{
public:
    struct Launch
    {
        QString program;
        QStringList arguments;
    };

    LaunchRecorder();
    ~LaunchRecorder();
    LaunchRecorder(const LaunchRecorder &) = delete;
    LaunchRecorder &operator=(const LaunchRecorder &) = delete;

    const QList<Launch> &launches() const { return m_launches; }

private:
    QList<Launch> m_launches;
};

template <typename T = QWidget> T *child(const QWidget *root, const char *name)
{
    return root ? root->findChild<T *>(QString::fromUtf8(name)) : nullptr;
}

QComboBox *nameBox(const QWidget *login);
QLineEdit *passwordBox(const QWidget *login);
QPushButton *loginButton(const QWidget *login);
QStringList listedNames(const QWidget *login);
QList<int> listedRecordNumbers(const QWidget *login);

// Enters the name and the password as an operator types them and clicks the login button.
void typeAndLogIn(QWidget *login, const QString &name, const QString &password);

QList<QAction *> toolbarActions(const QWidget *main);
QWidget *toolbarWidget(const QWidget *main, int index);
int currentPage(const QWidget *main);

// The base of a test class whose every test function gets a desk of its own: started on a fresh
// run directory that holds the template's account and member files, its messages scripted, and
// gone after the test function. A test class that needs more declares the slot itself and calls
// the helpers (or the slot here) from it.
class DeskTest : public QObject
{
    Q_OBJECT

protected:
    enum class AccountList {
        InBackground, // as the desk reads it
        ReadFirst,    // read before each test function starts, for tests at the login window
    };

    explicit DeskTest(AccountList list = AccountList::InBackground);
    ~DeskTest() override;

    // Once per test program: the windows outlive the last one closed, and the template is made.
    bool prepareDesks();
    // A fresh run directory holding both files; accounts may go into it before the start.
    bool newRunDirectory();
    // The messages scripted, and the desk started on the run directory.
    bool startDesk();
    // The desk, its messages and the run directory gone, every connection dropped.
    void stopDesk();

    // The name and password typed at the login window as it is now; the main window once shown.
    desk::MainWindow *enterLogin(const QString &name, const QString &password);
    // The same once the login window has read the accounts.
    desk::MainWindow *logIn(const QString &name = admindb::kDefaultName,
                            const QString &password = QStringLiteral("908070"));
    // The same with an account of that name added first, unless it is the default one.
    desk::MainWindow *logInAs(const QString &name, const QString &password, bool isSuper);

    ShopTemplate m_templates;
    std::unique_ptr<TempRunDir> m_dir;
    std::unique_ptr<ui::MessageScript> m_script;
    std::unique_ptr<desk::DeskApp> m_desk;

private:
    AccountList m_accountList;

protected Q_SLOTS:
    void initTestCase();
    void init();
    // Every message box came with an answer the test scripted; then stopDesk().
    void cleanup();
};

} // namespace md::test
