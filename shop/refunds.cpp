/*
 * Refunds money to a member. The operator's super-administrator right, the amount and the reason
 * are checked first. Then, inside one member transaction, the card is found, count cards are
 * refused, the refund is capped at the balance less the given part, the balances are rewritten,
 * and ledger rows are appended for the payout and for writing off any given part.
 */
#include "shop/memberbook.h"

#include "core/texts.h"
#include "shop/admindb.h"
#include "shop/memberbookparts.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <optional>

// A refund: paid money back to a member who leaves, the given part written off with it.
namespace md::memberbook {

using namespace detail;

Result refund(int recordNumber, const QString &expectedCard, const RefundRequest &request,
              const Actor &who)
{
    // A result from settleFirst for this card ends the refund before the right or the amount is
    // checked.
    if (std::optional<Result> held = settleFirst(expectedCard))
        return *held;
    // The right is read where the refund is made: an operator demoted meanwhile is refused.
    const admindb::RightCheck right = admindb::checkSuperAdministrator(
        request.accountsPath, request.accountsKey, who.operatorName);
    // An unreadable accounts file is a failed read, kept apart from the NotPermitted refusal given
    // for any right short of Super.
    if (right.right == admindb::Right::Unreadable)
        return failedRead(Status::failure(right.failure));
    if (right.right != admindb::Right::Super)
        return refusedEntry(recordNumber, expectedCard, Outcome::NotPermitted);
    const std::optional<qint64> amount = texts::parseAmount(request.amount);
    if (!amount || *amount <= 0)
        return refusedEntry(recordNumber, expectedCard, Outcome::BadAmount);
    if (texts::isBlank(request.reason))
        return refusedEntry(recordNumber, expectedCard, Outcome::NoReason);
    return transactOnMembers([&] {
        Member m;
        Result r;
        if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
            return r;
        const Expected<QString> type = rs().readText(memberdb::kCardType);
        if (!type)
            return failedRead(type.status());
        if (type.value() == memberdb::kCountCard)
            return refused(Outcome::NotRefundable);
        if (std::optional<Result> bad = unusableStored(m, kMoneyPos))
            return *bad;
        const Expected<GivenPart> stored = storedGiven(m.card);
        if (!stored)
            return failedRead(stored.status());
        const GivenPart given = heldGiven(stored.value(), m.balances);
        // Only the paid part can go back: a balance of 30000 cents holding 5000 given allows at
        // most 25000.
        if (*amount > m.balances.cents - given.cents)
            return refused(Outcome::BeyondPaid);
        // The stored visits need to be usable only when the given part has visits to write off.
        if (given.visits > 0)
            if (std::optional<Result> bad = unusableStored(m, kVisitsPos))
                return *bad;
        Balances paidOut = m.balances;
        paidOut.cents -= *amount;
        // paidOut is the balance after the refund alone, shown on the first ledger row; after also
        // drops the given part. Refunding 20000 of that 30000 leaves paidOut at 10000 and after at
        // 5000 cents.
        Balances after = paidOut;
        after.visits -= given.visits;
        after.cents -= given.cents;
        QList<std::pair<int, QString>> changes{{kMoneyPos, texts::fromHundredths(after.cents)}};
        if (after.visits != m.balances.visits)
            changes.append({kVisitsPos, visitsText(after.visits)});
        if (Status s = rs().modify(changes); !s)
            return failed(s);
        // The money paid out, then the given part written off: one operation.
        if (Status s = appendRow(kRefund, m, {0, -*amount, 0, 0}, paidOut, request.reason.trimmed(),
                                 who, RowExtras{request.method, {}, true});
            !s)
            return failed(s);
        // The write-off row starts from paidOut, so it follows on from the payout row.
        if (given.cents > 0 || given.visits > 0) {
            Member before = m;
            before.balances = paidOut;
            // The row's bonus and bonus_visits take the given part off: none is left after it.
            if (Status s = appendRow(kRefund, before, {-given.visits, -given.cents, 0, 0}, after,
                                     kGivenWrittenOff, who,
                                     RowExtras{QString(), {-given.cents, -given.visits}, true});
                !s)
                return failed(s);
        }
        // Done travels in a Result built by refused, with the record number and the final balances
        // added.
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = after;
        return r;
    });
}

} // namespace md::memberbook
