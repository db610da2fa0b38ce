/*
 * Paints the report page's printouts (the period report, the member list and a day's closing) by
 * hand with a QPainter onto any paged device. A Pager keeps the vertical position, breaks pages
 * and stamps each page's footer with the shop, print time, operator and page number. paintTable,
 * paintText and paintSectionTitle each draw at the Pager's position and move it down, so pieces
 * are laid out in the order they are called. Each paint function starts the painter, draws its
 * sections top to bottom, then calls finish() to stamp the last footer before ending the painter.
 * readMemberRows fills the member list's rows from the record store, one separator-joined string
 * per member.
 */
#include "desk/reports/reportprint.h"

#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>

namespace md::desk::report {
namespace {

// Millimetre sizes are turned into device units through the device's vertical logical DPI.
constexpr qreal kMmPerInch = 25.4;
constexpr qreal kMarginMm = 12;
// Failure texts: kStopped when progress asks to stop, kNotStarted when the painter will not begin
// on the device.
const QString kStopped = QStringLiteral("已取消");
const QString kNotStarted = QStringLiteral("打印输出无法写入");
// kRule is the line drawn under every table row; kHeadingFill is the fill behind heading rows.
const QColor kRule(160, 168, 180);
const QColor kHeadingFill(225, 232, 241); // the pages' button colour

// Starts from the application font so printouts keep its face, only resized and optionally bolded.
QFont printFont(qreal points, bool bold = false)
{
    QFont font = QGuiApplication::font(); // carries the desk's CJK face
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Where the next thing goes on the page, page breaks, and the line at the foot of every page.
class Pager final
{
public:
    // The footer band is one line of the 7.5-point footer font plus a 2 mm gap, measured on the
    // device itself so it matches the printed size.
    Pager(QPainter &painter, QPagedPaintDevice &device, QString footer)
        : m_painter(painter), m_device(device), m_footer(std::move(footer))
    {
        m_footerHeight = QFontMetricsF(printFont(7.5), &device).height() + mm(2);
    }

    // Example: on a 600 dpi device, mm(12) is 12 × 600 / 25.4 ≈ 283 units. Widths and heights are
    // the device's own, so positions run from the top-left of its drawing area.
    qreal mm(qreal millimetres) const { return millimetres * m_device.logicalDpiY() / kMmPerInch; }
    qreal width() const { return m_device.width(); }
    // Content stops at bottom(); the band below it belongs to the footer.
    qreal bottom() const { return m_device.height() - m_footerHeight; }
    qreal y() const { return m_y; }
    void advance(qreal height) { m_y += height; }
    QPainter &painter() { return m_painter; }

    // A new page unless what comes fits on this one (or this one is still empty).
    void keep(qreal height)
    {
        // The m_y > 0 test lets something taller than a page start on an empty page instead of
        // breaking again and again; it is then drawn past bottom().
        if (m_y > 0 && m_y + height > bottom())
            newPage();
    }
    void newPage()
    {
        // The footer is stamped on the page being left, before the device moves on, so it carries
        // that page's number; the count goes up only afterwards.
        paintFooter();
        m_device.newPage();
        m_y = 0;
        ++m_page;
    }
    // Needed once after the last content, because newPage stamps only the pages it leaves; without
    // it the last page has no footer.
    void finish() { paintFooter(); }

private:
    void paintFooter()
    {
        m_painter.save();
        m_painter.setFont(printFont(7.5));
        m_painter.setPen(Qt::darkGray);
        // The text sits in the footer band below its 2 mm gap; the shop line is left-aligned and
        // the page number right-aligned in the same rectangle.
        const QRectF line(0, m_device.height() - m_footerHeight + mm(2), width(),
                          m_footerHeight - mm(2));
        m_painter.drawText(line, int(Qt::AlignLeft | Qt::AlignVCenter), m_footer);
        m_painter.drawText(line, int(Qt::AlignRight | Qt::AlignVCenter),
                           QStringLiteral("第 %1 页").arg(m_page));
        m_painter.restore();
    }

    QPainter &m_painter;
    QPagedPaintDevice &m_device;
    QString m_footer;
    qreal m_footerHeight = 0;
    qreal m_y = 0;
    int m_page = 1;
};

// A table's columns, read by column index; the number of columns comes from weights, and a missing
// alignment or elide falls back to left-aligned and cut at the end.
struct Table
{
    QStringList headings;
    QList<qreal> weights; // shares of the page's width
    QList<Qt::Alignment> alignments;
    qreal points = 9;
    // Where a cell too narrow for its text is cut (by default at its end).
    QList<Qt::TextElideMode> elides = {};
};

// Rows under a heading row that comes again at the top of every page. row(i) gives the cells of
// row i and whether the row is a total (bold); false from tick stops.
bool paintTable(Pager &pager, const Table &table, qint64 rows,
                const std::function<QStringList(qint64 row, bool *total)> &row,
                const std::function<bool(qint64 done)> &tick = {})
{
    // Row height comes from the bold font, so heading, total and plain rows are all the same
    // height, plus 1.6 mm; each cell is inset 1 mm on both sides.
    QPainter &p = pager.painter();
    const QFont font = printFont(table.points);
    const QFont bold = printFont(table.points, true);
    const QFontMetricsF fm(bold, p.device());
    const qreal height = fm.height() + pager.mm(1.6);
    const qreal pad = pager.mm(1);
    // Each column gets its weight's share of the page width. Example: weights 1.6, 1, 1, 1, 1 sum
    // to 5.6, so the first column takes 1.6 / 5.6 ≈ 29% and each other about 18%.
    qreal weightSum = 0;
    for (qreal w : table.weights)
        weightSum += w;
    QList<qreal> widths;
    for (qreal w : table.weights)
        widths.append(pager.width() * w / weightSum);

    // Draws one row at the Pager's position: heading rows get the fill and centred text, total
    // rows are bold, each cell's text is cut to its width, and a missing cell prints empty. A rule
    // goes under the row and the Pager moves down one row height.
    const auto paintCells = [&](const QStringList &cells, bool heading, bool total) {
        const qreal top = pager.y();
        if (heading)
            p.fillRect(QRectF(0, top, pager.width(), height), kHeadingFill);
        p.setFont(heading || total ? bold : font);
        p.setPen(Qt::black);
        qreal x = 0;
        for (int c = 0; c < widths.size(); ++c) {
            const QRectF cell(x + pad, top, widths.at(c) - 2 * pad, height);
            const Qt::Alignment align =
                heading ? Qt::AlignHCenter : table.alignments.value(c, Qt::AlignLeft);
            p.drawText(
                cell, int(align | Qt::AlignVCenter),
                fm.elidedText(cells.value(c),
                              heading ? Qt::ElideRight : table.elides.value(c, Qt::ElideRight),
                              cell.width()));
            x += widths.at(c);
        }
        p.setPen(QPen(kRule, 0));
        p.drawLine(QPointF(0, top + height), QPointF(pager.width(), top + height));
        pager.advance(height);
    };

    // Room for the heading and one row is kept, so a heading never ends a page by itself.
    pager.keep(2 * height);
    paintCells(table.headings, true, false);
    for (qint64 r = 0; r < rows; ++r) {
        // A row that would cross bottom() starts a new page, which begins with the heading row
        // again.
        if (pager.y() + height > pager.bottom()) {
            pager.newPage();
            paintCells(table.headings, true, false);
        }
        bool total = false;
        const QStringList cells = row(r, &total);
        paintCells(cells, false, total);
        // tick gets the number of rows painted so far; on false the table stops part-way and the
        // caller sees false. With no tick every row is painted.
        if (tick && !tick(r + 1))
            return false;
    }
    return true;
}

void paintText(Pager &pager, const QString &text, const QFont &font, Qt::Alignment align,
               const QColor &colour = Qt::black)
{
    QPainter &p = pager.painter();
    const QFontMetricsF fm(font, p.device());
    // Measures the wrapped text against the full page width with an effectively unbounded height,
    // so a block that does not fit moves whole to the next page and is never split.
    const QRectF bounds =
        fm.boundingRect(QRectF(0, 0, pager.width(), 1e6), int(align | Qt::TextWordWrap), text);
    pager.keep(bounds.height());
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(0, pager.y(), pager.width(), bounds.height()), int(align | Qt::TextWordWrap),
               text);
    pager.advance(bounds.height());
}

void paintSectionTitle(Pager &pager, const QString &title)
{
    // 3 mm of space above the title and 1 mm below it.
    pager.advance(pager.mm(3));
    // A title never stays alone at the foot of a page.
    pager.keep(pager.mm(16));
    paintText(pager, title, printFont(11, true), Qt::AlignLeft);
    pager.advance(pager.mm(1));
}

// A wide left-aligned label column (weight 1.6), then one right-aligned column of weight 1 per
// figureColumns() entry; figureCells builds rows in the same column order so cells line up under
// their headings.
Table figureTable(const QString &first)
{
    Table t;
    t.headings.append(first);
    t.weights.append(1.6);
    t.alignments.append(Qt::AlignLeft);
    for (const FigureColumn &c : figureColumns()) {
        t.headings.append(c.title);
        t.weights.append(1);
        t.alignments.append(Qt::AlignRight);
    }
    return t;
}

QStringList figureCells(const QString &first, const reports::Figures &f)
{
    QStringList cells{first};
    for (const FigureColumn &c : figureColumns())
        cells.append(figureText(c, f));
    return cells;
}

// A split (by operator, by card type) with its total in the last row.
void paintSplit(Pager &pager, const QString &first, const QMap<QString, reports::Figures> &split,
                const reports::Figures &total)
{
    // QMap keys come sorted; there is one more row than keys, and row keys.size() is the bold
    // total row, filled from the total passed in rather than summed here.
    const QStringList keys = split.keys();
    paintTable(pager, figureTable(first), keys.size() + 1, [&](qint64 r, bool *isTotal) {
        *isTotal = r == keys.size();
        return *isTotal ? figureCells(QStringLiteral("合计"), total)
                        : figureCells(keys.at(r), split.value(keys.at(r)));
    });
}

// A split of the period's lines (by stylist, by service), its total in the last row.
void paintLineSplit(Pager &pager, const QString &title, const SplitTable &split)
{
    paintSectionTitle(pager, title);
    Table table;
    table.headings = split.headings;
    // Same shape as the figure tables: first column 1.6 and left-aligned, the rest 1 and
    // right-aligned.
    for (int c = 0; c < split.headings.size(); ++c) {
        table.weights.append(c == 0 ? 1.6 : 1);
        table.alignments.append(c == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    // The split's last row is taken as its total and painted bold, so the rows must already end
    // with that row. With no rows only the heading is painted.
    paintTable(pager, table, split.rows.size(), [&](qint64 r, bool *isTotal) {
        *isTotal = r == split.rows.size() - 1;
        return split.rows.at(r);
    });
}

Status began(QPainter &painter, QPagedPaintDevice &device)
{
    // A painter that will not begin yields the kNotStarted failure, and nothing is drawn.
    if (!painter.begin(&device))
        return Status::failure(kNotStarted);
    return Status::success();
}

void setUp(QPagedPaintDevice &device, QPageLayout::Orientation orientation)
{
    // A4 in the given orientation with 12 mm margins on all four sides.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                     QPageLayout::Millimeter));
}

} // namespace

void setUpReportPage(QPagedPaintDevice &device)
{
    setUp(device, QPageLayout::Portrait);
}

void setUpMemberListPage(QPagedPaintDevice &device)
{
    setUp(device, QPageLayout::Landscape);
}

Status paintReport(QPagedPaintDevice &device, const ReportDocument &d)
{
    QPainter painter;
    if (Status s = began(painter, device); !s)
        return s;
    // Smooth scaling for the chart image, which is drawn below at a size other than its own.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    Pager pager(
        painter, device,
        QStringLiteral("%1　打印时间：%2　操作员：%3").arg(d.shopTitle, d.printedAt, d.printedBy));
    const reports::Takings &t = d.figures.takings;

    paintText(pager, d.shopTitle, printFont(16, true), Qt::AlignHCenter);
    paintText(pager, QStringLiteral("营业报表"), printFont(13, true), Qt::AlignHCenter);
    pager.advance(pager.mm(2));
    // An empty operator name means the figures cover every operator.
    const QString who =
        d.figures.operatorName.isEmpty() ? QStringLiteral("全部操作员") : d.figures.operatorName;
    paintText(pager, QStringLiteral("期间：%1　　操作员：%2").arg(periodText(t.period), who),
              printFont(9.5), Qt::AlignHCenter);

    paintSectionTitle(pager, QStringLiteral("期间合计"));
    // One row, marked as a total so the period's totals print bold.
    paintTable(pager, figureTable(QStringLiteral("项目")), 1, [&](qint64, bool *total) {
        *total = true;
        return figureCells(QStringLiteral("合计"), t.total);
    });

    if (!d.chart.isNull()) {
        paintSectionTitle(pager, QStringLiteral("每日收款与消费"));
        QSizeF size = d.chart.size();
        // Scaled to the page width and at most 75 mm high, keeping its shape, then centred.
        // Example: on a 180 mm wide page a 2:1 image would be 90 mm tall at full width, so it
        // becomes 150 × 75 mm with 15 mm on either side.
        size.scale(pager.width(), pager.mm(75), Qt::KeepAspectRatio);
        // The chart is kept whole: if it does not fit under the last section it moves to the next
        // page.
        pager.keep(size.height());
        painter.drawImage(QRectF(QPointF((pager.width() - size.width()) / 2, pager.y()), size),
                          d.chart);
        pager.advance(size.height());
    }

    paintSectionTitle(pager, QStringLiteral("按操作员"));
    paintSplit(pager, QStringLiteral("操作员"), t.byOperator, t.total);
    paintSectionTitle(pager, QStringLiteral("按会员类型"));
    paintSplit(pager, QStringLiteral("会员类型"), t.byCardType, t.total);
    paintSectionTitle(pager, QStringLiteral("对账（全部操作员）"));
    // Without reconciliation figures the reason is printed in red in place of the ledger section;
    // the handover, stylist, service and booking tables follow either way.
    if (!d.figures.books) {
        paintText(pager, QStringLiteral("未能读取：") + d.figures.booksError, printFont(9.5),
                  Qt::AlignLeft, Qt::red);
    } else {
        const reports::Reconciliation &books = *d.figures.books;
        for (const QString &line : reports::bookLines(books))
            paintText(pager, line, printFont(9.5), Qt::AlignLeft,
                      books.holds() ? Qt::black : Qt::red);
        paintLineSplit(pager, QStringLiteral("储值对账（元）"),
                       textTable(reports::moneyBooks(books)));
        paintLineSplit(pager, QStringLiteral("次数对账"), textTable(reports::visitBooks(books)));
        paintLineSplit(pager, QStringLiteral("按收款方式（元）"),
                       textTable(reports::methodBooks(books)));
    }
    if (!d.figures.handovers.isEmpty()) {
        report::SplitTable handovers = handoverTable(d.figures.handovers);
        // An extra row, empty but for the count of handovers in its first cell, is appended so
        // that paintLineSplit bolds it as the last row.
        handovers.rows.append(QStringList(handovers.headings.size(), QString()));
        handovers.rows.last().first() = QStringLiteral("共 %1 次").arg(d.figures.handovers.size());
        paintLineSplit(pager, QStringLiteral("交班记录"), handovers);
    }
    paintLineSplit(pager, QStringLiteral("按发型师（全部操作员）"),
                   stylistTable(d.figures.stylists));
    paintLineSplit(pager, QStringLiteral("按项目（全部操作员）"), serviceTable(d.figures.services));
    paintLineSplit(pager, QStringLiteral("预约（按日、按发型师）"),
                   bookingTable(d.figures.bookings));

    paintSectionTitle(pager, QStringLiteral("当前负债（截至打印时）"));
    if (!d.state) {
        paintText(pager, QStringLiteral("未能读取"), printFont(9.5), Qt::AlignLeft);
    } else {
        const reports::Liabilities &l = d.state->liabilities;
        // Four fixed lines, then one per card type in the map's key order, each label with the
        // member suffix added.
        QList<QStringList> lines{{QStringLiteral("储值余额"), moneyText(l.storedValue)},
                                 {QStringLiteral("未用次数"), countText(l.visitsOutstanding)},
                                 {QStringLiteral("未用积分"), pointsText(l.pointsOutstanding)},
                                 {QStringLiteral("会员总数"), countText(l.memberCount)}};
        for (auto it = l.members.cbegin(); it != l.members.cend(); ++it)
            lines.append({it.key() + QStringLiteral("会员"), countText(it.value())});
        Table table;
        table.headings = {QStringLiteral("项目"), QStringLiteral("数值")};
        table.weights = {1, 1};
        table.alignments = {Qt::AlignLeft, Qt::AlignRight};
        // The callback never sets the flag, so every row stays plain (paintTable starts each row
        // at false).
        paintTable(pager, table, lines.size(), [&](qint64 r, bool *) { return lines.at(r); });
        pager.advance(pager.mm(1.5));
        // Red when the verification did not pass.
        paintText(pager, verificationText(d.state->verification), printFont(9.5), Qt::AlignLeft,
                  d.state->verification.ok() ? Qt::black : Qt::red);
    }

    paintSectionTitle(pager, QStringLiteral("按日"));
    // Days come in ascending order as QMap keys; the extra last row is the period total.
    const QList<QDate> days = t.byDay.keys();
    paintTable(pager, figureTable(QStringLiteral("日期")), days.size() + 1,
               [&](qint64 r, bool *total) {
                   *total = r == days.size();
                   return *total ? figureCells(QStringLiteral("合计"), t.total)
                                 : figureCells(days.at(r).toString(QStringLiteral("yyyy-MM-dd")),
                                               t.byDay.value(days.at(r)));
               });
    // Footer on the last page, then the painter is ended so the device can finish its output.
    pager.finish();
    painter.end();
    return Status::success();
}

// Built once, on first call. The first heading is the row number; the rest are memberdb's column
// names, which readMemberRows also selects in this order.
const QStringList &memberListHeadings()
{
    using namespace memberdb;
    static const QStringList headings{QStringLiteral("序号"),
                                      kCardNumber,
                                      kName,
                                      kSex,
                                      kPhone,
                                      kCardType,
                                      kCount,
                                      kMoney,
                                      kOperator,
                                      kPoints,
                                      kEnrolDate};
    return headings;
}

Expected<QStringList> readMemberRows(const QString &path, const QString &key,
                                     const Progress &progress)
{
    store::RecordStore &rs = store::RecordStore::instance();
    qint64 total = 0;
    // The first pass counts live records (_deleted = 0). Its callback returns false after the
    // single row so the query stops there; the count only sizes the list and feeds progress.
    Status s = rs.querySnapshot(path, key,
                                QStringLiteral("SELECT count(*) FROM records WHERE _deleted = 0"),
                                {}, [&total](const QVariantList &row) {
                                    total = row.value(0).toLongLong();
                                    return false;
                                });
    if (!s)
        return s;
    QStringList fields;
    // The names are double-quoted as SQL identifiers, skipping the row-number heading, so each
    // member's cells come back in heading order.
    for (const QString &name : memberListHeadings().mid(1))
        fields.append(QLatin1Char('"') + name + QLatin1Char('"'));
    QStringList rows;
    rows.reserve(total);
    bool stopped = false;
    s = rs.querySnapshot(path, key,
                         QStringLiteral("SELECT %1 FROM records WHERE _deleted = 0 ORDER BY _recno")
                             .arg(fields.join(QStringLiteral(", "))),
                         {}, [&](const QVariantList &row) {
                             // Each line starts with its 1-based position, then each cell's text
                             // after a kCellSeparator; ORDER BY _recno keeps that numbering in
                             // record order.
                             QString line = QString::number(rows.size() + 1);
                             for (const QVariant &cell : row)
                                 line += kCellSeparator + cell.toString();
                             rows.append(line);
                             // Progress is asked only at every 1000th row. False marks the read as
                             // stopped and ends the query, and the rows gathered so far are
                             // dropped.
                             if (progress && rows.size() % 1000 == 0 &&
                                 !progress(rows.size(), total)) {
                                 stopped = true;
                                 return false;
                             }
                             return true;
                         });
    // A store failure is returned as it is; a stop becomes the kStopped failure.
    if (!s)
        return s;
    if (stopped)
        return Status::failure(kStopped);
    return rows;
}

Status paintMemberList(QPagedPaintDevice &device, const MemberListDocument &d,
                       const Progress &progress)
{
    QPainter painter;
    if (Status s = began(painter, device); !s)
        return s;
    Pager pager(
        painter, device,
        QStringLiteral("%1　打印时间：%2　操作员：%3").arg(d.shopTitle, d.printedAt, d.printedBy));
    paintText(pager, d.shopTitle, printFont(15, true), Qt::AlignHCenter);
    paintText(pager, QStringLiteral("会员名单（共 %1 位）").arg(d.rows.size()), printFont(12, true),
              Qt::AlignHCenter);
    pager.advance(pager.mm(2));

    Table table;
    table.headings = memberListHeadings();
    // Eleven weights and alignments, one per heading, with 8.5-point text for the landscape page.
    table.weights = {0.6, 1.7, 1.1, 0.5, 1.3, 0.9, 0.8, 1, 1, 1, 1.4};
    table.alignments = {Qt::AlignRight, Qt::AlignLeft,  Qt::AlignLeft,  Qt::AlignHCenter,
                        Qt::AlignLeft,  Qt::AlignLeft,  Qt::AlignRight, Qt::AlignRight,
                        Qt::AlignLeft,  Qt::AlignRight, Qt::AlignLeft};
    table.points = 8.5;
    // Card numbers often share their first digits: a long one keeps both ends.
    table.elides = {Qt::ElideRight, Qt::ElideMiddle};
    const qint64 total = d.rows.size();
    // Each stored line is split back into cells at kCellSeparator, the first cell being the row
    // number.
    const bool whole = paintTable(
        pager, table, total, [&](qint64 r, bool *) { return d.rows.at(r).split(kCellSeparator); },
        [&](qint64 done) {
            // Progress is asked at every 500th row and at the last; without progress the table
            // always goes on. Example: with 1200 rows it is asked at 500, 1000 and 1200.
            return !progress || (done % 500 != 0 && done != total) || progress(done, total);
        });
    if (!whole) {
        // The device is left as it is; the caller throws the output away.
        painter.end();
        // A stopped printout gets no last footer.
        return Status::failure(kStopped);
    }
    pager.finish();
    painter.end();
    return Status::success();
}

Status paintClosing(QPagedPaintDevice &device, const ClosingDocument &d)
{
    QPainter painter;
    if (Status s = began(painter, device); !s)
        return s;
    Pager pager(
        painter, device,
        QStringLiteral("%1　打印时间：%2　操作员：%3").arg(d.shopTitle, d.printedAt, d.printedBy));
    const dayclosing::DayClosing &c = d.closing;
    paintText(pager, d.shopTitle, printFont(16, true), Qt::AlignHCenter);
    paintText(pager, QStringLiteral("日结"), printFont(13, true), Qt::AlignHCenter);
    pager.advance(pager.mm(2));
    paintText(pager,
              QStringLiteral("日期：%1　　日结时间：%2　　操作员：%3")
                  .arg(c.day.toString(QStringLiteral("yyyy-MM-dd")), c.closedAt, c.closedBy),
              printFont(9.5), Qt::AlignHCenter);

    const reports::Liabilities &l = c.liabilities;
    // Takings first, then one indented line per payment method in the map's key order, with that
    // method's takings.
    QList<QStringList> lines{{QStringLiteral("当日收款"), moneyText(c.takings)}};
    for (auto it = c.books.byMethod.cbegin(); it != c.books.byMethod.cend(); ++it)
        lines.append(
            {QStringLiteral("　其中") + reports::methodName(it.key()), moneyText(it->takings())});
    // Day-end balances from the ledger's total movements, split into paid and given, then the
    // liabilities and the ledger's highest sequence number.
    const reports::Movements &held = c.books.total;
    lines += QList<QStringList>{
        {QStringLiteral("日终储值（实收）"), moneyText(held.closing.paidMoney)},
        {QStringLiteral("日终储值（赠送）"), moneyText(held.closing.givenMoney)},
        {QStringLiteral("日终次数（购买）"), countText(held.closing.paidVisits)},
        {QStringLiteral("日终次数（赠送）"), countText(held.closing.givenVisits)},
        {QStringLiteral("储值余额"), moneyText(l.storedValue)},
        {QStringLiteral("未用次数"), countText(l.visitsOutstanding)},
        {QStringLiteral("未用积分"), pointsText(l.pointsOutstanding)},
        {QStringLiteral("会员总数"), countText(l.memberCount)},
        {QStringLiteral("账目最大编号"), QString::number(c.code.highestSeq)}};
    paintSectionTitle(pager, QStringLiteral("收款与负债"));
    // Every summary line turns red when the ledger does not hold.
    for (const QString &line : reports::bookLines(c.books))
        paintText(pager, line, printFont(9), Qt::AlignLeft, c.books.holds() ? Qt::black : Qt::red);
    Table table;
    table.headings = {QStringLiteral("项目"), QStringLiteral("数值")};
    table.weights = {1, 1};
    table.alignments = {Qt::AlignLeft, Qt::AlignRight};
    // The callback never sets the flag, so no row is bold.
    paintTable(pager, table, lines.size(), [&](qint64 r, bool *) { return lines.at(r); });

    paintSectionTitle(pager, QStringLiteral("账目核对码"));
    // In two halves, so that it can be read off the paper and typed again.
    const QString code = c.code.text();
    // The last 32 characters go on the second line and everything before them on the first.
    // Example: a 64-character code prints as two lines of 32.
    const qsizetype half = code.size() - 32;
    paintText(pager, code.left(half), printFont(11, true), Qt::AlignLeft);
    paintText(pager, code.mid(half), printFont(11, true), Qt::AlignLeft);
    pager.advance(pager.mm(1.5));
    // sound() chooses the wording and colour; the problem count is printed only when it is not
    // sound.
    paintText(pager,
              c.sound() ? QStringLiteral("日结时账目核对一致。")
                        : QStringLiteral("日结时账目核对发现 %1 处问题。").arg(c.problems),
              printFont(9.5), Qt::AlignLeft, c.sound() ? Qt::black : Qt::red);
    // The full code once more, on one line, inside the command that checks the ledger against it
    // later.
    paintText(pager,
              QStringLiteral("日后核对：memberdesk --verify --against %1").arg(c.code.text()),
              printFont(8), Qt::AlignLeft);
    pager.finish();
    painter.end();
    return Status::success();
}

} // namespace md::desk::report
