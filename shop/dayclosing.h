#pragma once

#include "core/result.h"
#include "shop/closinganchor.h"
#include "shop/ledgerchain.h"
#include "shop/memberbook.h"
#include "shop/reports.h"

#include <QDate>
#include <QString>

// A day's closing (日结): the day's takings, what the shop owes its members, and the ledger's
// digest with its highest number, printed and exported, so that an edit made after it shows
// against the paper or the file (memberdesk --verify --against).
namespace md::dayclosing {

struct DayClosing
{
    QDate day;
    QString closedAt; // "YYYY-MM-DD HH:MM:SS", by the ledger's clock
    QString closedBy;
    // hundredths: paid onto cards at enrolments and top-ups (bonuses left out), plus walk-in
    // sales, less refunds, that day
    qint64 takings = 0;
    // The day's books: by payment method, and what the cards held at the day's start and end.
    reports::Reconciliation books;
    reports::Liabilities liabilities;
    ledgerchain::ClosingCode code;
    // The full check at the moment of closing: the digest vouches for a ledger that held.
    qint64 problems = 0;
    bool sound() const { return problems == 0; }
    // Every card's tip, the accounts and the price list at the closing: the exported file is a
    // closing plain --verify can be checked against (--against FILE).
    closinganchor::Anchor anchor;
};

// Reads the member file at path (on connections of its own) for the closing of day, and the
// account file beside it.
Expected<DayClosing> close(const QString &path, const QString &key, const QDate &day,
                           const QString &closedBy);

// The exported file: "key=value" lines, UTF-8, with the code on its "code=" line.
QByteArray exportText(const DayClosing &closing);
// "日结_YYYYMMDD.txt"
QString exportFileName(const QDate &day);
// Written whole (temporary file + rename).
Status writeExport(const QString &path, const DayClosing &closing);

// The closing kept in the backup folder as well, where plain `memberdesk --verify` finds it:
// closinganchor::dayClosingName(), written whole and the owner's alone; a folder made here, or the
// run directory's default one, is the owner's alone too (a folder the shop chose keeps its
// rights, as for the backups). The oldest day closings beyond keep are removed, as backups are.
// The file's path.
Expected<QString> keepInBackupFolder(const QString &runDirectory, const QString &folder, int keep,
                                     const DayClosing &closing);

// Whether the ledger still matches a closing's code: the digest recomputed over the rows up to
// the code's number (the verification also holds the full check's problems).
struct Match
{
    bool matches = false;
    memberbook::Verification verification;
};
Match against(const QString &path, const QString &key, const ledgerchain::ClosingCode &code);

} // namespace md::dayclosing
