#include "desk/ledger/receipt.h"

#include "config/config.h"
#include "core/runpaths.h"
#include "store/rekey.h"
#include "core/texts.h"
#include "shop/memberbook.h"
#include "ui/messagebox.h"

#include <QDir>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QThreadPool>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

namespace md::desk {
namespace {

namespace keys = receiptkeys;

constexpr qreal kMmPerInch = 25.4;
constexpr qreal kSideMm = 2;
constexpr qreal kEndMm = 4;
constexpr qreal kPoints = 9;

QString &pdfFolder()
{
    static QString folder;
    return folder;
}

std::atomic_int &pdfNumber()
{
    static std::atomic_int n{0};
    return n;
}

QString rule(int paperMm)
{
    return QString(paperMm <= 58 ? 24 : 32, QLatin1Char('-'));
}

QFont receiptFont(bool bold = false)
{
    QFont font = QGuiApplication::font(); // carries the desk's CJK face
    font.setPointSizeF(kPoints);
    font.setBold(bold);
    return font;
}

struct JobResult
{
    QString file;
    QString error;
};

} // namespace

ReceiptSettings ReceiptSettings::stored()
{
    ReceiptSettings s;
    s.enabled = config::readKey(keys::kEnabled, config::kFalse) == config::kTrue;
    s.printer = config::readKey(keys::kPrinter, QString());
    s.paperMm =
        texts::toInteger(config::readKey(keys::kPaper, QStringLiteral("80"))) == 58 ? 58 : 80;
    s.copies =
        std::clamp(texts::toInteger(config::readKey(keys::kCopies, QStringLiteral("1"))), 1, 9);
    s.header = config::readKey(keys::kHeader, QString());
    s.footer = config::readKey(keys::kFooter, QString());
    return s;
}

QString maskedCard(const QString &card)
{
    const int n = int(card.size());
    if (n <= 2)
        return card;
    // The middle half hidden: a quarter shown at each end, at least one character.
    const int end = qMax(1, n / 4);
    return card.left(end) + QString(n - 2 * end, QLatin1Char('*')) + card.right(end);
}

QStringList receiptLines(const ledger::Row &row, const QString &shopTitle,
                         const ReceiptSettings &settings)
{
    QStringList lines;
    lines.append(shopTitle);
    if (!settings.header.isEmpty())
        lines.append(settings.header.split(QStringLiteral("\\n")));
    lines.append(rule(settings.paperMm));
    lines.append(QStringLiteral("时间：") + row.at);
    lines.append(QStringLiteral("操作员：") + row.operatorName);
    lines.append(QStringLiteral("会员：") + row.name);
    lines.append(QStringLiteral("卡号：") + maskedCard(row.card));
    lines.append(QStringLiteral("业务：") + memberbook::kindText(row.kind));
    if (row.visits != 0)
        lines.append(QStringLiteral("次数：") + ledger::countText(row.visits, true));
    if (row.cents != 0)
        lines.append(QStringLiteral("金额：") + ledger::amountText(row.cents, true));
    if (row.points != 0)
        lines.append(QStringLiteral("积分：") + ledger::amountText(row.points, true));
    if (!row.note.isEmpty())
        lines.append(QStringLiteral("说明：") + row.note);
    lines.append(rule(settings.paperMm));
    lines.append(QStringLiteral("剩余次数：") + ledger::countText(row.visitsAfter));
    lines.append(QStringLiteral("余额：") + ledger::amountText(row.centsAfter));
    lines.append(QStringLiteral("积分余额：") + ledger::amountText(row.pointsAfter));
    lines.append(QStringLiteral("流水号：") + QString::number(row.seq));
    if (!settings.footer.isEmpty()) {
        lines.append(rule(settings.paperMm));
        lines.append(settings.footer.split(QStringLiteral("\\n")));
    }
    return lines;
}

bool paintReceipt(QPrinter &printer, const QStringList &lines, int paperMm, int copies)
{
    const qreal dpi = printer.resolution();
    const qreal width = (paperMm - 2 * kSideMm) * dpi / kMmPerInch;
    const QFont body = receiptFont();
    const QFont title = receiptFont(true);
    // Heights measured on the printer's own resolution.
    QList<qreal> heights;
    qreal total = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QFontMetricsF fm(i == 0 ? title : body, &printer);
        const qreal h =
            fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWrapAnywhere, lines.at(i)).height();
        heights.append(qMax(h, fm.height()));
        total += heights.last();
    }
    const qreal lengthMm = qMax<qreal>(40, total * kMmPerInch / dpi + 2 * kEndMm + 1);
    printer.setFullPage(false);
    printer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(paperMm, lengthMm), QPageSize::Millimeter,
                              QStringLiteral("%1mm").arg(paperMm), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(kSideMm, kEndMm, kSideMm, kEndMm),
                    QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0 && !printer.newPage())
            return false;
        qreal top = 0;
        for (int i = 0; i < lines.size(); ++i) {
            painter.setFont(i == 0 ? title : receiptFont());
            const int align = i == 0 ? int(Qt::AlignHCenter) : int(Qt::AlignLeft);
            painter.drawText(QRectF(0, top, width, heights.at(i)), align | Qt::TextWrapAnywhere,
                             lines.at(i));
            top += heights.at(i);
        }
    }
    return painter.end();
}

ReceiptQueue &ReceiptQueue::instance()
{
    static auto *queue = new ReceiptQueue(qApp);
    return *queue;
}

ReceiptQueue::ReceiptQueue(QObject *parent) : QObject(parent) {}

void ReceiptQueue::setPdfFolder(const QString &folder)
{
    pdfFolder() = folder;
}

void ReceiptQueue::afterOperation(QWidget *parent, const QString &card)
{
    if (card.isEmpty() || !ReceiptSettings::stored().enabled)
        return;
    const QString path = memberDatabasePath();
    const QString key = databaseKey();
    enqueue(parent, [path, key, card]() -> Expected<ledger::Row> {
        std::optional<ledger::Row> newest;
        const Status s = ledger::readRows(
            path, key, ledger::Selection::ofCard(card),
            [&newest](const ledger::Row &row) {
                newest = row;
                return false;
            },
            1);
        if (!s)
            return s;
        if (!newest)
            return Status::failure(QStringLiteral("账目中没有这张卡：") + card);
        return *newest;
    });
}

void ReceiptQueue::reprint(QWidget *parent, const ledger::Row &row)
{
    enqueue(parent, [row]() -> Expected<ledger::Row> { return row; });
}

void ReceiptQueue::enqueue(QWidget *parent, std::function<Expected<ledger::Row>()> row)
{
    // One printer job at a time, in the order of the operations.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(qApp);
        p->setMaxThreadCount(1);
        return p;
    }();
    const ReceiptSettings settings = ReceiptSettings::stored();
    const QString title = config::readKey(config::keys::kTitle);
    const QString folder = pdfFolder();
    auto *watcher = new QFutureWatcher<JobResult>(this);
    QPointer<QWidget> owner(parent);
    connect(watcher, &QFutureWatcher<JobResult>::finished, this, [this, watcher, owner] {
        const JobResult result = watcher->result();
        watcher->deleteLater();
        if (result.error.isEmpty()) {
            m_failureShown = false;
        } else if (!m_failureShown) {
            // Once, until a receipt prints again: a printer that is off fails every job.
            m_failureShown = true;
            ui::showMessage(owner.data(),
                            QStringLiteral("小票打印失败（业务已完成）：\r\n") + result.error,
                            ui::MessageKind::OkExclamation);
        }
        Q_EMIT printed(result.file, result.error);
    });
    watcher->setFuture(QtConcurrent::run(pool, [row, settings, title, folder]() -> JobResult {
        const Expected<ledger::Row> found = row();
        if (!found)
            return {{}, found.error()};
        QPrinter printer(QPrinter::HighResolution);
        QString file;
        if (!folder.isEmpty()) {
            file = QDir(folder).filePath(
                QStringLiteral("小票-%1-%2.pdf").arg(found->seq).arg(pdfNumber().fetch_add(1)));
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(file);
        } else if (!settings.printer.isEmpty()) {
            printer.setPrinterName(settings.printer);
        }
        if (!printer.isValid())
            return {file,
                    QStringLiteral("没有可用的打印机") +
                        (settings.printer.isEmpty() ? QString()
                                                    : QStringLiteral("：") + settings.printer)};
        printer.setDocName(QStringLiteral("小票 ") + QString::number(found->seq));
        if (!paintReceipt(printer, receiptLines(*found, title, settings), settings.paperMm,
                          settings.copies))
            return {file,
                    QStringLiteral("打印机没有响应：") +
                        (settings.printer.isEmpty() ? printer.printerName() : settings.printer)};
        return {file, {}};
    }));
}

} // namespace md::desk
