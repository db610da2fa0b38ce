#pragma once

#include "shop/bookings.h"
#include "shop/catalogue.h"
#include "shop/reports.h"

#include <QList>
#include <QString>
#include <QVariant>

// The columns of the owner's report, for the report page, its printout, its charts and the
// exported files alike: the figures of a period, and the splits of its lines by stylist and by
// service.
namespace md::reports {

// How a column's values read: texts; counts, whole; money and points, in hundredths (the desk
// writes points without trailing zeros, a spreadsheet takes both as money).
enum class Unit { Text, Count, Money, Points };

// One figure of Figures: its heading, its unit, and where it lives.
struct FigureColumn
{
    QString title;
    Unit unit;
    qint64 Figures::*member;
};
// The figures, in the order every table of them has them (the later ones after the first seven).
const QList<FigureColumn> &figureColumns();
// The heading of one figure (a chart's series names it so too).
QString figureTitle(qint64 Figures::*member);

struct SplitColumn
{
    QString title;
    Unit unit;
};
// A split of the period's lines: the columns, then a row a stylist or service (a text, then
// qint64 numbers) with the total last.
struct SplitTable
{
    QList<SplitColumn> columns;
    QList<QVariantList> rows;
};
// By stylist: lines, amount, commission; by service: units, amount.
SplitTable stylistSplit(const QList<catalogue::StylistFigures> &split);
SplitTable serviceSplit(const QList<catalogue::ServiceFigures> &split);
// The bookings by day and stylist (bookings::byStylistDay): made, kept, no-shows, cancelled,
// the day as yyyy-MM-dd; the total last.
SplitTable bookingSplit(const QList<bookings::StylistDay> &days);
// Lines that name no stylist come under this name.
QString stylistName(const QString &stored);

// The books of a period (reconcile()): by card type, the money and the visits, each from the
// opening holding through the period's movements to the closing one, with whether the line holds
// (是/否) last; by payment method, what was paid onto cards, sold to walk-ins, refunded and taken.
// Each with its total row last.
SplitTable moneyBooks(const Reconciliation &books);
SplitTable visitBooks(const Reconciliation &books);
SplitTable methodBooks(const Reconciliation &books);
// The lines that must hold, in words with their figures: the money and the visits of every card
// together, and the takings by method.
QStringList bookLines(const Reconciliation &books);
// Money with two decimals ("1234.50", "-3.05").
QString fromHundredthsFixed(qint64 hundredths);

} // namespace md::reports
