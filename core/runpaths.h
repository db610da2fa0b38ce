#pragma once

#include <QString>

namespace md {

// Where the data files live: MEMBERDESK_HOME when set, else the executable's directory, else
// (an installed, read-only copy) the per-user data directory. No trailing slash.
QString runDirectory();

// Why the run directory cannot be used (MEMBERDESK_HOME names a folder that does not exist, or
// no folder), or empty: told at start, never an empty login window.
QString runDirectoryProblem();

// The two record-store files' names, and their full paths in the run directory.
inline const QString kAdminFileName = QStringLiteral("gly.dat");
inline const QString kMemberFileName = QStringLiteral("thy.dat");
QString adminDatabasePath();
QString memberDatabasePath();
QString configFilePath();       // 配置文件.ini
QString installedVersionPath(); // 图片/gx.ini

// The default operator's password (MEMBERDESK_DEFAULT_ADMIN_PASSWORD, default "908070").
QString defaultAdminPassword();

// Path of a sibling program in the executable's own directory ("opsadmin" -> ".../opsadmin",
// with ".exe" on Windows).
QString siblingProgramPath(const QString &baseName);

} // namespace md
