#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace md::desk {

// The receipt printer, checked rather than assumed: whether its queue can take a job, and a job
// sent to it followed until the queue has kept or refused it. Both run on a worker (they may wait
// for the print system).

// What stops the queue named printer (empty: the system's default) from printing a receipt now:
// missing, no default, not accepting jobs, stopped. Empty when it can print.
QString printerProblem(const QString &printer);

// Sends one receipt of lines (painted as paintReceipt does) to the queue; empty when the queue
// took the job and did not abort or cancel it, else what went wrong.
QString sendReceipt(const QString &printer, const QStringList &lines, int paperMm, int copies,
                    const QString &docName);

// What the operator can do about a receipt that did not print.
QString printerAdvice();

// Checks the queue off the UI thread and, when it cannot print, leaves a note over parent
// (objectName 提示_小票打印机) saying why and what to do. done(problem) follows in any case.
void checkReceiptPrinter(QWidget *parent, const QString &printer,
                         std::function<void(const QString &problem)> done = {});
// At login: the chosen queue checked when receipts are switched on.
void checkReceiptPrinterAtLogin(QWidget *mainWindow);

// Test support: a printer of the test's own in place of the system's (empty functions: the
// system's again). problem answers printerProblem; send receives what sendReceipt would send.
struct FakePrinter
{
    std::function<QString(const QString &printer)> problem;
    std::function<QString(const QString &printer, const QStringList &lines)> send;
};
void setFakePrinter(const FakePrinter &fake);

} // namespace md::desk
