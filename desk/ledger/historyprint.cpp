/*
 * Prints a member's ledger history either as an A4 table with page numbers or on an 80 mm receipt
 * roll. Both paths build Blocks with measured heights and paint closures, group them into pages
 * with paginate(), and paint each page top to bottom. setUpPrinter() must run before
 * printHistory(). It sets the A4 layout, or measures the whole receipt and sizes the roll page to
 * fit, up to a cap. Distances are in printer device units, converted from millimetres through the
 * printer's resolution.
 */
#include "desk/ledger/historyprint.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <cmath>
#include <functional>

namespace md::desk {
namespace {

constexpr qreal kMmPerInch = 25.4;
constexpr qreal kReceiptWidthMm = 80;
constexpr qreal kReceiptSideMm = 3;
constexpr qreal kReceiptEndMm = 4;
// A receipt longer than this goes on several pieces (PDF viewers and drivers balk at more).
constexpr qreal kReceiptMaxMm = 3000;
constexpr qreal kA4MarginMm = 12;
constexpr int kWrap = Qt::TextWrapAnywhere;

// Converts millimetres to device units. For example, at 1200 dpi, 25.4 mm gives 1200 units and 10
// mm about 472.
qreal mm(const QPrinter &printer, qreal millimetres)
{
    return millimetres * printer.resolution() / kMmPerInch;
}

QFont printFont(qreal points, bool bold = false)
{
    QFont font = QGuiApplication::font(); // carries the desk's CJK face
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The origin is at 0,0 because the painter starts at the margin's corner when full page is off,
// which setUpPrinter sets.
QRectF paintRect(const QPrinter &printer)
{
    return QRectF(QPointF(0, 0),
                  QSizeF(printer.pageLayout().paintRectPixels(printer.resolution()).size()));
}

QString memberLine(const HistoryDocument &d)
{
    return QStringLiteral("会员卡号：%1　会员姓名：%2　打印时间：%3")
        .arg(d.card, d.name, d.printedAt);
}

// A piece of a page that never splits across pages.
struct Block
{
    qreal height = 0;
    std::function<void(QPainter &, qreal top)> paint;
};

// The blocks of each page, in order; a block taller than a page gets a page of its own.
QList<QList<int>> paginate(const QList<Block> &blocks, qreal space)
{
    QList<QList<int>> pages{{}};
    qreal used = 0;
    for (int i = 0; i < blocks.size(); ++i) {
        if (!pages.last().isEmpty() && used + blocks.at(i).height > space) {
            pages.append(QList<int>());
            used = 0;
        }
        pages.last().append(i);
        used += blocks.at(i).height;
    }
    return pages;
}

// --- A4: a table ------------------------------------------------------------------------------

const QList<LedgerColumn> kTableColumns{
    LedgerColumn::Time,       LedgerColumn::Kind,        LedgerColumn::Visits,
    LedgerColumn::Money,      LedgerColumn::Points,      LedgerColumn::VisitsAfter,
    LedgerColumn::MoneyAfter, LedgerColumn::PointsAfter, LedgerColumn::Method,
    LedgerColumn::Operator,   LedgerColumn::Desk,        LedgerColumn::Note};

struct Table
{
    QFont font, headingFont;
    QList<qreal> widths;
    qreal pad = 0;
};

// Column widths from the widest cell, at the largest size that leaves the note a fair column.
Table fitTable(const QPrinter &printer, const LedgerRows &rows, qreal width)
{
    Table t;
    for (qreal points = 8.5;; points -= 0.5) {
        t.font = printFont(points);
        t.headingFont = printFont(points, true);
        const QFontMetricsF cells(t.font, &printer);
        const QFontMetricsF headings(t.headingFont, &printer);
        t.pad = mm(printer, 1.6);
        t.widths.clear();
        qreal sum = 0;
        for (const LedgerColumn c : kTableColumns) {
            // The note is the last column, so the break skips only it; its width is added after
            // the loop.
            if (c == LedgerColumn::Note)
                break;
            qreal w = headings.horizontalAdvance(ledgerHeading(c));
            for (int r = 0; r < rows.size(); ++r)
                w = qMax(w, cells.horizontalAdvance(ledgerCellText(rows, r, c)));
            // An operator's or a desk's name of any length is cut, not allowed to crowd the page.
            if (c == LedgerColumn::Operator || c == LedgerColumn::Desk)
                w = qMin(w, mm(printer, 24));
            t.widths.append(std::ceil(w) + 1 + t.pad);
            sum += t.widths.last();
        }
        if (width - sum >= mm(printer, 32) || points <= 6) {
            t.widths.append(qMax(width - sum, mm(printer, 12)));
            return t;
        }
    }
}

// Each cell is inset by half the padding on every side. Non-note text is cut to one line with an
// ellipsis. Only a body note wraps, within the height printTable measured for it. Headings are
// centred, number columns right-aligned, and other text centred.
void paintRow(QPainter &p, const Table &t, qreal top, qreal height,
              const std::function<QString(LedgerColumn)> &cell, bool heading)
{
    const QFontMetricsF fm(heading ? t.headingFont : t.font, p.device());
    p.setFont(heading ? t.headingFont : t.font);
    qreal x = 0;
    for (int i = 0; i < kTableColumns.size(); ++i) {
        const LedgerColumn c = kTableColumns.at(i);
        const QRectF r(x + t.pad / 2, top + t.pad / 2, t.widths.at(i) - t.pad, height - t.pad);
        const QString text = cell(c);
        if (c == LedgerColumn::Note && !heading) {
            p.drawText(r, int(Qt::AlignLeft | Qt::AlignTop) | kWrap, text);
        } else {
            const Qt::Alignment align =
                heading || !isNumberColumn(c) ? Qt::AlignHCenter : Qt::AlignRight;
            p.drawText(r, int(align | Qt::AlignTop),
                       fm.elidedText(text, Qt::ElideRight, r.width()));
        }
        x += t.widths.at(i);
    }
}

bool printTable(QPrinter &printer, const HistoryDocument &d)
{
    const LedgerRows &rows = d.rows;
    const QRectF page = paintRect(printer);
    const Table table = fitTable(printer, rows, page.width());
    const QFontMetricsF fm(table.font, &printer);
    const QFont titleFont = printFont(13, true);
    const QFont lineFont = printFont(9);
    const qreal titleHeight = QFontMetricsF(titleFont, &printer).height() + mm(printer, 1);
    const qreal lineHeight = QFontMetricsF(lineFont, &printer).height() + mm(printer, 2);
    const qreal headingHeight = QFontMetricsF(table.headingFont, &printer).height() + table.pad;
    const qreal headerHeight = titleHeight + lineHeight + headingHeight;
    const QPen rule(QColor(60, 60, 60), mm(printer, 0.25));
    const QPen hairline(QColor(170, 170, 170), mm(printer, 0.1));

    QList<Block> blocks;
    // The note's wrap width is its column minus the padding, the same rectangle paintRow draws
    // into, so the measured height matches the painted one.
    const qreal noteWidth = table.widths.last() - table.pad;
    for (int r = 0; r < rows.size(); ++r) {
        const QString note = ledgerCellText(rows, r, LedgerColumn::Note);
        const qreal noteHeight =
            note.isEmpty() ? 0
                           : fm.boundingRect(QRectF(0, 0, noteWidth, 1e9), kWrap, note).height();
        // A row is at least one text line high, so rows without a note keep a uniform height.
        const qreal height = qMax(fm.height(), noteHeight) + table.pad;
        // These closures capture table, rows, page and the pens by reference. That holds because
        // every block is painted before printTable returns.
        blocks.append({height, [&, r, height](QPainter &p, qreal top) {
                           paintRow(
                               p, table, top, height,
                               [&](LedgerColumn c) { return ledgerCellText(rows, r, c); }, false);
                           p.setPen(hairline);
                           p.drawLine(QPointF(0, top + height),
                                      QPointF(page.width(), top + height));
                           p.setPen(Qt::black);
                       }});
    }
    const QFont totalsFont = printFont(9, true);
    // The totals form their own block, so they never split across pages, and they wrap across the
    // full width.
    const QString totals = QStringLiteral("合计：") + totalsText(d.totals);
    const qreal totalsHeight = QFontMetricsF(totalsFont, &printer)
                                   .boundingRect(QRectF(0, 0, page.width(), 1e9), kWrap, totals)
                                   .height() +
                               mm(printer, 3);
    blocks.append({totalsHeight, [&](QPainter &p, qreal top) {
                       p.setPen(rule);
                       p.drawLine(QPointF(0, top), QPointF(page.width(), top));
                       p.setPen(Qt::black);
                       p.setFont(totalsFont);
                       p.drawText(QRectF(0, top + mm(printer, 1.5), page.width(), totalsHeight),
                                  int(Qt::AlignLeft | Qt::AlignTop) | kWrap, totals);
                   }});

    // The header is repeated on every page, so only the height below it is available for blocks.
    const QList<QList<int>> pages = paginate(blocks, page.height() - headerHeight);
    QPainter p;
    if (!p.begin(&printer))
        return false;
    for (int n = 0; n < pages.size(); ++n) {
        // A new page is begun only between pages; the first page is the one begun by
        // QPainter::begin.
        if (n > 0 && !printer.newPage())
            return false;
        p.setPen(Qt::black);
        p.setFont(titleFont);
        p.drawText(QRectF(0, 0, page.width(), titleHeight), int(Qt::AlignLeft | Qt::AlignTop),
                   QStringLiteral("会员账目明细"));
        p.setFont(lineFont);
        // The page number shares the title's band, placed bottom-right. The total is known because
        // pagination finished before painting.
        p.drawText(QRectF(0, 0, page.width(), titleHeight), int(Qt::AlignRight | Qt::AlignBottom),
                   QStringLiteral("第 %1 页，共 %2 页").arg(n + 1).arg(pages.size()));
        p.drawText(QRectF(0, titleHeight, page.width(), lineHeight),
                   int(Qt::AlignLeft | Qt::AlignVCenter), memberLine(d));
        const qreal headingTop = titleHeight + lineHeight;
        p.setPen(rule);
        p.drawLine(QPointF(0, headingTop), QPointF(page.width(), headingTop));
        p.setPen(Qt::black);
        paintRow(p, table, headingTop, headingHeight, ledgerHeading, true);
        p.setPen(rule);
        p.drawLine(QPointF(0, headerHeight), QPointF(page.width(), headerHeight));
        p.setPen(Qt::black);
        qreal top = headerHeight;
        for (const int i : pages.at(n)) {
            blocks.at(i).paint(p, top);
            top += blocks.at(i).height;
        }
    }
    return p.end();
}

// --- 80 mm receipt: blocks of lines -----------------------------------------------------------

struct Line
{
    QString text;
    QString right; // on the same line, flush right
    QFont font;
    Qt::Alignment align = Qt::AlignLeft;
    bool rule = false; // a dashed line instead of text
};

struct Receipt
{
    QList<QList<Line>> blocks;
};

// Builds the receipt as blocks: the title, the member's facts ending in a dashed rule, one block
// per ledger entry, and the totals. Keeping an entry in one block means it never splits across
// roll pieces.
Receipt receiptOf(const HistoryDocument &d)
{
    const QFont title = printFont(11, true);
    const QFont body = printFont(8);
    const QFont bold = printFont(8, true);
    Receipt r;
    r.blocks.append({{QStringLiteral("会员账目明细"), {}, title, Qt::AlignHCenter}});
    r.blocks.append({{QStringLiteral("会员卡号：") + d.card, {}, body},
                     {QStringLiteral("会员姓名：") + d.name, {}, body},
                     {QStringLiteral("打印时间：") + d.printedAt, {}, body},
                     {{}, {}, body, Qt::AlignLeft, true}});
    const LedgerRows &rows = d.rows;
    for (int i = 0; i < rows.size(); ++i) {
        auto cell = [&](LedgerColumn c) { return ledgerCellText(rows, i, c); };
        QStringList changes;
        // UTF-16 literals so fromUtf16 can take them directly. Only non-empty changes are listed,
        // and none at all shows 无.
        const std::pair<const char16_t *, LedgerColumn> changed[] = {
            {u"次数 ", LedgerColumn::Visits},
            {u"金额 ", LedgerColumn::Money},
            {u"积分 ", LedgerColumn::Points}};
        for (const auto &[label, column] : changed)
            if (const QString t = cell(column); !t.isEmpty())
                changes.append(QString::fromUtf16(label) + t);
        QList<Line> block{
            {cell(LedgerColumn::Time), cell(LedgerColumn::Kind), bold},
            {QStringLiteral("变动：") +
                 (changes.isEmpty() ? QStringLiteral("无") : changes.join(QStringLiteral("　"))),
             {},
             body},
            {QStringLiteral("结余：次数 %1　金额 %2　积分 %3")
                 .arg(cell(LedgerColumn::VisitsAfter), cell(LedgerColumn::MoneyAfter),
                      cell(LedgerColumn::PointsAfter)),
             {},
             body},
            {QStringLiteral("操作员：%1　机器：%2")
                 .arg(cell(LedgerColumn::Operator), cell(LedgerColumn::Desk)),
             {},
             body}};
        if (const QString method = cell(LedgerColumn::Method); !method.isEmpty())
            block.append({QStringLiteral("付款方式：") + method, {}, body});
        if (const QString note = cell(LedgerColumn::Note); !note.isEmpty())
            block.append({QStringLiteral("备注：") + note, {}, body});
        block.append({{}, {}, body, Qt::AlignLeft, true});
        r.blocks.append(block);
    }
    r.blocks.append({{QStringLiteral("合计"), {}, bold}, {totalsText(d.totals), {}, body}});
    return r;
}

// A rule takes 2.5 mm. A line with right-hand text is one font line high and is not wrapped. Any
// other line is measured wrapped at the full width.
qreal lineHeight(const QPrinter &printer, const Line &line, qreal width)
{
    if (line.rule)
        return mm(printer, 2.5);
    const QFontMetricsF fm(line.font, &printer);
    if (!line.right.isEmpty())
        return fm.height();
    return fm.boundingRect(QRectF(0, 0, width, 1e9), int(line.align) | kWrap, line.text).height();
}

QList<Block> receiptBlocks(const QPrinter &printer, const Receipt &receipt, qreal width)
{
    QList<Block> blocks;
    for (const QList<Line> &lines : receipt.blocks) {
        qreal height = 0;
        for (const Line &line : lines)
            height += lineHeight(printer, line, width);
        // Each line's height is recomputed at paint time from the same function and width, so
        // painting matches the block's measured height. The printer is captured by reference and
        // must outlive the blocks.
        blocks.append({height, [&printer, lines, width](QPainter &p, qreal top) {
                           for (const Line &line : lines) {
                               const qreal h = lineHeight(printer, line, width);
                               if (line.rule) {
                                   QPen pen(Qt::black, mm(printer, 0.2), Qt::DashLine);
                                   p.setPen(pen);
                                   p.drawLine(QPointF(0, top + h / 2), QPointF(width, top + h / 2));
                                   p.setPen(Qt::black);
                               } else {
                                   p.setFont(line.font);
                                   const QRectF r(0, top, width, h);
                                   p.drawText(r, int(line.align | Qt::AlignTop) | kWrap, line.text);
                                   if (!line.right.isEmpty())
                                       p.drawText(r, int(Qt::AlignRight | Qt::AlignTop),
                                                  line.right);
                               }
                               top += h;
                           }
                       }});
    }
    return blocks;
}

bool printReceipt(QPrinter &printer, const HistoryDocument &d)
{
    const QRectF page = paintRect(printer);
    const QList<Block> blocks = receiptBlocks(printer, receiptOf(d), page.width());
    // The pages here are pieces of roll, each as long as the page setUpPrinter gave. Only a
    // receipt over the length cap needs more than one.
    const QList<QList<int>> pages = paginate(blocks, page.height());
    QPainter p;
    if (!p.begin(&printer))
        return false;
    p.setPen(Qt::black);
    for (int n = 0; n < pages.size(); ++n) {
        if (n > 0 && !printer.newPage())
            return false;
        qreal top = 0;
        for (const int i : pages.at(n)) {
            blocks.at(i).paint(p, top);
            top += blocks.at(i).height;
        }
    }
    return p.end();
}

} // namespace

void setUpPrinter(QPrinter &printer, PaperFormat format, const HistoryDocument &document)
{
    printer.setDocName(QStringLiteral("会员账目 ") + document.card);
    // With full page off the painter's origin sits at the margin, which paintRect and the painting
    // code assume.
    printer.setFullPage(false);
    if (format == PaperFormat::A4) {
        printer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                        QMarginsF(kA4MarginMm, kA4MarginMm, kA4MarginMm, kA4MarginMm),
                        QPageLayout::Millimeter));
        return;
    }
    // The roll is cut where the receipt ends.
    const qreal width = mm(printer, kReceiptWidthMm - 2 * kReceiptSideMm);
    qreal height = 0;
    for (const Block &b : receiptBlocks(printer, receiptOf(document), width))
        height += b.height;
    // The length is the content height in mm plus 2 × 4 mm for the ends plus 1 mm, held between 80
    // and 3000 mm. For example, 200 mm of content gives a 209 mm page, and anything longer than
    // the cap is paginated.
    const qreal lengthMm =
        qBound(kReceiptWidthMm, height * kMmPerInch / printer.resolution() + 2 * kReceiptEndMm + 1,
               kReceiptMaxMm);
    // A custom size with ExactMatch, so the page is not swapped for the nearest standard size.
    printer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(kReceiptWidthMm, lengthMm), QPageSize::Millimeter,
                              QStringLiteral("80mm"), QPageSize::ExactMatch),
                    QPageLayout::Portrait,
                    QMarginsF(kReceiptSideMm, kReceiptEndMm, kReceiptSideMm, kReceiptEndMm),
                    QPageLayout::Millimeter));
}

bool printHistory(QPrinter &printer, PaperFormat format, const HistoryDocument &document)
{
    return format == PaperFormat::A4 ? printTable(printer, document)
                                     : printReceipt(printer, document);
}

} // namespace md::desk
