#pragma once

#include <QString>

namespace md {

// Where the data files live: MEMBERDESK_HOME when set, else the executable's directory, else
// (an installed, read-only copy) the per-user data directory. No trailing slash.
QString runDirectory();

// Full paths of the data files in the run directory.
QString adminDatabasePath();    // gly.dat
QString memberDatabasePath();   // thy.dat
QString configFilePath();       // 配置文件.ini
QString installedVersionPath(); // 图片/gx.ini

// The access password of both record-store files: MEMBERDESK_DB_KEY when set, else the shop's own
// key (kept in the keyring or the user's key file, see core/shopkey.h), else the old default
// "%!+8" of a shop that has no key of its own yet. Read once per data directory and process.
QString databaseKey();
// Drops the keys read so far (after the shop's key was changed in this process).
void forgetDatabaseKey();

// The default operator's password (MEMBERDESK_DEFAULT_ADMIN_PASSWORD, default "908070").
QString defaultAdminPassword();

// Path of a sibling program in the executable's own directory ("opsadmin" -> ".../opsadmin",
// with ".exe" on Windows).
QString siblingProgramPath(const QString &baseName);

} // namespace md
