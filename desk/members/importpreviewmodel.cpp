/*
 * Table model over an import plan's rows. It has one column for the source row number, one per
 * member field, and a last column holding the row's problems. setPlan swaps in a shared, read-only
 * plan and an optional filter. With the filter on, m_rows maps each view row to the plan row it
 * shows. Rows in trouble get a tinted background and a tooltip listing their problems.
 */
#include "desk/members/importpreviewmodel.h"

#include <QColor>

#include <utility>

namespace md::desk {

using namespace memberimport;

// Resets the whole model. When filtering, m_rows collects the plan indexes of rows that are not
// ok(), so view row 0 may be, for example, plan row 7.
void ImportPreviewModel::setPlan(std::shared_ptr<const Plan> plan, bool onlyTrouble)
{
    beginResetModel();
    m_plan = std::move(plan);
    m_rows.clear();
    if (m_plan && onlyTrouble) {
        for (int i = 0; i < m_plan->rows.size(); ++i)
            if (!m_plan->rows.at(i).ok())
                m_rows.append(i);
    }
    // Kept even when the plan is null; rowCount then returns 0 either way.
    m_filtered = onlyTrouble;
    endResetModel();
}

int ImportPreviewModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_plan)
        return 0;
    return int(m_filtered ? m_rows.size() : m_plan->rows.size());
}

int ImportPreviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ImportPreviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_plan)
        return {};
    // With the filter on, the view row is translated through m_rows; otherwise it indexes the plan
    // directly.
    const PlannedRow &row = m_plan->rows.at(m_filtered ? m_rows.at(index.row()) : index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return row.sourceRow;
        // Columns 1 to kFieldCount show field column - 1. A field whose mapping column is negative
        // (not imported) stays blank rather than showing a value.
        if (column <= kFieldCount)
            return m_plan->mapping.columns[size_t(column - 1)] < 0
                       ? QVariant()
                       : QVariant(row.shown[size_t(column - 1)]);
        return row.problems.join(QStringLiteral("；"));
    case Qt::ToolTipRole:
        return row.ok() ? QVariant() : QVariant(row.problems.join(QLatin1Char('\n')));
    case Qt::BackgroundRole:
        return row.ok() ? QVariant() : QVariant(QColor(255, 226, 222));
    case Qt::ForegroundRole:
        // Only the problems column, the last one, gets dark red text, on every row.
        return column == kColumns - 1 ? QVariant(QColor(170, 20, 20)) : QVariant();
    default:
        return {};
    }
}

QVariant ImportPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return QStringLiteral("行号");
    // Sections 1 to kFieldCount use the label of field section - 1, matching data().
    if (section <= kFieldCount)
        return fieldLabel(fieldAt(section - 1));
    return QStringLiteral("问题");
}

} // namespace md::desk
