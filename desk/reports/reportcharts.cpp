#include "desk/reports/reportcharts.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QLegend>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace md::desk {
namespace {

struct Bucket
{
    QString label;
    reports::Figures figures;
};

enum class Grain { Day, Month, Year };

Grain grainOf(const reports::Takings &t)
{
    if (t.byDay.size() <= ReportCharts::kMaxDailyBars)
        return Grain::Day;
    if (t.byDay.size() <= ReportCharts::kMaxMonthlyDays)
        return Grain::Month;
    return Grain::Year;
}

QString perGrain(Grain grain)
{
    switch (grain) {
    case Grain::Day:
        return QStringLiteral("每日");
    case Grain::Month:
        return QStringLiteral("每月");
    case Grain::Year:
        break;
    }
    return QStringLiteral("每年");
}

// One bar per day, or per month or year when the days would crowd the axis. A day is its day of
// the month, the first of a month after the first bar "M/d" (the period is in the page's heading).
QList<Bucket> buckets(const reports::Takings &t)
{
    QList<Bucket> out;
    const Grain grain = grainOf(t);
    for (auto it = t.byDay.cbegin(); it != t.byDay.cend(); ++it) {
        const QDate day = it.key();
        if (grain == Grain::Day) {
            const bool withMonth = !out.isEmpty() && day.day() == 1;
            out.append({day.toString(withMonth ? QStringLiteral("M/d") : QStringLiteral("d")), {}});
        } else {
            const QString label = day.toString(grain == Grain::Month ? QStringLiteral("yyyy-MM")
                                                                     : QStringLiteral("yyyy"));
            if (out.isEmpty() || out.last().label != label)
                out.append({label, {}});
        }
        out.last().figures += it.value();
    }
    return out;
}

QFont chartFont(qreal points, bool bold = false)
{
    QFont font = QApplication::font(); // the desk's CJK face
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QChart *newChart(const QString &title)
{
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->setTitleFont(chartFont(10, true));
    chart->setTitleBrush(QApplication::palette().color(QPalette::WindowText));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    chart->setBackgroundBrush(QApplication::palette().color(QPalette::Base));
    chart->setMargins(QMargins(4, 2, 4, 2));
    chart->legend()->setFont(chartFont(8.5));
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

QBarSet *barSet(const QString &name, const QColor &colour)
{
    auto *set = new QBarSet(name);
    set->setColor(colour);
    set->setBorderColor(colour.darker(115));
    return set;
}

// The bars of one figure, under its column's heading.
QBarSet *figureSet(qint64 reports::Figures::*figure, const QColor &colour)
{
    return barSet(reports::figureTitle(figure), colour);
}

// A round step (1, 2 or 5 times a power of ten) that puts at most four steps under top (a label
// that has not the height it needs between two ticks is cut to "…"); whole numbers for counts.
double niceStep(double top, bool whole)
{
    if (top <= 0)
        return 1;
    constexpr double kSteps = 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(top / kSteps)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (top / step <= kSteps)
            break;
    }
    return whole ? std::max(1.0, std::ceil(step)) : step;
}

// Days crowd a narrow chart, and the chart cuts a label wider than its bar's share of the axis
// to "…", blanks beside it or not. So the days' labels go onto an axis of their own under the
// bars (the bars' own axis keeps the days, its labels hidden): every n-th day, n as small as
// lets each label be read.
void labelEveryFewDays(QCategoryAxis *labels, const QStringList &days, qreal plotWidth)
{
    if (days.isEmpty() || plotWidth <= 0)
        return;
    const QFontMetricsF metrics(labels->labelsFont());
    qreal widest = 0;
    for (const QString &day : days)
        widest = qMax(widest, metrics.horizontalAdvance(day));
    // The chart keeps a margin of its own on both sides of a label.
    const qreal needed = widest + 4 * metrics.horizontalAdvance(u'0');
    const qreal room = plotWidth / days.size();
    int every = 1;
    while (every < days.size() && room * every < needed)
        ++every;
    QStringList shown;
    for (int i = 0; i < days.size(); i += every)
        shown.append(days.at(i));
    if (shown == labels->categoriesLabels())
        return;
    for (const QString &old : labels->categoriesLabels())
        labels->remove(old);
    for (int i = 0; i < days.size(); i += every)
        labels->append(days.at(i), i);
}

// Category axis below, value axis from 0 to a round number at or above the largest bar, with a
// tick at every round step.
// The unit is in the chart's title: an axis title takes the width its labels need.
void addAxes(QChart *chart, QBarSeries *series, const QStringList &categories, bool money,
             bool days = false)
{
    auto *x = new QBarCategoryAxis;
    x->append(categories);
    QCategoryAxis *dayLabels = nullptr;
    if (days) {
        x->setLabelsVisible(false);
        x->setLineVisible(false);
        dayLabels = new QCategoryAxis;
        dayLabels->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        dayLabels->setLabelsFont(chartFont(8));
        dayLabels->setGridLineVisible(false);
        dayLabels->setRange(-0.5, categories.size() - 0.5);
        dayLabels->setStartValue(-0.5);
        QObject::connect(chart, &QChart::plotAreaChanged, dayLabels,
                         [dayLabels, categories](const QRectF &plot) {
                             labelEveryFewDays(dayLabels, categories, plot.width());
                         });
    }
    x->setLabelsFont(chartFont(8));
    x->setGridLineVisible(false);
    auto *y = new QValueAxis;
    y->setLabelsFont(chartFont(8));
    qreal top = 0;
    for (QBarSet *set : series->barSets())
        for (int i = 0; i < set->count(); ++i)
            top = qMax(top, set->at(i));
    const double step = niceStep(top, !money);
    y->setTickType(QValueAxis::TicksDynamic);
    y->setTickAnchor(0);
    y->setTickInterval(step);
    y->setRange(0, std::max(step, std::ceil(top / step - 1e-9) * step));
    y->setLabelFormat(step >= 1     ? QStringLiteral("%.0f")
                      : step >= 0.1 ? QStringLiteral("%.1f")
                                    : QStringLiteral("%.2f"));
    chart->addSeries(series);
    chart->addAxis(x, Qt::AlignBottom);
    if (dayLabels)
        chart->addAxis(dayLabels, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
}

double yuan(qint64 hundredths)
{
    return double(hundredths) / 100.0;
}

QChart *takingsChart(const report::PeriodFigures &figures)
{
    const QList<Bucket> bars = buckets(figures.takings);
    QChart *chart =
        newChart(perGrain(grainOf(figures.takings)) + QStringLiteral("收款与消费（元）"));
    QBarSet *cashIn = figureSet(&reports::Figures::cashIn, ReportCharts::cashInColour());
    QBarSet *spent = figureSet(&reports::Figures::spent, ReportCharts::spentColour());
    QStringList labels;
    for (const Bucket &b : bars) {
        labels.append(b.label);
        cashIn->append(yuan(b.figures.cashIn));
        spent->append(yuan(b.figures.spent));
    }
    auto *series = new QBarSeries;
    series->append(cashIn);
    series->append(spent);
    addAxes(chart, series, labels, true, true);
    return chart;
}

QChart *visitsChart(const report::PeriodFigures &figures)
{
    const QList<Bucket> bars = buckets(figures.takings);
    QChart *chart = newChart(perGrain(grainOf(figures.takings)) + QStringLiteral("使用次数"));
    QBarSet *used = figureSet(&reports::Figures::visitsUsed, ReportCharts::visitsColour());
    QStringList labels;
    for (const Bucket &b : bars) {
        labels.append(b.label);
        used->append(double(b.figures.visitsUsed));
    }
    auto *series = new QBarSeries;
    series->append(used);
    addAxes(chart, series, labels, false, true);
    chart->legend()->hide();
    return chart;
}

QChart *operatorsChart(const report::PeriodFigures &figures)
{
    QChart *chart = newChart(QStringLiteral("按操作员（元）"));
    QBarSet *cashIn = figureSet(&reports::Figures::cashIn, ReportCharts::cashInColour());
    QBarSet *spent = figureSet(&reports::Figures::spent, ReportCharts::spentColour());
    QStringList names;
    const auto &split = figures.takings.byOperator;
    for (auto it = split.cbegin(); it != split.cend(); ++it) {
        names.append(it.key());
        cashIn->append(yuan(it->cashIn));
        spent->append(yuan(it->spent));
    }
    auto *series = new QBarSeries;
    series->append(cashIn);
    series->append(spent);
    addAxes(chart, series, names, true);
    return chart;
}

QChartView *newView(const char *name, QWidget *parent)
{
    auto *view = new QChartView(parent);
    view->setObjectName(QString::fromUtf8(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(200, 150);
    return view;
}

} // namespace

QColor ReportCharts::cashInColour()
{
    return QColor(52, 120, 198); // the pages' highlight
}

QColor ReportCharts::spentColour()
{
    return QColor(229, 115, 57);
}

QColor ReportCharts::visitsColour()
{
    return QColor(67, 160, 71);
}

ReportCharts::ReportCharts(QWidget *parent) : QWidget(parent)
{
    m_takings = newView("图表_每日收支", this);
    m_visits = newView("图表_每日次数", this);
    m_operators = newView("图表_操作员", this);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    grid->addWidget(m_takings, 0, 0, 1, 2);
    grid->addWidget(m_visits, 1, 0);
    grid->addWidget(m_operators, 1, 1);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 1);
    clear();
}

void ReportCharts::replaceChart(QChartView *view, QChart *chart)
{
    QChart *old = view->chart();
    view->setChart(chart); // the view owns the new chart, and gives the old one back
    delete old;
}

void ReportCharts::showFigures(const report::PeriodFigures &figures)
{
    replaceChart(m_takings, takingsChart(figures));
    replaceChart(m_visits, visitsChart(figures));
    replaceChart(m_operators, operatorsChart(figures));
    m_figures = figures;
}

void ReportCharts::clear()
{
    replaceChart(m_takings, newChart(QStringLiteral("每日收款与消费（元）")));
    replaceChart(m_visits, newChart(QStringLiteral("每日使用次数")));
    replaceChart(m_operators, newChart(QStringLiteral("按操作员（元）")));
    m_figures.reset();
}

QImage ReportCharts::takingsImage(const QSize &size) const
{
    if (!m_figures)
        return {};
    // Drawn afresh at the printout's size, twice as sharp as the screen.
    constexpr qreal kSharpness = 2;
    QGraphicsScene scene;
    QChart *chart = takingsChart(*m_figures);
    scene.addItem(chart); // the scene owns it
    chart->resize(size);
    QImage image(size * kSharpness, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kSharpness);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)),
                 QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image;
}

QChart *stylistsChart(const QList<catalogue::StylistFigures> &split)
{
    QChart *chart = newChart(QStringLiteral("按发型师（元）"));
    QBarSet *amount = barSet(QStringLiteral("金额"), ReportCharts::cashInColour());
    QBarSet *commission = barSet(QStringLiteral("提成"), ReportCharts::spentColour());
    QStringList names;
    for (const catalogue::StylistFigures &f : split) {
        names.append(reports::stylistName(f.stylist));
        amount->append(yuan(f.amount));
        commission->append(yuan(f.commission));
    }
    auto *series = new QBarSeries;
    series->append(amount);
    series->append(commission);
    addAxes(chart, series, names, true);
    return chart;
}

QChart *servicesChart(const QList<catalogue::ServiceFigures> &split)
{
    QList<catalogue::ServiceFigures> bars = split;
    std::stable_sort(bars.begin(), bars.end(),
                     [](const catalogue::ServiceFigures &a, const catalogue::ServiceFigures &b) {
                         return a.amount > b.amount;
                     });
    if (bars.size() > kMaxServiceBars) {
        catalogue::ServiceFigures rest{QStringLiteral("其他"), 0, 0};
        for (qsizetype i = kMaxServiceBars - 1; i < bars.size(); ++i) {
            rest.units += bars.at(i).units;
            rest.amount += bars.at(i).amount;
        }
        bars.resize(kMaxServiceBars - 1);
        bars.append(rest);
    }
    QChart *chart = newChart(QStringLiteral("按项目（元）"));
    QBarSet *amount = barSet(QStringLiteral("金额"), ReportCharts::cashInColour());
    QStringList names;
    for (const catalogue::ServiceFigures &f : bars) {
        names.append(f.service);
        amount->append(yuan(f.amount));
    }
    auto *series = new QBarSeries;
    series->append(amount);
    addAxes(chart, series, names, true);
    chart->legend()->hide();
    return chart;
}

} // namespace md::desk
