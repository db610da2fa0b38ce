/*
 * Runs the counter's money operations: a card swipe with itemised lines, a walk-in sale, and a
 * top-up or enrolment with bonus visits or cents. Each one checks its entries before opening a
 * transaction, so a refusal writes nothing. Inside the transaction it writes the balances and a
 * chained ledger row. For the itemised operations, it then looks up that row's seq and stores the
 * lines in ledger_items, numbered from 1. A ledgerchain::LinesOfNextRow built from the same lines
 * is held while the row is written, so the row's hash covers the lines later read back by linesOf.
 */
#include "shop/memberbook.h"

#include "core/texts.h"
#include "shop/ledgerchain.h"
#include "shop/memberbookparts.h"
#include "store/recordstore.h"

#include <optional>

// The counter: a swipe's lines, a walk-in sale, a top-up's or an enrolment's bonus.
namespace md::memberbook {

using namespace detail;
using ledgerchain::currentOperation;

// Same columns and order as kInsertItem's column list.
QStringList itemColumns()
{
    return {QStringLiteral("seq"),       QStringLiteral("line"),     QStringLiteral("service"),
            QStringLiteral("stylist"),   QStringLiteral("quantity"), QStringLiteral("price"),
            QStringLiteral("discount"),  QStringLiteral("amount"),   QStringLiteral("visits"),
            QStringLiteral("commission")};
}

namespace {

// Bound by appendLines in this column order; line is the 1-based position of the item within its
// row.
const QString kInsertItem = QStringLiteral(
    "INSERT INTO ledger_items (seq, line, service, stylist, quantity, price, discount, amount, "
    "visits, commission) VALUES (?,?,?,?,?,?,?,?,?,?)");

// The card's newest ledger row, inside the transaction that wrote it: the files hold the write
// lock, and on the server a row of this card committed by another desk after this transaction's
// snapshot is not visible to it (and would make it fail as a conflict).
Expected<qint64> newestRowOf(const QString &card, const QString &kind)
{
    // Stays 0 when max(seq) is null because no matching row exists, since a null value converts to
    // 0; the check below then refuses.
    qint64 seq = 0;
    // A sale's row has the empty card, written as a literal (an empty text may bind as null).
    const bool noCard = card.isEmpty();
    const Status s = rs().query(
        noCard ? QStringLiteral("SELECT max(seq) FROM ledger WHERE card = '' AND kind = ?")
               : QStringLiteral("SELECT max(seq) FROM ledger WHERE card = ? AND kind = ?"),
        noCard ? QVariantList{kind} : QVariantList{card, kind}, [&seq](const QVariantList &row) {
            seq = row.value(0).toLongLong();
            // The aggregate yields a single row, so the query stops after it.
            return false;
        });
    if (!s)
        return s;
    if (seq <= 0)
        return Status::failure(QStringLiteral("账目行未找到"));
    return seq;
}

// Stops at the first failed insert and returns its status. Callers run inside a transaction, so
// lines that were already inserted go with the rollback. An empty list inserts nothing and
// succeeds.
Status appendLines(qint64 seq, const QList<ItemLine> &lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        const ItemLine &l = lines.at(i);
        if (Status s =
                rs().execute(kInsertItem, {seq, i + 1, l.service, l.stylist, l.quantity, l.price,
                                           l.discount, l.amount, l.visits, l.commission});
            !s)
            return s;
    }
    return Status::success();
}

// The lines as the row's hash covers them (ledgerchain::LinesOfNextRow): table order from line on.
QList<QVariantList> chainedLines(const QList<ItemLine> &lines)
{
    QList<QVariantList> out;
    for (int i = 0; i < lines.size(); ++i) {
        const ItemLine &l = lines.at(i);
        // Line numbers are i + 1, exactly as appendLines stores them, so the hashed lines and the
        // stored lines agree; seq is left out because the row does not exist yet.
        out.append({qint64(i + 1), l.service, l.stylist, l.quantity, l.price, l.discount, l.amount,
                    l.visits, l.commission});
    }
    return out;
}

// Refuses an empty list, and any line with a quantity below 1, a negative value, or a discount
// above 10000.
bool linesAreSound(const QList<ItemLine> &lines)
{
    for (const ItemLine &l : lines)
        if (l.quantity < 1 || l.price < 0 || l.amount < 0 || l.visits < 0 || l.commission < 0 ||
            l.discount < 0 || l.discount > 10000)
            return false;
    return !lines.isEmpty();
}

QString bonusNote(qint64 bonusVisits)
{
    // For example, 3 gives 赠送3次; zero gives an empty note.
    return bonusVisits > 0 ? QStringLiteral("赠送%1次").arg(bonusVisits) : QString();
}

} // namespace

QString saleNote(const QString &method, qint64 cash)
{
    // An empty method is written as kCashMethod; cash is in hundredths.
    return (method.isEmpty() ? kCashMethod : method) + QLatin1Char(' ') +
           texts::fromHundredths(cash);
}

Result swipeWithLines(int recordNumber, const QString &expectedCard, bool countCard,
                      const QString &taken, const QString &swipeCount, const QList<ItemLine> &lines,
                      const Actor &who)
{
    const Outcome bad = countCard ? Outcome::BadCount : Outcome::BadAmount;
    // A count card checks the entry against the lines' visits, any other card against their
    // amounts. For example, with visits 1 and 2, taken "3" matches, while "4" is refused with
    // BadCount.
    const std::optional<qint64> wanted =
        countCard ? texts::parseWhole(taken) : texts::parseAmount(taken);
    qint64 sum = 0;
    for (const ItemLine &l : lines)
        sum += countCard ? l.visits : l.amount;
    if (!linesAreSound(lines) || !wanted || *wanted != sum)
        return refusedEntry(recordNumber, expectedCard, bad);
    // One operation: the swipe and its lines are kept together or not at all.
    return transactOnMembers([&] {
        // Constructed before the swipe writes its row and held until the lambda returns.
        const ledgerchain::LinesOfNextRow chained(kSwipe, chainedLines(lines));
        Result out = countCard ? swipeVisits(recordNumber, expectedCard, taken, who)
                               : swipeMoney(recordNumber, expectedCard, taken, swipeCount, who);
        if (!out.ok())
            return out;
        // Finds the row the swipe just wrote, by this card and kind kSwipe.
        const Expected<qint64> seq = newestRowOf(expectedCard, kSwipe);
        if (!seq)
            return failed(seq.status());
        if (Status s = appendLines(seq.value(), lines); !s)
            return failed(s);
        return out;
    });
}

Result sale(const QList<ItemLine> &lines, const Actor &who, const QString &method)
{
    qint64 cash = 0;
    for (const ItemLine &l : lines)
        cash += l.amount;
    // A total of zero is refused even when every line passes the check, for example when all
    // amounts are 0.
    if (!linesAreSound(lines) || cash <= 0)
        return refused(Outcome::BadAmount);
    return transact([&] {
        const ledgerchain::LinesOfNextRow chained(kSale, chainedLines(lines));
        // No card's balances: the balances after stay empty, as the check expects of a sale.
        if (Status s = appendChainedRow({stampNow(), who.operatorName, who.desk, kSale,
                                         QStringLiteral(""), QStringLiteral("散客"), qint64(0),
                                         qint64(0), qint64(0), qint64(0), QVariant(), QVariant(),
                                         QVariant(), saleNote(method, cash), currentOperation(),
                                         qint64(0), methodCell(method), qint64(0)});
            !s)
            return failed(s);
        // The sale's row was written with the empty card, so it is looked up the same way.
        const Expected<qint64> seq = newestRowOf(QString(), kSale);
        if (!seq)
            return failed(seq.status());
        if (Status s = appendLines(seq.value(), lines); !s)
            return failed(s);
        // Done is carried by refused(); after.cents holds the sale's total, since a sale has no
        // card balance.
        Result r = refused(Outcome::Done);
        r.after.cents = cash;
        return r;
    });
}

QString linesOfRowQuery()
{
    // Selected columns line up with itemLineFromRow's indices 0 to 7; ORDER BY line returns the
    // lines in entry order.
    return QStringLiteral("SELECT service, stylist, quantity, price, discount, amount, visits, "
                          "commission FROM ledger_items WHERE seq = ? ORDER BY line");
}

ItemLine itemLineFromRow(const QVariantList &row)
{
    return {row.value(0).toString(),   row.value(1).toString(),   row.value(2).toLongLong(),
            row.value(3).toLongLong(), row.value(4).toLongLong(), row.value(5).toLongLong(),
            row.value(6).toLongLong(), row.value(7).toLongLong()};
}

Expected<QList<ItemLine>> linesOf(qint64 seq)
{
    QList<ItemLine> lines;
    // When the items table has no columns, a row has no lines, and an empty list is returned
    // instead of a failure.
    const Expected<QStringList> columns = rs().tableColumns(kItemsTable);
    if (!columns)
        return columns.status();
    if (columns->isEmpty())
        return lines;
    const Status s = rs().query(linesOfRowQuery(), {seq}, [&lines](const QVariantList &row) {
        lines.append(itemLineFromRow(row));
        // Returning true keeps reading until every line of the row has been read.
        return true;
    });
    if (!s)
        return s;
    return lines;
}

Result topUpWithBonus(int recordNumber, const QString &expectedCard, bool addVisits,
                      const QString &visits, const QString &amount, qint64 bonusCents,
                      qint64 bonusVisits, const Actor &who, const QString &method)
{
    Outcome why = Outcome::Failed;
    // Without addVisits the visits text is passed as empty, so only the amount is credited.
    const std::optional<Entered> e = enteredForCredit(addVisits ? visits : QString(), amount, why);
    if (!e)
        return refusedEntry(recordNumber, expectedCard, why);
    // Each bonus is bounded on its own here; fitsStored later checks the summed balances.
    if (bonusCents < 0 || bonusVisits < 0 || bonusCents > kMaxStored || bonusVisits > kMaxStored)
        return refusedEntry(recordNumber, expectedCard, Outcome::BadAmount);
    // Balance positions that are checked and rewritten. Visits are included when visits are added
    // or bonus visits are given; a plain money top-up touches only money and points.
    const QList<int> sums = addVisits || bonusVisits > 0
                                ? QList<int>{kVisitsPos, kMoneyPos, kPointsPos}
                                : QList<int>{kMoneyPos, kPointsPos};
    return transactOnMembers([&] {
        Member m;
        Result r;
        if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
            return r;
        // The card's stored values at those positions are checked before any arithmetic; a result
        // from that check is returned as is.
        if (std::optional<Result> bad = unusableStored(m, sums))
            return *bad;
        Balances after = m.balances;
        after.visits += e->visits + bonusVisits;
        after.cents += e->cents + bonusCents;
        // Bonuses add no points.
        after.points += e->points; // points follow the cash paid
        if (!fitsStored(after))
            return refused(after.visits > kMaxStored ? Outcome::BadCount : Outcome::BadAmount);
        // Each balance must also be storable in its own format, hundredths or whole, before
        // anything is modified.
        for (const int pos : sums) {
            const BalanceField &f = balanceAt(pos);
            if (!storable(after.*f.value, f.hundredths))
                return badBalance(kResultTooLarge.arg(m.card, f.label));
        }
        QList<std::pair<int, QString>> changes;
        if (sums.contains(kVisitsPos))
            changes.append({kVisitsPos, visitsText(after.visits)});
        changes.append({kMoneyPos, texts::fromHundredths(after.cents)});
        changes.append({kPointsPos, texts::fromHundredths(after.points)});
        if (Status s = rs().modify(changes); !s)
            return failed(s);
        const Balances &before = m.balances;
        // The change is taken as after minus before, so the row's change includes the bonuses.
        const Balances change{after.visits - before.visits, after.cents - before.cents,
                              after.points - before.points, 0};
        if (Status s =
                appendRow(kTopUp, m, change, after, bonusNote(bonusVisits), who,
                          RowExtras{paidMethod(method, e->cents), {bonusCents, bonusVisits}, true});
            !s)
            return failed(s);
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = after;
        return r;
    });
}

Result enrolWithBonus(const NewMember &member, qint64 bonusCents, qint64 bonusVisits,
                      const Actor &who, const QString &method)
{
    Outcome why = Outcome::Failed;
    // A blank amount is entered as "0", so an enrolment with only visits still passes the credit
    // check.
    const std::optional<Entered> e = enteredForCredit(
        member.visits, texts::isBlank(member.amount) ? QStringLiteral("0") : member.amount, why);
    if (!e)
        return refused(why);
    if (bonusCents < 0 || bonusVisits < 0)
        return refused(Outcome::BadAmount);
    // A new card starts from zero, so the opening balances are the entry plus the bonuses.
    const Balances after{e->visits + bonusVisits, e->cents + bonusCents, e->points, 0};
    if (!fitsStored(after))
        return refused(after.visits > kMaxStored ? Outcome::BadCount : Outcome::BadAmount);
    NewMember stored = member;
    // The stored visits are replaced by the total including bonus visits, but only when that total
    // is positive.
    if (after.visits > 0)
        stored.visits = visitsText(after.visits);
    return transact([&] {
        Expected<QString> holder = holderOf(member.cardNumber);
        if (!holder)
            return failedRead(holder.status());
        // A non-empty holder means the card number is already in use; the refusal names its
        // holder.
        if (!holder->isEmpty()) {
            Result r = refused(Outcome::CardHeld);
            r.holderName = holder.value();
            return r;
        }
        if (Status s = addMember(stored, after, who.operatorName); !s)
            return failed(s);
        // Only the card and name are filled in, for the ledger row; change and after are both
        // after, because before was zero.
        Member m;
        m.card = member.cardNumber;
        m.name = member.name;
        if (Status s =
                appendRow(kEnrol, m, after, after, bonusNote(bonusVisits), who,
                          RowExtras{paidMethod(method, e->cents), {bonusCents, bonusVisits}, true});
            !s)
            return failed(s);
        // The alongside step runs inside the same transaction, so its failure undoes the
        // enrolment.
        if (member.alongside)
            if (Status s = member.alongside(); !s)
                return failed(s);
        Result r = refused(Outcome::Done);
        // The store's current record after addMember is returned as the new member's record
        // number.
        r.recordNumber = rs().currentRecord();
        r.after = after;
        return r;
    });
}

} // namespace md::memberbook
