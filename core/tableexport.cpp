/*
 * Writes tables as .xlsx workbooks or CSV files, and turns cell texts into forms a spreadsheet
 * program shows as typed rather than evaluating or reinterpreting them. Writer::create picks
 * CsvWriter or XlsxWriter by format and opens it. Callers then call beginSheet for each sheet,
 * addRow for that sheet's rows in order, and finally finish, which alone puts the file at its
 * path. Until finish succeeds, the output lives in a temporary: QSaveFile's own for a CSV, or a
 * ".part" file beside the target for a workbook. CSV fields go through csvText, which writes risky
 * or all-digit texts as string formulas that stringFormulaText can read back.
 */
#include "core/tableexport.h"
#include "core/fileaccess.h"

#include "core/texts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <xlsxwriter.h>

#include <filesystem>

namespace md::tableexport {
namespace {

// Division truncates toward zero, so whole and cents share the sign and the sign is written
// separately. -12345 gives -123 and -45, hence "-123.45". -5 gives 0 and -5, hence "-0.05", a sign
// that whole alone would lose.
QString moneyText(qint64 hundredths)
{
    const qint64 whole = hundredths / 100;
    const qint64 cents = hundredths % 100;
    const QString sign = hundredths < 0 ? QStringLiteral("-") : QString();
    return sign +
           QStringLiteral("%1.%2").arg(qAbs(whole)).arg(qAbs(cents), 2, 10, QLatin1Char('0'));
}

// True only for a non-empty string of ASCII digits 0–9; other Unicode digits do not count.
bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Excel's limits: a string in a formula, a formula.
constexpr qsizetype kMaxFormulaString = 255;
// stringFormula cuts runs at kMaxFormulaString and gives up on the formula form past kMaxFormula.
constexpr qsizetype kMaxFormula = 8192;

// The leading spaces csvSafeText skips: ASCII space and the ideographic space U+3000. A tab is not
// one of them, since a tab is itself a formula lead.
bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c.unicode() == 0x3000;
}

// Characters a formula's string cannot hold as they are.
bool needsChar(QChar c)
{
    // Covers the quote, the backslash and control characters below 0x20, tab and line breaks among
    // them. stringFormula still keeps NUL inside its run.
    return c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20;
}

// Quotes the text whatever it holds, doubling each inner quote: a"b becomes "a""b".
QString alwaysQuoted(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Quotes only when the text holds a comma, quote, CR or LF, the characters that would split or
// break a field. Any other text, the empty one included, is returned as it is.
QString quotedCsv(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString q = text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Output goes through a QSaveFile, so an existing file at the path is replaced only when finish
// commits, and is left untouched if the writer is dropped before that.
class CsvWriter final : public Writer
{
public:
    CsvWriter(const QString &path, bool gb18030)
        : m_file(path),
          m_encoder(gb18030 ? QStringEncoder("GB18030") : QStringEncoder(QStringEncoder::Utf8))
    {
        m_gb18030 = gb18030;
    }

    // A codec Qt does not provide leaves the encoder invalid, and this is reported before the file
    // is opened. The UTF-8 byte-order mark is written first so that it precedes the header.
    Status open()
    {
        if (!m_encoder.isValid())
            return Status::failure(QStringLiteral("无法使用 GB18030 编码"));
        fileaccess::ownerOnlyBeforeReplacing(m_file.fileName());
        if (!m_file.open(QIODevice::WriteOnly))
            return Status::failure(m_file.errorString());
        // Excel on a Chinese Windows takes a UTF-8 file for one only with its byte-order mark.
        if (!m_gb18030)
            m_file.write("\xEF\xBB\xBF");
        return Status::success();
    }

    // Keeps columns for the rows that follow; addRow writes exactly that many fields per row.
    Status beginSheet(const QString &name, const QList<Column> &columns) override
    {
        // Every sheet after the first: an empty line and its name above its own header.
        if (m_sheets++ > 0) {
            writeLine({});
            writeLine({quotedCsv(name)});
        }
        m_columns = columns;
        QStringList header;
        for (const Column &c : columns)
            header.append(quotedCsv(c.title));
        writeLine(header);
        // Reports a failed write of any line so far, not only of this header.
        return status();
    }

    // Cells beyond the last column are ignored. A missing cell reads as an invalid QVariant, which
    // csvText turns into an empty field.
    Status addRow(const QVariantList &cells) override
    {
        QStringList line;
        for (int i = 0; i < m_columns.size(); ++i) {
            const QVariant v = cells.value(i);
            const QString text = csvText(m_columns.at(i).kind, v);
            // Text cells always in quotes: Gnumeric guesses the separator from the first quoted
            // cell of a line and the character after it, which must be one that cannot be taken
            // for a separator.
            const bool isText =
                m_columns.at(i).kind == Kind::Text || v.typeId() == QMetaType::QString;
            // Example: "00881" in a text column becomes ="00881" through csvText, then
            // "=""00881""" here. An empty text stays an empty, unquoted field.
            line.append(isText && !text.isEmpty() ? alwaysQuoted(text) : quotedCsv(text));
        }
        writeLine(line);
        return status();
    }

    // The first write failure is returned without committing, which leaves the target as it was.
    // Otherwise flush and commit move the finished file into place.
    Status finish() override
    {
        if (Status s = status(); !s)
            return s;
        if (!m_file.flush() || !m_file.commit())
            return Status::failure(m_file.errorString());
        return Status::success();
    }

private:
    // After a short write, later lines are skipped and m_failed stays set, so status() and finish
    // report the failure.
    void writeLine(const QStringList &cells)
    {
        if (m_failed)
            return;
        const QByteArray bytes =
            m_encoder.encode(cells.join(QLatin1Char(',')) + QStringLiteral("\r\n"));
        if (m_file.write(bytes) != bytes.size())
            m_failed = true;
    }
    Status status() const
    {
        return m_failed ? Status::failure(m_file.errorString()) : Status::success();
    }

    QSaveFile m_file;
    QStringEncoder m_encoder;
    bool m_gb18030 = false;
    bool m_failed = false;
    int m_sheets = 0;
    QList<Column> m_columns;
};

// Writes a workbook with libxlsxwriter to the path plus ".part", and finish renames it onto the
// path. In constant-memory mode the library writes out each row as it goes, so rows must come in
// order; m_row only grows, by one per addRow, within a sheet.
class XlsxWriter final : public Writer
{
public:
    explicit XlsxWriter(const QString &path) : m_path(path), m_temp(path + QStringLiteral(".part"))
    {}

    // A workbook still open here means finish never ran. It is closed to free it, and its .part
    // file is removed.
    ~XlsxWriter() override
    {
        if (m_book) {
            workbook_close(m_book);
            QFile::remove(m_temp);
        }
    }

    // First removes a .part left from an earlier run. m_tempBytes holds the encoded file name for
    // the workbook's lifetime. The formats are created once and shared by every sheet: bold
    // headers, 0.00 for money, the two date forms, and "@" (text) for text columns.
    Status open()
    {
        QFile::remove(m_temp);
        m_tempBytes = QFile::encodeName(m_temp);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE; // rows go to disk as they come
        m_book = workbook_new_opt(m_tempBytes.constData(), &options);
        if (!m_book)
            return Status::failure(QStringLiteral("无法创建文件：") + m_path);
        m_header = workbook_add_format(m_book);
        format_set_bold(m_header);
        m_money = workbook_add_format(m_book);
        format_set_num_format(m_money, "0.00");
        m_date = workbook_add_format(m_book);
        format_set_num_format(m_date, "yyyy-mm-dd");
        m_dateTime = workbook_add_format(m_book);
        format_set_num_format(m_dateTime, "yyyy-mm-dd hh:mm:ss");
        m_text = workbook_add_format(m_book);
        format_set_num_format(m_text, "@");
        return Status::success();
    }

    // Example: "Q1/Q2: [draft]" becomes "Q1_Q2_ _draft_". A name left empty becomes Sheet followed
    // by the number of sheets added so far plus one. A name the library refuses leaves m_sheet
    // null and fails here.
    Status beginSheet(const QString &name, const QList<Column> &columns) override
    {
        // Sheet names: at most 31 characters, none of []:*?/\.
        QString safe = name;
        for (const QChar c : QStringLiteral("[]:*?/\\"))
            safe.replace(c, QLatin1Char('_'));
        safe = safe.left(31);
        if (safe.isEmpty())
            safe = QStringLiteral("Sheet%1").arg(m_sheetCount + 1);
        const QByteArray utf8 = safe.toUtf8();
        m_sheet = workbook_add_worksheet(m_book, utf8.constData());
        if (!m_sheet)
            return Status::failure(QStringLiteral("无法添加工作表：") + safe);
        ++m_sheetCount;
        m_columns = columns;
        m_row = 0;
        for (int i = 0; i < columns.size(); ++i) {
            const Column &c = columns.at(i);
            // Text columns get the "@" format for the whole column, the cells left empty here
            // included. Other columns keep the default format.
            worksheet_set_column(m_sheet, lxw_col_t(i), lxw_col_t(i), c.width,
                                 c.kind == Kind::Text ? m_text : nullptr);
            const QByteArray title = c.title.toUtf8();
            if (lxw_error e =
                    worksheet_write_string(m_sheet, 0, lxw_col_t(i), title.constData(), m_header);
                e != LXW_NO_ERROR)
                return failure(e);
        }
        // Freezes the header row in place; data rows start at row index 1.
        worksheet_freeze_panes(m_sheet, 1, 0);
        m_row = 1;
        return Status::success();
    }

    // Writes only cells that hold a value; invalid or null values and empty texts leave the cell
    // blank. On a library error it returns at once without advancing m_row, so the cells before
    // the error stay written.
    Status addRow(const QVariantList &cells) override
    {
        if (!m_sheet)
            return Status::failure(QStringLiteral("no sheet"));
        for (int i = 0; i < m_columns.size(); ++i) {
            const QVariant v = cells.value(i);
            if (!v.isValid() || v.isNull())
                continue;
            lxw_error e = LXW_NO_ERROR;
            const lxw_row_t row = m_row;
            const lxw_col_t col = lxw_col_t(i);
            // A text where a number or date belongs (a stored text that is none) stays text.
            const Kind kind = v.typeId() == QMetaType::QString ? Kind::Text : m_columns.at(i).kind;
            switch (kind) {
            case Kind::Text: {
                const QByteArray utf8 = v.toString().toUtf8();
                if (!utf8.isEmpty())
                    e = worksheet_write_string(m_sheet, row, col, utf8.constData(), m_text);
                break;
            }
            case Kind::Integer:
                // A cell holds numbers only as doubles, so the integer is converted.
                e = worksheet_write_number(m_sheet, row, col, double(v.toLongLong()), nullptr);
                break;
            case Kind::Money:
                // Money arrives in hundredths: 12345 is written as 123.45 under the 0.00 format.
                e = worksheet_write_number(m_sheet, row, col, double(v.toLongLong()) / 100.0,
                                           m_money);
                break;
            case Kind::Date: {
                const QDate d = v.toDate();
                if (d.isValid()) {
                    // A date is written as a date-time at midnight.
                    lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
                    e = worksheet_write_datetime(m_sheet, row, col, &dt, m_date);
                }
                break;
            }
            case Kind::DateTime: {
                const QDateTime t = v.toDateTime();
                if (t.isValid()) {
                    lxw_datetime dt{t.date().year(), t.date().month(),  t.date().day(),
                                    t.time().hour(), t.time().minute(), double(t.time().second())};
                    e = worksheet_write_datetime(m_sheet, row, col, &dt, m_dateTime);
                }
                break;
            }
            }
            if (e != LXW_NO_ERROR)
                return failure(e);
        }
        ++m_row;
        return Status::success();
    }

    Status finish() override
    {
        // m_book is cleared before closing, so the destructor never closes it a second time,
        // whatever the outcome.
        lxw_workbook *book = std::exchange(m_book, nullptr);
        const lxw_error e = workbook_close(book);
        if (e != LXW_NO_ERROR) {
            QFile::remove(m_temp);
            return failure(e);
        }
        std::error_code ec;
        // Renames the closed .part onto the path, replacing any file already there. On failure the
        // .part is removed and the target is left as it was.
        std::filesystem::rename(std::filesystem::path(m_temp.toStdU16String()),
                                std::filesystem::path(m_path.toStdU16String()), ec);
        if (ec) {
            QFile::remove(m_temp);
            return Status::failure(QString::fromStdString(ec.message()));
        }
        return Status::success();
    }

private:
    static Status failure(lxw_error e)
    {
        return Status::failure(QString::fromUtf8(lxw_strerror(e)));
    }

    QString m_path;
    QString m_temp;
    QByteArray m_tempBytes;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_header = nullptr, *m_money = nullptr, *m_date = nullptr, *m_dateTime = nullptr,
               *m_text = nullptr;
    QList<Column> m_columns;
    lxw_row_t m_row = 0;
    int m_sheetCount = 0;
};

} // namespace

// Looks only at the suffix, in any case. .xlsx gives Xlsx. .csv gives GB18030 when encoding is
// gb18030 or gbk in any case, and UTF-8 for any other text, the empty one included. Any other
// suffix gives nullopt.
std::optional<Format> formatFor(const QString &fileName, const QString &encoding)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return Format::Xlsx;
    if (suffix == QLatin1String("csv"))
        return encoding.compare(QLatin1String("gb18030"), Qt::CaseInsensitive) == 0 ||
                       encoding.compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0
                   ? Format::CsvGb18030
                   : Format::CsvUtf8;
    return std::nullopt;
}

// Builds a formula whose value is the text, such as ="a"&CHAR(34)&"b" for a"b. Plain characters
// collect in quoted runs, each character needsChar flags becomes CHAR(code) between runs, and the
// pieces are joined with &. No quote ever enters a run, so nothing needs doubling.
QString stringFormula(const QString &text)
{
    QStringList pieces;
    QString run;
    auto endRun = [&] {
        if (!run.isEmpty())
            pieces.append(QLatin1Char('"') + run + QLatin1Char('"'));
        run.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (needsChar(c) && c.unicode() != 0) {
            endRun();
            pieces.append(QStringLiteral("CHAR(%1)").arg(c.unicode()));
            continue;
        }
        // A surrogate pair stays in one string.
        const qsizetype width = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        // A run at 255 units is closed before the next character, so a 600-character text gives
        // runs of 255, 255 and 90.
        if (run.size() + width > kMaxFormulaString)
            endRun();
        run += text.mid(i, width);
        i += width - 1;
    }
    endRun();
    // Only an empty text arrives here with no pieces, and ="" keeps it a text.
    if (pieces.isEmpty())
        return QStringLiteral("=\"\"");
    const QString formula = QLatin1Char('=') + pieces.join(QLatin1Char('&'));
    // Past the formula limit, the text is written with a leading apostrophe instead;
    // stringFormulaText returns nullopt for that form.
    if (formula.size() > kMaxFormula)
        return QLatin1Char('\'') + text;
    return formula;
}

// Turns a text a spreadsheet would evaluate into a string formula, and leaves any other text as it
// is. Leading spaces are skipped first, so " =1+1" is caught too and becomes =" =1+1". A text that
// is empty or only spaces comes back unchanged.
QString csvSafeText(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpace(text.at(i)))
        ++i;
    if (i == text.size())
        return text;
    const char16_t c = text.at(i).unicode();
    // Full-width forms of the same marks too: some input methods type them, some programs
    // read them as the marks.
    static const QString formulaLeads = QStringLiteral("=+-@\t\r\n＝＋－＠");
    // An apostrophe counts only as the very first character, not after spaces.
    const bool lead = formulaLeads.contains(QChar(c)) || (i == 0 && c == u'\'');
    return lead ? stringFormula(text) : text;
}

// Reads back what stringFormula writes. After the =, only a chain joined by & is accepted: "…"
// strings, with "" standing for a quote, and CHAR(n) for n from 1 to 127, in any case. ="00881"
// gives 00881 and ="a"&CHAR(34)&"b" gives a"b. Any other cell, a bare = or a trailing & included,
// gives nullopt.
std::optional<QString> stringFormulaText(const QString &cell)
{
    if (!cell.startsWith(QLatin1Char('=')))
        return std::nullopt;
    QString text;
    qsizetype i = 1;
    const qsizetype n = cell.size();
    for (;;) {
        if (i < n && cell.at(i) == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt;
                if (cell.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && cell.at(i + 1) == QLatin1Char('"')) {
                        text += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += cell.at(i++);
            }
        } else if (cell.mid(i, 5).compare(QLatin1String("CHAR("), Qt::CaseInsensitive) == 0) {
            i += 5;
            const qsizetype close = cell.indexOf(QLatin1Char(')'), i);
            bool ok = false;
            // With no closing parenthesis, or nothing before it, code stays 0 and the cell is
            // rejected.
            const int code = close > i ? cell.mid(i, close - i).toInt(&ok) : 0;
            if (!ok || code < 1 || code > 127)
                return std::nullopt;
            text += QChar(char16_t(code));
            i = close + 1;
        } else {
            return std::nullopt;
        }
        if (i == n)
            return text;
        if (cell.at(i) != QLatin1Char('&'))
            return std::nullopt;
        ++i;
    }
}

// Renders one value as a CSV field by its column's kind, with a QString value always counting as
// text. A null or invalid value gives an empty field. A text of digits only becomes a string
// formula, so leading zeros and long digit runs survive; any other text goes through csvSafeText.
QString csvText(Kind kind, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() == QMetaType::QString)
        kind = Kind::Text;
    switch (kind) {
    case Kind::Text: {
        const QString text = value.toString();
        // Excel would read a long digit string as a number (exponent form, leading zeros
        // dropped); a formula of a text keeps it as typed.
        return allDigits(text) ? stringFormula(text) : csvSafeText(text);
    }
    case Kind::Integer:
        return QString::number(value.toLongLong());
    case Kind::Money:
        return moneyText(value.toLongLong());
    case Kind::Date:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case Kind::DateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // Reached only for a kind value outside the cases above.
    return value.toString();
}

// Any format other than Xlsx yields a CSV writer, in UTF-8 unless the format is CsvGb18030. The
// writer is opened before it is returned. If opening fails, the failure is returned instead and
// the writer is destroyed.
Expected<std::unique_ptr<Writer>> Writer::create(const QString &path, Format format)
{
    if (format == Format::Xlsx) {
        auto w = std::make_unique<XlsxWriter>(path);
        if (Status s = w->open(); !s)
            return s;
        return std::unique_ptr<Writer>(std::move(w));
    }
    auto w = std::make_unique<CsvWriter>(path, format == Format::CsvGb18030);
    if (Status s = w->open(); !s)
        return s;
    return std::unique_ptr<Writer>(std::move(w));
}

} // namespace md::tableexport
