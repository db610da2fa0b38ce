#pragma once

#include "core/result.h"
#include "shop/memberbook.h"
#include "shop/reports.h"

#include <QList>
#include <QString>
#include <QStringList>

// The shift handover (交班): what an operator's ledger rows at one desk took in and paid out by
// payment method since the desk's last handover, the cash counted against it, and the record of
// it, journaled in the member file (append-only, each desk's records chained like the ledger).
namespace md::handover {

inline const QString kTable = QStringLiteral("handovers");
inline const QString kLinesTable = QStringLiteral("handover_lines");
// The method whose money is in the drawer, and counted.
inline const QString kCash = QStringLiteral("现金");

// One payment method's money over a shift, in hundredths.
struct MethodLine
{
    QString method;        // "" for rows that name none (older rows)
    qint64 enrolments = 0; // paid at enrolments (bonuses left out)
    qint64 topUps = 0;     // paid at top-ups (bonuses left out)
    qint64 sales = 0;      // walk-in sales
    qint64 refunds = 0;    // paid back by refunds
    qint64 takenIn() const { return enrolments + topUps + sales; }
    qint64 net() const { return takenIn() - refunds; }
    bool operator==(const MethodLine &) const = default;
};

// What a handover now would cover.
struct Shift
{
    QString operatorName;
    QString desk;
    qint64 afterSeq = 0; // ledger rows after this one (the desk's last handover's last row)
    QString since;       // the desk's last handover's time; the day's start without one
    bool first = true;   // the desk has no handover yet
    qint64 previous = 0; // the desk's last handover (its seq), 0 for none
    qint64 lastSeq = 0;  // the desk's highest ledger row when read (the next shift starts after)
    qint64 rows = 0;     // this operator's rows counted
    QList<MethodLine> methods; // 现金 first (always there), then as named
    qint64 cashExpected() const;
};

// The operator's shift at who's desk, read from the member file at path (a snapshot of its own).
// today: the day whose start a desk's first handover counts from.
Expected<Shift> currentShift(const QString &path, const QString &key, const memberbook::Actor &who,
                             const QDate &today);

struct Record
{
    qint64 seq = 0;
    QString at;
    QString operatorName;
    QString desk;
    QString since;
    qint64 afterSeq = 0;
    qint64 lastSeq = 0;
    qint64 rows = 0;
    qint64 cashExpected = 0;
    qint64 cashCounted = 0;
    qint64 difference = 0; // counted less expected: short when negative
    QString note;
    QString op;
    QString hash;
    QList<MethodLine> methods;
};

// The handover's tables in the current file (made under the file's set-up lock when missing).
Status ensureTables();

// Journals the handover of shift with the cash counted, on the current member file, in one
// transaction, linked to the desk's last record. Refused (nothing written) when another handover
// at the desk came in since shift was read: read the shift again.
Expected<Record> handOver(const Shift &shift, qint64 cashCounted, const QString &note);

// Every record whose time lies in the period (all when the period is invalid), newest first,
// with its lines; the file at path read as a snapshot. None when the file has no such table.
Expected<QList<Record>> records(const QString &path, const QString &key,
                                const reports::Period &period = {});

// Recomputes every desk's chain: one text a record whose hash does not link it to the desk's
// previous one (empty when all hold).
Expected<QStringList> chainProblems(const QString &path, const QString &key);

// The fields a record's link covers, in order (its lines' after them).
QVariantList linkedFields(const Record &record);

// The record as the receipt and the A4 sheet print it: a line a fact.
QStringList printLines(const Record &record);

// "12.50", "-3.05"
QString moneyText(qint64 hundredths);

} // namespace md::handover
