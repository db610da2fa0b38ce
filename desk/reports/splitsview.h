#pragma once

#include "desk/reports/reportdata.h"

#include <QWidget>

class QChartView;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace md::desk {

// One of the report's splits of the period's lines: by stylist (lines, amount, commission) or by
// service (units, amount), as a table with its total and as a bar chart beside it, with its own
// export button (the page runs the export).
class SplitsView final : public QWidget
{
    Q_OBJECT

public:
    enum class Split { Stylists, Services };
    SplitsView(Split split, QWidget *parent = nullptr);

    void showFigures(const report::PeriodFigures &figures);
    void clear();
    QPushButton *exportButton() const { return m_export; }

Q_SIGNALS:
    void exportAsked();

private:
    void fill(const report::SplitTable &table);

    Split m_split;
    QStandardItemModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QChartView *m_chart = nullptr;
    QPushButton *m_export = nullptr;
};

} // namespace md::desk
