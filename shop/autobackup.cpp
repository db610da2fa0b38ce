#include "shop/autobackup.h"

#include "config/config.h"
#include "core/texts.h"
#include "shop/backup.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace md::autobackup {
namespace {

const QString kPrefix = QStringLiteral("memberdesk-");
const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmss");
// A backup in the making: hidden, and no backup's name.
const QString kPartialPrefix = QStringLiteral(".partial-");

QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

QString shownTime(const QDateTime &at)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

QString defaultFolder(const QString &runDirectory)
{
    return runDirectory + QStringLiteral("/备份");
}

QString backupName(const QDateTime &at)
{
    return kPrefix + at.toString(kStampFormat);
}

std::optional<QDateTime> backupTime(const QString &name)
{
    // Two backups in one second get a suffix: "memberdesk-20261213-080000-2".
    static const QRegularExpression pattern(
        QStringLiteral("^memberdesk-(\\d{8}-\\d{6})(?:-\\d+)?$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(m.captured(1), kStampFormat);
    if (!at.isValid())
        return std::nullopt;
    return at;
}

QStringList backups(const QString &folder)
{
    QList<std::pair<QDateTime, QString>> found;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (const auto at = backupTime(name))
            found.append({*at, name});
    }
    std::sort(found.begin(), found.end());
    QStringList paths;
    for (const auto &entry : found)
        paths.append(dir.filePath(entry.second));
    return paths;
}

bool onDataDisk(const QString &runDirectory, const QString &folder)
{
    QFileInfo at(folder);
    while (!at.exists() && at.absoluteFilePath() != at.absolutePath())
        at = QFileInfo(at.absolutePath());
    const QStorageInfo data(runDirectory);
    const QStorageInfo backups(at.absoluteFilePath());
    return data.isValid() && backups.isValid() && data.device() == backups.device() &&
           data.rootPath() == backups.rootPath();
}

Status checkWritable(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return Status::failure(QStringLiteral("无法创建备份文件夹：") +
                               QDir::toNativeSeparators(folder));
    QTemporaryFile probe(folder + QStringLiteral("/.probe-XXXXXX"));
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush())
        return Status::failure(QStringLiteral("备份文件夹不能写入：") +
                               QDir::toNativeSeparators(folder));
    return Status::success();
}

namespace {
// As checkWritable, but a missing folder is not made: the nearest folder that exists above it
// must be writable then.
Status checkWritableWithoutMaking(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return checkWritable(folder);
    QFileInfo above(folder);
    while (!above.exists() && above.absoluteFilePath() != above.absolutePath())
        above = QFileInfo(above.absolutePath());
    if (above.isDir() && above.isWritable())
        return Status::success();
    return Status::failure(QStringLiteral("无法创建备份文件夹：") +
                           QDir::toNativeSeparators(folder));
}
} // namespace

Schedule::Schedule(QString runDirectory, Clock clock)
    : m_runDirectory(std::move(runDirectory)), m_clock(std::move(clock))
{}

QDateTime Schedule::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

bool Schedule::enabled() const
{
    // Switched on unless the shop switched it off.
    return config::readKey(keys::kEnabled, config::kTrue) == config::kTrue;
}

QString Schedule::folder() const
{
    const QString chosen = config::readKey(keys::kFolder, QString()).trimmed();
    return chosen.isEmpty() ? defaultFolder(m_runDirectory) : QDir::cleanPath(chosen);
}

int Schedule::keep() const
{
    const QString text = config::readKey(keys::kKeep, QString());
    const int n = text.trimmed().isEmpty() ? kDefaultKeep : texts::toInteger(text);
    return std::clamp(n, 1, kMaxKeep);
}

QDateTime Schedule::lastGood() const
{
    const QStringList all = backups(folder());
    if (all.isEmpty())
        return {};
    return backupTime(QFileInfo(all.last()).fileName()).value_or(QDateTime());
}

bool Schedule::due() const
{
    if (!enabled())
        return false;
    const QDateTime last = lastGood();
    return !last.isValid() || last.date() != now().date();
}

Expected<QString> Schedule::run() const
{
    return makeBackup(m_runDirectory, folder(), keep(), now());
}

Expected<QString> makeBackup(const QString &runDirectory, const QString &target, int keep,
                             const QDateTime &at)
{
    // A folder made for a backup that then fails goes again: nothing is left where none was.
    const bool madeFolder = !QFileInfo::exists(target);
    const auto fail = [&](const Status &s) -> Expected<QString> {
        if (madeFolder)
            QDir().rmdir(target);
        return s;
    };
    if (Status s = checkWritable(target); !s)
        return fail(s);
    QDir dir(target);
    // What an interrupted run left behind is no backup: cleared before the next one.
    for (const QString &name :
         dir.entryList({kPartialPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden))
        QDir(dir.filePath(name)).removeRecursively();

    const QString base = backupName(at);
    QString name = base;
    for (int n = 2; dir.exists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    const QString partial = dir.filePath(kPartialPrefix + name);
    if (Status s = backup::create(runDirectory, partial); !s) {
        QDir(partial).removeRecursively();
        return fail(s);
    }
    if (!dir.rename(kPartialPrefix + name, name)) {
        QDir(partial).removeRecursively();
        return fail(Status::failure(QStringLiteral("无法完成备份：") +
                                    QDir::toNativeSeparators(dir.filePath(name))));
    }

    // Backups made before folders were tightened are the owner's alone too; a folder the shop
    // chose keeps its own rights (it may hold other things, or be shared on purpose).
    for (const QString &made : backups(target))
        backup::tighten(made);
    if (QFileInfo(target) == QFileInfo(defaultFolder(runDirectory)))
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    // The oldest beyond the number to keep; the new one is always kept.
    const QStringList all = backups(target);
    const int surplus = int(all.size()) - std::clamp(keep, 1, kMaxKeep);
    for (int i = 0; i < surplus; ++i)
        QDir(all.at(i)).removeRecursively();
    return dir.filePath(name);
}

QString Schedule::warningDue(const QString &lastFailure) const
{
    const QDate today = now().date();
    if (config::readKey(keys::kLastWarning, QString()) == dateText(today))
        return {};
    QString text;
    const QString where = folder();
    if (Status s = checkWritableWithoutMaking(where); !s) {
        text = s.error() + QStringLiteral("\r\n请在“软件设置”的“自动备份”中另选一个文件夹。");
    } else if (!lastFailure.isEmpty()) {
        text = QStringLiteral("今天的自动备份没有成功：\r\n") + lastFailure;
    } else {
        const QDateTime last = lastGood();
        if (!last.isValid())
            text = QStringLiteral("还没有成功的数据备份。\r\n"
                                  "请在“软件设置”的“自动备份”中点“立即备份”。");
        else if (last.date().daysTo(today) >= kStaleDays)
            text = QStringLiteral("已经%1天没有成功的数据备份了（上次：%2）。\r\n"
                                  "请在“软件设置”的“自动备份”中点“立即备份”。")
                       .arg(last.date().daysTo(today))
                       .arg(shownTime(last));
    }
    if (text.isEmpty())
        return {};
    // Told once a day: the day is recorded even when the file cannot keep it (then the note
    // comes again at the next login, which is the safer side).
    (void)config::writeKey(keys::kLastWarning, dateText(today));
    return text;
}

} // namespace md::autobackup
