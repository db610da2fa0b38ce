/*
 * Reads the display texts of a Qt item model: every row, one row cell by cell, or one column found
 * by index or by its horizontal header text.
 */
#include "support/itemtexts.h"

#include <QAbstractItemModel>

namespace md::test {

QList<QStringList> shownRows(const QAbstractItemModel *model)
{
    QList<QStringList> out;
    for (int r = 0; r < model->rowCount(); ++r)
        out.append(shownRow(model, r));
    return out;
}

QStringList shownRow(const QAbstractItemModel *model, int row)
{
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c)
        out.append(model->index(row, c).data().toString());
    return out;
}

QStringList shownColumn(const QAbstractItemModel *model, int column)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out.append(model->index(r, column).data().toString());
    return out;
}

QStringList shownColumn(const QAbstractItemModel *model, const QString &heading)
{
    // When several headings match, the last one wins; -1 means none matched and gives an empty
    // list.
    int column = -1;
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == heading)
            column = c;
    return column >= 0 ? shownColumn(model, column) : QStringList();
}

} // namespace md::test
