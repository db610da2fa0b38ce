/*
 * Prints a handover record off the GUI thread, either as an A4 sheet painted here or as the
 * receipt printer's lines. print() reads the receipt settings, the shop title and the test PDF
 * folder on the calling thread and hands copies to a QtConcurrent job. A QFutureWatcher owned by
 * the printer brings the job's JobResult back, and printed() carries the file name and the error.
 * Output goes to the given PDF file, else to a numbered PDF in the test folder, else to a printer.
 */
#include "desk/handover/handoverprint.h"

#include "config/config.h"
#include "desk/ledger/receipt.h"

#include <QDir>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace md::desk {
namespace {

// A process-wide test folder. print() reads it on the calling thread and copies it into the job,
// so a change only affects jobs started later.
QString &pdfFolder()
{
    static QString folder;
    return folder;
}

// Atomic because jobs run at the same time on pool threads. Each fetch_add gives a new suffix, so
// two printouts of the same record on the same paper never share a file name.
std::atomic_int &pdfNumber()
{
    static std::atomic_int n{0};
    return n;
}

// What a job hands back to the GUI thread: the PDF path written (empty when sent to a printer) and
// an error text, which is empty when the job printed.
struct JobResult
{
    QString file;
    QString error;
};

} // namespace

Status paintHandoverSheet(QPagedPaintDevice &device, const handover::Record &r,
                          const QString &shopTitle)
{
    // The layout must be set before the painter begins, so the first page is already A4 with 18 mm
    // margins. The device's width and height then give the printable area in device units.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
    QPainter p;
    if (!p.begin(&device))
        return Status::failure(QStringLiteral("打印机没有响应"));
    const QRectF page(QPointF(0, 0), QSizeF(device.width(), device.height()));
    QFont body = QGuiApplication::font();
    body.setPointSizeF(11);
    QFont title = body;
    title.setPointSizeF(16);
    title.setBold(true);
    qreal y = 0;
    // Each call draws one unwrapped line in a box 1.5 times the font's height and moves y down by
    // that box, so successive lines stack without overlapping.
    const auto text = [&](const QString &line, const QFont &font, int align = Qt::AlignLeft) {
        p.setFont(font);
        const QFontMetricsF fm(font, &device);
        const QRectF box(0, y, page.width(), fm.height() * 1.5);
        p.drawText(box, align | Qt::AlignVCenter, line);
        y += box.height();
    };
    // An empty shop title still leaves a plain 交班单 heading.
    text(shopTitle.isEmpty() ? QStringLiteral("交班单") : shopTitle + QStringLiteral(" 交班单"),
         title, Qt::AlignHCenter);
    // The single-argument arg fills %1 with the sequence number, then the two-string arg fills %2
    // and %3.
    text(QStringLiteral("交班单号：%1　　收银台：%2　　操作员：%3")
             .arg(r.seq)
             .arg(r.desk, r.operatorName),
         body);
    text(QStringLiteral("期间：%1 至 %2　　账目 %3 笔").arg(r.since, r.at).arg(r.rows), body);
    y += 6;
    // The methods' table.
    const QStringList headings{QStringLiteral("收款方式"), QStringLiteral("开卡"),
                               QStringLiteral("充值"),     QStringLiteral("散客"),
                               QStringLiteral("退款"),     QStringLiteral("净额")};
    // Six equal columns across the full printable width.
    const qreal cell = page.width() / headings.size();
    const QFontMetricsF fm(body, &device);
    const qreal rowHeight = fm.height() * 1.6;
    p.setFont(body);
    // Every cell is boxed and inset by 4 units. The method name is left-aligned and the figures
    // are right-aligned.
    const auto tableRow = [&](const QStringList &cells, bool bold) {
        QFont f = body;
        f.setBold(bold);
        p.setFont(f);
        for (int c = 0; c < cells.size(); ++c) {
            const QRectF box(c * cell, y, cell, rowHeight);
            p.drawRect(box);
            p.drawText(box.adjusted(4, 0, -4, 0),
                       (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, cells.at(c));
        }
        y += rowHeight;
    };
    tableRow(headings, true);
    for (const handover::MethodLine &m : r.methods)
        tableRow({reports::methodName(m.method), handover::moneyText(m.enrolments),
                  handover::moneyText(m.topUps), handover::moneyText(m.sales),
                  handover::moneyText(m.refunds), handover::moneyText(m.net())},
                 false);
    y += 10;
    // Only lines starting with these four labels are kept, so the figures already shown in the
    // table are not printed twice. They keep the order that printLines gives them.
    const QStringList lines = handover::printLines(r);
    // The cash lines and the note: the last lines of the record's text.
    for (const QString &line : lines)
        if (line.startsWith(QStringLiteral("应有现金")) ||
            line.startsWith(QStringLiteral("清点现金")) ||
            line.startsWith(QStringLiteral("差额")) || line.startsWith(QStringLiteral("备注")))
            text(line, body);
    // Leaves room above the two signature lines.
    y += 30;
    text(QStringLiteral("交班人签字：________________　　接班人签字：________________"), body);
    return p.end() ? Status::success() : Status::failure(QStringLiteral("打印机没有响应"));
}

HandoverPrinter::HandoverPrinter(QObject *parent) : QObject(parent) {}

void HandoverPrinter::setPdfFolder(const QString &folder)
{
    pdfFolder() = folder;
}

void HandoverPrinter::print(const handover::Record &record, Paper paper, const QString &pdfFile)
{
    // Read here rather than in the job because the lambda below captures only copies, so the
    // worker touches no shared settings.
    const ReceiptSettings settings = ReceiptSettings::stored();
    const QString title = config::readKey(config::keys::kTitle);
    const QString folder = pdfFolder();
    // Parented to the printer so it goes with it. After a normal finish it deletes itself once the
    // result has been emitted.
    auto *watcher = new QFutureWatcher<JobResult>(this);
    connect(watcher, &QFutureWatcher<JobResult>::finished, this, [this, watcher] {
        const JobResult result = watcher->result();
        watcher->deleteLater();
        Q_EMIT printed(result.file, result.error);
    });
    watcher->setFuture(
        QtConcurrent::run([record, paper, settings, title, folder, pdfFile]() -> JobResult {
            QPrinter printer(QPrinter::HighResolution);
            QString file;
            // Precedence: an explicit file first, then the test folder, then a named receipt
            // printer. A4 with neither file nor folder uses QPrinter's default printer.
            if (!pdfFile.isEmpty()) {
                file = pdfFile;
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(file);
            } else if (!folder.isEmpty()) {
                file = QDir(folder).filePath(
                    QStringLiteral("交班-%1-%2-%3.pdf")
                        .arg(record.seq)
                        .arg(paper == Paper::A4 ? QStringLiteral("A4") : QStringLiteral("小票"))
                        .arg(pdfNumber().fetch_add(1)));
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(file);
            } else if (paper == Paper::Receipt && !settings.printer.isEmpty()) {
                printer.setPrinterName(settings.printer);
            }
            // Returns the file path even when there is no printer, so the caller can see where
            // output was meant to go.
            if (!printer.isValid())
                return {file, QStringLiteral("没有可用的打印机")};
            printer.setDocName(QStringLiteral("交班单 ") + QString::number(record.seq));
            if (paper == Paper::A4) {
                const Status s = paintHandoverSheet(printer, record, title);
                return {file, s ? QString() : s.error()};
            }
            // The receipt starts with the title, then the stored header split at a literal
            // backslash followed by n, then the record's own lines.
            QStringList lines{title};
            if (!settings.header.isEmpty())
                lines.append(settings.header.split(QStringLiteral("\\n")));
            lines += handover::printLines(record);
            if (!paintReceipt(printer, lines, settings.paperMm, 1))
                return {file, QStringLiteral("打印机没有响应")};
            return {file, {}};
        }));
}

} // namespace md::desk
