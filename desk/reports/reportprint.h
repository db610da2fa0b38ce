#pragma once

#include "core/result.h"
#include "desk/reports/reportdata.h"
#include "shop/dayclosing.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPagedPaintDevice;
class QPrinter;
class QWidget;

// Printouts of the report page: the report of a period, and the member list. Both paint onto any
// paged device (a printer, a PDF writer), on any thread.
namespace md::desk::report {

// false: stop (the printout is abandoned).
using Progress = std::function<bool(qint64 done, qint64 total)>;

struct ReportDocument
{
    QString shopTitle; // the main window's title from the settings
    QString printedBy;
    QString printedAt; // "yyyy-MM-dd HH:mm:ss"
    PeriodFigures figures;
    std::optional<StateNow> state; // nullopt: not read (the printout says so)
    QImage chart;                  // the takings chart as shown; null: none
};

// The member list's cells of one member, joined by kCellSeparator (one string a member keeps a
// long list small).
inline constexpr QChar kCellSeparator{0x1f};
struct MemberListDocument
{
    QString shopTitle;
    QString printedBy;
    QString printedAt;
    QStringList rows;
};
// The headings of the member list's columns; the first is the row's number.
const QStringList &memberListHeadings();
// Every live member's stored texts in record order, read on a connection of its own.
Expected<QStringList> readMemberRows(const QString &path, const QString &key,
                                     const Progress &progress = {});

// A day's closing on paper: the day's takings, the liabilities, the ledger's highest number and
// digest (the code memberdesk --verify --against takes).
struct ClosingDocument
{
    QString shopTitle;
    QString printedBy;
    QString printedAt;
    dayclosing::DayClosing closing;
};
Status paintClosing(QPagedPaintDevice &device, const ClosingDocument &document);

// A4 upright for the report, A4 across for the member list's eleven columns.
void setUpReportPage(QPagedPaintDevice &device);
void setUpMemberListPage(QPagedPaintDevice &device);

// Paint onto the device as set up above. A failure: the device would not start (an output file
// that cannot be written, a printer gone), or progress said stop.
Status paintReport(QPagedPaintDevice &device, const ReportDocument &document);
Status paintMemberList(QPagedPaintDevice &device, const MemberListDocument &document,
                       const Progress &progress = {});

} // namespace md::desk::report
