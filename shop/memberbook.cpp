#include "shop/memberbook.h"

#include "core/texts.h"
#include "shop/ledgerchain.h"
#include "shop/lostanswer.h"
#include "shop/memberdb.h"
#include "store/recordcursor.h"
#include "store/recordstore.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace md::memberbook {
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

Status appendChainedRow(const QVariantList &fields)
{
    const Status s = ledgerchain::appendLedgerRow(fields);
    if (s && fields.size() > 4 && !cardsWritten().contains(fields.at(4).toString()))
        cardsWritten().append(fields.at(4).toString());
    return s;
}

RecordStore &rs()
{
    return RecordStore::instance();
}

// Positions of the member fields, as modify() addresses them.
constexpr int kCardPos = 2;
constexpr int kNamePos = 3;
constexpr int kSexPos = 4;
constexpr int kPhonePos = 5;
constexpr int kVisitsPos = 7;
constexpr int kMoneyPos = 8;
constexpr int kPointsPos = 10;
constexpr int kEnrolDatePos = 11;
constexpr int kSwipesPos = 12;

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
    "points_after INTEGER, note TEXT, op TEXT, bonus INTEGER NOT NULL DEFAULT 0, hash TEXT);"
    "CREATE INDEX IF NOT EXISTS ledger_card ON ledger (card, seq);"
    "CREATE INDEX IF NOT EXISTS ledger_at ON ledger (at);");

struct Member
{
    QString card, name, sex, phone, enrolDate;
    Balances balances;
    // The stored texts of the balances, as an operation that changes one must read it.
    QString visitsText, centsText, pointsText, swipesText;
};

Result failed(const Status &status)
{
    Result r;
    r.outcome = Outcome::Failed;
    r.error = status.error();
    return r;
}

// The member or the file could not be read: nothing was being written yet.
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

// Goes to the member the operator looked up. A record that is gone, or that holds another card
// number now, is a changed card (the page offers to enrol); a read that fails is a failure.
enum class Found { Yes, Changed, Failed };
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

Status appendRow(const QString &kind, const Member &member, const Balances &change,
                 const Balances &after, const QString &note, const Actor &who)
{
    return appendChainedRow({stampNow(), who.operatorName, who.desk, kind, member.card, member.name,
                             change.visits, change.cents, change.points, change.swipes,
                             after.visits, after.cents, after.points, note, currentOperation(),
                             qint64(0)});
}

QString visitsText(qint64 visits)
{
    return QString::number(visits);
}

// Writes the balances that differ from before, and those at the positions in rewritten even when
// they do not (a top-up stores its sums also when it adds 0), then the ledger row of the change.
Status writeChange(const QString &kind, const Member &member, const Balances &after,
                   const QString &note, const Actor &who, const QList<int> &rewritten = {})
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
    return appendRow(kind, member, change, after, note, who);
}

Result unsettledResult(const QStringList &cards)
{
    Result r;
    r.outcome = Outcome::Unsettled;
    r.error = notKnownYetText(cards);
    return r;
}

// A card whose last operation's outcome is not known yet takes nothing more until it is.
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

// Runs body in one transaction; a refusal, even after some writes, takes them all back.
// onMembers: body changes only members it goes to and their own rows (a record transaction).
Result transact(const std::function<Result()> &body, bool onMembers = false)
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

struct Entered
{
    qint64 visits = 0;
    qint64 cents = 0;
    qint64 points = 0;
};

// Enrolment and top-up entries: an empty visits box is none; the amount is required by the page
// and may be 0 here; both must read back the same once stored.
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

// The largest balance whose stored text still reads back the same (13 significant digits).
constexpr qint64 kMaxStored = 9'999'999'999'999;

bool fitsStored(const Balances &b)
{
    return b.visits <= kMaxStored && b.cents <= kMaxStored && b.points <= kMaxStored;
}

// An enrolment stores the texts as typed (checked to read back as b); an import the numbers.
Status addMember(const NewMember &nm, const Balances &b, const QString &operatorName,
                 bool asTyped = false)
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

} // namespace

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
    return names.value(kind, kind);
}

QStringList kinds()
{
    return {kEnrol, kTopUp, kSwipe, kExchange, kModify, kCancel, kOpen, kImport, kSale, kMove};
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
            QStringLiteral("bonus"),       QStringLiteral("hash")};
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
        "SELECT \"会员卡号\", \"会员姓名\", md_whole(\"充值次数\"), "
        "md_hundredths(\"充值金额\"), md_hundredths(\"累计积分\"), md_whole(\"刷卡次数\"), "
        "CASE WHEN md_exact(\"充值次数\", 1) AND md_exact(\"充值金额\", 100) "
        "AND md_exact(\"累计积分\", 100) AND md_exact(\"刷卡次数\", 1) THEN '' "
        "ELSE '充值次数=' || coalesce(\"充值次数\", '') || ' 充值金额=' || "
        "coalesce(\"充值金额\", '') || ' 累计积分=' || coalesce(\"累计积分\", '') || "
        "' 刷卡次数=' || coalesce(\"刷卡次数\", '') END "
        "FROM records WHERE _deleted = 0 ORDER BY _recno");
    const OperationScope operation;
    return rs().inTransaction([&] {
        if (Status created = rs().executeScript(kCreateLedger); !created)
            return created;
        const QString at = stampNow();
        const QString op = currentOperation();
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
                         qint64(0)});
            return true;
        });
        if (!read)
            return read;
        return ledgerchain::appendLedgerRows(rows);
    });
}

} // namespace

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
    if (const Expected<QStringList> columns = look(); !columns || whole)
        return columns.status();
    // Made or completed by one desk at a time; a desk that waited finds it done.
    return rs().inSetUp([&] {
        const Expected<QStringList> columns = look();
        if (!columns || whole)
            return columns.status();
        return columns->isEmpty() ? createLedger(who) : addLaterLedgerColumns(columns.value());
    });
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

Result enrol(const NewMember &member, const Actor &who)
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
        if (Status s = appendRow(kEnrol, m, after, after, QString(), who); !s)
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
const QString kResultTooLarge =
    QStringLiteral("卡号“%1”的%2将超出可保存的范围\r\n\r\n本次操作未执行");

Result badBalance(const QString &message)
{
    Result r;
    r.outcome = Outcome::BadBalance;
    r.error = message;
    return r;
}

struct BalanceField
{
    const QString &label;
    qint64 Balances::*value;
    QString Member::*stored;
    bool hundredths;
};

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

constexpr int kBalancePositions[] = {kVisitsPos, kMoneyPos, kPointsPos, kSwipesPos};

// Why the stored balance at position cannot be computed with, if so.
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

// The first of the balances at positions whose stored text cannot be computed with.
std::optional<Result> unusableStored(const Member &m, std::span<const int> positions)
{
    for (const int pos : positions)
        if (std::optional<Result> bad = unusableStored(m, pos))
            return bad;
    return std::nullopt;
}

// A new balance is stored only when its text reads back as the same number.
bool storable(qint64 value, bool hundredths)
{
    if (value > texts::kMaxStored || value < -texts::kMaxStored)
        return false;
    return hundredths ? texts::toHundredths(texts::fromHundredths(value)) == value
                      : texts::toWhole(visitsText(value)) == value;
}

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
                    const Change &change, const Actor &who, const QList<int> &rewritten = {})
{
    if (std::optional<Result> held = settleFirst(expectedCard))
        return *held;
    return transactOnMembers([&] {
        Member m;
        Result r;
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
        if (Status s = writeChange(kind, m, after, QString(), who, rewritten); !s)
            return failed(s);
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = after;
        return r;
    });
}

// An entry refused before anything is written: a card number changed since the lookup is told
// first, as the pages compare the card number before they judge what was typed.
Result refusedEntry(int recordNumber, const QString &expectedCard, Outcome why)
{
    Member m;
    Result r;
    if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
        return r;
    return refused(why);
}

} // namespace

Result topUp(int recordNumber, const QString &expectedCard, bool addVisits, const QString &visits,
             const QString &amount, const Actor &who)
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
        who, sums);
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
            if (Status s = appendRow(kImport, m, after, after, QString(), who); !s)
                return failed(s);
            if (progress && !progress(i + 1))
                return failed(Status::failure(QStringLiteral("导入已取消")));
        }
        Result r = refused(Outcome::Done);
        r.recordNumber = int(members.size());
        return r;
    });
}

namespace {

QString balancesText(const Balances &b)
{
    return QStringLiteral("visits=%1 money=%2 points=%3 swipes=%4")
        .arg(b.visits)
        .arg(texts::fromHundredths(b.cents), texts::fromHundredths(b.points))
        .arg(b.swipes);
}

// A ledger value read as text: a whole number, or nothing when it is none (or empty).
std::optional<qint64> wholeValue(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The scan's cells, read without a QVariant where the store lends them (the files): a text as
// its UTF-8 bytes, a whole number as such; anything else as QVariant::toString() gives it.
using store::ResultRow;

bool isWholeType(int type)
{
    return type == QMetaType::LongLong || type == QMetaType::Int;
}

// A text's bytes as a QString read from them gives them back: invalid UTF-8 as replacement
// characters, a leading byte order mark dropped.
QByteArray sound(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF") || !QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes).toUtf8();
    return bytes;
}

// The cell as QVariant::toString() would give it, in UTF-8 (possibly lent: copy it to keep it).
QByteArray cellUtf8(const ResultRow &row, int column)
{
    const int type = row.typeOf(column);
    if (type == QMetaType::QString)
        return sound(row.utf8(column));
    if (type == QMetaType::UnknownType)
        return QByteArray();
    return row.value(column).toString().toUtf8();
}

// The cell as QVariant::toLongLong() would give it.
qint64 cellWhole(const ResultRow &row, int column)
{
    return isWholeType(row.typeOf(column)) ? row.integer(column) : row.value(column).toLongLong();
}

// Keeps bytes (lent ones too) in to, reusing its buffer.
void keep(QByteArray &to, const QByteArray &bytes)
{
    to.resize(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(to.data(), bytes.constData(), size_t(bytes.size()));
}

// ledgerchain::link's fixed text, written straight from the cells: the check computes one link
// for every row of the ledger.
void appendBytes(std::string &out, const char *bytes, qsizetype size)
{
    char length[24];
    char *end = std::to_chars(length, length + sizeof length - 1, size).ptr;
    *end++ = ':';
    out.append(length, size_t(end - length));
    out.append(bytes, size_t(size));
    out.push_back('\n');
}

void appendCell(std::string &out, const ResultRow &row, int column)
{
    const int type = row.typeOf(column);
    if (type == QMetaType::UnknownType) {
        out.append("0:\n", 3);
    } else if (isWholeType(type)) {
        // Numbers without a text of their own.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, row.integer(column)).ptr;
        appendBytes(out, digits, end - digits);
    } else {
        const QByteArray bytes = type == QMetaType::QString
                                     ? sound(row.utf8(column))
                                     : ledgerchain::cellText(row.value(column)).toUtf8();
        appendBytes(out, bytes.constData(), bytes.size());
    }
}

// The kinds the program writes (move and sale: by later versions of the desk, read here already).
enum class KindOf { Unknown, Cancel, Move, Swipe, Sale, TopUp, Enrol, Other };

KindOf kindOf(const QByteArray &kind)
{
    static const std::pair<QByteArray, KindOf> known[] = {
        {kOpen.toUtf8(), KindOf::Other},     {kEnrol.toUtf8(), KindOf::Enrol},
        {kTopUp.toUtf8(), KindOf::TopUp},    {kSwipe.toUtf8(), KindOf::Swipe},
        {kExchange.toUtf8(), KindOf::Other}, {kModify.toUtf8(), KindOf::Other},
        {kCancel.toUtf8(), KindOf::Cancel},  {kImport.toUtf8(), KindOf::Other},
        {QByteArray("move"), KindOf::Move},  {QByteArray("sale"), KindOf::Sale}};
    for (const auto &[name, k] : known)
        if (kind == name)
            return k;
    return KindOf::Unknown;
}

// What the lines of one ledger row add up to, read before the rows.
struct LineSums
{
    qint64 lines = 0;
    qint64 amount = 0;
    qint64 visits = 0;
    qint64 firstLine = std::numeric_limits<qint64>::max();
    qint64 lastLine = 0;
    QString badValue; // the first value that is no whole number
};

// Card numbers to their place in a list, by their bytes: open addressing with a short number's
// bytes in its slot, so that a look-up (one for every row of the ledger, in no card's order)
// costs one slot read.
class CardIndex
{
public:
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

    // Where card is, or kNone; longer numbers are compared through keyOf(place).
    template <class KeyOf>
    size_t find(std::string_view card, const KeyOf &keyOf, size_t *slotOut, quint64 *hashOut) const
    {
        const quint64 hash = hashOf(card);
        *hashOut = hash;
        if (m_slots.empty()) {
            *slotOut = kNone;
            return kNone;
        }
        const size_t mask = m_slots.size() - 1;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const Slot &slot = m_slots[i];
            if (slot.place == 0) {
                *slotOut = i;
                return kNone;
            }
            if (slot.hash == hash && slot.size == card.size() &&
                (card.size() <= sizeof slot.bytes
                     ? std::memcmp(slot.bytes, card.data(), card.size()) == 0
                     : keyOf(slot.place - 1) == card))
                return slot.place - 1;
        }
    }

    // Adds card at place (after a find() that did not find it, with its slot and hash).
    void insert(std::string_view card, size_t place, size_t slotAt, quint64 hash)
    {
        if (m_slots.empty() || (m_used + 1) * 4 > m_slots.size() * 3) {
            grow();
            slotAt = kNone;
        }
        const size_t mask = m_slots.size() - 1;
        if (slotAt == kNone)
            for (slotAt = size_t(hash) & mask; m_slots[slotAt].place != 0;
                 slotAt = (slotAt + 1) & mask) {
            }
        Slot &slot = m_slots[slotAt];
        slot.hash = hash;
        slot.place = quint32(place + 1);
        slot.size = quint32(card.size());
        if (card.size() <= sizeof slot.bytes)
            std::memcpy(slot.bytes, card.data(), card.size());
        ++m_used;
    }

private:
    struct Slot
    {
        quint64 hash = 0;
        quint32 place = 0; // 1 + the place; 0: empty
        quint32 size = 0;
        char bytes[16];
    };

    static quint64 hashOf(std::string_view card)
    {
        return quint64(std::hash<std::string_view>{}(card));
    }

    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(1024, old.size() * 2), Slot());
        const size_t mask = m_slots.size() - 1;
        for (const Slot &slot : old) {
            if (slot.place == 0)
                continue;
            size_t i = size_t(slot.hash) & mask;
            while (m_slots[i].place != 0)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;
};

// The whole ledger as one pass meets it: the swipes' lines first (summed per row), then every
// live member, then the rows in seq order, each card's state kept by its number; no sort.
class LedgerCheck
{
public:
    LedgerCheck(Verification &v, qint64 chainStart, qint64 digestUpTo)
        : m_v(v), m_chainStart(chainStart), m_digestUpTo(digestUpTo)
    {
        m_text.reserve(512);
    }

    QList<ledgerchain::CardTip> tips;

    void line(qint64 seq, const ResultRow &row)
    {
        static const char *const names[] = {"visits", "amount", "line"};
        LineSums &sums = m_lines[seq];
        ++sums.lines;
        qint64 values[3] = {};
        for (int i = 0; i < 3; ++i) {
            const QVariant cell = row.value(4 + i);
            if (const std::optional<qint64> n = wholeValue(cell))
                values[i] = *n;
            else if (sums.badValue.isEmpty())
                sums.badValue = QStringLiteral("a line's %1 \"%2\" is no whole number")
                                    .arg(QLatin1String(names[i]), cell.toString());
        }
        sums.visits += values[0];
        sums.amount += values[1];
        sums.firstLine = std::min(sums.firstLine, values[2]);
        sums.lastLine = std::max(sums.lastLine, values[2]);
    }

    void member(qint64 record, const ResultRow &row)
    {
        ++m_v.members;
        Holder h{record, {}};
        for (int i = 0; i < 4; ++i)
            h.texts[i] = row.value(4 + i).toString();
        cardOf(cellUtf8(row, 0)).holders.append(h);
    }

    void ledgerRow(qint64 seq, const ResultRow &row, bool withOp)
    {
        ++m_v.ledgerRows;
        const QByteArray card = cellUtf8(row, 0);
        Card &c = cardOf(card);
        c.lastSeq = seq;
        const QByteArray kindBytes = cellUtf8(row, 3);
        const KindOf kind = kindOf(kindBytes);
        if (kind == KindOf::Unknown)
            add(c, Problem::Kind::UnknownKind, seq,
                QStringLiteral("kind \"%1\" is none the program writes")
                    .arg(QString::fromUtf8(kindBytes)));
        static const char *const names[] = {"visits",       "cents",       "points",      "swipes",
                                            "visits_after", "cents_after", "points_after"};
        // A sale carries no card's balances: its balances after may be empty.
        const bool sale = kind == KindOf::Sale;
        qint64 values[7] = {};
        bool afterKnown = true;
        for (int i = 0; i < 7; ++i) {
            const int type = row.typeOf(4 + i);
            if (isWholeType(type)) {
                values[i] = row.integer(4 + i);
                continue;
            }
            const bool null = type == QMetaType::UnknownType;
            const QVariant cell = null ? QVariant() : row.value(4 + i);
            if (const std::optional<qint64> n = wholeValue(cell)) {
                values[i] = *n;
            } else {
                if (i >= 4)
                    afterKnown = false;
                if (!(sale && i >= 4 && null))
                    add(c, Problem::Kind::BadValue, seq,
                        QStringLiteral("%1 \"%2\" is no whole number")
                            .arg(QLatin1String(names[i]), cell.toString()));
            }
        }
        c.sums.visits += values[0];
        c.sums.cents += values[1];
        c.sums.points += values[2];
        c.sums.swipes += values[3];
        // A card held by several members has each one's balances after in its rows: the line
        // naming the shared card says it all.
        if (afterKnown && c.holders.size() < 2) {
            // Reported where the difference to the running sum first appears or changes: one
            // edited row is one line, not one for every row after it.
            const std::array<qint64, 3> sums{c.sums.visits, c.sums.cents, c.sums.points};
            QStringList wrong;
            for (int i = 0; i < 3; ++i) {
                const qint64 offset = values[4 + i] - sums[i];
                if (offset != 0 && offset != c.offset[i]) {
                    const bool count = i == 0;
                    auto text = [count](qint64 n) {
                        return count ? QString::number(n) : texts::fromHundredths(n);
                    };
                    wrong.append(
                        QStringLiteral("%1=%2 but its card's rows sum to %3 up to it")
                            .arg(QLatin1String(names[4 + i]), text(values[4 + i]), text(sums[i])));
                }
                c.offset[i] = offset;
            }
            if (!wrong.isEmpty())
                add(c, Problem::Kind::Running, seq, wrong.join(QStringLiteral("; ")));
        }
        // A cancelled card starts counting swipes again (a cancel takes off the balances only);
        // so does a card a member moved off (the row putting them on the new card, with
        // swipes, does not, even when the balances it brings are all 0).
        if (kind == KindOf::Cancel || (kind == KindOf::Move && values[3] <= 0 && values[4] == 0 &&
                                       values[5] == 0 && values[6] == 0))
            c.sums.swipes = 0;
        const QByteArray op = withOp ? cellUtf8(row, 11) : QByteArray();
        if (withOp) {
            // Each run of one operation's rows starts once per card: a second start is a split.
            if (op != c.runOp) {
                if (!op.isEmpty()) {
                    const qsizetype before = m_opStarts.size();
                    m_opStarts.insert(
                        qHash(QByteArrayView(op), size_t(c.index) * 0x9E3779B97F4A7C15ULL + 1));
                    if (m_opStarts.size() == before)
                        add(c, Problem::Kind::SplitOperation, seq,
                            QStringLiteral("operation %1 has rows apart (another row between "
                                           "them)")
                                .arg(QString::fromUtf8(op)));
                }
                keep(c.runOp, op);
            }
        }
        checkLines(c, seq, kind, kindBytes, values, row);
        // The cells already read as text are linked as read (the same bytes appendCell writes).
        m_card = &card;
        m_kind = &kindBytes;
        m_op = withOp ? &op : nullptr;
        checkLink(c, seq, row);
    }

    // Every card's sums, the lines no row owns; the problems in card order, then row order.
    void finish()
    {
        for (Card &c : m_cards)
            finishCard(c);
        QList<qint64> orphans = m_lines.keys();
        std::sort(orphans.begin(), orphans.end());
        for (const qint64 seq : orphans)
            m_v.problems.append(
                {Problem::Kind::Lines, QString(), seq,
                 QStringLiteral("%1 lines belong to no ledger row").arg(m_lines.value(seq).lines)});
        m_v.cards = qint64(m_cards.size());
        std::stable_sort(m_v.problems.begin(), m_v.problems.end(),
                         [](const Problem &a, const Problem &b) { return a.card < b.card; });
        std::stable_sort(
            m_v.disagreements.begin(), m_v.disagreements.end(),
            [](const Disagreement &a, const Disagreement &b) { return a.card < b.card; });
    }

private:
    struct Holder
    {
        qint64 record = 0;
        QString texts[4]; // 充值次数, 充值金额, 累计积分, 刷卡次数 as stored
    };
    // What every row reads and writes first, together (the cards are met in no order: each row
    // is a cache miss or two).
    struct Card
    {
        Balances sums; // swipes: since the card's last cancel
        std::array<qint64, 3> offset{};
        qint64 lastSeq = 0;
        qint64 index = 0;
        QList<Holder> holders;
        QByteArray runOp;
        QByteArray previous; // the card's previous row's hash
        bool chained = false;
        bool tipIsPrevious = true; // no row past the digest's highest yet: the tip is previous
        bool tipRows = false;
        QByteArray tipHash;      // up to the digest's highest row
        QByteArray tipUnchained; // the chain its rows without a hash would have formed
        QByteArray key;          // the card number's bytes
        QString name;
    };

    // The card's state by its number's bytes (sound UTF-8, so equal bytes are equal texts).
    Card &cardOf(const QByteArray &card)
    {
        const std::string_view key(card.constData(), size_t(card.size()));
        size_t slot = 0;
        quint64 hash = 0;
        size_t place = m_index.find(
            key,
            [this](size_t at) {
                const QByteArray &k = m_cards[at].key;
                return std::string_view(k.constData(), size_t(k.size()));
            },
            &slot, &hash);
        if (place == CardIndex::kNone) {
            place = m_cards.size();
            m_cards.emplace_back();
            Card &c = m_cards.back();
            c.key = QByteArray(card.constData(), card.size());
            c.name = QString::fromUtf8(card);
            c.index = qint64(m_cards.size());
            m_index.insert(key, place, slot, hash);
        }
        return m_cards[place];
    }

    // The lines of a row add up to its change: for a swipe the money taken off a money card or
    // the visits off a count card, for a sale the cash its note names, for a top-up or an
    // enrolment what was paid (or the visits put on); other kinds carry none.
    void checkLines(Card &c, qint64 seq, KindOf kind, const QByteArray &kindBytes,
                    const qint64 *values, const ResultRow &row)
    {
        const auto found = m_lines.constFind(seq);
        if (found == m_lines.cend()) {
            if (kind == KindOf::Sale)
                add(c, Problem::Kind::Lines, seq, QStringLiteral("a sale without lines"));
            return;
        }
        const LineSums l = *found;
        m_lines.erase(found);
        if (!l.badValue.isEmpty()) {
            add(c, Problem::Kind::Lines, seq, l.badValue);
            return;
        }
        if (l.firstLine != 1 || l.lastLine != l.lines)
            add(c, Problem::Kind::Lines, seq,
                QStringLiteral("its %1 lines are numbered %2 to %3, not 1 to %1")
                    .arg(l.lines)
                    .arg(l.firstLine)
                    .arg(l.lastLine));
        const qint64 visits = values[0];
        const qint64 cents = values[1];
        const QString came = QStringLiteral("its lines come to %1 and %2 visits")
                                 .arg(texts::fromHundredths(l.amount))
                                 .arg(l.visits);
        if (kind == KindOf::Swipe) {
            if ((l.amount == -cents && visits == 0) || (l.visits == -visits && cents == 0))
                return;
            add(c, Problem::Kind::Lines, seq,
                came + QStringLiteral(", but the row takes %1 and %2 visits")
                           .arg(texts::fromHundredths(-cents))
                           .arg(-visits));
        } else if (kind == KindOf::Sale) {
            static const QString cash = QStringLiteral("现金 ");
            const QString note = row.value(16).toString();
            const std::optional<qint64> paid =
                note.startsWith(cash) ? texts::parseAmount(note.mid(cash.size())) : std::nullopt;
            if (paid && *paid == l.amount && l.amount > 0)
                return;
            add(c, Problem::Kind::Lines, seq,
                came + QStringLiteral(", but the sale's note says \"%1\"").arg(note));
        } else if (kind == KindOf::TopUp || kind == KindOf::Enrol) {
            const qint64 paid = cents - wholeValue(row.value(17)).value_or(0);
            if (l.amount == paid || l.visits == visits)
                return;
            add(c, Problem::Kind::Lines, seq,
                came + QStringLiteral(", but %1 was paid and %2 visits put on")
                           .arg(texts::fromHundredths(paid))
                           .arg(visits));
        } else {
            add(c, Problem::Kind::Lines, seq,
                QStringLiteral("a row of kind \"%1\" carries %2 lines")
                    .arg(QString::fromUtf8(kindBytes))
                    .arg(l.lines));
        }
    }

    // The row's link from previous: hex SHA-256 of the fixed text of previous and the row's
    // linked columns, in table order (see the scan's statement).
    QByteArray linkOf(const QByteArray &previous, const ResultRow &row)
    {
        static constexpr int kLinked[] = {12, 13, 14, 3, 0, 15, 4, 5, 6, 7, 8, 9, 10, 16, 11, 17};
        m_text.clear();
        appendBytes(m_text, previous.constData(), previous.size());
        for (const int column : kLinked) {
            const QByteArray *read = column == 0    ? m_card
                                     : column == 3  ? m_kind
                                     : column == 11 ? m_op
                                                    : nullptr;
            if (read)
                appendBytes(m_text, read->constData(), read->size());
            else
                appendCell(m_text, row, column);
        }
        return ledgerchain::sha256Hex(QByteArrayView(m_text.data(), qsizetype(m_text.size())));
    }

    // The row's hash against its card's previous row's, and the card's tips for the digest.
    void checkLink(Card &c, qint64 seq, const ResultRow &row)
    {
        const QByteArray stored = cellUtf8(row, 18);
        const bool inDigest = seq <= m_digestUpTo;
        if (!inDigest && c.tipIsPrevious) {
            c.tipHash = c.previous;
            c.tipIsPrevious = false;
        }
        if (stored.isEmpty()) {
            if (c.chained)
                add(c, Problem::Kind::BrokenLink, seq,
                    QStringLiteral("the row has no hash, though an earlier row of its card has"));
            else if (m_chainStart > 0 && seq > m_chainStart)
                add(c, Problem::Kind::BrokenLink, seq,
                    QStringLiteral("the row has no hash, though the ledger's chain begins at "
                                   "row %1")
                        .arg(m_chainStart));
            if (inDigest)
                c.tipUnchained = linkOf(c.tipUnchained, row);
        } else {
            if (stored != linkOf(c.previous, row))
                add(c, Problem::Kind::BrokenLink, seq,
                    QStringLiteral("the row's hash does not link it to its card's previous row "
                                   "(the row, or the one before it, was changed, added or "
                                   "removed)"));
            c.chained = true;
        }
        keep(c.previous, stored);
        if (inDigest) {
            c.tipRows = true;
            m_v.highestSeq = std::max(m_v.highestSeq, seq);
        }
    }

    void finishCard(Card &c)
    {
        const QString &card = c.name;
        Balances held;
        static const char *const fields[] = {"充值次数", "充值金额", "累计积分", "刷卡次数"};
        for (const Holder &h : c.holders) {
            qint64 *targets[] = {&held.visits, &held.cents, &held.points, &held.swipes};
            for (int i = 0; i < 4; ++i) {
                const bool hundredths = i == 1 || i == 2;
                const texts::StoredReading r = hundredths ? texts::readStoredHundredths(h.texts[i])
                                                          : texts::readStoredWhole(h.texts[i]);
                *targets[i] += r.value;
                if (!r.ok())
                    add(c, Problem::Kind::BadBalance, c.lastSeq,
                        QStringLiteral("record %1: %2 \"%3\" %4")
                            .arg(h.record)
                            .arg(QString::fromUtf8(fields[i]), h.texts[i],
                                 r.state == texts::Stored::NotANumber
                                     ? QStringLiteral("is no number")
                                     : QStringLiteral("lies beyond what the program stores")));
            }
        }
        if (c.holders.size() > 1) {
            QStringList records;
            for (const Holder &h : c.holders)
                records.append(QString::number(h.record));
            add(c, Problem::Kind::SharedCard, c.lastSeq,
                QStringLiteral("%1 live members hold the card (records %2)")
                    .arg(c.holders.size())
                    .arg(records.join(QStringLiteral(", "))));
        }
        if (!c.holders.isEmpty() && held != c.sums) {
            add(c, Problem::Kind::Sums, c.lastSeq,
                QStringLiteral("members %1; ledger %2")
                    .arg(balancesText(held), balancesText(c.sums)));
            m_v.disagreements.append({card, held, c.sums});
        } else if (c.holders.isEmpty() && c.sums != Balances{}) {
            add(c, Problem::Kind::Unheld, c.lastSeq,
                QStringLiteral("no live member holds the card, yet its rows sum to %1")
                    .arg(balancesText(c.sums)));
            m_v.disagreements.append({card, Balances{}, c.sums});
        }
        if (c.tipRows)
            tips.append({card, QString::fromUtf8(c.tipIsPrevious ? c.previous : c.tipHash),
                         QString::fromUtf8(c.tipUnchained)});
    }

    void add(const Card &c, Problem::Kind kind, qint64 seq, const QString &detail)
    {
        m_v.problems.append({kind, c.name, seq, detail});
    }

    Verification &m_v;
    std::vector<Card> m_cards;       // in the order first met
    CardIndex m_index;               // card number -> m_cards
    QHash<qint64, LineSums> m_lines; // by ledger row, until the row takes them
    QSet<size_t> m_opStarts;         // (card, operation) of every run of an operation's rows
    qint64 m_chainStart = 0;         // the ledger's first row with a hash (0: none)
    qint64 m_digestUpTo = 0;
    std::string m_text; // the fixed text of the row being linked
    // The row's card, kind and operation as read (the operation: null when not read).
    const QByteArray *m_card = nullptr;
    const QByteArray *m_kind = nullptr;
    const QByteArray *m_op = nullptr;
};

} // namespace

namespace {

// The file's pages, records and constraints sound. On the files SQLite's quick check of every
// table but the three the check's scan reads whole (records, ledger, ledger_items: a damaged
// page of theirs fails the scan); their indexes are left to the desk's own lookups. The quick
// check of the whole file would cost more than the scan itself.
Status quickIntegrity(RecordStore &from, const QString &path, const QString &password)
{
    return from.quickCheck(path, password,
                           {QStringLiteral("records"), QStringLiteral("ledger"),
                            QStringLiteral("ledger_items")});
}

} // namespace

QString problemLine(const Problem &problem)
{
    const QString card = problem.card.isEmpty() ? QStringLiteral("\"\"") : problem.card;
    const QString row = problem.seq > 0 ? QStringLiteral("row %1").arg(problem.seq)
                                        : QStringLiteral("no ledger rows");
    return QStringLiteral("card %1: %2 (%3)").arg(card, problem.detail, row);
}

Verification verify(const QString &path, const QString &password, std::optional<qint64> digestUpTo)
{
    return verify(rs(), path, password, digestUpTo);
}

Verification verify(RecordStore &from, const QString &path, const QString &password,
                    std::optional<qint64> digestUpTo)
{
    Verification v;
    v.status = quickIntegrity(from, path, password);
    if (!v.status)
        return v;
    const Expected<QStringList> ledgerColumns =
        from.tableColumns(path, password, QStringLiteral("ledger"));
    const Expected<QStringList> lineColumns =
        ledgerColumns ? from.tableColumns(path, password, QStringLiteral("ledger_items"))
                      : ledgerColumns;
    v.status = lineColumns.status();
    if (!v.status)
        return v;
    const QStringList present = ledgerColumns.value();
    const bool withLines = !lineColumns->isEmpty();
    const bool withOp = present.contains(QStringLiteral("op"));
    // Where the chain begins: every row after it must carry a hash.
    qint64 chainStart = 0;
    if (present.contains(QStringLiteral("hash"))) {
        v.status = from.querySnapshot(
            path, password,
            QStringLiteral("SELECT seq FROM ledger WHERE hash IS NOT NULL AND hash <> '' "
                           "ORDER BY seq LIMIT 1"),
            {}, [&chainStart](const QVariantList &row) {
                chainStart = row.value(0).toLongLong();
                return false;
            });
        if (!v.status)
            return v;
    }
    // One snapshot (also on a server with desks at work): the swipes' lines, every live member,
    // then every ledger row in seq order, each a statement of its own so that only the ledger is
    // ordered (its key: the files' rowid, the server's index; nothing is sorted). Every cell is
    // read as the backend holds it: a value that is no whole number shows as stored.
    // A column a file from before it lacks reads as empty.
    const auto later = [&](const char *column) {
        const QString name = QLatin1String(column);
        return present.contains(name) ? name : QStringLiteral("CAST(NULL AS TEXT)");
    };
    const QString opColumn =
        withOp ? QStringLiteral("coalesce(CAST(op AS TEXT), '')") : QStringLiteral("''");
    QStringList statements;
    if (withLines)
        statements.append(QStringLiteral("SELECT '' AS card, 0 AS side, seq, '' AS kind, visits, "
                                         "amount, line FROM ledger_items"));
    statements.append(QStringLiteral(
        "SELECT coalesce(\"会员卡号\", '') AS card, 1 AS side, _recno AS seq, '' AS kind, "
        "\"充值次数\" AS v, \"充值金额\" AS c, \"累计积分\" AS p, \"刷卡次数\" AS s "
        "FROM records WHERE _deleted = 0"));
    statements.append(QStringLiteral("SELECT coalesce(card, ''), 2, seq, coalesce(kind, ''), "
                                     "visits, cents, points, swipes, visits_after, cents_after, "
                                     "points_after, %1, at, operator, desk, name, note, %2, %3 "
                                     "FROM ledger ORDER BY seq")
                          .arg(opColumn, later("bonus"), later("hash")));
    LedgerCheck check(v, chainStart, digestUpTo.value_or(std::numeric_limits<qint64>::max()));
    int side = 0;
    qint64 lastSeq = std::numeric_limits<qint64>::min();
    bool outOfOrder = false;
    const auto scanned = [&](const store::ResultRow &row) {
        const int rowSide = int(cellWhole(row, 1));
        const qint64 seq = cellWhole(row, 2);
        // The passes over the lines and members need no order; the ledger's must be in seq.
        if (rowSide < side || (rowSide == 2 && seq <= lastSeq)) {
            outOfOrder = true;
            return false;
        }
        side = rowSide;
        if (rowSide == 0) {
            check.line(seq, row);
        } else if (rowSide == 1) {
            check.member(seq, row);
        } else {
            lastSeq = seq;
            check.ledgerRow(seq, row, withOp);
        }
        return true;
    };
    // The rows are read as the backend holds them (no QVariant for each of their cells).
    auto *cursor = dynamic_cast<store::RecordCursor *>(&from);
    if (!cursor) {
        v.status = Status::failure(QStringLiteral("this store cannot read the ledger's check"));
        return v;
    }
    v.status = cursor->querySnapshotRows(path, password, statements, scanned);
    if (v.status && outOfOrder)
        v.status = Status::failure(QStringLiteral("the ledger was not read in seq order"));
    if (!v.status)
        return v;
    check.finish();
    if (digestUpTo)
        v.highestSeq = *digestUpTo;
    v.digest = ledgerchain::digest(v.highestSeq, check.tips);
    return v;
}

// --- the counter ---------------------------------------------------------------------------------

QStringList itemColumns()
{
    return {QStringLiteral("seq"),       QStringLiteral("line"),     QStringLiteral("service"),
            QStringLiteral("stylist"),   QStringLiteral("quantity"), QStringLiteral("price"),
            QStringLiteral("discount"),  QStringLiteral("amount"),   QStringLiteral("visits"),
            QStringLiteral("commission")};
}

namespace {

const QString kInsertItem = QStringLiteral(
    "INSERT INTO ledger_items (seq, line, service, stylist, quantity, price, discount, amount, "
    "visits, commission) VALUES (?,?,?,?,?,?,?,?,?,?)");

// The card's newest ledger row, inside the transaction that wrote it: the files hold the write
// lock, and on the server a row of this card committed by another desk after this transaction's
// snapshot is not visible to it (and would make it fail as a conflict).
Expected<qint64> newestRowOf(const QString &card, const QString &kind)
{
    qint64 seq = 0;
    // A sale's row has the empty card, written as a literal (an empty text may bind as null).
    const bool noCard = card.isEmpty();
    const Status s = rs().query(
        noCard ? QStringLiteral("SELECT max(seq) FROM ledger WHERE card = '' AND kind = ?")
               : QStringLiteral("SELECT max(seq) FROM ledger WHERE card = ? AND kind = ?"),
        noCard ? QVariantList{kind} : QVariantList{card, kind}, [&seq](const QVariantList &row) {
            seq = row.value(0).toLongLong();
            return false;
        });
    if (!s)
        return s;
    if (seq <= 0)
        return Status::failure(QStringLiteral("账目行未找到"));
    return seq;
}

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
    return bonusVisits > 0 ? QStringLiteral("赠送%1次").arg(bonusVisits) : QString();
}

} // namespace

Result swipeWithLines(int recordNumber, const QString &expectedCard, bool countCard,
                      const QString &taken, const QString &swipeCount, const QList<ItemLine> &lines,
                      const Actor &who)
{
    const Outcome bad = countCard ? Outcome::BadCount : Outcome::BadAmount;
    const std::optional<qint64> wanted =
        countCard ? texts::parseWhole(taken) : texts::parseAmount(taken);
    qint64 sum = 0;
    for (const ItemLine &l : lines)
        sum += countCard ? l.visits : l.amount;
    if (!linesAreSound(lines) || !wanted || *wanted != sum)
        return refusedEntry(recordNumber, expectedCard, bad);
    // One operation: the swipe and its lines are kept together or not at all.
    return transactOnMembers([&] {
        Result out = countCard ? swipeVisits(recordNumber, expectedCard, taken, who)
                               : swipeMoney(recordNumber, expectedCard, taken, swipeCount, who);
        if (!out.ok())
            return out;
        const Expected<qint64> seq = newestRowOf(expectedCard, kSwipe);
        if (!seq)
            return failed(seq.status());
        if (Status s = appendLines(seq.value(), lines); !s)
            return failed(s);
        return out;
    });
}

Result sale(const QList<ItemLine> &lines, const Actor &who)
{
    qint64 cash = 0;
    for (const ItemLine &l : lines)
        cash += l.amount;
    if (!linesAreSound(lines) || cash <= 0)
        return refused(Outcome::BadAmount);
    return transact([&] {
        // No card's balances: the balances after stay empty, as the check expects of a sale.
        if (Status s = appendChainedRow(
                {stampNow(), who.operatorName, who.desk, kSale, QStringLiteral(""),
                 QStringLiteral("散客"), qint64(0), qint64(0), qint64(0), qint64(0), QVariant(),
                 QVariant(), QVariant(), QStringLiteral("现金 ") + texts::fromHundredths(cash),
                 currentOperation(), qint64(0)});
            !s)
            return failed(s);
        const Expected<qint64> seq = newestRowOf(QString(), kSale);
        if (!seq)
            return failed(seq.status());
        if (Status s = appendLines(seq.value(), lines); !s)
            return failed(s);
        Result r = refused(Outcome::Done);
        r.after.cents = cash;
        return r;
    });
}

QString linesOfRowQuery()
{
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
    const Expected<QStringList> columns = rs().tableColumns(kItemsTable);
    if (!columns)
        return columns.status();
    if (columns->isEmpty())
        return lines;
    const Status s = rs().query(linesOfRowQuery(), {seq}, [&lines](const QVariantList &row) {
        lines.append(itemLineFromRow(row));
        return true;
    });
    if (!s)
        return s;
    return lines;
}

Result topUpWithBonus(int recordNumber, const QString &expectedCard, bool addVisits,
                      const QString &visits, const QString &amount, qint64 bonusCents,
                      qint64 bonusVisits, const Actor &who)
{
    Outcome why = Outcome::Failed;
    const std::optional<Entered> e = enteredForCredit(addVisits ? visits : QString(), amount, why);
    if (!e)
        return refusedEntry(recordNumber, expectedCard, why);
    if (bonusCents < 0 || bonusVisits < 0 || bonusCents > kMaxStored || bonusVisits > kMaxStored)
        return refusedEntry(recordNumber, expectedCard, Outcome::BadAmount);
    const QList<int> sums = addVisits || bonusVisits > 0
                                ? QList<int>{kVisitsPos, kMoneyPos, kPointsPos}
                                : QList<int>{kMoneyPos, kPointsPos};
    return transactOnMembers([&] {
        Member m;
        Result r;
        if (goToMember(recordNumber, expectedCard, m, r) != Found::Yes)
            return r;
        if (std::optional<Result> bad = unusableStored(m, sums))
            return *bad;
        Balances after = m.balances;
        after.visits += e->visits + bonusVisits;
        after.cents += e->cents + bonusCents;
        after.points += e->points; // points follow the cash paid
        if (!fitsStored(after))
            return refused(after.visits > kMaxStored ? Outcome::BadCount : Outcome::BadAmount);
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
        if (Status s = appendChainedRow({stampNow(), who.operatorName, who.desk, kTopUp, m.card,
                                         m.name, after.visits - before.visits,
                                         after.cents - before.cents, after.points - before.points,
                                         qint64(0), after.visits, after.cents, after.points,
                                         bonusNote(bonusVisits), currentOperation(), bonusCents});
            !s)
            return failed(s);
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = after;
        return r;
    });
}

Result enrolWithBonus(const NewMember &member, qint64 bonusCents, qint64 bonusVisits,
                      const Actor &who)
{
    Outcome why = Outcome::Failed;
    const std::optional<Entered> e = enteredForCredit(
        member.visits, texts::isBlank(member.amount) ? QStringLiteral("0") : member.amount, why);
    if (!e)
        return refused(why);
    if (bonusCents < 0 || bonusVisits < 0)
        return refused(Outcome::BadAmount);
    const Balances after{e->visits + bonusVisits, e->cents + bonusCents, e->points, 0};
    if (!fitsStored(after))
        return refused(after.visits > kMaxStored ? Outcome::BadCount : Outcome::BadAmount);
    NewMember stored = member;
    if (after.visits > 0)
        stored.visits = visitsText(after.visits);
    return transact([&] {
        Expected<QString> holder = holderOf(member.cardNumber);
        if (!holder)
            return failedRead(holder.status());
        if (!holder->isEmpty()) {
            Result r = refused(Outcome::CardHeld);
            r.holderName = holder.value();
            return r;
        }
        if (Status s = addMember(stored, after, who.operatorName); !s)
            return failed(s);
        if (Status s = appendChainedRow(
                {stampNow(), who.operatorName, who.desk, kEnrol, member.cardNumber, member.name,
                 after.visits, after.cents, after.points, qint64(0), after.visits, after.cents,
                 after.points, bonusNote(bonusVisits), currentOperation(), bonusCents});
            !s)
            return failed(s);
        Result r = refused(Outcome::Done);
        r.recordNumber = rs().currentRecord();
        r.after = after;
        return r;
    });
}

// --- a lost card -------------------------------------------------------------------------------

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
        const Balances gone{-b.visits, -b.cents, -b.points, -b.swipes};
        if (Status s = appendRow(kMove, m, gone, {}, kMovedTo + newCard, who); !s)
            return failed(s);
        Member moved = m;
        moved.card = newCard;
        if (Status s = appendRow(kMove, moved, b, b, kMovedFrom + expectedCard, who); !s)
            return failed(s);
        r = refused(Outcome::Done);
        r.recordNumber = recordNumber;
        r.after = b;
        return r;
    });
}

} // namespace md::memberbook
