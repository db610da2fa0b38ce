#pragma once

#include "shop/reports.h"

#include <QAbstractTableModel>
#include <QList>
#include <QVariant>

namespace md::desk {

// Rows of figures under the report's columns: a first column (a day, an operator, a card type)
// and the seven figures, with a total row at the end. A year of days costs no more than the
// figures themselves.
class FiguresModel final : public QAbstractTableModel
{
public:
    FiguresModel(const QString &firstHeading, QObject *parent = nullptr);

    // Days (QDate keys) or names (QString keys).
    void setRows(const QMap<QDate, reports::Figures> &days, const reports::Figures &total);
    void setRows(const QMap<QString, reports::Figures> &named, const reports::Figures &total);
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QVariant key; // QDate or QString; null for the total
        reports::Figures figures;
    };
    void replace(QList<Row> rows);

    QString m_firstHeading;
    QList<Row> m_rows;
};

} // namespace md::desk
