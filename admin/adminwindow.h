#pragma once

#include "shop/admindb.h"

#include <QFuture>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
template <typename T> class QFutureWatcher;

namespace md {
class Status;
}

namespace md::memberbook {
struct Actor;
}

namespace md::admin {

class AuditWindow;
class HelpLabel;

// Client areas of the two windows: their outer sizes (366 × 480 and 242 × 155) less the frame a
// desktop draws around them. The group box of the login dialog is 126 high and must fit whole.
inline constexpr QSize kAdminClientSize(360, 450);
inline constexpr QSize kLoginClientSize(236, 126);

// Shows typed characters as "*" whatever the style's own mask character is.
void maskWithAsterisks(QLineEdit *edit);

// The administrator window of opsadmin: the account list, the account group and the help text.
// Every editing control stays disabled until an administrator logs in through the login dialog.
class AdminWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit AdminWindow(QWidget *parent = nullptr);
    ~AdminWindow() override;

    // Start-up: lists the accounts of gly.dat, or offers to create a missing one. False when the
    // program ends here (the operator declined, or the tool restarts itself). The list is read
    // on a worker (its key derivation is the slowest step of the start) while the window shows.
    bool startUp();
    bool isReadingAccountList() const { return m_readingList; }

    // 按钮登录管理: the login dialog, modally; returns when it closes.
    void openLoginDialog();
    // The login of the dialog. True when an account matched and the dialog is to close.
    bool logIn(const QString &name, const QString &password);

    QString loggedInName() const { return m_loggedInName; }
    bool loggedInIsSuper() const { return m_loggedInIsSuper; }
    // The window has been destroyed in the operator's sense: the program ends.
    bool hasEnded() const { return m_ended; }
    // 按钮操作记录: the audit window, for a super administrator; null while none is open.
    AuditWindow *auditWindow() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void connectHandlers();

    void resetAccountControls();
    void enterLoggedInState(const QString &name, bool isSuper);

    void reloadAccountList();
    void startReadingAccountList();
    // Every use of the record store from this window first waits for a list still being read.
    void waitForAccountList();
    void showAccountList(const QList<admindb::Account> &accounts);
    int selectedRecord() const;
    void selectAccount();
    void addAccount();
    void modifyAccount();
    void deleteAccount();
    void initialiseData();
    void openAuditWindow();

    // Writes the boxes into record r: name, password (an empty box keeps the stored one) and, when
    // asked, the permission of 单选框超级. One transaction; a refusal is told to the operator.
    void writeAccount(int record, bool withPermission);
    // Who the audit names: the logged-in administrator at this machine.
    memberbook::Actor actor() const;
    void reportSaveFailure(const Status &status);
    void offerRestart();
    void endProgram();

    QFrame *m_frame = nullptr;
    QGroupBox *m_accountBox = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_password = nullptr;
    QRadioButton *m_super = nullptr;
    QRadioButton *m_business = nullptr;
    QButtonGroup *m_permission = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_modify = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_initialise = nullptr;
    QPushButton *m_logIn = nullptr;
    QPushButton *m_audit = nullptr;
    QPointer<AuditWindow> m_auditWindow;
    QGroupBox *m_listBox = nullptr;
    QListWidget *m_accounts = nullptr;
    HelpLabel *m_help = nullptr;

    using AccountList = std::optional<QList<admindb::Account>>;
    QFuture<AccountList> m_listReading;
    QFutureWatcher<AccountList> *m_listWatcher = nullptr;
    bool m_readingList = false;

    QString m_loggedInName;
    bool m_loggedInIsSuper = false;
    bool m_ended = false;
};

} // namespace md::admin
