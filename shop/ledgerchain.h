#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The hash chain of the ledger (per card) and of the audit (per account): each row's `hash` is
// hex SHA-256 over the fixed text form of the previous row's hash and this row's fields, so that
// a row edited, removed or slipped in outside the program breaks the next link.
namespace md::ledgerchain {

// The fixed text form: the previous row's hash (empty for the first), then each field in table
// order, every one written as its length in UTF-8 bytes, a colon, the bytes and a line feed
// ("5:abcde\n"); numbers in decimal, an empty cell as nothing ("0:\n").
QByteArray fixedText(const QString &previous, const QVariantList &fields);
// fields: the linked columns' values in table order. A row from before method and bonus_visits
// (both null) is linked without them, as it was written.
QString link(const QString &previous, const QVariantList &fields);
// The same over the cells of row at the given positions (no copy of the row).
QString link(const QString &previous, const QVariantList &row, const int *positions, int count);
// A cell as the fixed text form writes it.
QString cellText(const QVariant &cell);
// Lowercase hex SHA-256 of text, as every link and digest is written.
QByteArray sha256Hex(QByteArrayView text);

// The ledger's columns after `seq` that a link covers, in table order.
QStringList linkedLedgerColumns();
// Columns added to the ledger after its first layout, at the end, in this order.
QStringList laterLedgerColumns();
// Their definitions, as ALTER TABLE ... ADD COLUMN takes them.
QString laterLedgerColumnDefinition(const QString &column);

// The identity of the operation being written (a UUID): every row one operation writes carries
// it. An operation is the lifetime of the outermost scope on this thread; outside any scope each
// call gives a new identity.
class OperationScope
{
public:
    OperationScope();
    ~OperationScope();
    OperationScope(const OperationScope &) = delete;
    OperationScope &operator=(const OperationScope &) = delete;
};
QString currentOperation();

// Appends ledger rows to the current member file, inside the caller's transaction, each linked
// to the last row of its card (read in the same transaction). fields: the linked columns'
// values, in linkedLedgerColumns() order.
Status appendLedgerRow(const QVariantList &fields);
// The same with the card's last link read already in this transaction: a column the caller adds
// to its own read of the card's rows, lastLinkColumn() (the card bound as ?1), so that both go in
// one statement.
Status appendLedgerRow(const QVariantList &fields, const QString &previous);
QString lastLinkColumn();
Status appendLedgerRows(const QList<QVariantList> &rows);

// The opening rows of an empty ledger in one statement, where the store makes links in SQL
// (RecordStore::hasLinkFunction): members is a query of the current file giving card, name,
// visits, cents, points, swipes and note (by those names) in the order the rows are written;
// common holds at, operator, desk, kind and op, the same for every row. The balances after are
// the balances, bonus 0. Every row is linked as its card's first: relinkSharedCards() then links
// the rows of cards that more than one row holds, as appendLedgerRows would have.
Status appendOpeningRows(const QString &members, const QVariantList &common);
Status relinkSharedCards();

// The lines (ledger_items, each without its seq, in table order from `line` on) of the next row
// of kind `kind` this thread appends: that row's hash covers them, after its fields, each line's
// cells as further items. Set inside the transaction that writes the row, for that one row.
class LinesOfNextRow
{
public:
    LinesOfNextRow(QString kind, QList<QVariantList> lines);
    ~LinesOfNextRow();
    LinesOfNextRow(const LinesOfNextRow &) = delete;
    LinesOfNextRow &operator=(const LinesOfNextRow &) = delete;
};

// --- the closing's digest ------------------------------------------------------------------

// One card as the digest sees it, up to the closing's highest ledger number: its last row's
// hash, and the chain its rows without a hash (from before the chain) would have formed.
struct CardTip
{
    QString card;
    QString lastHash;
    QString unchained;
    qint64 lastSeq = 0; // kept beside the digest (not part of it)
    QString lines;      // the chain of its rows' lines (kept beside the digest, not part of it)
};
// Hex SHA-256 over the fixed text form of the highest ledger number, then of every card's number,
// last hash and unchained tip, the cards in the byte order of their UTF-8 numbers.
QString digest(qint64 highestSeq, QList<CardTip> tips);

// The closing's code, printed and exported: "highest:digest".
struct ClosingCode
{
    qint64 highestSeq = 0;
    QString digest;
    QString text() const;
};
// A code as typed ("1234:ab…", 64 hex digits), or the exported file of a closing holding one.
Expected<ClosingCode> parseClosingCode(const QString &codeOrFile);

} // namespace md::ledgerchain
