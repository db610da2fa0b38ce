#include "desk/reports/reportcharts.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QLegend>
#include <QPainter>
#include <QValueAxis>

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

// One bar per day, or per month or year when the days would crowd the axis. Of the days, the
// first bar and the first of every month carry the month; the others only their day.
QList<Bucket> buckets(const reports::Takings &t)
{
    QList<Bucket> out;
    const Grain grain = grainOf(t);
    for (auto it = t.byDay.cbegin(); it != t.byDay.cend(); ++it) {
        const QDate day = it.key();
        if (grain == Grain::Day) {
            const bool withMonth = out.isEmpty() || day.day() == 1;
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

// Category axis below, value axis from 0 to a round number above the largest bar.
void addAxes(QChart *chart, QBarSeries *series, const QStringList &categories, bool money)
{
    auto *x = new QBarCategoryAxis;
    x->append(categories);
    x->setLabelsFont(chartFont(8));
    x->setGridLineVisible(false);
    auto *y = new QValueAxis;
    y->setLabelsFont(chartFont(8));
    qreal top = 0;
    for (QBarSet *set : series->barSets())
        for (int i = 0; i < set->count(); ++i)
            top = qMax(top, set->at(i));
    y->setRange(0, top > 0 ? top : 1);
    y->applyNiceNumbers();
    // Whole units on the axis: yuan for money, visits for counts.
    y->setLabelFormat(money && y->max() < 10 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
    y->setTitleText(money ? QStringLiteral("元") : QStringLiteral("次"));
    y->setTitleFont(chartFont(8));
    chart->addSeries(series);
    chart->addAxis(x, Qt::AlignBottom);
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
    QChart *chart = newChart(perGrain(grainOf(figures.takings)) + QStringLiteral("收款与消费"));
    QBarSet *cashIn = barSet(QStringLiteral("收款金额"), ReportCharts::cashInColour());
    QBarSet *spent = barSet(QStringLiteral("消费金额"), ReportCharts::spentColour());
    QStringList labels;
    for (const Bucket &b : bars) {
        labels.append(b.label);
        cashIn->append(yuan(b.figures.cashIn));
        spent->append(yuan(b.figures.spent));
    }
    auto *series = new QBarSeries;
    series->append(cashIn);
    series->append(spent);
    addAxes(chart, series, labels, true);
    return chart;
}

QChart *visitsChart(const report::PeriodFigures &figures)
{
    const QList<Bucket> bars = buckets(figures.takings);
    QChart *chart = newChart(perGrain(grainOf(figures.takings)) + QStringLiteral("使用次数"));
    QBarSet *used = barSet(QStringLiteral("使用次数"), ReportCharts::visitsColour());
    QStringList labels;
    for (const Bucket &b : bars) {
        labels.append(b.label);
        used->append(double(b.figures.visitsUsed));
    }
    auto *series = new QBarSeries;
    series->append(used);
    addAxes(chart, series, labels, false);
    chart->legend()->hide();
    return chart;
}

QChart *operatorsChart(const report::PeriodFigures &figures)
{
    QChart *chart = newChart(QStringLiteral("按操作员"));
    QBarSet *cashIn = barSet(QStringLiteral("收款金额"), ReportCharts::cashInColour());
    QBarSet *spent = barSet(QStringLiteral("消费金额"), ReportCharts::spentColour());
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
    grid->setRowStretch(0, 3);
    grid->setRowStretch(1, 2);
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
    replaceChart(m_takings, newChart(QStringLiteral("每日收款与消费")));
    replaceChart(m_visits, newChart(QStringLiteral("每日使用次数")));
    replaceChart(m_operators, newChart(QStringLiteral("按操作员")));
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

} // namespace md::desk
