#pragma once

#include "shop/admindb.h"
#include "shop/bookings.h"
#include "shop/catalogue.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/reportcolumns.h"
#include "shop/reports.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// What the report page shows, and how it writes its numbers: one place for the page, its charts
// and its printout, so the three never disagree.
namespace md::desk::report {

// The shop's position now, beside the period's figures.
struct StateNow
{
    reports::Liabilities liabilities;
    memberbook::Verification verification;
    // Backups put back, newest first (from the account file's audit); why they could not be read.
    QList<admindb::AuditRow> restores;
    QString restoresError;
};

// The period's figures with what they were read for.
struct PeriodFigures
{
    reports::Takings takings;
    QString operatorName; // empty: every operator
    // What the period's lines add up to per stylist and per service (every operator's).
    QList<catalogue::StylistFigures> stylists;
    QList<catalogue::ServiceFigures> services;
    // The period's books (every operator's rows), or why they could not be read.
    std::optional<reports::Reconciliation> books;
    QString booksError;
    // The shift handovers of the period, newest first (every desk's).
    QList<handover::Record> handovers;
    // The period's bookings by day and stylist (made, kept, no-shows, cancelled).
    QList<bookings::StylistDay> bookings;
};

// The shop's split by stylist or by service in the texts the page and its printout show: the
// headings, then a row of texts for each stylist or service and the total last.
struct SplitTable
{
    QStringList headings;
    QList<QStringList> rows;
};
SplitTable stylistTable(const QList<catalogue::StylistFigures> &split);
SplitTable serviceTable(const QList<catalogue::ServiceFigures> &split);
// Any of the shop's tables (the books, by method) in the desk's texts.
SplitTable textTable(const reports::SplitTable &split);
// The period's bookings by day and stylist, the total last.
SplitTable bookingTable(const QList<bookings::StylistDay> &days);
// The period's handovers: time, desk, operator, rows, cash expected, counted, difference, note.
SplitTable handoverTable(const QList<handover::Record> &records);

// Money with two decimals ("1234.50", "-3.05"); points as the desk shows them ("12.5", "100").
QString moneyText(qint64 hundredths);
QString pointsText(qint64 hundredths);
QString countText(qint64 count);

// The figures' columns are the shop's; how one figure reads on the desk.
using reports::FigureColumn;
using reports::figureColumns;
QString figureText(const FigureColumn &column, const reports::Figures &figures);

// The line telling whether the ledger agrees with the balances.
QString verificationText(const memberbook::Verification &verification);

// "2026-02-01 至 2026-02-28" ("2026-02-03" for one day).
QString periodText(const reports::Period &period);

// The day by the clock that stamps the ledger's rows, so "today" and today's rows agree.
QDate today();

} // namespace md::desk::report
