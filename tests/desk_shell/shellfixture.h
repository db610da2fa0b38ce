#pragma once

// Files and helpers shared by the desk shell tests: ready-made data files copied into each test's
// run directory (creating them costs a password hash and key derivations), accounts written as
// the administrator tool writes them, and the login window driven through its controls.

#include "core/launcher.h"
#include "core/runpaths.h"
#include "store/rekey.h"
#include "desk/login/deskapp.h"
#include "desk/login/loginwindow.h"
#include "desk/main/mainwindow.h"
#include "shop/admindb.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"
#include "support/testenv.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace md::test {

inline store::RecordStore &records()
{
    return store::RecordStore::instance();
}

// One account file with the default account and one empty member file, made once per test
// program and copied into each run directory.
class DataTemplates final
{
public:
    DataTemplates()
    {
        const QString accounts = m_dir.filePath(QStringLiteral("gly.dat"));
        const QString members = m_dir.filePath(QStringLiteral("thy.dat"));
        m_ok = admindb::create(accounts, admindb::Layout::FourFields).ok() &&
               memberdb::initialise(members).created;
        records().closeAll();
    }

    bool isValid() const { return m_ok; }

    // gly.dat with the default account "QMX7软件" / "908070".
    bool copyAccountFile(const QString &runDir) const
    {
        return copy(QStringLiteral("gly.dat"), runDir);
    }
    // An empty thy.dat.
    bool copyMemberFile(const QString &runDir) const
    {
        return copy(QStringLiteral("thy.dat"), runDir);
    }

private:
    bool copy(const QString &name, const QString &runDir) const
    {
        return QFile::copy(m_dir.filePath(name), runDir + QLatin1Char('/') + name);
    }

    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Appends an account as the administrator tool does (password stored hashed).
inline bool addAccount(const QString &name, const QString &password, bool isSuper)
{
    const QString path = adminDatabasePath();
    if (!admindb::open(path))
        return false;
    const Status written = records().inTransaction([&] {
        Status s = records().addBlankRecord();
        if (s)
            s = records().writeField(admindb::kFieldName, name);
        if (s)
            s = records().writeField(admindb::kFieldPassword, admindb::hashPassword(password));
        if (s)
            s = records().writeField(admindb::kFieldSuper, isSuper);
        return s;
    });
    records().closeAll();
    return written.ok();
}

// An encrypted account file in the desk's layout without any record.
inline bool makeEmptyAccountFile()
{
    const QString path = adminDatabasePath();
    bool ok = records().create(path, admindb::fieldList(admindb::Layout::FourFields)).ok() &&
              records().open(path).ok() && records().setPassword(databaseKey()).ok();
    records().closeAll();
    return ok;
}

// Bytes that are no record-store file at all.
inline bool makeDamagedAccountFile()
{
    QFile file(adminDatabasePath());
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, '\x5a')) == 4096;
}

// Records the programs the desk starts instead of starting them.
class LaunchRecorder final
{
public:
    struct Launch
    {
        QString program;
        QStringList arguments;
    };

    LaunchRecorder()
    {
        launcher::setStartHook([this](const QString &program, const QStringList &arguments) {
            m_launches.append({program, arguments});
            return Status::success();
        });
    }
    ~LaunchRecorder() { launcher::setStartHook({}); }

    const QList<Launch> &launches() const { return m_launches; }

private:
    QList<Launch> m_launches;
};

template <typename T = QWidget> T *child(const QWidget *root, const char *name)
{
    return root ? root->findChild<T *>(QString::fromUtf8(name)) : nullptr;
}

inline QComboBox *nameBox(const QWidget *login)
{
    return child<QComboBox>(login, "组合框_用户名");
}
inline QLineEdit *passwordBox(const QWidget *login)
{
    return child<QLineEdit>(login, "编辑框_登录密码");
}
inline QPushButton *loginButton(const QWidget *login)
{
    return child<QPushButton>(login, "按钮登陆");
}

inline QStringList listedNames(const QWidget *login)
{
    QStringList names;
    const QComboBox *box = nameBox(login);
    for (int i = 0; i < box->count(); ++i)
        names.append(box->itemText(i));
    return names;
}

inline QList<int> listedRecordNumbers(const QWidget *login)
{
    QList<int> numbers;
    const QComboBox *box = nameBox(login);
    for (int i = 0; i < box->count(); ++i)
        numbers.append(box->itemData(i).toInt());
    return numbers;
}

// Enters the name and the password as an operator types them and clicks the login button.
inline void typeAndLogIn(QWidget *login, const QString &name, const QString &password)
{
    QComboBox *names = nameBox(login);
    names->clearEditText();
    names->lineEdit()->insert(name); // Chinese text cannot go through key clicks
    QLineEdit *pass = passwordBox(login);
    pass->clear();
    pass->insert(password);
    QTest::mouseClick(loginButton(login), Qt::LeftButton);
}

inline QList<QAction *> toolbarActions(const QWidget *main)
{
    return child<QToolBar>(main, "工具条1")->actions();
}

inline QWidget *toolbarWidget(const QWidget *main, int index)
{
    auto *toolbar = child<QToolBar>(main, "工具条1");
    return toolbar->widgetForAction(toolbar->actions().at(index));
}

inline int currentPage(const QWidget *main)
{
    return child<QTabWidget>(main, "高级选择夹")->currentIndex();
}

} // namespace md::test
