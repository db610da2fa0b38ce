#pragma once

// opsadmin's window driven as its operator drives it, and its account file as it lies on disk.

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace md::admin {
class AdminWindow;
class LoginDialog;
} // namespace md::admin

namespace md::test {

struct SeedAccount
{
    QString name;
    QString password;
    bool isSuper = false;
};

// Writes an account file at path: the default account (record 1), then the seeds in order.
Status writeAccountFile(const QString &path, const QList<SeedAccount> &seeds);

struct StoredAccount
{
    int record = 0;
    QString name;
    QString passwordHash;
    bool isSuper = false;
};

// Every record of the account file as it is on disk, read on a connection of its own.
QList<StoredAccount> readAccountFile(const QString &path);
// The names of readAccountFile, in record order.
QStringList storedNames(const QString &path);
// True when the stored account of that name (the first one) takes this password.
bool passwordWorks(const QString &path, const QString &name, const QString &password);

QByteArray fileBytes(const QString &path);
bool writeBytes(const QString &path, const QByteArray &bytes);

// Typing as a keyboard or an input method does it: one key event with its text per character.
void typeInto(QWidget *widget, const QString &text);
// Replaces the text as an operator would: select all, then type.
void retype(QWidget *widget, const QString &text);

template <typename T = QWidget> T *control(const QWidget *root, const char *name)
{
    return root ? root->findChild<T *>(QString::fromUtf8(name)) : nullptr;
}

// opsadmin started on the run directory and shown, once exposed; null when the start-up ended
// it or the window never showed.
std::unique_ptr<admin::AdminWindow> startedWindow();
// The same, logged in; null when the login was refused.
std::unique_ptr<admin::AdminWindow>
loggedInWindow(const QString &name = QStringLiteral("QMX7软件"),
               const QString &password = QStringLiteral("908070"));

// Presses 按钮登录管理 and runs `inside` while the modal login dialog is up; a dialog still open
// afterwards is closed. False when no login dialog came up.
bool withLoginDialog(admin::AdminWindow &window,
                     const std::function<void(admin::LoginDialog &)> &inside);

// Types name, Enter, password, Enter in the login dialog. True when the dialog closed itself
// (the login was accepted).
bool logIn(admin::AdminWindow &window, const QString &name, const QString &password);

// The account list as shown: texts and item values.
QStringList listedNames(const admin::AdminWindow &window);
QList<int> listedRecords(const admin::AdminWindow &window);

// Clicks the n-th item (from 0) with that text in 列表框管理员. False when there is none.
bool clickAccount(admin::AdminWindow &window, const QString &name, int occurrence = 0);

} // namespace md::test
