#pragma once

#include "core/result.h"
#include "desk/reports/backgroundjob.h"
#include "desk/reports/reportdata.h"
#include "shop/dayclosing.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QPagedPaintDevice;
class QDateEdit;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTimer;

namespace md::desk {

class DeskContext;
class ReportCharts;
class ReportLoader;

class FiguresModel;
class SplitsView;

// The owner's report: for a period, what came in and went out (in total, by operator, by card
// type, day by day, and as charts), beside what the shop owes its members now and whether the
// ledger agrees with the balances; exports of the member list, the ledger and the report, and
// printouts of the report and the member list. For super administrators only: whoever opens it
// decides that (the desk offers it to no one else).
class ReportPage final : public QWidget
{
    Q_OBJECT

public:
    explicit ReportPage(DeskContext &context, QWidget *parent = nullptr);
    ~ReportPage() override;

    // Opens the file and reads everything afresh.
    void showPage();
    // Reads the period's figures, and the position now, again.
    void refresh();

    reports::Period period() const;
    QString chosenOperator() const; // empty: every operator

    // Whether a printer is attached (then a printout goes through a preview; else into a PDF
    // file). Tests set their own; an empty function restores the real check.
    static void setPrinterCheck(std::function<bool()> check);

Q_SIGNALS:
    // The period's figures are on the page (or their read failed).
    void periodShown();
    // The position now is on the page (or its read failed).
    void stateShown();
    // An export or a printout has ended.
    void jobEnded(const md::Status &status, bool cancelled);

private:
    void buildFilters();
    void buildTotals();
    void buildTabs();
    void buildLiabilities();
    void buildActions();

    void onPeriodChosen();
    void readPeriod();
    void showPeriod(const Expected<report::PeriodFigures> &figures);
    void showState(const Expected<report::StateNow> &state);
    void fillOperators(const QStringList &names);

    enum class Export { Members, Ledger, Report, Stylists, Services };
    void startExport(Export what);
    void printReport();
    void printMembers();
    // The day's closing: read, exported to a small file, then printed.
    void closeDay();
    void printClosing(const dayclosing::DayClosing &closing);
    void showRestores(const report::StateNow &state);
    using Paint = std::function<Status(QPagedPaintDevice &device, const BackgroundJob::Progress &)>;
    using SetUp = std::function<void(QPagedPaintDevice &device)>;
    void preview(const QString &title, const SetUp &setUp, const Paint &paint);
    QString choosePdf(const QString &fileName);

    // What the page says of a job: while it runs, when it fails, when it is done; then what
    // follows a job that went well.
    struct JobTexts
    {
        QString running, failure, done;
    };
    void startJob(const JobTexts &texts, BackgroundJob::Work work, bool cancellable,
                  std::function<void()> after = {});
    void onJobEnded(const Status &status, bool cancelled);
    void setJobRunning(bool running, bool cancellable);
    QString shopTitle() const;

    DeskContext &m_context;
    ReportLoader *m_loader = nullptr;
    BackgroundJob *m_job = nullptr;
    std::optional<report::PeriodFigures> m_figures;
    std::optional<report::StateNow> m_state;
    QStringList m_operators;
    JobTexts m_jobTexts;
    std::function<void()> m_afterJob;

    QComboBox *m_period = nullptr;
    QDateEdit *m_first = nullptr;
    QDateEdit *m_last = nullptr;
    QComboBox *m_operator = nullptr;
    QPushButton *m_refresh = nullptr;
    QLabel *m_readState = nullptr;
    QTimer *m_settle = nullptr;

    QGroupBox *m_totalsBox = nullptr;
    QList<QLabel *> m_totals;
    QTabWidget *m_tabs = nullptr;
    ReportCharts *m_charts = nullptr;
    FiguresModel *m_byDay = nullptr;
    FiguresModel *m_byOperator = nullptr;
    FiguresModel *m_byCardType = nullptr;
    SplitsView *m_stylists = nullptr;
    SplitsView *m_services = nullptr;

    QLabel *m_storedValue = nullptr;
    QLabel *m_visitsOutstanding = nullptr;
    QLabel *m_pointsOutstanding = nullptr;
    QLabel *m_memberCount = nullptr;
    QStandardItemModel *m_membersByType = nullptr;
    QLabel *m_verification = nullptr;
    QLabel *m_restores = nullptr;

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

// The report page as a window of its own beside the desk's main window (one per owner: asked
// for again, it comes to the front and reads afresh).
ReportPage *showReportWindow(DeskContext &context, QWidget *owner);

} // namespace md::desk
