/*
 * Test helpers for the admin tool: they build and read account files through the record store, and
 * drive an AdminWindow and its login dialog with simulated keys and clicks. Account files are
 * built once per distinct key and seed list and later copied byte for byte. Reading goes through
 * readSnapshot with databaseKey(), and the window helpers find widgets by object name with
 * control<>() and report success as bools or null pointers rather than failing the test
 * themselves.
 */
#include "support/adminfixture.h"

#include "admin/adminwindow.h"
#include "admin/logindialog.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "store/rekey.h"
#include "support/shopfiles.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace md::test {
namespace {
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}
} // namespace

namespace {

// Creates the four-field account file, writes each seed with writeAccount while the store holds it
// open, then closes it; the first failing step's status is returned.
Status buildAccountFile(const QString &path, const QList<SeedAccount> &seeds)
{
    if (Status s = admindb::create(path, admindb::Layout::FourFields); !s)
        return s;
    if (Status s = admindb::open(path); !s)
        return s;
    for (const SeedAccount &seed : seeds) {
        if (Status s = writeAccount(seed.name, seed.password, seed.isSuper); !s)
            return s;
    }
    rs().close(path);
    return Status::success();
}

} // namespace

Status writeAccountFile(const QString &path, const QList<SeedAccount> &seeds)
{
    // Hashing and key derivation are slow on purpose: a file built once is copied afterwards.
    static QHash<QString, QByteArray> built;
    // The cache key is the database key plus one line per seed; a super account "a" with password
    // "p" adds "\na\tpS", so any change of key, order or seed builds afresh.
    QString key = databaseKey();
    for (const SeedAccount &seed : seeds)
        key += QLatin1Char('\n') + seed.name + QLatin1Char('\t') + seed.password +
               (seed.isSuper ? u'S' : u'B');
    if (!built.contains(key)) {
        if (Status s = buildAccountFile(path, seeds); !s)
            return s;
        // The cache lives for the whole test process; the first build writes straight to path and
        // its bytes are kept for later copies.
        built.insert(key, fileBytes(path));
        return Status::success();
    }
    QFile::remove(path);
    if (!writeBytes(path, built.value(key)))
        return Status::failure(QStringLiteral("cannot write ") + path);
    return Status::success();
}

QList<StoredAccount> readAccountFile(const QString &path)
{
    QList<StoredAccount> accounts;
    const Status s = rs().readSnapshot(
        path, databaseKey(), {admindb::kFieldName, admindb::kFieldPassword, admindb::kFieldSuper},
        [&](int record, const QStringList &values) {
            // Values come in the order of the requested fields; the super flag is true only for
            // the text "1".
            accounts.append({record, values.at(0), values.at(1), values.at(2) == u"1"});
            return true;
        });
    // On failure, whatever rows were already read are returned after a warning.
    if (!s)
        qWarning("account file unreadable: %s", qPrintable(s.error()));
    return accounts;
}

QStringList storedNames(const QString &path)
{
    QStringList names;
    for (const StoredAccount &a : readAccountFile(path))
        names.append(a.name);
    return names;
}

bool passwordWorks(const QString &path, const QString &name, const QString &password)
{
    // Only the first account with the name is checked; an unknown name gives false.
    for (const StoredAccount &a : readAccountFile(path))
        if (a.name == name)
            return admindb::verifyPassword(a.passwordHash, password);
    return false;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A missing file yields a marker rather than empty bytes, so it does not compare equal to an
    // empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only if the whole buffer was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void typeInto(QWidget *widget, const QString &text)
{
    // Each character is sent as text with Key_unknown, so any character, including ones without a
    // key code, reaches the widget as input.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void retype(QWidget *widget, const QString &text)
{
    // Ctrl+A selects everything and Delete clears it before the new text is typed.
    QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(widget, Qt::Key_Delete);
    typeInto(widget, text);
}

std::unique_ptr<admin::AdminWindow> startedWindow()
{
    auto w = std::make_unique<admin::AdminWindow>();
    if (!w->startUp())
        return nullptr;
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    // The account list arrives from its worker after the window shows.
    if (!QTest::qWaitFor([&w] { return !w->isReadingAccountList(); }))
        return nullptr;
    return w;
}

std::unique_ptr<admin::AdminWindow> loggedInWindow(const QString &name, const QString &password)
{
    std::unique_ptr<admin::AdminWindow> w = startedWindow();
    if (!w || !logIn(*w, name, password))
        return nullptr;
    return w;
}

bool withLoginDialog(admin::AdminWindow &window,
                     const std::function<void(admin::LoginDialog &)> &inside)
{
    bool seen = false;
    // The zero-delay timer is set before the click so it can run while the dialog the click opens
    // is active; if no LoginDialog is the active modal widget then, nothing happens and seen stays
    // false.
    QTimer::singleShot(0, &window, [&] {
        auto *dialog = qobject_cast<admin::LoginDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        // The guard notices if inside() deleted the dialog; one still visible is rejected so the
        // click can return.
        QPointer<admin::LoginDialog> guard(dialog);
        inside(*dialog);
        if (guard && guard->isVisible())
            guard->reject();
    });
    QTest::mouseClick(control<QPushButton>(&window, "按钮登录管理"), Qt::LeftButton);
    return seen;
}

bool logIn(admin::AdminWindow &window, const QString &name, const QString &password)
{
    bool closedItself = false;
    const bool shown = withLoginDialog(window, [&](admin::LoginDialog &dialog) {
        auto *nameBox = control<QLineEdit>(&dialog, "编辑框登录名称");
        auto *passwordBox = control<QLineEdit>(&dialog, "编辑框登录密码");
        nameBox->setFocus();
        typeInto(nameBox, name);
        // closedItself records whether the dialog hid itself after the password's Return, which
        // logIn treats as a successful login.
        QTest::keyClick(nameBox, Qt::Key_Return);
        typeInto(passwordBox, password);
        QTest::keyClick(passwordBox, Qt::Key_Return);
        closedItself = !dialog.isVisible();
    });
    return shown && closedItself;
}

QStringList listedNames(const admin::AdminWindow &window)
{
    QStringList names;
    auto *list = control<QListWidget>(&window, "列表框管理员");
    for (int i = 0; i < list->count(); ++i)
        names.append(list->item(i)->text());
    return names;
}

QList<int> listedRecords(const admin::AdminWindow &window)
{
    QList<int> records;
    auto *list = control<QListWidget>(&window, "列表框管理员");
    for (int i = 0; i < list->count(); ++i)
        records.append(list->item(i)->data(Qt::UserRole).toInt());
    return records;
}

bool clickAccount(admin::AdminWindow &window, const QString &name, int occurrence)
{
    auto *list = control<QListWidget>(&window, "列表框管理员");
    for (int i = 0; i < list->count(); ++i) {
        // occurrence counts matches to skip and is decremented only on a matching name: with 1,
        // the first match is skipped (1 > 0, then 0) and the second is clicked.
        if (list->item(i)->text() != name || occurrence-- > 0)
            continue;
        // Scrolling first keeps the item's rect inside the viewport, whose coordinates the click
        // uses; the result is whether the item ended up selected.
        list->scrollToItem(list->item(i));
        const QRect rect = list->visualItemRect(list->item(i));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        return list->item(i)->isSelected();
    }
    return false;
}

} // namespace md::test
