#pragma once

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <vector>

namespace md::desk {

// The rows of 超级列表框_添加: column 0 is the row index, columns 1 to 10 the member's texts.
// A shop may hold 100,000 members, so the texts of all rows share one buffer with an end offset
// per cell instead of a string object per cell.
class MemberListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kColumns = 11;
    static constexpr int kStoredColumns = kColumns - 1;

    static const QStringList &titles();
    static const QList<int> &widths();
    // The width a column opens with: the designed width, or more where the usual contents of the
    // column (an operator's name of six characters, an enrolment time to the minute) need it.
    static int columnWidth(int column, const QFontMetrics &metrics);
    // The record fields shown in columns 1 to 10, in order.
    static const QStringList &shownFields();

    explicit MemberListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The text shown in a cell, column 0 included.
    QString text(int row, int column) const;

    // Characters held for all rows (the next reload reserves about as much).
    qsizetype textSize() const { return m_text.size(); }

    void clear();
    // One row from the ten shown fields.
    void appendRow(const QStringList &fields);

    // Collects rows for a whole reload; the view sees them in one reset.
    class Batch final
    {
    public:
        explicit Batch(qsizetype expectedChars = 0);
        void append(const QStringList &fields);

    private:
        friend class MemberListModel;
        QString m_text;
        std::vector<quint32> m_ends;
    };
    void replaceAll(Batch &&batch);

private:
    int rows() const { return int(m_ends.size() / kStoredColumns); }

    QString m_text;
    std::vector<quint32> m_ends; // end of each cell's text in m_text, row by row
};

} // namespace md::desk
