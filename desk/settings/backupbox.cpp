/*
 * Runs the desk's data backups and shows their settings. startBackup copies the schedule's values,
 * runs one backup on a worker thread and is held to one at a time by a process-wide flag. When a
 * backup ends, BackupEvents tells every BackupBox, whichever code started it, so each box
 * refreshes its last-good line. startLoginBackup waits out a pause, starts a backup only when the
 * schedule says one is due, and reports the schedule's warning through a notice. BackupBox writes
 * each edited setting at once and reads every shown value back from a fresh schedule.
 */
#include "desk/settings/backupbox.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "desk/settings/pagekit.h"
#include "store/recordstore.h"
#include "ui/dialogs.h"
#include "ui/messagebox.h"
#include "ui/notice.h"
#include "ui/offthread.h"

#include <QCheckBox>
#include <QDir>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace md::desk {
namespace {

namespace keys = autobackup::keys;

// Shared by every schedule deskBackupSchedule builds; setDeskBackupClock replaces it for all later
// schedules.
autobackup::Schedule::Clock &clockHook()
{
    static autobackup::Schedule::Clock clock;
    return clock;
}

// Empty by default; chooseFolder then falls back to ui::chooseFolder.
BackupBox::FolderDialog &folderDialogHook()
{
    static BackupBox::FolderDialog dialog;
    return dialog;
}

// Read only when startLoginBackup arms its timer, so a change affects later logins, not a pause
// already running.
int &loginDelay()
{
    static int delay = 90 * 1000;
    return delay;
}

// Set by startBackup and cleared by the worker as soon as makeBackup returns, before the result
// reaches the context thread.
std::atomic_bool &backupRunning()
{
    static std::atomic_bool running{false};
    return running;
}

// Tells every backup box that a backup ended, whoever started it (the login's automatic one,
// or 按钮_立即备份 of another box).
class BackupEvents final : public QObject
{
    Q_OBJECT

public:
    // Made once with new, with no parent and never deleted, so boxes can stay connected to it for
    // the whole run.
    static BackupEvents &instance()
    {
        static auto *events = new BackupEvents;
        return *events;
    }

Q_SIGNALS:
    void ended();
};

// Carries the worker's result back to the context thread: a path on success, an error otherwise.
struct Outcome
{
    QString path;
    QString error;
};

const QString kServerNote =
    QStringLiteral("数据在服务器上，由服务器备份（pg_dump），这里不做备份。");
const QString kDiskNote =
    QStringLiteral("建议选另一块硬盘或U盘上的文件夹：电脑的硬盘坏了，备份还在。");
const QString kSameDiskNote =
    QStringLiteral("备份和日结与数据在同一块硬盘上：硬盘坏了或数据被人改了，它们帮不上忙。"
                   "请选另一块硬盘、U盘或另一台电脑上的文件夹。");

// The stronger note is shown when the chosen folder sits on the same disk as the run directory.
QString diskNote(const autobackup::Schedule &schedule)
{
    return autobackup::onDataDisk(schedule.runDirectory(), schedule.folder()) ? kSameDiskNote
                                                                              : kDiskNote;
}

// An invalid time, meaning no backup has succeeded yet, reads as 还没有 instead of a date.
QString lastGoodText(const autobackup::Schedule &schedule)
{
    const QDateTime last = schedule.lastGood();
    return QStringLiteral("上次成功备份：") +
           (last.isValid() ? last.toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                           : QStringLiteral("还没有"));
}

} // namespace

autobackup::Schedule deskBackupSchedule()
{
    // A new Schedule on each call, so no caller holds on to values that are out of date.
    return autobackup::Schedule(runDirectory(), clockHook());
}

void setDeskBackupClock(autobackup::Schedule::Clock clock)
{
    clockHook() = std::move(clock);
}

bool startBackup(QObject *context,
                 std::function<void(const QString &path, const QString &error)> done)
{
    // exchange returns the old value: true means another backup holds the flag, which is left as
    // it is; false means this call now holds it.
    if (backupRunning().exchange(true))
        return false;
    // The settings as they are now: the worker reads no file of the run directory's but the data.
    const autobackup::Schedule schedule = deskBackupSchedule();
    // Copied out here because only these plain values cross to the worker, not the schedule
    // object.
    const QString runDir = schedule.runDirectory();
    const QString folder = schedule.folder();
    const int keep = schedule.keep();
    const QDateTime at = schedule.now();
    // Parented to context and connected with it as receiver: if context is destroyed first, the
    // watcher goes with it and done never runs.
    auto *watcher = new QFutureWatcher<Outcome>(context);
    QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, context,
                     [watcher, done = std::move(done)] {
                         const Outcome outcome = watcher->result();
                         watcher->deleteLater();
                         done(outcome.path, outcome.error);
                         // Emitted after done, so the box that started the backup and every other
                         // box refresh after its own handling.
                         Q_EMIT BackupEvents::instance().ended();
                     });
    watcher->setFuture(QtConcurrent::run(&ui::backgroundWork(), [runDir, folder, keep, at] {
        const Expected<QString> made = autobackup::makeBackup(runDir, folder, keep, at);
        // Cleared whether the backup succeeded or failed, so a later press can start again.
        backupRunning() = false;
        return made ? Outcome{*made, {}} : Outcome{{}, made.error()};
    }));
    return true;
}

void setLoginBackupDelay(int milliseconds)
{
    loginDelay() = milliseconds;
}

void startLoginBackup(QWidget *mainWindow, std::function<void()> ended)
{
    // On the server no timer is armed and ended is never called.
    if (store::RecordStore::usingServer())
        return;
    const QString runDir = runDirectory();
    // The timer has mainWindow as its context, so a closed window cancels the whole login check.
    QTimer::singleShot(loginDelay(), mainWindow, [mainWindow, ended, runDir] {
        // Another run directory meanwhile (tests switch): its settings are not this one's.
        if (runDirectory() != runDir)
            return;
        // Every path below ends through tell, so ended runs once the outcome is known; an empty
        // warning shows no notice.
        const auto tell = [mainWindow, ended](const QString &text) {
            if (!text.isEmpty())
                ui::showNotice(mainWindow, text, QStringLiteral("提示_备份"));
            if (ended)
                ended();
        };
        const autobackup::Schedule schedule = deskBackupSchedule();
        // Not due, for example already done today: only a possible warning about old failures or
        // the folder is shown.
        if (!schedule.due()) {
            tell(schedule.warningDue());
            return;
        }
        const bool started =
            startBackup(mainWindow, [tell, runDir](const QString &, const QString &error) {
                if (runDirectory() == runDir)
                    tell(deskBackupSchedule().warningDue(error));
            });
        // Another backup holds the flag: the warning computed before the attempt is shown instead.
        if (!started)
            tell(schedule.warningDue());
    });
}

BackupBox::BackupBox(QWidget *parent) : QGroupBox(QStringLiteral("自动备份"), parent)
{
    setObjectName(QStringLiteral("分组框_自动备份"));

    // Saved on clicked, not toggled, so setChecked in showCurrentValues writes nothing back.
    m_enabled = addCheck(this, QStringLiteral("选择框_自动备份"),
                         QStringLiteral("每天第一次登录时自动备份数据"), {14, 22, 260, 20});
    addLabel(this, QStringLiteral("标签_备份文件夹"), QStringLiteral("备份文件夹："),
             {14, 50, 72, 20});
    m_folder = addEdit(this, QStringLiteral("编辑框_备份文件夹"), {88, 50, 290, 22});
    m_chooseFolder = addButton(this, QStringLiteral("按钮_备份文件夹"), QStringLiteral("选择"),
                               {384, 50, 48, 22});
    addLabel(this, QStringLiteral("标签_备份保留份数"), QStringLiteral("保留份数："),
             {14, 80, 72, 20});
    // The range starts at 1, so at least one backup is always kept.
    m_keep = new QSpinBox(this);
    m_keep->setObjectName(QStringLiteral("数字框_备份保留份数"));
    m_keep->setGeometry(88, 80, 70, 22);
    m_keep->setRange(1, autobackup::kMaxKeep);
    m_now = addButton(this, QStringLiteral("按钮_立即备份"), QStringLiteral("立即备份"),
                      {332, 78, 100, 26});
    m_lastGood = addLabel(this, QStringLiteral("标签_上次备份"), QString(), {14, 110, 418, 20});
    m_note = addLabel(this, QStringLiteral("标签_备份说明"), kDiskNote, {14, 132, 418, 34});
    m_note->setWordWrap(true);

    connect(m_enabled, &QCheckBox::clicked, this,
            [this](bool on) { storeLogical(this, keys::kEnabled, on); });
    connect(m_chooseFolder, &QPushButton::clicked, this, &BackupBox::chooseFolder);
    connect(m_folder, &QLineEdit::editingFinished, this, &BackupBox::saveFolder);
    // Written only when the value differs from the stored one; showCurrentValues also blocks this
    // signal while it sets the box.
    connect(m_keep, &QSpinBox::valueChanged, this, [this](int n) {
        if (n != deskBackupSchedule().keep())
            storeInteger(this, keys::kKeep, n);
    });
    connect(m_now, &QPushButton::clicked, this, &BackupBox::backUpNow);
    // Refreshed after every backup, including the login's; a box on the server keeps its server
    // note.
    connect(&BackupEvents::instance(), &BackupEvents::ended, this, [this] {
        if (!store::RecordStore::usingServer())
            showLastGood();
    });
    showCurrentValues();
}

void BackupBox::setFolderDialog(FolderDialog dialog)
{
    folderDialogHook() = std::move(dialog);
}

void BackupBox::showCurrentValues()
{
    const bool server = store::RecordStore::usingServer();
    // Every input control is disabled on the server; the box then shows only the note.
    for (QWidget *w : {static_cast<QWidget *>(m_enabled), static_cast<QWidget *>(m_folder),
                       static_cast<QWidget *>(m_chooseFolder), static_cast<QWidget *>(m_keep),
                       static_cast<QWidget *>(m_now)})
        w->setEnabled(!server);
    if (server) {
        m_note->setText(kServerNote);
        m_lastGood->clear();
        return;
    }
    const autobackup::Schedule schedule = deskBackupSchedule();
    m_note->setText(diskNote(schedule));
    m_enabled->setChecked(schedule.enabled());
    m_folder->setText(QDir::toNativeSeparators(schedule.folder()));
    // The blocker holds until the function returns, so the value loaded here is not stored again.
    const QSignalBlocker quiet(m_keep);
    m_keep->setValue(schedule.keep());
    showLastGood();
}

void BackupBox::showLastGood()
{
    // The disk note is refreshed too, since a change of folder can move backups on or off the data
    // disk.
    m_lastGood->setText(lastGoodText(deskBackupSchedule()));
    if (!store::RecordStore::usingServer())
        m_note->setText(diskNote(deskBackupSchedule()));
}

void BackupBox::chooseFolder()
{
    // The edit shows native separators; the dialog gets forward slashes.
    const QString initial = QDir::fromNativeSeparators(m_folder->text());
    const QString chosen = folderDialogHook()
                               ? folderDialogHook()(this, initial)
                               : ui::chooseFolder(this, QStringLiteral("选择备份文件夹"), initial);
    // An empty result means the dialog was cancelled, and the edit keeps its text.
    if (chosen.isEmpty())
        return;
    m_folder->setText(QDir::toNativeSeparators(chosen));
    saveFolder();
}

void BackupBox::saveFolder()
{
    const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(m_folder->text().trimmed()));
    const autobackup::Schedule schedule = deskBackupSchedule();
    if (folder == schedule.folder())
        return;
    // An empty edit, or one that cleans to ".", clears the stored folder, and the box then shows
    // what the schedule falls back to.
    if (folder.isEmpty() || folder == QLatin1String(".")) {
        storeSetting(this, keys::kFolder, QString());
        showCurrentValues();
        return;
    }
    // A folder that cannot be written is refused, and the edit goes back to the stored folder.
    if (Status s = autobackup::checkWritable(folder); !s) {
        ui::showMessage(this, s.error(), ui::MessageKind::OkError);
        m_folder->setText(QDir::toNativeSeparators(schedule.folder()));
        return;
    }
    storeSetting(this, keys::kFolder, folder);
    showLastGood();
}

void BackupBox::backUpNow()
{
    // Disabled during the backup so that one press starts one backup.
    m_now->setEnabled(false);
    m_lastGood->setText(QStringLiteral("正在备份…"));
    // done uses this directly, which holds because startBackup skips done once the box is gone.
    const bool started = startBackup(this, [this](const QString &path, const QString &error) {
        m_now->setEnabled(true);
        showLastGood();
        if (error.isEmpty())
            ui::showMessage(this, QStringLiteral("备份完成：") + QDir::toNativeSeparators(path),
                            ui::MessageKind::Ok);
        else
            ui::showMessage(this, QStringLiteral("备份失败：") + error, ui::MessageKind::OkError);
        Q_EMIT backupFinished(path, error);
    });
    // Another backup is running: the button and the line come back at once, with a request to
    // wait.
    if (!started) {
        m_now->setEnabled(true);
        showLastGood();
        ui::showMessage(this, QStringLiteral("正在备份，请稍候再试。"), ui::MessageKind::Ok);
    }
}

} // namespace md::desk

#include "backupbox.moc"
