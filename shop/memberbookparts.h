#pragma once

#include "core/result.h"
#include "shop/memberbook.h"
#include "store/recordstore.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <span>

// What the parts of the member book share (memberbook.cpp, counterlines.cpp, cardmove.cpp,
// ledgercheck.cpp): the member as an operation reads it, the transaction every operation runs in,
// and the checks of what it would store.
namespace md::memberbook::detail {

store::RecordStore &rs();

// Positions of the member fields, as modify() addresses them.
inline constexpr int kCardPos = 2;
inline constexpr int kNamePos = 3;
inline constexpr int kSexPos = 4;
inline constexpr int kPhonePos = 5;
inline constexpr int kVisitsPos = 7;
inline constexpr int kMoneyPos = 8;
inline constexpr int kPointsPos = 10;
inline constexpr int kEnrolDatePos = 11;
inline constexpr int kSwipesPos = 12;

struct Member
{
    QString card, name, sex, phone, enrolDate;
    Balances balances;
    // The stored texts of the balances, as an operation that changes one must read it.
    QString visitsText, centsText, pointsText, swipesText;
};

Result failed(const Status &status);
// The member or the file could not be read: nothing was being written yet.
Result failedRead(const Status &status);
Result refused(Outcome outcome);

// Goes to the member the operator looked up. A record that is gone, or that holds another card
// number now, is a changed card (the page offers to enrol); a read that fails is a failure.
enum class Found { Yes, Changed, Failed };
Found goToMember(int recordNumber, const QString &expectedCard, Member &member, Result &result);

// A ledger row, linked into its card's chain; the cards written are kept for a lost answer.
Status appendChainedRow(const QVariantList &fields);
// The same, the card's last link read already (ledgerchain::lastLinkColumn()).
Status appendChainedRow(const QVariantList &fields, const QString &previous);
// What a row carries besides its change: how money changed hands (empty: none did) and the
// given parts of its money and visits.
// given: money and visits given onto the card by the row (a top-up's bonus, a moved card's given
// part arriving); the row's bonus and bonus_visits are worked out from it (see appendRow).
struct RowExtras
{
    QString method;
    GivenPart given;
    bool readGiven = true; // false: the card is known to hold no given part (an import)
};
// The row's bonus and bonus_visits bring its card's running sums of them to the given part it
// holds after the row: the part held before (at member.balances), plus what the row gives, less
// what a swipe takes in proportion, kept within 0 and the balances after.
Status appendRow(const QString &kind, const Member &member, const Balances &change,
                 const Balances &after, const QString &note, const Actor &who,
                 const RowExtras &extras = {});
// The running sums of bonus and bonus_visits over the card's rows (inside the caller's
// transaction), and the part of balances they hold.
Expected<GivenPart> storedGiven(const QString &card);
// The same, and the card's last link (previous) in the same statement.
Expected<GivenPart> storedGiven(const QString &card, QString &previous);
GivenPart heldGiven(const GivenPart &stored, const Balances &balances);
// The method a row names: none where no money was paid.
QString paidMethod(const QString &method, qint64 paid);
// The method as the row stores it: an empty text, never null.
QVariant methodCell(const QString &method);

QString visitsText(qint64 visits);

// A card whose last operation's outcome is not known yet takes nothing more until it is.
std::optional<Result> settleFirst(const QString &card);

// Runs body in one transaction; a refusal, even after some writes, takes them all back.
// onMembers: body changes only members it goes to and their own rows (a record transaction).
Result transact(const std::function<Result()> &body, bool onMembers = false);
Result transactOnMembers(const std::function<Result()> &body);

// The name of the member holding card (a placeholder when it has none); empty when nobody does.
Expected<QString> holderOf(const QString &card);

struct Entered
{
    qint64 visits = 0;
    qint64 cents = 0;
    qint64 points = 0;
};
// Enrolment and top-up entries: an empty visits box is none; the amount is required by the page
// and may be 0 here; both must read back the same once stored.
std::optional<Entered> enteredForCredit(const QString &visits, const QString &amount, Outcome &why);

// The largest balance whose stored text still reads back the same (13 significant digits).
inline constexpr qint64 kMaxStored = 9'999'999'999'999;
bool fitsStored(const Balances &b);

// An enrolment stores the texts as typed (checked to read back as b); an import the numbers.
Status addMember(const NewMember &nm, const Balances &b, const QString &operatorName,
                 bool asTyped = false);

// --- balances an operation cannot work with ---------------------------------------------------

// A new balance beyond what can be stored, told with the card and the balance's name.
extern const QString kResultTooLarge;
Result badBalance(const QString &message);

struct BalanceField
{
    const QString &label;
    qint64 Balances::*value;
    QString Member::*stored;
    bool hundredths;
};
const BalanceField &balanceAt(int position);
inline constexpr int kBalancePositions[] = {kVisitsPos, kMoneyPos, kPointsPos, kSwipesPos};

// Why the stored balance at position cannot be computed with, if so.
std::optional<Result> unusableStored(const Member &m, int position);
// The first of the balances at positions whose stored text cannot be computed with.
std::optional<Result> unusableStored(const Member &m, std::span<const int> positions);

// A new balance is stored only when its text reads back as the same number.
bool storable(qint64 value, bool hundredths);

// An entry refused before anything is written: a card number changed since the lookup is told
// first, as the pages compare the card number before they judge what was typed.
Result refusedEntry(int recordNumber, const QString &expectedCard, Outcome why);

} // namespace md::memberbook::detail
