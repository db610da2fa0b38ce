#pragma once

#include "core/result.h"
#include "shop/ledgerchain.h"
#include "shop/memberbook.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The day's closing as a file kept off the PC (beside every backup, in every exported closing):
// the ledger's digest and every card's chain tip up to the closing's highest row, each account's
// name, rights and a hash of its password hash, the price list's digest, and the problems the
// check found then. Plain `memberdesk --verify` compares the files with the newest one it finds,
// so that a row changed, removed or unchained, a card shortened or an account raised since the
// closing is named without anyone typing a code.
namespace md::closinganchor {

// Its name inside a backup folder.
inline const QString kFileName = QStringLiteral("日结.txt");

struct Account
{
    QString name;
    QString rights;       // 管理员权限 as stored
    QString passwordHash; // hex SHA-256 of the stored password hash (never the hash itself)
    bool operator==(const Account &) const = default;
};

struct Anchor
{
    QString closedAt; // "YYYY-MM-DD HH:MM:SS"
    ledgerchain::ClosingCode code;
    QList<ledgerchain::CardTip> cards; // every card with rows up to code.highestSeq
    bool withAccounts = false;
    qint64 auditHighest = 0;
    QList<Account> accounts; // in record order
    QString priceList;       // hex SHA-256 of the price list's tables (empty: none)
    QStringList problems;    // the check's problem lines at the closing
};

// The files' state now: the member file checked up to upTo (every row when unset), the account
// file (when it exists), read on connections of their own. The check's verification too.
struct Taken
{
    Anchor anchor;
    memberbook::Verification verification;
    bool noLedger = false; // the member file has no ledger yet (never opened for work)
};
Expected<Taken> take(const QString &members, const QString &accounts, const QString &key,
                     std::optional<qint64> upTo = std::nullopt);

// The "key=value" lines (UTF-8), its code on the "code=" line as an exported closing has it.
QByteArray text(const Anchor &anchor);
// The lines after the code alone (the cards, accounts, price list and problems), which an exported
// closing carries after its own.
QByteArray tipsText(const Anchor &anchor);
// A closing's file read back: a regular file only. A closing exported before the tips were kept
// (a code only) reads with cardsKept false.
struct Read
{
    Anchor anchor;
    bool cardsKept = false;
};
Expected<Read> read(const QString &file);
// Written whole (temporary file + rename), readable by its owner alone.
Status write(const QString &file, const Anchor &anchor);

// The desk's own day closing kept in the backup folder, named for its moment ("YYYY-MM-DD
// HH:MM:SS" gives 日结_YYYYMMDD-HHMMSS.txt). An exported closing copied there (日结_YYYYMMDD.txt)
// is a day closing too.
QString dayClosingName(const QString &closedAt);
bool isDayClosingName(const QString &fileName);

// The newest closing in a folder, by the moment it records (its highest ledger row, then its
// time), wherever it lies: the folder's own 日结.txt and day closings, and every backup's 日结.txt.
// A file that does not read as a closing is skipped (and named), and the next newest taken.
struct Newest
{
    QString file; // empty: none found that reads
    Read read;
    QStringList skipped; // "FILE: why"
};
Newest newestIn(const QString &folder);

// What changed between the closing and now (now taken up to the closing's highest row), one line
// each, naming the card and row or the account; changes the account file's audit journals since
// the closing are not reported.
QStringList compare(const Anchor &then, const Anchor &now, const QString &accounts,
                    const QString &key);

// Whether a problem line of now's check was already found at the closing.
bool olderThan(const Anchor &then, const QString &problemLine);

} // namespace md::closinganchor

namespace md::memberbook {
// verify(), also giving every card's tip up to digestUpTo: its last row there, its chain (as
// recomputed from the rows) and the chain of its rows' lines.
Verification verifyWithTips(store::RecordStore &from, const QString &path, const QString &password,
                            std::optional<qint64> digestUpTo, QList<ledgerchain::CardTip> *tips);
} // namespace md::memberbook
