#include "desk/shared/operatorrights.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "desk/shared/deskcontext.h"
#include "shop/admindb.h"
#include "store/rekey.h"
#include "ui/messagebox.h"
#include "ui/offthread.h"

namespace md::desk {

bool isSuperAdministrator(const QString &operatorName)
{
    // Read on a connection of its own: the member file stays the current one.
    return admindb::isSuperAdministrator(adminDatabasePath(), databaseKey(), operatorName)
        .valueOr(false);
}

bool mayEnrolAndTopUp(const QString &operatorName)
{
    // The setting is the cheap read; the account file only when it does not allow everyone.
    return config::readLogical(config::keys::kBusinessEnrol) || isSuperAdministrator(operatorName);
}

void refuseWithoutPermission(QWidget *parent)
{
    ui::showMessage(parent, QStringLiteral("没有权限执行此操作"), ui::MessageKind::OkError);
}

bool allowSuperAdministratorAction(DeskContext &context, QWidget *parent)
{
    const QString name = context.operatorName();
    (void)databaseKey(); // the keyring answers on this thread only
    if (ui::offUiThread([&name] { return isSuperAdministrator(name); }))
        return true;
    refuseWithoutPermission(parent);
    context.superAdministratorRightsLost();
    return false;
}

} // namespace md::desk
