#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace md::store {
class RecordStore;
}

// The money rules of the member file in one place: every operation checks, computes, writes the
// member and its ledger row in one transaction, and returns the new balances or why it refused.
// The pages keep their order of steps, focus and messages around these calls.
namespace md::memberbook {

// The ledger's kinds, as stored.
inline const QString kOpen = QStringLiteral("open");
inline const QString kEnrol = QStringLiteral("enrol");
inline const QString kTopUp = QStringLiteral("topup");
inline const QString kSwipe = QStringLiteral("swipe");
inline const QString kExchange = QStringLiteral("exchange");
inline const QString kModify = QStringLiteral("modify");
inline const QString kCancel = QStringLiteral("cancel");
inline const QString kImport = QStringLiteral("import");

// 开卡, 充值, 刷卡, 兑换, 修改, 注销, 期初, 导入, 散客, 换卡, 退款; the stored word itself for
// anything else.
QString kindText(const QString &kind);
QStringList kinds(); // in the order above

inline const QString kLedgerTable = QStringLiteral("ledger");
// What each card held at the first moment of recent months, as the books keep it beside the
// ledger (files only): month, card, visits, cents, bonus, bonus_visits; and per month the
// highest row those sums cover (month, upto, made).
inline const QString kKeptHoldingsTable = QStringLiteral("ledger_holdings");
inline const QString kKeptMonthsTable = QStringLiteral("ledger_holdings_made");
// The ledger's columns, in table order.
QStringList ledgerColumns();

// Who writes: the logged-in operator, and the desk (the machine's host name by default).
struct Actor
{
    QString operatorName;
    QString desk;
};
Actor actor(const QString &operatorName); // with this machine's host name
// The logged-in operator of this process (the desk sets it at login): who the opening rows of a
// file found without a ledger are written by.
void setSessionOperator(const QString &operatorName);
Actor sessionActor();

// The clock of ledger rows; tests set their own. An empty function restores the real one.
void setClock(std::function<QDateTime()> clock);
QString stampNow(); // "YYYY-MM-DD HH:MM:SS"

// A member's balances in ledger units: visits whole, money and points in hundredths.
struct Balances
{
    qint64 visits = 0;
    qint64 cents = 0;
    qint64 points = 0;
    qint64 swipes = 0;
    bool operator==(const Balances &) const = default;
};

enum class Outcome {
    Done,
    Failed,      // the store failed (read or write): see error; nothing was written
    CardChanged, // the record no longer holds the expected card number
    CardHeld,    // another member holds the card number: see holderName
    UsedUp,      // a count card with nothing left
    NotEnoughVisits,
    NotEnoughMoney,
    NotEnoughPoints,
    BadCount,  // not a whole number of at least 1 (or too long)
    BadAmount, // not a number above 0 with at most two decimals (or too long)
    BadPoints, // not a number above 0 (or too long)
    // A balance it would write is stored as a text that is no number or lies beyond what the
    // program stores, or the new balance would (error names the card, the balance and the text).
    BadBalance,
    // The server lost its answer to the commit and could not be asked since: whether the operation
    // was kept is not known yet (error tells the operator, naming the card). Nothing more is
    // written to the card until settle() finds out.
    Unsettled,
    BadCardNumber, // a new card number that is empty, not all digits, or too long
    NotPermitted,  // a refund by an operator the account file does not name a super administrator
    BeyondPaid,    // a refund of more than the paid part of the card's money
    NoReason,      // a refund without a reason
    NotRefundable, // a refund from a count card (its money is no balance)
};

struct Result
{
    Outcome outcome = Outcome::Failed;
    QString error;      // the store's text, for Failed; the operator's message, for BadBalance
    QString holderName; // for CardHeld
    int recordNumber = 0;
    Balances after;
    // For Failed: reading the file failed, before anything was being written.
    bool readFailed = false;
    bool ok() const { return outcome == Outcome::Done; }
};

// --- the ledger itself -----------------------------------------------------------------------

// Makes sure the current file (the member file) has its ledger: a file without one gets it, with
// one "open" row per member holding its balances, in one transaction. A ledger table that lacks
// a column is reported and left alone.
Status ensureLedger(const Actor &who);
// The ledger's later indexes on the current file, made where missing (under the set-up lock). On
// the files ensureLedger() makes them; on a server only the set-up does.
Status ensureLedgerIndexes();

// --- operations on the current member file ---------------------------------------------------
// Entries are the texts the operator typed; the operations validate them again.

struct NewMember
{
    QString cardNumber, name, sex, phone, cardType, visits, amount, enrolDate;
    // More writes of the enrolment's own (a birthday beside the member), in its transaction after
    // the member and its ledger row: a failure there writes nothing. Run again whole with the
    // rest when a server's transaction is retried.
    std::function<Status()> alongside = {};
};
// Refused when any member already holds the card number (CardHeld).
// A card whose last operation's outcome was not known: asks the server now. pending is false
// when there was nothing to settle; otherwise text tells the operator what became of it (or that
// it is still not known, when the server still cannot be asked).
struct Settlement
{
    bool pending = false;
    bool known = false;
    bool done = false; // known, and kept
    QString text;
};
Settlement settle(const QString &card);

// method: how the money paid changed hands (one of the shop's payment methods); none is kept when
// nothing was paid.
Result enrol(const NewMember &member, const Actor &who, const QString &method = {});

// Adds visits (when addVisits) and money, and as many points as money, to the member at
// recordNumber, which must still hold expectedCard.
Result topUp(int recordNumber, const QString &expectedCard, bool addVisits, const QString &visits,
             const QString &amount, const Actor &who, const QString &method = {});

// Swipes of the member at recordNumber (holding expectedCard): visits off a count card, money off
// a money card; swipeCount is what 刷卡次数 grows by.
Result swipeVisits(int recordNumber, const QString &expectedCard, const QString &visits,
                   const Actor &who);
Result swipeMoney(int recordNumber, const QString &expectedCard, const QString &amount,
                  const QString &swipeCount, const Actor &who);

Result exchangePoints(int recordNumber, const QString &expectedCard, const QString &points,
                      const Actor &who);

struct MemberDetails
{
    QString name, sex, phone, enrolDate;
};
Result modify(int recordNumber, const QString &expectedCard, const MemberDetails &details,
              const Actor &who);
// Removes the member (and renumbers the records); its balances leave through one ledger row.
Result cancel(int recordNumber, const QString &expectedCard, const Actor &who);

// Members to import with their balances, all in one transaction or none (CardHeld names the first
// card already held, in the file or earlier in the list). progress() may stop it (returns false).
struct ImportedMember
{
    NewMember member;
    QString points; // empty: as many points as money
    QString operatorName;
};
Result importMembers(const QList<ImportedMember> &members, const Actor &who,
                     const std::function<bool(int done)> &progress = {});

// --- the check ---------------------------------------------------------------------------------

// One card whose ledger sums disagree with its live members' balances (or, for a card no live
// member holds, do not come to zero: members all 0).
struct Disagreement
{
    QString card;
    Balances members; // swipes: the stored count (ledger: the rows since the card's last cancel)
    Balances ledger;
};

// One thing the check found wrong, on one card and, where it is about one, one ledger row.
struct Problem
{
    enum class Kind {
        Sums,           // the card's rows do not sum to its live member's balances
        Unheld,         // no live member holds the card, and its rows do not sum to zero
        Running,        // a row's balances after are not the running sums of its card's rows
        SharedCard,     // more than one live member holds the card number
        BadBalance,     // a live member's stored balance is no number (or out of range)
        BadValue,       // a ledger row holds no whole number where it must
        UnknownKind,    // a row of a kind the program never writes
        SplitOperation, // the rows of one operation are not together
        BrokenLink,     // a row's hash does not link it to its card's previous row, or is missing
        Lines,          // a row's lines do not add up to its change (or belong to no row)
        Given,          // a card's given part is negative or above its balance after a row
        Kept,           // the holdings kept at a month's first moment are not its rows' sums
    };
    Kind kind = Kind::Sums;
    QString card;
    qint64 seq = 0; // the ledger row: the one at fault, or the card's last (0: the card has none)
    QString detail; // in words, for the command line
};

// Checks the file at path (in one statement, on a connection of its own) for integrity and the
// ledger's invariant: per card, the sums of visits, money, points and swipes equal the live
// member's balances; every row's balances after are the running sums of its card's rows; a card
// no live member holds sums to zero; one live member per card number; known kinds only; where
// rows carry an operation's identity, the rows of one operation together; every row's hash links
// it to its card's previous row (from the first row that has one); every row's lines (table
// ledger_items) add up to its change, and no line is without its row; on rows written with
// bonus_visits, the card's given parts lie within 0 and its balances. It also computes the digest a
// day's closing prints, over the rows up to digestUpTo (every row when unset).
struct Verification
{
    Status status = Status::success(); // integrity or reading failed
    QList<Problem> problems;           // in card order, then row order
    QList<Disagreement> disagreements; // the cards among them whose sums disagree
    qint64 members = 0;
    qint64 ledgerRows = 0;
    qint64 cards = 0;      // card numbers the members and the ledger know
    qint64 highestSeq = 0; // the highest ledger number (up to digestUpTo when set)
    QString digest;        // over every card's chain tips up to highestSeq (ledgerchain::digest)
    bool ok() const { return status.ok() && problems.isEmpty(); }
};
// "card C row N: detail" (row left out when the card has none).
QString problemLine(const Problem &problem);
Verification verify(const QString &path, const QString &password,
                    std::optional<qint64> digestUpTo = std::nullopt);
// The same through a given store (the push checks the file and the server's copy at once).
Verification verify(store::RecordStore &from, const QString &path, const QString &password,
                    std::optional<qint64> digestUpTo = std::nullopt);

// --- the counter: a swipe's lines, a top-up's bonus ------------------------------------------

// One line of what a swipe (or a sale) is made of, as table ledger_items keeps it beside its
// ledger row: names at the time, money in hundredths, the discount in hundredths of a percent.
struct ItemLine
{
    QString service;
    QString stylist;
    qint64 quantity = 0;
    qint64 price = 0;
    qint64 discount = 10000;
    qint64 amount = 0;
    qint64 visits = 0;
    qint64 commission = 0;
    bool operator==(const ItemLine &) const = default;
};
inline const QString kItemsTable = QStringLiteral("ledger_items");
QStringList itemColumns(); // in table order

// A swipe as swipeVisits (count card: taken is the visits) or swipeMoney (taken is the amount)
// has it, with its lines written beside its ledger row in the same transaction. The lines must
// add up to what is taken (visits for a count card, amounts for a money card): BadCount or
// BadAmount otherwise, nothing written.
Result swipeWithLines(int recordNumber, const QString &expectedCard, bool countCard,
                      const QString &taken, const QString &swipeCount, const QList<ItemLine> &lines,
                      const Actor &who);

// Services sold to a customer without a card, for cash: one ledger row of kind sale (no card, no
// balance changed, named 散客) with its lines, in one transaction. The lines' amounts are the cash
// received; refused (BadAmount) when there are none or they come to nothing.
inline const QString kSale = QStringLiteral("sale");
// The payment method a sale without one names, and the first of the shop's default list.
inline const QString kCashMethod = QStringLiteral("现金");
// The note of a sale: what was received, and how ("现金 38").
QString saleNote(const QString &method, qint64 cash);
// The note names what was received ("现金 38", or the method's name for another method).
Result sale(const QList<ItemLine> &lines, const Actor &who, const QString &method = {});

// The lines of the ledger row seq, in line order (none for a row without lines or a file
// without the table).
Expected<QList<ItemLine>> linesOf(qint64 seq);
// The query of one ledger row's lines (its seq bound), and the line one of its rows holds.
QString linesOfRowQuery();
ItemLine itemLineFromRow(const QVariantList &row);

// A top-up as topUp() has it, with a bonus given on top of what was paid: the money and visits
// of the bonus go onto the card, the points follow the cash paid only, and the ledger row's bonus
// and bonus_visits hold the money and visits given (the visits are named in its note too).
Result topUpWithBonus(int recordNumber, const QString &expectedCard, bool addVisits,
                      const QString &visits, const QString &amount, qint64 bonusCents,
                      qint64 bonusVisits, const Actor &who, const QString &method = {});
// An enrolment as enrol() has it, with a bonus in the same way (the balances stored as numbers).
Result enrolWithBonus(const NewMember &member, qint64 bonusCents, qint64 bonusVisits,
                      const Actor &who, const QString &method = {});

// --- given and paid ------------------------------------------------------------------------------

// The given part of a card's balances: the running sums of its rows' bonus (money) and
// bonus_visits (visits), held within 0 and the balance (rows from before the split may have
// spent given money without saying so).
struct GivenPart
{
    qint64 cents = 0;
    qint64 visits = 0;
    bool operator==(const GivenPart &) const = default;
};
// Of the card in the current member file, at balances (the card's live member's).
Expected<GivenPart> givenPart(const QString &card, const Balances &balances);
// What of taken is given, when given of balance is: in proportion, rounded half up to the unit
// (fen or visit); never more than given or taken.
qint64 givenTaken(qint64 taken, qint64 given, qint64 balance);

// --- refunds -----------------------------------------------------------------------------------

inline const QString kRefund = QStringLiteral("refund");

struct RefundRequest
{
    QString amount; // as typed: at most the paid part of the card's money
    QString method; // how the money is given back
    QString reason;
    // The account file and its key: the operator must be a super administrator there, read
    // when the refund is made.
    QString accountsPath;
    QString accountsKey;
};
// Gives back paid money of the member at recordNumber (holding expectedCard): one row of kind
// refund taking the amount off the card, by the method, the reason in its note; and, when the card
// holds given money or visits, a second row of the same operation writing them off. Points stay.
// Refused: NotPermitted, BadAmount (no amount above 0), BeyondPaid, NoReason, NotRefundable (a
// count card), Unsettled (an earlier operation on the card not known yet), CardChanged,
// BadBalance.
Result refund(int recordNumber, const QString &expectedCard, const RefundRequest &request,
              const Actor &who);
// The note of a refund's row that writes the given part off.
inline const QString kGivenWrittenOff = QStringLiteral("赠送部分冲销");

// --- a lost card -------------------------------------------------------------------------------

// A member moved to another card number (a lost card): the kind of both of its ledger rows.
inline const QString kMove = QStringLiteral("move");

// Moves the member at recordNumber (which must still hold expectedCard) to newCard: the record's
// card number changes, and two ledger rows of kind move, one operation in one transaction, take
// its balances (swipes too) off the old card and put them on the new one, each linked into its
// own card's chain. Refused: BadCardNumber (empty, not all digits, longer than the field),
// CardHeld (a live member holds newCard, the member itself included), BadBalance (a stored
// balance that is no number), CardChanged.
Result moveCard(int recordNumber, const QString &expectedCard, const QString &newCard,
                const Actor &who);
// The other card of a move row (from its note, which the row's hash covers): where the member
// went, or where it came from; empty for any other row.
struct MoveLink
{
    QString otherCard;
    bool out = false; // the row took the balances off its card
};
MoveLink moveLink(const QString &kind, const QString &note);

} // namespace md::memberbook
