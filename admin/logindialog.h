#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace md::admin {

class AdminWindow;

// "登录管理": name and password of an account; the login itself is the administrator window's.
class LoginDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(AdminWindow &window);

private:
    void logIn();

    AdminWindow &m_window;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_logIn = nullptr;
};

} // namespace md::admin
