#pragma once

#include "core/result.h"

#include <QString>

class QWidget;

namespace md::desk::shopkeysetup {

// The shop's own access password, made by the desk: at the first start for a new shop, and once,
// offered to a super administrator, for a shop still on the old default.
//
// Neither happens while MEMBERDESK_DB_KEY sets the key, nor with the data on a server (its logins
// guard the data there).

struct NewShopKey
{
    QString key;          // empty: the files are made under the key in use, no sheet
    bool madeNow = false; // false: a key kept before, with no file under it yet
};

// At the first start, before the files are made: a new random key kept for the shop. A key kept
// already for a directory without data files (a first start cut short, or files removed) is used
// again and shown again: its backups stay readable. Nothing when a data file exists or the key is
// set elsewhere.
Expected<NewShopKey> keyForNewShop();

// The first start could not make the files: the key made for them is dropped.
void forgetNewKey();

// After the first start made the files with that key: the recovery sheet, shown once.
void showNewKey(QWidget *parent, const QString &key);

// At a super administrator's login: whether the shop is still on the old default and was not
// offered its own key yet.
bool offerDue();

// Asks the super administrator; on their word re-keys both files (on a worker, the window
// waiting) and shows the recovery sheet. Declined, the offer is not made again (memberdesk
// --rekey does it later). No connection of this process may hold the files.
void offer(QWidget *parent);

} // namespace md::desk::shopkeysetup
