/*
 * Exports the shop's data through tableexport::Writer: members, the ledger, a report of many
 * sheets, stylist and service splits, and bookings. Each export first reads everything it needs,
 * so a failed read returns before Writer::create makes the output. It then opens sheets with
 * beginSheet, adds rows with addRow and calls finish only when every step succeeded. The members
 * and ledger exports count their rows first with countOf, so progress has a total. copyRows then
 * streams the rows of a snapshot query, mapping each row to cells. In the multi-sheet exports,
 * each step runs only while the status s holds, and the first failure is returned.
 */
#include "shop/exports.h"

#include "shop/birthdays.h"
#include "shop/bookings.h"

#include "core/texts.h"
#include "shop/catalogue.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/reportcolumns.h"
#include "store/recordstore.h"

#include <QDateTime>

namespace md::exports {
namespace {

using tableexport::Column;
using tableexport::Kind;
using tableexport::Writer;

// Every query here goes through this one shared record store.
store::RecordStore &rs()
{
    return store::RecordStore::instance();
}

// The failure text returned when the progress callback asks to stop.
const QString kCancelled = QStringLiteral("已取消");

// "2016年5月3日" as a date; anything else stays the text it is.
QVariant enrolDate(const QString &text)
{
    // The pattern's M and d take one or two digits. Text that does not parse is kept as it stands
    // rather than dropped.
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy年M月d日"));
    return d.isValid() ? QVariant(d) : QVariant(text);
}

// The callback returns false after the first row, which ends the query. If the query yields no
// row, the count stays 0.
Expected<qint64> countOf(const Source &source, const QString &sql, const QVariantList &binds)
{
    qint64 n = 0;
    const Status s =
        rs().querySnapshot(source.path, source.password, sql, binds, [&n](const QVariantList &row) {
            n = row.value(0).toLongLong();
            return false;
        });
    if (!s)
        return s;
    return n;
}

// Runs a query into the sheet the writer has open, row by row.
Status copyRows(const Source &source, Writer &writer, const QString &sql, const QVariantList &binds,
                qint64 total, const Progress &progress,
                const std::function<QVariantList(const QVariantList &)> &cells)
{
    // The callback can only return whether to go on, so a writer failure or a cancel is kept in
    // failure and the query is stopped. A failure of the query itself takes precedence over it.
    qint64 done = 0;
    Status failure = Status::success();
    const Status s =
        rs().querySnapshot(source.path, source.password, sql, binds, [&](const QVariantList &row) {
            if (Status w = writer.addRow(cells(row)); !w) {
                failure = w;
                return false;
            }
            ++done;
            // Progress is reported every 1000 rows and at the last row. For example, with a total
            // of 2500 it is reported at 1000, 2000 and 2500. When progress returns false, the
            // export ends as cancelled.
            if (progress && (done % 1000 == 0 || done == total) && !progress(done, total)) {
                failure = Status::failure(kCancelled);
                return false;
            }
            return true;
        });
    if (!s)
        return s;
    return failure;
}

QString stamp(const QDate &day)
{
    // Used as bound text against the ledger's "at" stamps. A "yyyy-MM-dd HH:mm:ss" stamp compares
    // lexically, so it falls at or after its own day's "yyyy-MM-dd".
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// A name or a day 16 characters wide, a count 10, money and points 12.
Column columnOf(const QString &title, reports::Unit unit)
{
    // Text, and any unit not listed, falls out of the switch to a 16-wide text column.
    switch (unit) {
    case reports::Unit::Count:
        return {title, Kind::Integer, 10};
    case reports::Unit::Money:
    case reports::Unit::Points:
        return {title, Kind::Money, 12};
    case reports::Unit::Text:
        break;
    }
    return {title, Kind::Text, 16};
}

QList<Column> figureColumns(const QString &first, Kind firstKind)
{
    // The first column is the row's label (a date or a name), 16 wide, with the caller's kind. The
    // figure columns follow it.
    QList<Column> columns{{first, firstKind, 16}};
    for (const reports::FigureColumn &c : reports::figureColumns())
        columns.append(columnOf(c.title, c.unit));
    return columns;
}

QVariantList figureCells(const QVariant &first, const reports::Figures &f)
{
    QVariantList cells{first};
    for (const reports::FigureColumn &c : reports::figureColumns())
        cells.append(f.*c.member);
    return cells;
}

// A split of the period's lines as a file of one sheet; nothing is written when the lines could
// not be read.
template <typename Line>
Status writeSplit(const Expected<QList<Line>> &lines,
                  reports::SplitTable (*table)(const QList<Line> &), const QString &output,
                  tableexport::Format format, const QString &sheet)
{
    // A failed read returns before Writer::create, so no output file is made.
    if (!lines)
        return lines.status();
    const reports::SplitTable split = table(*lines);
    auto writer = Writer::create(output, format);
    if (!writer)
        return writer.status();
    Writer &w = *writer.value();
    QList<Column> columns;
    for (const reports::SplitColumn &c : split.columns)
        columns.append(columnOf(c.title, c.unit));
    Status s = w.beginSheet(sheet, columns);
    // Rows stop at the first failed addRow, and finish runs only when all of them succeeded.
    for (auto it = split.rows.cbegin(); s && it != split.rows.cend(); ++it)
        s = w.addRow(*it);
    if (!s)
        return s;
    return w.finish();
}

// One of the shop's tables as a sheet of the file the writer has open.
Status addTable(Writer &w, const QString &sheet, const reports::SplitTable &table)
{
    QList<Column> columns;
    for (const reports::SplitColumn &c : table.columns)
        columns.append(columnOf(c.title, c.unit));
    // Opens the sheet and adds its rows without finishing. The caller finishes the file after its
    // last sheet.
    Status s = w.beginSheet(sheet, columns);
    for (auto it = table.rows.cbegin(); s && it != table.rows.cend(); ++it)
        s = w.addRow(*it);
    return s;
}

} // namespace

Status members(const Source &source, const QString &output, tableexport::Format format,
               const Progress &progress)
{
    // Counts with the same _deleted filter as the select below, so the progress total matches the
    // rows streamed.
    const Expected<qint64> total =
        countOf(source, QStringLiteral("SELECT count(*) FROM records WHERE _deleted = 0"), {});
    if (!total)
        return total.status();
    // Birthdays go with the members, as an import reads them back.
    const Expected<QHash<QString, birthdays::Birthday>> born =
        birthdays::all(source.path, source.password);
    if (!born)
        return born.status();
    auto writer = Writer::create(output, format);
    if (!writer)
        return writer.status();
    Writer &w = *writer.value();
    using namespace memberdb;
    if (Status s = w.beginSheet(QStringLiteral("会员"), {{kCardNumber, Kind::Text, 14},
                                                         {kName, Kind::Text, 10},
                                                         {kSex, Kind::Text, 6},
                                                         {kPhone, Kind::Text, 14},
                                                         {kCardType, Kind::Text, 8},
                                                         {kCount, Kind::Integer, 10},
                                                         {kMoney, Kind::Money, 12},
                                                         {kOperator, Kind::Text, 12},
                                                         {kPoints, Kind::Money, 12},
                                                         {kEnrolDate, Kind::Date, 12},
                                                         {kSwipes, Kind::Integer, 10},
                                                         {QStringLiteral("生日"), Kind::Text, 12}});
        !s)
        return s;
    // The raw "充值次数" is selected again as column 11, after the 11 sheet columns. This lets the
    // cell function tell a blank count from a zero.
    const QString sql =
        QStringLiteral("SELECT \"会员卡号\", \"会员姓名\", \"性别\", \"会员通讯\", \"会员类型\", "
                       "md_whole(\"充值次数\"), md_hundredths(\"充值金额\"), \"操作员\", "
                       "md_hundredths(\"累计积分\"), \"注册时间\", md_whole(\"刷卡次数\"), "
                       "\"充值次数\" FROM records WHERE _deleted = 0 ORDER BY _recno");
    if (Status s = copyRows(source, w, sql, {}, total.value(), progress,
                            [&born](const QVariantList &r) {
                                // The first 11 query columns fill the first 11 sheet columns, and
                                // the birthday becomes the 12th. A card with no birthday gets an
                                // empty cell.
                                QVariantList cells = r.mid(0, 11);
                                const auto b = born->constFind(r.value(0).toString());
                                cells.append(b == born->cend() ? QString()
                                                               : birthdays::isoText(b.value()));
                                // No count is not a count of 0: an import of this file keeps
                                // it empty.
                                if (texts::isBlank(r.value(11).toString()))
                                    cells[5] = QVariant();
                                // Column 9 is the enrolment date. It becomes a date when it parses
                                // and stays as text otherwise.
                                cells[9] = enrolDate(r.value(9).toString());
                                return cells;
                            });
        !s)
        return s;
    return w.finish();
}

Status ledger(const Source &source, const QString &output, tableexport::Format format,
              const reports::Period &period, const QString &operatorName, const Progress &progress)
{
    // A half-open range: to.addDays(1) takes in the whole last day. When from and to are the same
    // day, the rows run from that day up to, but not including, the next.
    QString where = QStringLiteral(" WHERE at >= ? AND at < ?");
    QVariantList binds{stamp(period.from), stamp(period.to.addDays(1))};
    // The optional operator filter is added to the same where clause and binds used by both the
    // count and the select.
    if (!operatorName.isEmpty()) {
        where += QStringLiteral(" AND operator = ?");
        binds.append(operatorName);
    }
    const Expected<qint64> total =
        countOf(source, QStringLiteral("SELECT count(*) FROM ledger") + where, binds);
    if (!total)
        return total.status();
    auto writer = Writer::create(output, format);
    if (!writer)
        return writer.status();
    Writer &w = *writer.value();
    if (Status s = w.beginSheet(QStringLiteral("账目"),
                                {{QStringLiteral("序号"), Kind::Integer, 8},
                                 {QStringLiteral("时间"), Kind::DateTime, 20},
                                 {QStringLiteral("操作员"), Kind::Text, 12},
                                 {QStringLiteral("收银台"), Kind::Text, 12},
                                 {QStringLiteral("类型"), Kind::Text, 8},
                                 {QStringLiteral("会员卡号"), Kind::Text, 14},
                                 {QStringLiteral("会员姓名"), Kind::Text, 10},
                                 {QStringLiteral("次数变化"), Kind::Integer, 10},
                                 {QStringLiteral("金额变化"), Kind::Money, 12},
                                 {QStringLiteral("积分变化"), Kind::Money, 12},
                                 {QStringLiteral("刷卡次数变化"), Kind::Integer, 12},
                                 {QStringLiteral("剩余次数"), Kind::Integer, 10},
                                 {QStringLiteral("余额"), Kind::Money, 12},
                                 {QStringLiteral("积分余额"), Kind::Money, 12},
                                 {QStringLiteral("备注"), Kind::Text, 30},
                                 {QStringLiteral("付款方式"), Kind::Text, 10}});
        !s)
        return s;
    // The ledger table's columns are read so that a table without "method" yields empty text.
    // Either way, the select keeps the 16 columns the sheet expects.
    const Expected<QStringList> columns =
        rs().tableColumns(source.path, source.password, memberbook::kLedgerTable);
    if (!columns)
        return columns.status();
    const QString sql =
        QStringLiteral("SELECT seq, at, operator, desk, kind, card, name, visits, cents, "
                       "points, swipes, visits_after, cents_after, points_after, note, %1 "
                       "FROM ledger")
            .arg(columns->contains(QStringLiteral("method"))
                     ? QStringLiteral("coalesce(method, '')")
                     : QStringLiteral("''")) +
        where + QStringLiteral(" ORDER BY seq");
    if (Status s = copyRows(source, w, sql, binds, total.value(), progress,
                            [](const QVariantList &r) {
                                // Column 1 is parsed from its "yyyy-MM-dd HH:mm:ss" text into a
                                // date-time. Column 4's kind code is turned into its display text.
                                QVariantList cells = r;
                                cells[1] = QDateTime::fromString(
                                    r.value(1).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                                cells[4] = memberbook::kindText(r.value(4).toString());
                                return cells;
                            });
        !s)
        return s;
    return w.finish();
}

Status report(const Source &source, const QString &output, tableexport::Format format,
              const reports::Period &period, const QString &operatorName)
{
    // All five reads happen before the writer is created, so a failed read leaves no file.
    const Expected<reports::Takings> t =
        reports::takings(source.path, source.password, period, operatorName);
    if (!t)
        return t.status();
    const Expected<reports::Liabilities> l = reports::liabilities(source.path, source.password);
    if (!l)
        return l.status();
    const Expected<reports::Reconciliation> books =
        reports::reconcile(source.path, source.password, period);
    if (!books)
        return books.status();
    const Expected<QList<handover::Record>> handovers =
        handover::records(source.path, source.password, period);
    if (!handovers)
        return handovers.status();
    const Expected<QList<bookings::Booking>> booked =
        bookings::between(source.path, source.password, period.from, period.to);
    if (!booked)
        return booked.status();
    auto writer = Writer::create(output, format);
    if (!writer)
        return writer.status();
    Writer &w = *writer.value();

    // Sheets are written in a fixed order, each only while s holds. A 合计 row with the period's
    // total follows the day rows.
    Status s =
        w.beginSheet(QStringLiteral("按日"), figureColumns(QStringLiteral("日期"), Kind::Date));
    for (auto it = t->byDay.cbegin(); s && it != t->byDay.cend(); ++it)
        s = w.addRow(figureCells(it.key(), it.value()));
    if (s)
        s = w.addRow(figureCells(QStringLiteral("合计"), t->total));
    if (s)
        s = w.beginSheet(QStringLiteral("按操作员"),
                         figureColumns(QStringLiteral("操作员"), Kind::Text));
    for (auto it = t->byOperator.cbegin(); s && it != t->byOperator.cend(); ++it)
        s = w.addRow(figureCells(it.key(), it.value()));
    if (s)
        s = w.beginSheet(QStringLiteral("按卡类型"),
                         figureColumns(QStringLiteral("会员类型"), Kind::Text));
    for (auto it = t->byCardType.cbegin(); s && it != t->byCardType.cend(); ++it)
        s = w.addRow(figureCells(it.key(), it.value()));
    if (s)
        s = w.beginSheet(QStringLiteral("负债"), {{QStringLiteral("项目"), Kind::Text, 16},
                                                  {QStringLiteral("金额"), Kind::Money, 14},
                                                  {QStringLiteral("数量"), Kind::Integer, 10}});
    // Money goes in the amount column and counts in the quantity column; the other cell of each
    // row is left empty.
    if (s)
        s = w.addRow({QStringLiteral("储值余额"), l->storedValue, QVariant()});
    if (s)
        s = w.addRow({QStringLiteral("未用积分"), l->pointsOutstanding, QVariant()});
    if (s)
        s = w.addRow({QStringLiteral("未用次数"), QVariant(), l->visitsOutstanding});
    if (s)
        s = w.addRow({QStringLiteral("会员总数"), QVariant(), l->memberCount});
    // One count row for each card type, labelled with the type followed by 会员.
    for (auto it = l->members.cbegin(); s && it != l->members.cend(); ++it)
        s = w.addRow({it.key() + QStringLiteral("会员"), QVariant(), it.value()});
    // The books of the period (every operator's rows) and its handovers.
    if (s)
        s = addTable(w, QStringLiteral("储值对账"), reports::moneyBooks(*books));
    if (s)
        s = addTable(w, QStringLiteral("次数对账"), reports::visitBooks(*books));
    if (s)
        s = addTable(w, QStringLiteral("按收款方式"), reports::methodBooks(*books));
    if (s)
        s = w.beginSheet(QStringLiteral("交班记录"),
                         {{QStringLiteral("交班时间"), Kind::DateTime, 20},
                          {QStringLiteral("收银台"), Kind::Text, 12},
                          {QStringLiteral("操作员"), Kind::Text, 12},
                          {QStringLiteral("账目笔数"), Kind::Integer, 10},
                          {QStringLiteral("应有现金"), Kind::Money, 12},
                          {QStringLiteral("清点现金"), Kind::Money, 12},
                          {QStringLiteral("差额"), Kind::Money, 12},
                          {QStringLiteral("备注"), Kind::Text, 20}});
    // The handover time is parsed from the same "yyyy-MM-dd HH:mm:ss" text as ledger times.
    for (auto it = handovers->cbegin(); s && it != handovers->cend(); ++it)
        s = w.addRow({QDateTime::fromString(it->at, QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      it->desk, it->operatorName, it->rows, it->cashExpected, it->cashCounted,
                      it->difference, it->note});
    // The period's bookings are split by stylist and day into the report's last sheet. A failure
    // anywhere before this skips it and finish.
    if (s)
        s = addTable(w, QStringLiteral("预约按发型师"),
                     reports::bookingSplit(bookings::byStylistDay(*booked)));
    if (!s)
        return s;
    return w.finish();
}

Status stylists(const Source &source, const QString &output, tableexport::Format format,
                const reports::Period &period)
{
    // The read's Expected is passed straight in, so writeSplit can return its failure before any
    // file is made.
    return writeSplit(catalogue::byStylist(source.path, source.password, period.from, period.to),
                      reports::stylistSplit, output, format, QStringLiteral("按发型师"));
}

Status services(const Source &source, const QString &output, tableexport::Format format,
                const reports::Period &period)
{
    // Same path as stylists, with the service split and its own sheet name.
    return writeSplit(catalogue::byService(source.path, source.password, period.from, period.to),
                      reports::serviceSplit, output, format, QStringLiteral("按项目"));
}

Status bookings(const Source &source, const QString &output, tableexport::Format format,
                const reports::Period &period)
{
    // Read before the writer is created, so a failed read makes no file.
    const Expected<QList<bookings::Booking>> list =
        bookings::between(source.path, source.password, period.from, period.to);
    if (!list)
        return list.status();
    auto writer = Writer::create(output, format);
    if (!writer)
        return writer.status();
    Writer &w = *writer.value();
    Status s = w.beginSheet(QStringLiteral("预约"), {{QStringLiteral("日期"), Kind::Date, 12},
                                                     {QStringLiteral("开始"), Kind::Text, 8},
                                                     {QStringLiteral("结束"), Kind::Text, 8},
                                                     {QStringLiteral("发型师"), Kind::Text, 10},
                                                     {memberdb::kCardNumber, Kind::Text, 14},
                                                     {QStringLiteral("姓名"), Kind::Text, 10},
                                                     {QStringLiteral("电话"), Kind::Text, 14},
                                                     {QStringLiteral("项目"), Kind::Text, 20},
                                                     {QStringLiteral("状态"), Kind::Text, 8},
                                                     {QStringLiteral("流水号"), Kind::Integer, 8},
                                                     {QStringLiteral("备注"), Kind::Text, 20}});
    for (auto it = list->cbegin(); s && it != list->cend(); ++it) {
        const bookings::Booking &b = *it;
        // Start and end are shown as HH:mm, and the services are joined with 、. A sequence number
        // of 0 leaves that cell empty.
        s = w.addRow({b.start.date(), b.start.toString(QStringLiteral("HH:mm")),
                      b.end().toString(QStringLiteral("HH:mm")), b.stylist, b.card, b.name, b.phone,
                      b.services.join(QStringLiteral("、")), bookings::stateText(b.state),
                      b.seq != 0 ? QVariant(b.seq) : QVariant(), b.note});
    }
    if (s)
        s = w.beginSheet(QStringLiteral("按发型师"),
                         {{QStringLiteral("日期"), Kind::Date, 12},
                          {QStringLiteral("发型师"), Kind::Text, 10},
                          {QStringLiteral("预约"), Kind::Integer, 8},
                          {QStringLiteral("已完成"), Kind::Integer, 8},
                          {QStringLiteral("未到店"), Kind::Integer, 8},
                          {QStringLiteral("已取消"), Kind::Integer, 8}});
    // The second sheet counts each stylist's bookings per day by state. The counts are widened to
    // qint64 for the integer cells.
    const QList<bookings::StylistDay> split = bookings::byStylistDay(*list);
    for (auto it = split.cbegin(); s && it != split.cend(); ++it)
        s = w.addRow({it->day, it->stylist, qint64(it->booked), qint64(it->kept),
                      qint64(it->noShows), qint64(it->cancelled)});
    if (!s)
        return s;
    return w.finish();
}

} // namespace md::exports
