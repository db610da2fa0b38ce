#include "desk/settings/sessionchores.h"

#include "core/runpaths.h"
#include "desk/ledger/receiptprinter.h"
#include "desk/ledger/reminderwindow.h"
#include "desk/settings/backupbox.h"
#include "shop/ledgerquery.h"
#include "shop/reports.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "ui/notice.h"
#include "ui/offthread.h"

#include <QPointer>
#include <QWidget>
#include <QtConcurrent>

namespace md::desk {

void startSessionChores(QWidget *mainWindow)
{
    // A member file that did not open (missing, damaged) has been reported already; a copy of
    // it would be no backup, and there is nobody to remind.
    if (!store::RecordStore::instance().isOpen(memberDatabasePath()))
        return;
    startLoginBackup(mainWindow);
    // The month-start holdings the books read instead of the whole ledger; a failure only leaves
    // the books slower.
    (void)QtConcurrent::run(&ui::backgroundWork(), [path = memberDatabasePath(),
                                                    key = databaseKey(), today = ledger::today()] {
        (void)reports::keepMonthHoldings(path, key, today);
    });
    checkReceiptPrinterAtLogin(mainWindow);
    countReminders(mainWindow, [mainWindow](int n) {
        if (n > 0)
            ui::showNotice(mainWindow,
                           QStringLiteral("有%1位会员需要提醒（余额不足、次数将用完或久未到店）。"
                                          "\r\n在“账目”页点“会员提醒”查看。")
                               .arg(n),
                           QStringLiteral("提示_会员提醒"));
    });
    countDayAhead(mainWindow, [mainWindow](int bookings, int birthdays) {
        if (bookings > 0 || birthdays > 0)
            ui::showNotice(mainWindow,
                           QStringLiteral("今天有%1个预约，本周有%2位会员过生日。\r\n"
                                          "在“预约”页查看预约，在“会员提醒”中查看生日。")
                               .arg(bookings)
                               .arg(birthdays),
                           QStringLiteral("提示_今日预约"));
    });
}

} // namespace md::desk
