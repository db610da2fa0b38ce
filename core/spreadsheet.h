#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <iterator>
#include <memory>

// Tables from other programs: one sheet of an .xlsx workbook (the first visible one unless named;
// the cached values, never a formula of its own), or a CSV file in UTF-8 (with or without
// byte-order mark), GB18030 or UTF-16 with its byte-order mark. Nothing here knows what the columns
// mean.
namespace md::sheet {

enum class Format { Unknown, Xlsx, Csv };
// Auto finds the byte-order mark, else takes UTF-8 when the whole file is valid UTF-8, else
// GB18030. UTF-16 is only ever found through its mark.
enum class Encoding { Auto, Utf8, Gb18030, Utf16 };

struct Cell
{
    enum class Kind : quint8 {
        Empty,
        Text,
        Number,     // text in plain decimal, at most 15 significant digits as the program shows;
                    // an integer under a zero-padded format as shown ("00881")
        Date,       // a number in a date format: text "yyyy-MM-dd"
        Boolean,    // "TRUE" / "FALSE"
        Error,      // "#N/A", "#DIV/0!" … (also such a text in a CSV, as spreadsheets read it)
        Uncomputed, // a formula saved without its value
    };
    QString text;
    Kind kind = Kind::Empty;
    // A number whose digits may not all be there: written with an exponent ("6.22848E+15"), or
    // more than 15 significant digits, which a spreadsheet program keeps only as 15.
    bool digitsLost = false;

    bool isEmpty() const { return kind == Kind::Empty; }
};

// A row's cells by column, up to the last one that holds something. Only the filled ones are
// kept: a cell far to the right does not cost one for every column before it. The others read
// as empty cells.
class Cells
{
public:
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const Cell &at(qsizetype column) const;
    const Cell &value(qsizetype column) const { return at(column); } // empty when out of range
    // Puts a filled cell at column (an empty one is not kept).
    void put(int column, Cell cell);

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Cell;
        using difference_type = qsizetype;
        using pointer = const Cell *;
        using reference = const Cell &;
        const_iterator(const Cells *cells, qsizetype column) : m_cells(cells), m_column(column) {}
        const Cell &operator*() const { return m_cells->at(m_column); }
        const Cell *operator->() const { return &m_cells->at(m_column); }
        const_iterator &operator++()
        {
            ++m_column;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_column == other.m_column; }
        bool operator!=(const const_iterator &other) const { return m_column != other.m_column; }

    private:
        const Cells *m_cells;
        qsizetype m_column;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }

private:
    QList<Cell> m_filled;
    QList<int> m_columns; // of m_filled, ascending
    qsizetype m_size = 0;
};

struct Row
{
    int number = 0;      // as the spreadsheet program numbers it, from 1
    Cells cells;         // up to the last cell that holds something
    int fieldCount = -1; // a CSV record's fields, the empty ones at its end included
};

struct SheetInfo
{
    QString name;
    bool hidden = false; // hidden or very hidden: not what the operator sees on opening
};

struct CsvFile;  // core/csvstream.h
struct XlsxFile; // a workbook opened to be read in passes

struct Sheet
{
    Format format = Format::Unknown;
    Encoding encoding = Encoding::Auto; // of a CSV: the one read with
    QString sheetName;                  // of a workbook: the sheet read
    QList<SheetInfo> sheets;            // of a workbook: all of them, in the workbook's order
    QList<Row> rows;                    // rows holding at least one cell, in order
    // A CSV or a workbook opened to be read again for each pass rather than held: rows stays
    // empty, and forEachRow reads them from the file.
    std::shared_ptr<const CsvFile> csv;
    std::shared_ptr<const XlsxFile> xlsx;
    bool streamed() const { return csv || xlsx; }
    int width() const; // the longest row's cell count
    qsizetype rowCount() const;
};

struct Limits
{
    qint64 maxBytes = qint64(1) << 30; // uncompressed, over every part read
    qint64 maxRows = 1'000'000;
    qint64 maxCells = 20'000'000; // stored cells, with the empty ones before a filled one
};

struct ReadOptions
{
    Encoding encoding = Encoding::Auto; // a CSV's; an .xlsx is always UTF-8 inside
    Limits limits;
    // The workbook's sheet to read; empty: the first visible one.
    QString sheetName;
    // A workbook's shared strings beyond this many bytes wait in a temporary file.
    qint64 stringsInMemory = qint64(64) << 20;
    // Bytes read so far of about total; returning false stops the reading with kCancelled.
    std::function<bool(qint64 done, qint64 total)> progress;
};

inline const QString kCancelled = QStringLiteral("已取消");

// By the name's ending (.xlsx/.xlsm, .csv/.txt), else by the first bytes; Unknown otherwise.
Format formatOf(const QString &path, const QByteArray &head);

// Reads the file; the error texts are for the operator.
Expected<Sheet> read(const QString &path, const ReadOptions &options = {});
Expected<Sheet> readXlsx(const QString &path, const ReadOptions &options = {});
Expected<Sheet> readCsv(const QByteArray &data, const ReadOptions &options = {});
// As read, but the file is only scanned (a CSV's encoding settled, a workbook's shared strings
// and styles kept; the rows counted and checked) and read again by forEachRow, in memory bounded
// whatever its size. A pass fails when the file changed since.
Expected<Sheet> open(const QString &path, const ReadOptions &options = {});
// Every row of the sheet in order (index as into Sheet::rows); each returns false to stop.
Status forEachRow(const Sheet &sheet,
                  const std::function<bool(qsizetype index, const Row &row)> &each);
// A workbook's sheets, from its list alone (nothing of a sheet is read).
Expected<QList<SheetInfo>> sheetsOf(const QString &path);

// "A", "B" … "Z", "AA" … for the 0-based index; columnIndex is the reverse (-1 when the text is
// no column name or beyond the 16,384 columns a sheet may have).
QString columnName(int index);
int columnIndex(QStringView letters);
inline constexpr int kMaxColumns = 16384;

QString encodingName(Encoding encoding); // "UTF-8", "GB18030", "UTF-16"; "自动" for Auto

// One CSV record with its line end ("\r\n"); cells quoted where they hold a delimiter, a quote or
// a line break. Digits that a spreadsheet program would turn into a number and lose (a leading
// zero, or more than 11 digits) are written as ="…", which such programs keep as text and
// readCsv reads back as the digits.
QByteArray csvRecord(const QStringList &cells);

} // namespace md::sheet
