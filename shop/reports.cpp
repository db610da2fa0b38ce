#include "shop/reports.h"

#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace md::reports {
namespace {

store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

QString stamp(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// One group of ledger rows of one kind: their count and the sums of their changes.
struct Group
{
    QString kind;
    qint64 rows = 0;
    qint64 visits = 0;
    qint64 cents = 0;
    qint64 points = 0;
    qint64 bonus = 0;       // the given part of cents
    qint64 bonusVisits = 0; // the given part of visits
    qint64 sold = 0;        // a sale's lines: the cash received
    Holding paid() const { return {cents - bonus, 0, visits - bonusVisits, 0}; }
    Holding change() const { return {cents - bonus, bonus, visits - bonusVisits, bonusVisits}; }
};

// What one group adds to the figures. Cash taken is what was paid: a top-up's bonus was given,
// not paid; a sale's lines are the cash received; a refund's paid part went back.
Figures figuresOf(const Group &g)
{
    using namespace memberbook;
    Figures f;
    if (g.kind == kSale) {
        f.cashIn = g.sold;
    } else if (g.kind == kEnrol || g.kind == kTopUp) {
        if (g.kind == kEnrol)
            f.newMembers = g.rows;
        f.cashIn = g.cents - g.bonus;
        f.moneyGiven = g.bonus;
        f.visitsSold = g.visits - g.bonusVisits;
        f.visitsGiven = g.bonusVisits;
        f.pointsEarned = g.points;
    } else if (g.kind == kSwipe) {
        f.spent = -g.cents;
        f.spentGiven = -g.bonus;
        f.visitsUsed = -g.visits;
    } else if (g.kind == kExchange) {
        f.pointsExchanged = -g.points;
    } else if (g.kind == kRefund) {
        f.refunded = -(g.cents - g.bonus);
    }
    // Opening balances, imports, modifications, moves and cancellations move no money over the
    // counter.
    return f;
}

// Which columns the ledger has (older files lack the later ones): the sums a read selects.
struct LedgerShape
{
    bool bonus = false;
    bool bonusVisits = false;
    bool method = false;
    bool lines = false;
    QString sum(const QString &column, bool there) const
    {
        return there ? QStringLiteral("sum(coalesce(l.%1, 0))").arg(column) : QStringLiteral("0");
    }
    QString bonusSum() const { return sum(QStringLiteral("bonus"), bonus); }
    QString bonusVisitsSum() const { return sum(QStringLiteral("bonus_visits"), bonusVisits); }
    QString methodColumn() const
    {
        return method ? QStringLiteral("coalesce(l.method, '')") : QStringLiteral("''");
    }
    // A sale's cash: its lines' amounts.
    QString soldSum(const QString &condition) const
    {
        return lines ? QStringLiteral("sum(CASE WHEN %1 l.kind = 'sale' THEN (SELECT "
                                      "sum(i.amount) FROM ledger_items i WHERE i.seq = l.seq) "
                                      "ELSE 0 END)")
                           .arg(condition)
                     : QStringLiteral("0");
    }
};

Expected<LedgerShape> shapeOf(const QString &path, const QString &password)
{
    const Expected<QStringList> ledger =
        rs().tableColumns(path, password, memberbook::kLedgerTable);
    if (!ledger)
        return ledger.status();
    const Expected<QStringList> items = rs().tableColumns(path, password, memberbook::kItemsTable);
    if (!items)
        return items.status();
    LedgerShape s;
    s.bonus = ledger->contains(QStringLiteral("bonus"));
    s.bonusVisits = ledger->contains(QStringLiteral("bonus_visits"));
    s.method = ledger->contains(QStringLiteral("method"));
    s.lines = !items->isEmpty();
    return s;
}

// The card type of the live member holding a card (the first in record order when a card is
// held twice), looked up through the card index; NULL for an empty card or one no live member
// holds.
QString liveTypeOf(const QString &card)
{
    return QStringLiteral("CASE WHEN %1 <> '' THEN (SELECT r.\"会员类型\" FROM records r WHERE "
                          "r.\"会员卡号\" = %1 AND r._deleted = 0 ORDER BY r._recno LIMIT 1) END")
        .arg(card);
}

// The card type a card's rows count under: the live member's holding it; for a card a member was
// moved away from, the type of the card it went to; kCancelledType for a card whose member was
// cancelled; kWalkInType for none. Only the cards no live member holds are looked up here (the
// reads name the others' types themselves).
class CardTypes
{
public:
    CardTypes(const QString &path, const QString &password) : m_path(path), m_password(password) {}

    // Looks up where the cards went (a few statements of many cards), and the types of the cards
    // they went to.
    Status resolve(QSet<QString> cards)
    {
        // Past a few thousand cards one read of every live member costs less than the lookups.
        if (cards.size() > kAllTypesAbove && !m_allLoaded)
            if (Status s = loadAllTypes(); !s)
                return s;
        for (int round = 0; round < 16 && !cards.isEmpty(); ++round) {
            if (Status s = loadTypes(cards); !s)
                return s;
            QSet<QString> moved;
            for (const QString &card : std::as_const(cards))
                if (!m_types.contains(card))
                    moved.insert(card);
            QHash<QString, std::pair<qint64, QString>> movedTo; // card: its last end's seq, where
            if (Status s = inBatches(
                    moved,
                    QStringLiteral("SELECT card, seq, kind, note FROM ledger WHERE card IN (%1) "
                                   "AND kind IN ('move', 'cancel')"),
                    [&movedTo](const QVariantList &row) {
                        const QString card = row.value(0).toString();
                        const qint64 seq = row.value(1).toLongLong();
                        auto it = movedTo.find(card);
                        if (it != movedTo.end() && it->first > seq)
                            return true;
                        const memberbook::MoveLink link =
                            memberbook::moveLink(row.value(2).toString(), row.value(3).toString());
                        movedTo.insert(card, {seq, link.out ? link.otherCard : QString()});
                        return true;
                    });
                !s)
                return s;
            QSet<QString> next;
            for (const QString &card : std::as_const(moved)) {
                const QString to = movedTo.value(card).second;
                m_movedTo.insert(card, to);
                if (!to.isEmpty() && !m_types.contains(to) && !m_movedTo.contains(to))
                    next.insert(to);
            }
            cards = next;
        }
        return Status::success();
    }

    QString typeOf(const QString &card) const
    {
        if (card.isEmpty())
            return kWalkInType;
        QString at = card;
        for (int step = 0; step < 32; ++step) {
            if (const auto it = m_types.constFind(at); it != m_types.cend())
                return it.value();
            at = m_movedTo.value(at);
            if (at.isEmpty())
                break;
        }
        return kCancelledType;
    }

    // Resolves every card of rows whose type the read left open (card first in each).
    template <typename Row> Status resolveAll(const QList<Row> &rows)
    {
        QSet<QString> unknown;
        for (const Row &r : rows)
            if (!r.typed && !r.card.isEmpty() && !m_types.contains(r.card) &&
                !m_movedTo.contains(r.card))
                unknown.insert(r.card);
        return resolve(unknown);
    }

    template <typename Row> QString typeOf(const Row &r) const
    {
        return r.typed ? r.type : typeOf(r.card);
    }

private:
    Status inBatches(const QSet<QString> &cards, const QString &sql,
                     const std::function<bool(const QVariantList &)> &row)
    {
        QStringList batch;
        const auto flush = [&]() -> Status {
            if (batch.isEmpty())
                return Status::success();
            QVariantList binds;
            for (const QString &c : std::as_const(batch))
                binds.append(c);
            QStringList marks(batch.size(), QStringLiteral("?"));
            batch.clear();
            return rs().querySnapshot(m_path, m_password, sql.arg(marks.join(QLatin1Char(','))),
                                      binds, row);
        };
        for (const QString &card : cards) {
            batch.append(card);
            if (batch.size() == 400)
                if (Status s = flush(); !s)
                    return s;
        }
        return flush();
    }

    static constexpr qsizetype kAllTypesAbove = 2000;

    Status loadAllTypes()
    {
        const Status s = rs().querySnapshot(
            m_path, m_password,
            QStringLiteral("SELECT \"会员卡号\", \"会员类型\" FROM records WHERE _deleted = 0 AND "
                           "\"会员卡号\" <> '' ORDER BY _recno"),
            {}, [this](const QVariantList &row) {
                const QString card = row.value(0).toString();
                if (!m_types.contains(card))
                    m_types.insert(card, row.value(1).toString());
                return true;
            });
        m_allLoaded = s.ok();
        return s;
    }

    // The live members' types of cards (the first in record order where a card is held twice).
    Status loadTypes(const QSet<QString> &cards)
    {
        if (m_allLoaded)
            return Status::success(); // a card not known now has no live member
        QSet<QString> ask;
        for (const QString &card : cards)
            if (!m_types.contains(card))
                ask.insert(card);
        return inBatches(ask,
                         QStringLiteral("SELECT \"会员卡号\", \"会员类型\" FROM records WHERE "
                                        "_deleted = 0 AND \"会员卡号\" IN (%1) ORDER BY _recno"),
                         [this](const QVariantList &row) {
                             const QString card = row.value(0).toString();
                             if (!m_types.contains(card))
                                 m_types.insert(card, row.value(1).toString());
                             return true;
                         });
    }

    QString m_path, m_password;
    bool m_allLoaded = false;
    QHash<QString, QString> m_types;
    QHash<QString, QString> m_movedTo; // "" where a cancel (or nothing) ended the card
};

Group groupOf(const QVariantList &row, int first)
{
    Group g;
    g.kind = row.value(first).toString();
    g.rows = row.value(first + 1).toLongLong();
    g.visits = row.value(first + 2).toLongLong();
    g.cents = row.value(first + 3).toLongLong();
    g.points = row.value(first + 4).toLongLong();
    g.bonus = row.value(first + 5).toLongLong();
    g.bonusVisits = row.value(first + 6).toLongLong();
    g.sold = row.value(first + 7).toLongLong();
    return g;
}

// The same sums named, for a read grouped again outside, and their sums there.
QString namedSums(const LedgerShape &shape)
{
    return QStringLiteral("count(*) AS n, sum(l.visits) AS visits, sum(l.cents) AS cents, "
                          "sum(l.points) AS points, %1 AS bonus, %2 AS bonus_visits, %3 AS sold")
        .arg(shape.bonusSum(), shape.bonusVisitsSum(), shape.soldSum(QString()));
}
const QString kOuterSums =
    QStringLiteral("sum(g.n), sum(g.visits), sum(g.cents), sum(g.points), sum(g.bonus), "
                   "sum(g.bonus_visits), sum(g.sold)");

// The columns the outer reads start with: whether the read named the type, the card (only where
// it did not), the type.
const QString kTypeColumns = QStringLiteral(
    "CASE WHEN g.card_type IS NULL THEN 0 ELSE 1 END, CASE WHEN g.card_type IS NULL THEN "
    "g.card ELSE '' END, coalesce(g.card_type, '')");

} // namespace

Figures &Figures::operator+=(const Figures &o)
{
    newMembers += o.newMembers;
    cashIn += o.cashIn;
    spent += o.spent;
    visitsSold += o.visitsSold;
    visitsUsed += o.visitsUsed;
    pointsEarned += o.pointsEarned;
    pointsExchanged += o.pointsExchanged;
    moneyGiven += o.moneyGiven;
    spentGiven += o.spentGiven;
    visitsGiven += o.visitsGiven;
    refunded += o.refunded;
    return *this;
}

Holding &Holding::operator+=(const Holding &o)
{
    paidMoney += o.paidMoney;
    givenMoney += o.givenMoney;
    paidVisits += o.paidVisits;
    givenVisits += o.givenVisits;
    return *this;
}

Holding &Holding::operator-=(const Holding &o)
{
    paidMoney -= o.paidMoney;
    givenMoney -= o.givenMoney;
    paidVisits -= o.paidVisits;
    givenVisits -= o.givenVisits;
    return *this;
}

Holding operator+(Holding a, const Holding &b)
{
    return a += b;
}

Holding operator-(Holding a, const Holding &b)
{
    return a -= b;
}

Holding Movements::expectedClosing() const
{
    return opening + putOn + carried - consumed - refunded - writtenOff;
}

Movements &Movements::operator+=(const Movements &o)
{
    opening += o.opening;
    putOn += o.putOn;
    consumed += o.consumed;
    refunded += o.refunded;
    writtenOff += o.writtenOff;
    carried += o.carried;
    closing += o.closing;
    return *this;
}

MethodTakings &MethodTakings::operator+=(const MethodTakings &o)
{
    paidOnto += o.paidOnto;
    sales += o.sales;
    refunds += o.refunds;
    return *this;
}

bool Reconciliation::holds() const
{
    for (const Movements &m : byCardType)
        if (!m.holds())
            return false;
    return total.holds() && methods.paidOnto == total.putOn.paidMoney;
}

QString methodName(const QString &stored)
{
    return stored.isEmpty() ? QStringLiteral("（未记录）") : stored;
}

Period periodOf(Span span, const QDate &today)
{
    switch (span) {
    case Span::Today:
        return {today, today};
    case Span::ThisWeek: // weeks start on Monday
        return {today.addDays(1 - today.dayOfWeek()), today};
    case Span::ThisMonth:
        return {QDate(today.year(), today.month(), 1), today};
    case Span::LastMonth: {
        const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
        return {first, first.addMonths(1).addDays(-1)};
    }
    }
    return {today, today};
}

Expected<Takings> takings(const QString &path, const QString &password, const Period &period,
                          const QString &operatorName, const std::atomic_bool *cancel)
{
    if (!period.from.isValid() || !period.to.isValid() || period.to < period.from)
        return Status::failure(QStringLiteral("日期范围不正确"));
    Takings t;
    t.period = period;
    for (QDate d = period.from; d <= period.to; d = d.addDays(1))
        t.byDay.insert(d, Figures());

    const Expected<LedgerShape> shape = shapeOf(path, password);
    if (!shape)
        return shape.status();
    // The period's rows through their time index, grouped by day, operator, card and kind, each
    // card named by its live member's type through the card index, then grouped by type: only the
    // cards no live member holds come back one by one (named afterwards: a card moved away names
    // the card it went to).
    QString inner = QStringLiteral("SELECT substr(l.at, 1, 10) AS day, l.operator AS op_name, "
                                   "coalesce(l.card, '') AS card, l.kind AS kind, ") +
                    liveTypeOf(QStringLiteral("l.card")) + QStringLiteral(" AS card_type, ") +
                    namedSums(*shape) +
                    QStringLiteral(" FROM ledger l WHERE l.at >= ? AND l.at < ?");
    QVariantList binds{stamp(period.from), stamp(period.to.addDays(1))};
    if (!operatorName.isEmpty()) {
        inner += QStringLiteral(" AND l.operator = ?");
        binds.append(operatorName);
    }
    inner += QStringLiteral(" GROUP BY substr(l.at, 1, 10), l.operator, l.card, l.kind");
    const QString sql = QStringLiteral("SELECT g.day, g.op_name, ") + kTypeColumns +
                        QStringLiteral(", g.kind, ") + kOuterSums + QStringLiteral(" FROM (") +
                        inner + QStringLiteral(") g GROUP BY 1, 2, 3, 4, 5, 6");
    struct Row
    {
        QDate day;
        QString operatorName;
        bool typed = false;
        QString card;
        QString type;
        Figures figures;
    };
    QList<Row> rows;
    bool cancelled = false;
    const Status s = rs().querySnapshot(path, password, sql, binds, [&](const QVariantList &row) {
        if (cancel && cancel->load()) {
            cancelled = true;
            return false;
        }
        rows.append({QDate::fromString(row.value(0).toString(), Qt::ISODate),
                     row.value(1).toString(), row.value(2).toInt() == 1, row.value(3).toString(),
                     row.value(4).toString(), figuresOf(groupOf(row, 5))});
        return true;
    });
    if (!s)
        return s;
    if (cancelled)
        return Status::failure(QStringLiteral("已取消"));
    CardTypes types(path, password);
    if (Status r = types.resolveAll(rows); !r)
        return r;
    for (const Row &r : std::as_const(rows)) {
        t.total += r.figures;
        t.byOperator[r.operatorName] += r.figures;
        t.byCardType[types.typeOf(r)] += r.figures;
        if (t.byDay.contains(r.day))
            t.byDay[r.day] += r.figures;
    }
    return t;
}

Expected<Liabilities> liabilities(const QString &path, const QString &password)
{
    Liabilities l;
    const Status s = rs().querySnapshot(
        path, password,
        QStringLiteral("SELECT \"会员类型\", count(*), sum(md_whole(\"充值次数\")), "
                       "sum(md_hundredths(\"充值金额\")), sum(md_hundredths(\"累计积分\")) "
                       "FROM records WHERE _deleted = 0 GROUP BY \"会员类型\""),
        {}, [&l](const QVariantList &row) {
            const QString type = row.value(0).toString();
            const qint64 members = row.value(1).toLongLong();
            l.members[type] += members;
            l.memberCount += members;
            if (type == memberdb::kCountCard)
                l.visitsOutstanding += row.value(2).toLongLong();
            if (type == memberdb::kStoredValueCard || type == memberdb::kVipCard)
                l.storedValue += row.value(3).toLongLong();
            l.pointsOutstanding += row.value(4).toLongLong();
            return true;
        });
    if (!s)
        return s;
    return l;
}

namespace {

// A group of ledger rows as the books read them: the card's type where the read named it, else
// the card; the method and kind for the period's rows.
struct ScanRow
{
    bool typed = false;
    QString card;
    QString type;
    QString method;
    bool inPeriod = false;
    Group group;
    bool walkIn() const { return !typed && card.isEmpty(); }
};

Expected<QList<ScanRow>> readGroups(const QString &path, const QString &password,
                                    const QString &sql, const QVariantList &binds, bool inPeriod,
                                    const std::atomic_bool *cancel)
{
    QList<ScanRow> rows;
    bool cancelled = false;
    const Status s = rs().querySnapshot(path, password, sql, binds, [&](const QVariantList &row) {
        if (cancel && cancel->load()) {
            cancelled = true;
            return false;
        }
        ScanRow r;
        r.typed = row.value(0).toInt() == 1;
        r.card = row.value(1).toString();
        r.type = row.value(2).toString();
        r.inPeriod = inPeriod;
        if (inPeriod) {
            r.method = row.value(3).toString();
            r.group = groupOf(row, 4);
        } else {
            r.group.visits = row.value(3).toLongLong();
            r.group.cents = row.value(4).toLongLong();
            r.group.bonus = row.value(5).toLongLong();
            r.group.bonusVisits = row.value(6).toLongLong();
        }
        rows.append(std::move(r));
        return true;
    });
    if (!s)
        return s;
    if (cancelled)
        return Status::failure(QStringLiteral("已取消"));
    return rows;
}

// --- the holdings kept at the first moment of recent months -----------------------------------
// Summing every row before a period's start costs a read of the whole ledger; the files keep what
// each card held at the first moment of this month and the last (table ledger_holdings, per card,
// with ledger_holdings_made naming the highest row each month's sums cover). A period starting at
// or after a kept month reads that month's holdings, the rows from it to the period's start, and
// any row written after the holdings were kept with a time before them (a desk whose clock was
// behind): the same sums as every row before the start. `--verify` checks them against the rows.

QDate monthStart(const QDate &day)
{
    return QDate(day.year(), day.month(), 1);
}

struct Kept
{
    QString month; // its first day
    qint64 upto = 0;
};

Expected<QList<Kept>> keptMonths(const QString &path, const QString &password)
{
    QList<Kept> months;
    if (store::RecordStore::usingServer())
        return months;
    const Expected<QStringList> columns =
        rs().tableColumns(path, password, memberbook::kKeptMonthsTable);
    if (!columns || columns->isEmpty())
        return columns ? Expected<QList<Kept>>(months) : Expected<QList<Kept>>(columns.status());
    const Status s = rs().querySnapshot(
        path, password,
        QStringLiteral("SELECT month, upto FROM ledger_holdings_made ORDER BY month"), {},
        [&months](const QVariantList &row) {
            months.append({row.value(0).toString(), row.value(1).toLongLong()});
            return true;
        });
    if (!s)
        return s;
    return months;
}

// A ledger row's changes of visits, money and their given parts, as the kept holdings hold them.
QString rowCells(const LedgerShape &shape)
{
    return QStringLiteral("l.card, l.visits, l.cents, %1, %2")
        .arg(shape.bonus ? QStringLiteral("coalesce(l.bonus, 0)") : QStringLiteral("0"),
             shape.bonusVisits ? QStringLiteral("coalesce(l.bonus_visits, 0)")
                               : QStringLiteral("0"));
}

// The rows that move the holdings kept at ?1 (covering rows to ?3) to the first moment of ?2:
// the rows from ?1 to ?2, and rows written later with a time before ?1. Unsummed.
QString movesSinceKeptSql(const LedgerShape &shape)
{
    const QString cells = rowCells(shape);
    return QStringLiteral("SELECT ") + cells +
           QStringLiteral(" FROM ledger l WHERE l.card <> '' AND l.at >= ?1 AND l.at < ?2 "
                          "UNION ALL SELECT ") +
           cells +
           QStringLiteral(" FROM ledger l NOT INDEXED WHERE l.card <> '' AND l.seq > ?3 "
                          "AND l.at < ?1");
}

// The same with the kept holdings themselves, per card: the holdings at ?2.
QString fromKeptSql(const LedgerShape &shape)
{
    return QStringLiteral("SELECT card, visits, cents, bonus, bonus_visits FROM ledger_holdings "
                          "WHERE month = ?1 UNION ALL ") +
           movesSinceKeptSql(shape);
}

QString typeChangingKindsList()
{
    using namespace memberbook;
    return QStringLiteral("'%1', '%2', '%3', '%4', '%5'")
        .arg(kEnrol, kImport, kOpen, kCancel, kMove);
}

// The holdings at ?2 from those kept at ?1, as the books read them: summed by the card type kept
// with each card where no row since the keeping can have changed it; per card, to be named
// apart, for the cards whose type was not known then or may have changed since, and for the rows
// of cards not kept at all.
QString keptOpeningSql(const LedgerShape &shape)
{
    return QStringLiteral(
               "WITH changed AS (SELECT DISTINCT l.card FROM ledger l NOT INDEXED WHERE l.seq > ?3 "
               "AND l.kind IN (%1)), moves(card, visits, cents, bonus, bonus_visits) AS (")
               .arg(typeChangingKindsList()) +
           movesSinceKeptSql(shape) +
           QStringLiteral(
               "), parts AS (SELECT h.card AS card, h.card_type AS card_type, h.visits AS visits, "
               "h.cents AS cents, h.bonus AS bonus, h.bonus_visits AS bonus_visits FROM "
               "ledger_holdings h WHERE h.month = ?1 UNION ALL SELECT m.card, (SELECT h.card_type "
               "FROM ledger_holdings h WHERE h.month = ?1 AND h.card = m.card), m.visits, "
               "m.cents, m.bonus, m.bonus_visits FROM moves m) "
               "SELECT 1, '', card_type, sum(visits), sum(cents), sum(bonus), sum(bonus_visits) "
               "FROM parts WHERE card_type IS NOT NULL AND card NOT IN changed GROUP BY card_type "
               "UNION ALL SELECT 0, card, '', visits, cents, bonus, bonus_visits FROM parts "
               "WHERE card_type IS NULL OR card IN changed");
}

// What the cards held at the first moment of day, by type: every row before it summed per card
// through the ledger's covering index of the running sums (no row of the table itself is read),
// each card named by its live member's type, then summed by type.
QString openingSql(const LedgerShape &shape)
{
    const QString inner =
        QStringLiteral("SELECT l.card AS card, ") + liveTypeOf(QStringLiteral("l.card")) +
        QStringLiteral(" AS card_type, sum(l.visits) AS visits, sum(l.cents) AS cents, %1 AS "
                       "bonus, %2 AS bonus_visits FROM ledger l WHERE l.card <> '' AND l.at < ? "
                       "GROUP BY l.card")
            .arg(shape.bonusSum(), shape.bonusVisitsSum());
    const QString sql = QStringLiteral("SELECT ") + kTypeColumns +
                        QStringLiteral(", sum(g.visits), sum(g.cents), sum(g.bonus), "
                                       "sum(g.bonus_visits) FROM (") +
                        inner + QStringLiteral(") g GROUP BY 1, 2, 3");
    return sql;
}

Expected<QList<ScanRow>> openingGroups(const QString &path, const QString &password,
                                       const LedgerShape &shape, const QDate &day,
                                       const std::atomic_bool *cancel)
{
    const Expected<QList<Kept>> kept = keptMonths(path, password);
    if (!kept)
        return kept.status();
    const QString at = stamp(day);
    for (auto it = kept->crbegin(); it != kept->crend(); ++it) {
        if (it->month > at)
            continue;
        return readGroups(path, password, keptOpeningSql(shape), {it->month, at, it->upto}, false,
                          cancel);
    }
    return readGroups(path, password, openingSql(shape), {stamp(day)}, false, cancel);
}

// The period's rows through their time index, per card type, method and kind.
QString periodSql(const LedgerShape &shape)
{
    const QString inner =
        QStringLiteral("SELECT coalesce(l.card, '') AS card, ") +
        liveTypeOf(QStringLiteral("l.card")) +
        QStringLiteral(" AS card_type, %1 AS method, l.kind AS kind, ").arg(shape.methodColumn()) +
        namedSums(shape) +
        QStringLiteral(" FROM ledger l WHERE l.at >= ? AND l.at < ? GROUP BY l.card, %1, l.kind")
            .arg(shape.methodColumn());
    const QString sql = QStringLiteral("SELECT ") + kTypeColumns +
                        QStringLiteral(", g.method, g.kind, ") + kOuterSums +
                        QStringLiteral(" FROM (") + inner +
                        QStringLiteral(") g GROUP BY 1, 2, 3, 4, 5");
    return sql;
}

Expected<QList<ScanRow>> periodGroups(const QString &path, const QString &password,
                                      const LedgerShape &shape, const QDate &from, const QDate &end,
                                      const std::atomic_bool *cancel)
{
    return readGroups(path, password, periodSql(shape), {stamp(from), stamp(end)}, true, cancel);
}

// Where one period group's change goes among the movements.
void classify(const Group &g, Movements &m)
{
    using namespace memberbook;
    const Holding change = g.change();
    if (g.kind == kEnrol || g.kind == kTopUp) {
        m.putOn += change;
    } else if (g.kind == kSwipe) {
        m.consumed -= change;
    } else if (g.kind == kRefund) {
        // The paid part goes back to the member; what was given is written off with it.
        m.refunded -= g.paid();
        m.writtenOff -= Holding{0, change.givenMoney, 0, change.givenVisits};
    } else if (g.kind == kCancel) {
        m.writtenOff -= change;
    } else if (g.kind != kSale) {
        m.carried += change;
    }
}

} // namespace

Expected<Reconciliation> reconcile(const QString &path, const QString &password,
                                   const Period &period, const std::atomic_bool *cancel)
{
    if (!period.from.isValid() || !period.to.isValid() || period.to < period.from)
        return Status::failure(QStringLiteral("日期范围不正确"));
    const Expected<LedgerShape> shape = shapeOf(path, password);
    if (!shape)
        return shape.status();
    // The holdings at the period's first moment, then its rows; the closing holdings are both.
    const Expected<QList<ScanRow>> opening =
        openingGroups(path, password, *shape, period.from, cancel);
    if (!opening)
        return opening.status();
    const Expected<QList<ScanRow>> during =
        periodGroups(path, password, *shape, period.from, period.to.addDays(1), cancel);
    if (!during)
        return during.status();
    QList<ScanRow> rows = opening.value();
    rows.append(during.value());
    CardTypes types(path, password);
    if (Status r = types.resolveAll(rows); !r)
        return r;
    Reconciliation rec;
    rec.period = period;
    for (const ScanRow &r : std::as_const(rows)) {
        const Holding change = r.group.change();
        if (r.walkIn()) { // sales to customers without a card: takings, no holdings
            if (r.group.kind == memberbook::kSale && r.group.sold != 0)
                rec.byMethod[r.method].sales += r.group.sold;
            continue;
        }
        Movements &m = rec.byCardType[types.typeOf(r)];
        if (!r.inPeriod) {
            m.opening += change;
            m.closing += change;
            continue;
        }
        m.closing += change;
        classify(r.group, m);
        // Money that changed hands, by its method (a refund's write-off of the given part moved
        // none).
        const qint64 paid = r.group.cents - r.group.bonus;
        if (paid != 0 && (r.group.kind == memberbook::kEnrol || r.group.kind == memberbook::kTopUp))
            rec.byMethod[r.method].paidOnto += paid;
        else if (paid != 0 && r.group.kind == memberbook::kRefund)
            rec.byMethod[r.method].refunds -= paid;
    }
    for (const Movements &m : std::as_const(rec.byCardType))
        rec.total += m;
    for (const MethodTakings &t : std::as_const(rec.byMethod))
        rec.methods += t;
    return rec;
}

QString liveCardTypeSql(const QString &card)
{
    return liveTypeOf(card);
}

QString typeChangingKinds()
{
    return typeChangingKindsList();
}

Status keepMonthHoldings(const QString &path, const QString &password, const QDate &today)
{
    if (store::RecordStore::usingServer() || !today.isValid())
        return Status::success();
    const Expected<QStringList> ledger =
        rs().tableColumns(path, password, memberbook::kLedgerTable);
    if (!ledger || ledger->isEmpty())
        return ledger.status();
    const Expected<LedgerShape> shape = shapeOf(path, password);
    if (!shape)
        return shape.status();
    const Expected<QList<Kept>> kept = keptMonths(path, password);
    if (!kept)
        return kept.status();
    const QString oldest = stamp(monthStart(today).addMonths(-1));
    QList<QString> wanted{oldest, stamp(monthStart(today))};
    QList<store::RecordStore::Statement> statements{
        {QStringLiteral("CREATE TABLE IF NOT EXISTS ledger_holdings (month TEXT NOT NULL, card "
                        "TEXT NOT NULL, card_type TEXT, visits INTEGER NOT NULL, cents INTEGER NOT "
                        "NULL, bonus "
                        "INTEGER NOT NULL, bonus_visits INTEGER NOT NULL, PRIMARY KEY (month, "
                        "card))"),
         {}},
        {QStringLiteral("CREATE TABLE IF NOT EXISTS ledger_holdings_made (month TEXT PRIMARY KEY, "
                        "upto INTEGER NOT NULL, made TEXT NOT NULL)"),
         {}}};
    // Each month from the one kept before it where there is one (only the rows since), else from
    // every earlier row; a month another desk kept meanwhile is left as it is.
    std::optional<Kept> before;
    for (const Kept &k : *kept)
        if (k.month < oldest)
            before = k;
    const QString notYet =
        QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM ledger_holdings_made WHERE month = ?1)");
    bool changed = false;
    for (const QString &month : wanted) {
        const auto known = std::find_if(kept->cbegin(), kept->cend(),
                                        [&month](const Kept &k) { return k.month == month; });
        if (known != kept->cend()) {
            before = *known;
            continue;
        }
        changed = true;
        if (before) {
            statements.append(
                {QStringLiteral("INSERT INTO ledger_holdings SELECT ?2, k.card, ") +
                     liveTypeOf(QStringLiteral("k.card")) +
                     QStringLiteral(", sum(k.visits), sum(k.cents), sum(k.bonus), "
                                    "sum(k.bonus_visits) FROM (") +
                     fromKeptSql(*shape) +
                     QStringLiteral(") AS k WHERE NOT EXISTS (SELECT 1 FROM ledger_holdings_made "
                                    "WHERE month = ?2) GROUP BY k.card"),
                 {before->month, month, before->upto}});
        } else {
            statements.append(
                {QStringLiteral("INSERT INTO ledger_holdings SELECT ?1, l.card, ") +
                     liveTypeOf(QStringLiteral("l.card")) +
                     QStringLiteral(", sum(l.visits), sum(l.cents), %1, %2 FROM ledger l WHERE "
                                    "l.card <> '' AND l.at < ?1 AND NOT EXISTS (SELECT 1 FROM "
                                    "ledger_holdings_made WHERE month = ?1) GROUP BY l.card")
                         .arg(shape->bonusSum(), shape->bonusVisitsSum()),
                 {month}});
        }
        // The highest row the sums cover: inside the write, no row can come between.
        statements.append({QStringLiteral("INSERT INTO ledger_holdings_made (month, upto, made) "
                                          "SELECT ?1, coalesce(max(seq), 0), ?2 FROM ledger") +
                               notYet,
                           {month, memberbook::stampNow()}});
        // The next month starts from this one's sums, which cover every row there is: inside
        // the write no row comes after them.
        before = Kept{month, std::numeric_limits<qint64>::max()};
    }
    bool dropping = false;
    for (const Kept &k : *kept)
        dropping = dropping || k.month < oldest;
    if (!changed && !dropping)
        return Status::success();
    statements.append({QStringLiteral("DELETE FROM ledger_holdings WHERE month < ?1"), {oldest}});
    statements.append(
        {QStringLiteral("DELETE FROM ledger_holdings_made WHERE month < ?1"), {oldest}});
    return rs().executeApart(path, password, statements);
}

Expected<QMap<QString, Holding>> holdingsAsOf(const QString &path, const QString &password,
                                              const QDate &day)
{
    if (!day.isValid())
        return Status::failure(QStringLiteral("日期不正确"));
    const Expected<LedgerShape> shape = shapeOf(path, password);
    if (!shape)
        return shape.status();
    const Expected<QList<ScanRow>> rows = openingGroups(path, password, *shape, day, nullptr);
    if (!rows)
        return rows.status();
    CardTypes types(path, password);
    if (Status r = types.resolveAll(*rows); !r)
        return r;
    QMap<QString, Holding> out;
    for (const ScanRow &r : *rows)
        out[types.typeOf(r)] += r.group.change();
    return out;
}

Expected<QStringList> booksPlans(const QString &path, const QString &password, const Period &period)
{
    const Expected<LedgerShape> shape = shapeOf(path, password);
    if (!shape)
        return shape.status();
    const QString explain = store::RecordStore::usingServer()
                                ? QStringLiteral("EXPLAIN ")
                                : QStringLiteral("EXPLAIN QUERY PLAN ");
    const QVariantList opening{stamp(period.from)};
    const QVariantList during{stamp(period.from), stamp(period.to.addDays(1))};
    QStringList plans;
    for (const auto &[sql, binds] :
         {std::pair{openingSql(*shape), opening}, std::pair{periodSql(*shape), during}}) {
        QStringList lines;
        const Status s = rs().querySnapshot(path, password, explain + sql, binds,
                                            [&lines](const QVariantList &row) {
                                                lines.append(row.last().toString());
                                                return true;
                                            });
        if (!s)
            return s;
        plans.append(lines.join(QLatin1Char('\n')));
    }
    return plans;
}

} // namespace md::reports
