/*
 * Turns a sheet's header row into a mapping from columns to member fields, and reads the mapping
 * file that can override it. headerOf finds the header among the top rows. guessMapping gives each
 * field the single column whose name means it, and marks fields that several columns claim as
 * undecided. applyMappingFile lays the file's choices over that guess. mappingProblems lists what
 * still blocks the import. Every header name is compared through nameKey, against a table whose
 * keys were made through nameKey too, so widths, case, brackets and punctuation do not matter.
 */
#include "shop/memberimport.h"

#include "core/texts.h"
#include "shop/memberdb.h"
#include "shop/memberimportparts.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

// Which column holds what: the fields, the header row, the guess from its names, the mapping
// file; and the helpers the other parts of the import share.
namespace md::memberimport {

using namespace detail;

namespace {

using sheet::Cell;

// The table is built on the first call, and later calls share the same static. Its keys are
// nameKey forms, so "Card No." and "card no" both find "cardno".
const QHash<QString, Field> &headerNames()
{
    static const QHash<QString, Field> names = [] {
        QHash<QString, Field> h;
        // Each word is stored under its nameKey form; a word given twice would keep the field of
        // the last insert.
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
        // The balances under the names shops' systems give them; units in brackets ("余额(元)")
        // are dropped before the look-up.
        add(Field::Visits,
            {"充值次数", "次数", "剩余次数", "余次", "可用次数", "卡内次数", "余下次数",
             "卡内剩余次数", "剩余可用次数", "当前次数", "次数余额", "剩余服务次数", "剩余疗程",
             "visits", "remaining visits", "visits left", "times", "sessions"});
        add(Field::Money, {"充值金额",     "余额",           "金额",
                           "卡内余额",     "储值余额",       "账户余额",
                           "剩余金额",     "卡余额",         "可用余额",
                           "储值金额",     "储值",           "储蓄金额",
                           "储蓄余额",     "卡内金额",       "卡上余额",
                           "会员余额",     "当前余额",       "剩余储值",
                           "储值卡余额",   "余额金额",       "现金余额",
                           "balance",      "money",          "amount",
                           "stored value", "credit",         "remaining balance",
                           "card balance", "account balance"});
        add(Field::Points, {"累计积分", "积分", "可用积分", "剩余积分", "当前积分", "积分余额",
                            "会员积分", "账户积分", "卡内积分", "points", "bonus points",
                            "loyalty points", "score", "remaining points"});
        // Bare "日期" and "date" are here, so a column headed only with a date is taken as the
        // enrolment date.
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

// Wraps text in the full-width curly quotes the Chinese messages use.
QString quoted(const QString &text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

} // namespace

namespace detail {

// Maps the full-width forms U+FF01 to U+FF5E onto ASCII by subtracting 0xFEE0; for example, U+FF21
// becomes 0x41 'A'. The ideographic space U+3000 becomes a plain space, and every other character
// is kept.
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

// Folds and lowercases the name, drops each bracketed part, then keeps only letters and digits.
// For example, "余额（元）" becomes "余额" and "Card No." becomes "cardno". Opening and closing brackets
// need not match in kind, and nested brackets are not handled.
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

// A column past the end of a short row reads as a blank cell. The static returned keeps the
// reference valid after the call.
const Cell &cellAt(const sheet::Row &row, int column)
{
    static const Cell empty;
    return column >= 0 && column < row.cells.size() ? row.cells.at(column) : empty;
}

// Returns, in column order, every column whose header name looks up to field.
QList<int> claimsOf(const Header &header, Field field)
{
    QList<int> columns;
    for (int c = 0; c < header.names.size(); ++c)
        if (fieldForHeader(header.names.at(c)) == field)
            columns.append(c);
    return columns;
}

} // namespace detail

// An index out of range is clamped to the first or last field, so it never yields a value outside
// Field.
Field fieldAt(int index)
{
    return static_cast<Field>(std::clamp(index, 0, kFieldCount - 1));
}

// These are the member file's own field names, used in messages and accepted as the Chinese keys
// of the mapping file.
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

// The array is indexed by the enum value, so its order must follow Field's order. These are the
// English keys of the mapping file.
QString fieldKey(Field field)
{
    static const char *const keys[kFieldCount] = {"card",   "name",  "sex",    "phone", "type",
                                                  "visits", "money", "points", "date"};
    return QString::fromLatin1(keys[int(field)]);
}

// For example, "B 姓名", or just "B" when the header cell is blank.
QString Header::columnLabel(int column) const
{
    const QString letter = sheet::columnName(column);
    const QString name = names.value(column);
    return name.isEmpty() ? letter : letter + QLatin1Char(' ') + name;
}

// At most ten rows are read. The workbook's sheet name is kept only for xlsx, so the messages can
// name the sheet.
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
        // Returning false once ten rows are held stops the walk over the sheet.
        return top.size() < 10;
    });
    if (top.isEmpty())
        return header;
    for (int i = 0; i < top.size(); ++i) {
        // Distinct fields are counted, so two columns both headed 卡号 count as one known field.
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
    // Uses the row's own field count when the reader gives one (0 or more), otherwise the number
    // of cells read.
    header.width = row.fieldCount >= 0 ? row.fieldCount : int(row.cells.size());
    // Names are taken across the whole sheet's width, so columns past the header row's end get
    // blank names through cellAt.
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

// Fields that no column claims are left as the default Mapping has them.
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
    // Sorted so the notes do not come out in the hash's iteration order.
    guess.notes.sort();
    return guess;
}

// --- the mapping file ---------------------------------------------------------------------------

Expected<MappingFile> parseMappingFile(const QString &text)
{
    // The first bad line fails the whole file, and messages number lines from 1. A field named
    // twice keeps the later line's column.
    MappingFile file;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // The byte-order mark is removed only from the first line.
        if (i == 0 && line.startsWith(QChar(0xfeff)))
            line.remove(0, 1);
        line = texts::trimmed(line.trimmed());
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        // The split is at the first '=', so a column name may itself contain '='.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString where = QStringLiteral("映射文件第 %1 行：").arg(i + 1);
        if (eq < 0)
            return Status::failure(where + QStringLiteral("应为“字段 = 列”"));
        const QString key = texts::trimmed(line.left(eq)).trimmed();
        const QString value = texts::trimmed(line.mid(eq + 1)).trimmed();
        // English keys are matched case-insensitively; Chinese keys must match as written.
        const QString k = key.toLower();
        if (k == QLatin1String("encoding") || key == QStringLiteral("编码")) {
            // The value goes through nameKey, so "UTF-8" reads as "utf8" and "GB-2312" as
            // "gb2312".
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
            // Kept as text; it is resolved against the header only in applyMappingFile.
            file.leaveOut.append(value);
            continue;
        }
        int field = -1;
        for (int f = 0; f < kFieldCount; ++f)
            if (k == fieldKey(fieldAt(f)) || key == fieldLabel(fieldAt(f)))
                field = f;
        if (field < 0)
            return Status::failure(where + QStringLiteral("不认识的字段 ") + key);
        // An empty value is kept; applyMappingFile reads it as "leave this field unmapped".
        file.columns.insert(field, value);
    }
    return file;
}

// Reads at most 1 MiB (1 << 20 bytes). It decodes as UTF-8 first and, if that reports an error,
// decodes the same bytes again as GB18030.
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
    // Starts from the guess, so fields the file does not name keep their guessed column.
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
        // A column left out twice is listed once.
        if (!mapping.leftOut.contains(c.value()))
            mapping.leftOut.append(c.value());
    }
    return mapping;
}

// The problems reported are a missing card or name column, undecided fields still without a
// column, and a column mapped to more than one field. A card or name field that is undecided is
// reported only by its undecided message, not as missing.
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
    // Counts the fields per column; for example, Money and Points both on column 6 give one
    // problem naming both.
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

} // namespace md::memberimport
