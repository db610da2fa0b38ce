#include "desk/settings/sessionchores.h"

#include "core/runpaths.h"
#include "desk/settings/backupbox.h"
#include "store/recordstore.h"

namespace md::desk {

void startSessionChores(QWidget *mainWindow)
{
    // A member file that did not open (missing, damaged) has been reported already; a copy of
    // it would be no backup, and the run directory stays as it is.
    if (store::RecordStore::instance().isOpen(memberDatabasePath()))
        startLoginBackup(mainWindow);
}

} // namespace md::desk
