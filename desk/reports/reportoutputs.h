#pragma once

#include "core/result.h"
#include "desk/reports/backgroundjob.h"
#include "shop/dayclosing.h"

#include <QGroupBox>

#include <functional>

class QComboBox;
class QLabel;
class QPagedPaintDevice;
class QProgressBar;
class QPushButton;

namespace md::desk {

class DeskContext;
class ReportPage;
class SplitsView;

// 分组框_导出 "导出与打印", the report page's outputs: exports of the member list, the ledger and
// the report, printouts of the report and the member list, and the day's closing. One job at a
// time on a worker, with its progress, its cancel and its result in the box. The period, the
// operator and the figures are the page's, taken when a job starts.
class ReportOutputs final : public QGroupBox
{
    Q_OBJECT

public:
    explicit ReportOutputs(DeskContext &context, ReportPage &page);

    enum class Export { Members, Ledger, Report, Stylists, Services };
    // The split's own export button runs its export here, and is off while a job runs.
    void addSplit(SplitsView *split, Export what);
    // The report's printout waits for the period's figures: off while they are read, on once
    // they are shown (unless a job runs).
    void setReportPrintable(bool printable);

    // Whether a printer is attached (then a printout goes through a preview; else into a PDF
    // file). An empty function restores the real check.
    static void setPrinterCheck(std::function<bool()> check);

Q_SIGNALS:
    // An export or a printout has ended.
    void jobEnded(const md::Status &status, bool cancelled);

private:
    void startExport(Export what);
    void printReport();
    void printMembers();
    // The day's closing: read, exported to a small file, then printed.
    void closeDay();
    void printClosing(const dayclosing::DayClosing &closing);

    using Paint = std::function<Status(QPagedPaintDevice &device, const BackgroundJob::Progress &)>;
    using SetUp = std::function<void(QPagedPaintDevice &device)>;
    // A printout through a preview when a printer is attached, else into a PDF file (fileName
    // offered) on the worker: running while it runs, done (%1 the file) once it is there.
    void print(const QString &title, const SetUp &setUp, const Paint &paint,
               const QString &fileName, const QString &running, const QString &done);
    void preview(const QString &title, const SetUp &setUp, const Paint &paint);
    QString choosePdf(const QString &fileName);

    // What the box says of a job: while it runs, when it fails, when it is done; then what
    // follows a job that went well.
    struct JobTexts
    {
        QString running, failure, done;
    };
    void startJob(const JobTexts &texts, BackgroundJob::Work work, bool cancellable,
                  std::function<void()> after = {});
    void onJobEnded(const Status &status, bool cancelled);
    void setJobRunning(bool running, bool cancellable);

    DeskContext &m_context;
    const ReportPage &m_page;
    BackgroundJob *m_job = nullptr;
    JobTexts m_jobTexts;
    std::function<void()> m_afterJob;
    QList<QPushButton *> m_splitExports;

    QComboBox *m_encoding = nullptr;
    QPushButton *m_exportMembers = nullptr;
    QPushButton *m_exportLedger = nullptr;
    QPushButton *m_exportReport = nullptr;
    QPushButton *m_printReport = nullptr;
    QPushButton *m_printMembers = nullptr;
    QPushButton *m_closeDay = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_jobResult = nullptr;
};

} // namespace md::desk
