/*
 * Keeps stylists' appointment bookings, and a journal of every change, in two tables of the record
 * store's current file. Each write (Book::add, change, setState) cleans and checks the entry
 * first. Inside writeChecked's single transaction it then reads the stored row, looks for a clash
 * with another time-holding booking of the same stylist, writes, and journals before-and-after
 * text. A refusal leaves nothing written. Times are stored as yyyy-MM-dd HH:mm text, so overlaps
 * and day ranges are text comparisons; readers treat missing tables as no bookings, and between
 * reads another file through a snapshot.
 */
#include "shop/bookings.h"

#include "store/recordstore.h"

#include <QMap>

namespace md::bookings {
namespace {

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// Times as stored: text that sorts as the time does, so that the overlap is a text comparison
// both backends make the same way.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm");
// The services are joined with a newline into one column; fromRow splits them again, dropping
// empty parts.
const QChar kServiceSeparator = QLatin1Char('\n');

// end_at is stored beside minutes so the clash query compares stored text only. The journal is
// indexed by booking for journalOf.
const QString kCreateTables = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS bookings (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "stylist TEXT NOT NULL, start_at TEXT NOT NULL, end_at TEXT NOT NULL, "
    "minutes INTEGER NOT NULL, services TEXT NOT NULL, card TEXT NOT NULL DEFAULT '', "
    "name TEXT NOT NULL DEFAULT '', phone TEXT NOT NULL DEFAULT '', "
    "note TEXT NOT NULL DEFAULT '', state TEXT NOT NULL, seq INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS bookings_stylist_start ON bookings (stylist, start_at);"
    "CREATE INDEX IF NOT EXISTS bookings_start ON bookings (start_at);"
    "CREATE INDEX IF NOT EXISTS bookings_card ON bookings (card);"
    "CREATE TABLE IF NOT EXISTS booking_journal (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "at TEXT NOT NULL, operator TEXT NOT NULL, desk TEXT NOT NULL, booking INTEGER NOT NULL, "
    "action TEXT NOT NULL, before_text TEXT NOT NULL, after_text TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS booking_journal_booking ON booking_journal (booking);");

// fromRow reads by these positions, so the order here and fromRow's indexes must change together;
// end_at is not read back.
const QString kColumns =
    QStringLiteral("id, stylist, start_at, minutes, services, card, name, phone, note, state, seq");
// The states that hold a stylist's time, as the overlap's query names them.
const QString kHolding = QStringLiteral("state IN ('booked', 'arrived', 'done')");

// The stored "yyyy-MM-dd HH:mm" read by position: QDateTime::fromString costs tens of
// microseconds a call, paid for every booking of a report.
QDateTime timeOf(const QString &t)
{
    // Fast path: the text is read by position when it has the stored shape. Non-digits give -1 and
    // so an invalid date or time, which falls back to fromString. E.g. 2024-05-01 09:30 gives
    // QDate(2024, 5, 1) and QTime(9, 30).
    if (t.size() != 16 || t.at(4) != u'-' || t.at(7) != u'-' || t.at(10) != u' ' ||
        t.at(13) != u':')
        return QDateTime::fromString(t, kTimeFormat);
    const auto number = [&t](qsizetype at, qsizetype length) {
        bool ok = false;
        const int n = QStringView(t).mid(at, length).toInt(&ok);
        return ok ? n : -1;
    };
    const QDate day(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2));
    if (!day.isValid() || !time.isValid())
        return QDateTime::fromString(t, kTimeFormat);
    return QDateTime(day, time);
}

Booking fromRow(const QVariantList &row)
{
    Booking b;
    b.id = row.value(0).toLongLong();
    b.stylist = row.value(1).toString();
    b.start = timeOf(row.value(2).toString());
    b.minutes = int(row.value(3).toLongLong());
    b.services = row.value(4).toString().split(kServiceSeparator, Qt::SkipEmptyParts);
    b.card = row.value(5).toString();
    b.name = row.value(6).toString();
    b.phone = row.value(7).toString();
    b.note = row.value(8).toString();
    // An unknown state word is read as Booked.
    b.state = stateFromWord(row.value(9).toString()).value_or(State::Booked);
    b.seq = row.value(10).toLongLong();
    return b;
}

QVariantList valuesOf(const Booking &b)
{
    // The order matches the INSERT's column list; change appends the id for its WHERE.
    return {b.stylist,
            b.start.toString(kTimeFormat),
            b.end().toString(kTimeFormat),
            qint64(b.minutes),
            b.services.join(kServiceSeparator),
            b.card,
            b.name,
            b.phone,
            b.note,
            stateWord(b.state),
            b.seq};
}

// Trims every text field and drops blank services.
Booking cleaned(Booking b)
{
    b.stylist = b.stylist.trimmed();
    b.card = b.card.trimmed();
    b.name = b.name.trimmed();
    b.phone = b.phone.trimmed();
    b.note = b.note.trimmed();
    QStringList services;
    for (const QString &s : std::as_const(b.services))
        if (!s.trimmed().isEmpty())
            services.append(s.trimmed());
    b.services = services;
    // Seconds never reach the grid.
    b.start = QDateTime(b.start.date(), QTime(b.start.time().hour(), b.start.time().minute()));
    return b;
}

Refusal entryRefusal(const Booking &b)
{
    // The checks run in this order and the first that fails is returned, e.g. an entry with no
    // stylist and no service gives NoStylist.
    if (b.stylist.isEmpty())
        return Refusal::NoStylist;
    if (!b.start.isValid() || b.start.time().minute() % kGridMinutes != 0)
        return Refusal::OffGrid;
    if (b.minutes < 1 || b.minutes > kMaxMinutes)
        return Refusal::BadDuration;
    // Either a card or a name is enough for a customer.
    if (b.card.isEmpty() && b.name.isEmpty())
        return Refusal::NoCustomer;
    if (b.services.isEmpty())
        return Refusal::NoService;
    return Refusal::None;
}

// The first booking of the stylist (but not the one with id except) holding time that overlaps
// b. Ends touch without overlapping.
Expected<std::optional<Booking>> clashWith(const Booking &b, qint64 except)
{
    std::optional<Booking> found;
    // Overlap is start_at < the new end and end_at > the new start. E.g. stored 10:00–11:00 and
    // new 11:00–11:30: 10:00 < 11:30 holds, but 11:00 > 11:00 does not, so there is no clash. Only
    // time-holding states are considered, and except leaves out the booking being changed.
    const Status s = rs().query(
        QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM bookings WHERE stylist = ? ") +
            QStringLiteral("AND id <> ? AND ") + kHolding +
            QStringLiteral(" AND start_at < ? AND end_at > ? ORDER BY start_at LIMIT 1"),
        {b.stylist, except, b.end().toString(kTimeFormat), b.start.toString(kTimeFormat)},
        [&found](const QVariantList &row) {
            found = fromRow(row);
            // Returning false stops after the first, earliest clash.
            return false;
        });
    if (!s)
        return s;
    return found;
}

// Checks no table; callers call it after ensureTables inside writeChecked or after hasTables in
// find.
Expected<std::optional<Booking>> read(qint64 id)
{
    std::optional<Booking> found;
    const Status s = rs().query(QStringLiteral("SELECT ") + kColumns +
                                    QStringLiteral(" FROM bookings WHERE id = ?"),
                                {id}, [&found](const QVariantList &row) {
                                    found = fromRow(row);
                                    return false;
                                });
    if (!s)
        return s;
    return found;
}

Status journal(const memberbook::Actor &who, qint64 id, const QString &action,
               const QString &before, const QString &after)
{
    // Each journal row holds the time from stampNow, the actor's operator name and desk, the
    // booking id, the action and both texts.
    return rs().execute(
        QStringLiteral("INSERT INTO booking_journal (at, operator, desk, booking, "
                       "action, before_text, after_text) VALUES (?,?,?,?,?,?,?)"),
        {memberbook::stampNow(), who.operatorName, who.desk, id, action, before, after});
}

// The journal's full form of a booking: what describe() says, and the rest.
QString journalText(const Booking &b)
{
    QString text = describe(b) + QLatin1Char(' ') + stateText(b.state);
    if (!b.phone.isEmpty())
        text += QStringLiteral(" 电话:") + b.phone;
    if (!b.note.isEmpty())
        text += QStringLiteral(" 备注:") + b.note;
    if (b.seq != 0)
        text += QStringLiteral(" 流水:%1").arg(b.seq);
    return text;
}

// Check and write in one transaction; a refusal rolls it back (nothing was written by then).
Expected<Outcome> writeChecked(const std::function<Status(Outcome &)> &write)
{
    // The tables are made before the transaction starts.
    if (Status s = ensureTables(); !s)
        return s;
    Outcome outcome;
    // The write callback reports a refusal through outcome rather than by failing; a refusal is
    // turned into a failure here so inTransaction rolls back.
    const Status s = rs().inTransaction([&] {
        outcome = Outcome();
        Status w = write(outcome);
        if (w && !outcome.ok())
            return Status::failure(QStringLiteral("refused"));
        return w;
    });
    // The refusal is checked before s, so the caller gets the refusal and not the refused failure
    // it caused.
    if (!outcome.ok())
        return outcome;
    if (!s)
        return s;
    return outcome;
}

Outcome refusedWith(Refusal r)
{
    Outcome o;
    o.refusal = r;
    return o;
}

} // namespace

QString stateWord(State state)
{
    // These words are what the state column stores; kHolding and followCard's query name them
    // literally.
    switch (state) {
    case State::Booked:
        return QStringLiteral("booked");
    case State::Arrived:
        return QStringLiteral("arrived");
    case State::Done:
        return QStringLiteral("done");
    case State::NoShow:
        return QStringLiteral("noshow");
    case State::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

std::optional<State> stateFromWord(const QString &word)
{
    // A linear search over the five states; an unknown word gives nullopt.
    for (State s : {State::Booked, State::Arrived, State::Done, State::NoShow, State::Cancelled})
        if (stateWord(s) == word)
            return s;
    return std::nullopt;
}

QString stateText(State state)
{
    // The operator's text for a state; setState also uses it as the journal's action.
    switch (state) {
    case State::Booked:
        return QStringLiteral("已预约");
    case State::Arrived:
        return QStringLiteral("已到店");
    case State::Done:
        return QStringLiteral("已完成");
    case State::NoShow:
        return QStringLiteral("未到店");
    case State::Cancelled:
        return QStringLiteral("已取消");
    }
    return QString();
}

bool holdsTime(State state)
{
    // NoShow and Cancelled free the stylist's time; this must match kHolding.
    return state == State::Booked || state == State::Arrived || state == State::Done;
}

QString describe(const Booking &b)
{
    // E.g. name A with card 0012 gives A(0012), then stylist, start, end time and the services
    // joined with 、.
    QString who = b.name;
    if (!b.card.isEmpty())
        who += QStringLiteral("(%1)").arg(b.card);
    return QStringLiteral("%1 %2 %3–%4 %5")
        .arg(who, b.stylist, b.start.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
             b.end().toString(QStringLiteral("HH:mm")), b.services.join(QStringLiteral("、")));
}

QString refusalText(const Outcome &outcome)
{
    switch (outcome.refusal) {
    case Refusal::None:
        return QString();
    case Refusal::NoStylist:
        return QStringLiteral("请选择发型师！");
    case Refusal::OffGrid:
        return QStringLiteral("预约时间需要在整点或15分、30分、45分");
    case Refusal::BadDuration:
        return QStringLiteral("预约时长需要在1分钟到24小时之间");
    case Refusal::NoCustomer:
        return QStringLiteral("请填写会员卡号或顾客姓名！");
    case Refusal::NoService:
        return QStringLiteral("请至少选择一个服务项目！");
    case Refusal::Overlap:
        // The clashing booking is described when the outcome carries one.
        return QStringLiteral("该发型师此时段已有预约：") +
               (outcome.clash ? describe(*outcome.clash) : QString());
    case Refusal::NotFound:
        return QStringLiteral("该预约已不存在，请刷新预约表");
    case Refusal::Finished:
        return QStringLiteral("该预约已完成或已取消，不能再更改");
    }
    return QString();
}

Expected<bool> hasTables()
{
    // Only booking_journal is looked for; the creation script makes it after bookings, so its
    // presence is taken to mean both tables are there.
    const Expected<QStringList> columns = rs().tableColumns(QStringLiteral("booking_journal"));
    if (!columns)
        return columns.status();
    return !columns->isEmpty();
}

Status ensureTables()
{
    // The check is repeated inside inSetUp, and the script runs only when the tables are still
    // absent there.
    if (const Expected<bool> there = hasTables(); !there || there.value())
        return there.status();
    return rs().inSetUp([] {
        const Expected<bool> still = hasTables();
        if (!still || still.value())
            return still.status();
        return rs().executeScript(kCreateTables);
    });
}

Expected<QList<Booking>> onDay(const QDate &day)
{
    QList<Booking> list;
    const Expected<bool> there = hasTables();
    if (!there)
        return there.status();
    if (!there.value())
        return list;
    // The range is midnight of day up to but not including midnight of the next day as text, e.g.
    // 2024-05-01 00:00 ≤ start_at < 2024-05-02 00:00, ordered by start, stylist, then id.
    const Status s =
        rs().query(QStringLiteral("SELECT ") + kColumns +
                       QStringLiteral(" FROM bookings WHERE start_at >= ? AND start_at < ? "
                                      "ORDER BY start_at, stylist, id"),
                   {QDateTime(day, QTime(0, 0)).toString(kTimeFormat),
                    QDateTime(day.addDays(1), QTime(0, 0)).toString(kTimeFormat)},
                   [&list](const QVariantList &row) {
                       list.append(fromRow(row));
                       return true;
                   });
    if (!s)
        return s;
    return list;
}

Expected<std::optional<Booking>> find(qint64 id)
{
    // With no tables the result is an empty optional, not an error.
    const Expected<bool> there = hasTables();
    if (!there)
        return there.status();
    if (!there.value())
        return std::optional<Booking>();
    return read(id);
}

Expected<QList<Booking>> between(const QString &path, const QString &key, const QDate &from,
                                 const QDate &to)
{
    QList<Booking> list;
    // Looks for booking_journal in the file at path, not the current file.
    const Expected<QStringList> columns =
        rs().tableColumns(path, key, QStringLiteral("booking_journal"));
    if (!columns)
        return columns.status();
    if (columns->isEmpty())
        return list;
    // to.addDays(1) makes the last day inclusive, e.g. from 05-01 to 05-03 reads start_at below
    // 2024-05-04 00:00.
    const Status s =
        rs().querySnapshot(path, key,
                           QStringLiteral("SELECT ") + kColumns +
                               QStringLiteral(" FROM bookings WHERE start_at >= ? AND start_at "
                                              "< ? ORDER BY start_at, stylist, id"),
                           {QDateTime(from, QTime(0, 0)).toString(kTimeFormat),
                            QDateTime(to.addDays(1), QTime(0, 0)).toString(kTimeFormat)},
                           [&list](const QVariantList &row) {
                               list.append(fromRow(row));
                               return true;
                           });
    if (!s)
        return s;
    return list;
}

QList<StylistDay> byStylistDay(const QList<Booking> &list)
{
    // QMap keeps its keys sorted, so the result comes out by date, then by stylist.
    QMap<std::pair<QDate, QString>, StylistDay> split;
    for (const Booking &b : list) {
        StylistDay &d = split[{b.start.date(), b.stylist}];
        d.day = b.start.date();
        d.stylist = b.stylist;
        // booked counts every booking of the pair, cancelled and no-shows included; the other
        // counters add each comparison as 0 or 1.
        ++d.booked;
        d.kept += b.state == State::Done;
        d.noShows += b.state == State::NoShow;
        d.cancelled += b.state == State::Cancelled;
    }
    return split.values();
}

int minutesFor(const QStringList &services, const QList<std::pair<QString, int>> &durations)
{
    int total = 0;
    for (const QString &s : services) {
        // Each service takes the last positive duration listed for its name, otherwise
        // kDefaultMinutes.
        int minutes = kDefaultMinutes;
        for (const auto &[name, d] : durations)
            if (name == s && d > 0)
                minutes = d;
        total += minutes;
    }
    // The total is bounded to kGridMinutes … kMaxMinutes, so an empty service list gives
    // kGridMinutes.
    return qBound(kGridMinutes, total, kMaxMinutes);
}

Expected<Outcome> Book::add(const Booking &entry) const
{
    Booking b = cleaned(entry);
    // id, state and seq are forced, whatever the caller sent; a new booking always starts as
    // Booked.
    b.id = 0;
    b.state = State::Booked;
    b.seq = 0;
    // An invalid entry is refused before any transaction starts.
    if (const Refusal r = entryRefusal(b); r != Refusal::None)
        return refusedWith(r);
    return writeChecked([&](Outcome &o) -> Status {
        const Expected<std::optional<Booking>> clash = clashWith(b, 0);
        if (!clash)
            return clash.status();
        if (clash->has_value()) {
            o.refusal = Refusal::Overlap;
            o.clash = clash->value();
            return Status::success();
        }
        if (Status s = rs().execute(QStringLiteral("INSERT INTO bookings (stylist, start_at, "
                                                   "end_at, minutes, services, card, name, phone, "
                                                   "note, state, seq) VALUES "
                                                   "(?,?,?,?,?,?,?,?,?,?,?)"),
                                    valuesOf(b));
            !s)
            return s;
        // The writer holds the file (or its own snapshot on the server): the highest key it
        // sees is its own row's.
        Status s = rs().query(QStringLiteral("SELECT max(id) FROM bookings"), {},
                              [&o](const QVariantList &row) {
                                  // The new row's id is read back so the journal row and the
                                  // outcome carry it.
                                  o.id = row.value(0).toLongLong();
                                  return false;
                              });
        if (!s)
            return s;
        b.id = o.id;
        return journal(who, o.id, QStringLiteral("预约"), QString(), journalText(b));
    });
}

Expected<Outcome> Book::change(qint64 id, const Booking &entry) const
{
    Booking b = cleaned(entry);
    // The caller's state and seq are not used; they are taken from the stored row below.
    b.id = id;
    if (const Refusal r = entryRefusal(b); r != Refusal::None)
        return refusedWith(r);
    return writeChecked([&](Outcome &o) -> Status {
        o.id = id;
        const Expected<std::optional<Booking>> old = read(id);
        if (!old)
            return old.status();
        if (!old->has_value()) {
            o.refusal = Refusal::NotFound;
            return Status::success();
        }
        const Booking before = old->value();
        // Done and Cancelled bookings cannot be changed.
        if (before.state == State::Done || before.state == State::Cancelled) {
            o.refusal = Refusal::Finished;
            return Status::success();
        }
        b.state = before.state;
        b.seq = before.seq;
        // A NoShow booking can be changed without a clash check, since it holds no time.
        if (holdsTime(b.state)) {
            const Expected<std::optional<Booking>> clash = clashWith(b, id);
            if (!clash)
                return clash.status();
            if (clash->has_value()) {
                o.refusal = Refusal::Overlap;
                o.clash = clash->value();
                return Status::success();
            }
        }
        // When the cleaned entry equals the stored row, nothing is written and nothing is
        // journaled.
        if (b == before)
            return Status::success();
        QVariantList binds = valuesOf(b);
        binds.append(id);
        if (Status s = rs().execute(
                QStringLiteral("UPDATE bookings SET stylist = ?, start_at = ?, end_at = ?, "
                               "minutes = ?, services = ?, card = ?, name = ?, phone = ?, note = "
                               "?, state = ?, seq = ? WHERE id = ?"),
                binds);
            !s)
            return s;
        return journal(who, id, QStringLiteral("修改"), journalText(before), journalText(b));
    });
}

Expected<Outcome> Book::setState(qint64 id, State state, qint64 seq) const
{
    return writeChecked([&](Outcome &o) -> Status {
        o.id = id;
        const Expected<std::optional<Booking>> old = read(id);
        if (!old)
            return old.status();
        if (!old->has_value()) {
            o.refusal = Refusal::NotFound;
            return Status::success();
        }
        const Booking before = old->value();
        // Setting the state it already has, with seq 0 or the same seq, succeeds without writing.
        // This is checked before Finished, so repeating Done on a done booking is no refusal.
        if (before.state == state && (seq == 0 || seq == before.seq))
            return Status::success();
        if (before.state == State::Done || before.state == State::Cancelled) {
            o.refusal = Refusal::Finished;
            return Status::success();
        }
        Booking b = before;
        b.state = state;
        // seq is recorded only on moving to Done with a nonzero seq; otherwise the stored seq is
        // kept.
        if (state == State::Done && seq != 0)
            b.seq = seq;
        // The clash check runs only when a booking regains time, e.g. NoShow to Arrived; Booked to
        // Arrived already held it.
        if (holdsTime(state) && !holdsTime(before.state)) {
            const Expected<std::optional<Booking>> clash = clashWith(b, id);
            if (!clash)
                return clash.status();
            if (clash->has_value()) {
                o.refusal = Refusal::Overlap;
                o.clash = clash->value();
                return Status::success();
            }
        }
        if (Status s =
                rs().execute(QStringLiteral("UPDATE bookings SET state = ?, seq = ? WHERE id = ?"),
                             {stateWord(b.state), b.seq, id});
            !s)
            return s;
        // The journal's action is the new state's operator text.
        return journal(who, id, stateText(state), journalText(before), journalText(b));
    });
}

// Checks no table. Each row reads at, operator, action, then before → after, in the order they
// were written.
Expected<QStringList> journalOf(qint64 id)
{
    QStringList rows;
    const Status s = rs().query(
        QStringLiteral("SELECT at, operator, action, before_text, after_text FROM booking_journal "
                       "WHERE booking = ? ORDER BY seq"),
        {id}, [&rows](const QVariantList &row) {
            rows.append(QStringLiteral("%1 %2 %3: %4 → %5")
                            .arg(row.value(0).toString(), row.value(1).toString(),
                                 row.value(2).toString(), row.value(3).toString(),
                                 row.value(4).toString()));
            return true;
        });
    if (!s)
        return s;
    return rows;
}

Status followCard(const QString &oldCard, const QString &newCard, const memberbook::Actor &who)
{
    const Expected<bool> there = hasTables();
    // With no tables there is nothing to move, and the status (success when the check worked) is
    // returned.
    if (!there || !there.value())
        return there.status();
    QList<Booking> open;
    // Only Booked and Arrived bookings follow the card; finished, cancelled and no-show ones keep
    // the old number.
    Status s = rs().query(QStringLiteral("SELECT ") + kColumns +
                              QStringLiteral(" FROM bookings WHERE card = ? AND state IN "
                                             "('booked', 'arrived') ORDER BY id"),
                          {oldCard}, [&open](const QVariantList &row) {
                              open.append(fromRow(row));
                              return true;
                          });
    for (const Booking &before : std::as_const(open)) {
        // A failed query or update stops the loop, and that failure is returned.
        if (!s)
            break;
        Booking after = before;
        after.card = newCard;
        s = rs().execute(QStringLiteral("UPDATE bookings SET card = ? WHERE id = ?"),
                         {newCard, before.id});
        // Each moved booking gets its own journal row with the action 换卡.
        if (s)
            s = journal(who, before.id, QStringLiteral("换卡"), journalText(before),
                        journalText(after));
    }
    return s;
}

} // namespace md::bookings
