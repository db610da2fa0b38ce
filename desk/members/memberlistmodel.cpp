/*
 * Keeps the text of every stored cell in one QString, with a running end offset per cell in
 * m_ends. The row count is derived as m_ends.size() / kStoredColumns, so every row must add
 * exactly ten ends. Rows arrive one at a time through appendRow, which notifies an insert, or as a
 * Batch filled away from the view and swapped in by replaceAll with a single reset. Column 0 is
 * not stored but computed from the row index.
 */
#include "desk/members/memberlistmodel.h"

#include "shop/memberdb.h"

namespace md::desk {
namespace {

// Always adds kStoredColumns ends: missing fields become empty cells and extra fields are ignored.
// For example, 3 fields give 7 trailing empty cells, each ending where the third ends.
void appendCells(QString &text, std::vector<quint32> &ends, const QStringList &fields)
{
    for (int i = 0; i < MemberListModel::kStoredColumns; ++i) {
        if (i < fields.size())
            text.append(fields.at(i));
        ends.push_back(quint32(text.size()));
    }
}

} // namespace

const QStringList &MemberListModel::titles()
{
    static const QStringList titles{
        QStringLiteral("ID"),       QStringLiteral("会员卡号"), QStringLiteral("会员姓名"),
        QStringLiteral("性别"),     QStringLiteral("会员通讯"), QStringLiteral("会员类型"),
        QStringLiteral("充值次数"), QStringLiteral("充值金额"), QStringLiteral("操作员"),
        QStringLiteral("累计积分"), QStringLiteral("注册时间")};
    return titles;
}

const QList<int> &MemberListModel::widths()
{
    static const QList<int> widths{40, 60, 80, 40, 80, 80, 60, 60, 60, 60, 120};
    return widths;
}

int MemberListModel::columnWidth(int column, const QFontMetrics &metrics)
{
    if (column < 0 || column >= kColumns)
        return 0;
    // Room for the cell's margins on both sides.
    const int padding = 2 * metrics.horizontalAdvance(QLatin1Char('0'));
    int need = 0;
    // By titles(), column 8 is the operator and column 10 the enrolment time, the two columns
    // whose usual contents can outgrow the designed width.
    if (column == 8)
        need = metrics.horizontalAdvance(QStringLiteral("六个字的名字")) + padding;
    else if (column == 10)
        need = metrics.horizontalAdvance(QStringLiteral("2016年12月31日23时59分")) + padding;
    // Never narrower than the designed width, even when the sample text is shorter.
    return qMax(widths().at(column), need);
}

const QStringList &MemberListModel::shownFields()
{
    using namespace md::memberdb;
    static const QStringList fields{kCardNumber, kName,  kSex,      kPhone,  kCardType,
                                    kCount,      kMoney, kOperator, kPoints, kEnrolDate};
    return fields;
}

MemberListModel::MemberListModel(QObject *parent) : QAbstractTableModel(parent) {}

int MemberListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows();
}

int MemberListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString MemberListModel::text(int row, int column) const
{
    if (row < 0 || row >= rows() || column < 0 || column >= kColumns)
        return QString();
    // The index is counted from 0, so the first row shows 0.
    if (column == 0)
        return QString::number(row);
    // Column 0 is not stored, hence column - 1. For row 2, column 3, the cell is 2 * 10 + 2 = 22;
    // its text runs from m_ends[21] to m_ends[22].
    const std::size_t cell = std::size_t(row) * kStoredColumns + std::size_t(column - 1);
    // Only the very first cell has no previous end; it starts at 0.
    const quint32 begin = cell == 0 ? 0 : m_ends[cell - 1];
    return QString(m_text.constData() + begin, qsizetype(m_ends[cell] - begin));
}

QVariant MemberListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::DisplayRole)
        return text(index.row(), index.column());
    // A cell narrower than its text shows the whole text on hover.
    if (role == Qt::ToolTipRole && index.column() > 0) {
        const QString shown = text(index.row(), index.column());
        return shown.isEmpty() ? QVariant() : QVariant(shown);
    }
    return QVariant();
}

QVariant MemberListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return titles().at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void MemberListModel::clear()
{
    // An empty model needs no reset, so the view is not refreshed for nothing.
    if (m_ends.empty())
        return;
    beginResetModel();
    m_text.clear();
    // clear() keeps the capacity; squeeze and the swap below also give the memory back.
    m_text.squeeze();
    std::vector<quint32>().swap(m_ends);
    endResetModel();
}

void MemberListModel::appendRow(const QStringList &fields)
{
    // The current count is the new row's index, so it is inserted at the end.
    const int row = rows();
    beginInsertRows(QModelIndex(), row, row);
    appendCells(m_text, m_ends, fields);
    endInsertRows();
}

MemberListModel::Batch::Batch(qsizetype expectedChars)
{
    if (expectedChars > 0)
        m_text.reserve(expectedChars);
}

void MemberListModel::Batch::append(const QStringList &fields)
{
    appendCells(m_text, m_ends, fields);
}

void MemberListModel::replaceAll(Batch &&batch)
{
    beginResetModel();
    m_text = std::move(batch.m_text);
    m_ends = std::move(batch.m_ends);
    // Growth may have left up to twice the room; give it back when it is much.
    if (m_text.capacity() > m_text.size() + m_text.size() / 4)
        m_text.squeeze();
    // The same quarter rule applies to the offsets. With 1,000 ends, a capacity of 1,300 is
    // shrunk, while 1,200 is kept.
    if (m_ends.capacity() > m_ends.size() + m_ends.size() / 4)
        m_ends.shrink_to_fit();
    endResetModel();
}

} // namespace md::desk
