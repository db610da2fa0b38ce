#include "shop/memberbook.h"

#include "core/texts.h"
#include "shop/ledgerchain.h"
#include "shop/lostanswer.h"
#include "shop/memberbookparts.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <optional>
#include <span>
#include <tuple>
#include <variant>

// The member operations (enrol, top-up, swipe, exchange, modify, cancel, import), the ledger
// made or completed, and the helpers the other parts of the member book share.
namespace md::memberbook {

using namespace detail;

namespace {

using ledgerchain::currentOperation;
using ledgerchain::OperationScope;
using store::RecordStore;

// The cards the operation in progress wrote rows for: a lost answer names them.
QStringList &cardsWritten()
{
    thread_local QStringList cards;
    return cards;
}

QMutex clockMutex;
std::function<QDateTime()> &clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

const QString kCreateLedger = QStringLiteral(
    "CREATE TABLE ledger (seq INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, operator TEXT, "
    "desk TEXT, kind TEXT NOT NULL, card TEXT, name TEXT, visits INTEGER NOT NULL DEFAULT 0, "
    "cents INTEGER NOT NULL DEFAULT 0, points INTEGER NOT NULL DEFAULT 0, "
    "swipes INTEGER NOT NULL DEFAULT 0, visits_after INTEGER, cents_after INTEGER, "
    "points_after INTEGER, note TEXT, op TEXT, bonus INTEGER NOT NULL DEFAULT 0, hash TEXT, "
    "method TEXT, bonus_visits INTEGER);");
// Made after the opening rows: built once rather than kept up for every row. The later two hold
// every column their reads use, so that those read the index alone, never the rows:
// ledger_card_sums the holdings at a date (summed per card), ledger_at_shift a shift's figures
// by time (a desk's first handover, the day a million opening rows were written included).
// ledger_at_shift leads with the time, so it also serves every read by time: an index on the
// time alone would only be one more to build and keep up (files from before keep theirs).
const QStringList kLaterLedgerIndexes{QStringLiteral("ledger_card_sums"),
                                      QStringLiteral("ledger_at_shift")};
const QString kCreateLaterLedgerIndexes =
    QStringLiteral("CREATE INDEX IF NOT EXISTS ledger_card_sums ON ledger "
                   "(card, at, visits, cents, bonus, bonus_visits);"
                   "CREATE INDEX IF NOT EXISTS ledger_at_shift ON ledger "
                   "(at, desk, operator, kind, method, cents, bonus, seq);");
const QString kCreateLedgerIndexes =
    QStringLiteral("CREATE INDEX IF NOT EXISTS ledger_card ON ledger (card, seq);") +
    kCreateLaterLedgerIndexes;

Expected<Member> readCurrent()
{
    using namespace memberdb;
    Member m;
    const std::pair<const QString *, QString *> texts[] = {{&kCardNumber, &m.card},
                                                           {&kName, &m.name},
                                                           {&kSex, &m.sex},
                                                           {&kPhone, &m.phone},
                                                           {&kEnrolDate, &m.enrolDate}};
    for (const auto &[field, target] : texts) {
        Expected<QString> t = rs().readText(*field);
        if (!t)
            return t.status();
        *target = t.value();
    }
    const std::tuple<const QString *, qint64 *, QString *> numbers[] = {
        {&kCount, &m.balances.visits, &m.visitsText},
        {&kSwipes, &m.balances.swipes, &m.swipesText}};
    for (const auto &[field, target, stored] : numbers) {
        Expected<QString> t = rs().readText(*field);
        if (!t)
            return t.status();
        *stored = t.value();
        *target = texts::toWhole(t.value());
    }
    for (const auto &[field, target, stored] :
         {std::tuple{&kMoney, &m.balances.cents, &m.centsText},
          std::tuple{&kPoints, &m.balances.points, &m.pointsText}}) {
        Expected<QString> t = rs().readText(*field);
        if (!t)
            return t.status();
        *stored = t.value();
        *target = texts::toHundredths(t.value());
    }
    return m;
}

// Writes the balances that differ from before, and those at the positions in rewritten even when
// they do not (a top-up stores its sums also when it adds 0), then the ledger row of the change.
Status writeChange(const QString &kind, const Member &member, const Balances &after,
                   const QString &note, const Actor &who, const QList<int> &rewritten = {},
                   const RowExtras &extras = {})
{
    const Balances &before = member.balances;
    QList<std::pair<int, QString>> changes;
    if (after.visits != before.visits || rewritten.contains(kVisitsPos))
        changes.append({kVisitsPos, visitsText(after.visits)});
    if (after.cents != before.cents || rewritten.contains(kMoneyPos))
        changes.append({kMoneyPos, texts::fromHundredths(after.cents)});
    if (after.points != before.points || rewritten.contains(kPointsPos))
        changes.append({kPointsPos, texts::fromHundredths(after.points)});
    if (after.swipes != before.swipes)
        changes.append({kSwipesPos, visitsText(after.swipes)});
    if (Status s = rs().modify(changes); !s)
        return s;
    const Balances change{after.visits - before.visits, after.cents - before.cents,
                          after.points - before.points, after.swipes - before.swipes};
    return appendRow(kind, member, change, after, note, who, extras);
}

Result unsettledResult(const QStringList &cards)
{
    Result r;
    r.outcome = Outcome::Unsettled;
    r.error = notKnownYetText(cards);
    return r;
}

// The answer to the commit was lost: the server is asked (again and again, for a while) whether
// the operation's rows are there, and the operator is told what it finds, never a guess.
Result settleLostAnswer(const Result &done, const Status &lost)
{
    const QString op = currentOperation();
    const QStringList cards = cardsWritten();
    switch (lookUpOperation(rs().currentPath(), op, kSettlePatienceMs)) {
    case Settled::Done:
        return done;
    case Settled::NotDone:
        return failed(Status::failure(lost.error()));
    case Settled::NotKnown:
        break;
    }
    rememberUnsettled(cards, op);
    return unsettledResult(cards);
}

} // namespace

namespace detail {

namespace {
Status noteCardWritten(const Status &s, const QVariantList &fields)
{
    if (s && fields.size() > 4 && !cardsWritten().contains(fields.at(4).toString()))
        cardsWritten().append(fields.at(4).toString());
    return s;
}
} // namespace

Status appendChainedRow(const QVariantList &fields)
{
    return noteCardWritten(ledgerchain::appendLedgerRow(fields), fields);
}

Status appendChainedRow(const QVariantList &fields, const QString &previous)
{
    return noteCardWritten(ledgerchain::appendLedgerRow(fields, previous), fields);
}

store::RecordStore &rs()
{
    return RecordStore::instance();
}

Result failed(const Status &status)
{
    Result r;
    r.outcome = Outcome::Failed;
    r.error = status.error();
    return r;
}

Result failedRead(const Status &status)
{
    Result r = failed(status);
    r.readFailed = true;
    return r;
}

Result refused(Outcome outcome)
{
    Result r;
    r.outcome = outcome;
    return r;
}

Found goToMember(int recordNumber, const QString &expectedCard, Member &member, Result &result)
{
    // On a server only the member's own record is read: the highest record number is where
    // every desk adding members writes. The files count first (one writer at a time there).
    const bool server = RecordStore::usingServer();
    Expected<int> count = server ? Expected<int>(recordNumber) : rs().recordCount();
    if (!count) {
        result = failedRead(count.status());
        return Found::Failed;
    }
    if (recordNumber < 1 || recordNumber > count.value()) {
        result = refused(Outcome::CardChanged);
        return Found::Changed;
    }
    if (Status s = rs().goTo(recordNumber); !s) {
        if (server && s.error() == store::kOutOfRange) {
            result = refused(Outcome::CardChanged);
            return Found::Changed;
        }
        result = failedRead(s);
        return Found::Failed;
    }
    // A record marked deleted in an older file (never purged) is no member: it is gone.
    const Expected<bool> deleted = rs().isDeleted();
    if (!deleted) {
        result = failedRead(deleted.status());
        return Found::Failed;
    }
    if (deleted.value()) {
        result = refused(Outcome::CardChanged);
        return Found::Changed;
    }
    Expected<Member> m = readCurrent();
    if (!m) {
        result = failedRead(m.status());
        return Found::Failed;
    }
    if (m->card != expectedCard) {
        result = refused(Outcome::CardChanged);
        return Found::Changed;
    }
    member = m.value();
    return Found::Yes;
}

Expected<GivenPart> storedGiven(const QString &card)
{
    GivenPart sums;
    const Status s = rs().query(
        QStringLiteral("SELECT coalesce(sum(bonus), 0), coalesce(sum(bonus_visits), 0) FROM ledger "
                       "WHERE card = ?"),
        {card}, [&sums](const QVariantList &row) {
            sums.cents = row.value(0).toLongLong();
            sums.visits = row.value(1).toLongLong();
            return false;
        });
    if (!s)
        return s;
    return sums;
}

namespace {
QString givenAndLinkSql()
{
    return QStringLiteral("SELECT coalesce(sum(bonus), 0), coalesce(sum(bonus_visits), 0), ") +
           ledgerchain::lastLinkColumn() + QStringLiteral(" FROM ledger WHERE card = ?1");
}
} // namespace

Expected<GivenPart> storedGiven(const QString &card, QString &previous)
{
    // One statement: on a server each is a round trip.
    GivenPart sums;
    const Status s = rs().query(givenAndLinkSql(), {card}, [&](const QVariantList &row) {
        sums.cents = row.value(0).toLongLong();
        sums.visits = row.value(1).toLongLong();
        previous = row.value(2).toString();
        return false;
    });
    if (!s)
        return s;
    return sums;
}

namespace {
qint64 within(qint64 value, qint64 balance)
{
    return std::max<qint64>(0, std::min(value, std::max<qint64>(0, balance)));
}
} // namespace

GivenPart heldGiven(const GivenPart &stored, const Balances &balances)
{
    return {within(stored.cents, balances.cents), within(stored.visits, balances.visits)};
}

Status appendRow(const QString &kind, const Member &member, const Balances &change,
                 const Balances &after, const QString &note, const Actor &who,
                 const RowExtras &extras)
{
    GivenPart stored;
    std::optional<QString> previous;
    if (extras.readGiven) {
        QString link;
        const Expected<GivenPart> read = storedGiven(member.card, link);
        if (!read)
            return read.status();
        stored = read.value();
        previous = link;
    }
    const Balances &before = member.balances;
    const GivenPart held = heldGiven(stored, before);
    GivenPart wanted{held.cents + extras.given.cents, held.visits + extras.given.visits};
    if (kind == kSwipe) {
        if (change.cents < 0)
            wanted.cents -= givenTaken(-change.cents, held.cents, before.cents);
        if (change.visits < 0)
            wanted.visits -= givenTaken(-change.visits, held.visits, before.visits);
    }
    const qint64 bonus = within(wanted.cents, after.cents) - stored.cents;
    const qint64 bonusVisits = within(wanted.visits, after.visits) - stored.visits;
    const auto append = [&previous](const QVariantList &fields) {
        return previous ? appendChainedRow(fields, *previous) : appendChainedRow(fields);
    };
    return append({stampNow(), who.operatorName, who.desk, kind, member.card, member.name,
                   change.visits, change.cents, change.points, change.swipes, after.visits,
                   after.cents, after.points, note, currentOperation(), bonus,
                   methodCell(extras.method), bonusVisits});
}

QString paidMethod(const QString &method, qint64 paid)
{
    return paid != 0 ? method : QString();
}

QVariant methodCell(const QString &method)
{
    // Never null: a row written with the column has it, empty where no money changed hands.
    return method.isEmpty() ? QVariant(QStringLiteral("")) : QVariant(method);
}

QString visitsText(qint64 visits)
{
    return QString::number(visits);
}

std::optional<Result> settleFirst(const QString &card)
{
    const std::optional<QString> op = unsettledOperation(card);
    if (!op)
        return std::nullopt;
    if (lookUpOperation(rs().currentPath(), *op, kSettleAgainMs) == Settled::NotKnown)
        return unsettledResult({card});
    forgetUnsettled(*op);
    return std::nullopt;
}

Result transact(const std::function<Result()> &body, bool onMembers)
{
    Result result;
    const OperationScope operation;
    // The outermost operation's cards: a nested one (a swipe inside a swipe with lines) adds to
    // them.
    thread_local int depth = 0;
    if (depth == 0)
        cardsWritten().clear();
    struct Nesting
    {
        int &d;
        explicit Nesting(int &depth) : d(++depth) {}
        ~Nesting() { --d; }
    } nesting(depth);
    const auto writes = [&] {
        result = body();
        if (result.outcome == Outcome::Done)
            return Status::success();
        return Status::failure(result.error.isEmpty() ? QStringLiteral("refused") : result.error);
    };
    const Status s = onMembers ? rs().inRecordTransaction(writes) : rs().inTransaction(writes);
    if (s.unsettled() && result.outcome == Outcome::Done)
        return settleLostAnswer(result, s);
    if (result.outcome != Outcome::Done && result.outcome != Outcome::Failed)
        return result;
    if (!s) {
        // A failed read stays one unless the transaction failed on its own account.
        Result f = failed(s);
        f.readFailed = result.readFailed && s.error() == result.error;
        return f;
    }
    return result;
}

Result transactOnMembers(const std::function<Result()> &body)
{
    return transact(body, true);
}

Expected<QString> holderOf(const QString &card)
{
    Expected<int> first = rs().findFirst(memberdb::kCardNumber, card);
    if (!first)
        return first.status();
    if (first.value() == 0)
        return QString();
    if (Status s = rs().goTo(first.value()); !s)
        return s;
    Expected<QString> name = rs().readText(memberdb::kName);
    if (!name)
        return name.status();
    // A holder without a name is still a holder.
    return name->isEmpty() ? QStringLiteral("(无名)") : name.value();
}

std::optional<Entered> enteredForCredit(const QString &visits, const QString &amount, Outcome &why)
{
    Entered e;
    if (!texts::isBlank(visits)) {
        const std::optional<qint64> v = texts::parseWhole(visits);
        if (!v) {
            why = Outcome::BadCount;
            return std::nullopt;
        }
        e.visits = *v;
    }
    const std::optional<qint64> a = texts::parseAmount(amount);
    if (!a) {
        why = Outcome::BadAmount;
        return std::nullopt;
    }
    e.cents = *a;
    e.points = *a;
    return e;
}

bool fitsStored(const Balances &b)
{
    return b.visits <= kMaxStored && b.cents <= kMaxStored && b.points <= kMaxStored;
}

Status addMember(const NewMember &nm, const Balances &b, const QString &operatorName, bool asTyped)
{
    using namespace memberdb;
    const std::pair<QString, QString> values[] = {
        {kId, QStringLiteral("0")},
        {kCardNumber, nm.cardNumber},
        {kName, nm.name},
        {kSex, nm.sex},
        {kPhone, nm.phone},
        {kCardType, nm.cardType},
        // An empty visits box stays empty, as it always was stored.
        {kCount, asTyped || texts::isBlank(nm.visits) ? nm.visits : visitsText(b.visits)},
        {kMoney, asTyped ? nm.amount : texts::fromHundredths(b.cents)},
        {kOperator, operatorName},
        {kPoints, asTyped ? nm.amount : texts::fromHundredths(b.points)},
        {kEnrolDate, nm.enrolDate},
    };
    // One statement for the eleven fields (an import adds members by the thousand), addressed by
    // the positions this file gives their names.
    const Expected<store::FieldList> fields = rs().fields();
    if (!fields)
        return fields.status();
    QList<std::pair<int, QString>> changes;
    for (const auto &[field, text] : values) {
        int position = 0;
        for (int i = 0; i < fields->size() && position == 0; ++i)
            if (fields->at(i).name == field)
                position = i + 1;
        if (position == 0)
            return Status::failure(store::kNoSuchField);
        changes.append({position, text});
    }
    if (Status s = rs().addBlankRecord(); !s)
        return s;
    return rs().modify(changes);
}

} // namespace detail

QString kindText(const QString &kind)
{
    static const QHash<QString, QString> names{
        {kEnrol, QStringLiteral("开卡")},  {kTopUp, QStringLiteral("充值")},
        {kSwipe, QStringLiteral("刷卡")},  {kExchange, QStringLiteral("兑换")},
        {kModify, QStringLiteral("修改")}, {kCancel, QStringLiteral("注销")},
        {kOpen, QStringLiteral("期初")},   {kImport, QStringLiteral("导入")},
    };
    if (kind == kSale)
        return QStringLiteral("散客");
    if (kind == kMove)
        return QStringLiteral("换卡");
    if (kind == kRefund)
        return QStringLiteral("退款");
    return names.value(kind, kind);
}

QStringList kinds()
{
    return {kEnrol, kTopUp,  kSwipe, kExchange, kModify, kCancel,
            kOpen,  kImport, kSale,  kMove,     kRefund};
}

qint64 givenTaken(qint64 taken, qint64 given, qint64 balance)
{
    if (taken <= 0 || given <= 0 || balance <= 0)
        return 0;
    if (given >= balance)
        return taken;
    // Half up, in 128 bits: both factors may be near the largest stored balance.
    const __int128 share = (__int128(taken) * given * 2 + balance) / (__int128(balance) * 2);
    return std::min<qint64>(std::min(taken, given), qint64(share));
}

Expected<GivenPart> givenPart(const QString &card, const Balances &balances)
{
    const Expected<GivenPart> stored = storedGiven(card);
    if (!stored)
        return stored.status();
    return heldGiven(stored.value(), balances);
}

QStringList ledgerColumns()
{
    return {QStringLiteral("seq"),         QStringLiteral("at"),
            QStringLiteral("operator"),    QStringLiteral("desk"),
            QStringLiteral("kind"),        QStringLiteral("card"),
            QStringLiteral("name"),        QStringLiteral("visits"),
            QStringLiteral("cents"),       QStringLiteral("points"),
            QStringLiteral("swipes"),      QStringLiteral("visits_after"),
            QStringLiteral("cents_after"), QStringLiteral("points_after"),
            QStringLiteral("note"),        QStringLiteral("op"),
            QStringLiteral("bonus"),       QStringLiteral("hash"),
            QStringLiteral("method"),      QStringLiteral("bonus_visits")};
}

Actor actor(const QString &operatorName)
{
    return {operatorName, QSysInfo::machineHostName()};
}

namespace {
QString &sessionOperator()
{
    static QString name;
    return name;
}
} // namespace

void setSessionOperator(const QString &operatorName)
{
    QMutexLocker lock(&clockMutex);
    sessionOperator() = operatorName;
}

Actor sessionActor()
{
    QMutexLocker lock(&clockMutex);
    return actor(sessionOperator());
}

void setClock(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&clockMutex);
    clockFunction() = std::move(clock);
}

QString stampNow()
{
    QDateTime now;
    {
        QMutexLocker lock(&clockMutex);
        now = clockFunction() ? clockFunction()() : QDateTime::currentDateTime();
    }
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// A ledger from before the operations' identities, bonuses and the chain gets their columns, at
// the end; its rows keep them empty.
Status addLaterLedgerColumns(const QStringList &present)
{
    QStringList missing;
    for (const QString &column : ledgerchain::laterLedgerColumns())
        if (!present.contains(column))
            missing.append(column);
    if (missing.isEmpty())
        return Status::success();
    return rs().inTransaction([&] {
        for (const QString &column : missing)
            if (Status s = rs().executeScript(QStringLiteral("ALTER TABLE ledger ADD COLUMN ") +
                                              ledgerchain::laterLedgerColumnDefinition(column));
                !s)
                return s;
        return Status::success();
    });
}

// A new ledger with one "open" row per member holding its balances, linked like every other row.
Status createLedger(const Actor &who)
{
    // Every member's balances as they stand, read with the same rounding the check uses; texts
    // that would not read back the same are kept in the note.
    const QString members = QStringLiteral(
        "SELECT \"会员卡号\" AS card, \"会员姓名\" AS name, md_whole(\"充值次数\") AS visits, "
        "md_hundredths(\"充值金额\") AS cents, md_hundredths(\"累计积分\") AS points, "
        "md_whole(\"刷卡次数\") AS swipes, "
        "CASE WHEN md_exact(\"充值次数\", 1) AND md_exact(\"充值金额\", 100) "
        "AND md_exact(\"累计积分\", 100) AND md_exact(\"刷卡次数\", 1) THEN '' "
        "ELSE '充值次数=' || coalesce(\"充值次数\", '') || ' 充值金额=' || "
        "coalesce(\"充值金额\", '') || ' 累计积分=' || coalesce(\"累计积分\", '') || "
        "' 刷卡次数=' || coalesce(\"刷卡次数\", '') END AS note "
        "FROM records WHERE _deleted = 0 ORDER BY _recno");
    const OperationScope operation;
    return rs().inTransaction([&] {
        // Holdings kept from a ledger before this one sum rows that are gone.
        if (!RecordStore::usingServer())
            if (Status s =
                    rs().executeScript(QStringLiteral("DROP TABLE IF EXISTS ledger_holdings; DROP "
                                                      "TABLE IF EXISTS ledger_holdings_made;"));
                !s)
                return s;
        if (Status created = rs().executeScript(kCreateLedger); !created)
            return created;
        const QString at = stampNow();
        const QString op = currentOperation();
        if (rs().hasLinkFunction()) {
            // One statement, every row linked in SQL as its card's first; the few cards more than
            // one member holds are linked again once the card index is there.
            if (Status s = ledgerchain::appendOpeningRows(
                    members, {at, who.operatorName, who.desk, kOpen, op});
                !s)
                return s;
            if (Status s = rs().executeScript(kCreateLedgerIndexes); !s)
                return s;
            return ledgerchain::relinkSharedCards();
        }
        QList<QVariantList> rows;
        const Status read = rs().query(members, {}, [&](const QVariantList &m) {
            const QVariant none; // an empty card or name stays empty, as it was stored
            const qint64 visits = m.value(2).toLongLong();
            const qint64 cents = m.value(3).toLongLong();
            const qint64 points = m.value(4).toLongLong();
            rows.append({at, who.operatorName, who.desk, kOpen,
                         m.value(0).isNull() ? none : m.value(0).toString(),
                         m.value(1).isNull() ? none : m.value(1).toString(), visits, cents, points,
                         m.value(5).toLongLong(), visits, cents, points, m.value(6).toString(), op,
                         qint64(0), QStringLiteral(""), qint64(0)});
            return true;
        });
        if (!read)
            return read;
        if (Status s = ledgerchain::appendLedgerRows(rows); !s)
            return s;
        return rs().executeScript(kCreateLedgerIndexes);
    });
}

// On the files the pages a new ledger writes stay in memory until its commit: written once,
// rather than spilled part-way and read back (and checked and decrypted again) for its indexes.
// The connection's own size comes back after.
class PagesKept
{
public:
    PagesKept()
    {
        if (!rs().hasLinkFunction())
            return;
        (void)rs().query(QStringLiteral("PRAGMA cache_size"), {}, [this](const QVariantList &row) {
            m_pages = row.value(0).toString();
            return false;
        });
        if (!m_pages.isEmpty())
            (void)rs().executeScript(QStringLiteral("PRAGMA cache_size = -131072"));
    }
    ~PagesKept()
    {
        if (!m_pages.isEmpty())
            (void)rs().executeScript(QStringLiteral("PRAGMA cache_size = ") + m_pages);
    }
    PagesKept(const PagesKept &) = delete;
    PagesKept &operator=(const PagesKept &) = delete;

private:
    QString m_pages;
};

} // namespace

Status ensureLedgerIndexes()
{
    const auto missing = []() -> Expected<bool> {
        for (const QString &name : kLaterLedgerIndexes) {
            const Expected<bool> there = rs().hasIndex(name);
            if (!there || !there.value())
                return there.ok() ? Expected<bool>(true) : Expected<bool>(there.status());
        }
        return false;
    };
    if (const Expected<bool> first = missing(); !first || !first.value())
        return first.status();
    return rs().inSetUp([&] {
        const Expected<bool> still = missing();
        if (!still || !still.value())
            return still.status();
        return rs().executeScript(kCreateLaterLedgerIndexes);
    });
}

Status ensureLedger(const Actor &who)
{
    // Read first without any lock: a file in use has its ledger whole, and opening it then
    // writes nothing.
    bool whole = false;
    const auto look = [&whole]() -> Expected<QStringList> {
        const Expected<QStringList> columns = rs().tableColumns(kLedgerTable);
        if (!columns || columns->isEmpty())
            return columns;
        const QStringList later = ledgerchain::laterLedgerColumns();
        whole = true;
        for (const QString &column : ledgerColumns()) {
            if (columns->contains(column))
                continue;
            if (!later.contains(column))
                return Status::failure(QStringLiteral("账目表已损坏：缺少列 ") + column);
            whole = false;
        }
        return columns;
    };
    if (const Expected<QStringList> columns = look(); !columns)
        return columns.status();
    if (!whole) {
        const PagesKept kept;
        // Made or completed by one desk at a time; a desk that waited finds it done.
        const Status s = rs().inSetUp([&] {
            const Expected<QStringList> columns = look();
            if (!columns || whole)
                return columns.status();
            return columns->isEmpty() ? createLedger(who) : addLaterLedgerColumns(columns.value());
        });
        if (!s)
            return s;
    }
    // A ledger from before the books' index gets it at the file's first open for writing (once,
    // a second or two at a million rows). On a server the set-up makes it: a desk never builds
    // an index on a shop in use, and reads without it (only slower).
    return RecordStore::usingServer() ? Status::success() : ensureLedgerIndexes();
}

Settlement settle(const QString &card)
{
    Settlement out;
    const std::optional<QString> op = unsettledOperation(card);
    if (!op)
        return out;
    out.pending = true;
    const Settled settled = lookUpOperation(rs().currentPath(), *op, kSettleAgainMs);
    out.known = settled != Settled::NotKnown;
    out.done = settled == Settled::Done;
    if (out.known)
        forgetUnsettled(*op);
    out.text = settledText(card, settled);
    return out;
}

Result enrol(const NewMember &member, const Actor &who, const QString &method)
{
    if (std::optional<Result> held = settleFirst(member.cardNumber))
        return *held;
    Outcome why = Outcome::Failed;
    // An empty amount (the confirmation window does not require one) is no money, stored empty.
    const std::optional<Entered> e = enteredForCredit(
        member.visits, texts::isBlank(member.amount) ? QStringLiteral("0") : member.amount, why);
    if (!e)
        return refused(why);
    // The typed texts are stored as they stand: they must read as the numbers checked.
    if (texts::toHundredths(member.amount) != e->cents)
        return refused(Outcome::BadAmount);
    if (texts::toWhole(member.visits) != e->visits)
        return refused(Outcome::BadCount);
    return transact([&] {
        Expected<QString> holder = holderOf(member.cardNumber);
        if (!holder)
            return failedRead(holder.status());
        if (!holder->isEmpty()) {
            Result r = refused(Outcome::CardHeld);
            r.holderName = holder.value();
            return r;
        }
        const Balances after{e->visits, e->cents, e->points, 0};
        if (Status s = addMember(member, after, who.operatorName, true); !s)
            return failed(s);
        Member m;
        m.card = member.cardNumber;
        m.name = member.name;
        if (Status s = appendRow(kEnrol, m, after, after, QString(), who,
                                 RowExtras{paidMethod(method, after.cents), {}, true});
            !s)
            return failed(s);
        if (member.alongside)
            if (Status s = member.alongside(); !s)
                return failed(s);
        Result r = refused(Outcome::Done);
        r.recordNumber = rs().currentRecord();
        r.after = after;
        return r;
    });
}

namespace {

// --- balances an operation cannot work with ---------------------------------------------------

const QString kBalanceNoNumber =
    QStringLiteral("卡号“%1”的%2“%3”不是数字，无法计算\r\n\r\n本次操作未执行");
const QString kBalanceTooLarge =
    QStringLiteral("卡号“%1”的%2“%3”超出可处理的范围\r\n\r\n本次操作未执行");

} // namespace

namespace detail {

const QString kResultTooLarge =
    QStringLiteral("卡号“%1”的%2将超出可保存的范围\r\n\r\n本次操作未执行");

Result badBalance(const QString &message)
{
    Result r;
    r.outcome = Outcome::BadBalance;
    r.error = message;
    return r;
}

const BalanceField &balanceAt(int position)
{
    static const BalanceField visits{memberdb::kCount, &Balances::visits, &Member::visitsText,
                                     false};
    static const BalanceField money{memberdb::kMoney, &Balances::cents, &Member::centsText, true};
    static const BalanceField points{memberdb::kPoints, &Balances::points, &Member::pointsText,
                                     true};
    static const BalanceField swipes{memberdb::kSwipes, &Balances::swipes, &Member::swipesText,
                                     false};
    switch (position) {
    case kVisitsPos:
        return visits;
    case kMoneyPos:
        return money;
    case kPointsPos:
        return points;
    default:
        return swipes;
    }
}

std::optional<Result> unusableStored(const Member &m, int position)
{
    const BalanceField &f = balanceAt(position);
    const QString &text = m.*f.stored;
    const texts::StoredReading reading =
        f.hundredths ? texts::readStoredHundredths(text) : texts::readStoredWhole(text);
    if (reading.ok())
        return std::nullopt;
    return badBalance(
        (reading.state == texts::Stored::NotANumber ? kBalanceNoNumber : kBalanceTooLarge)
            .arg(m.card, f.label, text));
}

std::optional<Result> unusableStored(const Member &m, std::span<const int> positions)
{
    for (const int pos : positions)
        if (std::optional<Result> bad = unusableStored(m, pos))
            return bad;
    return std::nullopt;
}

bool storable(qint64 value, bool hundredths)
{
    if (value > texts::kMaxStored || value < -texts::kMaxStored)
        return false;
    return hundredths ? texts::toHundredths(texts::fromHundredths(value)) == value
                      : texts::toWhole(visitsText(value)) == value;
}

Result refusedEntry(int recordNumber, const QString &expectedCard, Outcome why)
{
    Member m;
    Result r;
    if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
        return r;
    return refused(why);
}

} // namespace detail

namespace {

// The balances a refusal rests on: told instead when they cannot be read.
QList<int> reliedOn(Outcome why, const QList<int> &rewritten)
{
    switch (why) {
    case Outcome::UsedUp:
    case Outcome::NotEnoughVisits:
        return {kVisitsPos};
    case Outcome::NotEnoughMoney:
        return {kMoneyPos};
    case Outcome::NotEnoughPoints:
        return {kPointsPos};
    case Outcome::BadAmount:
    case Outcome::BadCount:
        return rewritten; // a top-up's sums beyond the stored range
    default:
        return {};
    }
}

// The new balances from the old, or the reason to refuse.
using Change = std::function<std::variant<Balances, Outcome>(const Balances &before)>;

// Goes to the member the operator looked up, applies the change and writes it with its ledger
// row, all in one transaction.
Result changeMember(int recordNumber, const QString &expectedCard, const QString &kind,
                    const Change &change, const Actor &who, const QList<int> &rewritten = {},
                    const RowExtras &extras = {})
{
    if (std::optional<Result> held = settleFirst(expectedCard))
        return *held;
    return transactOnMembers([&] {
        Member m;
        Result r;
        // The card's given parts and last link go to the server with the member's lock, after
        // it: read once the member is held, as they would be after the change.
        if (extras.readGiven)
            rs().readWithNext(givenAndLinkSql(), {expectedCard});
        if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
            return r;
        // The change computes with stored balances held just outside the stored range, so that
        // no sum can wrap; whatever it would write of such a balance is refused below.
        Balances working = m.balances;
        for (const int pos : kBalancePositions) {
            qint64 &v = working.*balanceAt(pos).value;
            v = std::clamp(v, -texts::kMaxStored - 1, texts::kMaxStored + 1);
        }
        const std::variant<Balances, Outcome> next = change(working);
        if (const Outcome *why = std::get_if<Outcome>(&next)) {
            if (std::optional<Result> bad = unusableStored(m, reliedOn(*why, rewritten)))
                return *bad;
            return refused(*why);
        }
        Balances after = std::get<Balances>(next);
        for (const int pos : kBalancePositions) {
            const BalanceField &f = balanceAt(pos);
            if (after.*f.value == working.*f.value)
                after.*f.value = m.balances.*f.value; // untouched: stays as it reads
            if (after.*f.value == m.balances.*f.value && !rewritten.contains(pos))
                continue;
            // Written: the stored text must have been a number in range, the new one must read
            // back the same.
            if (std::optional<Result> bad = unusableStored(m, pos))
                return *bad;
            if (!storable(after.*f.value, f.hundredths))
                return badBalance(kResultTooLarge.arg(m.card, f.label));
        }
        RowExtras row = extras;
        row.method = paidMethod(extras.method, after.cents - m.balances.cents);
        if (Status s = writeChange(kind, m, after, QString(), who, rewritten, row); !s)
            return failed(s);
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = after;
        return r;
    });
}

} // namespace

Result topUp(int recordNumber, const QString &expectedCard, bool addVisits, const QString &visits,
             const QString &amount, const Actor &who, const QString &method)
{
    Outcome why = Outcome::Failed;
    const std::optional<Entered> e = enteredForCredit(addVisits ? visits : QString(), amount, why);
    if (!e)
        return refusedEntry(recordNumber, expectedCard, why);
    // A top-up stores its sums also when it adds 0.
    const QList<int> sums = addVisits ? QList<int>{kVisitsPos, kMoneyPos, kPointsPos}
                                      : QList<int>{kMoneyPos, kPointsPos};
    return changeMember(
        recordNumber, expectedCard, kTopUp,
        [&e](const Balances &before) -> std::variant<Balances, Outcome> {
            Balances after = before;
            after.visits += e->visits;
            after.cents += e->cents;
            after.points += e->points;
            if (!fitsStored(after))
                return e->visits > 0 && after.visits > kMaxStored ? Outcome::BadCount
                                                                  : Outcome::BadAmount;
            return after;
        },
        who, sums, RowExtras{method, {}, true});
}

Result swipeVisits(int recordNumber, const QString &expectedCard, const QString &visits,
                   const Actor &who)
{
    const std::optional<qint64> units = texts::parseWhole(visits);
    if (!units || *units < 1)
        return refusedEntry(recordNumber, expectedCard, Outcome::BadCount);
    return changeMember(
        recordNumber, expectedCard, kSwipe,
        [&units](const Balances &before) -> std::variant<Balances, Outcome> {
            if (before.visits <= 0)
                return Outcome::UsedUp;
            if (*units > before.visits)
                return Outcome::NotEnoughVisits;
            Balances after = before;
            after.visits -= *units;
            after.swipes += *units;
            return after;
        },
        who);
}

Result swipeMoney(int recordNumber, const QString &expectedCard, const QString &amount,
                  const QString &swipeCount, const Actor &who)
{
    const std::optional<qint64> cents = texts::parseAmount(amount);
    if (!cents || *cents <= 0)
        return refusedEntry(recordNumber, expectedCard, Outcome::BadAmount);
    const std::optional<qint64> units = texts::parseWhole(swipeCount);
    if (!units || *units < 1)
        return refusedEntry(recordNumber, expectedCard, Outcome::BadCount);
    return changeMember(
        recordNumber, expectedCard, kSwipe,
        [&](const Balances &before) -> std::variant<Balances, Outcome> {
            if (*cents > before.cents)
                return Outcome::NotEnoughMoney;
            Balances after = before;
            after.cents -= *cents;
            after.swipes += *units;
            return after;
        },
        who);
}

Result exchangePoints(int recordNumber, const QString &expectedCard, const QString &points,
                      const Actor &who)
{
    const std::optional<qint64> wanted = texts::parseAmount(points);
    if (!wanted || *wanted <= 0)
        return refusedEntry(recordNumber, expectedCard, Outcome::BadPoints);
    return changeMember(
        recordNumber, expectedCard, kExchange,
        [&wanted](const Balances &before) -> std::variant<Balances, Outcome> {
            if (*wanted > before.points)
                return Outcome::NotEnoughPoints;
            Balances after = before;
            after.points -= *wanted;
            return after;
        },
        who);
}

Result modify(int recordNumber, const QString &expectedCard, const MemberDetails &details,
              const Actor &who)
{
    if (std::optional<Result> held = settleFirst(expectedCard))
        return *held;
    return transact([&] {
        Member m;
        Result r;
        if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
            return r;
        const std::tuple<int, QString, QString, QString> fields[] = {
            {kNamePos, QStringLiteral("会员姓名"), m.name, details.name},
            {kSexPos, QStringLiteral("性别"), m.sex, details.sex},
            {kPhonePos, QStringLiteral("会员通讯"), m.phone, details.phone},
            {kEnrolDatePos, QStringLiteral("注册时间"), m.enrolDate, details.enrolDate}};
        QStringList changed;
        for (const auto &[pos, label, before, after] : fields) {
            // Written one field at a time, as the modification always was.
            if (Status s = rs().modify({{pos, after}}); !s)
                return failed(s);
            if (before != after)
                changed.append(label + QLatin1Char(':') + before + QStringLiteral(" → ") + after);
        }
        Member renamed = m;
        renamed.name = details.name;
        if (Status s = appendRow(kModify, renamed, {}, m.balances,
                                 changed.join(QStringLiteral("; ")), who);
            !s)
            return failed(s);
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = m.balances;
        return r;
    });
}

Result cancel(int recordNumber, const QString &expectedCard, const Actor &who)
{
    if (std::optional<Result> held = settleFirst(expectedCard))
        return *held;
    return transact([&] {
        Member m;
        Result r;
        if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
            return r;
        const Balances gone{-m.balances.visits, -m.balances.cents, -m.balances.points, 0};
        if (Status s = appendRow(kCancel, m, gone, {}, QString(), who); !s)
            return failed(s);
        if (Status s = rs().deleteCurrent(); !s)
            return failed(s);
        if (Status s = rs().purgeDeleted(); !s)
            return failed(s);
        r = refused(Outcome::Done);
        return r;
    });
}

Result importMembers(const QList<ImportedMember> &members, const Actor &who,
                     const std::function<bool(int)> &progress)
{
    return transact([&] {
        QSet<QString> seen;
        for (int i = 0; i < members.size(); ++i) {
            const ImportedMember &im = members.at(i);
            Outcome why = Outcome::Failed;
            std::optional<Entered> e = enteredForCredit(im.member.visits, im.member.amount, why);
            if (!e)
                return refused(why);
            if (!texts::isBlank(im.points)) {
                const std::optional<qint64> p = texts::parseAmount(im.points);
                if (!p)
                    return refused(Outcome::BadPoints);
                e->points = *p;
            }
            Expected<QString> holder = holderOf(im.member.cardNumber);
            if (!holder)
                return failedRead(holder.status());
            if (!holder->isEmpty() || seen.contains(im.member.cardNumber)) {
                Result r = refused(Outcome::CardHeld);
                r.holderName = holder->isEmpty() ? im.member.name : holder.value();
                r.recordNumber = i + 1;
                return r;
            }
            seen.insert(im.member.cardNumber);
            const Balances after{e->visits, e->cents, e->points, 0};
            const QString op = im.operatorName.isEmpty() ? who.operatorName : im.operatorName;
            if (Status s = addMember(im.member, after, op); !s)
                return failed(s);
            Member m;
            m.card = im.member.cardNumber;
            m.name = im.member.name;
            // A card no member holds has given its given part back (cancel, move): not read.
            if (Status s = appendRow(kImport, m, after, after, QString(), who,
                                     RowExtras{QString(), {}, false});
                !s)
                return failed(s);
            if (progress && !progress(i + 1))
                return failed(Status::failure(QStringLiteral("导入已取消")));
        }
        Result r = refused(Outcome::Done);
        r.recordNumber = int(members.size());
        return r;
    });
}

} // namespace md::memberbook
