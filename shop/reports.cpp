#include "shop/reports.h"

#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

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

// What one group of ledger rows of one kind adds to the figures. Cash taken is what was paid: a
// top-up's bonus was given, not paid; a sale's lines are the cash received.
Figures figuresOf(const QString &kind, qint64 rows, qint64 visits, qint64 cents, qint64 points,
                  qint64 bonus = 0, qint64 sold = 0)
{
    using namespace memberbook;
    Figures f;
    if (kind == kSale) {
        f.cashIn = sold;
    } else if (kind == kEnrol || kind == kTopUp) {
        if (kind == kEnrol)
            f.newMembers = rows;
        f.cashIn = cents - bonus;
        f.visitsSold = visits;
        f.pointsEarned = points;
    } else if (kind == kSwipe) {
        f.spent = -cents;
        f.visitsUsed = -visits;
    } else if (kind == kExchange) {
        f.pointsExchanged = -points;
    }
    // Opening balances, imports, modifications and cancellations move no money over the
    // counter.
    return f;
}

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
    return *this;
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

    // A file from before the counter has neither bonuses nor lines.
    const Expected<QStringList> ledgerColumns =
        rs().tableColumns(path, password, QStringLiteral("ledger"));
    if (!ledgerColumns)
        return ledgerColumns.status();
    const Expected<QStringList> lineColumns =
        rs().tableColumns(path, password, QStringLiteral("ledger_items"));
    if (!lineColumns)
        return lineColumns.status();
    const bool withBonus = ledgerColumns->contains(QStringLiteral("bonus"));
    const bool withLines = !lineColumns->isEmpty();
    // The card type comes from the live members holding the card (the first in record order
    // when a card is held twice); the ledger's rows are found through their time index, and a
    // sale's lines through their row.
    QString sql =
        QStringLiteral(
            "SELECT substr(l.at, 1, 10), l.operator, coalesce(m.type, ?), l.kind, count(*), "
            "sum(l.visits), sum(l.cents), sum(l.points), %1, %2 FROM ledger l ")
            .arg(withBonus ? QStringLiteral("sum(coalesce(l.bonus, 0))") : QStringLiteral("0"),
                 withLines ? QStringLiteral("sum(CASE WHEN l.kind = 'sale' THEN (SELECT "
                                            "sum(i.amount) FROM ledger_items i WHERE i.seq = "
                                            "l.seq) ELSE 0 END)")
                           : QStringLiteral("0")) +
        QStringLiteral(
            "LEFT JOIN (SELECT card, type FROM (SELECT \"会员卡号\" AS card, \"会员类型\" AS type, "
            "row_number() OVER (PARTITION BY \"会员卡号\" ORDER BY _recno) AS n FROM records "
            "WHERE _deleted = 0) numbered WHERE n = 1) m ON m.card = l.card "
            "WHERE l.at >= ? AND l.at < ?");
    QVariantList binds{kCancelledType, stamp(period.from), stamp(period.to.addDays(1))};
    if (!operatorName.isEmpty()) {
        sql += QStringLiteral(" AND l.operator = ?");
        binds.append(operatorName);
    }
    sql += QStringLiteral(" GROUP BY 1, 2, 3, 4");
    bool cancelled = false;
    const Status s = rs().querySnapshot(path, password, sql, binds, [&](const QVariantList &row) {
        if (cancel && cancel->load()) {
            cancelled = true;
            return false;
        }
        const QDate day = QDate::fromString(row.value(0).toString(), Qt::ISODate);
        const Figures f =
            figuresOf(row.value(3).toString(), row.value(4).toLongLong(), row.value(5).toLongLong(),
                      row.value(6).toLongLong(), row.value(7).toLongLong(),
                      row.value(8).toLongLong(), row.value(9).toLongLong());
        t.total += f;
        t.byOperator[row.value(1).toString()] += f;
        t.byCardType[row.value(2).toString()] += f;
        if (t.byDay.contains(day))
            t.byDay[day] += f;
        return true;
    });
    if (!s)
        return s;
    if (cancelled)
        return Status::failure(QStringLiteral("已取消"));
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

} // namespace md::reports
