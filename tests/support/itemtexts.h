#pragma once

// What a list or a table shows: the display texts of its model.
#include <QList>
#include <QStringList>

class QAbstractItemModel;

namespace md::test {

// Every row, each cell's text.
QList<QStringList> shownRows(const QAbstractItemModel *model);
// One row's cells.
QStringList shownRow(const QAbstractItemModel *model, int row);
// One column's cells, top to bottom.
QStringList shownColumn(const QAbstractItemModel *model, int column);
// The column under that heading (empty when no column has it).
QStringList shownColumn(const QAbstractItemModel *model, const QString &heading);

} // namespace md::test
