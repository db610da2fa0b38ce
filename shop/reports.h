#pragma once

#include "core/result.h"

#include <QDate>
#include <QMap>
#include <QString>

#include <atomic>

// The owner's figures, all from the ledger and the member file: what came in and went out over a
// period, and what the shop owes its members now.
namespace md::reports {

// Whole days, both ends included.
struct Period
{
    QDate from;
    QDate to;
};

// Named periods as the report page offers them, relative to today.
enum class Span { Today, ThisWeek, ThisMonth, LastMonth };
Period periodOf(Span span, const QDate &today);

// Money and points in hundredths, visits whole.
struct Figures
{
    qint64 newMembers = 0;      // enrolments
    qint64 cashIn = 0;          // paid at enrolments and top-ups (bonuses left out), and sales
    qint64 spent = 0;           // taken off money cards by swipes, paid and given money alike
    qint64 visitsSold = 0;      // paid for at enrolments and top-ups (given visits left out)
    qint64 visitsUsed = 0;      // taken off count cards by swipes
    qint64 pointsEarned = 0;    // with the money paid
    qint64 pointsExchanged = 0; // exchanged for rewards
    qint64 moneyGiven = 0;      // bonus money put on cards at enrolments and top-ups
    qint64 spentGiven = 0;      // the given part of spent (spent less it was paid for)
    qint64 visitsGiven = 0;     // bonus visits put on cards
    qint64 refunded = 0;        // paid money given back by refunds
    Figures &operator+=(const Figures &other);
    bool operator==(const Figures &) const = default;
};

// The card type of a row whose member has since been cancelled (or whose card no live member
// holds and no move explains).
inline const QString kCancelledType = QStringLiteral("已注销");
// The "card type" of sales to customers without a card.
inline const QString kWalkInType = QStringLiteral("散客");

struct Takings
{
    Period period;
    Figures total;
    QMap<QString, Figures> byOperator;
    // The members' card type now: a card a member was moved away from counts under the type of
    // the card it went to; kCancelledType for cancelled members, kWalkInType for sales.
    QMap<QString, Figures> byCardType;
    QMap<QDate, Figures> byDay; // every day of the period, quiet days included
};

// operatorName: only that operator's rows (a business administrator's view); empty: everyone's.
// cancel may stop a long read (then the result is an error).
Expected<Takings> takings(const QString &path, const QString &password, const Period &period,
                          const QString &operatorName = {},
                          const std::atomic_bool *cancel = nullptr);

struct Liabilities
{
    qint64 storedValue = 0;        // 充值金额 over the money cards (储蓄卡, 贵宾卡)
    qint64 visitsOutstanding = 0;  // 充值次数 over the count cards
    qint64 pointsOutstanding = 0;  // 累计积分 over every member
    QMap<QString, qint64> members; // by card type
    qint64 memberCount = 0;
};
Expected<Liabilities> liabilities(const QString &path, const QString &password);

// --- the books that close ------------------------------------------------------------------

// What cards hold, as the ledger has it: money in hundredths and whole visits, each split into
// the part paid for and the part given (the running sums of bonus and bonus_visits).
struct Holding
{
    qint64 paidMoney = 0;
    qint64 givenMoney = 0;
    qint64 paidVisits = 0;
    qint64 givenVisits = 0;
    Holding &operator+=(const Holding &other);
    Holding &operator-=(const Holding &other);
    bool operator==(const Holding &) const = default;
};
Holding operator+(Holding a, const Holding &b);
Holding operator-(Holding a, const Holding &b);

// One card type over a period. Flows are positive in the direction their name says.
struct Movements
{
    Holding opening;    // held at the period's first moment
    Holding putOn;      // enrolments and top-ups: what was paid for, and the bonus given
    Holding consumed;   // swipes
    Holding refunded;   // refunds: the paid part given back
    Holding writtenOff; // cancellations, and the given part a refund takes off
    Holding carried;    // without the counter: opening rows, imports, moves (net 0), modifications
    Holding closing;    // held after the period's last moment
    // opening + putOn + carried - consumed - refunded - writtenOff
    Holding expectedClosing() const;
    bool holds() const { return expectedClosing() == closing; }
    Movements &operator+=(const Movements &other);
};

// One payment method over a period (method "" for rows that name none: older rows).
struct MethodTakings
{
    qint64 paidOnto = 0; // paid onto cards at enrolments and top-ups (bonus left out)
    qint64 sales = 0;    // walk-in sales
    qint64 refunds = 0;  // paid back by refunds
    qint64 takings() const { return paidOnto + sales - refunds; }
    MethodTakings &operator+=(const MethodTakings &other);
    bool operator==(const MethodTakings &) const = default;
};

struct Reconciliation
{
    Period period;
    QMap<QString, Movements> byCardType; // by the card types of Takings::byCardType
    Movements total;
    QMap<QString, MethodTakings> byMethod;
    MethodTakings methods; // their total
    // Both lines of the books: every card type's movements hold, and what was paid onto cards by
    // every method is what the card types were paid.
    bool holds() const;
};
// The period's movements by card type, with the holdings at its first and last moments read
// from the ledger (never today's balances), and its takings by payment method: every operator's
// rows, in one read of the rows up to the period's end. cancel may stop it (then an error).
Expected<Reconciliation> reconcile(const QString &path, const QString &password,
                                   const Period &period, const std::atomic_bool *cancel = nullptr);

// Keeps (on the files) what every card held at the first moment of today's month and the one
// before, from the ledger, so that the books of a period starting since read only the rows after
// them; older months kept are dropped. Nothing to do where both are kept; on a server nothing is
// kept. `memberdesk --verify` checks them against the rows.
Status keepMonthHoldings(const QString &path, const QString &password, const QDate &today);

// The card type a card's rows count under while a live member holds it (the first in record
// order where two do), as an SQL expression of the card's expression; NULL where none does.
QString liveCardTypeSql(const QString &card);
// The ledger's kinds of row that can change that (a member enrolled, imported or opened on the
// card, cancelled, or moved to or from it), as an SQL list.
QString typeChangingKinds();

// What the cards of each card type held at the first moment of day, from the ledger.
Expected<QMap<QString, Holding>> holdingsAsOf(const QString &path, const QString &password,
                                              const QDate &day);

// How the store plans each statement the books of period run (EXPLAIN QUERY PLAN on the files,
// EXPLAIN on a server), a text a statement: the benchmark shows them.
Expected<QStringList> booksPlans(const QString &path, const QString &password,
                                 const Period &period);

// A payment method as reports name it ("（未记录）" for none).
QString methodName(const QString &stored);

} // namespace md::reports
