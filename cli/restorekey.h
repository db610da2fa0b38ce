#pragma once

#include "core/result.h"

#include <QString>

namespace md::cli {

// A backup made on another machine (or before the shop's key changed) is encrypted with a key
// this machine does not keep. The restore asks for it (the recovery sheet's access password)
// before anything else, checks it against the backup and puts the backup back under it.

// The key the backup in `backupDir` needs: empty when the key in use opens it (or
// MEMBERDESK_DB_KEY sets the key), the old default when that opens it (a backup from before the
// shop had its own key; not asked, it is no secret), else read from `keyFile` (owner-only, the key
// on its first line) or asked on the terminal without echo. An error when none is given or it does
// not open the backup.
Expected<QString> keyForBackup(const QString &backupDir, const QString &keyFile);

// The backup put back into the run directory under `key` (empty: the key in use), which then
// becomes the shop's kept key. The new key is kept as pending first, so that a kill during the
// restore leaves a shop whose files say which key opens them.
Status restoreUnderKey(const QString &backupDir, const QString &key);

} // namespace md::cli
