/*
 * Turns the shop's report figures into the texts the desk shows: money, points and counts as
 * strings, split tables with each cell written by its column's unit, the handover table, the
 * ledger-check line and the period line. The small formatters feed numberText, which the table and
 * figure functions share, so a unit reads the same wherever it appears.
 */
#include "desk/reports/reportdata.h"

#include "core/texts.h"

namespace md::desk::report {

QString moneyText(qint64 hundredths)
{
    const QString sign = hundredths < 0 ? QStringLiteral("-") : QString();
    // The magnitude is taken in unsigned arithmetic so even the most negative qint64 has a
    // positive counterpart; e.g. -305 gives sign "-", magnitude 305 and "-3.05".
    const quint64 magnitude =
        hundredths < 0 ? quint64(0) - quint64(hundredths) : quint64(hundredths);
    // The remainder is padded to two digits, so 1200 reads "12.00" and 7 reads "0.07".
    return sign + QStringLiteral("%1.%2")
                      .arg(magnitude / 100)
                      .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString pointsText(qint64 hundredths)
{
    return texts::fromHundredths(hundredths);
}

QString countText(qint64 count)
{
    return QString::number(count);
}

namespace {

QString numberText(reports::Unit unit, qint64 value)
{
    switch (unit) {
    case reports::Unit::Money:
        return moneyText(value);
    case reports::Unit::Points:
        return pointsText(value);
    case reports::Unit::Count:
    // Count and Text both fall through to a plain number; textTable never sends Text cells here.
    case reports::Unit::Text:
        break;
    }
    return countText(value);
}

} // namespace

SplitTable textTable(const reports::SplitTable &split)
{
    SplitTable t;
    for (const reports::SplitColumn &c : split.columns)
        t.headings.append(c.title);
    for (const QVariantList &row : split.rows) {
        QStringList cells;
        // A row may have no more cells than there are columns, since each cell's unit is looked up
        // by its index.
        for (int c = 0; c < row.size(); ++c) {
            const reports::Unit unit = split.columns.at(c).unit;
            cells.append(unit == reports::Unit::Text ? row.at(c).toString()
                                                     : numberText(unit, row.at(c).toLongLong()));
        }
        t.rows.append(cells);
    }
    return t;
}

SplitTable handoverTable(const QList<handover::Record> &records)
{
    SplitTable t;
    t.headings = {QStringLiteral("交班时间"), QStringLiteral("收银台"),
                  QStringLiteral("操作员"),   QStringLiteral("账目笔数"),
                  QStringLiteral("应有现金"), QStringLiteral("清点现金"),
                  QStringLiteral("差额"),     QStringLiteral("备注")};
    for (const handover::Record &r : records)
        t.rows.append({r.at, r.desk, r.operatorName, countText(r.rows), moneyText(r.cashExpected),
                       moneyText(r.cashCounted), moneyText(r.difference), r.note});
    return t;
}

QString figureText(const FigureColumn &column, const reports::Figures &figures)
{
    // The column's member pointer picks the field out of figures, so one descriptor gives both the
    // value and how it is written.
    return numberText(column.unit, figures.*column.member);
}

SplitTable stylistTable(const QList<catalogue::StylistFigures> &split)
{
    return textTable(reports::stylistSplit(split));
}

SplitTable serviceTable(const QList<catalogue::ServiceFigures> &split)
{
    return textTable(reports::serviceSplit(split));
}

SplitTable bookingTable(const QList<bookings::StylistDay> &days)
{
    return textTable(reports::bookingSplit(days));
}

QString verificationText(const memberbook::Verification &v)
{
    if (!v.status)
        return QStringLiteral("账目核对失败：") + v.status.error();
    if (v.problems.isEmpty())
        return QStringLiteral("账目与会员余额一致（%1 位会员，%2 笔账目）")
            .arg(v.members)
            .arg(v.ledgerRows);
    QStringList cards; // the first five cards named, in card order
    bool more = false;
    // A card already listed is skipped before the size check, so repeats never set more; e.g.
    // problems on cards A, A, B, C, D, E, F list A to E, set more, and the count still reads 7
    // problems.
    for (const memberbook::Problem &p : v.problems) {
        if (cards.contains(p.card))
            continue;
        if (cards.size() == 5)
            more = true;
        else
            cards.append(p.card);
    }
    QString text = QStringLiteral("账目与会员余额不符：%1 处问题（卡 %2")
                       .arg(v.problems.size())
                       .arg(cards.join(QStringLiteral("、")));
    if (more)
        text += QStringLiteral("…");
    return text + QStringLiteral("）");
}

QString periodText(const reports::Period &period)
{
    const QString from = period.from.toString(QStringLiteral("yyyy-MM-dd"));
    if (period.from == period.to)
        return from;
    return from + QStringLiteral(" 至 ") + period.to.toString(QStringLiteral("yyyy-MM-dd"));
}

QDate today()
{
    // The first ten characters of the ledger's stamp are read as an ISO date; a stamp not starting
    // that way gives an invalid date.
    return QDate::fromString(memberbook::stampNow().left(10), Qt::ISODate);
}

} // namespace md::desk::report
