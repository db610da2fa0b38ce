/*
 * Turns a period's figures, its splits and its reconciled books into titled, unit-tagged tables
 * and text lines for the report's page, printout, charts and exports. figureColumns holds one list
 * that pairs each heading with a Figures member through a pointer to member, and figureTitle
 * searches that list. Each split builder adds one row for each input item and builds a 合计 row in
 * the same loop, so the total row always comes last. The books tables and bookLines read a
 * Reconciliation's movements and mark whether each line balances, showing money through
 * fromHundredthsFixed.
 */
#include "shop/reportcolumns.h"

#include <functional>

namespace md::reports {

// Built on the first call as a function-local static and then handed out by reference, so every
// caller sees one list. Its order is the column order of every figures table.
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
        {QStringLiteral("赠送金额"), Unit::Money, &F::moneyGiven},
        {QStringLiteral("赠送消费"), Unit::Money, &F::spentGiven},
        {QStringLiteral("赠送次数"), Unit::Count, &F::visitsGiven},
        {QStringLiteral("退款金额"), Unit::Money, &F::refunded},
    };
    return columns;
}

// A linear search that compares member pointers. A member missing from figureColumns gets an empty
// title.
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
    // The total starts from a default-constructed value and the loop adds onto it, so an empty
    // split still ends with its 合计 row.
    catalogue::StylistFigures total;
    for (const catalogue::StylistFigures &f : split) {
        // The cells follow the columns above in order: the name as text, then the numbers.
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

SplitTable bookingSplit(const QList<bookings::StylistDay> &days)
{
    SplitTable t{{{QStringLiteral("日期"), Unit::Text},
                  {QStringLiteral("发型师"), Unit::Text},
                  {QStringLiteral("预约"), Unit::Count},
                  {QStringLiteral("已完成"), Unit::Count},
                  {QStringLiteral("未到店"), Unit::Count},
                  {QStringLiteral("已取消"), Unit::Count}},
                 {}};
    bookings::StylistDay total;
    for (const bookings::StylistDay &d : days) {
        // The counts are widened to qint64 so every numeric cell has the type the SplitTable rows
        // promise.
        t.rows.append({d.day.toString(QStringLiteral("yyyy-MM-dd")), d.stylist, qint64(d.booked),
                       qint64(d.kept), qint64(d.noShows), qint64(d.cancelled)});
        total.booked += d.booked;
        total.kept += d.kept;
        total.noShows += d.noShows;
        total.cancelled += d.cancelled;
    }
    // The 合计 row puts its label in the date column and leaves the stylist column empty.
    t.rows.append({QStringLiteral("合计"), QString(), qint64(total.booked), qint64(total.kept),
                   qint64(total.noShows), qint64(total.cancelled)});
    return t;
}

namespace {

QString yesNo(bool holds)
{
    return holds ? QStringLiteral("是") : QStringLiteral("否");
}

// One side of the books (money or visits) by card type.
SplitTable books(const Reconciliation &r, bool money, const QStringList &titles)
{
    // The table has 会员类型, then one column for each title, then 平衡. Each row below fills exactly
    // eleven numeric cells, so the callers pass eleven titles, in the order of the cells.
    SplitTable t;
    t.columns.append({QStringLiteral("会员类型"), Unit::Text});
    for (const QString &title : titles)
        t.columns.append({title, money ? Unit::Money : Unit::Count});
    t.columns.append({QStringLiteral("平衡"), Unit::Text});
    // These selectors pick the money fields or the visit fields, so one routine builds both sides
    // of the books.
    const auto paid = [money](const Holding &h) { return money ? h.paidMoney : h.paidVisits; };
    const auto given = [money](const Holding &h) { return money ? h.givenMoney : h.givenVisits; };
    const auto row = [&](const QString &name, const Movements &m) {
        const Holding expected = m.expectedClosing();
        // A row balances only when the paid part and the given part each match the expected
        // closing on their own. For example, paid opening 100 plus 50 put on, minus 30 consumed,
        // expects a paid closing of 120, giving 是 if the closing paid part is 120.
        const bool holds = paid(expected) == paid(m.closing) && given(expected) == given(m.closing);
        // Only the paid part of a refund is shown. Write-offs and carried amounts merge paid and
        // given into one cell.
        t.rows.append({name, paid(m.opening), given(m.opening), paid(m.putOn), given(m.putOn),
                       paid(m.consumed), given(m.consumed), paid(m.refunded),
                       paid(m.writtenOff) + given(m.writtenOff), paid(m.carried) + given(m.carried),
                       paid(m.closing), given(m.closing), yesNo(holds)});
    };
    // One row for each card type, in the order byCardType iterates, then the total row taken from
    // r.total and not summed here.
    for (auto it = r.byCardType.cbegin(); it != r.byCardType.cend(); ++it)
        row(it.key(), it.value());
    row(QStringLiteral("合计"), r.total);
    return t;
}

} // namespace

SplitTable moneyBooks(const Reconciliation &r)
{
    return books(r, true,
                 {QStringLiteral("期初实收"), QStringLiteral("期初赠送"),
                  QStringLiteral("充值实收"), QStringLiteral("充值赠送"),
                  QStringLiteral("消费实收"), QStringLiteral("消费赠送"), QStringLiteral("退款"),
                  QStringLiteral("核销"), QStringLiteral("转入"), QStringLiteral("期末实收"),
                  QStringLiteral("期末赠送")});
}

SplitTable visitBooks(const Reconciliation &r)
{
    return books(r, false,
                 {QStringLiteral("期初购买"), QStringLiteral("期初赠送"),
                  QStringLiteral("售出次数"), QStringLiteral("赠送次数"),
                  QStringLiteral("使用购买"), QStringLiteral("使用赠送"), QStringLiteral("退回"),
                  QStringLiteral("核销"), QStringLiteral("转入"), QStringLiteral("期末购买"),
                  QStringLiteral("期末赠送")});
}

SplitTable methodBooks(const Reconciliation &r)
{
    SplitTable t{{{QStringLiteral("收款方式"), Unit::Text},
                  {QStringLiteral("开卡充值"), Unit::Money},
                  {QStringLiteral("散客消费"), Unit::Money},
                  {QStringLiteral("退款"), Unit::Money},
                  {QStringLiteral("实收"), Unit::Money}},
                 {}};
    // The payment methods are labelled through methodName, so an empty stored method shows as
    // （未记录）.
    for (auto it = r.byMethod.cbegin(); it != r.byMethod.cend(); ++it)
        t.rows.append({methodName(it.key()), it->paidOnto, it->sales, it->refunds, it->takings()});
    t.rows.append({QStringLiteral("合计"), r.methods.paidOnto, r.methods.sales, r.methods.refunds,
                   r.methods.takings()});
    return t;
}

// Unlike the books tables, each line here adds the paid and given parts together. A line can
// therefore read 平衡 here while a table row shows 否 because its paid and given parts are swapped.
QStringList bookLines(const Reconciliation &r)
{
    const Movements &m = r.total;
    const auto money = [](qint64 v) { return fromHundredthsFixed(v); };
    const auto line = [&](const QString &what, qint64 opening, qint64 putOn, qint64 given,
                          qint64 consumed, qint64 refunded, qint64 writtenOff, qint64 carried,
                          qint64 closing, const std::function<QString(qint64)> &text) {
        // For example, opening 1000 + paid 500 + given 100 + carried 0 − consumed 300 − refunded 0
        // − written off 0 balances only when the closing is 1300.
        const bool holds =
            opening + putOn + given + carried - consumed - refunded - writtenOff == closing;
        // The first arg call fills %1 to %9. The balance word goes into %10 through a second arg
        // call.
        return QStringLiteral("%1：期初 %2 + 实收 %3 + 赠送 %4 + 转入 %5 − 消费 %6 − 退款 %7 − "
                              "核销 %8 = 期末 %9（%10）")
            .arg(what, text(opening), text(putOn), text(given), text(carried), text(consumed),
                 text(refunded), text(writtenOff), text(closing))
            .arg(holds ? QStringLiteral("平衡") : QStringLiteral("不平衡"));
    };
    const auto count = [](qint64 v) { return QString::number(v); };
    const qint64 openMoney = m.opening.paidMoney + m.opening.givenMoney;
    const qint64 openVisits = m.opening.paidVisits + m.opening.givenVisits;
    // Only the paid part of refunds enters each sum, which matches the refund column of the books
    // tables.
    return {line(QStringLiteral("储值"), openMoney, m.putOn.paidMoney, m.putOn.givenMoney,
                 m.consumed.paidMoney + m.consumed.givenMoney, m.refunded.paidMoney,
                 m.writtenOff.paidMoney + m.writtenOff.givenMoney,
                 m.carried.paidMoney + m.carried.givenMoney,
                 m.closing.paidMoney + m.closing.givenMoney, money),
            line(QStringLiteral("次数"), openVisits, m.putOn.paidVisits, m.putOn.givenVisits,
                 m.consumed.paidVisits + m.consumed.givenVisits, m.refunded.paidVisits,
                 m.writtenOff.paidVisits + m.writtenOff.givenVisits,
                 m.carried.paidVisits + m.carried.givenVisits,
                 m.closing.paidVisits + m.closing.givenVisits, count),
            QStringLiteral("收款：开卡充值 %1 + 散客消费 %2 − 退款 %3 = 实收 %4（%5）")
                .arg(money(r.methods.paidOnto), money(r.methods.sales), money(r.methods.refunds),
                     money(r.methods.takings()))
                .arg(r.methods.paidOnto == m.putOn.paidMoney
                         ? QStringLiteral("与充值实收 %1 一致").arg(money(m.putOn.paidMoney))
                         : QStringLiteral("与充值实收 %1 不符").arg(money(m.putOn.paidMoney)))};
}

QString fromHundredthsFixed(qint64 hundredths)
{
    const QString sign = hundredths < 0 ? QStringLiteral("-") : QString();
    // The magnitude is computed in unsigned arithmetic so that negating the most negative qint64
    // cannot overflow. For example, −305 gives the sign "-", whole part 3 and a two-digit,
    // zero-padded 05, so "-3.05".
    const quint64 magnitude =
        hundredths < 0 ? quint64(0) - quint64(hundredths) : quint64(hundredths);
    return sign + QStringLiteral("%1.%2")
                      .arg(magnitude / 100)
                      .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace md::reports
