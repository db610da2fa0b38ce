#include "desk/settings/sessionchores.h"

#include "core/runpaths.h"
#include "desk/ledger/receiptprinter.h"
#include "desk/ledger/reminderwindow.h"
#include "desk/settings/backupbox.h"
#include "store/recordstore.h"
#include "ui/notice.h"

#include <QPointer>
#include <QWidget>

namespace md::desk {

void startSessionChores(QWidget *mainWindow)
{
    // A member file that did not open (missing, damaged) has been reported already; a copy of
    // it would be no backup, and there is nobody to remind.
    if (!store::RecordStore::instance().isOpen(memberDatabasePath()))
        return;
    startLoginBackup(mainWindow);
    checkReceiptPrinterAtLogin(mainWindow);
    countReminders(mainWindow, [mainWindow](int n) {
        if (n > 0)
            ui::showNotice(mainWindow,
                           QStringLiteral("有%1位会员需要提醒（余额不足、次数将用完或久未到店）。"
                                          "\r\n在“账目”页点“会员提醒”查看。")
                               .arg(n),
                           QStringLiteral("提示_会员提醒"));
    });
}

} // namespace md::desk
