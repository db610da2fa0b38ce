#pragma once

#include "core/result.h"
#include "shop/memberbook.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The appointment book: bookings of a stylist's time, beside the members in the member file (its
// schema on a server). A stylist never holds two bookings that overlap unless one of them is
// cancelled or a no-show: each write checks that in its own write transaction (the files take
// one writer at a time, the server's transactions are serializable and run again whole when
// another desk's got in the way), so two desks booking one slot at once cannot both succeed.
// Every change is journaled in booking_journal (who, when, before → after) in the same
// transaction.
namespace md::bookings {

inline constexpr int kGridMinutes = 15;
inline constexpr int kDefaultMinutes = 30;
inline constexpr int kMaxMinutes = 24 * 60;

enum class State { Booked, Arrived, Done, NoShow, Cancelled };
QString stateWord(State state); // as stored: booked, arrived, done, noshow, cancelled
std::optional<State> stateFromWord(const QString &word);
QString stateText(State state); // for the operator
// Whether a booking in this state holds its stylist's time.
bool holdsTime(State state);

struct Booking
{
    qint64 id = 0;
    QString stylist;
    QDateTime start; // local time, on the 15-minute grid
    int minutes = kDefaultMinutes;
    QStringList services;
    QString card; // a member's card number; empty for a walk-in
    QString name; // the member's name when booked, or the walk-in's
    QString phone;
    QString note;
    State state = State::Booked;
    qint64 seq = 0; // the ledger row the booking became; 0 before
    QDateTime end() const { return start.addSecs(qint64(minutes) * 60); }
    bool walkIn() const { return card.isEmpty(); }
    bool operator==(const Booking &) const = default;
};

// "李四 阿明 12-14 15:00–15:30 烫发" for messages and the journal.
QString describe(const Booking &booking);

// Why a write was refused; nothing was written then.
enum class Refusal {
    None,
    NoStylist,
    OffGrid,     // the start is not on the 15-minute grid
    BadDuration, // not 1 minute to a day
    NoCustomer,  // neither a card nor a walk-in's name
    NoService,
    Overlap, // clash names the booking in the way
    NotFound,
    Finished, // a booking done or cancelled changes no more
};
struct Outcome
{
    Refusal refusal = Refusal::None;
    qint64 id = 0;
    std::optional<Booking> clash;
    bool ok() const { return refusal == Refusal::None; }
};
QString refusalText(const Outcome &outcome);

// --- storage (the current file of the record store must be the member file) ------------------

// The tables, made when missing, in one transaction under the file's set-up lock.
Status ensureTables();
Expected<bool> hasTables();
// The bookings whose start falls on day, by start then stylist; none when there are no tables.
Expected<QList<Booking>> onDay(const QDate &day);
Expected<std::optional<Booking>> find(qint64 id);
// The bookings starting on the days from..to, read as one snapshot of the file at path on a
// connection of its own (reports, reminders, exports): by start then stylist.
Expected<QList<Booking>> between(const QString &path, const QString &key, const QDate &from,
                                 const QDate &to);

// Per stylist and day: bookings made, kept (done), no-shows and cancelled; by day, then stylist.
struct StylistDay
{
    QDate day;
    QString stylist;
    int booked = 0; // all of them
    int kept = 0;
    int noShows = 0;
    int cancelled = 0;
    bool operator==(const StylistDay &) const = default;
};
QList<StylistDay> byStylistDay(const QList<Booking> &list);

// The minutes the services take by the price list's durations (a service not in the list: the
// default); at least one grid step.
int minutesFor(const QStringList &services, const QList<std::pair<QString, int>> &durations);

// The writes. Each checks and writes in one transaction and journals itself there.
struct Book
{
    memberbook::Actor who;

    Expected<Outcome> add(const Booking &booking) const;
    // Another stylist, start, length, services, customer or note; not the state.
    Expected<Outcome> change(qint64 id, const Booking &booking) const;
    // A booking taken back into a state that holds time is checked for overlap again; done
    // may name the ledger row (seq) the booking became.
    Expected<Outcome> setState(qint64 id, State state, qint64 seq = 0) const;
};

// The journal's rows of one booking, oldest first: "at operator action: before → after".
Expected<QStringList> journalOf(qint64 id);

// A member moved to another card number takes its open bookings along (inside the move's
// transaction).
Status followCard(const QString &oldCard, const QString &newCard, const memberbook::Actor &who);

} // namespace md::bookings
