#include "shop/reportcolumns.h"

namespace md::reports {

const QList<FigureColumn> &figureColumns()
{
    using F = Figures;
    static const QList<FigureColumn> columns{
        {QStringLiteral("新会员"), Unit::Count, &F::newMembers},
        {QStringLiteral("收款金额"), Unit::Money, &F::cashIn},
        {QStringLiteral("消费金额"), Unit::Money, &F::spent},
        {QStringLiteral("售出次数"), Unit::Count, &F::visitsSold},
        {QStringLiteral("使用次数"), Unit::Count, &F::visitsUsed},
        {QStringLiteral("获得积分"), Unit::Points, &F::pointsEarned},
        {QStringLiteral("兑换积分"), Unit::Points, &F::pointsExchanged},
    };
    return columns;
}

QString figureTitle(qint64 Figures::*member)
{
    for (const FigureColumn &c : figureColumns())
        if (c.member == member)
            return c.title;
    return {};
}

QString stylistName(const QString &stored)
{
    return stored.isEmpty() ? QStringLiteral("（未指定）") : stored;
}

SplitTable stylistSplit(const QList<catalogue::StylistFigures> &split)
{
    SplitTable t{{{QStringLiteral("发型师"), Unit::Text},
                  {QStringLiteral("项目数"), Unit::Count},
                  {QStringLiteral("金额"), Unit::Money},
                  {QStringLiteral("提成"), Unit::Money}},
                 {}};
    catalogue::StylistFigures total;
    for (const catalogue::StylistFigures &f : split) {
        t.rows.append({stylistName(f.stylist), f.lines, f.amount, f.commission});
        total.lines += f.lines;
        total.amount += f.amount;
        total.commission += f.commission;
    }
    t.rows.append({QStringLiteral("合计"), total.lines, total.amount, total.commission});
    return t;
}

SplitTable serviceSplit(const QList<catalogue::ServiceFigures> &split)
{
    SplitTable t{{{QStringLiteral("项目"), Unit::Text},
                  {QStringLiteral("数量"), Unit::Count},
                  {QStringLiteral("金额"), Unit::Money}},
                 {}};
    catalogue::ServiceFigures total;
    for (const catalogue::ServiceFigures &f : split) {
        t.rows.append({f.service, f.units, f.amount});
        total.units += f.units;
        total.amount += f.amount;
    }
    t.rows.append({QStringLiteral("合计"), total.units, total.amount});
    return t;
}

} // namespace md::reports
