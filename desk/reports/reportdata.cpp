#include "desk/reports/reportdata.h"

#include "core/texts.h"

namespace md::desk::report {

QString moneyText(qint64 hundredths)
{
    const QString sign = hundredths < 0 ? QStringLiteral("-") : QString();
    const quint64 magnitude =
        hundredths < 0 ? quint64(0) - quint64(hundredths) : quint64(hundredths);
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

const QList<FigureColumn> &figureColumns()
{
    using F = reports::Figures;
    static const QList<FigureColumn> columns{
        {QStringLiteral("新会员"), FigureColumn::Count, &F::newMembers},
        {QStringLiteral("收款金额"), FigureColumn::Money, &F::cashIn},
        {QStringLiteral("消费金额"), FigureColumn::Money, &F::spent},
        {QStringLiteral("售出次数"), FigureColumn::Count, &F::visitsSold},
        {QStringLiteral("使用次数"), FigureColumn::Count, &F::visitsUsed},
        {QStringLiteral("获得积分"), FigureColumn::Points, &F::pointsEarned},
        {QStringLiteral("兑换积分"), FigureColumn::Points, &F::pointsExchanged},
    };
    return columns;
}

QString figureText(const FigureColumn &column, const reports::Figures &figures)
{
    const qint64 value = figures.*column.member;
    switch (column.unit) {
    case FigureColumn::Money:
        return moneyText(value);
    case FigureColumn::Points:
        return pointsText(value);
    case FigureColumn::Count:
        break;
    }
    return countText(value);
}

QString stylistName(const QString &stored)
{
    return stored.isEmpty() ? QStringLiteral("（未指定）") : stored;
}

SplitTable stylistTable(const QList<catalogue::StylistFigures> &split)
{
    SplitTable t{{QStringLiteral("发型师"), QStringLiteral("项目数"), QStringLiteral("金额"),
                  QStringLiteral("提成")},
                 {}};
    catalogue::StylistFigures total;
    for (const catalogue::StylistFigures &f : split) {
        t.rows.append({stylistName(f.stylist), countText(f.lines), moneyText(f.amount),
                       moneyText(f.commission)});
        total.lines += f.lines;
        total.amount += f.amount;
        total.commission += f.commission;
    }
    t.rows.append({QStringLiteral("合计"), countText(total.lines), moneyText(total.amount),
                   moneyText(total.commission)});
    return t;
}

SplitTable serviceTable(const QList<catalogue::ServiceFigures> &split)
{
    SplitTable t{{QStringLiteral("项目"), QStringLiteral("数量"), QStringLiteral("金额")}, {}};
    catalogue::ServiceFigures total;
    for (const catalogue::ServiceFigures &f : split) {
        t.rows.append({f.service, countText(f.units), moneyText(f.amount)});
        total.units += f.units;
        total.amount += f.amount;
    }
    t.rows.append({QStringLiteral("合计"), countText(total.units), moneyText(total.amount)});
    return t;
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
    return QDate::fromString(memberbook::stampNow().left(10), Qt::ISODate);
}

} // namespace md::desk::report
