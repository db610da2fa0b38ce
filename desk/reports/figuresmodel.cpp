/*
 * Table model of figure rows, each keyed by a day or a name, with a total row last. Both setRows
 * overloads copy the map in its key order (days ascending, names in string order), append the
 * total under a null key, and replace() swaps the whole list inside a model reset. Columns are the
 * key plus one per entry of report::figureColumns(). data() tells the total row apart only by its
 * null key: it shows "合计" in bold there, while day keys appear as four-digit year, month and day.
 */
#include "desk/reports/figuresmodel.h"

#include "desk/reports/reportdata.h"

#include <QFont>

namespace md::desk {

FiguresModel::FiguresModel(const QString &firstHeading, QObject *parent)
    : QAbstractTableModel(parent), m_firstHeading(firstHeading)
{}

void FiguresModel::setRows(const QMap<QDate, reports::Figures> &days, const reports::Figures &total)
{
    QList<Row> rows;
    rows.reserve(days.size() + 1);
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        rows.append({it.key(), it.value()});
    // The null key is what data() takes as the total row.
    rows.append({QVariant(), total});
    replace(std::move(rows));
}

void FiguresModel::setRows(const QMap<QString, reports::Figures> &named,
                           const reports::Figures &total)
{
    QList<Row> rows;
    rows.reserve(named.size() + 1);
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        rows.append({it.key(), it.value()});
    rows.append({QVariant(), total});
    replace(std::move(rows));
}

void FiguresModel::clear()
{
    // An empty list: no day rows and no total row.
    replace({});
}

void FiguresModel::replace(QList<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int FiguresModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FiguresModel::columnCount(const QModelIndex &parent) const
{
    // One column for the key, then one per figure column; seven figures give eight columns.
    return parent.isValid() ? 0 : int(report::figureColumns().size()) + 1;
}

QVariant FiguresModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const bool total = row.key.isNull();
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0) {
            if (total)
                return QStringLiteral("合计");
            if (row.key.typeId() == QMetaType::QDate)
                return row.key.toDate().toString(QStringLiteral("yyyy-MM-dd"));
            return row.key.toString();
        }
        // Column 1 shows the first figure column, so the index is shifted down by one.
        return report::figureText(report::figureColumns().at(index.column() - 1), row.figures);
    case Qt::TextAlignmentRole:
        return index.column() == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole:
        if (total) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    default:
        return {};
    }
}

QVariant FiguresModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return m_firstHeading;
    // value() gives an empty column, hence an empty title, for a section beyond the figure
    // columns.
    return report::figureColumns().value(section - 1).title;
}

} // namespace md::desk
