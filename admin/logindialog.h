#pragma once

#include <QDialog>
#include <QStringList>

class QAction;
class QLineEdit;
class QPushButton;

namespace md::admin {

class AdminWindow;

// "登录管理": name and password of an account; the login itself is the administrator window's.
// The name can be picked from the account file's names (the arrow in the name box, Alt+Down or
// F4), as at the desk's login: a name typed in another script needs no input method.
class LoginDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(AdminWindow &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The account file's names, read when the list opens (as the desk's list is at each press).
    static QStringList accountNames();
    void logIn();
    // Drops the names down under the name box; a name picked goes into it and the cursor on to
    // the password.
    void pickName();

    AdminWindow &m_window;
    QLineEdit *m_name = nullptr;
    QAction *m_pickName = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_logIn = nullptr;
};

} // namespace md::admin
