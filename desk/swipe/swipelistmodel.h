#pragma once

#include <QAbstractTableModel>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace md::desk {

// Rows of the swipe list kept compact: every cell's text back to back in one buffer and the end
// of each cell in a flat array, so 100,000 members cost two allocations instead of a million.
class SwipeRows final
{
public:
    static constexpr int kColumns = 11;

    void reserve(qsizetype rows);
    // One row: the ID column, then the ten member fields in column order.
    void append(qint64 id, const QStringList &memberFields);
    // The same from the ten fields' UTF-8 as read.
    void appendUtf8(qint64 id, const QByteArrayView *memberFields);
    void append(const SwipeRows &more);
    void clear();

    int size() const { return int(m_ends.size() / kColumns); }
    bool isEmpty() const { return m_ends.empty(); }
    QStringView cell(int row, int column) const;

private:
    void appendId(qint64 id);

    QString m_text;
    std::vector<quint32> m_ends;
};

// The model behind 超级列表框_刷卡: ID, then the member fields of memberFields().
class SwipeListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // The member fields of columns 1 to 10, in column order.
    static const QStringList &memberFields();
    static int columnWidth(int column);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    QString cellText(int row, int column) const;

    // The whole list in one reset.
    void replaceRows(SwipeRows rows);
    void appendRows(const SwipeRows &rows);
    void clear();

private:
    SwipeRows m_rows;
};

} // namespace md::desk
