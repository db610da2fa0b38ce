/*
 * Reads member tables from .xlsx workbooks and CSV files into Sheets of Rows of Cells, enforcing
 * byte, row and cell limits and giving error texts for the operator. A workbook is streamed part
 * by part out of its zip archive through ZipEntry, which counts the uncompressed bytes, and parsed
 * with QXmlStreamReader. XlsxReader reads the workbook's sheet list, relationships, styles and
 * shared strings, then the chosen sheet's rows, which RowCollector places by column and hands to a
 * sink. read() keeps every row in memory. open() scans a file once to count it and keeps what
 * forEachRow needs to read it again in later passes, through scanCsv and forEachCsvRow for CSV.
 * CSV text is decoded as UTF-8, GB18030 or UTF-16 and split by its first record's delimiter, and
 * csvRecord writes one record back out.
 */
#include "core/spreadsheet.h"
#include "core/csvparts.h"
#include "core/csvstream.h"
#include "core/tableexport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace md::sheet {
namespace {

// Error texts for the operator; the %1 in each is filled with the limit or the cause.
const QString kEmptyFile = QStringLiteral("文件是空的");
const QString kTooLarge = QStringLiteral("文件太大：解压后超过 %1 MB，不是一份会员表");
const QString kTooManyRows = QStringLiteral("行数超过 %1 行，不是一份会员表");
const QString kTooManyCells = QStringLiteral("单元格超过 %1 个，不是一份会员表");
const QString kChangedSince = QStringLiteral("文件在读取之后被修改或移走了，请重新选择文件");
const QString kNotWorkbook =
    QStringLiteral("这不是有效的 .xlsx 工作簿（%1）。请用电子表格程序另存为 .xlsx 或 .csv");

// Whole mebibytes, truncated: a limit a little above 150 MiB shows as 150.
QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

bool checkRows(qsizetype rows, const Limits &limits, QString &error)
{
    // A count equal to maxRows still passes; the next row fails, with the limit in the text.
    if (rows <= limits.maxRows)
        return true;
    error = kTooManyRows.arg(limits.maxRows);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Numbers and dates as a spreadsheet program stores them.

// Plain decimal text of a stored number, rounded to the 15 significant digits a spreadsheet
// program keeps and shows ("0.30000000000000004" -> "0.3").
QString plainNumber(double value)
{
    // Zero is handled first, since the logarithm below is not finite for it.
    if (value == 0)
        return QStringLiteral("0");
    // Whole numbers below 1e15 in magnitude print as integers with no exponent: 13800000000 stays
    // 13800000000.
    if (std::fabs(value) < 1e15 && value == std::trunc(value))
        return QString::number(qint64(value));
    // Decimals are chosen so that 15 significant digits remain: 100.5 has exponent 2, so 12
    // decimals give 100.500000000000 before the trailing zeros go; 0.30000000000000004 has
    // exponent -1, so 15 decimals give 0.300000000000000, then 0.3.
    const int exponent = int(std::floor(std::log10(std::fabs(value))));
    const int decimals = std::max(0, 14 - exponent);
    // The C locale always writes a dot, whatever the system locale; the cap of 30 bounds the
    // decimals of very small values.
    QString text = QLocale::c().toString(value, 'f', std::min(decimals, 30));
    // Trailing zeros are stripped only after a dot, so 1e15 (exponent 15, no decimals) keeps all
    // its zeros as 1000000000000000.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

int significantDigits(QStringView digits)
{
    // Digits counted after the leading zeros: 00123 has 3.
    int first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    return int(digits.size()) - first;
}

// A stored number's text ("100.5", "1.2345E+17", "13800000000") as a cell.
Cell numberCell(const QString &stored)
{
    Cell cell;
    bool ok = false;
    // The trimmed text is parsed; text that does not parse, or gives an infinity or NaN, stays
    // text exactly as stored.
    const double value = stored.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        cell.kind = Cell::Kind::Text;
        cell.text = stored;
        return cell;
    }
    cell.kind = Cell::Kind::Number;
    cell.text = plainNumber(value);
    // Integers of more than 15 digits were already cut to 15 by the program that wrote them.
    QString digits = cell.text;
    digits.remove(QLatin1Char('-'));
    digits.remove(QLatin1Char('.'));
    // 13800000000 has 11 significant digits and is below 1e15, so nothing is lost; 1.2345E+17 is
    // at least 1e15 and is flagged.
    cell.digitsLost = significantDigits(digits) > 15 || std::fabs(value) >= 1e15;
    return cell;
}

// A workbook's text with the characters XML cannot carry written as _xHHHH_ (a vertical tab as
// _x000B_; a literal "_x" before four hex digits as _x005F_x…), back to the characters.
QString unescapedText(const QString &text)
{
    // Without any _x in the text there is nothing to replace, and the text is returned as it is.
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A candidate needs seven characters: _x, four more, and an underscore at i + 6.
        if (text.at(i) == QLatin1Char('_') && i + 6 < text.size() &&
            text.at(i + 1) == QLatin1Char('x') && text.at(i + 6) == QLatin1Char('_')) {
            bool ok = true;
            for (qsizetype k = i + 2; k < i + 6; ++k)
                ok = ok && text.at(k).unicode() < 0x80 && std::isxdigit(text.at(k).unicode());
            if (ok) {
                const uint code = QStringView(text).mid(i + 2, 4).toUInt(nullptr, 16);
                out += QChar(char16_t(code));
                // Skips past the seven-character escape, so the decoded character is never
                // examined again: _x005F_x0041_ becomes the literal text _x0041_.
                i += 6;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// Day number of the workbook's calendar as a date; invalid for what no calendar day is.
QDate serialDate(double serial, bool from1904)
{
    // Day numbers below 1, at or above the upper bound, or not finite give an invalid date.
    if (!std::isfinite(serial) || serial < 1 || serial >= 2958466)
        return {};
    // The fraction is the time of day and is dropped.
    const qint64 day = qint64(std::floor(serial));
    // In the 1904 calendar day 1 is 2 January 1904.
    if (from1904)
        return QDate(1904, 1, 1).addDays(day);
    // The 1900 calendar counts a 29 February 1900 that never was (day 60).
    if (day == 60)
        return {};
    // Before day 60 the count runs from 31 December 1899, so day 1 is 1 January 1900 and day 59 is
    // 28 February; from day 61 it runs from 30 December to skip the day that never was, so day 61
    // is 1 March 1900.
    return day < 60 ? QDate(1899, 12, 31).addDays(day) : QDate(1899, 12, 30).addDays(day);
}

// Whether a number format code shows a date: letters y, d, or m without h and s, outside quoted
// texts, escaped characters and bracketed parts (colours, conditions, elapsed time).
bool isDateFormatCode(const QString &code)
{
    // Lower case, so Y, D, M, H and S count too.
    const QString lower = code.toLower();
    // A code with either of these markers counts as a date without further scanning.
    if (lower.contains(QLatin1String("[$-f800]")) || lower.contains(QLatin1String("x-sysdate")))
        return true;
    bool y = false, d = false, m = false, h = false, s = false;
    bool quoted = false;
    int bracket = 0;
    for (int i = 0; i < lower.size(); ++i) {
        const QChar c = lower.at(i);
        if (quoted) {
            // Inside quotes only the closing quote matters.
            quoted = c != QLatin1Char('"');
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('[')) {
            ++bracket;
        } else if (c == QLatin1Char(']')) {
            // A stray closing bracket never drives the depth below zero.
            bracket = std::max(0, bracket - 1);
        } else if (bracket > 0) {
            continue;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i; // the next character is shown as it is
        } else if (c == QLatin1Char(';')) {
            break; // the first section decides
        } else {
            y |= c == QLatin1Char('y');
            d |= c == QLatin1Char('d');
            m |= c == QLatin1Char('m');
            h |= c == QLatin1Char('h');
            s |= c == QLatin1Char('s');
        }
    }
    // yyyy/m/d has y, so it is a date; mm:ss has m together with s, so it is not; General and 0.00
    // have none of the five letters.
    return y || d || (m && !h && !s);
}

// An integer as a format code made of digit placeholders and literal text shows it ("00000":
// 881 as 00881, "0-000": 1234 as 1-234); a null text for any other code (decimals, thousands,
// percent, colours, conditions …), whose digits are shown as in General.
QString shownInteger(qint64 value, const QString &code)
{
    // Negative values and empty codes get a null text, so the caller keeps the General digits.
    if (value < 0 || code.isEmpty())
        return {};
    // Pieces in order: a placeholder ('0', '#', '?') or a literal text.
    QList<std::pair<QChar, QString>> pieces;
    // zeros counts the 0 placeholders: a code with only # or ? never pads and gives null further
    // down.
    int placeholders = 0, zeros = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char(';'))
            break; // the first section shows the numbers that are not negative
        if (c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('?')) {
            pieces.append({c, QString()});
            ++placeholders;
            zeros += c == QLatin1Char('0');
        } else if (c == QLatin1Char('"')) {
            const qsizetype end = code.indexOf(QLatin1Char('"'), i + 1);
            // An unclosed quote makes the code unusable here.
            if (end < 0)
                return {};
            pieces.append({QChar(), code.mid(i + 1, end - i - 1)});
            i = end;
        } else if (c == QLatin1Char('[')) {
            // A locale or currency tag ([$-804], [$¥-804]: the symbol is shown) or a colour; a
            // condition ([>100]) picks among sections, which is not followed here.
            const qsizetype end = code.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                return {};
            const QString tag = code.mid(i + 1, end - i - 1);
            if (tag.startsWith(QLatin1Char('$'))) {
                const QString symbol = tag.mid(1).section(QLatin1Char('-'), 0, 0);
                if (!symbol.isEmpty())
                    pieces.append({QChar(), symbol});
            } else if (tag.isEmpty() || !std::all_of(tag.cbegin(), tag.cend(), [](QChar t) {
                           return t.isLetterOrNumber();
                       })) {
                return {};
            }
            i = end;
        } else if (c == QLatin1Char('\\') && i + 1 < code.size()) {
            // A backslash makes the next character literal; a trailing backslash falls through to
            // the final case and gives null.
            pieces.append({QChar(), QString(code.at(++i))});
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('(') ||
                   c == QLatin1Char(')')) {
            pieces.append({QChar(), QString(c)});
        } else {
            // Any other character (a dot, a comma, a percent sign, a letter) gives null, which is
            // how readStyles tells a padding code from every other code.
            return {};
        }
    }
    if (zeros == 0)
        return {};
    // Digits from the right into the placeholders; the leftmost takes those left over. A place
    // without a digit shows 0 for "0", a space for "?", nothing for "#".
    QString digits = QString::number(value);
    QStringList parts(pieces.size());
    int seen = 0;
    // 00000 with 881: the right places take 1, 8 and 8, the fourth has no digit and shows 0, and
    // the leftmost, reached with nothing left, shows 0, so 00881. With 0-000 and 1234: 4, 3, 2,
    // the hyphen, then the leftmost takes the rest, 1: 1-234.
    for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
        const auto &[kind, literal] = pieces.at(i);
        if (kind.isNull()) {
            parts[i] = literal;
            continue;
        }
        ++seen;
        // The leftmost placeholder takes every digit not yet placed, so a value with more digits
        // than places is never cut: 00 with 881 gives 881.
        if (seen == placeholders) {
            parts[i] = digits.isEmpty() ? (kind == QLatin1Char('0')   ? QStringLiteral("0")
                                           : kind == QLatin1Char('?') ? QStringLiteral(" ")
                                                                      : QString())
                                        : digits;
            digits.clear();
        } else if (!digits.isEmpty()) {
            parts[i] = digits.right(1);
            digits.chop(1);
        } else {
            parts[i] = kind == QLatin1Char('0')   ? QStringLiteral("0")
                       : kind == QLatin1Char('?') ? QStringLiteral(" ")
                                                  : QString();
        }
    }
    return parts.join(QString());
}

// Built-in format numbers that show dates, consulted only for styles whose number has no custom
// code.
bool isBuiltInDateFormat(int id)
{
    switch (id) {
    case 14:
    case 15:
    case 16:
    case 17:
    case 22:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 36:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 57:
    case 58:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Rows as they are read: cells placed by column, the empty ones before a filled one counted.

class RowCollector
{
public:
    // Takes each finished row; false stops the reading (no error).
    using Sink = std::function<bool(Row &row)>;
    // This collector appends every row to the sheet and never stops; the sheet is captured by
    // reference and must outlive the collector.
    RowCollector(Sheet &sheet, const Limits &limits)
        : RowCollector(
              [&sheet](Row &row) {
                  sheet.rows.append(std::move(row));
                  return true;
              },
              limits)
    {}
    // limits is kept by reference, so the caller's Limits must outlive the collector.
    RowCollector(Sink sink, const Limits &limits) : m_sink(std::move(sink)), m_limits(limits) {}

    void begin(int number)
    {
        // A fresh row with this number and no cells; m_filled then counts the non-empty cells put
        // into it.
        m_row = Row{number, {}, -1};
        m_filled = 0;
    }
    void setFieldCount(int count) { m_row.fieldCount = count; }
    bool put(int column, Cell cell, QString &error)
    {
        // Empty cells are dropped here and so never add to the cell count on their own.
        if (cell.isEmpty())
            return true;
        // The count grows only when the row widens, by the columns between its end so far and this
        // one, this one included: A1 counts 1, then D1 adds 3 (B, C and D), 4 in all; the count
        // runs over every row of the sheet.
        if (column >= m_row.cells.size()) {
            // The empty cells before it count, as a spreadsheet program stores them.
            m_cells += column + 1 - m_row.cells.size();
            if (m_cells > m_limits.maxCells) {
                error = kTooManyCells.arg(m_limits.maxCells);
                return false;
            }
        }
        m_row.cells.put(column, std::move(cell));
        ++m_filled;
        return true;
    }
    // False on an error (in error) or when the sink stopped (stopped(), error empty).
    bool end(QString &error)
    {
        // A row with nothing filled is neither counted nor passed on; the next begin() replaces
        // it.
        if (m_filled == 0)
            return true;
        // The row is counted before the sink sees it, so maxRows rows reach the sink and the next
        // one fails.
        if (!checkRows(++m_rows, m_limits, error))
            return false;
        // exchange leaves an empty row behind, and the sink may move out of the row it is given.
        Row row = std::exchange(m_row, Row{});
        if (!m_sink(row)) {
            m_stopped = true;
            return false;
        }
        return true;
    }
    bool stopped() const { return m_stopped; }

private:
    Sink m_sink;
    const Limits &m_limits;
    Row m_row;
    int m_filled = 0;
    qint64 m_cells = 0;
    qsizetype m_rows = 0;
    bool m_stopped = false;
};

// ---------------------------------------------------------------------------------------------
// .xlsx

// The workbook's shared strings packed end to end in UTF-8: the first bytes (up to a limit) in
// memory, the rest in a temporary file (readable by this user only), so a workbook of many or long
// strings costs no more memory than one of a few. Each string is its offset, kept in blocks (no
// list doubled and copied as it grows).
class SharedStrings
{
public:
    // Bytes to keep in memory. Once the file exists every later string goes to it, even a short
    // one, because append tests m_spill first.
    void setMemoryLimit(qint64 bytes) { m_inMemory = bytes; }
    qint64 size() const { return m_count; }
    Status append(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // A new block of 65536 offsets is made each time the count reaches a multiple of that; a
        // block never moves once made.
        if (m_count % kBlock == 0)
            m_starts.push_back(std::make_unique<qint64[]>(kBlock));
        // Each string's offset is recorded before its bytes are stored; its end is the next
        // string's start, or m_bytes for the last.
        m_starts.back()[m_count % kBlock] = m_bytes;
        ++m_count;
        if (!m_spill && m_bytes + utf8.size() <= m_inMemory) {
            m_memory.append(utf8);
        } else {
            if (!m_spill) {
                m_spill = std::make_unique<QTemporaryFile>();
                if (!m_spill->open())
                    return Status::failure(QStringLiteral("无法创建临时文件：") +
                                           m_spill->errorString());
                // Offsets from here on are turned into file positions by subtracting m_spillStart.
                m_spillStart = m_bytes;
            }
            if (m_spill->write(utf8) != utf8.size())
                return Status::failure(QStringLiteral("写临时文件失败：") + m_spill->errorString());
        }
        m_bytes += utf8.size();
        return Status::success();
    }
    // Everything appended is readable (the file's buffer written out).
    Status seal()
    {
        // Must come after the last append and before at() reads any string from the file, since
        // bytes written may still sit in the file's buffer.
        if (m_spill && !m_spill->flush())
            return Status::failure(QStringLiteral("写临时文件失败：") + m_spill->errorString());
        return Status::success();
    }
    QString at(qint64 index) const
    {
        const qint64 start = startOf(index);
        const qint64 end = index + 1 < m_count ? startOf(index + 1) : m_bytes;
        // Strings starting before the spill point are in memory, and without a file every string
        // is; no string straddles the two, because the file begins with a whole string.
        if (start < m_spillStart || !m_spill)
            return QString::fromUtf8(m_memory.constData() + start, end - start);
        // The file has one read position, so each seek and its read are kept together under the
        // lock.
        const QMutexLocker lock(&m_spillMutex);
        // A failed seek gives an empty string, not an error.
        if (!m_spill->seek(start - m_spillStart))
            return {};
        return QString::fromUtf8(m_spill->read(end - start));
    }

private:
    static constexpr qint64 kBlock = 1 << 16;
    // Index 70000 is block 1, slot 4464.
    qint64 startOf(qint64 index) const { return m_starts[size_t(index / kBlock)][index % kBlock]; }

    qint64 m_inMemory = 0;
    QByteArray m_memory;
    std::unique_ptr<QTemporaryFile> m_spill;
    mutable QMutex m_spillMutex;
    qint64 m_spillStart = 0;
    std::vector<std::unique_ptr<qint64[]>> m_starts;
    qint64 m_count = 0;
    qint64 m_bytes = 0;
};

} // namespace

// A workbook opened to be read in passes: what every pass needs (the strings, the styles, which
// part is the sheet), what the first pass found, and how the file looked then.
struct XlsxFile
{
    // path, size and modified record the file as the scan found it, so a later pass can refuse a
    // file that has changed.
    QString path;
    qint64 size = 0;
    QDateTime modified;
    QString sheetPart;
    // pass() gives its new reader exactly this budget as its byte limit.
    qint64 sheetBudget = 0; // uncompressed bytes the sheet could take at the first pass
    Limits limits;
    bool date1904 = false;
    SharedStrings strings;
    // Both lists are filled in the order of the xf entries in cellXfs, which is the index a cell's
    // s attribute names.
    QList<bool> dateStyles;      // by cell format index
    QList<QString> paddedStyles; // by cell format index: a zero-padding format code, or empty
    // rowCount and width are what the scan's counting sink found: the rows with at least one
    // filled cell, and the widest of them.
    qint64 rowCount = 0;
    int width = 0;
};

namespace {

// The member of the archive that is open, read through its inflater; stops once the budget of
// uncompressed bytes is spent, whatever the member's header claims.
class ZipEntry final : public QIODevice
{
public:
    // budget is what is left of the byte limit when the member is opened; the device opens itself
    // at once.
    ZipEntry(unzFile zip, qint64 budget) : m_zip(zip), m_budget(budget)
    {
        open(QIODevice::ReadOnly);
    }
    qint64 consumed() const { return m_consumed; }
    bool exceeded() const { return m_exceeded; }
    bool failed() const { return m_failed; }
    // Sequential, since the inflater can only go forward.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_exceeded || m_failed)
            return -1;
        // At most 1 MiB per call; a negative return is an inflate or archive error and is
        // remembered in m_failed.
        const int n = unzReadCurrentFile(m_zip, data, unsigned(std::min<qint64>(maxSize, 1 << 20)));
        if (n < 0) {
            m_failed = true;
            return -1;
        }
        m_consumed += n;
        // The bytes are counted first; once they pass the budget the device gives no more data,
        // and finishPart or readSheet reports the file as too large.
        if (m_consumed > m_budget) {
            m_exceeded = true;
            return -1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    unzFile m_zip;
    qint64 m_budget;
    qint64 m_consumed = 0;
    bool m_exceeded = false;
    bool m_failed = false;
};

// One reader per archive. prepare() opens it and reads every part the sheet needs into m_book;
// run() then keeps all rows, while scan() only counts them and hands m_book on to the Sheet;
// pass() builds a fresh reader over that m_book for each later reading.
class XlsxReader
{
public:
    // options is kept by reference and must outlive the reader; the strings' memory limit is set
    // before any string is read.
    XlsxReader(const QString &path, const ReadOptions &options) : m_path(path), m_options(options)
    {
        m_book->strings.setMemoryLimit(options.stringsInMemory);
    }
    // Closes the archive that prepare(), listSheets() or pass() opened.
    ~XlsxReader()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    XlsxReader(const XlsxReader &) = delete;
    XlsxReader &operator=(const XlsxReader &) = delete;

    // The sheet read whole.
    Expected<Sheet> run();
    // The sheet read once to be counted and checked, kept to be read again in passes.
    Expected<Sheet> scan();
    static Status pass(const XlsxFile &book,
                       const std::function<bool(qsizetype index, Row &row)> &each);
    Expected<QList<SheetInfo>> listSheets();

private:
    // One member of the archive, opened for reading with what is left of the budget.
    struct Part
    {
        // Set while the member is open, so the destructor closes it on an early return; finishPart
        // closes it itself and clears this.
        unzFile zip = nullptr;
        std::unique_ptr<ZipEntry> device;
        ~Part()
        {
            if (zip)
                unzCloseCurrentFile(zip);
        }
    };
    bool exists(const QString &name);
    Status openPart(const QString &name, Part &part);
    Status finishPart(Part &part, const QXmlStreamReader &xml, const QString &name);
    Status readRelationships(QHash<QString, QString> &targets);
    struct WorkbookSheet
    {
        SheetInfo info;
        QString id; // its relationship
    };
    Status readWorkbook(QList<WorkbookSheet> &sheets);
    // Up to the sheet: the workbook's list, the sheet chosen (its part in m_book), the styles and
    // the shared strings.
    Expected<Sheet> prepare();
    Status readSharedStrings();
    Status readStyles();
    // The sheet's rows, in order, to sink (which may stop the reading: stopped then).
    Status readSheet(const QString &name, const XlsxFile &book, const RowCollector::Sink &sink,
                     bool &stopped);
    bool reportProgress();

    QString m_path;
    unzFile m_zip = nullptr;
    const ReadOptions &m_options;
    qint64 m_spent = 0;   // uncompressed bytes of the parts read so far
    qint64 m_planned = 0; // the parts' sizes as their headers give them
    // What the passes share; a pass reads it, a first reading fills it.
    std::shared_ptr<XlsxFile> m_book = std::make_shared<XlsxFile>();
};

// unzLocateFile also makes the member it finds the current one, which openPart and the size lookup
// in prepare() rely on.
bool XlsxReader::exists(const QString &name)
{
    // Names compared without regard to case, as the programs that write workbooks do.
    return unzLocateFile(m_zip, name.toUtf8().constData(), 2) == UNZ_OK;
}

Status XlsxReader::openPart(const QString &name, Part &part)
{
    if (!exists(name))
        return Status::failure(kNotWorkbook.arg(QStringLiteral("缺少 ") + name));
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return Status::failure(kNotWorkbook.arg(QStringLiteral("无法读取 ") + name));
    // The budget is the whole limit less the bytes of the parts already read: with 100 MB allowed
    // and 30 MB spent, this member may inflate to 70 MB.
    const qint64 budget = m_options.limits.maxBytes - m_spent;
    // The header's size gives a quick refusal; ZipEntry still counts the real bytes, because a
    // header can understate them.
    if (info.uncompressed_size > quint64(std::max<qint64>(budget, 0)))
        return Status::failure(kTooLarge.arg(megabytes(m_options.limits.maxBytes)));
    if (unzOpenCurrentFile(m_zip) != UNZ_OK)
        return Status::failure(kNotWorkbook.arg(QStringLiteral("无法解压 ") + name));
    part.zip = m_zip;
    part.device = std::make_unique<ZipEntry>(m_zip, budget);
    return Status::success();
}

Status XlsxReader::finishPart(Part &part, const QXmlStreamReader &xml, const QString &name)
{
    // Counted even when the part fails, so progress and every later budget include it.
    m_spent += part.device->consumed();
    // The order matters: an overrun also breaks the inflate and the XML, and size is the cause to
    // report; then a damaged member; then the XML's own error.
    if (part.device->exceeded())
        return Status::failure(kTooLarge.arg(megabytes(m_options.limits.maxBytes)));
    if (part.device->failed())
        return Status::failure(kNotWorkbook.arg(name + QStringLiteral(" 已损坏")));
    if (xml.hasError()) {
        // A cancel raised through the XML reader comes back as the plain cancel text, not as a
        // damaged workbook.
        if (xml.error() == QXmlStreamReader::CustomError && xml.errorString() == kCancelled)
            return Status::failure(kCancelled);
        return Status::failure(kNotWorkbook.arg(name + QStringLiteral(" 第 ") +
                                                QString::number(xml.lineNumber()) +
                                                QStringLiteral(" 行：") + xml.errorString()));
    }
    // Read to its end, so the closing compares the checksum.
    const int closed = unzCloseCurrentFile(part.zip);
    // Cleared so the Part destructor does not close the member a second time.
    part.zip = nullptr;
    if (closed != UNZ_OK)
        return Status::failure(kNotWorkbook.arg(name + QStringLiteral(" 校验失败")));
    return Status::success();
}

// No part of a workbook has a document type declaration; one that has is refused rather than
// expanded.
bool refuseDtd(QXmlStreamReader &xml)
{
    // Called after each readNext; raising an error makes atEnd() true, so each loop ends and
    // finishPart reports the error.
    if (xml.tokenType() != QXmlStreamReader::DTD)
        return false;
    xml.raiseError(QStringLiteral("含有文档类型声明"));
    return true;
}

QString attribute(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.attributes().value(name).toString();
}

Status XlsxReader::readRelationships(QHash<QString, QString> &targets)
{
    // Without this part there are no targets, and prepare() falls back to the usual first sheet
    // part or fails.
    const QString name = QStringLiteral("xl/_rels/workbook.xml.rels");
    if (!exists(name))
        return Status::success();
    Part part;
    if (Status s = openPart(name, part); !s)
        return s;
    QXmlStreamReader xml(part.device.get());
    while (!xml.atEnd()) {
        xml.readNext();
        if (refuseDtd(xml))
            break;
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            QString target = attribute(xml, QLatin1StringView("Target"));
            // Targets are relative to xl/ unless absolute: worksheets/sheet1.xml becomes
            // xl/worksheets/sheet1.xml, /xl/worksheets/sheet2.xml loses its slash, and cleanPath
            // folds any ../ steps.
            target = target.startsWith(QLatin1Char('/')) ? target.mid(1)
                                                         : QStringLiteral("xl/") + target;
            // Keyed by relationship Id; a repeated Id keeps the later target.
            targets.insert(attribute(xml, QLatin1StringView("Id")), QDir::cleanPath(target));
        }
    }
    return finishPart(part, xml, name);
}

Status XlsxReader::readWorkbook(QList<WorkbookSheet> &sheets)
{
    const QString name = QStringLiteral("xl/workbook.xml");
    Part part;
    if (Status s = openPart(name, part); !s)
        return s;
    QXmlStreamReader xml(part.device.get());
    while (!xml.atEnd()) {
        xml.readNext();
        if (refuseDtd(xml))
            break;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("workbookPr")) {
            const QString v = attribute(xml, QLatin1StringView("date1904"));
            // Only 1 or true switch to the 1904 calendar; without the attribute the 1900 calendar
            // holds.
            m_book->date1904 = v == QLatin1String("1") || v == QLatin1String("true");
        } else if (xml.name() == QLatin1String("sheet")) {
            WorkbookSheet sheet;
            sheet.info.name = attribute(xml, QLatin1StringView("name"));
            const QString state = attribute(xml, QLatin1StringView("state"));
            // Any state other than visible counts as hidden; a sheet with no state attribute is
            // visible.
            sheet.info.hidden = !state.isEmpty() && state != QLatin1String("visible");
            // r:id, in whichever namespace the relationships have in this flavour of the format.
            for (const QXmlStreamAttribute &a : xml.attributes())
                if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                    sheet.id = a.value().toString();
            // A sheet without a relationship id gets an empty id, which finds no target in
            // prepare().
            if (sheet.id.isNull())
                sheet.id = QStringLiteral("");
            sheets.append(sheet);
        }
    }
    return finishPart(part, xml, name);
}

Status XlsxReader::readSharedStrings()
{
    const QString name = QStringLiteral("xl/sharedStrings.xml");
    if (!exists(name))
        return Status::success();
    Part part;
    if (Status s = openPart(name, part); !s)
        return s;
    QXmlStreamReader xml(part.device.get());
    QString current;
    int phonetic = 0; // inside a reading aid (rPh), whose text is not the cell's
    int rows = 0;
    Status spilled = Status::success(); // the strings' temporary file failed
    while (!xml.atEnd()) {
        xml.readNext();
        if (refuseDtd(xml))
            break;
        if (xml.isStartElement()) {
            // A new si starts a new string, and the text of each t inside it is joined, so runs of
            // rich text become one string.
            if (xml.name() == QLatin1String("si"))
                current.clear();
            else if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0)
                current += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("si")) {
                // Each string is unescaped once, here, so cells read it as shown. A failing append
                // ends the reading before finishPart, and the temporary file's error is returned.
                if (Status added = m_book->strings.append(unescapedText(current)); !added) {
                    spilled = added;
                    break;
                }
                // Progress is reported every 16384 strings; a cancel is raised as an XML error,
                // which finishPart turns into the cancel status.
                if ((++rows & 0x3fff) == 0 && !reportProgress())
                    xml.raiseError(kCancelled);
            } else if (xml.name() == QLatin1String("rPh")) {
                --phonetic;
            }
        }
    }
    if (!spilled)
        return spilled;
    // seal() comes only after the part was read whole and checked.
    if (Status s = finishPart(part, xml, name); !s)
        return s;
    return m_book->strings.seal();
}

Status XlsxReader::readStyles()
{
    const QString name = QStringLiteral("xl/styles.xml");
    if (!exists(name))
        return Status::success();
    Part part;
    if (Status s = openPart(name, part); !s)
        return s;
    QXmlStreamReader xml(part.device.get());
    QHash<int, QString> customCodes;
    bool inCellFormats = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (refuseDtd(xml))
            break;
        if (xml.isStartElement()) {
            // Custom codes are collected by number; an xf finds its code only if the numFmt came
            // before it.
            if (xml.name() == QLatin1String("numFmt")) {
                customCodes.insert(attribute(xml, QLatin1StringView("numFmtId")).toInt(),
                                   attribute(xml, QLatin1StringView("formatCode")));
            } else if (xml.name() == QLatin1String("cellXfs")) {
                // xf entries outside cellXfs are not counted, so the two lists line up with the
                // style indices cells use.
                inCellFormats = true;
            } else if (inCellFormats && xml.name() == QLatin1String("xf")) {
                // A missing or unreadable numFmtId reads as 0, which isBuiltInDateFormat does not
                // count as a date.
                const int id = attribute(xml, QLatin1StringView("numFmtId")).toInt();
                const auto custom = customCodes.constFind(id);
                const bool isCustom = custom != customCodes.constEnd();
                m_book->dateStyles.append(isCustom ? isDateFormatCode(*custom)
                                                   : isBuiltInDateFormat(id));
                // Only a code that pads with zeros changes how an integer is shown.
                m_book->paddedStyles.append(
                    isCustom && !shownInteger(1, *custom).isNull() ? *custom : QString());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
            inCellFormats = false;
        }
    }
    return finishPart(part, xml, name);
}

bool XlsxReader::reportProgress()
{
    // No callback means never cancelled. The total never falls below the bytes done, so the
    // fraction stays within one; the callback's false means cancel.
    return !m_options.progress || m_options.progress(m_spent, std::max(m_planned, m_spent));
}

// "B12" -> column 1; -1 when the reference names no column.
int referenceColumn(QStringView reference)
{
    // Letters up to the first non-letter: B12 gives B, column 1; 12 has no letters and gives -1,
    // as does anything columnIndex refuses.
    int end = 0;
    while (end < reference.size() && reference.at(end).isLetter())
        ++end;
    return end == 0 ? -1 : columnIndex(reference.left(end));
}

Status XlsxReader::readSheet(const QString &name, const XlsxFile &book,
                             const RowCollector::Sink &sink, bool &stopped)
{
    // stopped tells the caller that the sink ended the reading early, which is not an error.
    stopped = false;
    Part part;
    if (Status s = openPart(name, part); !s)
        return s;
    // before is m_spent without this part; it is restored after each progress report, so the
    // part's bytes are added only once, at the end.
    const qint64 before = m_spent;
    // A first report before any row, so a cancel here needs no XML error.
    if (!reportProgress())
        return Status::failure(kCancelled);
    QXmlStreamReader xml(part.device.get());
    RowCollector rows(sink, m_options.limits);
    QString error;
    int rowNumber = 0;
    int column = -1;
    QString type, value, inlineText;
    int style = -1;
    bool hasValue = false, hasFormula = false, hasInline = false;
    int rowsRead = 0;
    // fail keeps the text in error as well as raising it, so the result further down is that text,
    // without the not-a-workbook wording.
    auto fail = [&xml, &error](const QString &text) {
        error = text;
        xml.raiseError(text);
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (refuseDtd(xml))
            break;
        if (xml.isStartElement()) {
            const QStringView n = xml.name();
            if (n == QLatin1String("c")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                const QStringView ref = attributes.value(QLatin1String("r"));
                // A cell without r follows the previous one; column is -1 at the start of a row,
                // so the first such cell is column 0.
                const int at = ref.isEmpty() ? column + 1 : referenceColumn(ref);
                // A reference naming no column, or one at or past kMaxColumns, stops the reading.
                if (at < 0 || at >= kMaxColumns) {
                    fail(QStringLiteral("单元格位置无效：") + ref.toString());
                    break;
                }
                column = at;
                type = attributes.value(QLatin1String("t")).toString();
                const QStringView s = attributes.value(QLatin1String("s"));
                // Style -1 means none and matches no entry in the style lists.
                style = s.isEmpty() ? -1 : s.toInt();
                value.clear();
                inlineText.clear();
                // Everything about the previous cell is cleared, since v, f and is are all
                // optional.
                hasValue = hasFormula = hasInline = false;
            } else if (n == QLatin1String("v")) {
                // The cached value; for a formula cell, its last computed result.
                value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                hasValue = true;
            } else if (n == QLatin1String("f")) {
                hasFormula = true;
                // The formula text is skipped; only its presence is kept.
                xml.skipCurrentElement();
            } else if (n == QLatin1String("is")) {
                hasInline = true;
            } else if (n == QLatin1String("t") && hasInline) {
                // Inline strings may be rich text, so each run's t is appended.
                inlineText += xml.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (n == QLatin1String("rPh")) {
                // Phonetic runs are skipped, so their t never joins a cell's text.
                xml.skipCurrentElement();
            } else if (n == QLatin1String("row")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                const QStringView r = attributes.value(QLatin1String("r"));
                // A row without r follows the previous one; numbers must rise strictly and stay at
                // most 1048576, so a repeated or backward row stops the reading.
                const int number = r.isEmpty() ? rowNumber + 1 : r.toInt();
                if (number <= rowNumber || number > 1'048'576) {
                    fail(QStringLiteral("行号无效：") + r.toString());
                    break;
                }
                rowNumber = number;
                // column is reset so that cells without a reference in the new row start at column
                // A.
                column = -1;
                rows.begin(rowNumber);
            }
        } else if (xml.isEndElement()) {
            const QStringView n = xml.name();
            if (n == QLatin1String("c")) {
                Cell cell;
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int index = value.toInt(&ok);
                    // An index that is not a number, or lies outside the strings read, is an
                    // error; a shared-string cell without v stays empty.
                    if (hasValue && (!ok || index < 0 || index >= book.strings.size())) {
                        fail(QStringLiteral("共享字符串编号无效：") + value);
                        break;
                    }
                    if (hasValue) {
                        cell.kind = Cell::Kind::Text;
                        cell.text = book.strings.at(index);
                    }
                } else if (type == QLatin1String("inlineStr")) {
                    cell.kind = Cell::Kind::Text;
                    cell.text = unescapedText(inlineText);
                } else if (type == QLatin1String("str")) {
                    cell.kind = Cell::Kind::Text;
                    cell.text = unescapedText(value);
                } else if (type == QLatin1String("b")) {
                    if (hasValue) {
                        cell.kind = Cell::Kind::Boolean;
                        // Only 1 is TRUE; anything else in v is FALSE.
                        cell.text = value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE")
                                                                          : QStringLiteral("FALSE");
                    }
                } else if (type == QLatin1String("e")) {
                    cell.kind = Cell::Kind::Error;
                    cell.text = value;
                } else if (type == QLatin1String("d")) {
                    // An ISO 8601 date and time as text.
                    const QDate date = QDate::fromString(value.left(10), Qt::ISODate);
                    cell.kind = date.isValid() ? Cell::Kind::Date : Cell::Kind::Text;
                    cell.text = date.isValid() ? date.toString(Qt::ISODate) : value;
                } else if (hasValue && !value.trimmed().isEmpty()) {
                    cell = numberCell(value);
                    // A number in a date style becomes an ISO date when its serial is a calendar
                    // day; otherwise it stays a number.
                    if (cell.kind == Cell::Kind::Number && style >= 0 &&
                        style < book.dateStyles.size() && book.dateStyles.at(style)) {
                        const QDate date = serialDate(value.toDouble(), book.date1904);
                        if (date.isValid()) {
                            cell.kind = Cell::Kind::Date;
                            cell.text = date.toString(Qt::ISODate);
                            // A date never counts as having lost digits, so the flag numberCell
                            // set is cleared.
                            cell.digitsLost = false;
                        }
                    } else if (cell.kind == Cell::Kind::Number && !cell.digitsLost && style >= 0 &&
                               style < book.paddedStyles.size() &&
                               !book.paddedStyles.at(style).isEmpty()) {
                        // A card or phone number as the sheet shows it: "00881", not 881.
                        bool whole = false;
                        const qint64 n = cell.text.toLongLong(&whole);
                        if (whole)
                            if (const QString shown = shownInteger(n, book.paddedStyles.at(style));
                                !shown.isNull())
                                cell.text = shown;
                    }
                }
                // Text with nothing in it is an empty cell.
                if (cell.kind == Cell::Kind::Text && cell.text.isEmpty())
                    cell.kind = Cell::Kind::Empty;
                // A formula without a cached result is kept as Uncomputed, which tells it apart
                // from a blank.
                if (cell.isEmpty() && hasFormula && value.trimmed().isEmpty())
                    cell.kind = Cell::Kind::Uncomputed;
                // A cell past the cell limit stops the reading with that limit's text.
                if (!rows.put(column, std::move(cell), error)) {
                    xml.raiseError(error);
                    break;
                }
            } else if (n == QLatin1String("row")) {
                // end() fails either on the row limit, with error set, or because the sink
                // stopped; only the first is raised as an XML error.
                if (!rows.end(error)) {
                    stopped = rows.stopped();
                    if (!stopped)
                        xml.raiseError(error);
                    break;
                }
                // Every 1024 rows the progress gets the bytes inflated so far of this part, and
                // m_spent goes back to before afterwards.
                if ((++rowsRead & 0x3ff) == 0) {
                    m_spent = before + part.device->consumed();
                    if (!reportProgress()) {
                        xml.raiseError(kCancelled);
                        break;
                    }
                    m_spent = before;
                }
            } else if (n == QLatin1String("sheetData")) {
                // Nothing after sheetData is needed, so the reading ends here.
                break;
            }
        }
    }
    // Errors kept in error (bad references, limits) come back as they are, with the part's bytes
    // counted.
    if (!error.isEmpty()) {
        m_spent = before + part.device->consumed();
        return Status::failure(error);
    }
    // A stopped reading is a success, whatever the XML state or the budget.
    if (stopped)
        return Status::success();
    // The rest of the sheet (merged cells, page set-up) is not read.
    m_spent = before + part.device->consumed();
    // An overrun is reported as too large, although it also ends the XML early.
    if (part.device->exceeded())
        return Status::failure(kTooLarge.arg(megabytes(m_options.limits.maxBytes)));
    if (xml.hasError()) {
        if (xml.errorString() == kCancelled)
            return Status::failure(kCancelled);
        return Status::failure(kNotWorkbook.arg(name + QStringLiteral(" 第 ") +
                                                QString::number(xml.lineNumber()) +
                                                QStringLiteral(" 行：") + xml.errorString()));
    }
    return Status::success();
}

Expected<QList<SheetInfo>> XlsxReader::listSheets()
{
    // Only the workbook part is read: the sheets' names and hidden flags, without styles or
    // strings.
    m_zip = unzOpen64(QFile::encodeName(m_path).constData());
    if (!m_zip)
        return Status::failure(kNotWorkbook.arg(QStringLiteral("不是 zip 压缩包")));
    if (!exists(QStringLiteral("xl/workbook.xml")))
        return Status::failure(kNotWorkbook.arg(QStringLiteral("压缩包里没有工作簿")));
    QList<WorkbookSheet> sheets;
    if (Status s = readWorkbook(sheets); !s)
        return s;
    QList<SheetInfo> infos;
    for (const WorkbookSheet &w : sheets)
        infos.append(w.info);
    return infos;
}

Expected<Sheet> XlsxReader::prepare()
{
    m_zip = unzOpen64(QFile::encodeName(m_path).constData());
    if (!m_zip)
        return Status::failure(kNotWorkbook.arg(QStringLiteral("不是 zip 压缩包")));
    if (!exists(QStringLiteral("xl/workbook.xml")))
        return Status::failure(kNotWorkbook.arg(QStringLiteral("压缩包里没有工作簿")));

    QList<WorkbookSheet> sheets;
    QHash<QString, QString> targets;
    if (Status s = readWorkbook(sheets); !s)
        return s;
    if (Status s = readRelationships(targets); !s)
        return s;
    if (sheets.isEmpty())
        return Status::failure(QStringLiteral("工作簿里没有工作表"));
    // The sheet named, else the first the operator sees: a hidden one before it is often a
    // backup of older figures.
    qsizetype chosen = -1;
    QStringList names;
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const SheetInfo &info = sheets.at(i).info;
        names.append(info.hidden ? info.name + QStringLiteral("（隐藏）") : info.name);
        // With no name asked for, the first sheet that is not hidden is taken; with a name, the
        // first sheet of exactly that name, hidden or not.
        if (chosen < 0 &&
            (m_options.sheetName.isEmpty() ? !info.hidden : info.name == m_options.sheetName))
            chosen = i;
    }
    // The error lists every sheet, the hidden ones marked, so the operator can see which names
    // exist.
    if (chosen < 0 && !m_options.sheetName.isEmpty())
        return Status::failure(QStringLiteral("工作簿中没有名为“%1”的工作表（有：%2）")
                                   .arg(m_options.sheetName, names.join(QStringLiteral("、"))));
    if (chosen < 0)
        chosen = 0; // every sheet hidden: the first, as a spreadsheet program would show it
    QString sheetPart = targets.value(sheets.at(chosen).id);
    // With no target, or a target that is not in the archive, only the first sheet falls back to
    // the usual first sheet part; for any other sheet it is an error.
    if (sheetPart.isEmpty() || !exists(sheetPart)) {
        if (chosen != 0)
            return Status::failure(kNotWorkbook.arg(
                QStringLiteral("找不到工作表“%1”").arg(sheets.at(chosen).info.name)));
        sheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
    }

    // What is left to read, for the progress bar.
    for (const QString &name : {QStringLiteral("xl/sharedStrings.xml"), sheetPart}) {
        unz_file_info64 info;
        // exists() makes the member current, so the header read right after is that member's; a
        // part that is missing adds nothing.
        if (exists(name) &&
            unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK)
            m_planned += qint64(std::min<quint64>(info.uncompressed_size, quint64(1) << 40));
    }
    // The bytes already read, of the workbook and its relationships, join the plan, so progress
    // starts from them.
    m_planned += m_spent;

    // Styles and then shared strings, both before any row, since cells look up both.
    if (Status s = readStyles(); !s)
        return s;
    if (Status s = readSharedStrings(); !s)
        return s;
    Sheet sheet;
    sheet.format = Format::Xlsx;
    sheet.sheetName = sheets.at(chosen).info.name;
    for (const WorkbookSheet &w : sheets)
        sheet.sheets.append(w.info);
    // Only the part's name is left in m_book for reading the rows; run() and scan() both read it
    // from there.
    m_book->sheetPart = sheetPart;
    return sheet;
}

Expected<Sheet> XlsxReader::run()
{
    Expected<Sheet> prepared = prepare();
    if (!prepared)
        return prepared;
    Sheet sheet = std::move(prepared).value();
    bool stopped = false;
    const auto keep = [&sheet](Row &row) {
        sheet.rows.append(std::move(row));
        return true;
    };
    // This sink keeps every row and never stops, so stopped stays false.
    if (Status s = readSheet(m_book->sheetPart, *m_book, keep, stopped); !s)
        return s;
    // A sheet with no filled row is refused, with its name.
    if (sheet.rows.isEmpty())
        return Status::failure(QStringLiteral("工作表“%1”是空的").arg(sheet.sheetName));
    return sheet;
}

Expected<Sheet> XlsxReader::scan()
{
    // Size and time are taken before anything is read, so a change made during the scan also shows
    // at the next pass.
    const QFileInfo before(m_path);
    Expected<Sheet> prepared = prepare();
    if (!prepared)
        return prepared;
    Sheet sheet = std::move(prepared).value();
    XlsxFile &book = *m_book;
    book.path = m_path;
    book.size = before.size();
    book.modified = before.lastModified();
    // What the strings and styles left of the budget is what the sheet may take, now and in every
    // pass.
    book.sheetBudget = m_options.limits.maxBytes - m_spent;
    bool stopped = false;
    // Counting only: each row is dropped once its width is noted, so memory holds the strings and
    // styles but no rows.
    const auto count = [&book](Row &row) {
        ++book.rowCount;
        book.width = std::max(book.width, int(row.cells.size()));
        return true;
    };
    if (Status s = readSheet(book.sheetPart, book, count, stopped); !s)
        return s;
    if (book.rowCount == 0)
        return Status::failure(QStringLiteral("工作表“%1”是空的").arg(sheet.sheetName));
    book.limits = m_options.limits;
    // The sheet shares m_book, which keeps the strings and their temporary file alive after this
    // reader is gone.
    sheet.xlsx = m_book;
    return sheet;
}

Status XlsxReader::pass(const XlsxFile &book,
                        const std::function<bool(qsizetype index, Row &row)> &each)
{
    // Read again only as it was first read: a file changed since might hold other rows.
    const QFileInfo now(book.path);
    // The pass is refused if the file is gone or its size or modification time differ from the
    // scan's.
    if (!now.exists() || now.size() != book.size || now.lastModified() != book.modified)
        return Status::failure(kChangedSince);
    // A fresh reader with the scan's limits and the sheet's byte budget; it reads no strings or
    // styles of its own but takes them from book.
    ReadOptions options;
    options.limits = book.limits;
    options.limits.maxBytes = book.sheetBudget;
    XlsxReader reader(book.path, options);
    // The archive is opened directly, without prepare(): the part's name and every lookup come
    // from book.
    reader.m_zip = unzOpen64(QFile::encodeName(book.path).constData());
    if (!reader.m_zip)
        return Status::failure(kChangedSince);
    qsizetype index = 0;
    bool stopped = false;
    // index counts the rows handed on, from 0; a false from each ends the pass, and that is a
    // success.
    return reader.readSheet(
        book.sheetPart, book, [&index, &each](Row &row) { return each(index++, row); }, stopped);
}

// ---------------------------------------------------------------------------------------------
// CSV

// Offset of the first byte that is not part of valid UTF-8, or -1.
qsizetype firstInvalidUtf8(const char *p, qsizetype size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        unsigned int min = 0;
        // Lead bytes C2 to DF, E0 to EF and F0 to F4 only: C0 and C1 could only begin overlong
        // forms, F5 and above would pass 10FFFF, and continuation bytes cannot lead.
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            min = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            min = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            min = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end of the data is invalid at its lead byte.
        if (i + len > size)
            return i;
        // The lead byte's payload bits: 5 for two-byte sequences, 4 for three, 3 for four.
        unsigned int code = c & (0xff >> (len + 1));
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return i;
            code = (code << 6) | (s[i + k] & 0x3f);
        }
        // Overlong forms (E0 80 80 decodes to 0, below 800), values past 10FFFF and UTF-16
        // surrogate values are refused.
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return i;
        i += len;
    }
    return -1;
}

int lineOf(const QByteArray &data, qsizetype offset)
{
    // Newlines before the offset, plus one: an offset in the first line gives 1.
    return int(QByteArrayView(data.constData(), offset).count('\n')) + 1;
}

int countIdeographs(const QString &text)
{
    int n = 0;
    for (const QChar c : text)
        n += c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff;
    return n;
}

// A file that is not UTF-8 as a whole but has lines that are, with Chinese in them, was put
// together from two files of different encodings: one of the two would come out garbled.
Status checkNotMixed(const QByteArray &data)
{
    int utf8Line = 0, otherLine = 0;
    int line = 1;
    qsizetype start = 0;
    // Stops as soon as one line of each kind has been found; only the first of each is reported.
    while (start < data.size() && (utf8Line == 0 || otherLine == 0)) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        const char *p = data.constData() + start;
        const qsizetype n = end - start;
        bool wide = false;
        // Lines of ASCII bytes alone fit either encoding and are passed over.
        for (qsizetype i = 0; i < n && !wide; ++i)
            wide = static_cast<unsigned char>(p[i]) >= 0x80;
        if (wide) {
            if (firstInvalidUtf8(p, n) >= 0) {
                if (otherLine == 0)
                    otherLine = line;
            } else if (utf8Line == 0 && countIdeographs(QString::fromUtf8(p, n)) >= 2) {
                utf8Line = line;
            }
        }
        // Lines end at the newline byte only, so a carriage return stays in the line and is ASCII.
        start = end + 1;
        ++line;
    }
    if (utf8Line > 0 && otherLine > 0)
        return Status::failure(QStringLiteral("文件混用了两种编码：第 %1 行是 UTF-8，第 %2 行不是。"
                                              "请把整个文件另存为同一种编码")
                                   .arg(utf8Line)
                                   .arg(otherLine));
    return Status::success();
}

Expected<QString> decode(const QByteArray &raw, Encoding wanted, Encoding &used)
{
    QByteArray data = raw;
    Encoding encoding = wanted;
    const QByteArray utf8Bom("\xEF\xBB\xBF", 3);
    bool bigEndian = false;
    // A UTF-8 byte order mark is always removed; it picks UTF-8 only when the encoding is Auto, so
    // an explicit choice still applies to the rest.
    if (data.startsWith(utf8Bom)) {
        data.remove(0, 3);
        if (encoding == Encoding::Auto)
            encoding = Encoding::Utf8;
    } else if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        // A UTF-16 mark in either byte order overrides any choice.
        bigEndian = data.startsWith("\xFE\xFF");
        data.remove(0, 2);
        encoding = Encoding::Utf16;
    }
    // UTF-16 chosen without a mark is read little-endian.
    if (encoding == Encoding::Utf16) {
        // An odd byte count cannot be whole UTF-16 units.
        if (data.size() % 2 != 0)
            return Status::failure(QStringLiteral("文件不是完整的 UTF-16 文本"));
        QStringDecoder decoder(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE);
        QString text = decoder.decode(data);
        if (decoder.hasError())
            return Status::failure(QStringLiteral("文件不是有效的 UTF-16 文本"));
        used = Encoding::Utf16;
        return text;
    }
    // This check comes after UTF-16, whose text holds NUL bytes for ASCII characters; in a byte
    // encoding a NUL means binary content.
    if (data.contains('\0'))
        return Status::failure(
            QStringLiteral("这不是文本文件（含有二进制内容），不能当作 CSV 读取"));
    const qsizetype invalid = firstInvalidUtf8(data.constData(), data.size());
    // Auto picks UTF-8 when the whole file is valid UTF-8, otherwise GB18030 unless the file mixes
    // the two.
    if (encoding == Encoding::Auto) {
        if (invalid < 0) {
            encoding = Encoding::Utf8;
        } else {
            if (Status s = checkNotMixed(data); !s)
                return s;
            encoding = Encoding::Gb18030;
        }
    }
    // used is set before decoding, so it names the encoding tried even when decoding fails.
    used = encoding;
    if (encoding == Encoding::Utf8) {
        // With UTF-8 asked for, the line of the first bad byte is named.
        if (invalid >= 0)
            return Status::failure(QStringLiteral("文件不是有效的 UTF-8 文本（第 %1 行）。"
                                                  "可以改选 GB18030 编码再试")
                                       .arg(lineOf(data, invalid)));
        return QString::fromUtf8(data);
    }
    // Qt knows GB18030 only through ICU, so it is named by text.
    QStringDecoder decoder("GB18030");
    if (!decoder.isValid())
        return Status::failure(QStringLiteral("本机不支持 GB18030 编码"));
    QString text = decoder.decode(data);
    // A decoder error and a replacement character both count as failure.
    if (decoder.hasError() || text.contains(QChar::ReplacementCharacter)) {
        // Where the first character that did not decode is: decode line by line.
        int line = 1;
        // Each line is decoded alone with a fresh decoder; line ends as the number of the first
        // one that fails.
        for (const QByteArray &l : data.split('\n')) {
            QStringDecoder probe("GB18030");
            const QString t = probe.decode(l);
            if (probe.hasError() || t.contains(QChar::ReplacementCharacter))
                break;
            ++line;
        }
        return Status::failure(
            QStringLiteral("文件不是有效的 GB18030 文本（第 %1 行）。可以改选 UTF-8 编码再试")
                .arg(line));
    }
    return text;
}

// The delimiter of the first record: the commonest of comma, semicolon and tab outside quotes.
QChar delimiterOf(const QString &text)
{
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (const QChar c : text) {
        // A quote toggles the state; a doubled quote toggles twice and leaves it as it was.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!quoted)
            comma += c == QLatin1Char(','), semicolon += c == QLatin1Char(';'),
                tab += c == QLatin1Char('\t');
    }
    // Ties go to comma: a;b,c has one of each and gives comma, a;b;c,d gives semicolon; tab wins
    // only with more tabs than commas and at least as many as semicolons.
    if (tab > comma && tab >= semicolon)
        return QLatin1Char('\t');
    if (semicolon > comma)
        return QLatin1Char(';');
    return QLatin1Char(',');
}

bool looksScientific(QStringView text)
{
    // An optional sign, digits, an optional fraction, then E or e, an optional sign and at least
    // one digit, with nothing after: 1.2345E+17 and -3e5 match, while 1E, E5 and .5e3 do not.
    const QStringView t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype digitsStart = i;
    while (i < t.size() && t.at(i).isDigit())
        ++i;
    if (i == digitsStart)
        return false;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < t.size() && t.at(i).isDigit())
            ++i;
    }
    if (i >= t.size() || (t.at(i) != QLatin1Char('e') && t.at(i) != QLatin1Char('E')))
        return false;
    ++i;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype expStart = i;
    while (i < t.size() && t.at(i).isDigit())
        ++i;
    return i > expStart && i == t.size();
}

Cell csvCell(QString text)
{
    Cell cell;
    if (text.isEmpty())
        return cell;
    // ="0123", ="=1+1": a string formula, the way exports keep digits and formula-like texts as
    // text, reads as the text it shows.
    if (text.startsWith(QLatin1Char('=')))
        if (std::optional<QString> shown = tableexport::stringFormulaText(text))
            text = std::move(*shown);
    // A string formula that shows nothing makes an empty cell.
    cell.kind = text.isEmpty() ? Cell::Kind::Empty : Cell::Kind::Text;
    // An error value stays one, as spreadsheet programs read it from a CSV: a list of rows left
    // out that is imported again refuses it again.
    static const QStringList errors{"#N/A",   "#DIV/0!", "#VALUE!", "#REF!",
                                    "#NAME?", "#NUM!",   "#NULL!"};
    // Only these exact spellings are errors; lower case #n/a, or any other text starting with #,
    // stays text.
    if (text.startsWith(QLatin1Char('#')) && errors.contains(text))
        cell.kind = Cell::Kind::Error;
    // A CSV number in scientific form has already lost digits; the flag is set but the text is
    // kept as written.
    cell.digitsLost = looksScientific(text);
    cell.text = std::move(text);
    return cell;
}

} // namespace

namespace detail {

Cell csvCell(QString text)
{
    // Gives other code the same cell rule and limit texts that the readers here use.
    return sheet::csvCell(std::move(text));
}
QString emptyFileText()
{
    return kEmptyFile;
}
QString tooLargeText(const Limits &limits)
{
    return kTooLarge.arg(megabytes(limits.maxBytes));
}
QString tooManyRowsText(const Limits &limits)
{
    return kTooManyRows.arg(limits.maxRows);
}
QString tooManyCellsText(const Limits &limits)
{
    return kTooManyCells.arg(limits.maxCells);
}

} // namespace detail

const Cell &Cells::at(qsizetype column) const
{
    // Columns out of range read as one shared empty cell, never as an error.
    static const Cell empty;
    if (column < 0 || column >= m_size)
        return empty;
    // Every column filled: the list is the row.
    if (m_filled.size() == m_size)
        return m_filled.at(column);
    // When every column below m_size is filled, the list's positions are the columns; otherwise
    // m_columns is sorted and a binary search finds the slot.
    const auto it = std::lower_bound(m_columns.cbegin(), m_columns.cend(), int(column));
    return it != m_columns.cend() && *it == column ? m_filled.at(it - m_columns.cbegin()) : empty;
}

void Cells::put(int column, Cell cell)
{
    // Empty cells and negative columns are ignored.
    if (cell.isEmpty() || column < 0)
        return;
    // Appending in column order is the common case and keeps m_columns sorted without a search.
    if (m_columns.isEmpty() || column > m_columns.last()) {
        m_columns.append(column);
        m_filled.append(std::move(cell));
    } else {
        // Out of order, lower_bound always finds a slot, since the column is at most the last one;
        // an existing column is replaced, otherwise the cell is inserted in order.
        const auto it = std::lower_bound(m_columns.begin(), m_columns.end(), column);
        const qsizetype at = it - m_columns.begin();
        if (*it == column) {
            m_filled[at] = std::move(cell);
        } else {
            m_columns.insert(at, column);
            m_filled.insert(at, std::move(cell));
        }
    }
    // m_size is one past the highest filled column, so trailing empty columns never count.
    m_size = std::max<qsizetype>(m_size, column + 1);
}

int Sheet::width() const
{
    // A scanned sheet carries the width its scan found; a sheet read whole computes it from its
    // rows.
    if (csv)
        return csv->width;
    if (xlsx)
        return xlsx->width;
    qsizetype w = 0;
    for (const Row &r : rows)
        w = std::max(w, r.cells.size());
    return int(w);
}

qsizetype Sheet::rowCount() const
{
    return csv ? qsizetype(csv->rowCount) : xlsx ? qsizetype(xlsx->rowCount) : rows.size();
}

Status forEachRow(const Sheet &sheet,
                  const std::function<bool(qsizetype index, const Row &row)> &each)
{
    // Scanned sheets are read again from their file, which can fail; a sheet held in memory stops
    // when each returns false and always succeeds.
    if (sheet.csv)
        return forEachCsvRow(*sheet.csv, [&each](qsizetype i, Row &row) { return each(i, row); });
    if (sheet.xlsx)
        return XlsxReader::pass(*sheet.xlsx,
                                [&each](qsizetype i, Row &row) { return each(i, row); });
    for (qsizetype i = 0; i < sheet.rows.size(); ++i)
        if (!each(i, sheet.rows.at(i)))
            break;
    return Status::success();
}

QString columnName(int index)
{
    QString name;
    // Letters counted from 1: 0 gives A, 25 Z, 26 AA; for 27, n is 28, 27 % 26 = 1 gives B, then n
    // = 1 gives A, so AB.
    for (int n = index + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + (n - 1) % 26));
    return name;
}

int columnIndex(QStringView letters)
{
    // At most three letters, case ignored: AB is 1 × 26 + 2 = 28, index 27; a value past
    // kMaxColumns gives -1.
    if (letters.isEmpty() || letters.size() > 3)
        return -1;
    int n = 0;
    for (const QChar c : letters) {
        const char16_t u = c.toUpper().unicode();
        if (u < u'A' || u > u'Z')
            return -1;
        n = n * 26 + (u - u'A' + 1);
    }
    return n <= kMaxColumns ? n - 1 : -1;
}

QString encodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return QStringLiteral("UTF-8");
    case Encoding::Gb18030:
        return QStringLiteral("GB18030");
    case Encoding::Utf16:
        return QStringLiteral("UTF-16");
    case Encoding::Auto:
        break;
    }
    // Auto, or any value not listed, reads as the automatic label.
    return QStringLiteral("自动");
}

Format formatOf(const QString &path, const QByteArray &head)
{
    // The extension decides first: xlsx and xlsm are workbooks, csv and txt are CSV; only without
    // either do the first bytes decide.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xlsm"))
        return Format::Xlsx;
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt"))
        return Format::Csv;
    if (head.startsWith("PK\x03\x04"))
        return Format::Xlsx;
    return Format::Unknown;
}

Expected<Sheet> readXlsx(const QString &path, const ReadOptions &options)
{
    XlsxReader reader(path, options);
    return reader.run();
}

Expected<QList<SheetInfo>> sheetsOf(const QString &path)
{
    const ReadOptions options;
    XlsxReader reader(path, options);
    return reader.listSheets();
}

Expected<Sheet> readCsv(const QByteArray &data, const ReadOptions &options)
{
    // Empty and oversized data are refused before decoding; the limit applies to the raw bytes.
    if (data.isEmpty())
        return Status::failure(kEmptyFile);
    if (qint64(data.size()) > options.limits.maxBytes)
        return Status::failure(kTooLarge.arg(megabytes(options.limits.maxBytes)));
    Sheet sheet;
    sheet.format = Format::Csv;
    Expected<QString> decoded = decode(data, options.encoding, sheet.encoding);
    if (!decoded)
        return decoded.status();
    const QString &text = decoded.value();
    // The delimiter found in the first record holds for the whole file.
    const QChar delimiter = delimiterOf(text);
    // A first progress report, at zero, before any record.
    if (options.progress && !options.progress(0, data.size()))
        return Status::failure(kCancelled);

    RowCollector rows(sheet, options.limits);
    QString error;
    QString field;
    int column = 0;
    int record = 1;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the field began with a quote
    bool anyInRecord = false;
    rows.begin(record);
    const qsizetype size = text.size();
    const QChar *p = text.constData();
    // endField hands the field to the collector at the current column and moves to the next; an
    // empty field adds nothing but still takes its column, so in a,,c the c goes to column 2.
    auto endField = [&]() {
        const bool ok = rows.put(column, csvCell(std::move(field)), error);
        field = QString();
        wasQuoted = false;
        ++column;
        return ok;
    };
    // endRecord closes the last field, notes how many fields the record had, and begins the next;
    // every 16384 records the progress gets the bytes done, estimated from the character position:
    // halfway through the text reports half the bytes.
    auto endRecord = [&](qsizetype at) {
        if (!endField())
            return false;
        rows.setFieldCount(column);
        if (!rows.end(error))
            return false;
        column = 0;
        anyInRecord = false;
        rows.begin(++record);
        if ((record & 0x3fff) == 0 && options.progress &&
            !options.progress(qint64(data.size()) * at / size, data.size())) {
            error = kCancelled;
            return false;
        }
        return true;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = p[i];
        // Inside quotes a doubled quote is one quote character and a single one ends the quoting;
        // delimiters and line breaks are kept as text.
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < size && p[i + 1] == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens quoting only at the start of a field; one later in an unquoted field, or
        // after a closing quote, is kept as text.
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
            anyInRecord = true;
        } else if (c == delimiter) {
            anyInRecord = true;
            if (!endField())
                break;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF, a lone CR and a lone LF each end one record. A blank line yields no row but
            // still uses up a record number; a break at the very end leaves an empty record that
            // is never handed on.
            if (c == QLatin1Char('\r') && i + 1 < size && p[i + 1] == QLatin1Char('\n'))
                ++i;
            if (!endRecord(i))
                break;
        } else {
            field += c;
            anyInRecord = true;
        }
    }
    // A file that ends inside quotes is refused, naming the record in which the quote opened.
    if (error.isEmpty() && quoted)
        error = QStringLiteral("第 %1 行起的引号没有结束，文件不完整").arg(record);
    // The last record, when no line break follows it, is closed here, and the result of its end()
    // is left in error.
    if (error.isEmpty() && (anyInRecord || !field.isEmpty()) && endField()) {
        rows.setFieldCount(column);
        (void)rows.end(error);
    }
    if (!error.isEmpty())
        return Status::failure(error);
    // A file of only blank lines or empty fields has no row and counts as empty.
    if (sheet.rows.isEmpty())
        return Status::failure(kEmptyFile);
    return sheet;
}

Expected<Sheet> read(const QString &path, const ReadOptions &options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Status::failure(QStringLiteral("无法打开文件：") + file.errorString());
    // The first eight bytes are looked at without moving the read position.
    const QByteArray head = file.peek(8);
    if (file.size() == 0)
        return Status::failure(kEmptyFile);
    // An older workbook, or a workbook with a password: both are compound documents.
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return Status::failure(QStringLiteral("这是旧版 .xls 或加了密码的工作簿，不能直接读取。"
                                              "请用电子表格程序另存为 .xlsx 或 .csv"));
    switch (formatOf(path, head)) {
    case Format::Xlsx:
        // Closed before the workbook reader opens the file again by its path.
        file.close();
        return readXlsx(path, options);
    case Format::Csv: {
        // The size is checked before reading, so an oversized CSV is never loaded; a short read is
        // an error.
        if (file.size() > options.limits.maxBytes)
            return Status::failure(kTooLarge.arg(megabytes(options.limits.maxBytes)));
        const QByteArray data = file.readAll();
        if (data.size() != file.size())
            return Status::failure(QStringLiteral("读取文件失败：") + file.errorString());
        return readCsv(data, options);
    }
    case Format::Unknown:
        break;
    }
    // Any other type of file is refused, naming the two types that can be read.
    return Status::failure(QStringLiteral("只能读取 .xlsx 和 .csv 文件"));
}

Expected<Sheet> open(const QString &path, const ReadOptions &options)
{
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Status::failure(QStringLiteral("无法打开文件：") + file.errorString());
        // Only CSV files and workbooks are scanned, counted without keeping their rows; every
        // other case (empty, a compound document, an unknown type) goes to read() for its answer
        // once the inner scope has closed the file.
        if (file.size() > 0 && formatOf(path, file.peek(8)) == Format::Csv &&
            !file.peek(8).startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
            file.close();
            Expected<std::shared_ptr<const CsvFile>> scanned = scanCsv(path, options);
            if (!scanned)
                return scanned.status();
            Sheet sheet;
            sheet.format = Format::Csv;
            sheet.encoding = scanned.value()->encoding;
            sheet.csv = std::move(scanned).value();
            return sheet;
        }
        if (file.size() > 0 && formatOf(path, file.peek(8)) == Format::Xlsx &&
            !file.peek(8).startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
            file.close();
            XlsxReader reader(path, options);
            return reader.scan();
        }
    }
    return read(path, options);
}

QByteArray csvRecord(const QStringList &cells)
{
    QByteArray line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += ',';
        QString cell = tableexport::csvSafeText(cells.at(i));
        bool digits = !cell.isEmpty();
        for (const QChar c : cell)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // Digit-only cells longer than 11 characters, or of more than one character with a leading
        // zero, are written as a string formula so a spreadsheet program keeps them as text: 00881
        // becomes ="00881"; 13800000000 (11 digits) stays as it is, while 138000000001 (12) is
        // wrapped.
        if (digits && (cell.size() > 11 || (cell.size() > 1 && cell.startsWith(QLatin1Char('0')))))
            cell = QStringLiteral("=\"") + cell + QLatin1Char('"');
        // A field with a comma, quote or line break is quoted with its quotes doubled, so the
        // wrapped 00881 is written as "=""00881""".
        const bool quote = cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
                           cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'));
        if (quote)
            line += '"' + cell.toUtf8().replace("\"", "\"\"") + '"';
        else
            line += cell.toUtf8();
    }
    // Each record ends in CR LF, whatever the platform.
    line += "\r\n";
    return line;
}

} // namespace md::sheet
