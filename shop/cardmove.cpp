#include "shop/memberbook.h"

#include "shop/memberbookparts.h"
#include "store/recordstore.h"

#include <algorithm>
#include <optional>

// A lost card: the member moved to another card number, its balances travelling in two rows.
namespace md::memberbook {

using namespace detail;

namespace {

const QString kMovedTo = QStringLiteral("换至新卡号 ");
const QString kMovedFrom = QStringLiteral("由原卡号换入 ");

// What the card field holds: digits only (as the form's card box takes them), within its length.
bool validNewCard(const QString &card)
{
    constexpr int kCardLength = 30;
    if (card.isEmpty() || card.size() > kCardLength)
        return false;
    return std::all_of(card.begin(), card.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

MoveLink moveLink(const QString &kind, const QString &note)
{
    if (kind != kMove)
        return {};
    if (note.startsWith(kMovedTo))
        return {note.mid(kMovedTo.size()), true};
    if (note.startsWith(kMovedFrom))
        return {note.mid(kMovedFrom.size()), false};
    return {};
}

Result moveCard(int recordNumber, const QString &expectedCard, const QString &newCard,
                const Actor &who)
{
    if (!validNewCard(newCard))
        return refusedEntry(recordNumber, expectedCard, Outcome::BadCardNumber);
    // Neither card takes anything while an earlier operation on it is not known.
    for (const QString &card : {expectedCard, newCard})
        if (std::optional<Result> held = settleFirst(card))
            return *held;
    return transact([&] {
        Member m;
        Result r;
        if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
            return r;
        // The balances travel as the ledger reads them: a stored text that is no number would
        // arrive as another one.
        if (std::optional<Result> bad = unusableStored(m, kBalancePositions))
            return *bad;
        Expected<QString> holder = holderOf(newCard);
        if (!holder)
            return failedRead(holder.status());
        if (!holder->isEmpty()) {
            r = refused(Outcome::CardHeld);
            r.holderName = holder.value();
            return r;
        }
        if (Status s = rs().goTo(recordNumber); !s)
            return failed(s);
        if (Status s = rs().modify({{kCardPos, newCard}}); !s)
            return failed(s);
        const Balances &b = m.balances;
        // The given part travels with the balances.
        const Expected<GivenPart> given = givenPart(expectedCard, b);
        if (!given)
            return failedRead(given.status());
        const Balances gone{-b.visits, -b.cents, -b.points, -b.swipes};
        if (Status s = appendRow(kMove, m, gone, {}, kMovedTo + newCard, who); !s)
            return failed(s);
        Member moved = m;
        moved.card = newCard;
        moved.balances = {}; // the new card held nothing before
        if (Status s = appendRow(kMove, moved, b, b, kMovedFrom + expectedCard, who,
                                 RowExtras{QString(), given.value(), true});
            !s)
            return failed(s);
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = b;
        return r;
    });
}

} // namespace md::memberbook
