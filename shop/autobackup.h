#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The desk's own daily backup of the local files: the same copy `memberdesk --backup` makes, into
// a folder of the shop's choice, one subfolder per backup, the oldest removed beyond a number to
// keep. A backup is made under a temporary name beside the others and renamed only when complete,
// so a half-made one is never taken for a backup. No widgets here: the desk asks and tells.
namespace md::autobackup {

// Keys of section 软件配置.
namespace keys {
inline const QString kEnabled = QStringLiteral("自动备份");         // 真 (default) or 假
inline const QString kFolder = QStringLiteral("自动备份文件夹");    // empty: the default folder
inline const QString kKeep = QStringLiteral("自动备份保留份数");    // default 30
inline const QString kLastWarning = QStringLiteral("备份提醒日期"); // yyyy-MM-dd of the last note
} // namespace keys

inline constexpr int kDefaultKeep = 30;
inline constexpr int kMaxKeep = 999;
// Without a good backup for this many days the operator is told.
inline constexpr int kStaleDays = 7;

// "备份" in the run directory.
QString defaultFolder(const QString &runDirectory);

// A complete backup's folder name for a time, and the time a name stands for (nullopt for
// anything else: partial backups, the shop's own files).
QString backupName(const QDateTime &at);
std::optional<QDateTime> backupTime(const QString &name);

// The complete backups in folder, oldest first (full paths).
QStringList backups(const QString &folder);

// Whether folder (or, while it is not made yet, the nearest folder above it) lies on the same
// disk as the data: then the backups and the closings beside them share the data's fate (and its
// reach: whoever changes the data can change them too).
bool onDataDisk(const QString &runDirectory, const QString &folder);

// Whether a file can be made in folder (created when missing); the reason when not.
Status checkWritable(const QString &folder);

// One backup of runDirectory into folder, named for the time at: made under a temporary name,
// renamed when complete, then the oldest beyond keep removed. Reads no settings, so it may run on
// any thread. The new backup's path, or why there is none.
Expected<QString> makeBackup(const QString &runDirectory, const QString &folder, int keep,
                             const QDateTime &at);

class Schedule final
{
public:
    using Clock = std::function<QDateTime()>;

    // The settings are read from the configuration file at each call; clock empty: the system's.
    explicit Schedule(QString runDirectory, Clock clock = {});

    QDateTime now() const;
    bool enabled() const;
    QString folder() const; // the chosen one, or the default
    int keep() const;       // 1 … kMaxKeep

    // The newest complete backup's time (invalid when there is none).
    QDateTime lastGood() const;

    // Today's automatic backup is still to be made: switched on and no good backup today (a
    // failed one is tried again at the next login).
    bool due() const;

    // Makes one backup now with the settings as they are (see makeBackup).
    Expected<QString> run() const;

    const QString &runDirectory() const { return m_runDirectory; }

    // What to tell the operator at login, once a day: the folder cannot be written, or no good
    // backup for kStaleDays days; lastFailure (today's attempt) is told in place of the latter.
    // Empty when all is well or the operator was told today; a text returned counts as told (the
    // day is written to the configuration file then, and only then).
    QString warningDue(const QString &lastFailure = {}) const;

private:
    QString m_runDirectory;
    Clock m_clock;
};

} // namespace md::autobackup
