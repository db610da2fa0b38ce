/*
 * Stores ledger rows compactly for the table model and formats their cells, headings, widths,
 * alignments and totals line. LedgerRows keeps every text in one buffer with cumulative end
 * offsets, plus a flat array of numbers, eight of each per row. LedgerModel holds one LedgerRows
 * and appends whole batches to it, and both the list and anything else reading cells go through
 * ledgerCellText.
 */
#include "desk/ledger/ledgermodel.h"

#include "shop/memberbook.h"

namespace md::desk {

void LedgerRows::append(const ledger::Row &row)
{
    // The order here must match the Text enum, because text() finds a field by its position within
    // the row. Each end is cumulative: the texts "a", "" and "bc" give ends 1, 1 and 3.
    for (const QString *t : {&row.at, &row.operatorName, &row.desk, &row.kind, &row.card, &row.name,
                             &row.note, &row.method}) {
        m_text.append(*t);
        m_ends.push_back(quint32(m_text.size()));
    }
    // The order must match the Number enum, since number() indexes by row * kNumbers + which.
    for (const qint64 n : {row.seq, row.visits, row.cents, row.points, row.swipes, row.visitsAfter,
                           row.centsAfter, row.pointsAfter})
        m_numbers.push_back(n);
}

void LedgerRows::append(const LedgerRows &more)
{
    // The other list's ends count from its own start, so they are shifted by this buffer's length:
    // with base 10, ends 2 and 5 become 12 and 15.
    const quint32 base = quint32(m_text.size());
    m_text.append(more.m_text);
    m_ends.reserve(m_ends.size() + more.m_ends.size());
    for (const quint32 end : more.m_ends)
        m_ends.push_back(base + end);
    m_numbers.insert(m_numbers.end(), more.m_numbers.begin(), more.m_numbers.end());
}

void LedgerRows::clear()
{
    m_text = QString();
    m_ends = {};
    m_numbers = {};
}

QStringView LedgerRows::text(int row, Text which) const
{
    // Example: row 1, Kind (3) gives i = 11, so the text runs from m_ends[10] to m_ends[11]; only
    // the first text of all starts at 0.
    const size_t i = size_t(row) * kTexts + size_t(which);
    const quint32 begin = i == 0 ? 0 : m_ends[i - 1];
    return QStringView(m_text).mid(begin, m_ends[i] - begin);
}

namespace {

// heading is a static UTF-16 literal; width is the starting column width the page applies to its
// list.
struct ColumnInfo
{
    const char16_t *heading;
    int width;
};

ColumnInfo info(LedgerColumn column)
{
    switch (column) {
    case LedgerColumn::Time:
        return {u"时间", 132};
    case LedgerColumn::Kind:
        return {u"类型", 44};
    case LedgerColumn::Card:
        return {u"会员卡号", 84};
    case LedgerColumn::Name:
        return {u"会员姓名", 72};
    case LedgerColumn::Visits:
        return {u"次数变动", 62};
    case LedgerColumn::Money:
        return {u"金额变动", 70};
    case LedgerColumn::Points:
        return {u"积分变动", 70};
    case LedgerColumn::Swipes:
        return {u"刷卡次数", 62};
    case LedgerColumn::VisitsAfter:
        return {u"剩余次数", 62};
    case LedgerColumn::MoneyAfter:
        return {u"余额", 70};
    case LedgerColumn::PointsAfter:
        return {u"累计积分", 70};
    case LedgerColumn::Method:
        return {u"付款方式", 62};
    case LedgerColumn::Operator:
        return {u"操作员", 72};
    case LedgerColumn::Desk:
        return {u"机器", 84};
    case LedgerColumn::Note:
        return {u"备注", 220};
    }
    // Reached only for a value outside the enum.
    return {u"", 60};
}

// A change of zero shows as an empty cell, and other values are signed, so -1 visit shows as a
// minus and a deposit shows with a plus.
QString change(qint64 value, bool money)
{
    if (value == 0)
        return QString();
    return money ? ledger::amountText(value, true) : ledger::countText(value, true);
}

} // namespace

QString ledgerCellText(const LedgerRows &rows, int row, LedgerColumn column)
{
    using R = LedgerRows;
    switch (column) {
    case LedgerColumn::Time:
        return rows.text(row, R::At).toString();
    case LedgerColumn::Kind:
        // The stored kind is translated for display through memberbook::kindText.
        return memberbook::kindText(rows.text(row, R::Kind).toString());
    case LedgerColumn::Card:
        return rows.text(row, R::Card).toString();
    case LedgerColumn::Name:
        return rows.text(row, R::Name).toString();
    case LedgerColumn::Visits:
        return change(rows.number(row, R::Visits), false);
    case LedgerColumn::Money:
        return change(rows.number(row, R::Cents), true);
    case LedgerColumn::Points:
        // Points are formatted with amountText, the same way money is.
        return change(rows.number(row, R::Points), true);
    case LedgerColumn::Swipes:
        return change(rows.number(row, R::Swipes), false);
    case LedgerColumn::VisitsAfter:
        // The after-balances use the unsigned formatters and show even when they are zero.
        return ledger::countText(rows.number(row, R::VisitsAfter));
    case LedgerColumn::MoneyAfter:
        return ledger::amountText(rows.number(row, R::CentsAfter));
    case LedgerColumn::PointsAfter:
        return ledger::amountText(rows.number(row, R::PointsAfter));
    case LedgerColumn::Method:
        return rows.text(row, R::Method).toString();
    case LedgerColumn::Operator:
        return rows.text(row, R::Operator).toString();
    case LedgerColumn::Desk:
        return rows.text(row, R::Desk).toString();
    case LedgerColumn::Note:
        return rows.text(row, R::Note).toString();
    }
    return QString();
}

QString ledgerHeading(LedgerColumn column)
{
    return QString::fromUtf16(info(column).heading);
}

int ledgerColumnWidth(LedgerColumn column)
{
    return info(column).width;
}

bool isNumberColumn(LedgerColumn column)
{
    switch (column) {
    case LedgerColumn::Visits:
    case LedgerColumn::Money:
    case LedgerColumn::Points:
    case LedgerColumn::Swipes:
    case LedgerColumn::VisitsAfter:
    case LedgerColumn::MoneyAfter:
    case LedgerColumn::PointsAfter:
        return true;
    default:
        return false;
    }
}

QString totalsText(const ledger::Totals &totals)
{
    // Replaces %1 first; the three-argument arg then fills %2 to %4 in one pass, so a formatted
    // text cannot be substituted again before %5 takes the swipes.
    return QStringLiteral("共 %1 笔　次数 %2　金额 %3　积分 %4　刷卡 %5 次")
        .arg(totals.rows)
        .arg(ledger::countText(totals.visits, true), ledger::amountText(totals.cents, true),
             ledger::amountText(totals.points, true))
        .arg(totals.swipes);
}

LedgerModel::LedgerModel(QList<LedgerColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns))
{}

int LedgerModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : m_rows.size();
}

int LedgerModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant LedgerModel::data(const QModelIndex &index, int role) const
{
    // The bounds check also covers a view asking with an index made before the rows were cleared.
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    const LedgerColumn column = m_columns.at(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return ledgerCellText(m_rows, index.row(), column);
    case Qt::ToolTipRole: {
        // A note is often longer than its column, and so may be a name: the whole text on hover.
        const QString shown = ledgerCellText(m_rows, index.row(), column);
        return shown.isEmpty() ? QVariant() : QVariant(shown);
    }
    case Qt::TextAlignmentRole:
        if (column == LedgerColumn::Note)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        // Number columns align right so digits line up; everything else except the note is
        // centred.
        return int((isNumberColumn(column) ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant LedgerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return ledgerHeading(m_columns.at(section));
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    return {};
}

void LedgerModel::appendRows(const LedgerRows &rows)
{
    // Needed because beginInsertRows with last before first is not a valid range. Example: with
    // 300 rows and 100 more, the range is 300 to 399.
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + rows.size() - 1);
    m_rows.append(rows);
    endInsertRows();
}

void LedgerModel::clear()
{
    // A reset, rather than a removal, lets views drop everything at once; the page relies on
    // modelReset to update its reprint button.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

} // namespace md::desk
