#include "desk/shared/operatorrights.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "desk/shared/deskcontext.h"
#include "shop/admindb.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace md::desk {
namespace {

// The read failure of the last check, for the refusal that follows it. Checks run off the UI
// thread; the refusal is told on it.
QMutex lastFailureMutex;
QString lastFailure;

admindb::RightCheck check(const QString &operatorName)
{
    // Read on a connection of its own: the member file stays the current one.
    admindb::RightCheck checked =
        admindb::checkSuperAdministrator(adminDatabasePath(), databaseKey(), operatorName);
    const QMutexLocker lock(&lastFailureMutex);
    lastFailure = checked.failure;
    return checked;
}

} // namespace

bool isSuperAdministrator(const QString &operatorName)
{
    return check(operatorName).right == admindb::Right::Super;
}

bool mayEnrolAndTopUp(const QString &operatorName)
{
    // The setting is the cheap read; the account file only when it does not allow everyone.
    if (config::readLogical(config::keys::kBusinessEnrol)) {
        const QMutexLocker lock(&lastFailureMutex);
        lastFailure.clear();
        return true;
    }
    return isSuperAdministrator(operatorName);
}

void refuseWithoutPermission(QWidget *parent)
{
    QString failure;
    {
        const QMutexLocker lock(&lastFailureMutex);
        failure = std::exchange(lastFailure, QString());
    }
    if (!failure.isEmpty())
        ui::showMessage(parent, failure, ui::MessageKind::Ok);
    else
        ui::showMessage(parent, QStringLiteral("没有权限执行此操作"), ui::MessageKind::OkError);
}

bool allowSuperAdministratorAction(DeskContext &context, QWidget *parent)
{
    const QString name = context.operatorName();
    (void)databaseKey(); // the keyring answers on this thread only
    const admindb::RightCheck checked = ui::offUiThread([&name] { return check(name); });
    switch (checked.right) {
    case admindb::Right::Super:
        return true;
    case admindb::Right::Unreadable:
        // Nothing is known about the right: the window stays as it is.
        refuseWithoutPermission(parent);
        return false;
    case admindb::Right::NotSuper:
        break;
    }
    refuseWithoutPermission(parent);
    context.superAdministratorRightsLost();
    return false;
}

} // namespace md::desk
