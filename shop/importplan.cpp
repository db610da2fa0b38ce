#include "shop/memberimport.h"

#include "core/texts.h"
#include "shop/memberdb.h"
#include "shop/memberimportparts.h"
#include "store/recordstore.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <tuple>

// Every row checked against the member file and the rest of the table: the plan of the import,
// and the desk's words for what other systems write in a row.
namespace md::memberimport {

using namespace detail;

namespace {

using sheet::Cell;

const QString kSep = QStringLiteral("：");

// Digits only, after folding full-width ones.
bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// What another program writes around an amount: a currency sign, "元", "次", "分", and
// thousands separators in their places ("1,234.50").
QString plainAmount(const QString &text)
{
    QString t = folded(texts::trimmed(text));
    for (const char *prefix : {"¥", "￥", "RMB", "CNY"})
        if (t.startsWith(QString::fromUtf8(prefix), Qt::CaseInsensitive))
            t = t.mid(QString::fromUtf8(prefix).size()).trimmed();
    for (const char *suffix : {"元", "次", "分"})
        if (t.endsWith(QString::fromUtf8(suffix)))
            t = t.chopped(1).trimmed();
    static const QRegularExpression grouped(QStringLiteral("^\\d{1,3}(,\\d{3})+(\\.\\d*)?$"));
    if (grouped.match(t).hasMatch())
        t.remove(QLatin1Char(','));
    return t;
}

QString rowList(const QList<int> &rows)
{
    QStringList parts;
    for (int i = 0; i < rows.size() && i < 5; ++i)
        parts.append(QString::number(rows.at(i)));
    QString text = QStringLiteral("第 ") + parts.join(QStringLiteral("、")) + QStringLiteral(" 行");
    if (rows.size() > 5)
        text += QStringLiteral(" 等 %1 行").arg(rows.size());
    return text;
}

} // namespace

QString cardTypeFor(const QString &text)
{
    static const QHash<QString, QString> types = [] {
        QHash<QString, QString> h;
        auto add = [&h](const QString &type, std::initializer_list<const char *> words) {
            h.insert(nameKey(type), type);
            for (const char *w : words)
                h.insert(nameKey(QString::fromUtf8(w)), type);
        };
        add(memberdb::kCountCard,
            {"计次卡", "记次卡", "次卡", "次数", "计次", "疗程卡", "count card", "count",
             "visit card", "visits card", "times card", "punch card"});
        add(memberdb::kStoredValueCard,
            {"储值卡", "充值卡", "余额卡", "金额卡", "储值", "储蓄", "stored value",
             "stored value card", "value card", "prepaid", "prepaid card", "money card"});
        add(memberdb::kVipCard,
            {"贵宾", "VIP", "VIP卡", "VIP会员", "VIP会员卡", "贵宾会员", "贵宾会员卡", "vip card"});
        return h;
    }();
    return types.value(nameKey(text));
}

std::optional<QString> sexFor(const QString &text)
{
    const QString key = nameKey(text);
    static const QStringList male{QStringLiteral("男"), QStringLiteral("男性"), QStringLiteral("m"),
                                  QStringLiteral("male"), QStringLiteral("先生")};
    static const QStringList female{QStringLiteral("女"),   QStringLiteral("女性"),
                                    QStringLiteral("f"),    QStringLiteral("female"),
                                    QStringLiteral("女士"), QStringLiteral("小姐")};
    static const QStringList unknown{QStringLiteral("未知"), QStringLiteral("保密"),
                                     QStringLiteral("不详")};
    if (key.isEmpty() || unknown.contains(key))
        return QString();
    if (male.contains(key))
        return QStringLiteral("男");
    if (female.contains(key))
        return QStringLiteral("女");
    return std::nullopt;
}

int birthdayColumn(const Header &header)
{
    for (int c = 0; c < header.names.size(); ++c) {
        const QString name = folded(texts::trimmed(header.names.at(c))).toLower();
        if (name == QStringLiteral("生日") || name == QStringLiteral("出生日期") ||
            name == QStringLiteral("会员生日") || name == QStringLiteral("birthday") ||
            name == QStringLiteral("birth date"))
            return c;
    }
    return -1;
}

QDate dateFor(const Cell &cell)
{
    if (cell.kind == Cell::Kind::Date)
        return QDate::fromString(cell.text, Qt::ISODate);
    const QString t = folded(texts::trimmed(cell.text));
    static const QRegularExpression ymd(
        QStringLiteral("^(\\d{4})\\s*[-/.年]\\s*(\\d{1,2})\\s*[-/.月]\\s*(\\d{1,2})"));
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    QRegularExpressionMatch m = ymd.match(t);
    if (m.hasMatch()) {
        // After the day: nothing, "日", or a time of day after a space or "T".
        const QString rest = t.mid(m.capturedEnd());
        const bool fits = rest.isEmpty() || rest.startsWith(QStringLiteral("日")) ||
                          rest.at(0).isSpace() || rest.at(0) == QLatin1Char('T');
        if (!fits)
            return {};
    } else {
        m = compact.match(t);
        if (!m.hasMatch())
            return {};
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid() || date.year() < 1900 || date.year() > 2100)
        return {};
    return date;
}

Expected<HeldCards> heldCards(const QString &memberFilePath, const QString &password)
{
    HeldCards held;
    const Status s = store::RecordStore::instance().readSnapshot(
        memberFilePath, password, {memberdb::kCardNumber, memberdb::kName},
        [&held](int, const QStringList &values) {
            if (!held.contains(values.value(0)))
                held.insert(values.value(0), values.value(1));
            return true;
        });
    if (!s)
        return s;
    return held;
}

QString Plan::unreadNumbersText() const
{
    QStringList labels;
    for (int c : unreadNumbers)
        labels.append(header.columnLabel(c));
    return labels.join(QStringLiteral("、"));
}

bool Plan::importable(OnTrouble onTrouble) const
{
    if (!mappingProblems.isEmpty() || acceptedCount() == 0)
        return false;
    return onTrouble == OnTrouble::Skip || troubleCount == 0;
}

namespace {

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits.at(i) == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

// Whether a cell holds an amount or a count as another system writes one (a number cell, or a
// text such as "¥1,234.50" or "5次"); dates, phones and long codes are not.
bool isAmount(const Cell &cell)
{
    if (cell.kind == Cell::Kind::Number)
        return texts::parseAmount(cell.text).has_value();
    if (cell.kind != Cell::Kind::Text)
        return false;
    return texts::parseAmount(plainAmount(cell.text)).has_value();
}

// The columns after the header that no field reads and that hold amounts: at least one, and
// at least half of their filled cells. Counted a row at a time.
class NumberColumns
{
public:
    NumberColumns(const Header &header, const Mapping &mapping)
        : m_width(int(header.names.size())), m_amounts(m_width, 0), m_filled(m_width, 0),
          m_read(m_width, false)
    {
        // Birthdays are read beside the fields (a date written 19900305 is no amount).
        if (const int b = birthdayColumn(header); b >= 0 && b < m_width)
            m_read[b] = true;
        for (int f = 0; f < kFieldCount; ++f) {
            const int c = mapping.columns[size_t(f)];
            if (c >= 0 && c < m_width)
                m_read[c] = true;
            // The columns of an undecided field are named by its own problem.
            if (mapping.isUndecided(fieldAt(f)) && c < 0)
                for (int claimed : claimsOf(header, fieldAt(f)))
                    m_read[claimed] = true;
        }
    }
    void add(const sheet::Row &row)
    {
        const sheet::Cells &cells = row.cells;
        for (int c = 0; c < std::min<int>(m_width, int(cells.size())); ++c) {
            if (m_read.at(c) || cells.at(c).isEmpty())
                continue;
            ++m_filled[c];
            m_amounts[c] += isAmount(cells.at(c));
        }
    }
    QList<int> columns() const
    {
        QList<int> columns;
        for (int c = 0; c < m_width; ++c)
            if (m_amounts.at(c) > 0 && m_amounts.at(c) * 2 >= m_filled.at(c))
                columns.append(c);
        return columns;
    }

private:
    int m_width;
    QList<qint64> m_amounts, m_filled;
    QList<bool> m_read;
};

// What a problem counts as in the summary: its words before the colon; the leading zeros' with
// the numbers left out.
QString problemKind(const QString &problem)
{
    static const QString zeros = QStringLiteral("仅差前导零");
    if (problem.endsWith(zeros))
        return problem.startsWith(QStringLiteral("卡号与会员"))
                   ? QStringLiteral("卡号与会员的卡号仅差前导零")
                   : QStringLiteral("卡号与文件中另一行仅差前导零");
    return problem.section(kSep, 0, 0);
}

// The card numbers of the rows, kept small (a number and a count of leading zeros, not a text)
// so that a million rows can be checked against each other: card numbers that occur more than
// once, and those that differ only by leading zeros (881 and 00881).
class RowCardRepeats
{
public:
    void add(const QString &card, int row, int sourceRow)
    {
        Entry e;
        const QString value = withoutLeadingZeros(card);
        e.length = quint32(card.size());
        bool ok = false;
        if (value.size() <= 19)
            e.value = value.toULongLong(&ok);
        if (!ok) {
            e.value = 0;
            auto it = m_bigIds.constFind(value);
            if (it == m_bigIds.constEnd()) {
                m_bigs.append(value);
                it = m_bigIds.insert(value, quint32(m_bigs.size()));
            }
            e.big = it.value();
        }
        e.row = row;
        e.sourceRow = sourceRow;
        m_entries.append(e);
    }

    void finish(int rows)
    {
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
            return std::tie(a.value, a.big, a.length, a.row) <
                   std::tie(b.value, b.big, b.length, b.row);
        });
        m_position.fill(-1, rows);
        m_sameStart.resize(m_entries.size());
        m_sameEnd.resize(m_entries.size());
        m_other.fill(-1, m_entries.size());
        qsizetype g = 0;
        while (g < m_entries.size()) {
            qsizetype gEnd = g;
            while (gEnd < m_entries.size() && sameValue(m_entries.at(g), m_entries.at(gEnd)))
                ++gEnd;
            // Within the value, the runs of one card; each run's first row is its earliest.
            qsizetype best = -1, second = -1; // runs' first positions, by row
            for (qsizetype r = g; r < gEnd;) {
                qsizetype rEnd = r;
                while (rEnd < gEnd && m_entries.at(rEnd).length == m_entries.at(r).length)
                    ++rEnd;
                for (qsizetype i = r; i < rEnd; ++i) {
                    m_sameStart[i] = int(r);
                    m_sameEnd[i] = int(rEnd);
                    m_position[m_entries.at(i).row] = int(i);
                }
                if (best < 0 || m_entries.at(r).row < m_entries.at(best).row) {
                    second = best;
                    best = r;
                } else if (second < 0 || m_entries.at(r).row < m_entries.at(second).row) {
                    second = r;
                }
                r = rEnd;
            }
            // The first row with another card of the same value: the earliest run but one's own.
            for (qsizetype i = g; i < gEnd; ++i)
                m_other[i] = m_sameStart.at(i) == best ? int(second) : int(best);
            g = gEnd;
        }
    }

    // The problems across rows of the row, in the order they have always been listed; empty
    // when it has no card number. Only the kinds when kinds is given and problems is not.
    void problemsOf(int row, const HeldCards &held, const QHash<QString, QString> &heldByValue,
                    QStringList *problems, QSet<QString> *kinds) const
    {
        const int at = row < m_position.size() ? m_position.at(row) : -1;
        if (at < 0)
            return;
        const Entry &e = m_entries.at(at);
        const QString card = cardOf(e);
        const int sameStart = m_sameStart.at(at), sameEnd = m_sameEnd.at(at);
        if (sameEnd - sameStart > 1) {
            if (problems) {
                QList<int> rows;
                for (int i = sameStart; i < sameEnd; ++i)
                    rows.append(m_entries.at(i).sourceRow);
                problems->append(QStringLiteral("卡号在文件中重复") + kSep + card +
                                 QStringLiteral(" 见") + rowList(rows));
            }
            if (kinds)
                kinds->insert(QStringLiteral("卡号在文件中重复"));
        }
        if (!held.contains(card)) {
            const auto holder = heldByValue.constFind(withoutLeadingZeros(card));
            if (holder != heldByValue.constEnd()) {
                if (problems) {
                    const QString name = held.value(*holder);
                    problems->append(
                        QStringLiteral("卡号与会员 %1 的 %2 仅差前导零")
                            .arg(name.isEmpty() ? QStringLiteral("(无名)") : name, *holder));
                }
                if (kinds)
                    kinds->insert(QStringLiteral("卡号与会员的卡号仅差前导零"));
            }
        }
        if (const int other = m_other.at(at); other >= 0) {
            const Entry &o = m_entries.at(other);
            if (problems)
                problems->append(QStringLiteral("卡号与第 %1 行的 %2 仅差前导零")
                                     .arg(o.sourceRow)
                                     .arg(cardOf(o)));
            if (kinds)
                kinds->insert(QStringLiteral("卡号与文件中另一行仅差前导零"));
        }
    }

private:
    struct Entry
    {
        quint64 value = 0; // the digits without leading zeros, when they fit
        quint32 big = 0;   // else their number in m_bigs, from 1
        quint32 length = 0;
        int row = 0;
        int sourceRow = 0;
    };
    static bool sameValue(const Entry &a, const Entry &b)
    {
        return a.value == b.value && a.big == b.big;
    }
    QString cardOf(const Entry &e) const
    {
        const QString value = e.big > 0 ? m_bigs.at(e.big - 1) : QString::number(e.value);
        return QString(qsizetype(e.length) - value.size(), QLatin1Char('0')) + value;
    }

    QList<Entry> m_entries;
    QStringList m_bigs;
    QHash<QString, quint32> m_bigIds;
    QList<int> m_position; // by row: into m_entries, -1 without a card
    QList<int> m_sameStart, m_sameEnd, m_other;
};

void countKinds(const QSet<QString> &kinds, QHash<QString, int> &counts)
{
    for (const QString &k : kinds)
        ++counts[k];
}

} // namespace

namespace detail {

void checkRow(const sheet::Row &row, const Mapping &mapping, const Header &header,
              const HeldCards &held, const QDate &today, PlannedRow &out)
{
    QStringList &problems = out.problems;
    auto cell = [&](Field f) -> const Cell & { return cellAt(row, mapping[f]); };
    auto text = [&](Field f) { return texts::trimmed(cell(f).text).trimmed(); };
    for (int f = 0; f < kFieldCount; ++f) {
        const Cell &c = cell(fieldAt(f));
        out.shown[size_t(f)] = c.text;
        if (mapping.columns[f] < 0)
            continue;
        if (c.kind == Cell::Kind::Error)
            problems.append(QStringLiteral("单元格是错误值") + kSep + fieldLabel(fieldAt(f)) +
                            QLatin1Char(' ') + c.text);
        else if (c.kind == Cell::Kind::Uncomputed)
            problems.append(QStringLiteral("公式没有保存计算结果") + kSep + fieldLabel(fieldAt(f)));
    }

    // Cells beyond the header's columns, or a CSV record of another length: the row is not laid
    // out as the header says (often a line break that split a record).
    const int width = header.width;
    if (row.fieldCount >= 0 && row.fieldCount < width) {
        problems.append(QStringLiteral("列数与标题行不同") + kSep +
                        QStringLiteral("本行 %1 列，标题行 %2 列").arg(row.fieldCount).arg(width));
    } else if (row.cells.size() > width) {
        problems.append(QStringLiteral("标题行之外还有内容") + kSep + QStringLiteral("第 ") +
                        sheet::columnName(int(row.cells.size()) - 1) + QStringLiteral(" 列"));
    }

    memberbook::NewMember &m = out.member.member;
    const QString card = folded(text(Field::Card));
    if (card.isEmpty()) {
        problems.append(QStringLiteral("缺少卡号"));
    } else if (cell(Field::Card).digitsLost) {
        problems.append(QStringLiteral("卡号的位数已丢失") + kSep + card +
                        QStringLiteral("（以科学计数法或超过 15 位的数字保存；请把卡号列设为文本"
                                       "格式后重新导出）"));
    } else if (!allDigits(card)) {
        problems.append(QStringLiteral("卡号不是纯数字") + kSep + card);
    } else {
        m.cardNumber = card;
        out.shown[size_t(Field::Card)] = card;
        const auto holder = held.constFind(card);
        if (holder != held.constEnd())
            problems.append(QStringLiteral("卡号已有会员使用") + kSep + card + QLatin1Char(' ') +
                            (holder->isEmpty() ? QStringLiteral("(无名)") : holder.value()));
    }

    m.name = text(Field::Name);
    if (m.name.isEmpty())
        problems.append(QStringLiteral("缺少姓名"));

    const std::optional<QString> sex = sexFor(text(Field::Sex));
    if (sex) {
        m.sex = *sex;
        out.shown[size_t(Field::Sex)] = *sex;
    } else {
        problems.append(QStringLiteral("性别无法识别") + kSep + text(Field::Sex));
    }

    m.phone = folded(text(Field::Phone));
    if (cell(Field::Phone).digitsLost)
        problems.append(QStringLiteral("手机号的位数已丢失") + kSep + m.phone);

    const QString typeText = text(Field::CardType);
    m.cardType = cardTypeFor(typeText);
    if (!m.cardType.isEmpty())
        out.shown[size_t(Field::CardType)] = m.cardType;
    else if (typeText.isEmpty())
        problems.append(QStringLiteral("缺少卡类型"));
    else
        problems.append(QStringLiteral("卡类型无法识别") + kSep + typeText +
                        QStringLiteral("（应为次数卡、储蓄卡或贵宾卡）"));

    // Counts and amounts as the desk's own boxes take them: an empty count stays empty, an empty
    // amount is 0, empty points (or none read) are as many as the money.
    const QString visits = plainAmount(text(Field::Visits));
    if (!visits.isEmpty() && !texts::parseWhole(visits))
        problems.append(QStringLiteral("次数不是整数") + kSep + text(Field::Visits));
    m.visits = visits;
    out.shown[size_t(Field::Visits)] = visits;

    const QString money = plainAmount(text(Field::Money));
    m.amount = money.isEmpty() ? QStringLiteral("0") : money;
    if (!texts::parseAmount(m.amount))
        problems.append(QStringLiteral("金额不是有效金额") + kSep + text(Field::Money));
    else
        out.shown[size_t(Field::Money)] = texts::fromHundredths(*texts::parseAmount(m.amount));

    if (mapping[Field::Points] >= 0) {
        const QString points = plainAmount(text(Field::Points));
        out.member.points = points.isEmpty() ? QStringLiteral("0") : points;
        if (!texts::parseAmount(out.member.points))
            problems.append(QStringLiteral("积分不是有效数字") + kSep + text(Field::Points));
        else
            out.shown[size_t(Field::Points)] =
                texts::fromHundredths(*texts::parseAmount(out.member.points));
    }

    const Cell &dateCell = cell(Field::EnrolDate);
    if (texts::isBlank(dateCell.text)) {
        m.enrolDate = texts::dateText(today);
        out.shown[size_t(Field::EnrolDate)] = m.enrolDate;
    } else if (const QDate date = dateFor(dateCell); date.isValid()) {
        m.enrolDate = texts::dateText(date);
        out.shown[size_t(Field::EnrolDate)] = m.enrolDate;
    } else {
        problems.append(QStringLiteral("注册时间不是日期") + kSep + text(Field::EnrolDate));
    }
}

} // namespace detail

Plan plan(const sheet::Sheet &sheet, const Mapping &mapping, const HeldCards &held,
          const QDate &today, const std::function<bool(int, int)> &progress)
{
    Plan p;
    p.header = headerOf(sheet);
    p.mapping = mapping;
    p.today = today;
    p.mappingProblems = mappingProblems(mapping, p.header);
    const int first = p.header.index + 1;
    const int total = int(sheet.rowCount()) - first;
    if (total <= 0)
        p.mappingProblems.append(QStringLiteral("表中只有标题行，没有会员"));
    p.rowCount = std::max(total, 0);
    // A sheet held in memory keeps every row's check; one read in passes the first ones.
    const bool holdAll = !sheet.streamed();
    if (holdAll)
        p.rows.reserve(p.rowCount);
    QBitArray alone(p.rowCount); // rows in trouble on their own
    RowCardRepeats cards;
    NumberColumns numbers(p.header, mapping);
    bool cancelled = false;
    bool moneyCards = false; // rows whose balance is money (储蓄卡, 贵宾卡)
    bool countCards = false; // rows whose balance is visits
    const Status read = sheet::forEachRow(sheet, [&](qsizetype i, const sheet::Row &source) {
        if (i < first)
            return true;
        const int k = int(i) - first;
        if (progress && (i & 0xfff) == 0 && !progress(k, total)) {
            cancelled = true;
            return false;
        }
        PlannedRow row;
        row.sheetIndex = int(i);
        row.sourceRow = source.number;
        checkRow(source, mapping, p.header, held, today, row);
        if (!row.member.member.cardNumber.isEmpty())
            cards.add(row.member.member.cardNumber, k, row.sourceRow);
        const QString &type = row.member.member.cardType;
        moneyCards = moneyCards || type == memberdb::kStoredValueCard || type == memberdb::kVipCard;
        countCards = countCards || type == memberdb::kCountCard;
        if (!row.ok()) {
            alone.setBit(k);
            QSet<QString> kinds;
            for (const QString &problem : std::as_const(row.problems))
                kinds.insert(problemKind(problem));
            countKinds(kinds, p.problemCounts);
        }
        numbers.add(source);
        if (holdAll || k < kPreviewRows)
            p.rows.append(std::move(row));
        return true;
    });
    if (cancelled) {
        p.mappingProblems.append(sheet::kCancelled);
        return p;
    }
    if (!read) {
        p.mappingProblems.append(read.error());
        return p;
    }
    cards.finish(p.rowCount);
    QHash<QString, QString> heldByValue; // without leading zeros -> the card held
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        if (allDigits(it.key()))
            heldByValue.insert(withoutLeadingZeros(it.key()), it.key());
    // The problems across rows: written out for the rows held, counted for all.
    p.trouble = alone;
    qsizetype heldTrouble = 0;
    bool troubleBeyond = false; // rows in trouble to be read again for the list
    for (int k = 0; k < p.rowCount; ++k) {
        QSet<QString> kinds;
        const bool held_ = k < p.rows.size();
        cards.problemsOf(k, held, heldByValue, held_ ? &p.rows[k].problems : nullptr, &kinds);
        countKinds(kinds, p.problemCounts);
        if (!kinds.isEmpty())
            p.trouble.setBit(k);
        if (p.trouble.testBit(k)) {
            ++p.troubleCount;
            if (held_)
                ++heldTrouble;
            else
                troubleBeyond = true;
        }
    }
    p.unreadNumbers = numbers.columns();
    if (troubleBeyond && heldTrouble < kReportRows) {
        // The rows in trouble after the preview, read again up to the list's length.
        const Status again = sheet::forEachRow(sheet, [&](qsizetype i, const sheet::Row &source) {
            const int k = int(i) - first;
            if (k < int(p.rows.size()))
                return true;
            if (!p.trouble.testBit(k))
                return true;
            PlannedRow row;
            row.sheetIndex = int(i);
            row.sourceRow = source.number;
            checkRow(source, mapping, p.header, held, today, row);
            cards.problemsOf(k, held, heldByValue, &row.problems, nullptr);
            p.rows.append(std::move(row));
            return ++heldTrouble < kReportRows;
        });
        if (!again)
            p.mappingProblems.append(again.error());
    }
    QStringList unexplained;
    for (int c : std::as_const(p.unreadNumbers))
        if (!mapping.leftOut.contains(c))
            unexplained.append(p.header.columnLabel(c));
    // A balance under a name the guess does not know would come in as 0: with no column read as
    // any balance, or none as the one the file's cards hold (money beside points read is the
    // old system's balance left behind).
    bool balanceRead = false;
    for (Field f : {Field::Visits, Field::Money, Field::Points})
        balanceRead = balanceRead || mapping[f] >= 0;
    const bool moneyUnread = moneyCards && mapping[Field::Money] < 0;
    const bool visitsUnread = countCards && mapping[Field::Visits] < 0;
    p.balanceUnread = !unexplained.isEmpty() && (!balanceRead || moneyUnread || visitsUnread);
    if (!p.balanceUnread)
        return p;
    QString lost;
    if (!balanceRead)
        lost = QStringLiteral("也没有一列读作充值次数、充值金额或累计积分，余额会全部成为 0");
    else if (moneyUnread && visitsUnread)
        lost = QStringLiteral("也没有一列读作充值金额或充值次数，储蓄卡、贵宾卡的余额和次数卡的"
                              "次数会全部成为 0");
    else if (moneyUnread)
        lost = QStringLiteral("也没有一列读作充值金额，储蓄卡、贵宾卡的余额会全部成为 0");
    else
        lost = QStringLiteral("也没有一列读作充值次数，次数卡的次数会全部成为 0");
    p.mappingProblems.append(QStringLiteral("第 %1 列是数字，不对应任何一项；%2。请指定这一列是"
                                            "哪一项，或确认不导入")
                                 .arg(unexplained.join(QStringLiteral("、")), lost));
    return p;
}

QStringList problemSummary(const Plan &plan)
{
    QHash<QString, int> counts = plan.problemCounts;
    // A plan put together by hand: counted from its rows.
    if (counts.isEmpty())
        for (const PlannedRow &row : plan.rows) {
            QSet<QString> kinds;
            for (const QString &problem : row.problems)
                kinds.insert(problemKind(problem));
            countKinds(kinds, counts);
        }
    QList<std::pair<QString, int>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append({it.key(), it.value()});
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QStringList lines;
    for (const auto &[kind, n] : sorted)
        lines.append(kind + kSep + QString::number(n) + QStringLiteral(" 行"));
    return lines;
}

} // namespace md::memberimport
