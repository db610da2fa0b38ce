#pragma once

#include "desk/reports/reportdata.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QChart;
class QChartView;

namespace md::desk {

// The report's charts: money taken in and spent per day as bars, visits used per day, and both
// amounts by operator. A period longer than kMaxDailyBars days is drawn a bar per month, one
// longer than kMaxMonthlyDays a bar per year.
class ReportCharts final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxDailyBars = 62;
    static constexpr int kMaxMonthlyDays = 1096;

    explicit ReportCharts(QWidget *parent = nullptr);

    void showFigures(const report::PeriodFigures &figures);
    void clear();

    // The takings chart as shown, for the printout (null before any figures).
    QImage takingsImage(const QSize &size) const;

    // Colours of the bars (the pages' palette, shared by the printout's picture).
    static QColor cashInColour();
    static QColor spentColour();
    static QColor visitsColour();

private:
    void replaceChart(QChartView *view, QChart *chart);

    QChartView *m_takings = nullptr;
    QChartView *m_visits = nullptr;
    QChartView *m_operators = nullptr;
    std::optional<report::PeriodFigures> m_figures;
};

// The splits' charts: amount and commission per stylist; amount per service, the dearest
// kMaxServiceBars and the rest as one bar.
inline constexpr int kMaxServiceBars = 12;
QChart *stylistsChart(const QList<catalogue::StylistFigures> &split);
QChart *servicesChart(const QList<catalogue::ServiceFigures> &split);

} // namespace md::desk
