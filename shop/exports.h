#pragma once

#include "core/result.h"
#include "core/tableexport.h"
#include "shop/reports.h"

#include <QString>

#include <functional>

// The member list, the ledger and the report written for a spreadsheet, read from the member
// file on a connection of their own. progress(done, total) may stop the export by returning
// false; then nothing is left behind.
namespace md::exports {

using Progress = std::function<bool(qint64 done, qint64 total)>;

struct Source
{
    QString path;     // the member file
    QString password; // its access password
};

Status members(const Source &source, const QString &output, tableexport::Format format,
               const Progress &progress = {});

// The ledger rows of the period, oldest first; operatorName limits them to one operator's.
Status ledger(const Source &source, const QString &output, tableexport::Format format,
              const reports::Period &period, const QString &operatorName = {},
              const Progress &progress = {});

// The report of the period: the totals, one line per day, the split by operator and by card
// type, the liabilities now, the period's books (money and visits by card type, takings by
// payment method), its handovers and its bookings by day and stylist.
Status report(const Source &source, const QString &output, tableexport::Format format,
              const reports::Period &period, const QString &operatorName = {});

// The period's split by stylist (lines, amount, commission; every stylist of the price list, also
// one with nothing) and by service (units, amount; under the names the lines carry), each with
// its total in the last row.
Status stylists(const Source &source, const QString &output, tableexport::Format format,
                const reports::Period &period);
Status services(const Source &source, const QString &output, tableexport::Format format,
                const reports::Period &period);

// The bookings starting in the period, by start, and their split by stylist and day (made, kept,
// no-shows, cancelled).
Status bookings(const Source &source, const QString &output, tableexport::Format format,
                const reports::Period &period);

} // namespace md::exports
