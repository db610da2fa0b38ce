/*
 * Shows one split of the period's lines, by stylist or by service as fixed at construction, as a
 * table beside a chart, with an export button that only emits exportAsked. showFigures and clear
 * both refill the table through fill and replace the chart. clear runs at the end of construction,
 * so an empty split shows before any figures arrive.
 */
#include "desk/reports/splitsview.h"

#include "desk/reports/reportcharts.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace md::desk {

SplitsView::SplitsView(Split split, QWidget *parent) : QWidget(parent), m_split(split)
{
    const bool stylists = split == Split::Stylists;
    m_model = new QStandardItemModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(stylists ? QStringLiteral("表格_报表按发型师")
                                    : QStringLiteral("表格_报表按项目"));
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    // Rows are one text line plus 6 pixels tall; the columns share the table's width.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    m_chart = new QChartView(this);
    m_chart->setObjectName(stylists ? QStringLiteral("图表_发型师") : QStringLiteral("图表_项目"));
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setMinimumSize(200, 150);

    m_export = new QPushButton(
        stylists ? QStringLiteral("导出发型师业绩") : QStringLiteral("导出项目统计"), this);
    m_export->setObjectName(stylists ? QStringLiteral("按钮_导出发型师")
                                     : QStringLiteral("按钮_导出项目"));
    connect(m_export, &QPushButton::clicked, this, &SplitsView::exportAsked);

    auto *note =
        new QLabel(stylists ? QStringLiteral("按消费明细统计（全部操作员），提成按各行计算")
                            : QStringLiteral("按消费明细统计（全部操作员），已停用的项目照样列出"),
                   this);
    note->setForegroundRole(QPalette::PlaceholderText);

    // Table and chart share the width equally, and neither can be collapsed away.
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_chart);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);

    auto *bar = new QHBoxLayout;
    bar->addWidget(note, 1);
    bar->addWidget(m_export);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    column->addLayout(bar);
    column->addWidget(splitter, 1);
    clear();
}

void SplitsView::fill(const report::SplitTable &table)
{
    // The model's clear() drops the headers as well as the rows, so the headings are set again on
    // every fill.
    m_model->clear();
    m_model->setHorizontalHeaderLabels(table.headings);
    for (int r = 0; r < table.rows.size(); ++r) {
        QList<QStandardItem *> items;
        // The last row is taken as the total and drawn in the widget's font made bold; the first
        // column is left-aligned and the rest right-aligned.
        const bool total = r == table.rows.size() - 1;
        for (int c = 0; c < table.rows.at(r).size(); ++c) {
            auto *item = new QStandardItem(table.rows.at(r).at(c));
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                          : Qt::AlignRight | Qt::AlignVCenter);
            if (total) {
                QFont bold = font();
                bold.setBold(true);
                item->setFont(bold);
            }
            items.append(item);
        }
        m_model->appendRow(items);
    }
}

void SplitsView::showFigures(const report::PeriodFigures &figures)
{
    // QChartView hands back ownership of a replaced chart, so the chart shown before is deleted
    // once the new one is set; the same holds in clear.
    QChart *old = m_chart->chart();
    if (m_split == Split::Stylists) {
        fill(report::stylistTable(figures.stylists));
        m_chart->setChart(stylistsChart(figures.stylists));
    } else {
        fill(report::serviceTable(figures.services));
        m_chart->setChart(servicesChart(figures.services));
    }
    delete old;
}

void SplitsView::clear()
{
    QChart *old = m_chart->chart();
    if (m_split == Split::Stylists) {
        fill(report::stylistTable({}));
        m_chart->setChart(stylistsChart({}));
    } else {
        fill(report::serviceTable({}));
        m_chart->setChart(servicesChart({}));
    }
    delete old;
}

} // namespace md::desk
