/*
 * Checks whether a receipt printer can take a job and sends receipts to it, either through CUPS
 * directly when built with MD_HAVE_CUPS or through Qt's QPrinter otherwise. Both printerProblem
 * and sendReceipt return an empty string on success and a message for the operator otherwise, and
 * sendReceipt runs the check before sending. A FakePrinter installed by setFakePrinter replaces
 * the check or the send whenever its matching callback is set; it is shared state, guarded by a
 * mutex and always read as a copy. checkReceiptPrinter runs the check on a worker thread and
 * reports any problem over the given window.
 */
#include "desk/ledger/receiptprinter.h"

#include "desk/ledger/receipt.h"
#include "ui/notice.h"

#include <QDir>
#include <QFutureWatcher>
#include <QMutex>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#ifdef MD_HAVE_CUPS
#include <cups/cups.h>
#endif

#include <chrono>

namespace md::desk {
namespace {

QMutex &fakeLock()
{
    static QMutex lock;
    return lock;
}

FakePrinter &fake()
{
    static FakePrinter f;
    return f;
}

// Returns a copy taken under the lock, so a caller may run its callbacks after the lock is
// released while setFakePrinter replaces the shared value.
FakePrinter currentFake()
{
    const QMutexLocker locker(&fakeLock());
    return fake();
}

QString named(const QString &printer)
{
    return QStringLiteral("打印机“%1”").arg(printer);
}

#ifdef MD_HAVE_CUPS

// The queue's own state as CUPS keeps it: Qt's printer info does not say whether it accepts jobs.
QString cupsProblem(const QString &printer)
{
    const QByteArray name = printer.toUtf8();
    // An empty printer passes a null name, which asks CUPS for the default destination.
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT,
                                         printer.isEmpty() ? nullptr : name.constData(), nullptr);
    if (!dest) {
        if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
            return QStringLiteral("系统的打印服务没有运行");
        return printer.isEmpty() ? QStringLiteral("没有设置系统默认打印机")
                                 : QStringLiteral("找不到") + named(printer);
    }
    // The name comes from the destination CUPS returned, so a message about the default printer
    // names its real queue.
    const QString shown = QString::fromUtf8(dest->name);
    const char *accepting =
        cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char *state = cupsGetOption("printer-state", dest->num_options, dest->options);
    QString problem;
    // Not accepting jobs is reported before the state; when neither option is present the problem
    // stays empty and the queue counts as usable.
    if (accepting && qstrcmp(accepting, "false") == 0)
        problem = named(shown) + QStringLiteral("不接受打印任务");
    else if (state && qstrcmp(state, "5") == 0)
        problem = named(shown) + QStringLiteral("已停止");
    // Freed only after every string needed from dest has been copied into a QString.
    cupsFreeDests(1, dest);
    return problem;
}

// The state of job id on queue, or nullopt when CUPS does not list it.
std::optional<ipp_jstate_t> jobState(const QByteArray &queue, int id, int which)
{
    cups_job_t *jobs = nullptr;
    // Every listed job is scanned; a job id absent from the list leaves the result as nullopt.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.constData(), 0, which);
    std::optional<ipp_jstate_t> state;
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == id)
            state = jobs[i].state;
    cupsFreeJobs(n, jobs);
    return state;
}

QString sendThroughCups(const QString &printer, const QStringList &lines, int paperMm, int copies,
                        const QString &docName)
{
    // An empty printer is resolved to the default queue's name here, so that printing and the job
    // lookups below use the same queue.
    QString queue = printer;
    if (queue.isEmpty()) {
        cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
        if (!dest)
            return QStringLiteral("没有设置系统默认打印机");
        queue = QString::fromUtf8(dest->name);
        cupsFreeDests(1, dest);
    }
    // The receipt as Qt's own PDF, handed to CUPS here so that its answer and the job are ours.
    QTemporaryFile pdf(QDir::tempPath() + QStringLiteral("/memberdesk-receipt-XXXXXX.pdf"));
    if (!pdf.open())
        return QStringLiteral("无法写入临时文件：") + pdf.errorString();
    // Closed so the PDF writer can open the file by name; QTemporaryFile still removes it when
    // this function returns.
    pdf.close();
    {
        // The block ends the writer before its file is handed to CUPS.
        QPrinter writer(QPrinter::HighResolution);
        writer.setOutputFormat(QPrinter::PdfFormat);
        writer.setOutputFileName(pdf.fileName());
        writer.setDocName(docName);
        if (!paintReceipt(writer, lines, paperMm, copies))
            return QStringLiteral("无法生成小票");
    }
    const QByteArray name = queue.toUtf8();
    const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, name.constData(),
                                  pdf.fileName().toLocal8Bit().constData(),
                                  docName.toUtf8().constData(), 0, nullptr);
    // CUPS gives a job id of zero when it refused the file.
    if (id <= 0)
        return named(queue) + QStringLiteral("拒绝了打印任务（") +
               QString::fromUtf8(cupsLastErrorString()) + QStringLiteral("）");
    // Followed for a few seconds: a queue that aborts or cancels the job does so at once; one
    // still pending after that has kept it.
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        // Active jobs are searched first, then completed ones; a job found in neither list counts
        // as printed.
        std::optional<ipp_jstate_t> state = jobState(name, id, CUPS_WHICHJOBS_ACTIVE);
        if (!state)
            state = jobState(name, id, CUPS_WHICHJOBS_COMPLETED);
        if (!state || *state == IPP_JSTATE_COMPLETED)
            return {};
        if (*state == IPP_JSTATE_ABORTED || *state == IPP_JSTATE_CANCELED)
            return named(queue) + QStringLiteral("丢弃了打印任务（任务%1）").arg(id);
        if (*state == IPP_JSTATE_STOPPED)
            return named(queue) + QStringLiteral("已停止，任务%1没有打印").arg(id);
        // With a 5 s limit and a 200 ms pause, the state is polled about 25 times; a job still
        // pending at the end counts as accepted.
        if (std::chrono::steady_clock::now() >= until)
            return {};
        QThread::msleep(200);
    }
}

#endif

} // namespace

QString printerProblem(const QString &printer)
{
    // A fake problem callback replaces every real check, in either build.
    if (const FakePrinter f = currentFake(); f.problem)
        return f.problem(printer);
#ifdef MD_HAVE_CUPS
    return cupsProblem(printer);
#else
    // Without CUPS, only a missing printer or an Error or Aborted state counts as a problem.
    const QPrinterInfo info =
        printer.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(printer);
    if (info.isNull())
        return printer.isEmpty() ? QStringLiteral("没有设置系统默认打印机")
                                 : QStringLiteral("找不到") + named(printer);
    if (info.state() == QPrinter::Error || info.state() == QPrinter::Aborted)
        return named(info.printerName()) + QStringLiteral("出错了");
    return {};
#endif
}

QString sendReceipt(const QString &printer, const QStringList &lines, int paperMm, int copies,
                    const QString &docName)
{
    // A fake send also skips printerProblem and receives only the printer and the lines.
    if (const FakePrinter f = currentFake(); f.send)
        return f.send(printer, lines);
    if (const QString problem = printerProblem(printer); !problem.isEmpty())
        return problem;
#ifdef MD_HAVE_CUPS
    return sendThroughCups(printer, lines, paperMm, copies, docName);
#else
    QPrinter device(QPrinter::HighResolution);
    if (!printer.isEmpty())
        device.setPrinterName(printer);
    device.setDocName(docName);
    // With no printer set, the message names the device's own printer, the system default.
    if (!device.isValid() || !paintReceipt(device, lines, paperMm, copies))
        return named(printer.isEmpty() ? device.printerName() : printer) +
               QStringLiteral("没有响应");
    return {};
#endif
}

QString printerAdvice()
{
    return QStringLiteral("请检查打印机的电源、纸张和连线，或在“设置”页的“小票打印”中另选打印机。"
                          "\r\n没打印的小票已记下，打印机恢复后在“账目”页点“补打未打印小票”打印。");
}

void checkReceiptPrinter(QWidget *parent, const QString &printer,
                         std::function<void(const QString &problem)> done)
{
    // The watcher is parented to the window, and the QPointer makes owner.data() null if that
    // window is destroyed before the check ends.
    auto *watcher = new QFutureWatcher<QString>(parent);
    QPointer<QWidget> owner(parent);
    QObject::connect(watcher, &QFutureWatcher<QString>::finished, watcher,
                     [owner, watcher, done = std::move(done)] {
                         const QString problem = watcher->result();
                         // Scheduled for deletion after its result is taken; the callback still
                         // runs to the end.
                         watcher->deleteLater();
                         if (!problem.isEmpty())
                             ui::showNotice(owner.data(),
                                            QStringLiteral("小票打印机不能打印：") + problem +
                                                QStringLiteral("\r\n") + printerAdvice(),
                                            QStringLiteral("提示_小票打印机"));
                         if (done)
                             done(problem);
                     });
    // The printer name is captured by value and checked on the thread pool, so the GUI thread
    // never waits on CUPS.
    watcher->setFuture(QtConcurrent::run([printer] { return printerProblem(printer); }));
}

void checkReceiptPrinterAtLogin(QWidget *mainWindow)
{
    // Settings are read afresh; the login check runs only when receipts are switched on, and it
    // passes no done callback.
    const ReceiptSettings settings = ReceiptSettings::stored();
    if (settings.enabled)
        checkReceiptPrinter(mainWindow, settings.printer);
}

void setFakePrinter(const FakePrinter &f)
{
    // Replaced under the same lock that currentFake copies under.
    const QMutexLocker locker(&fakeLock());
    fake() = f;
}

} // namespace md::desk
