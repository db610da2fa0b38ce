/*
 * Holds the swipe page's member rows and exposes them as a flat table model. SwipeRows packs every
 * cell of every row into one string and records, row-major, the end offset of each cell. A cell
 * then runs from the previous cell's end to its own. Rows are appended from string lists, from raw
 * UTF-8 fields or from another SwipeRows, and SwipeListModel wraps one SwipeRows, resetting for a
 * replacement and inserting for an appended batch.
 */
#include "desk/swipe/swipelistmodel.h"

#include "shop/memberdb.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace md::desk {
namespace {

struct Column
{
    const char16_t *heading;
    int width;
    Qt::Alignment alignment;
};

// Column 6 shows 充值次数 under the heading 剩余次数.
const std::array<Column, SwipeRows::kColumns> kColumnTable{{
    {u"ID", 40, Qt::AlignLeft},
    {u"会员卡号", 80, Qt::AlignHCenter},
    {u"会员姓名", 100, Qt::AlignHCenter},
    {u"性别", 40, Qt::AlignHCenter},
    {u"会员通讯", 100, Qt::AlignHCenter},
    {u"会员类型", 100, Qt::AlignHCenter},
    {u"剩余次数", 60, Qt::AlignLeft},
    {u"充值金额", 60, Qt::AlignHCenter},
    {u"刷卡次数", 60, Qt::AlignHCenter},
    {u"累计积分", 60, Qt::AlignLeft},
    {u"注册时间", 120, Qt::AlignHCenter},
}};

} // namespace

void SwipeRows::reserve(qsizetype rows)
{
    // The text reservation assumes about 64 characters per row; appending grows past it when rows
    // are longer.
    m_text.reserve(rows * 64);
    m_ends.reserve(size_t(rows) * kColumns);
}

void SwipeRows::appendId(qint64 id)
{
    // The ID written straight into the buffer: no temporary string per row.
    char16_t digits[24];
    int n = 0;
    // Digits come out lowest first and are then appended in reverse: 305 is collected as 5, 0, 3
    // and written as "305".
    quint64 v = id < 0 ? quint64(-id) : quint64(id);
    do {
        digits[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (id < 0)
        digits[n++] = u'-';
    for (int i = n - 1; i >= 0; --i)
        m_text.append(QChar(digits[i]));
    // Each cell, the ID included, adds exactly one end offset, so a row always adds kColumns of
    // them.
    m_ends.push_back(quint32(m_text.size()));
}

void SwipeRows::append(qint64 id, const QStringList &memberFields)
{
    appendId(id);
    for (int c = 1; c < kColumns; ++c) {
        // Fields missing from a short list become empty cells, which keeps the kColumns-per-row
        // rule.
        if (c - 1 < memberFields.size())
            m_text.append(memberFields.at(c - 1));
        m_ends.push_back(quint32(m_text.size()));
    }
}

// memberFields must point to kColumns - 1 views, one for each column after the ID.
void SwipeRows::appendUtf8(qint64 id, const QByteArrayView *memberFields)
{
    appendId(id);
    for (int c = 1; c < kColumns; ++c) {
        const QByteArrayView cell = memberFields[c - 1];
        if (std::all_of(cell.begin(), cell.end(), [](char b) { return uchar(b) < 0x80; })) {
            // Numbers, dates, plain names: one byte, one character.
            m_text.append(QLatin1StringView(cell.data(), cell.size()));
        } else {
            // Decoded in place: never more characters than bytes.
            const qsizetype at = m_text.size();
            // A UTF-16 result never has more code units than the UTF-8 input has bytes, so the
            // buffer is grown by the byte count and then cut back to what the decoder wrote.
            m_text.resize(at + cell.size());
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QChar *end = utf8.appendToBuffer(m_text.data() + at, cell);
            m_text.truncate(end - m_text.constData());
        }
        m_ends.push_back(quint32(m_text.size()));
    }
}

void SwipeRows::append(const SwipeRows &more)
{
    // The appended ends were counted from the start of the other text, so each is shifted by this
    // text's length: with 50 characters here, ends 3 and 7 become 53 and 57.
    const quint32 base = quint32(m_text.size());
    m_text.append(more.m_text);
    // Grown by doubling: a list filled batch by batch is not copied whole for every batch.
    const size_t needed = m_ends.size() + more.m_ends.size();
    if (needed > m_ends.capacity())
        m_ends.reserve(std::max(needed, 2 * m_ends.capacity()));
    for (const quint32 end : more.m_ends)
        m_ends.push_back(base + end);
}

void SwipeRows::clear()
{
    // Assigning empty containers gives their memory back, which a plain clear of a large list
    // would keep.
    m_text = QString();
    m_ends = {};
}

QStringView SwipeRows::cell(int row, int column) const
{
    // Row 1, column 0 with 11 columns is entry 11 and begins at entry 10's end. There is no bounds
    // check here; callers check row and column first.
    const size_t i = size_t(row) * kColumns + size_t(column);
    const quint32 begin = i == 0 ? 0 : m_ends[i - 1];
    return QStringView(m_text).mid(begin, m_ends[i] - begin);
}

const QStringList &SwipeListModel::memberFields()
{
    using namespace md::memberdb;
    // Column c of a row takes entry c - 1 of this list, so its order must match the column table
    // after the ID.
    static const QStringList fields{kCardNumber, kName,  kSex,    kPhone,  kCardType,
                                    kCount,      kMoney, kSwipes, kPoints, kEnrolDate};
    return fields;
}

int SwipeListModel::columnWidth(int column)
{
    return column >= 0 && column < SwipeRows::kColumns ? kColumnTable[size_t(column)].width : 0;
}

int SwipeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int SwipeListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : SwipeRows::kColumns;
}

QVariant SwipeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= SwipeRows::kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return m_rows.cell(index.row(), index.column()).toString();
    // A cell narrower than its text shows the whole text on hover.
    if (role == Qt::ToolTipRole && index.column() > 0) {
        const QStringView shown = m_rows.cell(index.row(), index.column());
        return shown.isEmpty() ? QVariant() : QVariant(shown.toString());
    }
    if (role == Qt::TextAlignmentRole)
        return int(kColumnTable[size_t(index.column())].alignment | Qt::AlignVCenter);
    return {};
}

QVariant SwipeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= SwipeRows::kColumns)
        return {};
    const Column &c = kColumnTable[size_t(section)];
    if (role == Qt::DisplayRole)
        return QString::fromUtf16(c.heading);
    if (role == Qt::TextAlignmentRole)
        return int(c.alignment | Qt::AlignVCenter);
    return {};
}

QString SwipeListModel::cellText(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= SwipeRows::kColumns)
        return {};
    return m_rows.cell(row, column).toString();
}

void SwipeListModel::replaceRows(SwipeRows rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void SwipeListModel::appendRows(const SwipeRows &rows)
{
    if (rows.isEmpty())
        return;
    const int first = m_rows.size();
    // Inserting rather than resetting keeps the view's selection and scroll position while batches
    // arrive.
    beginInsertRows(QModelIndex(), first, first + rows.size() - 1);
    m_rows.append(rows);
    endInsertRows();
}

void SwipeListModel::clear()
{
    // An empty model skips the reset, so views are not reset for nothing.
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

} // namespace md::desk
