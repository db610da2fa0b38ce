/*
 * Builds a day's closing from the member file, renders it as "key=value" UTF-8 text, writes that
 * text as an export file or as a kept copy in the backup folder, and checks a ledger against a
 * closing's code. close() gathers the closing, and exportText() renders it for both writeExport()
 * and keepInBackupFolder(). against() recomputes the digest up to the code's highest number and
 * compares it with the code.
 */
#include "shop/dayclosing.h"

#include "core/fileaccess.h"
#include "core/runpaths.h"
#include "core/texts.h"
#include "shop/autobackup.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <tuple>

namespace md::dayclosing {

// Each step returns the first failing status. The steps run in this order: the day's books (a
// period of that one day), then the shop's liabilities, then the anchor with its ledger
// verification. closedAt is stamped before any of them.
Expected<DayClosing> close(const QString &path, const QString &key, const QDate &day,
                           const QString &closedBy)
{
    DayClosing c;
    c.day = day;
    c.closedAt = memberbook::stampNow();
    c.closedBy = closedBy;
    Expected<reports::Reconciliation> books = reports::reconcile(path, key, {day, day});
    if (!books)
        return books.status();
    c.books = std::move(books).value();
    c.takings = c.books.methods.takings();
    Expected<reports::Liabilities> owed = reports::liabilities(path, key);
    if (!owed)
        return owed.status();
    c.liabilities = owed.value();
    // The account file is looked for as kAdminFileName in the member file's own directory.
    const QString accounts = QFileInfo(path).absoluteDir().filePath(kAdminFileName);
    Expected<closinganchor::Taken> taken = closinganchor::take(path, accounts, key);
    if (!taken)
        return taken.status();
    const memberbook::Verification &v = taken->verification;
    // The code and the problem count come from the verification that closinganchor::take made. A
    // closing is sound() only when that check found no problems.
    c.code = {v.highestSeq, v.digest};
    c.problems = v.problems.size();
    c.anchor = std::move(taken->anchor);
    // The anchor is given the closing's own stamp, so both carry the same moment.
    c.anchor.closedAt = c.closedAt;
    return c;
}

QByteArray exportText(const DayClosing &c)
{
    const reports::Liabilities &l = c.liabilities;
    // The first arg() fills %1 to %5 at once. Each later single arg() replaces the lowest marker
    // still left, in the order %6, %7, and on to %11. Money and points are stored as hundredths
    // and shown as decimals by fromHundredths.
    const QString text =
        QStringLiteral("memberdesk 日结\n"
                       "day=%1\nclosed_at=%2\nclosed_by=%3\ntakings=%4\nstored_value=%5\n"
                       "visits_outstanding=%6\npoints_outstanding=%7\nmembers=%8\n"
                       "ledger_highest=%9\nledger_problems=%10\ncode=%11\n")
            .arg(c.day.toString(Qt::ISODate), c.closedAt, c.closedBy,
                 texts::fromHundredths(c.takings), texts::fromHundredths(l.storedValue))
            .arg(l.visitsOutstanding)
            .arg(texts::fromHundredths(l.pointsOutstanding))
            .arg(l.memberCount)
            .arg(c.code.highestSeq)
            .arg(c.problems)
            .arg(c.code.text());
    // The day's takings by payment method, and the books of the day.
    QString books;
    // One "takings[method]=" line for each payment method in the day's books.
    for (auto it = c.books.byMethod.cbegin(); it != c.books.byMethod.cend(); ++it)
        books += QStringLiteral("takings[%1]=%2\n")
                     .arg(reports::methodName(it.key()), texts::fromHundredths(it->takings()));
    const reports::Movements &m = c.books.total;
    // The held_* lines are what the cards held at the day's end, taken from the total movements.
    // "books=" tells whether the reconciliation holds.
    books += QStringLiteral("held_paid_money=%1\nheld_given_money=%2\nheld_paid_visits=%3\n"
                            "held_given_visits=%4\nbooks=%5\n")
                 .arg(texts::fromHundredths(m.closing.paidMoney),
                      texts::fromHundredths(m.closing.givenMoney))
                 .arg(m.closing.paidVisits)
                 .arg(m.closing.givenVisits)
                 .arg(c.books.holds() ? QStringLiteral("balanced") : QStringLiteral("unbalanced"));
    // The anchor's tips text is appended as bytes after the UTF-8 lines.
    return (text + books).toUtf8() + closinganchor::tipsText(c.anchor);
}

QString exportFileName(const QDate &day)
{
    // The day is formatted yyyyMMdd; the name changes once per day, not with each closing.
    return QStringLiteral("日结_%1.txt").arg(day.toString(QStringLiteral("yyyyMMdd")));
}

Status writeExport(const QString &path, const DayClosing &closing)
{
    // Called on the target path before the save file replaces it.
    fileaccess::ownerOnlyBeforeReplacing(path);
    QSaveFile file(path);
    const QByteArray bytes = exportText(closing);
    // A short write counts as a failure. Only when the open, the write, the flush and the commit
    // all succeed does the temporary file take the place of the target.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        return Status::failure(path + QStringLiteral(": ") + file.errorString());
    return Status::success();
}

Expected<QString> keepInBackupFolder(const QString &runDirectory, const QString &folder, int keep,
                                     const DayClosing &closing)
{
    constexpr QFile::Permissions kOwnerOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    constexpr QFile::Permissions kOwnerFolder = kOwnerOnly | QFile::ExeOwner | QFile::ExeUser;
    const QString shown = QDir::toNativeSeparators(folder);
    // Checked before mkpath, so only a folder this call creates, or the default backup folder,
    // gets owner-only rights.
    const bool made = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder))
        return Status::failure(QStringLiteral("无法创建备份文件夹：") + shown);
    if (made || QFileInfo(folder) == QFileInfo(autobackup::defaultFolder(runDirectory)))
        QFile::setPermissions(folder, kOwnerFolder);

    // A second closing in the same second is kept beside the first, never over it.
    const QDir dir(folder);
    const QString base = closinganchor::dayClosingName(closing.closedAt);
    QString name = base;
    // The suffix goes before the 4-character ".txt". For example, X.txt becomes X-2.txt, then
    // X-3.txt, until a free name is found.
    for (int n = 2; dir.exists(name); ++n)
        name = QString(base).insert(base.size() - 4, QLatin1Char('-') + QString::number(n));
    const QString path = dir.filePath(name);
    QSaveFile file(path);
    const QByteArray bytes = exportText(closing);
    // The rights set on the temporary file, so the closing is never readable by others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) ||
        file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return Status::failure(QDir::toNativeSeparators(path) + QStringLiteral("：") +
                               file.errorString());

    // Only the desk's own, oldest first (by moment, then suffix); a closing copied in by hand
    // stays.
    static const QRegularExpression own(QStringLiteral("^日结_(\\d{8}-\\d{6})(?:-(\\d+))?\\.txt$"));
    // Each entry is (moment, suffix, file name). A file without a suffix counts as 1, so it sorts
    // before its -2 sibling. The fixed-width moment digits sort lexically in time order.
    QList<std::tuple<QString, int, QString>> kept;
    for (const QString &entry : dir.entryList(QDir::Files))
        if (const QRegularExpressionMatch m = own.match(entry); m.hasMatch())
            kept.append(
                {m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(), entry});
    std::sort(kept.begin(), kept.end());
    // keep is clamped to between 1 and kMaxKeep. For example, with 5 matching files and keep 3,
    // the two oldest are removed. The file just written is in the list, and as the newest it
    // stays.
    for (qsizetype i = 0; i < kept.size() - std::clamp(keep, 1, autobackup::kMaxKeep); ++i)
        QFile::remove(dir.filePath(std::get<2>(kept.at(i))));
    return path;
}

Match against(const QString &path, const QString &key, const ledgerchain::ClosingCode &code)
{
    Match m;
    m.verification = memberbook::verify(path, key, code.highestSeq);
    // A failed verification never matches, whatever its digest. The verification is returned
    // either way, so the caller still sees its problems.
    m.matches = m.verification.status.ok() && m.verification.digest == code.digest;
    return m;
}

} // namespace md::dayclosing
