#pragma once

#include "shop/autobackup.h"

#include <QGroupBox>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace md::desk {

// The schedule of the desk's backups: the run directory, on the clock tests may set (an empty
// function restores the system's).
autobackup::Schedule deskBackupSchedule();
void setDeskBackupClock(autobackup::Schedule::Clock clock);

// One backup on a worker thread; done(path, error) runs on context's thread when it ends, not
// at all when context is gone first. False (nothing started) while another one runs.
bool startBackup(QObject *context,
                 std::function<void(const QString &path, const QString &error)> done);

// At the start of a session on the local files, after a pause that leaves the first minutes to
// the counter: the day's first backup on a worker, then, once a day, a note to the operator when
// the folder cannot be written or no backup succeeded for days. ended() runs when that is
// decided. Nothing happens when mainWindow goes first.
void startLoginBackup(QWidget *mainWindow, std::function<void()> ended = {});
// The pause (90 seconds; tests shorten it).
void setLoginBackupDelay(int milliseconds);

// 分组框_自动备份 "自动备份": the daily backup switch, the folder, how many to keep, a backup at
// once, and when the last good one was made. On a server: only the note that backups are the
// server's.
class BackupBox final : public QGroupBox
{
    Q_OBJECT

public:
    explicit BackupBox(QWidget *parent);

    void showCurrentValues();

    // The folder dialog; tests put their own. Empty result: cancelled.
    using FolderDialog = std::function<QString(QWidget *parent, const QString &initial)>;
    static void setFolderDialog(FolderDialog dialog);

Q_SIGNALS:
    // A backup started by 按钮_立即备份 ended (error empty: it succeeded).
    void backupFinished(const QString &path, const QString &error);

private:
    void chooseFolder();
    void saveFolder();
    void backUpNow();
    void showLastGood();

    QCheckBox *m_enabled = nullptr;
    QLineEdit *m_folder = nullptr;
    QPushButton *m_chooseFolder = nullptr;
    QSpinBox *m_keep = nullptr;
    QPushButton *m_now = nullptr;
    QLabel *m_lastGood = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace md::desk
