#pragma once

#include "core/result.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// Tables written for a spreadsheet: .xlsx (numbers as numbers, dates as dates, widths set, the
// header row frozen) or .csv (UTF-8 with a byte-order mark, or GB18030 for older tools). The file
// appears whole when finish() succeeds; until then, and on any failure, nothing is left behind.
namespace md::tableexport {

enum class Format { Xlsx, CsvUtf8, CsvGb18030 };

// From a file name's ending and an encoding word ("gb18030" picks the older CSV); nullopt when
// the ending is neither .xlsx nor .csv.
std::optional<Format> formatFor(const QString &fileName, const QString &encoding = {});

enum class Kind {
    Text,     // kept as text: card and phone numbers never turn into numbers
    Integer,  // qint64
    Money,    // qint64 hundredths, shown with two decimals
    Date,     // QDate
    DateTime, // QDateTime
};

struct Column
{
    QString title;
    Kind kind = Kind::Text;
    double width = 12; // in characters
};

class Writer
{
public:
    static Expected<std::unique_ptr<Writer>> create(const QString &path, Format format);
    virtual ~Writer() = default;

    // A new sheet with its header row; a CSV file takes the sheets one under the other, each
    // after an empty line and a line with its name (a single sheet has neither).
    virtual Status beginSheet(const QString &name, const QList<Column> &columns) = 0;
    virtual Status addRow(const QVariantList &cells) = 0;
    // Puts the file in place.
    virtual Status finish() = 0;
};

// The text a CSV cell holds for a value of that kind (exposed for tests).
QString csvText(Kind kind, const QVariant &value);

// A person's text (a name, a phone, a note) for a cell of a CSV file: a text that spreadsheet
// programs would take for a formula (a leading =, +, -, @, tab or line break, also after spaces or
// in full-width form) or strip (a leading apostrophe) becomes a string formula that shows exactly
// the text and computes nothing. Any other text stays as it is.
QString csvSafeText(const QString &text);

// The string formula that shows text, for every spreadsheet program: ="…", quotes, backslashes
// and control characters as CHAR(n) (Gnumeric reads neither doubled quotes nor backslashes
// inside a formula's string as they are), no string longer than 255 characters (Excel's limit),
// pieces joined with &. A text whose formula would pass Excel's 8,192 characters gets a leading
// apostrophe instead, which keeps it text as well.
QString stringFormula(const QString &text);

// The text a string formula shows: ="…" pieces (quotes doubled or not) and CHAR(n) joined with
// &, as stringFormula and spreadsheet programs write them; nullopt for any other cell text.
std::optional<QString> stringFormulaText(const QString &cell);

} // namespace md::tableexport
