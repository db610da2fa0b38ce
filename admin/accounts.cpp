// The account operations of the administrator window: selection, add, modify, delete.
#include "admin/adminwindow.h"

#include "admin/admintexts.h"
#include "core/runpaths.h"
#include "shop/admindb.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <QButtonGroup>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace md::admin {

using ui::MessageKind;

namespace {

// The password box says nothing new: empty (keep the stored one) or the stored password itself.
bool samePassword(const admindb::AccountRecord &account, const QString &typed)
{
    // verifyPassword checks the typed text against the stored hash, so no plain copy of the stored
    // password is needed. An empty box returns true before any hashing work is done.
    return typed.isEmpty() || admindb::verifyPassword(account.passwordHash, typed);
}

// An empty hash is the failure signal of hashPassword. It becomes a Status that callers hand to
// reportSaveFailure, so an empty hash is not written into the account.
Expected<QString> hashOf(const QString &password)
{
    QString hash = admindb::hashPassword(password);
    if (hash.isEmpty())
        return Status::failure(QStringLiteral("密码无法加密"));
    return hash;
}

} // namespace

// This is the synchronous counterpart of startReadingAccountList. It first settles any background
// read, so that read's late result cannot replace the fresher list read here. A failed read shows
// an empty list without a message.
void AdminWindow::reloadAccountList()
{
    waitForAccountList();
    const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
    showAccountList(accounts ? accounts.value() : QList<admindb::Account>());
}

// A previous read is settled first, so m_listReading holds at most one pending future. The lambda
// captures the path by value and touches no widget. A failed read becomes nullopt, which
// waitForAccountList later shows as an empty list.
void AdminWindow::startReadingAccountList()
{
    waitForAccountList();
    m_readingList = true;
    m_listReading =
        QtConcurrent::run(&ui::backgroundWork(), [path = adminDatabasePath()]() -> AccountList {
            Expected<QList<admindb::Account>> accounts = admindb::list(path);
            if (!accounts)
                return std::nullopt;
            return std::move(accounts).value();
        });
    m_listWatcher->setFuture(m_listReading);
}

// This is called both by the watcher's finished signal and before each use of the store. The flag
// is cleared first, so whichever call comes second returns at once and the list is shown only
// once.
void AdminWindow::waitForAccountList()
{
    if (!m_readingList)
        return;
    m_readingList = false;
    // When the finished signal triggered this call, the future is already done and this returns
    // immediately.
    m_listReading.waitForFinished();
    const AccountList accounts = m_listReading.result();
    showAccountList(accounts ? *accounts : QList<admindb::Account>());
}

void AdminWindow::showAccountList(const QList<admindb::Account> &accounts)
{
    // A reload is no selection by the operator.
    const QSignalBlocker blocker(m_accounts);
    m_accounts->clear();
    for (const admindb::Account &account : accounts) {
        auto *item = new QListWidgetItem(account.name, m_accounts);
        // The record number, not the row, identifies the account. selectedRecord reads it back
        // from Qt::UserRole for the database calls.
        item->setData(Qt::UserRole, account.recordNumber);
    }
}

int AdminWindow::selectedRecord() const
{
    const QList<QListWidgetItem *> selected = m_accounts->selectedItems();
    // -1 stands for no selection, and each caller checks for it. Under SingleSelection, first() is
    // the only selected item.
    return selected.isEmpty() ? -1 : selected.first()->data(Qt::UserRole).toInt();
}

void AdminWindow::selectAccount()
{
    waitForAccountList();
    // m_super is enabled only by enterLoggedInState for a super administrator. For anyone else, or
    // before login, selecting in the list loads nothing into the boxes.
    if (!m_super->isEnabled())
        return;
    const int record = selectedRecord();
    if (record == -1) {
        ui::showMessage(this, text::kNothingSelected, MessageKind::OkExclamation);
        return;
    }
    const Expected<admindb::AccountRecord> account =
        admindb::readAccountRecord(adminDatabasePath(), record);
    // A failed read leaves the boxes as they were, with no message.
    if (!account)
        return;
    // While both buttons are being set, the group is made non-exclusive so that unchecking one is
    // not refused. Exclusivity is restored right after.
    m_permission->setExclusive(false);
    m_super->setChecked(account->isSuper);
    m_business->setChecked(!account->isSuper);
    m_permission->setExclusive(true);
    // The name change clears the password box; the stored password is never shown, so it stays
    // empty and an untouched box keeps the stored password.
    m_name->setText(m_accounts->selectedItems().first()->text());
    m_password->clear();
}

void AdminWindow::addAccount()
{
    waitForAccountList();
    const QString name = m_name->text();
    const QString password = m_password->text();
    const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
    // The duplicate check runs on a fresh read of the database, not on the list widget. An
    // unreadable or empty list ends the add without a message.
    if (!accounts || accounts->isEmpty())
        return;
    for (const admindb::Account &account : accounts.value()) {
        // QString equality is case-sensitive. With an account named "admin", the name "Admin"
        // passes this check.
        if (account.name == name) {
            ui::showMessage(this, text::kNameTaken, MessageKind::OkError);
            return;
        }
    }
    if (admindb::isBlank(name)) {
        ui::showMessage(this, text::kNameEmpty, MessageKind::Ok);
        return;
    }
    if (admindb::isBlank(password)) {
        ui::showMessage(this, text::kPasswordEmpty, MessageKind::Ok);
        return;
    }
    // Asked before the write begins: no transaction on gly.dat may wait for the operator, or
    // memberdesk would wait with it.
    bool isSuper = false;
    if (m_super->isChecked()) {
        isSuper =
            ui::showMessage(this, text::kAskGrantSuper, MessageKind::OkCancel) == ui::kAnswerOk;
        // If the operator declines, a business administrator is stored, and the radio buttons are
        // moved so the window shows what is written.
        if (!isSuper)
            m_business->setChecked(true);
    }
    const Expected<QString> hash = hashOf(password);
    if (!hash) {
        reportSaveFailure(hash.status());
        return;
    }
    // The name is checked again with the write: another program may have taken it meanwhile.
    const Expected<admindb::Refusal> written =
        admindb::addAccount(adminDatabasePath(), {name, hash.value(), isSuper}, actor());
    if (!written) {
        reportSaveFailure(written.status());
        return;
    }
    // NameTaken here means the name was taken between the read above and the write. Reloading the
    // list shows the newcomer.
    if (written.value() == admindb::Refusal::NameTaken) {
        ui::showMessage(this, text::kNameTaken, MessageKind::OkError);
        reloadAccountList();
        return;
    }
    ui::showMessage(this, text::kCreated, MessageKind::Ok);
    reloadAccountList();
}

void AdminWindow::writeAccount(int record, bool withPermission)
{
    const QString name = m_name->text();
    const QString password = m_password->text();
    // The hash starts null and isSuper unset. They are filled below only when the password box has
    // text or withPermission is true.
    admindb::AccountChange change{record, name, QString(), std::nullopt};
    if (withPermission)
        change.isSuper = m_super->isChecked();
    if (!password.isEmpty()) {
        const Expected<QString> hashed = hashOf(password);
        if (!hashed) {
            reportSaveFailure(hashed.status());
            return;
        }
        change.passwordHash = hashed.value();
    }
    const Expected<admindb::Refusal> written =
        admindb::modifyAccount(adminDatabasePath(), change, actor());
    if (!written) {
        reportSaveFailure(written.status());
        return;
    }
    // A refusal returns without reloading, so the list keeps the names it showed before.
    switch (written.value()) {
    case admindb::Refusal::NameTaken:
        ui::showMessage(this, text::kNameListed, MessageKind::OkExclamation);
        return;
    case admindb::Refusal::LastSuper:
        ui::showMessage(this, text::kLastSuperNoLower, MessageKind::OkExclamation);
        return;
    case admindb::Refusal::None:
        break;
    }
    ui::showMessage(this, text::kModified, MessageKind::Ok);
    reloadAccountList();
}

void AdminWindow::modifyAccount()
{
    waitForAccountList();
    const int record = selectedRecord();
    if (record == -1) {
        ui::showMessage(this, text::kNothingSelected, MessageKind::OkExclamation);
        return;
    }
    const Expected<admindb::AccountRecord> account =
        admindb::readAccountRecord(adminDatabasePath(), record);
    if (!account) {
        reportSaveFailure(account.status());
        return;
    }
    const QString name = m_name->text();
    const QString password = m_password->text();
    bool withPermission = true;
    // For the super administrator's own account, an empty or matching password box is refused as
    // nothing to change, whatever the name box holds. Choosing business permission for himself is
    // refused too. Otherwise the write leaves his permission out.
    if (m_loggedInIsSuper) {
        if (account->name == m_loggedInName) {
            if (samePassword(account.value(), password)) {
                ui::showMessage(this, text::kNothingToChange, MessageKind::OkExclamation);
                return;
            }
            if (m_business->isChecked()) {
                ui::showMessage(this, text::kCannotLowerSelf, MessageKind::Ok);
                return;
            }
            withPermission = false;
        } else if (account->name == name) {
            if (samePassword(account.value(), password)) {
                ui::showMessage(this, text::kNothingToChange, MessageKind::OkExclamation);
                return;
            }
        }
        // A new name, for his own account as for another, must be free: the write checks it.
    } else {
        // A non-super administrator may edit only his own account and may not rename it. The
        // stored name and the name box must both equal the logged-in name. withPermission stays
        // true, and m_super is unchecked for him.
        if (account->name != m_loggedInName || name != m_loggedInName) {
            ui::showMessage(this, text::kNotYours, MessageKind::OkError);
            return;
        }
        if (samePassword(account.value(), password)) {
            ui::showMessage(this, text::kNothingToChange, MessageKind::OkExclamation);
            return;
        }
    }
    // The blank-name test runs only after the permission checks have passed.
    if (admindb::isBlank(name)) {
        ui::showMessage(this, text::kNameEmpty, MessageKind::Ok);
        return;
    }
    // An empty box keeps the stored password; spaces would replace it with a blank one.
    if (!password.isEmpty() && admindb::isBlank(password)) {
        ui::showMessage(this, text::kPasswordEmpty, MessageKind::Ok);
        return;
    }
    writeAccount(record, withPermission);
}

void AdminWindow::deleteAccount()
{
    waitForAccountList();
    const int record = selectedRecord();
    if (record == -1) {
        ui::showMessage(this, text::kNothingSelected, MessageKind::OkExclamation);
        return;
    }
    // Record 1 is refused before any database call.
    if (record == 1) {
        ui::showMessage(this, text::kCannotDeleteFirst, MessageKind::OkExclamation);
        return;
    }
    // The last-super test is asked before the confirmation, so the operator is not asked to
    // confirm a delete that would be refused.
    const Expected<bool> last = admindb::isLastSuper(adminDatabasePath(), record);
    if (!last) {
        reportSaveFailure(last.status());
        return;
    }
    if (last.value()) {
        ui::showMessage(this, text::kLastSuperNoDelete, MessageKind::OkExclamation);
        return;
    }
    if (ui::showMessage(this, text::kAskDelete, MessageKind::OkCancelQuestion) != ui::kAnswerOk)
        return;
    {
        // With signals blocked, removing the selected item does not run selectAccount. The reload
        // below replaces the whole list anyway.
        const QSignalBlocker blocker(m_accounts);
        delete m_accounts->selectedItems().first();
    }
    // Checked again with the write: the other super administrators may be gone since the question.
    const Expected<admindb::Refusal> deleted =
        admindb::deleteAccount(adminDatabasePath(), record, actor());
    // Purged records are renumbered: every item's value must be read again.
    reloadAccountList();
    // The list was reloaded before any message. A delete that failed or was refused therefore
    // shows its account back in the list while the operator reads why.
    if (!deleted)
        reportSaveFailure(deleted.status());
    else if (deleted.value() == admindb::Refusal::LastSuper)
        ui::showMessage(this, text::kLastSuperNoDelete, MessageKind::OkExclamation);
}

} // namespace md::admin
