/*
 * Builds, stores, finds and compares day-closing anchors, which are snapshots used to spot later
 * tampering. take verifies the member file's ledger and records the closing code, each card's
 * chain tip, the ledger's problems, a digest of the price-list tables and, when the account file
 * exists, its accounts with hashed passwords and its highest audit row. text and write turn an
 * anchor into key=value lines, and read parses them back, refusing a file whose announced counts
 * do not match. newestIn picks the latest closing among a folder, its day-closing files and its
 * backups. compare sets that earlier anchor against a fresh take and excuses changes that the
 * account file's audit journaled since.
 */
#include "shop/closinganchor.h"

#include "core/fileaccess.h"
#include "shop/admindb.h"
#include "shop/autobackup.h"
#include "store/recordstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <tuple>

namespace md::closinganchor {
namespace {

// Every query in this file goes through the one record store instance.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// The first line of every anchor text; read passes over it because it holds no '='.
const QString kHeader = QStringLiteral("memberdesk 日结");

// Percent-encoding leaves only unreserved ASCII characters, so a tab, newline or '=' in a name
// cannot split a line or a field. The result is ASCII, so fromLatin1 is exact.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The inverse of encoded; the text is ASCII, so toLatin1 loses nothing.
QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

// The price list's tables in a fixed order; a file without them has none.
Expected<QString> priceListDigest(const QString &members, const QString &key)
{
    // Each table is paired with the column its rows are sorted by, so the digest depends only on
    // the rows' contents and not on the order the store returns them in.
    static const std::pair<const char *, const char *> tables[] = {{"services", "id"},
                                                                   {"stylists", "id"},
                                                                   {"card_discounts", "card_type"},
                                                                   {"topup_bonuses", "id"}};
    QVariantList cells;
    bool any = false;
    for (const auto &[table, order] : tables) {
        const Expected<QStringList> columns =
            rs().tableColumns(members, key, QString::fromLatin1(table));
        if (!columns)
            return columns.status();
        // A table with no columns is absent and is skipped; a failed lookup stops the digest
        // instead.
        if (columns->isEmpty())
            continue;
        any = true;
        cells.append(QString::fromLatin1(table));
        const Status s = rs().querySnapshot(members, key,
                                            QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                                                .arg(QLatin1String(table), QLatin1String(order)),
                                            {}, [&cells](const QVariantList &row) {
                                                cells.append(row);
                                                return true;
                                            });
        if (!s)
            return s;
    }
    // A file with none of the tables gets an empty digest, which compare treats as having no price
    // list to check.
    return any ? ledgerchain::link(QString(), cells) : QString();
}

struct AccountsNow
{
    qint64 auditHighest = 0;
    QList<Account> accounts;
};

// Reads the live account records in record order. A column the file lacks is selected as the
// literal '', so an older file gives empty fields rather than an error. Only the SHA-256 hex of
// each password's UTF-8 bytes is kept.
Expected<AccountsNow> accountsOf(const QString &path, const QString &key)
{
    AccountsNow now;
    const Expected<QStringList> columns = rs().tableColumns(path, key, QStringLiteral("records"));
    if (!columns)
        return columns.status();
    const auto column = [&columns](const QString &name) {
        return columns->contains(name) ? QLatin1Char('"') + name + QLatin1Char('"')
                                       : QStringLiteral("''");
    };
    Status s = rs().querySnapshot(
        path, key,
        QStringLiteral("SELECT %1, %2, %3 FROM records WHERE _deleted = 0 ORDER BY _recno")
            .arg(column(admindb::kFieldName), column(admindb::kFieldSuper),
                 column(admindb::kFieldPassword)),
        {}, [&now](const QVariantList &row) {
            // The fields are name, rights and the password hash, in the order the query selects
            // them.
            now.accounts.append(
                {row.value(0).toString(), row.value(1).toString(),
                 QString::fromLatin1(ledgerchain::sha256Hex(row.value(2).toString().toUtf8()))});
            return true;
        });
    if (!s)
        return s;
    const Expected<QStringList> audit = rs().tableColumns(path, key, admindb::kAuditTable);
    if (!audit)
        return audit.status();
    // Returning false stops after the single row. With no audit table, auditHighest stays 0.
    if (!audit->isEmpty())
        s = rs().querySnapshot(path, key, QStringLiteral("SELECT max(seq) FROM audit"), {},
                               [&now](const QVariantList &row) {
                                   now.auditHighest = row.value(0).toLongLong();
                                   return false;
                               });
    if (!s)
        return s;
    return now;
}

// The audit rows after seq: which accounts they name, and whether the price list, a data
// initialisation or a restore is among them.
struct Journaled
{
    QSet<QString> accounts;
    bool priceList = false;
    bool wholeFile = false; // initialised or restored: every account may differ
    qint64 restoredAt = 0;
};

// Gives an empty Journaled when the audit table is missing or the query fails (its status is
// discarded). In that case compare excuses nothing.
Journaled journaledSince(const QString &path, const QString &key, qint64 seq)
{
    Journaled j;
    const Expected<QStringList> audit = rs().tableColumns(path, key, admindb::kAuditTable);
    if (!audit || audit->isEmpty())
        return j;
    (void)rs().querySnapshot(
        path, key, QStringLiteral("SELECT seq, action, account FROM audit WHERE seq > ?"), {seq},
        [&j](const QVariantList &row) {
            const QString action = row.value(1).toString();
            // A catalogue row excuses price-list changes, and an init or restore row excuses every
            // account difference.
            if (action == admindb::kAuditCatalogue)
                j.priceList = true;
            else if (action == admindb::kAuditInit || action == admindb::kAuditRestore)
                j.wholeFile = true;
            if (action == admindb::kAuditRestore)
                j.restoredAt = row.value(0).toLongLong();
            // Every row adds its account name, whatever the action, so any journaled action on an
            // account excuses a change to it.
            j.accounts.insert(row.value(2).toString());
            return true;
        });
    return j;
}

} // namespace

// Stamps the time first, then fills the anchor from the member file and the account file. Any
// failed read or check returns the error and no anchor.
Expected<Taken> take(const QString &members, const QString &accounts, const QString &key,
                     std::optional<qint64> upTo)
{
    Taken t;
    t.anchor.closedAt = memberbook::stampNow();
    const Expected<QStringList> ledger = rs().tableColumns(members, key, QStringLiteral("ledger"));
    if (!ledger)
        return ledger.status();
    // Without a ledger table there is no chain to verify. The anchor carries the empty-ledger
    // digest, no card tips and no price-list digest.
    t.noLedger = ledger->isEmpty();
    if (t.noLedger) {
        // Nothing to chain yet: the file itself must still be sound.
        t.verification.status = rs().checkIntegrity(members, key);
        if (!t.verification.status)
            return t.verification.status;
        t.anchor.code.digest = ledgerchain::digest(0, {});
    } else {
        // Fills the card tips through the pointer while it verifies the chain up to upTo.
        t.verification = memberbook::verifyWithTips(rs(), members, key, upTo, &t.anchor.cards);
        if (!t.verification.status)
            return t.verification.status;
        t.anchor.code = {t.verification.highestSeq, t.verification.digest};
        // Problems are stored as their text lines; olderThan later matches them by exact text.
        for (const memberbook::Problem &p : std::as_const(t.verification.problems))
            t.anchor.problems.append(memberbook::problemLine(p));
        const Expected<QString> prices = priceListDigest(members, key);
        if (!prices)
            return prices.status();
        t.anchor.priceList = *prices;
    }
    // The account file where the store keeps it (on a server, its schema there).
    const store::Presence there =
        accounts.isEmpty() ? store::Presence::absent() : rs().exists(accounts);
    if (there.isUnknown())
        return Status::failure(accounts + QStringLiteral(": ") + there.error());
    if (there.isPresent()) {
        const Expected<AccountsNow> now = accountsOf(accounts, key);
        if (!now)
            return Status::failure(accounts + QStringLiteral(": ") + now.error());
        t.anchor.withAccounts = true;
        t.anchor.auditHighest = now->auditHighest;
        t.anchor.accounts = now->accounts;
    }
    return t;
}

// Writes closed_at before code, both near the top, so peek finds them within its first lines
// without reading the card and account lines.
QByteArray text(const Anchor &a)
{
    QString out = kHeader + QLatin1Char('\n');
    const auto line = [&out](const QString &key, const QString &value) {
        out += key + QLatin1Char('=') + value + QLatin1Char('\n');
    };
    line(QStringLiteral("closed_at"), a.closedAt);
    line(QStringLiteral("ledger_highest"), QString::number(a.code.highestSeq));
    line(QStringLiteral("ledger_problems"), QString::number(a.problems.size()));
    line(QStringLiteral("code"), a.code.text());
    return out.toUtf8() + tipsText(a);
}

// Each count line comes before its items so read can tell a truncated file. Card fields are
// written as lastSeq, lastHash, unchained, lines and the encoded card; read reorders them into the
// tip. Only the card, account names, rights and problems are encoded.
QByteArray tipsText(const Anchor &a)
{
    QString out;
    const auto line = [&out](const QString &key, const QString &value) {
        out += key + QLatin1Char('=') + value + QLatin1Char('\n');
    };
    line(QStringLiteral("price_list"), a.priceList);
    line(QStringLiteral("cards"), QString::number(a.cards.size()));
    for (const ledgerchain::CardTip &tip : a.cards)
        line(QStringLiteral("card"), QStringList{QString::number(tip.lastSeq), tip.lastHash,
                                                 tip.unchained, tip.lines, encoded(tip.card)}
                                         .join(QLatin1Char('\t')));
    // The account section is written only when the account file was read; its audit_highest line
    // is what marks it on reading.
    if (a.withAccounts) {
        line(QStringLiteral("audit_highest"), QString::number(a.auditHighest));
        line(QStringLiteral("accounts"), QString::number(a.accounts.size()));
        for (const Account &account : a.accounts)
            line(QStringLiteral("account"),
                 QStringList{encoded(account.name), encoded(account.rights), account.passwordHash}
                     .join(QLatin1Char('\t')));
    }
    for (const QString &problem : a.problems)
        line(QStringLiteral("problem"), encoded(problem));
    return out.toUtf8();
}

// Reads at most 64 MiB (64 << 20 bytes). Lines are trimmed, lines without '=' are skipped, and
// unknown keys are ignored. Each line splits at its first '=', so a value may contain '='.
Expected<Read> read(const QString &file)
{
    const QFileInfo info(file);
    // A pipe or a device would block the read, or never end.
    if (!info.isFile())
        return Status::failure(file + (info.exists() ? QStringLiteral(": not a regular file")
                                                     : QStringLiteral(": no such file")));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Status::failure(file + QStringLiteral(": ") + in.errorString());
    // Bytes past the 64 MiB limit are never read, so a larger file is judged only on its start.
    const QStringList lines = QString::fromUtf8(in.read(64 << 20)).split(QLatin1Char('\n'));
    Read r;
    qint64 cards = -1;
    qint64 accounts = -1;
    bool coded = false;
    const auto bad = [&file](const QString &what) {
        return Status::failure(file + QStringLiteral(": ") + what);
    };
    for (const QString &raw : lines) {
        const QString l = raw.trimmed();
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = l.left(eq);
        const QString value = l.mid(eq + 1);
        const QStringList parts = value.split(QLatin1Char('\t'));
        if (key == QLatin1String("closed_at")) {
            r.anchor.closedAt = value;
        } else if (key == QLatin1String("code")) {
            const Expected<ledgerchain::ClosingCode> code = ledgerchain::parseClosingCode(value);
            if (!code)
                return bad(QStringLiteral("its code is no closing's code"));
            r.anchor.code = *code;
            coded = true;
        } else if (key == QLatin1String("price_list")) {
            r.anchor.priceList = value;
        } else if (key == QLatin1String("cards")) {
            cards = value.toLongLong();
        } else if (key == QLatin1String("card")) {
            // A card line needs exactly five tab-separated fields; any other count fails the whole
            // read.
            if (parts.size() != 5)
                return bad(QStringLiteral("a card line is damaged"));
            r.anchor.cards.append({decoded(parts.at(4)), parts.at(1), parts.at(2),
                                   parts.at(0).toLongLong(), parts.at(3)});
        } else if (key == QLatin1String("audit_highest")) {
            r.anchor.withAccounts = true;
            r.anchor.auditHighest = value.toLongLong();
        } else if (key == QLatin1String("accounts")) {
            accounts = value.toLongLong();
        } else if (key == QLatin1String("account")) {
            if (parts.size() != 3)
                return bad(QStringLiteral("an account line is damaged"));
            r.anchor.accounts.append({decoded(parts.at(0)), decoded(parts.at(1)), parts.at(2)});
        } else if (key == QLatin1String("problem")) {
            r.anchor.problems.append(decoded(value));
        }
    }
    // An anchor without its code is unusable, however much else it holds.
    if (!coded)
        return bad(QStringLiteral("no closing's code in the file"));
    // A file cut short is no anchor: every line it announces must be there.
    if (cards >= 0 && cards != r.anchor.cards.size())
        return bad(QStringLiteral("it announces %1 cards but holds %2")
                       .arg(cards)
                       .arg(r.anchor.cards.size()));
    if (accounts >= 0 && accounts != r.anchor.accounts.size())
        return bad(QStringLiteral("it announces %1 accounts but holds %2")
                       .arg(accounts)
                       .arg(r.anchor.accounts.size()));
    // An audit_highest line without an accounts count means the account section was cut.
    if (r.anchor.withAccounts && accounts < 0)
        return bad(QStringLiteral("its accounts are missing"));
    // A file with no cards line still reads, but cardsKept is false so callers know its tips were
    // never recorded.
    r.cardsKept = cards >= 0;
    return r;
}

// Restricts the file to its owner before replacing it. QSaveFile writes a temporary file and
// renames it only on commit, so a failed or short write leaves any earlier anchor in place.
Status write(const QString &file, const Anchor &anchor)
{
    fileaccess::ownerOnlyBeforeReplacing(file);
    QSaveFile out(file);
    const QByteArray bytes = text(anchor);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush() ||
        !out.commit())
        return Status::failure(file + QStringLiteral(": ") + out.errorString());
    return Status::success();
}

// A stamp such as "YYYY-MM-DD hh:mm:ss" loses its '-' and ':' and has its space turned into '-',
// giving 日结_YYYYMMDD-hhmmss.txt.
QString dayClosingName(const QString &closedAt)
{
    QString stamp = closedAt;
    stamp.remove(QLatin1Char('-'))
        .remove(QLatin1Char(':'))
        .replace(QLatin1Char(' '), QLatin1Char('-'));
    return QStringLiteral("日结_%1.txt").arg(stamp);
}

// The pattern is eight digits, an optional -six digits and an optional -number suffix.
bool isDayClosingName(const QString &fileName)
{
    // Two closings in one second get a suffix, as backups do.
    static const QRegularExpression pattern(
        QStringLiteral("^日结_\\d{8}(?:-\\d{6})?(?:-\\d+)?\\.txt$"));
    return pattern.match(fileName).hasMatch();
}

namespace {

struct Candidate
{
    QString file;
    qint64 highest = 0;
    QString closedAt;
};

// The lines up to the code: which moment a closing records, without reading its cards.
Expected<Candidate> peek(const QString &file)
{
    const QFileInfo info(file);
    if (!info.isFile())
        return Status::failure(file + QStringLiteral(": not a regular file"));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Status::failure(file + QStringLiteral(": ") + in.errorString());
    Candidate c{file, 0, {}};
    // The code comes within the first lines of every closing written (a backup's, an export).
    for (int n = 0; n < 64 && !in.atEnd(); ++n) {
        const QString line = QString::fromUtf8(in.readLine(4096)).trimmed();
        if (line.startsWith(QLatin1String("closed_at="))) {
            c.closedAt = line.mid(10);
        } else if (line.startsWith(QLatin1String("code="))) {
            const Expected<ledgerchain::ClosingCode> code =
                ledgerchain::parseClosingCode(line.mid(5));
            if (!code)
                return Status::failure(file + QStringLiteral(": its code is no closing's code"));
            c.highest = code->highestSeq;
            return c;
        }
    }
    return Status::failure(file + QStringLiteral(": no closing's code in the file"));
}

} // namespace

// The candidates are the folder's own kFileName, every entry whose name is a day-closing name
// (hidden and system entries too) and kFileName inside each backup. If no candidate reads, file
// stays empty and the reasons are in skipped.
Newest newestIn(const QString &folder)
{
    Newest newest;
    QStringList files;
    const QDir dir(folder);
    files.append(dir.filePath(kFileName));
    for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (isDayClosingName(name))
            files.append(dir.filePath(name));
    for (const QString &backup : autobackup::backups(folder))
        files.append(QDir(backup).filePath(kFileName));

    QList<Candidate> found;
    for (const QString &file : std::as_const(files)) {
        // A dangling symlink is kept, so its failure shows up in skipped instead of passing
        // unseen.
        if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
            continue;
        const Expected<Candidate> c = peek(file);
        if (c)
            found.append(c.value());
        else
            newest.skipped.append(c.error());
    }
    // Rows are numbered on across restores, so the highest row tells the later closing; the time
    // tells two of one ledger apart (an account changed between them).
    std::sort(found.begin(), found.end(), [](const Candidate &a, const Candidate &b) {
        // This sorts in descending order: a higher row number comes first, a tie falls to the
        // greater closedAt text and then the file name, so the order is deterministic.
        return std::tie(a.highest, a.closedAt, a.file) > std::tie(b.highest, b.closedAt, b.file);
    });
    // Only the first candidate that reads in full is taken. A damaged newer closing falls back to
    // the next one and is recorded as skipped.
    for (const Candidate &c : std::as_const(found)) {
        Expected<Read> r = read(c.file);
        if (!r) {
            newest.skipped.append(r.error());
            continue;
        }
        newest.file = c.file;
        newest.read = std::move(r).value();
        break;
    }
    return newest;
}

// Returns readable differences between an earlier anchor and a current one; an empty list means
// nothing unexplained was found. The pointers in current point into now.cards, which stays
// unchanged while they are used.
QStringList compare(const Anchor &then, const Anchor &now, const QString &accountsPath,
                    const QString &key)
{
    QStringList found;
    const QString since = QStringLiteral(" since the closing of %1").arg(then.closedAt);
    // The cards, by number.
    QHash<QString, const ledgerchain::CardTip *> current;
    for (const ledgerchain::CardTip &tip : now.cards)
        current.insert(tip.card, &tip);
    QSet<QString> known;
    for (const ledgerchain::CardTip &was : then.cards) {
        known.insert(was.card);
        // An empty card number is shown as "" so the message does not read as a missing word.
        const QString card = was.card.isEmpty() ? QStringLiteral("\"\"") : was.card;
        const ledgerchain::CardTip *is = current.value(was.card);
        if (!is) {
            found.append(QStringLiteral("card %1: every row up to row %2 removed%3")
                             .arg(card)
                             .arg(was.lastSeq)
                             .arg(since));
            continue;
        }
        // The cases are tried in this order, and only the first that applies is reported for a
        // card. A shorter tip beats a longer one, then a dropped hash, then a different chain end
        // or unchained text, then different lines.
        if (is->lastSeq < was.lastSeq) {
            found.append(QStringLiteral("card %1: shortened%2: its last row up to the closing "
                                        "was row %3, now row %4")
                             .arg(card, since)
                             .arg(was.lastSeq)
                             .arg(is->lastSeq));
        } else if (is->lastSeq > was.lastSeq) {
            found.append(QStringLiteral("card %1: row %2 slipped in%3 (its last row then was "
                                        "row %4)")
                             .arg(card)
                             .arg(is->lastSeq)
                             .arg(since)
                             .arg(was.lastSeq));
        } else if (!was.lastHash.isEmpty() && is->lastHash.isEmpty()) {
            found.append(QStringLiteral("card %1: the hash of row %2 removed%3 (its rows "
                                        "unchained)")
                             .arg(card)
                             .arg(was.lastSeq)
                             .arg(since));
        } else if (was.lastHash != is->lastHash || was.unchained != is->unchained) {
            found.append(QStringLiteral("card %1: its rows up to row %2 changed, removed or "
                                        "slipped in%3 (the chain no longer ends where it did)")
                             .arg(card)
                             .arg(was.lastSeq)
                             .arg(since));
        } else if (was.lines != is->lines) {
            found.append(QStringLiteral("card %1: the lines of its rows up to row %2 changed%3")
                             .arg(card)
                             .arg(was.lastSeq)
                             .arg(since));
        }
    }
    // Cards the earlier anchor never listed gained rows after it.
    for (const ledgerchain::CardTip &is : now.cards)
        if (!known.contains(is.card))
            found.append(QStringLiteral("card %1: rows up to row %2 slipped in%3 (the card had "
                                        "none then)")
                             .arg(is.card.isEmpty() ? QStringLiteral("\"\"") : is.card)
                             .arg(is.lastSeq)
                             .arg(since));

    // The audit is consulted only when the earlier anchor had accounts, since its auditHighest is
    // the starting point; otherwise nothing is excused.
    const Journaled journaled =
        then.withAccounts ? journaledSince(accountsPath, key, then.auditHighest) : Journaled();
    // A price-list change is reported only if the earlier anchor had a digest and no catalogue
    // audit row followed it.
    if (!then.priceList.isEmpty() && then.priceList != now.priceList && !journaled.priceList)
        found.append(QStringLiteral("price list: changed%1, with no audit row").arg(since));
    // An init or restore row excuses every account difference, because the whole file may differ.
    if (then.withAccounts && now.withAccounts && !journaled.wholeFile) {
        // Accounts of one name in record order: the first decides at a login.
        QMap<QString, QList<Account>> was;
        QMap<QString, QList<Account>> is;
        for (const Account &a : then.accounts)
            was[a.name].append(a);
        for (const Account &a : now.accounts)
            is[a.name].append(a);
        QStringList names = was.keys() + is.keys();
        names.removeDuplicates();
        std::sort(names.begin(), names.end());
        for (const QString &name : std::as_const(names)) {
            const QList<Account> a = was.value(name);
            const QList<Account> b = is.value(name);
            // Identical lists, or any audit row naming the account, leave the account unreported.
            if (a == b || journaled.accounts.contains(name))
                continue;
            QString what;
            if (a.isEmpty())
                what = QStringLiteral("added");
            else if (b.isEmpty())
                what = QStringLiteral("removed");
            else if (a.size() != b.size())
                what = QStringLiteral("added or removed (%1 of the name then, %2 now)")
                           .arg(a.size())
                           .arg(b.size());
            else if (a.first().rights != b.first().rights)
                what = QStringLiteral("permission changed (%1 → %2)")
                           .arg(a.first().rights, b.first().rights);
            else if (a.first().passwordHash != b.first().passwordHash)
                what = QStringLiteral("password hash replaced");
            else
                what = QStringLiteral("changed");
            found.append(
                QStringLiteral("account \"%1\": %2%3, with no audit row").arg(name, what, since));
        }
    } else if (then.withAccounts && !now.withAccounts) {
        found.append(QStringLiteral("the account file: gone%1").arg(since));
    }
    // The restore note is appended only to explain differences already found, never on its own.
    if (journaled.restoredAt > 0 && !found.isEmpty())
        found.append(QStringLiteral("note: a backup was restored%1 (audit row %2): the "
                                    "differences above may be its")
                         .arg(since)
                         .arg(journaled.restoredAt));
    return found;
}

// A problem already listed in the earlier anchor existed at that closing; the match is by exact
// text.
bool olderThan(const Anchor &then, const QString &problemLine)
{
    return then.problems.contains(problemLine);
}

} // namespace md::closinganchor
