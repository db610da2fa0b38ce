/*
 * Builds and runs reads of the ledger table. A Selection holds WHERE conditions with their bound
 * values, made by ofLedger (a filter, the viewer's rights and a period span) or by ofCard (one
 * card). readRows runs a Selection as a series of descending slices, each its own snapshot query
 * that starts just below the last row already handed out, and decodes every result into a Row for
 * the caller's callback. periodSpan turns a Period into half-open bounds in the stored stamp
 * format. operatorNames gathers distinct operators over fixed windows of seq, and amountText and
 * countText format figures for display.
 */
#include "shop/ledgerquery.h"

#include "core/texts.h"
#include "shop/memberbook.h"
#include "store/recordstore.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace md::ledger {
namespace {

// Stored stamps use this fixed-width format, so comparing them as text orders them in time; every
// span bound must use it as well.
const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// %1 fills the sixteenth column with either method or an empty literal, as chosen in readRows;
// decode reads the columns by these positions, so a change to the order must be made in both
// places.
const QString kSelect = QStringLiteral(
    "SELECT seq, at, operator, desk, kind, card, name, visits, cents, points, swipes, "
    "visits_after, cents_after, points_after, note, %1 FROM ledger");

// Slices of the commit order the operator list is read in: each a short read of its own.
constexpr qint64 kNameSlice = 100000;

// Midnight at the start of the day, as a stamp, so it can serve as an inclusive lower bound or an
// exclusive upper bound.
QString startOf(const QDate &day)
{
    return QDateTime(day, QTime(0, 0)).toString(kStampFormat);
}

// Positions 0 to 15 match kSelect, with method last.
Row decode(const store::RecordStore::SqlRow &r)
{
    Row row;
    row.seq = r.value(0).toLongLong();
    row.at = r.value(1).toString();
    row.operatorName = r.value(2).toString();
    row.desk = r.value(3).toString();
    row.kind = r.value(4).toString();
    row.card = r.value(5).toString();
    row.name = r.value(6).toString();
    row.visits = r.value(7).toLongLong();
    row.cents = r.value(8).toLongLong();
    row.points = r.value(9).toLongLong();
    row.swipes = r.value(10).toLongLong();
    row.visitsAfter = r.value(11).toLongLong();
    row.centsAfter = r.value(12).toLongLong();
    row.pointsAfter = r.value(13).toLongLong();
    row.note = r.value(14).toString();
    row.method = r.value(15).toString();
    return row;
}

} // namespace

// Adds up only the changes, never the after-balances, and counts each row added.
void Totals::add(const Row &row)
{
    ++rows;
    visits += row.visits;
    cents += row.cents;
    points += row.points;
    swipes += row.swipes;
}

QString amountText(qint64 hundredths, bool signedChange)
{
    // Built from the integer: sums of many rows stay exact where a double would round.
    const quint64 magnitude = hundredths < 0 ? 0 - quint64(hundredths) : quint64(hundredths);
    QString text = QString::number(magnitude / 100);
    if (const quint64 fraction = magnitude % 100; fraction != 0) {
        text += QLatin1Char('.');
        // A fraction ending in zero drops that zero: 1250 gives 12 and a fraction of 50, shown as
        // "12.5", while 10000 has no fraction and shows as "100".
        text += fraction % 10 == 0 ? QString::number(fraction / 10)
                                   : QString::number(fraction).rightJustified(2, u'0');
    }
    // Zero never gets a sign, even when the change is signed.
    if (hundredths < 0)
        text.prepend(QLatin1Char('-'));
    else if (signedChange && hundredths > 0)
        text.prepend(QLatin1Char('+'));
    return text;
}

QString countText(qint64 count, bool signedChange)
{
    QString text = QString::number(count);
    if (signedChange && count > 0)
        text.prepend(QLatin1Char('+'));
    return text;
}

Span periodSpan(Period period, const QDate &today, const QDate &first, const QDate &last)
{
    switch (period) {
    case Period::Today:
        return {startOf(today), startOf(today.addDays(1))};
    case Period::Yesterday:
        return {startOf(today.addDays(-1)), startOf(today)};
    case Period::ThisWeek: {
        // dayOfWeek runs from 1 (Monday) to 7 (Sunday). On a Wednesday (3) this steps back 2 days,
        // and the span covers 7 whole days from that Monday.
        const QDate monday = today.addDays(1 - today.dayOfWeek());
        return {startOf(monday), startOf(monday.addDays(7))};
    }
    case Period::ThisMonth: {
        const QDate firstDay(today.year(), today.month(), 1);
        return {startOf(firstDay), startOf(firstDay.addMonths(1))};
    }
    case Period::Range: {
        QDate from = first.isValid() ? first : today;
        QDate to = last.isValid() ? last : today;
        if (from > to)
            std::swap(from, to);
        // The end is the start of the day after "to", so the last day is included in full.
        return {startOf(from), startOf(to.addDays(1))};
    }
    }
    // Reached only by a value outside the enum; gives an empty span.
    return {};
}

QDate today()
{
    // Parses memberbook's stamp back with the same format, so a clock set through setClock moves
    // this date as well.
    return QDateTime::fromString(memberbook::stampNow(), kStampFormat).date();
}

Selection Selection::ofLedger(const Filter &filter, const Viewer &viewer, const QDate &today)
{
    Selection s;
    s.m_order = Order::ByTime;
    const Span span = periodSpan(filter.period, today, filter.first, filter.last);
    s.m_conditions << QStringLiteral("at >= ?") << QStringLiteral("at < ?");
    s.m_binds << span.from << span.to;
    if (!viewer.superAdministrator) {
        // Whatever the filter says: a business administrator's own rows only, and a viewer
        // without a name sees nothing.
        if (viewer.operatorName.isEmpty()) {
            // The condition "0" matches no row, so such a viewer reads nothing.
            s.m_conditions << QStringLiteral("0");
        } else {
            s.m_conditions << QStringLiteral("operator = ?");
            s.m_binds << viewer.operatorName;
        }
    } else if (!filter.operatorName.isEmpty()) {
        s.m_conditions << QStringLiteral("operator = ?");
        s.m_binds << filter.operatorName;
    }
    if (!filter.kind.isEmpty()) {
        s.m_conditions << QStringLiteral("kind = ?");
        s.m_binds << filter.kind;
    }
    if (const QString member = texts::trimmed(filter.member); !member.isEmpty()) {
        // The text as it is: no wildcard in a name can widen the match.
        s.m_conditions << QStringLiteral("(card = ? OR %1)")
                              .arg(store::RecordStore::instance().containsText(
                                  QStringLiteral("name")));
        // The member text is bound twice because the condition has two placeholders: one for the
        // whole card, one for the name match.
        s.m_binds << member << member;
    }
    return s;
}

Selection Selection::ofCard(const QString &card)
{
    Selection s;
    // No time bound here: every row of the card is read, in commit order.
    s.m_order = Order::BySeq;
    s.m_conditions << QStringLiteral("card = ?");
    s.m_binds << card;
    return s;
}

Status readRows(const QString &path, const QString &key, const Selection &selection,
                const std::function<bool(const Row &)> &row, int firstSlice, int slice)
{
    const bool byTime = selection.m_order == Selection::Order::ByTime;
    // Rows come newest first; each slice starts below the last row of the one before. Rows
    // committed meanwhile are newer than that point and never join a read under way.
    const QString order = byTime ? QStringLiteral(" ORDER BY at DESC, seq DESC LIMIT ?")
                                 : QStringLiteral(" ORDER BY seq DESC LIMIT ?");
    const QString below =
        byTime ? QStringLiteral("at <= ? AND (at < ? OR seq < ?)") : QStringLiteral("seq < ?");
    // A file not yet opened for writing since methods came may lack the column.
    const Expected<QStringList> columns =
        store::RecordStore::instance().tableColumns(path, key, memberbook::kLedgerTable);
    if (!columns)
        return columns.status();
    const QString select =
        kSelect.arg(columns->contains(QStringLiteral("method")) ? QStringLiteral("method")
                                                                : QStringLiteral("''"));
    bool first = true;
    QString lastAt;
    qint64 lastSeq = 0;
    for (;;) {
        // Copied fresh for each slice, so the Selection itself stays unchanged, and the extra
        // binds follow its own in placeholder order.
        QStringList conditions = selection.m_conditions;
        QVariantList binds = selection.m_binds;
        if (!first) {
            conditions << below;
            if (byTime)
                binds << lastAt << lastAt;
            binds << lastSeq;
        }
        // A limit of 0 would read nothing, and since got < limit would then be false, the loop
        // would never end.
        const int limit = qMax(1, first ? firstSlice : slice);
        binds << limit;
        const QString sql = select +
                            (conditions.isEmpty() ? QString()
                                                  : QStringLiteral(" WHERE ") +
                                                        conditions.join(QStringLiteral(" AND "))) +
                            order;
        int got = 0;
        bool stopped = false;
        const Status s = store::RecordStore::instance().querySnapshot(
            path, key, sql, binds, [&](const store::RecordStore::SqlRow &r) {
                const Row decoded = decode(r);
                lastAt = decoded.at;
                lastSeq = decoded.seq;
                ++got;
                stopped = !row(decoded);
                return !stopped;
            });
        if (!s)
            return s;
        // A slice shorter than its limit means nothing is left. For example, with a limit of 100
        // and 100 rows received, the next slice reads up to "slice" rows below the 100th row.
        if (stopped || got < limit)
            return Status::success();
        first = false;
    }
}

Expected<QStringList> operatorNames(const QString &path, const QString &key,
                                    const std::atomic_bool &cancel)
{
    store::RecordStore &rs = store::RecordStore::instance();
    qint64 top = 0;
    // On an empty ledger max(seq) is null and reads as 0, so no window runs and the result is an
    // empty list.
    Status s = rs.querySnapshot(path, key, QStringLiteral("SELECT max(seq) FROM ledger"), {},
                                [&top](const store::RecordStore::SqlRow &r) {
                                    top = r.value(0).toLongLong();
                                    return false;
                                });
    if (!s)
        return s;
    QSet<QString> names;
    // Windows are (0,100000], (100000,200000], and so on, up to the highest seq. Cancel is checked
    // before each window, so the names found so far are still sorted and returned.
    for (qint64 low = 0; low < top && !cancel.load(std::memory_order_relaxed); low += kNameSlice) {
        s = rs.querySnapshot(
            path, key,
            QStringLiteral("SELECT DISTINCT operator FROM ledger WHERE seq > ? AND seq <= ?"),
            {low, low + kNameSlice}, [&names](const store::RecordStore::SqlRow &r) {
                const QString name = r.value(0).toString();
                // A null or empty operator adds no name.
                if (!name.isEmpty())
                    names.insert(name);
                return true;
            });
        if (!s)
            return s;
    }
    // QSet has no order, so the names are sorted before returning.
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace md::ledger
