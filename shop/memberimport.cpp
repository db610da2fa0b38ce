#include "shop/memberimport.h"

#include "core/texts.h"
#include "shop/admindb.h"
#include "shop/ledgerchain.h"
#include "shop/lostanswer.h"
#include "shop/memberdb.h"
#include "store/recordstore.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <tuple>

namespace md::memberimport {
namespace {

using sheet::Cell;

const QString kSep = QStringLiteral("：");

// Full-width letters, digits and signs to their single-byte forms; the ideographic space to a
// space.
QString folded(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u >= 0xff01 && u <= 0xff5e)
            c = QChar(char16_t(u - 0xfee0));
        else if (u == 0x3000)
            c = QLatin1Char(' ');
    }
    return out;
}

// A name as compared: folded, lower case, without bracketed notes ("余额(元)"), spaces and
// punctuation.
QString nameKey(const QString &name)
{
    static const QRegularExpression brackets(QStringLiteral("[(（\\[【][^)）\\]】]*[)）\\]】]"));
    QString key = folded(name).toLower();
    key.remove(brackets);
    QString out;
    out.reserve(key.size());
    for (const QChar c : key)
        if (c.isLetterOrNumber())
            out += c;
    return out;
}

const QHash<QString, Field> &headerNames()
{
    static const QHash<QString, Field> names = [] {
        QHash<QString, Field> h;
        auto add = [&h](Field f, std::initializer_list<const char *> words) {
            for (const char *w : words)
                h.insert(nameKey(QString::fromUtf8(w)), f);
        };
        add(Field::Card, {"会员卡号", "卡号", "会员号", "会员编号", "卡号码", "会员卡", "卡片号",
                          "卡片编号", "会员卡编号", "card", "card no", "card number", "card num",
                          "member no", "member number", "member card", "membership number",
                          "membership no", "member card no"});
        add(Field::Name, {"会员姓名", "姓名", "会员名称", "名称", "名字", "会员名", "客户姓名",
                          "顾客姓名", "客户名称", "顾客", "客户", "name", "member name",
                          "full name", "customer name", "customer"});
        add(Field::Sex, {"性别", "会员性别", "sex", "gender"});
        add(Field::Phone,
            {"会员通讯", "手机号码", "手机号", "手机", "电话", "电话号码", "联系电话", "联系方式",
             "通讯", "移动电话", "phone", "mobile", "tel", "telephone", "phone number",
             "mobile phone", "mobile number", "cell phone", "contact"});
        add(Field::CardType,
            {"会员类型", "卡类型", "卡类别", "卡种", "卡种类", "会员卡类型", "类型", "卡型",
             "会员类别", "type", "card type", "member type", "membership type", "category"});
        add(Field::Visits,
            {"充值次数", "次数", "剩余次数", "余次", "可用次数", "卡内次数", "余下次数", "visits",
             "remaining visits", "visits left", "times", "sessions"});
        add(Field::Money,
            {"充值金额", "余额", "金额", "卡内余额", "储值余额", "账户余额", "剩余金额", "卡余额",
             "可用余额", "balance", "money", "amount", "stored value", "credit"});
        add(Field::Points, {"累计积分", "积分", "可用积分", "剩余积分", "当前积分", "points",
                            "bonus points", "loyalty points", "score"});
        add(Field::EnrolDate, {"注册时间",  "注册日期", "入会时间",       "入会日期",
                               "开卡时间",  "开卡日期", "办卡日期",       "办卡时间",
                               "建档日期",  "日期",     "enrolment date", "enrollment date",
                               "join date", "joined",   "registered",     "registration date",
                               "date",      "since",    "member since",   "created",
                               "created at"});
        return h;
    }();
    return names;
}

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

QString quoted(const QString &text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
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

const Cell &cellAt(const sheet::Row &row, int column)
{
    static const Cell empty;
    return column >= 0 && column < row.cells.size() ? row.cells.at(column) : empty;
}

} // namespace

Field fieldAt(int index)
{
    return static_cast<Field>(std::clamp(index, 0, kFieldCount - 1));
}

QString fieldLabel(Field field)
{
    switch (field) {
    case Field::Card:
        return memberdb::kCardNumber;
    case Field::Name:
        return memberdb::kName;
    case Field::Sex:
        return memberdb::kSex;
    case Field::Phone:
        return memberdb::kPhone;
    case Field::CardType:
        return memberdb::kCardType;
    case Field::Visits:
        return memberdb::kCount;
    case Field::Money:
        return memberdb::kMoney;
    case Field::Points:
        return memberdb::kPoints;
    case Field::EnrolDate:
        return memberdb::kEnrolDate;
    }
    return {};
}

QString fieldKey(Field field)
{
    static const char *const keys[kFieldCount] = {"card",   "name",  "sex",    "phone", "type",
                                                  "visits", "money", "points", "date"};
    return QString::fromLatin1(keys[int(field)]);
}

QString Header::columnLabel(int column) const
{
    const QString letter = sheet::columnName(column);
    const QString name = names.value(column);
    return name.isEmpty() ? letter : letter + QLatin1Char(' ') + name;
}

Header headerOf(const sheet::Sheet &sheet)
{
    Header header;
    const int width = sheet.width();
    header.sheetName = sheet.format == sheet::Format::Xlsx ? sheet.sheetName : QString();
    // The first of the top rows that names two known fields: a title or the date of the export
    // often stands above the header. Without one, the first row.
    QList<sheet::Row> top;
    (void)sheet::forEachRow(sheet, [&top](qsizetype, const sheet::Row &row) {
        top.append(row);
        return top.size() < 10;
    });
    if (top.isEmpty())
        return header;
    for (int i = 0; i < top.size(); ++i) {
        QSet<int> known;
        for (const Cell &c : top.at(i).cells)
            if (const std::optional<Field> f = fieldForHeader(c.text))
                known.insert(int(*f));
        if (known.size() >= 2) {
            header.index = i;
            break;
        }
    }
    const sheet::Row &row = top.at(header.index);
    header.rowNumber = row.number;
    header.width = row.fieldCount >= 0 ? row.fieldCount : int(row.cells.size());
    for (int c = 0; c < width; ++c)
        header.names.append(texts::trimmed(cellAt(row, c).text).simplified());
    return header;
}

std::optional<Field> fieldForHeader(const QString &name)
{
    const auto it = headerNames().constFind(nameKey(name));
    if (it == headerNames().constEnd())
        return std::nullopt;
    return it.value();
}

namespace {

QList<int> claimsOf(const Header &header, Field field)
{
    QList<int> columns;
    for (int c = 0; c < header.names.size(); ++c)
        if (fieldForHeader(header.names.at(c)) == field)
            columns.append(c);
    return columns;
}

QString undecidedText(const Header &header, Field field)
{
    const QList<int> columns = claimsOf(header, field);
    QStringList labels;
    for (int c : columns)
        labels.append(header.columnLabel(c));
    return QStringLiteral("有 %1 列都像%2（%3），请选定一列")
        .arg(columns.size())
        .arg(fieldLabel(field), labels.join(QStringLiteral("、")));
}

} // namespace

Guess guessMapping(const Header &header)
{
    Guess guess;
    QList<QList<int>> claims(kFieldCount);
    for (int c = 0; c < header.names.size(); ++c)
        if (const std::optional<Field> f = fieldForHeader(header.names.at(c)))
            claims[int(*f)].append(c);
    for (int f = 0; f < kFieldCount; ++f) {
        const QList<int> &columns = claims.at(f);
        if (columns.size() == 1) {
            guess.mapping.columns[f] = columns.first();
        } else if (columns.size() > 1) {
            // 充值金额 and 余额, 次数 and 剩余次数: which one is the balance is for the operator
            // to say.
            guess.mapping.undecided |= 1u << f;
            guess.notes.append(undecidedText(header, fieldAt(f)));
        }
    }
    // Names that occur twice are reported even where they mean nothing to the import.
    QHash<QString, QList<int>> byName;
    for (int c = 0; c < header.names.size(); ++c)
        if (!header.names.at(c).isEmpty())
            byName[header.names.at(c)].append(c);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        QStringList letters;
        for (int c : it.value())
            letters.append(sheet::columnName(c));
        guess.notes.append(QStringLiteral("标题%1重复出现在第 %2 列")
                               .arg(quoted(it.key()), letters.join(QStringLiteral("、"))));
    }
    guess.notes.sort();
    return guess;
}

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

// --- the mapping file ---------------------------------------------------------------------------

Expected<MappingFile> parseMappingFile(const QString &text)
{
    MappingFile file;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (i == 0 && line.startsWith(QChar(0xfeff)))
            line.remove(0, 1);
        line = texts::trimmed(line.trimmed());
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString where = QStringLiteral("映射文件第 %1 行：").arg(i + 1);
        if (eq < 0)
            return Status::failure(where + QStringLiteral("应为“字段 = 列”"));
        const QString key = texts::trimmed(line.left(eq)).trimmed();
        const QString value = texts::trimmed(line.mid(eq + 1)).trimmed();
        const QString k = key.toLower();
        if (k == QLatin1String("encoding") || key == QStringLiteral("编码")) {
            const QString v = nameKey(value);
            if (v.isEmpty() || v == QLatin1String("auto") || v == QStringLiteral("自动"))
                file.encoding = sheet::Encoding::Auto;
            else if (v == QLatin1String("utf8"))
                file.encoding = sheet::Encoding::Utf8;
            else if (v == QLatin1String("gb18030") || v == QLatin1String("gbk") ||
                     v == QLatin1String("gb2312"))
                file.encoding = sheet::Encoding::Gb18030;
            else
                return Status::failure(where + QStringLiteral("不认识的编码 ") + value);
            continue;
        }
        if (k == QLatin1String("on-trouble") || key == QStringLiteral("问题行")) {
            const QString v = nameKey(value);
            if (v == QLatin1String("skip") || v == QStringLiteral("跳过"))
                file.onTrouble = OnTrouble::Skip;
            else if (v == QLatin1String("stop") || v == QStringLiteral("停止"))
                file.onTrouble = OnTrouble::Stop;
            else
                return Status::failure(where + QStringLiteral("问题行只能是 skip 或 stop"));
            continue;
        }
        if (k == QLatin1String("leave-out") || key == QStringLiteral("不导入")) {
            if (value.isEmpty())
                return Status::failure(where + QStringLiteral("不导入后应写列名或“#列字母”"));
            file.leaveOut.append(value);
            continue;
        }
        int field = -1;
        for (int f = 0; f < kFieldCount; ++f)
            if (k == fieldKey(fieldAt(f)) || key == fieldLabel(fieldAt(f)))
                field = f;
        if (field < 0)
            return Status::failure(where + QStringLiteral("不认识的字段 ") + key);
        file.columns.insert(field, value);
    }
    return file;
}

Expected<MappingFile> readMappingFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Status::failure(QStringLiteral("无法打开映射文件：") + f.errorString());
    const QByteArray data = f.read(1 << 20);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    if (utf8.hasError()) {
        QStringDecoder gb("GB18030");
        text = gb.decode(data);
    }
    return parseMappingFile(text);
}

namespace {

// "在工作表“会员”的标题行中" for a workbook, "在标题行中" for a CSV.
QString headerPlace(const Header &header)
{
    return header.sheetName.isEmpty() ? QStringLiteral("标题行")
                                      : QStringLiteral("工作表“%1”的标题行").arg(header.sheetName);
}

// A mapping file's column: "#B", or a name the header has once.
Expected<int> columnFor(const QString &columnText, const Header &header, const QString &label)
{
    if (columnText.startsWith(QLatin1Char('#'))) {
        const int c = sheet::columnIndex(QStringView(columnText).mid(1).trimmed());
        if (c < 0)
            return Status::failure(
                QStringLiteral("映射文件：%1 的列 %2 不是列字母").arg(label, columnText));
        return c;
    }
    QList<int> found;
    for (int c = 0; c < header.names.size(); ++c)
        if (header.names.at(c).compare(columnText, Qt::CaseInsensitive) == 0)
            found.append(c);
    if (found.isEmpty())
        return Status::failure(QStringLiteral("映射文件：%1 的列%2在%3中找不到")
                                   .arg(label, quoted(columnText), headerPlace(header)));
    if (found.size() > 1) {
        QStringList letters;
        for (int c : found)
            letters.append(sheet::columnName(c));
        return Status::failure(
            QStringLiteral("映射文件：标题%1重复出现在第 %2 列，"
                           "请用“#列字母”指定 %3 的列")
                .arg(quoted(columnText), letters.join(QStringLiteral("、")), label));
    }
    return found.first();
}

} // namespace

Expected<Mapping> applyMappingFile(const MappingFile &file, const Header &header,
                                   const Mapping &guessed)
{
    Mapping mapping = guessed;
    for (auto it = file.columns.cbegin(); it != file.columns.cend(); ++it) {
        const QString &columnText = it.value();
        // Named by the file: the operator's choice, whichever columns claim the field.
        mapping.decide(fieldAt(it.key()));
        if (columnText.isEmpty()) {
            mapping.columns[it.key()] = -1;
            continue;
        }
        const Expected<int> c = columnFor(columnText, header, fieldLabel(fieldAt(it.key())));
        if (!c)
            return c.status();
        mapping.columns[it.key()] = c.value();
    }
    for (const QString &columnText : file.leaveOut) {
        const Expected<int> c = columnFor(columnText, header, QStringLiteral("不导入"));
        if (!c)
            return c.status();
        if (!mapping.leftOut.contains(c.value()))
            mapping.leftOut.append(c.value());
    }
    return mapping;
}

QStringList mappingProblems(const Mapping &mapping, const Header &header)
{
    QStringList problems;
    QStringList missing;
    for (Field f : {Field::Card, Field::Name})
        if (mapping[f] < 0 && !mapping.isUndecided(f))
            missing.append(fieldLabel(f));
    // The sheet looked at is named once, whatever is missing from it.
    if (!missing.isEmpty())
        problems.append(QStringLiteral("请指定%1所在的列").arg(missing.join(QStringLiteral("和"))) +
                        (header.sheetName.isEmpty()
                             ? QString()
                             : QStringLiteral("（工作表“%1”）").arg(header.sheetName)));
    for (int f = 0; f < kFieldCount; ++f)
        if (mapping.isUndecided(fieldAt(f)) && mapping.columns[size_t(f)] < 0)
            problems.append(undecidedText(header, fieldAt(f)));
    QHash<int, QStringList> byColumn;
    for (int f = 0; f < kFieldCount; ++f)
        if (mapping.columns[f] >= 0)
            byColumn[mapping.columns[f]].append(fieldLabel(fieldAt(f)));
    for (auto it = byColumn.cbegin(); it != byColumn.cend(); ++it)
        if (it.value().size() > 1)
            problems.append(
                QStringLiteral("第 %1 列同时对应了%2，一列只能对应一项")
                    .arg(header.columnLabel(it.key()), it.value().join(QStringLiteral("和"))));
    return problems;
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

// One row's fields checked and turned into what the member file stores.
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
class CardIndex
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
    const bool holdAll = !sheet.csv;
    if (holdAll)
        p.rows.reserve(p.rowCount);
    QBitArray alone(p.rowCount); // rows in trouble on their own
    CardIndex cards;
    NumberColumns numbers(p.header, mapping);
    bool cancelled = false;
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
    bool balanceRead = false;
    for (Field f : {Field::Visits, Field::Money, Field::Points})
        balanceRead = balanceRead || mapping[f] >= 0;
    QStringList unexplained;
    for (int c : std::as_const(p.unreadNumbers))
        if (!mapping.leftOut.contains(c))
            unexplained.append(p.header.columnLabel(c));
    // A balance under a name the guess does not know (储值金额) would come in as 0.
    p.balanceUnread = !balanceRead && !unexplained.isEmpty();
    if (p.balanceUnread)
        p.mappingProblems.append(
            QStringLiteral("第 %1 列是数字，不对应任何一项；也没有一列读作充值次数、充值金额或"
                           "累计积分，余额会全部成为 0。请指定这一列是哪一项，或确认不导入")
                .arg(unexplained.join(QStringLiteral("、"))));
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

QString reportPathFor(const QString &sourcePath)
{
    const QFileInfo info(sourcePath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
           QStringLiteral(".导入报告.csv");
}

namespace {

// A cell for the list of rows left out, in the form that reads back as the same cell: a number
// whose digits may be lost in exponent form (1.2345678901234568E+17), as a spreadsheet program
// shows it, never as digits that look whole; read again, it is refused again.
QString asRead(const Cell &cell)
{
    // A formula saved without its value has none to write: "not available", which reads back as
    // the error value it is rather than as an empty amount of 0.
    if (cell.kind == Cell::Kind::Uncomputed)
        return QStringLiteral("#N/A");
    if (cell.kind != Cell::Kind::Number || !cell.digitsLost)
        return cell.text;
    bool ok = false;
    const double value = cell.text.toDouble(&ok);
    if (!ok)
        return cell.text;
    // Every digit the cell held, in exponent form.
    QString text = QString::number(value, 'E', QLocale::FloatingPointShortest);
    const qsizetype e = text.indexOf(QLatin1Char('E'));
    QString mantissa = text.left(e);
    QString exponent = text.mid(e + 1);
    if (mantissa.contains(QLatin1Char('.'))) {
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.')))
            mantissa.chop(1);
    }
    // "E+17", as the programs write it, rather than Qt's "E+017" on some platforms.
    const QChar sign = exponent.at(0);
    exponent = exponent.mid(1);
    while (exponent.size() > 2 && exponent.startsWith(QLatin1Char('0')))
        exponent.remove(0, 1);
    return mantissa + QLatin1Char('E') + sign + exponent;
}

} // namespace

Status writeReport(const sheet::Sheet &sheet, const Plan &plan, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(file.errorString());
    // The mark tells spreadsheet programs the file is UTF-8.
    QByteArray out("\xEF\xBB\xBF");
    const int width = int(plan.header.names.size());
    QStringList header = plan.header.names;
    header.append(QStringLiteral("原行号"));
    header.append(QStringLiteral("问题"));
    // Beyond the first rows, a line above the header counts the others: it is passed over as a
    // title when the list is imported again, rather than being a row in trouble of its own.
    if (plan.troubleCount > kReportRows)
        out += sheet::csvRecord(
            {QStringLiteral("另有 %1 行有问题，没有列出：请改好下面各行并导入后，再导入原文件")
                 .arg(plan.troubleCount - kReportRows)});
    out += sheet::csvRecord(header);
    // The rows listed, in order: of a sheet read in passes, read again.
    QList<const PlannedRow *> listed;
    for (const PlannedRow &row : plan.rows) {
        if (row.ok())
            continue;
        if (listed.size() >= kReportRows)
            break;
        listed.append(&row);
    }
    QList<sheet::Row> sources;
    if (sheet.csv && !listed.isEmpty()) {
        qsizetype next = 0;
        const Status read = sheet::forEachRow(sheet, [&](qsizetype i, const sheet::Row &r) {
            if (i == listed.at(next)->sheetIndex) {
                sources.append(r);
                ++next;
            }
            return next < listed.size();
        });
        if (!read)
            return read;
        if (sources.size() != listed.size())
            return Status::failure(QStringLiteral("文件在读取时被改动了"));
    }
    for (qsizetype n = 0; n < listed.size(); ++n) {
        const PlannedRow &row = *listed.at(n);
        const sheet::Row &source = sheet.csv ? sources.at(n) : sheet.rows.at(row.sheetIndex);
        QStringList cells;
        for (int c = 0; c < std::max(width, int(source.cells.size())); ++c)
            cells.append(asRead(cellAt(source, c)));
        // Cells beyond the header keep their places; the two columns go after the widest.
        while (cells.size() < width)
            cells.append(QString());
        cells.append(QString::number(row.sourceRow));
        cells.append(row.problems.join(QStringLiteral("；")));
        out += sheet::csvRecord(cells);
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size())
                return Status::failure(file.errorString());
            out.clear();
        }
    }
    if (file.write(out) != out.size() || !file.commit())
        return Status::failure(file.errorString());
    return Status::success();
}

Outcome run(const sheet::Sheet &sheet, const Plan &plan, OnTrouble onTrouble,
            const memberbook::Actor &who, const QString &memberFilePath, const QString &sourcePath,
            const std::function<bool(int, int)> &progress)
{
    Outcome outcome;
    auto report = [&] {
        if (plan.troubleCount == 0)
            return;
        const QString path = reportPathFor(sourcePath);
        if (Status s = writeReport(sheet, plan, path); s)
            outcome.reportPath = path;
        else
            outcome.reportError = s.error();
    };
    if (!plan.mappingProblems.isEmpty()) {
        outcome.kind = Outcome::Kind::Refused;
        outcome.error = plan.mappingProblems.join(QLatin1Char('\n'));
        return outcome;
    }
    if (!plan.importable(onTrouble)) {
        outcome.kind = Outcome::Kind::Refused;
        outcome.skipped = plan.rowCount;
        outcome.error = plan.acceptedCount() == 0
                            ? QStringLiteral("没有可以导入的会员：每一行都有问题")
                            : QStringLiteral("有 %1 行有问题，按“停止”的选择没有导入任何会员")
                                  .arg(plan.troubleCount);
        report();
        return outcome;
    }

    const memberdb::OpenResult opened = memberdb::open(memberFilePath);
    if (!opened.ok()) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = opened.message() +
                        (opened.detail.isEmpty() ? QString() : QLatin1Char('\n') + opened.detail);
        return outcome;
    }
    // The accepted rows go in in batches, all in one transaction: a plan that does not hold
    // every row has its accepted ones checked again from the file, a batch at a time.
    constexpr int kBatch = 4096;
    const int total = plan.acceptedCount();
    const int first = plan.header.index + 1;
    bool cancelled = false;
    std::optional<memberbook::Result> failure; // the batch's refusal or failure
    bool changed = false;                      // the file no longer reads as checked
    QList<memberbook::ImportedMember> members;
    QList<int> sourceRows;
    int done = 0;
    auto flush = [&]() {
        if (members.isEmpty())
            return true;
        const int offset = done;
        const memberbook::Result r = memberbook::importMembers(members, who, [&](int d) {
            const int all = offset + d;
            if (progress && (all % 64 == 0 || all == total) && !progress(all, total)) {
                cancelled = true;
                return false;
            }
            return true;
        });
        if (!r.ok()) {
            failure = r;
            return false;
        }
        done += int(members.size());
        members.clear();
        sourceRows.clear();
        return true;
    };
    // Every batch's rows are one operation: a lost answer is settled for the import as a whole.
    const ledgerchain::OperationScope operation;
    Status written = store::RecordStore::instance().inTransaction([&]() -> Status {
        // Run again from the start when the server asks to.
        cancelled = false;
        changed = false;
        failure.reset();
        members.clear();
        sourceRows.clear();
        done = 0;
        auto take = [&](const PlannedRow &row) {
            members.append(row.member);
            sourceRows.append(row.sourceRow);
            return members.size() < kBatch || flush();
        };
        if (!plan.partial()) {
            for (const PlannedRow &row : plan.rows)
                if (row.ok() && !take(row))
                    break;
        } else {
            const Status read =
                sheet::forEachRow(sheet, [&](qsizetype i, const sheet::Row &source) {
                    const int k = int(i) - first;
                    if (k < 0 || k >= plan.trouble.size() || plan.trouble.testBit(k))
                        return true;
                    PlannedRow row;
                    row.sheetIndex = int(i);
                    row.sourceRow = source.number;
                    // Checked again on its own: the plan found it fit (the member file and the
                    // other rows included).
                    checkRow(source, plan.mapping, plan.header, {}, plan.today, row);
                    if (!row.ok()) {
                        changed = true;
                        return false;
                    }
                    return take(row);
                });
            if (!read)
                return read;
        }
        if (!failure && !cancelled && !changed)
            (void)flush();
        if (cancelled)
            return Status::failure(QStringLiteral("导入已取消"));
        if (failure)
            return Status::failure(failure->error.isEmpty() ? QStringLiteral("refused")
                                                            : failure->error);
        if (changed || done != total)
            return Status::failure(QStringLiteral("文件在检查之后被改动了，请重新检查后再导入"));
        return Status::success();
    });
    if (cancelled) {
        outcome.kind = Outcome::Kind::Cancelled;
        return outcome;
    }
    if (written.unsettled()) {
        const memberbook::Settled settled = memberbook::lookUpOperation(
            store::RecordStore::instance().currentPath(), ledgerchain::currentOperation(),
            memberbook::kSettlePatienceMs);
        if (settled == memberbook::Settled::Done) {
            written = Status::success();
        } else if (settled == memberbook::Settled::NotKnown) {
            outcome.kind = Outcome::Kind::Failed;
            outcome.error = QStringLiteral("与数据库服务器的连接在保存时断开，这次导入是否完成尚不"
                                           "知道。\n请勿重复导入：服务器恢复后"
                                           "先查看会员列表，确认这些会员是否已在其中");
            return outcome;
        }
    }
    if (!written && !failure) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = QStringLiteral("数据保存失败，没有导入任何会员\n") + written.error();
        return outcome;
    }
    if (failure) {
        const memberbook::Result &r = *failure;
        outcome.kind = Outcome::Kind::Failed;
        const int at = r.recordNumber - 1;
        const QString row = at >= 0 && at < sourceRows.size()
                                ? QStringLiteral("第 %1 行：").arg(sourceRows.at(at))
                                : QString();
        switch (r.outcome) {
        case memberbook::Outcome::CardHeld:
            outcome.error = row + QStringLiteral("卡号 %1 已被会员 %2 使用（会员文件在检查之后"
                                                 "有了改动），没有导入任何会员")
                                      .arg(members.value(at).member.cardNumber, r.holderName);
            break;
        case memberbook::Outcome::BadAmount:
        case memberbook::Outcome::BadCount:
        case memberbook::Outcome::BadPoints:
            outcome.error = row + QStringLiteral("数值无效，没有导入任何会员");
            break;
        default:
            outcome.error = QStringLiteral("数据保存失败，没有导入任何会员\n") + r.error;
            break;
        }
        return outcome;
    }
    outcome.kind = Outcome::Kind::Imported;
    outcome.imported = total;
    outcome.skipped = plan.troubleCount;
    report();
    return outcome;
}

// The account file's own reader answers; kept under this name for the import wizard's call.
Expected<bool> isSuperAdministrator(const QString &accountFilePath, const QString &password,
                                    const QString &operatorName)
{
    return admindb::isSuperAdministrator(accountFilePath, password, operatorName);
}

} // namespace md::memberimport
