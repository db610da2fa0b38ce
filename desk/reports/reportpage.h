#pragma once

#include "core/result.h"
#include "desk/reports/reportdata.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTimer;

namespace md::desk {

class DeskContext;
class ReportCharts;
class ReportLoader;
class ReportOutputs;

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
    // What the page shows (nullopt: not read yet, or the read failed), for its printouts.
    const std::optional<report::PeriodFigures> &figures() const { return m_figures; }
    const std::optional<report::StateNow> &state() const { return m_state; }
    // The takings chart as shown, drawn at size (null before any figures).
    QImage takingsImage(const QSize &size) const;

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
    QWidget *buildBooks();
    void showBooks();
    void buildLiabilities();
    void buildActions();

    void onPeriodChosen();
    void readPeriod();
    void showPeriod(const Expected<report::PeriodFigures> &figures);
    void showState(const Expected<report::StateNow> &state);
    void fillOperators(const QStringList &names);
    void showRestores(const report::StateNow &state);

    DeskContext &m_context;
    ReportLoader *m_loader = nullptr;
    std::optional<report::PeriodFigures> m_figures;
    std::optional<report::StateNow> m_state;
    QStringList m_operators;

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
    QLabel *m_bookLines = nullptr;
    QStandardItemModel *m_moneyBooks = nullptr;
    QStandardItemModel *m_visitBooks = nullptr;
    QStandardItemModel *m_methodBooks = nullptr;
    QStandardItemModel *m_handovers = nullptr;
    QStandardItemModel *m_bookings = nullptr; // by day and stylist

    QLabel *m_storedValue = nullptr;
    QLabel *m_visitsOutstanding = nullptr;
    QLabel *m_pointsOutstanding = nullptr;
    QLabel *m_memberCount = nullptr;
    QStandardItemModel *m_membersByType = nullptr;
    QLabel *m_verification = nullptr;
    QLabel *m_restores = nullptr;

    ReportOutputs *m_outputs = nullptr;
};

// The report page as a window of its own beside the desk's main window (one per owner: asked
// for again, it comes to the front and reads afresh).
ReportPage *showReportWindow(DeskContext &context, QWidget *owner);

} // namespace md::desk
