#pragma once

#include "shop/admindb.h"

#include <QFuture>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
template <typename T> class QFutureWatcher;

namespace md::desk {

// The start window: banner, administrator list, password, and the two buttons. It lives as long
// as the program, hidden while a session runs.
class LoginWindow final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("青柠V0.1版");
    static constexpr QSize kOuterSize{369, 249};

    explicit LoginWindow(QWidget *parent = nullptr);
    ~LoginWindow() override;

    enum class Preparation { Ready, EndProgram };
    // At program start the account file is opened and read on a worker while the window shows
    // (its key derivation is the slowest step of the start); afterwards the connection is kept
    // and reading it in place costs nothing.
    enum class ListReading { Now, InBackground };
    // Appearance from the configuration file, then the administrator list, or the first start
    // when the account file is missing. EndProgram: the operator declined or a restart was
    // requested; the caller destroys the window.
    Preparation prepare(ListReading reading = ListReading::Now);

    // Appearance keys of the configuration file applied to the banner and the background.
    void applyAppearance();
    // Every account name with its record number as item data; left as it was when the account
    // file cannot be read or holds no account.
    void fillAdministratorList();
    // Every use of the record store from this window first waits for a list still being read.
    void waitForAdministratorList();
    bool isReadingAdministratorList() const { return m_readingList; }

    // The login button: checks in their fixed order, one message per failure.
    void logIn();
    // The last login used the password every account file starts with: the session reminds the
    // operator to choose another.
    bool loggedInWithInitialPassword() const { return m_initialPassword; }

    // 按钮用户管理: the administrator tool from the program's directory, not waited for.
    void startAdministratorTool();

Q_SIGNALS:
    // A successful login has hidden this window and emptied both fields; the receiver opens the
    // session's main window.
    void loggedIn(const QString &operatorName, bool isSuperAdministrator);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using AccountList = std::optional<QList<admindb::Account>>;
    void startReadingAdministratorList();
    void showAdministratorList(const AccountList &accounts);
    Preparation runFirstStart();
    QWidget *messageParent();

    QLabel *m_background;
    QLabel *m_banner;
    QComboBox *m_names;
    QLineEdit *m_password;
    QPushButton *m_toolButton;
    QPushButton *m_loginButton;
    QFuture<AccountList> m_listReading;
    QFutureWatcher<AccountList> *m_listWatcher;
    bool m_readingList = false;
    bool m_initialPassword = false;
};

} // namespace md::desk
