#pragma once

#include "shop/ledgerquery.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringView>

#include <array>
#include <vector>

namespace md::desk {

// Ledger rows kept compact: the texts of every row back to back in one buffer with the end of
// each in a flat array, the numbers in another, so a long list costs a few allocations.
class LedgerRows final
{
public:
    enum Text { At, Operator, Desk, Kind, Card, Name, Note, Method, kTexts };
    enum Number {
        Seq,
        Visits,
        Cents,
        Points,
        Swipes,
        VisitsAfter,
        CentsAfter,
        PointsAfter,
        kNumbers
    };

    void append(const ledger::Row &row);
    void append(const LedgerRows &more);
    void clear();

    int size() const { return int(m_ends.size() / kTexts); }
    bool isEmpty() const { return m_ends.empty(); }
    QStringView text(int row, Text which) const;
    qint64 number(int row, Number which) const { return m_numbers[size_t(row) * kNumbers + which]; }

private:
    QString m_text;
    std::vector<quint32> m_ends;
    std::vector<qint64> m_numbers;
};

// The columns a ledger list can show.
enum class LedgerColumn {
    Time,
    Kind,
    Card,
    Name,
    Visits,
    Money,
    Points,
    Swipes,
    VisitsAfter,
    MoneyAfter,
    PointsAfter,
    Method,
    Operator,
    Desk,
    Note
};

// The cell of a column as the desk shows it: kinds in Chinese, money and points as the desk
// shows money, changes signed and left empty when nothing changed.
QString ledgerCellText(const LedgerRows &rows, int row, LedgerColumn column);
QString ledgerHeading(LedgerColumn column);
int ledgerColumnWidth(LedgerColumn column);
bool isNumberColumn(LedgerColumn column);

// "共 3 笔　次数 -1　金额 +250　积分 +300　刷卡 1 次"
QString totalsText(const ledger::Totals &totals);

// A list of ledger rows over the chosen columns, newest first as they arrive.
class LedgerModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit LedgerModel(QList<LedgerColumn> columns, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const QList<LedgerColumn> &columns() const { return m_columns; }
    const LedgerRows &rows() const { return m_rows; }
    void appendRows(const LedgerRows &rows);
    void clear();

private:
    QList<LedgerColumn> m_columns;
    LedgerRows m_rows;
};

} // namespace md::desk
